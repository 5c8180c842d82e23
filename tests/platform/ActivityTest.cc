// The activity loop and the fake clock: advancing time deadline by deadline, deferred
// work between expiries, bounded runs, reset, and readable descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TimerProbe.h"

namespace {

using Kiv::infiniteSeconds;
using Kiv::Seconds;
using Testing::ClockProbe;
using Testing::TimerProbe;

class ActivityTest : public Testing::TimerFixture {};

TEST_F(ActivityTest, FakeClockStartsFarFromZeroAndAdvanceEndsAtItsTarget) {
   ASSERT_NE(am()->fakeClock(), nullptr);
   EXPECT_EQ(start, Kiv::FakeClock::startTime);
   EXPECT_GE(start, 1e6);
   advance(2.5);
   EXPECT_EQ(now(), start + 2.5);
   advance(0.0);
   EXPECT_EQ(now(), start + 2.5);
}

TEST_F(ActivityTest, StepsThatAddUpToADeadlineReachIt) {
   // Regression: a deadline of now + 0.1 was missed after two advances of 0.05, because
   // the sum of the steps rounds below it.
   struct Case {
      Seconds step;
      int steps;
   };
   const Case cases[] = {{0.05, 2}, {0.1, 3}, {0.01, 30}, {0.05, 7}, {0.2, 5}};
   for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.steps << " steps of " << c.step);
      SetUp();
      auto t = timer("t");
      const Seconds deadline = start + c.step * c.steps;
      t->timeMinIs(deadline);
      for (int i = 0; i < c.steps; ++i) {
         EXPECT_TRUE(t->firedAt.empty()) << "fired before step " << i + 1;
         advance(c.step);
      }
      EXPECT_EQ(t->firedAt, std::vector<Seconds>{deadline});
   }
}

TEST_F(ActivityTest, DeferredExpiryIsDeliveredAtItsOwnTimeBeforeTheNextTimer) {
   am()->deferAllNotificationsIs(true);
   auto first = timer("first", true);
   auto second = timer("second", true);
   first->timeMinIs(start + 1.0);
   second->timeMinIs(start + 1.25);
   advance(3.0);
   EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
   EXPECT_EQ(first->firedAt, std::vector<Seconds>{start + 1.0});
   EXPECT_EQ(second->firedAt, std::vector<Seconds>{start + 1.25});
   EXPECT_EQ(first->deliveredIds, std::vector<Kiv::AttributeId>{Brel::TimerWheel::timeAttrId});
}

TEST_F(ActivityTest, ClockNotifieesAndWheelTimersFireInOneTimeOrder) {
   auto clockTimer = Kiv::make<ClockProbe>("clock");
   clockTimer->attach(Kiv::Ptr<Kiv::Clock>(am()->clock()));
   clockTimer->firedLog = &log;
   auto early = timer("early");
   auto late = timer("late");
   early->timeMinIs(start + 1.0);
   clockTimer->timeMinIs(start + 1.5);
   late->timeMinIs(start + 2.0);
   EXPECT_EQ(am()->clock()->armedNotifiees(), 1u);
   advance(3.0);
   EXPECT_EQ(log, (std::vector<std::string>{"early", "clock", "late"}));
   EXPECT_EQ(clockTimer->firedAt, std::vector<Seconds>{start + 1.5});
}

TEST_F(ActivityTest, AdvanceUntilStopsWhenTheConditionHoldsOrTheLimitPasses) {
   auto t = timer("t");
   t->timeMinIs(start + 0.3);
   EXPECT_TRUE(am()->advanceUntil([&] { return !t->firedAt.empty(); }, 1.0));
   EXPECT_GE(now(), start + 0.3);
   EXPECT_LT(now(), start + 0.3 + 0.05 + Kiv::ActivityManager::advanceTolerance);

   const Seconds before = now();
   EXPECT_FALSE(am()->advanceUntil([] { return false; }, 0.5));
   EXPECT_NEAR(now(), before + 0.5, Kiv::ActivityManager::advanceTolerance);
}

