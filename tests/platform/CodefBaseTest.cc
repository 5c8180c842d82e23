// The coalescing deferral base: a processing run when the clock reaches the time set,
// further runs while a backlog remains, and no run once it is torn down.
#include <gtest/gtest.h>

#include "brel/CodefBase.h"
#include "testing/PlatformFixture.h"

namespace {

using Kiv::infiniteSeconds;
using Kiv::Seconds;

// Works off at most `perRun` entries per call and takes `costPerRun` of fake time.
class TestCodef : public Brel::CodefBase {
public:
   explicit TestCodef(const Kiv::Ptr<const Kiv::Clock>& clock) : CodefBase(clock) {}

   U64 backlogSize() const override { return backlog; }
   U64 processBacklog(const Seconds& startTime) override {
      runStarts.push_back(startTime);
      runTimes.push_back(Kiv::now());
      U64 handled = std::min(backlog, perRun);
      backlog -= handled;
      if (costPerRun > 0) Kiv::activityManager()->fakeClock()->nowIs(Kiv::now() + costPerRun);
      return handled;
   }
   // What a coalescer does when work arrives.
   void pendingIs(U64 entries, Seconds delay) {
      if (backlog == 0) clockNotifiee()->timeMinIs(Kiv::now() + delay);
      backlog += entries;
   }

   U64 backlog = 0;
   U64 perRun = ~U64(0);
   Seconds costPerRun = 0;
   std::vector<Seconds> runStarts;
   std::vector<Seconds> runTimes;
};

class CodefBaseTest : public Testing::PlatformFixture {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      codef = Kiv::make<TestCodef>(Kiv::Ptr<const Kiv::Clock>(am()->clock()));
      start = now();
   }
   Kiv::Ptr<TestCodef> codef;
   Seconds start = 0;
};

TEST_F(CodefBaseTest, StartsWithItsClockNotifieeAndZeroStatistics) {
   EXPECT_EQ(codef->clock(), am()->clock());
   ASSERT_NE(codef->clockNotifiee(), nullptr);
   EXPECT_EQ(codef->clockNotifiee()->timeMin(), infiniteSeconds);
   EXPECT_EQ(codef->backlogQuantum(), 0.01);
   EXPECT_EQ(codef->updatesSeen(), 0u);
   EXPECT_EQ(codef->dispatchCount(), 0u);
   EXPECT_EQ(codef->kivFwkActivity(), nullptr);

   auto clockless = Kiv::make<TestCodef>(nullptr);
   EXPECT_EQ(clockless->clock(), nullptr);
   EXPECT_EQ(clockless->clockNotifiee(), nullptr);
}

TEST_F(CodefBaseTest, RunsOnceWhenTheClockReachesTheTimeSet) {
   codef->pendingIs(5, 0.25);
   codef->pendingIs(2, 0.25); // inside the window: no new time
   advance(0.2);
   EXPECT_TRUE(codef->runStarts.empty());
   advance(1.0);
   EXPECT_EQ(codef->runStarts, std::vector<Seconds>{start + 0.25});
   EXPECT_EQ(codef->backlog, 0u);
   EXPECT_EQ(codef->dispatchCount(), 1u);
   EXPECT_EQ(codef->updatesProcessed(), 7u);
   EXPECT_EQ(codef->yieldBeforeFinishingCount(), 0u);
}

TEST_F(CodefBaseTest, ComesBackAfterAQuantumWhileABacklogRemains) {
   codef->backlogQuantumIs(0.001);
   codef->perRun = 3;
   codef->costPerRun = 0.0005;
   codef->pendingIs(7, 0.25);
   advance(1.0);
   // Runs at 0.25, then one quantum after each run ended.
   ASSERT_EQ(codef->runStarts.size(), 3u);
   EXPECT_EQ(codef->runStarts[0], start + 0.25);
   EXPECT_NEAR(codef->runStarts[1], start + 0.25 + 0.0005 + 0.001, 1e-9);
   EXPECT_NEAR(codef->runStarts[2], start + 0.25 + 2 * (0.0005 + 0.001), 1e-9);
   EXPECT_EQ(codef->runStarts, codef->runTimes);
   EXPECT_EQ(codef->backlog, 0u);
   EXPECT_EQ(codef->dispatchCount(), 3u);
   EXPECT_EQ(codef->yieldBeforeFinishingCount(), 2u);
   EXPECT_EQ(codef->updatesProcessed(), 7u);
   EXPECT_NEAR(codef->timeUsed(), 3 * 0.0005, 1e-9);
}

TEST_F(CodefBaseTest, EarlierTimeSetByTheOwnerDuringARunStands) {
   codef->perRun = 1;
   codef->backlogQuantumIs(0.5);
   codef->pendingIs(2, 0.25);
   advance(0.25);
   ASSERT_EQ(codef->runStarts.size(), 1u);
   EXPECT_EQ(codef->clockNotifiee()->timeMin(), start + 0.75);
   codef->clockNotifiee()->timeMinIs(start + 0.3);
   advance(1.0);
   EXPECT_EQ(codef->runStarts, (std::vector<Seconds>{start + 0.25, start + 0.3}));
}

TEST_F(CodefBaseTest, DeferredExpiryStillRunsOnce) {
   am()->deferAllNotificationsIs(true);
   codef->pendingIs(1, 0.25);
   advance(1.0);
   EXPECT_EQ(codef->runStarts, std::vector<Seconds>{start + 0.25});
}

TEST_F(CodefBaseTest, NoRunWhileMarkedOrWithoutClock) {
   codef->pendingIs(1, 0.25);
   codef->kivDoZombieReactors(true);
   EXPECT_TRUE(codef->kivMarkedForDeletion());
   advance(1.0);
   EXPECT_TRUE(codef->runStarts.empty());

   // Revived, the time it kept has passed: it runs on the next turn.
   codef->kivDoZombieReactors(false);
   am()->runPending();
   EXPECT_EQ(codef->runStarts, std::vector<Seconds>{start + 1.0});

   codef->pendingIs(1, 0.25);
   EXPECT_EQ(codef->clockDel(), am()->clock());
   EXPECT_EQ(codef->clockNotifiee(), nullptr);
   advance(1.0);
   EXPECT_EQ(codef->runStarts.size(), 1u);

   codef->backlog = 0;
   codef->clockIs(Kiv::Ptr<const Kiv::Clock>(am()->clock()));
   codef->pendingIs(1, 0.25);
   advance(1.0);
   EXPECT_EQ(codef->runStarts.size(), 2u);
}

TEST_F(CodefBaseTest, SwitchedOffItStartsNoRunUntilSwitchedOnAgain) {
   // Regression: a base that had never been switched on ignored being switched off,
   // and its clock notifiee went on starting runs.
   codef->pendingIs(1, 0.25);
   codef->hasNotificationActiveIs(false);
   advance(1.0);
   EXPECT_TRUE(codef->runStarts.empty());
   EXPECT_EQ(codef->clockNotifiee()->timeMin(), start + 0.25) << "the time is kept";

   codef->hasNotificationActiveIs(true);
   am()->runPending();
   EXPECT_EQ(codef->runStarts, std::vector<Seconds>{start + 1.0});
}

TEST_F(CodefBaseTest, DestroyedWithATimeSetIsNeverCalled) {
   codef->pendingIs(1, 0.25);
   EXPECT_EQ(am()->clock()->armedNotifiees(), 1u);
   codef = nullptr;
   EXPECT_EQ(am()->clock()->armedNotifiees(), 0u);
   advance(1.0);
}

} // namespace
