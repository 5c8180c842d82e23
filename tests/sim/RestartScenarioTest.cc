// Restarts of one bridge's protocol supervisor in a running network: on the status it
// kept, vouched for by its stable file, the bridge comes back with no port leaving
// forwarding and no topology change for its neighbours to see, and so does a standby twin
// that followed the published status when it takes over; after a major configuration
// change the status is wiped, the bridge is rebuilt from the configuration and the
// network settles on the reference tree again.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine/MstInfo.h"
#include "engine/MstSm.h"
#include "model/StableFile.h"
#include "sim/Network.h"
#include "sim/Reference.h"
#include "sim/SupervisedBridge.h"
#include "testing/Captures.h"
#include "testing/PlatformFixture.h"

namespace {

using Sim::PortRef;

//          B1
//       1 /  \ 2
//      1 /    \ 1
//      B2 ---- B3
//         2  2
// B1 is the root; B3.2 is the alternate. B2 is the bridge that restarts.
class RestartScenarioTest : public Testing::PlatformFixture {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      char pattern[] = "/tmp/stp-restart-scenario-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      directory = pattern;
      previousDirectory = Stp::stableFileDirectory();
      Stp::stableFileDirectoryIs(directory.c_str());
   }
   void TearDown() override {
      net.reset();
      Stp::stableFileDirectoryIs(previousDirectory);
      std::filesystem::remove_all(directory);
      PlatformFixture::TearDown();
   }
   void networkIs(Sim::Version version) {
      Sim::Topology topo = Sim::loadTopology(std::string(STP_SIM_SCENARIO_DIR) + "/triangle.topo");
      topo.versionIs(version);
      net = std::make_unique<Sim::Network>(topo, Sim::newSupervisedBridge, version);
      net->start();
      b2 = Sim::supervisedBridge(net->bridge("B2"));
      ASSERT_TRUE(b2);
      // The agent shell's syncer, acknowledged by hand below.
      syncer = b2->status()->stableCounterSyncerIs("stpTopo");
   }
   // Converged and stable for more than the two minutes a restart must lie back.
   void runStable() {
      net->advance(150.0);
      ASSERT_TRUE(b2->status()->stable());
      syncer->stableCounterSyncedIs(b2->status()->stableCounter());
      ASSERT_TRUE(Stp::stableFileExists(Stp::stableFileNameOf(b2->config()->bridgeName())));
   }
   // Every up port's published flush counter, by bridge, port and tree.
   std::map<std::string, U32> flushes() const {
      std::map<std::string, U32> out;
      for (const Sim::BridgeView& b : net->views()) {
         for (const Sim::TreeView& t : b.trees) {
            for (const Sim::PortView& p : t.ports) {
               out[PortRef{b.name, p.port}.text() + " tree " + std::to_string(t.instance)] =
                   p.fdbFlush;
            }
         }
      }
      return out;
   }
   // B2's forwarding ports, by tree and port.
   std::map<std::string, bool> b2Forwarding() const {
      std::map<std::string, bool> out;
      for (const Sim::TreeView& t : b2->view().trees) {
         for (const Sim::PortView& p : t.ports) {
            out[std::to_string(t.instance) + "/" + std::to_string(p.port)] =
                p.state == Sim::PortState::forwarding;
         }
      }
      return out;
   }

   // The status of B2's first CIST tree port.
   Kiv::Ptr<Stp::MstiPortStatus> cistPortStatus() const {
      Kiv::Ptr<Stp::StpiStatus> set = b2->status()->stpiStatus("Mst");
      Kiv::Ptr<Stp::MstiStatus> cist = set ? set->mstiStatus("Cist") : nullptr;
      return cist && cist->mstiPortStatusIter() ? cist->mstiPortStatusIter().value() : nullptr;
   }

   // Whether a port of B2 that forwarded leaves forwarding at any step of the run.
   bool b2LeavesForwardingWithin(const std::map<std::string, bool>& forwarding, double seconds) {
      bool left = false;
      net->advanceUntil(
          [&] {
             for (const auto& [port, on] : b2Forwarding()) {
                auto was = forwarding.find(port);
                if (was != forwarding.end() && was->second && !on) left = true;
             }
             return false;
          },
          seconds);
      return left;
   }