TEST_F(ActivityTest, WorkThatKeepsReArmingAtThePresentIsBoundedAndCounted) {
   // A clock notifiee has no tick to wait for (the wheel's own case is in TimerWheelTest).
   auto runaway = Kiv::make<ClockProbe>("runaway");
   runaway->attach(Kiv::Ptr<Kiv::Clock>(am()->clock()));
   runaway->action = [](ClockProbe& self) { self.timeMinIs(Kiv::now()); };
   runaway->timeMinIs(start);
   EXPECT_FALSE(am()->runPending());
   EXPECT_EQ(am()->turnLimitHits(), 1u);
   advance(1.0); // returns instead of spinning
   EXPECT_EQ(am()->turnLimitHits(), 2u);
   runaway->timeMinIs(infiniteSeconds);
   EXPECT_TRUE(am()->runPending());
}

TEST_F(ActivityTest, ResetForgetsTimeSourcesAndDeferredWork) {
   am()->deferAllNotificationsIs(true);
   auto armed = timer("armed");
   auto deferred = timer("deferred", true);
   armed->timeMinIs(start + 1.0);
   deferred->onTime();
   ASSERT_EQ(am()->defaultActivitySm()->deferredCount(), 1u);

   am()->reset();
   EXPECT_EQ(am()->nextDeadline(), infiniteSeconds);
   EXPECT_EQ(am()->defaultActivitySm()->deferredCount(), 0u);
   EXPECT_EQ(deferred->kivPendingAttributeId(), 0);
   EXPECT_FALSE(am()->deferAllNotifications());
   EXPECT_EQ(am()->fakeClock(), nullptr);
   Testing::resetPlatform();
   advance(5.0);
   EXPECT_TRUE(log.empty());
}

TEST_F(ActivityTest, AWheelThatHeldTimersAcrossAResetFiresAgain) {
   // Regression: the reset forgot the wheel but the wheel kept its timers, so it never
   // registered again and no timer of it fired after the reset.
   auto kept = timer("kept");
   kept->timeMinIs(start + 1.0);
   Testing::resetPlatform();
   EXPECT_EQ(kept->timeMin(), infiniteSeconds);
   EXPECT_EQ(wheel->armedTimers(), 0u);

   auto fresh = timer("fresh");
   fresh->timeMinIs(now() + 1.0);
   kept->timeMinIs(now() + 2.0);
   advance(3.0);
   EXPECT_EQ(log, (std::vector<std::string>{"fresh", "kept"}));
}

// A time source that counts the runs it is given; `onRun` may act on the loop.
class CountingSource : public Kiv::TimeSource {
public:
   explicit CountingSource(Seconds deadline, std::string name = {},
                           std::vector<std::string>* runLog = nullptr)
       : deadline_(deadline), name_(std::move(name)), runLog_(runLog) {
      registeredIs(true);
   }
   ~CountingSource() override { registeredIs(false); }
   void registeredIs(bool registered) { Kiv::activityManager()->timeSourceIs(this, registered); }
   Seconds nextDeadline() const override {
      ++looks;
      return deadline_;
   }
   void timeIs(Seconds now) override {
      ++runs;
      if (runLog_) runLog_->push_back(name_);
      if (deadline_ <= now) deadline_ = infiniteSeconds;
      if (onRun) onRun();
   }
   void deadlineDelAll() override { deadline_ = infiniteSeconds; }
   // As a timer queue arms a timer: an earlier deadline is announced.
   void deadlineIs(Seconds deadline) {
      deadline_ = std::min(deadline_, deadline);
      deadlineAdded(deadline);
   }
   int runs = 0;
   mutable int looks = 0;
   std::function<void()> onRun;

private:
   Seconds deadline_;
   std::string name_;
   std::vector<std::string>* runLog_;
};

