// The scenario files themselves: each parses for every version it applies to, and what
// it expects of root ports agrees with the reference computation.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/Reference.h"

namespace {

// Collects the .topo paths directly inside the scenario directory and its pvst subdirectory; a
// missing directory makes the iterator throw.
std::vector<std::string> scenarioFiles() {
   std::vector<std::string> files;
   for (std::string dir : {"", "/pvst"}) {
      for (const auto& e : std::filesystem::directory_iterator(STP_SIM_SCENARIO_DIR + dir)) {
         if (e.path().extension() == ".topo") files.push_back(e.path().string());
      }
   }
   std::sort(files.begin(), files.end());
   return files;
}

TEST(ScenarioFilesTest, RootPortExpectationsAgreeWithTheReference) {
   auto files = scenarioFiles();
   // Without this floor an empty listing would let the loop below pass having compared nothing.
   ASSERT_GE(files.size(), 6u);
   for (const auto& file : files) {
      for (Sim::Version v : {Sim::Version::stp, Sim::Version::rstp, Sim::Version::mstp}) {
         // Loaded afresh for each version, because versionIs and applyEvent change the topology in
         // place.
         Sim::Topology t = Sim::loadTopology(file);
         if (!t.appliesTo(v)) continue;
         t.versionIs(v);
         size_t nextEvent = 0;
         // Phase 0 is the network before its first event. Events at 10, 10 and 20.5 s would give
         // phases 0, 1 and 2, with the last one compared before the break.
         for (size_t phase = 0;; ++phase) {
            auto ref = Sim::computeReference(t);
            for (const auto& x : t.expectations) {
               if (x.phase != phase || x.kind != Sim::Expectation::Kind::role) continue;
               if (x.only && *x.only != v) continue;
               // Trees and bridges the reference has no entry for are passed over, as at() would
               // throw on them.
               if (!ref.count(x.instance) || !ref.at(x.instance).count(x.port.bridge)) continue;
               unsigned rootPort = ref.at(x.instance).at(x.port.bridge).rootPort;
               // Checks both directions: a port expected to be root must be the reference root
               // port, and a port expected in another role must not be.
               EXPECT_EQ(rootPort == x.port.port, x.role == Sim::Role::root)
                   << file << ":" << x.line << " (" << Sim::versionName(v) << "): " << x.text
                   << "; reference root port " << rootPort;
            }
            if (nextEvent == t.events.size()) break;
            double at = t.events[nextEvent].at;
            while (nextEvent < t.events.size() && t.events[nextEvent].at == at) {
               Sim::applyEvent(t, t.events[nextEvent++]);
            }
         }
      }
   }
}

} // namespace
