// The fast-upgrade tracker ends the fast upgrade at the first complete boot-stage
// instance status, however it arrives, and never before.
#include <gtest/gtest.h>

#include "agent/StpRux.h"
#include "testing/PlatformFixture.h"

namespace {

using Stp::RuxSm;
using Stp::RuxState;

// Begins where a hitless start leaves the agent: the upgrade in progress and the rux state linked
// to the start-up configuration. The tests differ in what the boot status holds before track() and
// what happens to it afterwards.
class RuxSmTest : public Testing::PlatformFixture {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      startupModeConfig = Kiv::make<Agent::StartupModeConfig>("", false, true);
      ruxState = Stp::ruxStateFactory("");
      ruxState->startupModeConfigIs(startupModeConfig);
      ruxState->ruxInProgressIs(true);
      bootStatus = Kiv::make<Stage::Status>("status");
   }
   RuxSm::Ptr track() { return Stp::ruxSmFactory(ruxState, bootStatus); }
   // Ending has two effects, the flag cleared and the start-up reported complete, and both are
   // required. Tests for an upgrade still in progress check the two separately, as one effect
   // alone would also make this false.
   bool ended() const { return !ruxState->ruxInProgress() && startupModeConfig->startupComplete(); }

   Kiv::Ptr<Agent::StartupModeConfig> startupModeConfig;
   RuxState::Ptr ruxState;
   Kiv::Ptr<Stage::Status> bootStatus;
};

TEST_F(RuxSmTest, ACompleteInstanceStatusEndsTheFastUpgradeInsideConstruction) {
   // Complete before the tracker exists, so no change follows that could announce it; the tracker
   // has to look at what it finds while being built.
   bootStatus->instStatusIs("boot")->completeIs(true);
   auto sm = track();
   EXPECT_TRUE(sm->initialized());
   EXPECT_TRUE(ended());
}

TEST_F(RuxSmTest, IncompleteInstanceStatusesKeepItInProgressUntilOneCompletes) {
   bootStatus->instStatusIs("boot");
   bootStatus->instStatusIs("other");
   auto sm = track();
   EXPECT_EQ(sm->instStatusSize(), 2u);
   EXPECT_TRUE(ruxState->ruxInProgress());
   EXPECT_FALSE(startupModeConfig->startupComplete());
   bootStatus->instStatus("other")->completeIs(true);
   EXPECT_TRUE(ended()) << "any one instance status suffices";
   // Cleared by hand so that a second report can be told from the first.
   startupModeConfig->startupCompleteIs(false);
   bootStatus->instStatus("boot")->completeIs(true);
   EXPECT_TRUE(startupModeConfig->startupComplete()) << "a later completion reports again";
   EXPECT_FALSE(ruxState->ruxInProgress());
}

TEST_F(RuxSmTest, WithoutABootStatusItNeverEnds) {
   // A null boot status is accepted and leaves the mirror empty.
   auto sm = Stp::ruxSmFactory(ruxState, nullptr);
   EXPECT_EQ(sm->instStatusSize(), 0u);
   EXPECT_TRUE(ruxState->ruxInProgress());
}

TEST_F(RuxSmTest, ACompleteInstanceStatusAddedLaterEndsIt) {
   // Regression: an instance status that arrived already complete got a mirror entry but
   // no evaluation, and the fast upgrade stayed in progress for good.
   auto sm = track();
   auto added = Kiv::make<Stage::InstanceStatus>("boot");
   // Completed before the tracker sees it and not entered in the boot status, so only the
   // evaluation done on insertion can notice it.
   added->completeIs(true);
   sm->instStatusIs(added);
   EXPECT_TRUE(ended());
}

TEST_F(RuxSmTest, ACompleteInstanceStatusAppearingInTheBootStatusEndsIt) {
   auto sm = track();
   // Completed before the boot status announces it, as a host filling in an entry does.
   auto entry = bootStatus->instStatusIs("boot");
   // The mirror entry appears within the call that adds the status, while it is still incomplete;
   // the completion that follows arrives as a change of that entry.
   EXPECT_EQ(sm->instStatus("boot"), entry);
   entry->completeIs(true);
   EXPECT_TRUE(ended());
}

TEST_F(RuxSmTest, RemovedInstanceStatusLosesItsEntryAndChangesNothing) {
   bootStatus->instStatusIs("boot");
   auto sm = track();
   // Removal counts as neither completion nor failure: the upgrade goes on as before.
   bootStatus->instStatusDel("boot");
   EXPECT_EQ(sm->instStatusSize(), 0u);
   EXPECT_TRUE(ruxState->ruxInProgress());
   EXPECT_FALSE(startupModeConfig->startupComplete());
}

TEST_F(RuxSmTest, ReplacedInstanceStatusIsEvaluatedAtOnce) {
   bootStatus->instStatusIs("boot");
   auto sm = track();
   // It has the same name as the entry the mirror already holds, so it takes that place instead of
   // adding a second one.
   auto replacement = Kiv::make<Stage::InstanceStatus>("boot");
   replacement->completeIs(true);
   sm->instStatusIs(replacement);
   EXPECT_EQ(sm->instStatus("boot"), replacement);
   EXPECT_TRUE(ended());
}

TEST_F(RuxSmTest, CompleteGoingBackToFalseOnlyTraces) {
   bootStatus->instStatusIs("boot")->completeIs(true);
   auto sm = track();
   // Construction has already ended the upgrade, so the flag is raised again; otherwise a wrong
   // reaction to the change below could not be seen.
   ruxState->ruxInProgressIs(true);
   bootStatus->instStatus("boot")->completeIs(false);
   EXPECT_TRUE(ruxState->ruxInProgress());
}

TEST_F(RuxSmTest, DestroyedWhileInProgressLeavesTheFlagSet) {
   bootStatus->instStatusIs("boot");
   auto sm = track();
   // The tracker must stop listening when it is destroyed: the completion below still happens, and
   // nothing may act on it.
   sm = nullptr;
   bootStatus->instStatus("boot")->completeIs(true);
   EXPECT_TRUE(ruxState->ruxInProgress());
   EXPECT_FALSE(startupModeConfig->startupComplete());
}

TEST_F(RuxSmTest, NullInstanceStatusIsARangeError) {
   auto sm = track();
   try {
      sm->instStatusIs(nullptr);
      FAIL() << "no exception";
   } catch (const Kiv::RangeException& e) {
      EXPECT_STREQ(
          e.what(),
          "null _instStatus parameter to mutator for Stp::RuxSm::instStatus not allowed\"");
   }
}

TEST_F(RuxSmTest, MovingToAnotherBootStatusResynchronisesTheMirror) {
   bootStatus->instStatusIs("old");
   auto sm = track();
   auto other = Kiv::make<Stage::Status>("other");
   other->instStatusIs("new");
   // The entries of the old boot status go and those of the new one come in within this call.
   // Completing "new" then shows that the tracker listens to the new entries too.
   sm->bootStatusIs(other);
   EXPECT_FALSE(sm->instStatus("old"));
   EXPECT_TRUE(sm->instStatus("new"));
   other->instStatus("new")->completeIs(true);
   EXPECT_TRUE(ended());
}

} // namespace