TEST_F(ActivityTest, ATurnRunsOnlyTheTimeSourcesWithSomethingDue) {
   // Regression: every turn ran every source and searched the list once per source, so
   // a simulated network's turn cost the square of its bridges' timer wheels.
   std::vector<std::unique_ptr<CountingSource>> idle;
   for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<CountingSource>(start + 60.0));
   CountingSource due(start + 1.0);
   std::unique_ptr<CountingSource> leaving = std::make_unique<CountingSource>(start + 1.0);
   CountingSource alsoDue(start + 1.0);
   // A source that goes while another runs is not run.
   due.onRun = [&] { leaving.reset(); };
   advance(2.0);
   EXPECT_EQ(due.runs, 1);
   EXPECT_EQ(alsoDue.runs, 1);
   for (const auto& s : idle) EXPECT_EQ(s->runs, 0);
}

TEST_F(ActivityTest, ATurnLooksOnlyAtTheSourcesWhoseDeadlineMayHaveCome) {
   // Regression: every turn asked every source for its deadline, so a simulated network's
   // turn cost as much as its bridges' timer wheels, whatever was due.
   std::vector<std::unique_ptr<CountingSource>> idle;
   for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<CountingSource>(start + 60.0));
   CountingSource ticking(start + 0.1);
   ticking.onRun = [&] { ticking.deadlineIs(now() + 0.1); };
   advance(1.0);
   EXPECT_EQ(ticking.runs, 10);
   for (const auto& s : idle) {
      // Once when it registers, not once a turn.
      EXPECT_LE(s->looks, 2);
      EXPECT_EQ(s->runs, 0);
   }
   // A deadline that becomes the earliest is found at once.
   idle[50]->deadlineIs(now() + 0.05);
   EXPECT_EQ(am()->nextDeadline(), now() + 0.05);
   advance(0.05);
   EXPECT_EQ(idle[50]->runs, 1);
}

TEST_F(ActivityTest, ASourceDueDuringATurnRunsInItUnlessTheTurnIsPastIt) {
   // The sources of a turn run in the order they registered. One that a source running
   // earlier in the turn makes due runs later in the same turn when it comes after that
   // source, else on the next turn; one registered during the turn waits for the next;
   // one that leaves and comes back keeps its place in the turn.
   std::vector<std::string> runs;
   CountingSource a(infiniteSeconds, "a", &runs);
   CountingSource b(start + 1.0, "b", &runs);
   CountingSource c(infiniteSeconds, "c", &runs);
   CountingSource d(start + 1.0, "d", &runs);
   CountingSource e(start + 1.0, "e", &runs);
   std::unique_ptr<CountingSource> late;
   b.onRun = [&] {
      a.deadlineIs(now());
      c.deadlineIs(now());
      d.registeredIs(false);
      d.registeredIs(true);
      late = std::make_unique<CountingSource>(now(), "late", &runs);
   };
   ASSERT_TRUE(am()->runPending());
   EXPECT_TRUE(runs.empty());
   advance(1.0);
   EXPECT_EQ(runs, (std::vector<std::string>{"b", "c", "d", "e", "a", "late"}));
}

TEST_F(ActivityTest, ReadableDescriptorRunsItsCallback) {
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   int calls = 0;
   EXPECT_TRUE(am()->fdReaderIs(fds[0], [&] {
      char c;
      EXPECT_EQ(read(fds[0], &c, 1), 1);
      ++calls;
   }));
   am()->runOnce(0.0);
   EXPECT_EQ(calls, 0);
   ASSERT_EQ(write(fds[1], "x", 1), 1);
   am()->runOnce(0.0);
   EXPECT_EQ(calls, 1);

   am()->fdReaderDel(fds[0]);
   ASSERT_EQ(write(fds[1], "y", 1), 1);
   am()->runOnce(0.0);
   EXPECT_EQ(calls, 1);
   close(fds[0]);
   close(fds[1]);
}

// A descriptor epoll refuses is reported, not kept as a reader that never runs.
TEST_F(ActivityTest, ARefusedDescriptorIsReportedAndNotKept) {
   EXPECT_FALSE(am()->fdReaderIs(-1, [] {}));
   int fd = open("/dev/null", O_RDONLY); // regular files and devices epoll cannot watch
   ASSERT_GE(fd, 0);
   EXPECT_FALSE(am()->fdReaderIs(fd, [] { FAIL() << "never readable through epoll"; }));
   am()->runOnce(0.0);
   close(fd);
}

} // namespace
