// The redundancy follower: standby or active from protocol and mode, the staged
// switchover, the syncer names it mirrors, and the ways between standby and active that
// must leave the supervisor in step with the agent.
#include <gtest/gtest.h>

#include "AgentTreeFixture.h"

namespace {

using Redundancy::RedundancyMode;

class RedundancySmTest : public Testing::AgentTreeFixture {
protected:
   // Protocol and mode are set first because the follower decides while it is being built, and the
   // creator comes before the follower that acts on it.
   void start(U32 protocol, RedundancyMode mode) {
      redundancy->protocolIs(protocol);
      redundancy->modeIs(mode);
      buildCreator();
      buildRedundancySm();
   }
   // A stage's event configuration may not exist yet; that counts as not complete.
   bool eventComplete(const char* stage) const {
      auto event = switchoverConfig->eventConfig(stage);
      return event && event->complete("default");
   }
};

// The first row pairs standby mode with another protocol and still expects an active agent, so the
// mode counts only under protocol 3. The last row shows that the switchover mode alone, with no
// stage reached, leaves the agent in standby.
TEST_F(RedundancySmTest, DecisionAtStartFollowsProtocolAndMode) {
   struct Case {
      const char* meaning;
      U32 protocol;
      RedundancyMode mode;
      bool standby;
      Stp::SmRunMode supervisorMode;
      bool kovraIndependent;
   };
   const Case cases[] = {
       {"another protocol: active", 1, Redundancy::modeStandby_, false, Stp::smRunModeActive,
        false},
       {"protocol 3, standby", 3, Redundancy::modeStandby_, true, Stp::smRunModeStandby, true},
       {"protocol 3, active", 3, Redundancy::modeActive_, false, Stp::smRunModeActive, true},
       {"protocol 3, switchover without stages", 3, Redundancy::modeSwitchover_, true,
        Stp::smRunModeStandby, true},
   };
   for (const Case& c : cases) {
      // Each row gets a tree of its own. The first pass throws away the one the framework set up,
      // and the framework's own TearDown() takes down the last.
      TearDown();
      SetUp();
      start(c.protocol, c.mode);
      EXPECT_EQ(runMode->standbyMode(), c.standby) << c.meaning;
      EXPECT_EQ(creator->standbyMode(), c.standby) << c.meaning;
      ASSERT_TRUE(supervisor()) << c.meaning;
      EXPECT_EQ(supervisor()->smRunMode(), c.supervisorMode) << c.meaning;
      EXPECT_EQ(redundancyMgr->kovraIndependent("TimeCriticalServices"), c.kovraIndependent)
          << c.meaning;
      // Deciding at the start marks no stage when none has been reached, even in a row that starts
      // active.
      EXPECT_FALSE(eventComplete("CriticalServices")) << c.meaning;
      EXPECT_FALSE(eventComplete("TimeCriticalServices")) << c.meaning;
   }
}

// The mode opens the switchover and the stages carry it out. TimeCriticalServices moves the
// supervisor to its switchover mode while the agent remains standby; CriticalServices then makes
// both active.
TEST_F(RedundancySmTest, StagedSwitchoverMovesTheSupervisorThenLeavesStandby) {
   start(3, Redundancy::modeStandby_);
   // Kept to show later that the supervisor was moved on and not replaced by a new one.
   auto standby = supervisor();
   redundancy->modeIs(Redundancy::modeSwitchover_);
   redundancy->switchoverStageIs("TimeCriticalServices", true);
   EXPECT_EQ(supervisor()->smRunMode(), Stp::smRunModeSwitchover);
   EXPECT_TRUE(runMode->standbyMode());
   EXPECT_TRUE(eventComplete("TimeCriticalServices"));
   redundancy->switchoverStageIs("CriticalServices", true);
   EXPECT_EQ(supervisor(), standby) << "the same supervisor, switched over";
   EXPECT_EQ(supervisor()->smRunMode(), Stp::smRunModeActive);
   EXPECT_FALSE(runMode->standbyMode());
   EXPECT_TRUE(eventComplete("CriticalServices"));
   EXPECT_TRUE(creator->hwSm());
}

TEST_F(RedundancySmTest, SwitchoverTakesTheStepOfTheFurthestStageReached) {
   struct Case {
      const char* meaning;
      bool timeCritical;
      bool critical;
      Stp::SmRunMode supervisorMode;
      bool standby;
      bool timeCriticalMarked;
      bool criticalMarked;
   };
   const Case cases[] = {
       {"stages present but false: nothing", false, false, Stp::smRunModeStandby, true, false,
        false},
       {"TimeCriticalServices: switchover, still standby", true, false, Stp::smRunModeSwitchover,
        true, true, false},
       {"both at once: only the CriticalServices step", true, true, Stp::smRunModeActive, false,
        false, true},
       {"CriticalServices alone: straight to active", false, true, Stp::smRunModeActive, false,
        false, true},
   };
   for (const Case& c : cases) {
      TearDown();
      SetUp();
      start(3, Redundancy::modeStandby_);
      // The stages are set while the mode is still standby, when no step is taken on them, so the
      // mode change below decides with both in place. With both true, TimeCriticalServices stays
      // unmarked, whereas the test above, reaching them one after the other, gets both marked.
      redundancy->switchoverStageIs("TimeCriticalServices", c.timeCritical);
      redundancy->switchoverStageIs("CriticalServices", c.critical);
      redundancy->modeIs(Redundancy::modeSwitchover_);
      // Another stage's notification decides again, with the same outcome.
      redundancy->switchoverStageIs("OtherServices", true);
      EXPECT_EQ(supervisor()->smRunMode(), c.supervisorMode) << c.meaning;
      EXPECT_EQ(runMode->standbyMode(), c.standby) << c.meaning;
      EXPECT_EQ(eventComplete("TimeCriticalServices"), c.timeCriticalMarked) << c.meaning;
      EXPECT_EQ(eventComplete("CriticalServices"), c.criticalMarked) << c.meaning;
   }
}

// The stage is there before the follower exists, so the supervisor is built active and has no
// standby period to leave. The stage is marked complete all the same.
TEST_F(RedundancySmTest, CriticalServicesAlreadyReachedAtStartBuildsAnActiveSupervisor) {
   redundancy->switchoverStageIs("CriticalServices", true);
   start(3, Redundancy::modeSwitchover_);
   EXPECT_FALSE(runMode->standbyMode());
   ASSERT_TRUE(supervisor());
   EXPECT_EQ(supervisor()->smRunMode(), Stp::smRunModeActive);
   EXPECT_TRUE(eventComplete("CriticalServices"));
}

TEST_F(RedundancySmTest, StandbyToActiveWithoutStagesLeavesTheSupervisorActive) {
   // Regression: the mode going from standby straight to active made the agent active
   // and left its supervisor in standby, so nothing drove the ports.
   start(3, Redundancy::modeStandby_);
   auto standby = supervisor();
   redundancy->modeIs(Redundancy::modeActive_);
   EXPECT_FALSE(runMode->standbyMode());
   // Promotion works on the existing supervisor, as it does in the staged switchover.
   EXPECT_EQ(supervisor(), standby);
   EXPECT_EQ(supervisor()->smRunMode(), Stp::smRunModeActive);
}

TEST_F(RedundancySmTest, ActiveToStandbyDemotesTheSupervisor) {
   // Regression: the agent went back to standby with its supervisor still active.
   start(3, Redundancy::modeActive_);
   ASSERT_EQ(supervisor()->smRunMode(), Stp::smRunModeActive);
   redundancy->modeIs(Redundancy::modeStandby_);
   EXPECT_TRUE(runMode->standbyMode());
   // Only the presence and the mode of the supervisor are checked after a demotion, not whether it
   // is the same object.
   ASSERT_TRUE(supervisor());
   EXPECT_EQ(supervisor()->smRunMode(), Stp::smRunModeStandby);
   // Becoming standby also withdraws the published run mode.
   EXPECT_EQ(protoStatus->runMode(), Stp::ProtoStatus::runModeNone_);
}

TEST_F(RedundancySmTest, UnexpectedModeChangesNothing) {
   start(3, Redundancy::modeStandby_);
   // Has to exist before the mode changes, as the trace is written during that call.
   Testing::TraceCapture traces("Stp/1");
   redundancy->modeIs(Redundancy::modeSimplex_);
   EXPECT_TRUE(traces.contains("Unexpected redundancy mode"));
   EXPECT_TRUE(runMode->standbyMode());
   EXPECT_EQ(supervisor()->smRunMode(), Stp::smRunModeStandby);
}

TEST_F(RedundancySmTest, ActiveAgentMirrorsItsSyncerNamesStandbyLeavesThem) {
   // Added before the start, this name can reach the status only by the copy made when the
   // follower is built; "late" below tests the notification path instead.
   syncers->stableCounterSyncerIs("plugin");
   start(1, Redundancy::modeActive_);
   EXPECT_TRUE(status->stableCounterSyncer("plugin"));
   EXPECT_TRUE(status->stableCounterSyncer("stpTopo"));
   syncers->stableCounterSyncerIs("late");
   EXPECT_TRUE(status->stableCounterSyncer("late"));
   syncers->stableCounterSyncerDel("plugin");
   EXPECT_FALSE(status->stableCounterSyncer("plugin"));
   EXPECT_TRUE(status->stableCounterSyncer("stpTopo")) << "never in the collection, never removed";
}

TEST_F(RedundancySmTest, StandbyAgentIgnoresTheSyncerCollection) {
   start(3, Redundancy::modeStandby_);
   syncers->stableCounterSyncerIs("plugin");
   EXPECT_FALSE(status->stableCounterSyncer("plugin"));
}

TEST_F(RedundancySmTest, DeferredStageChangesStillCompleteTheSwitchover) {
   // Regression: several stage changes delivered as one whole-collection notification
   // were dropped, and a deferred switchover waited for an unrelated notification.
   start(3, Redundancy::modeStandby_);
   // The mode and both stages are now queued, so the follower first hears of them in runPending(),
   // when all three already have their final values. One pass must be enough to go from standby to
   // active.
   am()->deferAllNotificationsIs(true);
   redundancy->modeIs(Redundancy::modeSwitchover_);
   redundancy->switchoverStageIs("TimeCriticalServices", true);
   redundancy->switchoverStageIs("CriticalServices", true);
   am()->runPending();
   am()->deferAllNotificationsIs(false);
   EXPECT_FALSE(runMode->standbyMode());
   EXPECT_EQ(supervisor()->smRunMode(), Stp::smRunModeActive);
   EXPECT_TRUE(eventComplete("CriticalServices"));
}

TEST_F(RedundancySmTest, MissingStageEventConfigurationIsCreated) {
   start(3, Redundancy::modeStandby_);
   // Makes sure the entry found complete at the end was created by the follower and not by the
   // fixture.
   ASSERT_FALSE(switchoverConfig->eventConfig("TimeCriticalServices"));
   redundancy->modeIs(Redundancy::modeSwitchover_);
   redundancy->switchoverStageIs("TimeCriticalServices", true);
   EXPECT_TRUE(eventComplete("TimeCriticalServices"));
}

TEST_F(RedundancySmTest, OverrideForwarderPassesOnlyChangesAfterItsCreation) {
   start(1, Redundancy::modeActive_);
   // The count of 4 is there before the forwarder and must not reach the creator. The later change
   // passes on the new value, 5, and not the difference of 1.
   status->overrideCountIs(4);
   auto forwarder = Stp::Agent::statusOverrideSmFactory(nullptr, status, creator);
   EXPECT_EQ(creator->override(), 0u) << "creating it forwards nothing";
   status->overrideCountIs(5);
   EXPECT_EQ(creator->override(), 5u);
}

} // namespace
