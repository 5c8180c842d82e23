// Start-up reconciliation: the stored status kept only with the stable file, no restart
// in the last two minutes and no major configuration change; else wiped with the
// hardware-feedback entries paired with it. Kept status is pruned of what the
// configuration no longer enables.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <functional>
#include <string>

#include "Stp/StpBpdu.h"
#include "model/StableFile.h"
#include "tests/supervisor/SupervisorFixture.h"

namespace SupervisorTesting {
namespace {

const Weln::EthAddr bridgeAddr(0, 1, 2, 3, 4, 5);
const Kiv::String8 mapping("\x00\x0a\x00\x01", 4); // VLAN 10 in MSTI 1

class ReconciliationTest : public SupervisorFixture {
protected:
   void SetUp() override {
      SupervisorFixture::SetUp();
      char pattern[] = "/tmp/stp-reconciliation-test-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      root = pattern;
      previousDir = Stp::stableFileDirectory();
      Stp::stableFileDirectoryIs(root);
      advance(1000);
      // The configuration and the status an earlier stable run wrote for it.
      config->bridgeNameIs("br0");
      config->versionIs(Stp::mstpVersion_);
      config->bridgeAddrIs(bridgeAddr);
      config->mstConfigSpecIs(Stp::MstConfigSpec("Region1", 7, mapping));
      treeIs("Mst", "Cist")->enabledIs(true);
      status->versionIs(Stp::mstpVersion_);
      status->mstpConfigNameIs("Region1");
      status->mstpConfigRevisionLevelIs(7);
      status->mstpConfigDigestIs(Stp::calculateConfigDigest(mapping));
      status->lastRestartIs(now() - 300);
      Kiv::Ptr<Stp::MstiStatus> cist = status->stpiStatusIs("Mst")->mstiStatusIs("Cist", 0);
      cist->bridgeIdIs(
          Stp::BridgeId(Stp::BridgePriority(32768), Stp::BridgeSystemId(0), bridgeAddr));
      hw->mstiHwIs("Cist");
      hw->mstiHwIs("Unrelated");
      Stp::createStableFile(Stp::stableFileNameOf("br0"));
   }
   void TearDown() override {
      SupervisorFixture::TearDown();
      Stp::stableFileDirectoryIs(previousDir);
      std::filesystem::remove_all(root.c_str());
   }
   // The CIST port Et1 enabled, with the status an earlier run wrote for this enabling.
   Kiv::Ptr<Stp::MstiPortConfig> enabledCistPortWithStatus() {
      Kiv::Ptr<Stp::StpiPortConfig> port = config->stpiConfig("Mst")->stpiPortConfigIs("Et1");
      Kiv::Ptr<Stp::MstiPortConfig> cistPort =
          config->stpiConfig("Mst")->mstiConfig("Cist")->mstiPortConfigIs("Et1");
      port->mstiPortConfigIs(0, cistPort);
      cistPort->enabledNonceIs(4);
      cistPort->enabledIs(true);
      status->stpiStatus("Mst")->mstiStatus("Cist")->mstiPortStatusIs("Et1",
                                                                      cistPort->enabledNonce());
      return cistPort;
   }
   Kiv::String8 root, previousDir;
};

TEST_F(ReconciliationTest, MajorChangeTable) {
   struct Case {
      const char* what;
      std::function<void()> change;
      bool kept;
      const char* trace;
   };
   const Case cases[] = {
       {"nothing changed", [] {}, true, "No major config changes"},
       {"file absent", [] { Stp::removeStableFile(Stp::stableFileNameOf("br0")); }, false,
        "Stable file missing"},
       {"restarted less than two minutes ago", [this] { status->lastRestartIs(now() - 60); }, false,
        "Restarted less than 2 minutes ago "},
       {"version", [this] { config->versionIs(Stp::rstpVersion_); }, false,
        "detectMajorConfigChanges - different version"},
       {"region name",
        [this] { config->mstConfigSpecIs(Stp::MstConfigSpec("Region2", 7, mapping)); }, false,
        "detectMajorConfigChanges - different mstSpec"},
       {"revision", [this] { config->mstConfigSpecIs(Stp::MstConfigSpec("Region1", 8, mapping)); },
        false, "detectMajorConfigChanges - different mstSpec"},
       {"mapping", [this] { config->mstConfigSpecIs(Stp::MstConfigSpec("Region1", 7, "")); }, false,
        "detectMajorConfigChanges - different mstSpec"},
       {"bridge address", [this] { config->bridgeAddrIs(Weln::EthAddr(0, 1, 2, 3, 4, 6)); }, false,
        "detectMajorConfigChanges - different bridgeAddr"},
       {"bridge priority only",
        [this] {
           status->stpiStatus("Mst")->mstiStatus("Cist")->bridgeIdIs(
               Stp::BridgeId(Stp::BridgePriority(4096), Stp::BridgeSystemId(0), bridgeAddr));
        },
        true, "No major config changes"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TearDown();
      SetUp();
      supervisorIs(Stp::smRunModeStandby);
      c.change();
      Testing::TraceCapture traces("StpProto/0-9");
      sm->doDeleteUnstableStatus();
      EXPECT_TRUE(traces.contains(c.trace));
      EXPECT_EQ(traces.contains("Keeping Stp status from Kovra"), c.kept);
      EXPECT_EQ(status->stable(), c.kept);
      EXPECT_EQ(sm->stableInit(), c.kept);
      EXPECT_EQ(bool(status->stpiStatus("Mst")), c.kept);
      EXPECT_EQ(bool(hw->mstiHw("Cist")), c.kept);
      EXPECT_TRUE(hw->mstiHw("Unrelated")) << "no status of its name: it stays";
      if (!c.kept) {
         EXPECT_EQ(sm->protocolRunMode(), Stp::ProtocolSm::protocolRunModeNone);
         EXPECT_EQ(sm->stpiConfigSms(), 0u);
         EXPECT_EQ(sm->mstSms(), 0u);
      }
   }
}

TEST_F(ReconciliationTest, KeptStatusIsPrunedOfWhatTheConfigurationNoLongerEnables) {
   Kiv::Ptr<Stp::MstiPortConfig> cistPort = enabledCistPortWithStatus();
   Kiv::Ptr<Stp::StpiStatus> mst = status->stpiStatus("Mst");
   Stp::newPortStatus(mst, "Et1", "br");
   // An instance set no longer configured, written by this bridge.
   status->stpiStatusIs("Vl30")
       ->mstiStatusIs("Vl30", 30)
       ->bridgeIdIs(Stp::BridgeId(Stp::BridgePriority(32768), Stp::BridgeSystemId(30), bridgeAddr));
   hw->mstiHwIs("Vl30");
   supervisorIs(Stp::smRunModeStandby);
   const U32 generation = sm->unstableGenId();
   sm->doDeleteUnstableStatus();
   EXPECT_FALSE(status->stpiStatus("Vl30"));
   EXPECT_FALSE(hw->mstiHw("Vl30"));
   EXPECT_TRUE(mst->mstiStatus("Cist")->mstiPortStatus("Et1")) << "same nonce, still enabled";
   EXPECT_EQ(sm->unstableGenId(), generation + 1);

   // The tree port disabled since: its status goes, and so does the port's.
   cistPort->enabledIs(false);
   sm->doDeleteUnstableStatus();
   EXPECT_FALSE(mst->mstiStatus("Cist")->mstiPortStatus("Et1"));
   EXPECT_FALSE(mst->stpiPortStatus("Et1"));
   EXPECT_TRUE(mst->mstiStatus("Cist"));
}

// Kept status with no configuration behind it stayed published as it was, forwarding
// with its hardware entry, and nothing ran it: a platform programming from the status
// would have forwarded there.
TEST_F(ReconciliationTest, KeptStatusOfRemovedConfigurationIsPruned) {
   struct Case {
      const char* name;
      const char* tree;
      std::function<void()> remove;
      bool treeKept;
   };
   const Case cases[] = {
       {"tree port entry removed", "Mst1",
        [this] { config->stpiConfig("Mst")->mstiConfig("Mst1")->mstiPortConfigDel("Et1"); }, true},
       {"tree entry removed", "Mst1", [this] { config->stpiConfig("Mst")->mstiConfigDel("Mst1"); },
        false},
       {"common tree port entry removed, no other tree port", "Cist",
        [this] {
           config->stpiConfig("Mst")->mstiConfig("Cist")->mstiPortConfigDel("Et1");
           config->stpiConfig("Mst")->mstiConfig("Mst1")->mstiPortConfigDel("Et1");
        },
        true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      Kiv::Ptr<Stp::StpiStatus> mst = status->stpiStatus("Mst");
      treeIs("Mst", "Mst1")->enabledIs(true);
      mst->mstiStatusIs("Mst1", 1)->bridgeIdIs(
          Stp::BridgeId(Stp::BridgePriority(32768), Stp::BridgeSystemId(1), bridgeAddr));
      hw->mstiHwIs("Mst1");
      for (const char* tree : {"Cist", "Mst1"}) {
         Kiv::Ptr<Stp::MstiPortConfig> entry =
             config->stpiConfig("Mst")->mstiConfig(tree)->mstiPortConfigIs("Et1");
         entry->enabledIs(true);
         Kiv::Ptr<Stp::MstiPortStatus> published =
             mst->mstiStatus(tree)->mstiPortStatusIs("Et1", entry->enabledNonce());
         published->stateIs(Stp::forwarding_);
         hw->mstiHw(tree)->mstiPortHwIs("Et1");
      }
      c.remove();
      supervisorIs(Stp::smRunModeStandby);
      sm->doDeleteUnstableStatus();
      EXPECT_EQ(bool(mst->mstiStatus(c.tree)), c.treeKept);
      if (Kiv::Ptr<Stp::MstiStatus> t = mst->mstiStatus(c.tree)) {
         EXPECT_FALSE(t->mstiPortStatus("Et1"));
      }
      Kiv::Ptr<Stp::MstiHw> treeHw = hw->mstiHw(c.tree);
      EXPECT_FALSE(treeHw && treeHw->mstiPortHw("Et1"));
   }
}

// The CIST disabled while an MSTI runs: the CIST still runs for the MSTI's ports, and
// its kept status went with its disabled entry, so the restart left those port machines
// without their CIST tree port.
TEST_F(ReconciliationTest, TheCommonTreeIsKeptWhileAnotherTreeOfItsSetRuns) {
   Kiv::Ptr<Stp::StpiStatus> mst = status->stpiStatus("Mst");
   treeIs("Mst", "Mst1")->enabledIs(true);
   mst->mstiStatusIs("Mst1", 1)->bridgeIdIs(
       Stp::BridgeId(Stp::BridgePriority(32768), Stp::BridgeSystemId(1), bridgeAddr));
   config->stpiConfig("Mst")->stpiPortConfigIs("Et1");
   for (const char* tree : {"Cist", "Mst1"}) {
      Kiv::Ptr<Stp::MstiPortConfig> entry =
          config->stpiConfig("Mst")->mstiConfig(tree)->mstiPortConfigIs("Et1");
      entry->enabledIs(true);
      mst->mstiStatus(tree)->mstiPortStatusIs("Et1", entry->enabledNonce());
   }
   treeIs("Mst", "Cist")->enabledIs(false);
   config->stpiConfig("Mst")->mstiConfig("Cist")->mstiPortConfig("Et1")->enabledIs(false);
   supervisorIs(Stp::smRunModeStandby);
   sm->doDeleteUnstableStatus();
   ASSERT_TRUE(mst->mstiStatus("Cist"));
   EXPECT_TRUE(mst->mstiStatus("Cist")->mstiPortStatus("Et1"));
   EXPECT_TRUE(mst->mstiStatus("Mst1")->mstiPortStatus("Et1"));
}

// The status of a tree port disabled and enabled again since it was written describes
// another run of it.
TEST_F(ReconciliationTest, AStatusWrittenForAnEarlierEnablingIsPruned) {
   Kiv::Ptr<Stp::MstiPortConfig> cistPort = enabledCistPortWithStatus();
   cistPort->enabledNonceIs(cistPort->enabledNonce() + 1);
   supervisorIs(Stp::smRunModeStandby);
   sm->doDeleteUnstableStatus();
   EXPECT_FALSE(status->stpiStatus("Mst")->mstiStatus("Cist")->mstiPortStatus("Et1"));
}

// Entering active mode records the restart, so that a restart loop is not taken for a
// stable run.
TEST_F(ReconciliationTest, AStartWithinTwoMinutesOfTheLastWipesTheStatus) {
   supervisorIs(Stp::smRunModeActive);
   ASSERT_TRUE(status->stpiStatus("Mst")) << "kept";
   EXPECT_EQ(status->lastRestart(), now());
   supervisorDel();
   advance(60);
   Stp::createStableFile(Stp::stableFileNameOf("br0"));
   Testing::TraceCapture traces("StpProto/0");
   supervisorIs(Stp::smRunModeActive);
   EXPECT_TRUE(traces.contains("Restarted less than 2 minutes ago "));
   EXPECT_FALSE(traces.contains("Keeping Stp status from Kovra"));
}

} // namespace
} // namespace SupervisorTesting
