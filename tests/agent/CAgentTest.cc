// The agent object in process: its defaults, what the start-up sequence leaves it
// holding, the plug-ins it starts last, and the cause machines of each return to active.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "agent/StpCAgent.h"
#include "agentbase/Cell.h"
#include "testing/PlatformFixture.h"

namespace {

using Stp::CAgent::Agent;

// Holds what an agent has to be given. The agent itself is made in each test, through start() or
// by hand, so that a test can first choose the redundancy protocol and mode, register a plug-in or
// put entities into the database.
class CAgentTest : public Testing::PlatformFixture {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      // An empty value is enough: it is the presence of the variable that keeps the agent from
      // opening a trace file.
      setenv("BLINKLOG_DISABLE", "", 1);
      em = Kiv::make<Kovra::EntityManager>();
      redundancy = Kiv::make<Redundancy::RedundancyStatus>("redundancy");
      redundancyMgr = Kiv::make<Redundancy::Agent::RedundancyStatusManager>(redundancy);
   }
   void TearDown() override {
      agent = nullptr;
      // The probe's callable captures locals of the test body by reference, and those are gone by
      // now. Left registered, it would be called by the start-up of the next test. Tests that
      // registered no probe pass through here as well.
      Plugin::registeredPluginDel("StpPlugin", "probe");
      unsetenv("BLINKLOG_DISABLE");
      PlatformFixture::TearDown();
   }
   // The start-up reads its surroundings, so protocol, mode, entities and plug-ins have to be in
   // place before the call. A failing ASSERT leaves this helper and not the test that called it.
   void start() {
      agent = Kiv::adopt(Stp::CAgent::agentFactory("Stp"));
      agent->entityManagerIs(em);
      agent->redundancyStatusIs(redundancy);
      agent->redundancyStatusMgrIs(redundancyMgr);
      // Nothing in this fixture's start() runs pending activities afterwards, so the start-up has
      // to be finished when doInit() returns; the tests read the root straight away.
      agent->blockingIs(true);
      agent->doInit();
      ASSERT_EQ(agent->startupError(), "");
   }
   Kiv::Ptr<Kovra::EntityManager> em;
   Kiv::Ptr<Redundancy::RedundancyStatus> redundancy;
   Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager> redundancyMgr;
   Agent::Ptr agent;
};

// doInit() is not called, so the agent has to be destroyed with its attributes still empty as well
// as report its defaults.
TEST_F(CAgentTest, FreshAgentHoldsNothingAndGoesQuietly) {
   agent = Kiv::adopt(Stp::CAgent::agentFactory("Stp"));
   EXPECT_FALSE(agent->blocking());
   EXPECT_TRUE(agent->enablePamMan());
   EXPECT_TRUE(agent->standbyMode());
   EXPECT_FALSE(agent->root());
   EXPECT_FALSE(agent->agentRunMode());
   EXPECT_FALSE(agent->ruxState());
   EXPECT_FALSE(agent->startupModeSm());
   EXPECT_FALSE(agent->rootDel()) << "deleting an empty attribute returns none";
   agent = nullptr;
}

