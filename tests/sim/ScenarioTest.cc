// The scenarios, each for every version it applies to, on bridges built from their
// configuration by the protocol supervisor: after every phase the invariants hold, the roots and
// root ports are the reference computation's, and what the file expects is so.
#include <gtest/gtest.h>

#include <filesystem>
#include <iomanip>
#include <iostream>

#include "sim/Network.h"
#include "sim/SupervisedBridge.h"
#include "testing/PlatformFixture.h"

namespace {

// The parameter is a file name relative to the scenario directory, paired with the version that
// all its bridges are set to run.
class ScenarioTest : public Testing::PlatformFixture,
                     public ::testing::WithParamInterface<std::pair<std::string, Sim::Version>> {};

// Plays one scenario to its end first and judges the phases afterwards, so a failure in an early
// phase does not hide the results of later ones.
TEST_P(ScenarioTest, ConvergesAndHoldsAfterEveryPhase) {
   auto [file, version] = GetParam();
   Sim::Topology topo = Sim::loadTopology(std::string(STP_SIM_SCENARIO_DIR) + "/" + file);
   topo.versionIs(version);
   Sim::Network net(topo, Sim::newSupervisedBridge, version);
   // Has to be set before run(), which plays all the phases in one call.
   net.loopCheckIs(true);
   std::vector<Sim::PhaseResult> phases = net.run();
   for (const Sim::PhaseResult& p : phases) {
      std::ostringstream findings;
      // Joins the six lists of findings into one text, so that a failed phase reports everything
      // found in it at once.
      for (const auto* list :
           {&p.invariants, &p.reference, &p.expectations, &p.transient, &p.staleRoot, &p.loop}) {
         for (const auto& f : *list) findings << "\n  " << f;
      }
      EXPECT_TRUE(p.ok()) << file << " (" << Sim::versionName(version) << ") after " << p.after
                          << ":" << findings.str();
      // Printed for passing phases too, which makes a slower convergence visible even where no
      // expectation limits it.
      std::cout << "[ converge ] " << std::left << std::setw(24) << file << std::setw(5)
                << Sim::versionName(version) << " phase " << p.phase << " (" << p.after
                << "): " << std::fixed << std::setprecision(3) << p.convergedAfter << " s\n";
   }
}

// Called while the tests are being registered, before one of them runs, so an exception from a
// file that does not parse is raised outside any test.
std::vector<std::pair<std::string, Sim::Version>> scenarios() {
   std::vector<std::pair<std::string, Sim::Version>> out;
   std::vector<std::string> files;
   // Does not descend into subdirectories; only files directly in the scenario directory become
   // tests here.
   for (const auto& e : std::filesystem::directory_iterator(STP_SIM_SCENARIO_DIR)) {
      if (e.path().extension() == ".topo") files.push_back(e.path().filename().string());
   }
   // Directory order is unspecified; sorting keeps the order of the tests the same from run to
   // run.
   std::sort(files.begin(), files.end());
   for (const auto& f : files) {
      Sim::Topology t = Sim::loadTopology(std::string(STP_SIM_SCENARIO_DIR) + "/" + f);
      for (Sim::Version v : {Sim::Version::stp, Sim::Version::rstp, Sim::Version::mstp}) {
         if (t.appliesTo(v)) out.emplace_back(f, v);
      }
   }
   return out;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioTest, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) {
                            // Test names may hold only letters, digits and underscores and must be
                            // unique, so two files must differ in more than punctuation before
                            // their first dot. A file "a-b.topo" gives "a_b_" followed by the
                            // version name.
                            std::string name =
                                info.param.first.substr(0, info.param.first.find('.'));
                            for (char& c : name) {
                               if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                            }
                            return name + "_" + Sim::versionName(info.param.second);
                         });

} // namespace
