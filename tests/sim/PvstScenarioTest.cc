// The PVST scenarios, on bridges built from configuration through the supervisor, with
// the trees run at once and as the supervisor defers them: after every phase each
// VLAN's tree holds the invariants and is the reference computation's, and what the
// file expects is so. They cover a root per VLAN, a VLAN priority and a link cost
// changed at run time, a tree disabled and enabled again, and a port that leaves one
// VLAN only.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/Network.h"
#include "sim/SupervisedBridge.h"
#include "testing/PlatformFixture.h"

namespace {

using Sim::TreeProcessing;

std::string pvstScenarioDir() { return std::string(STP_SIM_SCENARIO_DIR) + "/pvst"; }

class PvstScenarioTest
    : public Testing::PlatformFixture,
      public ::testing::WithParamInterface<std::pair<std::string, TreeProcessing>> {};

TEST_P(PvstScenarioTest, EveryVlanConvergesAndHoldsAfterEveryPhase) {
   auto [file, processing] = GetParam();
   Sim::Topology topo = Sim::loadTopology(pvstScenarioDir() + "/" + file);
   Sim::Network net(topo, Sim::supervisedBridges(processing), Sim::Version::rstp);
   net.loopCheckIs(true);
   for (const Sim::PhaseResult& p : net.run()) {
      std::ostringstream findings;
      for (const auto* list :
           {&p.invariants, &p.reference, &p.expectations, &p.transient, &p.staleRoot, &p.loop}) {
         for (const auto& f : *list) findings << "\n  " << f;
      }
      EXPECT_TRUE(p.ok()) << file << " after " << p.after << ":" << findings.str();
   }
}

std::vector<std::pair<std::string, TreeProcessing>> pvstScenarios() {
   std::vector<std::string> files;
   for (const auto& e : std::filesystem::directory_iterator(pvstScenarioDir())) {
      if (e.path().extension() == ".topo") files.push_back(e.path().filename().string());
   }
   std::sort(files.begin(), files.end());
   std::vector<std::pair<std::string, TreeProcessing>> out;
   for (const auto& f : files) {
      for (TreeProcessing p : {TreeProcessing::prompt, TreeProcessing::deferred}) {
         out.emplace_back(f, p);
      }
   }
   return out;
}

INSTANTIATE_TEST_SUITE_P(
    Pvst, PvstScenarioTest, ::testing::ValuesIn(pvstScenarios()), [](const auto& info) {
       std::string name = info.param.first.substr(0, info.param.first.find('.'));
       for (char& c : name) {
          if (!isalnum(static_cast<unsigned char>(c))) c = '_';
       }
       return name + (info.param.second == TreeProcessing::prompt ? "_prompt" : "_deferred");
    });

} // namespace