TEST_F(CAgentTest, StartUpLeavesEveryObjectInPlaceAndStartsThePluginsLast) {
   Stp::PluginContext* seen = nullptr;
   // Both flags begin at the opposite of what is expected, so a probe that did not run cannot pass
   // for one that saw the right state.
   bool standbyWhenLoaded = true;
   bool overrideForwarderThere = false;
   // Called from within start(), which assigns the fixture's agent before doInit(), so the
   // captured pointer is already set here. The values are sampled inside the callback because
   // after start() they would no longer tell anything about the order.
   Plugin::registeredPluginIs("StpPlugin", "probe", [&](void* ctx) {
      seen = static_cast<Stp::PluginContext*>(ctx);
      standbyWhenLoaded = seen->standbyMode();
      overrideForwarderThere = bool(agent->statusOverrideSm());
   });
   // Any protocol but 3 makes the agent active whatever the mode says; 1 stands for that here.
   redundancy->protocolIs(1);
   start();
   ASSERT_TRUE(agent->root());
   EXPECT_EQ(agent->root()->name(), "Stp");
   EXPECT_EQ(agent->root()->parent(), agent.ptr());
   EXPECT_EQ(agent->agentRunMode()->name(), "Stp");
   EXPECT_EQ(agent->ruxState()->parent(), agent.ptr());
   EXPECT_EQ(agent->startupModeConfig()->parent(), agent.ptr());
   EXPECT_EQ(agent->startupModeStatus()->parent(), nullptr) << "not attached to the agent";
   // This test puts no rux/hardware/status into the database, so there is no tracker, and the rux
   // state is left without a start-up configuration to report to.
   EXPECT_FALSE(agent->ruxSm()) << "not a hitless start";
   EXPECT_FALSE(agent->ruxState()->ruxInProgress());
   EXPECT_FALSE(agent->ruxState()->startupModeConfig());
   auto creator = agent->root()->agent();
   ASSERT_TRUE(creator);
   EXPECT_EQ(creator->ruxState(), agent->ruxState());
   EXPECT_EQ(creator->stableCounterSyncerCollection()->name(), "stableCounterSyncerCollection");
   EXPECT_TRUE(agent->redundancySm());
   ASSERT_NE(seen, nullptr) << "the plug-in was started";
   // The untyped pointer given to the plug-in is the creator's own context, not a copy, so later
   // changes of the context show through it.
   EXPECT_EQ(seen, creator->pluginContext().ptr());
   EXPECT_FALSE(standbyWhenLoaded) << "the context already says active";
   EXPECT_TRUE(overrideForwarderThere);
   EXPECT_EQ(seen->entityManager(), em);
   EXPECT_EQ(seen->stpStatus(), creator->status());
   EXPECT_EQ(seen->stableFileController(), creator->stableFileController());
}

TEST_F(CAgentTest, HitlessStartHasTheTrackerBeforeTheTree) {
   auto rux = Kiv::make<Rux::RuxStatus>("status");
   // A hitless start needs both the flag and state 1, and the entity must be in the database
   // before start().
   rux->ruxEnabledIs(true);
   rux->ruxStateIs(1);
   em->entityIs("rux/hardware/status", rux);
   redundancy->protocolIs(1);
   start();
   ASSERT_TRUE(agent->ruxSm());
   EXPECT_TRUE(agent->ruxState()->ruxInProgress());
   // The tracker reports the end of the fast upgrade through this link, which stays empty on an
   // ordinary start.
   EXPECT_EQ(agent->ruxState()->startupModeConfig(), agent->startupModeConfig());
   ASSERT_TRUE(agent->root()->agent()->protocolSm());
   EXPECT_EQ(agent->root()->agent()->protocolSm()->ruxState(), agent->ruxState())
       << "the supervisor starts with the fast upgrade in progress";
}

// Starting in standby shows that the machines come with the change to active and not with the
// start-up itself. The second return replaces both under their old names, so the size is still 2
// and not 4.
TEST_F(CAgentTest, EachReturnToActiveStartsNewCauseMachines) {
   redundancy->protocolIs(3);
   redundancy->modeIs(Redundancy::modeStandby_);
   start();
   auto creator = agent->root()->agent();
   EXPECT_FALSE(creator->errdisableSm("bpduguardCause"));
   redundancy->modeIs(Redundancy::modeActive_);
   auto first = creator->errdisableSm("bpduguardCause");
   ASSERT_TRUE(first);
   EXPECT_EQ(first->cause(), "bpduguard");
   EXPECT_EQ(first->causeStatus(), em->getEntity("interface/errdisable/cause/bpduguard"));
   ASSERT_TRUE(creator->errdisableSm("portchannelguardCause"));
   redundancy->modeIs(Redundancy::modeStandby_);
   EXPECT_EQ(creator->errdisableSm("bpduguardCause"), first) << "standby removes nothing";
   redundancy->modeIs(Redundancy::modeActive_);
   EXPECT_NE(creator->errdisableSm("bpduguardCause"), first);
   EXPECT_EQ(creator->errdisableSmSize(), 2u);
}

