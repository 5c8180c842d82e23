// The follower trees the supervisor keeps over the configuration and the status, their
// teardown order, what happens when an entity is replaced under its name or removed, and
// the binding of the interfaces' packet access.
#include <gtest/gtest.h>

#include "tests/supervisor/SupervisorFixture.h"
#include "weln/EthDevPam.h"

namespace SupervisorTesting {
namespace {

using Stp::FollowerCounts;
using Stp::ProtocolSm;

TEST_F(SupervisorFixture, AnInstanceSetIsFollowedDepthFirstDownToItsTreePorts) {
   supervisorIs(Stp::smRunModeActive);
   // Two trees with three tree ports each, all there before the instance set is seen.
   deferredIs(true);
   for (const char* tree : {"Cist", "Mst1"}) {
      Kiv::Ptr<Stp::MstiConfig> msti = treeIs("Mst", tree);
      for (const char* port : {"Ethernet1", "Ethernet2", "Ethernet3"}) {
         msti->mstiPortConfigIs(port)->enabledIs(true);
      }
   }
   settle();
   Kiv::Ptr<Stp::StpiConfigSm> set = sm->stpiConfigSm("Mst");
   ASSERT_TRUE(set);
   EXPECT_EQ(set->mstiConfigSms(), 2u);
   EXPECT_EQ(FollowerCounts::mstiPortConfigSms, 6u);
   EXPECT_EQ(set->mstiConfigSm("Mst1")->enabledMstiPortConfigs(), 3u);
   treeIs("Mst", "Mst1")->mstiPortConfig("Ethernet2")->enabledIs(false);
   settle();
   EXPECT_EQ(set->mstiConfigSm("Mst1")->enabledMstiPortConfigs(), 2u);

   set = nullptr;
   sm->doDeleteConfigSm();
   EXPECT_EQ(FollowerCounts::stpiConfigSms, 0u);
   EXPECT_EQ(FollowerCounts::mstiConfigSms, 0u);
   EXPECT_EQ(FollowerCounts::mstiPortConfigSms, 0u);
}

TEST_F(SupervisorFixture, FollowersSwitchTheirNotificationAsTheSupervisorDoes) {
   supervisorIs(Stp::smRunModeActive);
   sm->hasNotificationActiveIs(false);
   enabledIs("Vl10", "Vl10", true);
   EXPECT_FALSE(sm->stpiConfigSm("Vl10"));
   sm->hasNotificationActiveIs(true);
   treeIs("Vl20", "Vl20")->enabledIs(true);
   EXPECT_TRUE(sm->mstSm("Vl20"));
}

TEST_F(SupervisorFixture, TreeFollowerTeardownUnwiresItsPortsThenRemovesTheTreeMirror) {
   supervisorIs(Stp::smRunModeStandby);
   enabledIs("Mst", "Cist", true);
   Kiv::Ptr<Stp::MstiStatus> cist = status->stpiStatusIs("Mst")->mstiStatusIs("Cist", 0);
   for (const char* port : {"Ethernet1", "Ethernet2", "Ethernet3"}) cist->mstiPortStatusIs(port, 0);
   Kiv::Ptr<Stp::MstiStatusSm> tree = sm->stpiStatusSm("Mst")->mstiStatusSm("Cist");
   ASSERT_TRUE(tree);
   EXPECT_EQ(tree->mstiPortStatuss(), 3u);
   tree = nullptr;
   Testing::TraceCapture traces("StpProto/7");
   cist->mstiPortStatusDel("Ethernet2");
   EXPECT_EQ(sm->stpiStatusSm("Mst")->mstiStatusSm("Cist")->mstiPortStatuss(), 2u);
   EXPECT_TRUE(traces.contains(" deleting for Ethernet2"));

   traces.clear();
   status->stpiStatus("Mst")->mstiStatusDel("Cist");
   EXPECT_FALSE(sm->stpiStatusSm("Mst")->mstiStatusSm("Cist"));
   EXPECT_FALSE(sm->mstInfo("Mst")->mstiInfo("Cist"));
   EXPECT_TRUE(traces.contains("Deleting MstiInfo for stpi Mst MstiStatus Cist"));
   EXPECT_EQ(FollowerCounts::mstiStatusSms, 0u);
}

TEST_F(SupervisorFixture, RemovingAnInstanceSetFollowerTakesItsTreeFollowersFirst) {
   supervisorIs(Stp::smRunModeStandby);
   enabledIs("Mst", "Cist", true);
   Kiv::Ptr<Stp::StpiStatus> stpi = status->stpiStatusIs("Mst");
   stpi->mstiStatusIs("Cist", 0);
   stpi->mstiStatusIs("Mst1", 1);
   EXPECT_EQ(FollowerCounts::mstiStatusSms, 2u);
   EXPECT_EQ(sm->mstInfo("Mst")->mstiInfos(), 2u);
   sm->doDeleteStatusSm();
   EXPECT_EQ(FollowerCounts::stpiStatusSms, 0u);
   EXPECT_EQ(FollowerCounts::mstiStatusSms, 0u);
   EXPECT_EQ(sm->mstInfo("Mst")->mstiInfos(), 0u);
}

// A repeated `enabled` report for what already runs changes nothing.
TEST_F(SupervisorFixture, RepeatedEnabledReportsAreNoOps) {
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Vl10", "Vl10", true);
   enabledIs("Mst", "Mst1", true);
   enabledIs("Vl10", "Vl10", false);
   enabledIs("Mst", "Mst1", false);
   enabledIs("Vl10", "Vl10", true);
   Kiv::Ptr<const Stp::StpiConfig> vl10 = config->stpiConfig("Vl10");
   const U32 before = sm->unstableGenId();
   sm->handleMstiConfigEnabled(vl10, vl10->mstiConfig("Vl10"));
   EXPECT_EQ(sm->unstableGenId(), before);
   EXPECT_EQ(runningPvsti(), Names({"Vl10"}));

   enabledIs("Mst", "Mst1", true);
   Kiv::Ptr<const Stp::StpiConfig> mst = config->stpiConfig("Mst");
   const U32 running = sm->unstableGenId();
   sm->handleMstiConfigEnabled(mst, mst->mstiConfig("Mst1"));
   EXPECT_EQ(sm->unstableGenId(), running);
   EXPECT_EQ(trees("Mst"), Names({"Cist", "Mst1"}));
}

// A configuration entity removed or made again under its name: its follower goes, an
// enabled tree it stood for is taken down, and the new one is followed.
TEST_F(SupervisorFixture, ReplacedOrRemovedConfigurationIsFollowedAnew) {
   for (bool deferred : {false, true}) {
      SCOPED_TRACE(deferred ? "deferred" : "immediate");
      deferredIs(deferred);
      supervisorIs(Stp::smRunModeActive);
      enabledIs("Mst", "Cist", true);
      enabledIs("Mst", "Mst1", true);

      config->stpiConfig("Mst")->mstiConfigDel("Mst1");
      settle();
      EXPECT_EQ(trees("Mst"), Names({"Cist"}));
      EXPECT_FALSE(sm->stpiConfigSm("Mst")->mstiConfigSm("Mst1"));

      enabledIs("Mst", "Mst1", true);
      Kiv::Ptr<Stp::MstiConfig> mst1 = config->stpiConfig("Mst")->mstiConfig("Mst1");
      EXPECT_EQ(sm->mstSm("Mst")->mstiSm("Mst1")->mstiConfig(), mst1);

      // The CIST's configuration made again: the CIST machine follows the new one.
      config->stpiConfig("Mst")->mstiConfigDel("Cist");
      settle();
      EXPECT_TRUE(sm->mstSm("Mst"));
      enabledIs("Mst", "Cist", true);
      EXPECT_EQ(sm->mstSm("Mst")->mstiSm("Cist")->mstiConfig(),
                config->stpiConfig("Mst")->mstiConfig("Cist"));

      // The whole instance set goes.
      config->stpiConfigDel("Mst");
      settle();
      EXPECT_EQ(sm->protocolRunMode(), ProtocolSm::protocolRunModeNone);
      EXPECT_TRUE(bridges().empty());
      EXPECT_FALSE(sm->stpiConfigSm("Mst"));

      // A PVST instance set made again under its name.
      enabledIs("Vl10", "Vl10", true);
      config->stpiConfigDel("Vl10");
      enabledIs("Vl10", "Vl10", true);
      EXPECT_EQ(runningPvsti(), Names({"Vl10"}));
      EXPECT_EQ(sm->stpiConfigSm("Vl10")->stpiConfig(), config->stpiConfig("Vl10"));
      supervisorDel();
      config->stpiConfigDelAll();
      status->stpiStatusDelAll();
      hw->mstiHwDelAll();
   }
}

// The status made again under its name while the removal of the old one waits in a
// deferred notification: the new status gets a follower of its own, and the mirror of
// its tree follows the new tree status.
TEST_F(SupervisorFixture, ReplacedStatusGetsAFollowerOfItsOwn) {
   deferredIs(true);
   supervisorIs(Stp::smRunModeStandby);
   enabledIs("Vl10", "Vl10", true);
   status->stpiStatusIs("Vl10")->mstiStatusIs("Vl10", 10);
   settle();
   ASSERT_TRUE(sm->stpiStatusSm("Vl10"));
   Kiv::Ptr<Stp::StpiStatus> first = status->stpiStatus("Vl10");
   status->stpiStatusDel("Vl10");
   Kiv::Ptr<Stp::MstiStatus> tree = status->stpiStatusIs("Vl10")->mstiStatusIs("Vl10", 10);
   settle();
   ASSERT_TRUE(sm->stpiStatusSm("Vl10"));
   EXPECT_NE(status->stpiStatus("Vl10"), first);
   EXPECT_EQ(sm->stpiStatusSm("Vl10")->stpiStatus(), status->stpiStatus("Vl10"));
   EXPECT_EQ(sm->mstInfo("Vl10")->mstiInfo("Vl10")->msti(), tree);
   EXPECT_EQ(runningPvsti(), Names({"Vl10"}));
}

struct PamFixture : SupervisorFixture {
   Kiv::Ptr<Weln::EthDevPam> pamIs(const char* intf) {
      Kiv::Ptr<Weln::EthDevPam> pam = Kiv::make<Weln::EthDevPam>(intf);
      pamColl->intfPamIs(intf, pam);
      return pam;
   }
   Kiv::Ptr<Stp::PortSm> portIs(const char* intf) {
      return sm->portSmIs(nullptr, sm->smRunMode(), sm->timerWheel(), intf, config, status,
                          config->portConfigIs(intf), bpduguard, portchannelguard);
   }
};

TEST_F(PamFixture, PacketAccessReachesPortMachinesOnlyWhileAFamilyRuns) {
   supervisorIs(Stp::smRunModeActive);
   Kiv::Ptr<Stp::PortSm> port = portIs("Ethernet1");
   Kiv::Ptr<Weln::EthDevPam> pam = pamIs("Ethernet1");
   EXPECT_FALSE(port->pam());
   EXPECT_FALSE(pam->stpEnabled());

   enabledIs("Vl10", "Vl10", true);
   pamColl->intfPamDel("Ethernet1");
   pamColl->intfPamIs("Ethernet1", pam);
   EXPECT_EQ(port->pam(), pam);
   EXPECT_TRUE(pam->stpEnabled());

   // Replaced: the new one is marked, the one that left is no longer the agent's.
   Kiv::Ptr<Weln::EthDevPam> next = pamIs("Ethernet1");
   EXPECT_EQ(port->pam(), next);
   EXPECT_TRUE(next->stpEnabled());
   EXPECT_FALSE(pam->stpEnabled());
   // Removed: the port machine has none.
   pamColl->intfPamDel("Ethernet1");
   EXPECT_FALSE(port->pam());
   EXPECT_FALSE(next->stpEnabled());
   // An interface without port machine: nothing.
   Kiv::Ptr<Weln::EthDevPam> other = pamIs("Ethernet9");
   EXPECT_FALSE(other->stpEnabled());
}

TEST_F(PamFixture, SeveralDeferredInterfacesRebindEveryPortMachine) {
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Vl10", "Vl10", true);
   Kiv::Ptr<Stp::PortSm> one = portIs("Ethernet1");
   Kiv::Ptr<Stp::PortSm> two = portIs("Ethernet2");
   deferredIs(true);
   Kiv::Ptr<Weln::EthDevPam> pamOne = pamIs("Ethernet1");
   Kiv::Ptr<Weln::EthDevPam> pamTwo = pamIs("Ethernet2");
   EXPECT_FALSE(one->pam());
   settle();
   EXPECT_EQ(one->pam(), pamOne);
   EXPECT_EQ(two->pam(), pamTwo);
   EXPECT_TRUE(pamOne->stpEnabled());
   EXPECT_TRUE(pamTwo->stpEnabled());
}

TEST_F(PamFixture, MarksAreClearedWhenPortMachinesAndTheSupervisorGo) {
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Mst", "Cist", true);
   portIs("Ethernet1");
   Kiv::Ptr<Weln::EthDevPam> pam = pamIs("Ethernet1");
   Kiv::Ptr<Weln::EthDevPam> unused = pamIs("Ethernet2");
   unused->stpEnabledIs(true);
   ASSERT_TRUE(pam->stpEnabled());
   // The MSTP shutdown removes every port machine, each losing its mark first.
   enabledIs("Mst", "Cist", false);
   EXPECT_EQ(sm->portSms(), 0u);
   EXPECT_FALSE(pam->stpEnabled());
   supervisorDel();
   EXPECT_FALSE(unused->stpEnabled());
}

// A tree port's mirror: the CIST's in the port machine's single slot, an MST
// instance's by tree name and in instance-id order.
TEST_F(SupervisorFixture, PortMirrorsArePlacedByTheTreesCistFlag) {
   supervisorIs(Stp::smRunModeActive);
   for (const char* tree : {"Cist", "Mst3", "Mst2"}) enabledIs("Mst", tree, true);
   Kiv::Ptr<Stp::MstSm> bridge = sm->mstSm("Mst");
   Kiv::Ptr<Stp::StpiStatus> stpi = status->stpiStatus("Mst");
   Kiv::Ptr<Stp::StpiConfig> stpiConfig = config->stpiConfig("Mst");
   Kiv::Ptr<Stp::MstPortSm> port = bridge->mstPortSmIs(
       nullptr, "Ethernet1", Stp::smRunModeActive, config->portConfigIs("Ethernet1"),
       stpi->stpiPortStatusIs("Ethernet1", now()), nullptr, 0,
       stpiConfig->stpiPortConfigIs("Ethernet1"), sm->timerWheel(), sm->timerWheel(),
       sm->timerWheel(), sm->timerWheel(), sm->timerWheel(), false);
   for (const char* tree : {"Cist", "Mst3", "Mst2"}) {
      stpi->mstiStatus(tree)->mstiPortStatusIs("Ethernet1", 0);
   }
   Kiv::Ptr<Stp::MstiPortInfo> cist = Stp::newMstiPortInfo(sm.ptr(), "Mst", "Cist", "Ethernet1");
   EXPECT_EQ(port->cistMstiPortInfo(), cist);
   EXPECT_EQ(port->mstiPortInfos(), 0u);
   Stp::newMstiPortInfo(sm.ptr(), "Mst", "Mst3", "Ethernet1");
   Stp::newMstiPortInfo(sm.ptr(), "Mst", "Mst2", "Ethernet1");
   EXPECT_EQ(port->mstiPortInfos(), 2u);
   EXPECT_EQ(port->sortedMstiPortInfoIterator().key(), 2);
   EXPECT_EQ(Stp::newMstiPortInfo(sm.ptr(), "Mst", "Cist", "Ethernet1"), cist);
   EXPECT_FALSE(Stp::mstiPortSmRunning(sm, "Mst", "Mst3", "Ethernet1"));

   // The tree port's status made again under its name: a new mirror in the same places.
   Kiv::Ptr<Stp::MstiStatus> mst3 = stpi->mstiStatus("Mst3");
   mst3->mstiPortStatusDel("Ethernet1");
   Kiv::Ptr<Stp::MstiPortStatus> again = mst3->mstiPortStatusIs("Ethernet1", 1);
   Kiv::Ptr<Stp::MstiPortInfo> mirror = Stp::newMstiPortInfo(sm.ptr(), "Mst", "Mst3", "Ethernet1");
   EXPECT_EQ(mirror->mstiPortStatus(), again);
   EXPECT_EQ(port->mstiPortInfo("Mst3"), mirror);
   EXPECT_EQ(port->sortedMstiPortInfo(3), mirror);

   Stp::delMstiPortInfo(sm.ptr(), "Mst", "Mst3", "Ethernet1");
   EXPECT_FALSE(port->mstiPortInfo("Mst3"));
   EXPECT_FALSE(port->sortedMstiPortInfo(3));
   EXPECT_FALSE(sm->mstInfo("Mst")->mstiInfo("Mst3")->mstiPortInfo("Ethernet1"));
   Stp::delMstiPortInfo(sm.ptr(), "Mst", "Cist", "Ethernet1");
   EXPECT_FALSE(port->cistMstiPortInfo());
   // Without its port machine only the tree mirror's entry goes.
   port = nullptr;
   bridge->mstPortSmDel("Ethernet1");
   Stp::delMstiPortInfo(sm.ptr(), "Mst", "Mst2", "Ethernet1");
   EXPECT_FALSE(sm->mstInfo("Mst")->mstiInfo("Mst2")->mstiPortInfo("Ethernet1"));
}

TEST_F(SupervisorFixture, TheCistMachineIsBoundToItsConfigurationOnlyWhenActive) {
   supervisorIs(Stp::smRunModeStandby);
   enabledIs("Mst", "Cist", true);
   EXPECT_TRUE(trees("Mst").empty());
   supervisorIs(Stp::smRunModeActive);
   EXPECT_EQ(sm->mstSm("Mst")->mstiSm("Cist")->mstiConfig(),
             config->stpiConfig("Mst")->mstiConfig("Cist"));
}

} // namespace
} // namespace SupervisorTesting