   std::string directory;
   Kiv::String8 previousDirectory;
   std::unique_ptr<Sim::Network> net;
   Sim::SupervisedBridge* b2 = nullptr;
   Kiv::Ptr<Stp::StableCounterSyncer> syncer;
};

TEST_F(RestartScenarioTest, RestartOnKeptStatusIsInvisibleToTheNeighbours) {
   networkIs(Sim::Version::mstp);
   runStable();
   const std::map<std::string, bool> forwarding = b2Forwarding();
   ASSERT_FALSE(forwarding.empty());
   const std::map<std::string, U32> before = flushes();

   Testing::TraceCapture traces("StpProto/0");
   b2->supervisorRestartIs(Stp::smRunModeActive);
   EXPECT_TRUE(traces.contains("Keeping Stp status from Kovra"));
   EXPECT_FALSE(b2LeavesForwardingWithin(forwarding, 60.0));
   EXPECT_EQ(b2Forwarding(), forwarding);
   EXPECT_EQ(flushes(), before) << "no topology change anywhere";
   EXPECT_TRUE(
       Sim::checkReference(net->topology(), Sim::computeReference(net->topology()), net->views())
           .empty());
}

TEST_F(RestartScenarioTest, StandbyTwinTakesOverWithTheSameRolesAndStates) {
   networkIs(Sim::Version::mstp);
   runStable();
   Stp::ProtocolSm::Ptr twin = b2->standbyTwin();
   net->advance(10.0);
   // The twin mirrors every published tree port and runs no tree.
   Kiv::Ptr<Stp::MstInfo> mirror = twin->mstInfo("Mst");
   ASSERT_TRUE(mirror);
   ASSERT_TRUE(mirror->cistInfo());
   EXPECT_EQ(mirror->cistInfo()->mstiPortInfos(), 2u);
   ASSERT_TRUE(twin->mstSm("Mst"));
   EXPECT_EQ(twin->mstSm("Mst")->mstiSms(), 0u);
   const Sim::BridgeView before = b2->view();
   const std::map<std::string, bool> forwarding = b2Forwarding();
   const std::map<std::string, U32> flushesBefore = flushes();

   Testing::TraceCapture traces("StpProto/0");
   b2->twinTakesOver(twin);
   twin = nullptr;
   EXPECT_TRUE(traces.contains("Keeping Stp status from Kovra"));
   EXPECT_FALSE(b2LeavesForwardingWithin(forwarding, 60.0));
   const Sim::BridgeView after = b2->view();
   ASSERT_EQ(after.trees.size(), before.trees.size());
   for (size_t t = 0; t < before.trees.size(); ++t) {
      ASSERT_EQ(after.trees[t].ports.size(), before.trees[t].ports.size());
      for (size_t p = 0; p < before.trees[t].ports.size(); ++p) {
         EXPECT_EQ(after.trees[t].ports[p].role, before.trees[t].ports[p].role);
         EXPECT_EQ(after.trees[t].ports[p].state, before.trees[t].ports[p].state);
      }
   }
   EXPECT_EQ(flushes(), flushesBefore) << "no topology change anywhere";
}

// 802.1D instead of RSTP on the restarted bridge: its stored roles and states mean
// nothing any more. The tree itself stays what the costs and priorities make it.
TEST_F(RestartScenarioTest, RestartAfterAMajorChangeRebuildsAndReconverges) {
   networkIs(Sim::Version::rstp);
   runStable();
   const Kiv::Ptr<Stp::MstiPortStatus> stored = cistPortStatus();
   ASSERT_TRUE(stored);
   Testing::TraceCapture traces("StpProto/0");
   b2->supervisorRestartIs(Stp::smRunModeActive,
                           [this] { b2->config()->versionIs(Stp::stpVersion_); });
   EXPECT_TRUE(traces.contains("detectMajorConfigChanges - different version"));
   EXPECT_FALSE(traces.contains("Keeping Stp status from Kovra"));
   EXPECT_NE(cistPortStatus(), stored) << "the stored status was wiped and made anew";
   net->advance(60.0);
   EXPECT_TRUE(
       Sim::checkReference(net->topology(), Sim::computeReference(net->topology()), net->views())
           .empty());
   for (const auto& [port, on] : b2Forwarding()) EXPECT_TRUE(on) << port;
}

} // namespace