// What a plug-in's stable-file control sees when the supervisor, going active, removes
// the stable file.
class ObservingControl : public Stp::StableFileControl {
public:
   ObservingControl(Stp::PluginContext* ctx, std::function<void()> seen)
       : StableFileControl("observer"), ctx_(ctx), seen_(std::move(seen)) {}
   void postCreateStableFile() override {}
   void postRemoveStableFile() override {
      // The removal can also be announced while the context still says standby; such calls are not
      // counted.
      if (!ctx_->standbyMode()) seen_();
   }

private:
   // Borrowed: this is the pointer handed to the plug-in at start-up.
   Stp::PluginContext* ctx_;
   std::function<void()> seen_;
};

// A return to active reaches the plug-in context first, the creator (which makes the
// supervisor active) next and the agent object (which makes the cause machines) last.
TEST_F(CAgentTest, AReturnToActiveReachesThePluginsThenTheSupervisorThenTheCauseMachines) {
   Stp::PluginContext* ctx = nullptr;
   Plugin::registeredPluginIs("StpPlugin", "probe",
                              [&](void* c) { ctx = static_cast<Stp::PluginContext*>(c); });
   redundancy->protocolIs(3);
   redundancy->modeIs(Redundancy::modeStandby_);
   start();
   ASSERT_NE(ctx, nullptr);
   auto creator = agent->root()->agent();
   int seen = 0;
   // Starts true so that the check below fails if the callback is not reached.
   bool causeMachinesThen = true;
   // Registered while the agent is still standby, to be in place when the supervisor becomes
   // active.
   ctx->stableFileController()->stableFileControlIs(
       "observer", Kiv::adopt(new ObservingControl(ctx, [&] {
          ++seen;
          // With several calls the last reading stands, so the machines must still be absent at
          // the latest of them.
          causeMachinesThen = bool(creator->errdisableSm("bpduguardCause"));
       })));
   // The whole sequence runs inside this call; no pending activities are run before the checks.
   redundancy->modeIs(Redundancy::modeActive_);
   ASSERT_EQ(creator->protocolSm()->smRunMode(), Stp::smRunModeActive);
   EXPECT_GE(seen, 1) << "the context says active when the supervisor becomes active";
   EXPECT_FALSE(causeMachinesThen) << "the cause machines come after the supervisor";
   EXPECT_TRUE(creator->errdisableSm("bpduguardCause"));
}

// The setter compares the constructor parameters with those of the object it holds: (false, true)
// twice gives the same object, (true, true) gives a new one. The returned pointers are kept
// because both objects are examined after the agent has let go of them.
TEST_F(CAgentTest, SetterFamilyKeepsAnObjectMadeWithTheSameParameters) {
   agent = Kiv::adopt(Stp::CAgent::agentFactory("Stp"));
   auto config = agent->startupModeConfigIs(false, true);
   EXPECT_EQ(agent->startupModeConfigIs(false, true), config);
   auto replaced = agent->startupModeConfigIs(true, true);
   EXPECT_NE(replaced, config);
   EXPECT_EQ(config->parent(), nullptr) << "the replaced entity is detached";
   EXPECT_EQ(agent->startupModeConfigDel(), replaced);
   EXPECT_EQ(replaced->parent(), nullptr);
   EXPECT_FALSE(agent->startupModeConfig());
}

// An enabled Cist in the Mst set gives the supervisor something to publish, so the change to none
// at the end can be seen.
TEST_F(CAgentTest, ReleasingTheAgentTearsTheActiveSupervisorDown) {
   redundancy->protocolIs(1);
   auto config = Kiv::make<Stp::Config>("config");
   config->stpiConfigIs("Mst")->mstiConfigIs("Cist", Stp::InstanceId(0))->enabledIs(true);
   em->entityIs("stp/config", config);
   start();
   // The database keeps this object, so it can still be read once the agent is gone.
   auto protoStatus = em->entity<Stp::ProtoStatus>("stp/protoStatus");
   EXPECT_EQ(protoStatus->runMode(), Stp::ProtoStatus::runModeMstp_);
   agent = nullptr;
   EXPECT_EQ(protoStatus->runMode(), Stp::ProtoStatus::runModeNone_);
}

} // namespace
