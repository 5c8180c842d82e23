// The supervisor's life cycle and its instance sets' and trees' bring-up and shutdown in
// active, standby and switchover, with what each leaves in the status, the
// hardware-feedback tree, the bridge machines and the mirrors.
#include <gtest/gtest.h>

#include "tests/supervisor/SupervisorFixture.h"

namespace SupervisorTesting {
namespace {

using Stp::ProtocolSm;

// The stable flag is set by hand before the supervisor exists, so finding it false afterwards
// proves that construction cleared it. The three syncers are also there beforehand, which makes
// construction pick them up from the existing collection and not from a change report.
TEST_F(SupervisorFixture, ConstructionMirrorsSyncersClearsStableAndStartsInitialised) {
   for (const char* name : {"stpTopo", "agent", "plugin"}) status->stableCounterSyncerIs(name);
   status->stableIs(true);
   supervisorIs(Stp::smRunModeActive);
   EXPECT_EQ(sm->stableCounterSyncers(), 3u);
   EXPECT_EQ(sm->stableCounterSyncer("agent"), status->stableCounterSyncer("agent"));
   EXPECT_FALSE(status->stable());
   EXPECT_TRUE(sm->initialized());
   EXPECT_TRUE(sm->timerWheel());
   EXPECT_TRUE(sm->mstiSmProcessWhile());
   // These three values set the pace of deferred tree processing: 0.2 before the first drain, then
   // at most 10 trees per batch with 0.01 between batches. A queue of 25 trees therefore drains as
   // 10, 10 and 5. An empty bookmark means no drain has stopped partway.
   EXPECT_EQ(sm->mstiSmProcessDelay(), 0.2);
   EXPECT_EQ(sm->mstiSmProcessBatchDelay(), 0.01);
   EXPECT_EQ(sm->mstiSmProcessBatch(), 10);
   EXPECT_TRUE(sm->mstiSmProcessBookmark().empty());
   EXPECT_EQ(sm->protocolRunMode(), ProtocolSm::protocolRunModeNone);
}

TEST_F(SupervisorFixture, ASupervisorMadeOverAConfigurationFollowsIt) {
   // Both trees are enabled before anybody listens, so no change report will ever arrive for them.
   // The supervisor has to walk the configuration it is given, or it would stay in run mode none.
   treeIs("Vl10", "Vl10")->enabledIs(true);
   treeIs("Vl20", "Vl20")->enabledIs(true);
   supervisorIs(Stp::smRunModeActive);
   EXPECT_EQ(sm->protocolRunMode(), ProtocolSm::protocolRunModePvst);
   EXPECT_EQ(runningPvsti(), Names({"Vl10", "Vl20"}));
}

TEST_F(SupervisorFixture, DestructionPublishesRunModeNoneOnlyWhenActiveAndKeepsTheStatus) {
   for (Stp::SmRunMode mode :
        {Stp::smRunModeStandby, Stp::smRunModeSwitchover, Stp::smRunModeActive}) {
      SCOPED_TRACE(mode);
      // Seeding MSTP makes a wrong write visible: a standby or switchover supervisor that
      // published "none" on its way out would overwrite this value, while the active one is
      // expected to.
      protoStatus->runModeIs(Stp::ProtoStatus::runModeMstp_);
      supervisorIs(mode);
      enabledIs("Mst", "Cist", true);
      supervisorDel();
      EXPECT_EQ(protoStatus->runMode(), mode == Stp::smRunModeActive
                                            ? Stp::ProtoStatus::runModeNone_
                                            : Stp::ProtoStatus::runModeMstp_);
      // Absent means two different things here. In standby and switchover the status and hardware
      // entries were not built at all; in active they were built, and destruction leaves them
      // behind, unlike a shutdown through the enabled flag.
      EXPECT_EQ(bool(status->stpiStatus("Mst")), mode == Stp::smRunModeActive);
      EXPECT_EQ(bool(hw->mstiHw("Cist")), mode == Stp::smRunModeActive);
      // The next round needs empty trees. An enabled CIST left in the configuration would be
      // followed as soon as the next supervisor is constructed, before the test enables it itself.
      status->stpiStatusDelAll();
      hw->mstiHwDelAll();
      config->stpiConfigDelAll();
   }
}

TEST_F(SupervisorFixture, MarkedForDeletionTheSupervisorHearsNothing) {
   supervisorIs(Stp::smRunModeActive);
   // While the mark is set, a version change must not reach the run mode. A PVST version that was
   // heard would publish runModePvst_, as the test with the re-pointed inputs shows, so a value
   // still at MSTP proves the silence.
   sm->kivDoZombieReactors(true);
   config->versionIs(Stp::pvstVersion_);
   EXPECT_EQ(protoStatus->runMode(), Stp::ProtoStatus::runModeMstp_);
   sm->kivDoZombieReactors(false);
   config->versionIs(Stp::mstpVersion_);
   EXPECT_EQ(protoStatus->runMode(), Stp::ProtoStatus::runModeMstp_);
}

TEST_F(SupervisorFixture, ActiveBringUpBuildsEverythingAndShutdownRemovesIt) {
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Mst", "Cist", true);
   enabledIs("Mst", "Mst3", true);
   Kiv::Ptr<Stp::MstSm> bridge = sm->mstSm("Mst");
   ASSERT_TRUE(bridge);
   EXPECT_EQ(bridge->cistSm()->name(), "Cist");
   // The instance id follows from the tree's name: Cist gives 0 and Mst3 gives 3. The status entry
   // carries it from creation.
   EXPECT_EQ(status->stpiStatus("Mst")->mstiStatus("Cist")->instanceId(), 0);
   EXPECT_EQ(status->stpiStatus("Mst")->mstiStatus("Mst3")->instanceId(), 3);
   EXPECT_TRUE(hw->mstiHw("Mst3"));
   // The CIST's mirror is one entity reachable in two ways, by name and through the CIST slot;
   // Mst3 must not claim that slot.
   EXPECT_EQ(sm->mstInfo("Mst")->cistInfo(), sm->mstInfo("Mst")->mstiInfo("Cist"));
   EXPECT_FALSE(sm->mstInfo("Mst")->mstiInfo("Mst3")->cist());
   // The status followers are standby's: the active side publishes, it follows nothing.
   EXPECT_FALSE(sm->stpiStatusSm("Mst"));
   // The CIST machine follows the CIST's configuration.
   EXPECT_EQ(bridge->mstiSm("Cist")->mstiConfig(), config->stpiConfig("Mst")->mstiConfig("Cist"));

   // Read after both trees are up, so that only the shutdown of Mst3 is counted. Taking down one
   // tree is one step of the counter, however many entities go with it.
   const U32 before = sm->unstableGenId();
   enabledIs("Mst", "Mst3", false);
   EXPECT_EQ(sm->unstableGenId(), before + 1);
   EXPECT_FALSE(status->stpiStatus("Mst")->mstiStatus("Mst3"));
   EXPECT_FALSE(hw->mstiHw("Mst3"));
   EXPECT_FALSE(bridge->mstiSm("Mst3"));
   EXPECT_FALSE(sm->mstInfo("Mst")->mstiInfo("Mst3"));
   EXPECT_EQ(bridge->cistSm()->name(), "Cist");

   // With the CIST gone no enabled tree is left in the set, so the bridge machine, the mirror root
   // and the instance set's status go too, and not just the tree's own entries.
   enabledIs("Mst", "Cist", false);
   EXPECT_FALSE(sm->mstSm("Mst"));
   EXPECT_FALSE(sm->mstInfo("Mst"));
   EXPECT_FALSE(status->stpiStatus("Mst"));
   EXPECT_FALSE(hw->mstiHw("Cist"));
   // And it comes up again at once.
   enabledIs("Mst", "Cist", true);
   EXPECT_TRUE(sm->mstSm("Mst"));
   EXPECT_TRUE(status->stpiStatus("Mst"));
}

// Under PVST the set's one tree takes the CIST role although it is named after the VLAN. Code that
// recognises the CIST by the name "Cist" would miss it; the flag in the mirror is what tells. The
// instance id is the number in the name, so Vl10 gives 10.
TEST_F(SupervisorFixture, PvstTreeIsItsBridgeMachinesCistWithTheVlanAsInstanceId) {
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Vl10", "Vl10", true);
   Kiv::Ptr<Stp::MstSm> bridge = sm->mstSm("Vl10");
   ASSERT_TRUE(bridge);
   EXPECT_EQ(bridge->cistSm()->name(), "Vl10");
   EXPECT_EQ(status->stpiStatus("Vl10")->mstiStatus("Vl10")->instanceId(), 10);
   EXPECT_TRUE(sm->mstInfo("Vl10")->mstiInfo("Vl10")->cist());
}

// In standby nothing of a tree is built; the status the active side publishes is
// mirrored, and the mirror goes with the status follower at shutdown. In switchover
// nothing published is followed any more.
TEST_F(SupervisorFixture, StandbyMirrorsThePublishedStatusAndLeavesIt) {
   supervisorIs(Stp::smRunModeSwitchover);
   enabledIs("Mst", "Cist", true);
   status->stpiStatusIs("Mst")->mstiStatusIs("Cist", 0);
   settle();
   EXPECT_FALSE(sm->stpiStatusSm("Mst"));
   EXPECT_FALSE(sm->mstInfo("Mst")->mstiInfo("Cist"));
   // Cleared before the standby supervisor is made, because anything left in the status or
   // configuration would be picked up at its construction and spoil the checks for absence below.
   status->stpiStatusDelAll();
   config->stpiConfigDelAll();
   for (Stp::SmRunMode mode : {Stp::smRunModeStandby}) {
      SCOPED_TRACE(mode);
      supervisorIs(mode);
      enabledIs("Mst", "Cist", true);
      // Enabling the CIST in standby yields only the bridge machine and an empty mirror root. The
      // status follower has to wait until a status is published, since there is nothing to follow
      // before that.
      ASSERT_TRUE(sm->mstSm("Mst"));
      EXPECT_TRUE(sm->mstInfo("Mst"));
      EXPECT_TRUE(trees("Mst").empty());
      EXPECT_FALSE(status->stpiStatus("Mst"));
      EXPECT_FALSE(sm->stpiStatusSm("Mst"));

      // The active side publishes the instance set and its CIST.
      status->stpiStatusIs("Mst")->mstiStatusIs("Cist", 0);
      settle();
      ASSERT_TRUE(sm->stpiStatusSm("Mst"));
      Kiv::Ptr<Stp::MstiInfo> cist = sm->mstInfo("Mst")->mstiInfo("Cist");
      ASSERT_TRUE(cist);
      EXPECT_EQ(sm->mstInfo("Mst")->cistInfo(), cist);
      EXPECT_TRUE(cist->cist());

      Testing::TraceCapture traces("StpProto/0-9");
      enabledIs("Mst", "Cist", false);
      EXPECT_FALSE(sm->mstSm("Mst"));
      EXPECT_FALSE(sm->mstInfo("Mst"));
      // The follower never outlives the mirror root it feeds.
      EXPECT_FALSE(sm->stpiStatusSm("Mst"));
      EXPECT_TRUE(traces.contains("Deleting StpiStatusSm for StpiStatus Mst"));
      // The published status belongs to the active side. Standby drops its follower and mirror but
      // must leave the entity itself in place.
      EXPECT_TRUE(status->stpiStatus("Mst"));
      // A later publication finds no mirror root and only traces.
      status->stpiStatusDel("Mst");
      // The old entity was deleted just before, so this one is new and is reported as such. The
      // tree is still disabled, which leaves no mirror root to attach a follower to.
      status->stpiStatusIs("Mst")->mstiStatusIs("Mst3", 3);
      settle();
      EXPECT_FALSE(sm->stpiStatusSm("Mst"));
      EXPECT_TRUE(traces.contains("mstInfo doesn't exist for StpiStatus Mst"));
      status->stpiStatusDelAll();
      config->stpiConfigDelAll();
      settle();
   }
}

TEST_F(SupervisorFixture, StandbyTreeShutdownRemovesOnlyTheTreeFollower) {
   supervisorIs(Stp::smRunModeStandby);
   enabledIs("Mst", "Cist", true);
   // The CIST is enabled first because that creates the mirror root; a status published without
   // one gets no follower, and the assertion on Mst3's follower would fail.
   status->stpiStatusIs("Mst")->mstiStatusIs("Cist", 0);
   status->stpiStatus("Mst")->mstiStatusIs("Mst3", 3);
   enabledIs("Mst", "Mst3", true);
   ASSERT_TRUE(sm->stpiStatusSm("Mst")->mstiStatusSm("Mst3"));
   Testing::TraceCapture traces("StpProto/0-9");
   enabledIs("Mst", "Mst3", false);
   EXPECT_FALSE(sm->stpiStatusSm("Mst")->mstiStatusSm("Mst3"));
   EXPECT_FALSE(sm->mstInfo("Mst")->mstiInfo("Mst3"));
   // Only the standby side's view of Mst3 has gone; the active side's status entry stays.
   EXPECT_TRUE(status->stpiStatus("Mst")->mstiStatus("Mst3"));
   EXPECT_TRUE(traces.contains("ProtoSm::doShutdownMsti: delete mstiStatusSm Mst Mst3"));
}

TEST_F(SupervisorFixture, TreeWithoutHardwareEntryIsTakenDownAllTheSame) {
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Mst", "Cist", true);
   enabledIs("Mst", "Mst2", true);
   // Removing the entry behind the supervisor's back forces the branch for a missing one. It may
   // only trace: returning early there would leave the tree's machine in the bridge.
   hw->mstiHwDel("Mst2");
   Testing::TraceCapture traces("StpProto/0-9");
   enabledIs("Mst", "Mst2", false);
   EXPECT_TRUE(traces.contains("MstiHw does not exist for MstiConfig Mst2"));
   EXPECT_FALSE(sm->mstSm("Mst")->mstiSm("Mst2"));
}

TEST_F(SupervisorFixture, TreePortHardwareEntryGoesInactiveThenAway) {
   Kiv::Ptr<Stp::MstiPortHw> port = hw->mstiHwIs("Cist")->mstiPortHwIs("Ethernet1");
   // Set to true so that the later false can only come from the removal. The two calls that follow
   // try an unknown tree and then an unknown port in a known tree; both return null and change
   // nothing.
   port->activeIs(true);
   EXPECT_FALSE(Stp::delMstiPortHw(hw, "Mst9", "Ethernet1", "br"));
   EXPECT_FALSE(Stp::delMstiPortHw(hw, "Cist", "Ethernet2", "br"));
   // The removed entity is handed back, and its flag is already off, so whoever still holds the
   // pointer sees it inactive.
   EXPECT_EQ(Stp::delMstiPortHw(hw, "Cist", "Ethernet1", "br"), port);
   EXPECT_FALSE(port->active());
   EXPECT_FALSE(hw->mstiHw("Cist")->mstiPortHw("Ethernet1"));
}

TEST_F(SupervisorFixture, CountingEnabledConfiguration) {
   treeIs("Vl10", "Vl10")->enabledIs(true);
   treeIs("Vl10", "Vl20")->enabledIs(true);
   treeIs("Mst", "Cist")->enabledIs(true);
   treeIs("Mst", "Mst3")->enabledIs(true);
   treeIs("Mst", "Mst4");
   // Two trees are enabled in set Vl10, but a PVST set counts only the tree that bears its own
   // name, hence 1. In Mst, Cist and Mst3 count and Mst4, made but not enabled, does not, hence 2.
   EXPECT_EQ(Stp::validEnabledMstiConfigs(config->stpiConfig("Vl10")), 1);
   EXPECT_EQ(Stp::validEnabledMstiConfigs(config->stpiConfig("Mst")), 2);
   EXPECT_EQ(Stp::enabledMstiPortConfigs(config->stpiConfig("Mst"), "Ethernet1"), 0);
   Kiv::Ptr<Stp::StpiPortConfig> port = config->stpiConfig("Mst")->stpiPortConfigIs("Ethernet1");
   Kiv::Ptr<Stp::MstiPortConfig> cistPort =
       config->stpiConfig("Mst")->mstiConfig("Cist")->mstiPortConfigIs("Ethernet1");
   // The count for a port goes through the port's own entries, keyed by instance id, with 0 for
   // the CIST. An entry alone is not enough: the result stays 0 until the tree port's enabled flag
   // is set, then becomes 1.
   port->mstiPortConfigIs(0, cistPort);
   EXPECT_EQ(Stp::enabledMstiPortConfigs(config->stpiConfig("Mst"), "Ethernet1"), 0);
   cistPort->enabledIs(true);
   EXPECT_EQ(Stp::enabledMstiPortConfigs(config->stpiConfig("Mst"), "Ethernet1"), 1);
}

TEST_F(SupervisorFixture, PortStatusIsFoundOrMadeOnce) {
   Kiv::Ptr<Stp::StpiStatus> stpi = status->stpiStatusIs("Mst");
   Kiv::Ptr<Stp::StpiPortStatus> made = Stp::newPortStatus(stpi, "Ethernet1", "br");
   EXPECT_EQ(made->creationTime(), now());
   // Moving the clock tells finding from making: an entry made or stamped again would carry the
   // present time, while the original one is now 5 old.
   advance(5);
   EXPECT_EQ(Stp::newPortStatus(stpi, "Ethernet1", "br"), made);
   EXPECT_EQ(made->creationTime(), now() - 5);
}

// Stable-counter syncers: the supervisor's reactors follow the status's collection.
TEST_F(SupervisorFixture, SyncerReactorsFollowTheStatusCollection) {
   status->stableCounterSyncerIs("stpTopo");
   supervisorIs(Stp::smRunModeActive);
   // One syncer was there before construction and one arrives after it, so the count of 2 covers
   // both the initial walk and the later report.
   status->stableCounterSyncerIs("agent");
   EXPECT_EQ(sm->stableCounterSyncers(), 2u);
   status->stableCounterSyncerDel("stpTopo");
   EXPECT_FALSE(sm->stableCounterSyncer("stpTopo"));
   // Replaced under the same name: the reactor follows the new entity.
   status->stableCounterSyncerDel("agent");
   Kiv::Ptr<Stp::StableCounterSyncer> replacement = status->stableCounterSyncerIs("agent");
   EXPECT_EQ(sm->stableCounterSyncer("agent"), replacement);
   status->stableCounterSyncerDelAll();
   EXPECT_EQ(sm->stableCounterSyncers(), 0u);
   EXPECT_THROW(sm->stableCounterSyncerIs(nullptr), Kiv::RangeException);
}

TEST_F(SupervisorFixture, SyncerReportReachesTheSupervisorOnlyWhenActive) {
   Kiv::Ptr<Stp::StableCounterSyncer> syncer = status->stableCounterSyncerIs("stpTopo");
   for (Stp::SmRunMode mode :
        {Stp::smRunModeStandby, Stp::smRunModeSwitchover, Stp::smRunModeActive}) {
      supervisorIs(mode);
      Testing::TraceCapture traces("StpProto/8");
      // The syncer is shared by all three rounds, so the value is raised relative to the last one;
      // a fixed number would be no change from the second round on.
      syncer->stableCounterSyncedIs(syncer->stableCounterSynced() + 1);
      EXPECT_EQ(traces.contains("handleSynced() for stpTopo"), mode == Stp::smRunModeActive)
          << mode;
   }
}

// Re-pointed inputs catch up with their new entity; the same entity again runs nothing.
TEST_F(SupervisorFixture, RepointedInputsRunTheirHandlersOnce) {
   supervisorIs(Stp::smRunModeActive);
   Kiv::Ptr<Stp::Status> other = Kiv::make<Stp::Status>("other");
   other->stableCounterSyncerIs("stpTopo");
   status->stableCounterSyncerIs("agent");
   // The reactors must match the new status exactly: stpTopo appears and agent, known only to the
   // old status, goes. The deletion that follows shows that later changes are heard from the new
   // status as well.
   sm->statusIs(other);
   EXPECT_TRUE(sm->stableCounterSyncer("stpTopo"));
   EXPECT_FALSE(sm->stableCounterSyncer("agent"));
   other->stableCounterSyncerDel("stpTopo");
   EXPECT_EQ(sm->stableCounterSyncers(), 0u);

   Kiv::Ptr<Stp::Config> otherConfig = Kiv::make<Stp::Config>("otherConfig");
   otherConfig->versionIs(Stp::pvstVersion_);
   // The version was set before the switch, so no report will come for it; the supervisor has to
   // read it when the input is re-pointed.
   sm->configIs(otherConfig);
   EXPECT_EQ(protoStatus->runMode(), Stp::ProtoStatus::runModePvst_);
   // Overwritten by hand as a probe. If setting the same configuration again ran the handler, the
   // run mode would return to PVST.
   protoStatus->runModeIs(Stp::ProtoStatus::runModeNone_);
   sm->configIs(otherConfig);
   EXPECT_EQ(protoStatus->runMode(), Stp::ProtoStatus::runModeNone_);
   // Released inputs leave nothing attached.
   EXPECT_EQ(sm->statusDel(), other);
   EXPECT_EQ(sm->configDel(), otherConfig);
   EXPECT_EQ(other->notifieeCount(), 0u);
   EXPECT_EQ(otherConfig->notifieeCount(), 0u);
}

TEST_F(SupervisorFixture, StableDelayExpirySetsStableAgain) {
   supervisorIs(Stp::smRunModeActive);
   // Shorter than the default of 10, so an expiry by 2.1 proves that the configured delay was
   // armed. The raised counter both clears the stable flag and leaves the timer running.
   status->stableDelayIs(2.0);
   sm->unstableGenIdInc(1);
   EXPECT_FALSE(status->stable());
   EXPECT_EQ(sm->stableDelayWhileState(), ProtocolSm::timerRunning);
   advance(2.1);
   EXPECT_TRUE(status->stable());
   EXPECT_EQ(sm->stableDelayWhileState(), ProtocolSm::timerExpired);
}

} // namespace
} // namespace SupervisorTesting
