// The timer wheel: arming, expiry order and time, disarming, and the reactors it must
// never call.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "TimerProbe.h"

namespace {

using Kiv::infiniteSeconds;
using Kiv::Seconds;
using Testing::TimerProbe;

class TimerWheelTest : public Testing::TimerFixture {
protected:
   // Timers named by their numbers.
   std::vector<Kiv::Ptr<TimerProbe>> numberedTimers(int count) {
      std::vector<Kiv::Ptr<TimerProbe>> timers;
      for (int i = 0; i < count; ++i) timers.push_back(timer(std::to_string(i)));
      return timers;
   }
   // Whole milliseconds from the start, so that equal times are equal.
   Seconds msAfterStart(unsigned ms) const { return start + Seconds(ms) / 1000.0; }
};

// What the wheel should do with timers numbered 0..count-1: each one's last time and
// arming, and whether it is in the wheel.
struct TimerModel {
   struct Armed {
      Seconds time = infiniteSeconds;
      int arming = 0;
      bool inWheel = true;
   };
   explicit TimerModel(int count) : timers(size_t(count)) {}

   void armedIs(int i, Seconds time) {
      timers[size_t(i)].time = time;
      timers[size_t(i)].arming = time == infiniteSeconds ? 0 : ++armings;
   }
   // The names of the timers in the wheel due by `until`, in expiry order; they are
   // disarmed.
   std::vector<std::string> expiriesUntil(Seconds until) {
      std::vector<int> due;
      for (size_t k = 0; k < timers.size(); ++k) {
         if (timers[k].inWheel && timers[k].time <= until) due.push_back(int(k));
      }
      std::sort(due.begin(), due.end(), [&](int x, int y) {
         const Armed& a = timers[size_t(x)];
         const Armed& b = timers[size_t(y)];
         return a.time != b.time ? a.time < b.time : a.arming < b.arming;
      });
      std::vector<std::string> names;
      for (int k : due) {
         names.push_back(std::to_string(k));
         timers[size_t(k)].time = infiniteSeconds;
      }
      return names;
   }
   Seconds nextTime() const {
      Seconds next = infiniteSeconds;
      for (const Armed& a : timers) {
         if (a.inWheel) next = std::min(next, a.time);
      }
      return next;
   }

   std::vector<Armed> timers;
   int armings = 0;
};

TEST_F(TimerWheelTest, KeepsItsParametersAndBuildingATimerDoesNotArmIt) {
   EXPECT_EQ(wheel->clock(), am()->clock());
   EXPECT_EQ(wheel->tickMsecs(), 50u);
   EXPECT_EQ(wheel->initialMaxTicks(), 2000u);
   EXPECT_FALSE(wheel->preserveOrder());
   EXPECT_EQ(wheel->defaultBucketSize(), 1024u);
   wheel->processTimeLimitIs(0.0);
   EXPECT_EQ(wheel->processTimeLimit(), 0.0);

   auto t = timer("t");
   EXPECT_EQ(t->notifier(), wheel);
   EXPECT_EQ(t->timeMin(), infiniteSeconds);
   EXPECT_EQ(wheel->armedTimers(), 0u);
   EXPECT_EQ(am()->nextDeadline(), infiniteSeconds);
   advance(10.0);
   EXPECT_TRUE(t->firedAt.empty());
}

TEST_F(TimerWheelTest, ActivityLoopSeesTheEarliestArmedTime) {
   auto a = timer("a");
   auto b = timer("b");
   a->timeMinIs(start + 2.0);
   b->timeMinIs(start + 1.0);
   EXPECT_EQ(wheel->armedTimers(), 2u);
   EXPECT_EQ(wheel->nextTime(), start + 1.0);
   EXPECT_EQ(am()->nextDeadline(), start + 1.0);
   b->timeMinIs(infiniteSeconds);
   EXPECT_EQ(am()->nextDeadline(), start + 2.0);
   a->timeMinIs(infiniteSeconds);
   EXPECT_EQ(wheel->armedTimers(), 0u);
   EXPECT_EQ(am()->nextDeadline(), infiniteSeconds);
}

TEST_F(TimerWheelTest, TimersFireInTimeOrderEachAtItsOwnTime) {
   struct Arming {
      const char* name;
      Seconds offset;
   };
   // Armed in this order; equal times fire in arming order.
   const std::vector<Arming> armings = {
       {"late", 2.5},     {"early", 0.5},      {"tieFirst", 1.0}, {"tieSecond", 1.0},
       {"atTheEnd", 3.0}, {"pastTheEnd", 3.5}, {"soon", 0.06},
   };
   std::vector<Kiv::Ptr<TimerProbe>> timers;
   for (const auto& a : armings) {
      timers.push_back(timer(a.name));
      timers.back()->timeMinIs(start + a.offset);
   }

   advance(3.0);

   EXPECT_EQ(log, (std::vector<std::string>{"soon", "early", "tieFirst", "tieSecond", "late",
                                            "atTheEnd"}));
   for (size_t i = 0; i < armings.size(); ++i) {
      std::vector<Seconds> expected;
      if (armings[i].offset <= 3.0) expected.push_back(start + armings[i].offset);
      EXPECT_EQ(timers[i]->firedAt, expected) << armings[i].name;
   }
   EXPECT_EQ(now(), start + 3.0);
   EXPECT_EQ(wheel->armedTimers(), 1u);
}

TEST_F(TimerWheelTest, ArmingReplacesDisarmsAndNeverFiresForInfinity) {
   struct Case {
      const char* meaning;
      std::vector<Seconds> armings; // offsets from the start, in order
      std::vector<Seconds> fires;   // offsets from the start
   };
   const Case cases[] = {
       {"infinity never fires", {infiniteSeconds}, {}},
       {"disarming after arming", {1.0, infiniteSeconds}, {}},
       {"re-arming later replaces the earlier time", {1.0, 2.0}, {2.0}},
       {"re-arming earlier replaces the later time", {2.0, 1.0}, {1.0}},
       {"re-arming for the same time fires once", {1.0, 1.0}, {1.0}},
       {"re-arming later and back earlier", {1.0, 3.0, 2.0}, {2.0}},
       {"re-arming after disarming", {1.0, infiniteSeconds, 4.0}, {4.0}},
       {"NaN disarms", {1.0, std::nan("")}, {}},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      SetUp();
      auto t = timer("t");
      for (Seconds offset : c.armings) t->timeMinIs(start + offset);
      advance(100.0);
      std::vector<Seconds> expected;
      for (Seconds offset : c.fires) expected.push_back(start + offset);
      EXPECT_EQ(t->firedAt, expected);
      EXPECT_EQ(t->timeMin(), infiniteSeconds);
   }
}

TEST_F(TimerWheelTest, ReArmingForTheSameOrALaterTimeIsANewArming) {
   // The queue leaves such a timer where it was, under its earlier time; neither the
   // order of expiries nor the next deadline may show that.
   auto a = timer("a");
   auto b = timer("b");
   auto c = timer("c");
   a->timeMinIs(start + 1.0);
   b->timeMinIs(start + 1.0);
   c->timeMinIs(start + 2.0);
   a->timeMinIs(start + 1.0);
   c->timeMinIs(start + 3.0);
   EXPECT_EQ(am()->nextDeadline(), start + 1.0);
   advance(1.0);
   EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
   EXPECT_EQ(wheel->nextTime(), start + 3.0);
   EXPECT_EQ(am()->nextDeadline(), start + 3.0);
   advance(5.0);
   EXPECT_EQ(c->firedAt, std::vector<Seconds>{start + 3.0});
}

TEST_F(TimerWheelTest, TimeBeforeTheNextTickFiresAtThatTickNeverSynchronously) {
   constexpr Seconds tick = 0.05;
   struct Case {
      const char* meaning;
      Seconds clockAt;  // offset from the start, which is on a tick boundary
      Seconds armedFor; // offset from the clock
      Seconds firesAt;  // offset from the start
   };
   const Case cases[] = {
       {"the present fires at the next tick", 0.0, 0.0, tick},
       {"the past fires at the next tick", 0.0, -5.0, tick},
       {"minus infinity fires at the next tick", 0.0, -infiniteSeconds, tick},
       {"a time within the tick fires at its end", 0.0, 0.001, tick},
       {"the next tick itself", 0.0, tick, tick},
       {"a time after the next tick is kept exactly", 0.0, 0.07, 0.07},
       {"the present between ticks fires at the next boundary", 0.02, 0.0, tick},
       {"a whole second between ticks is kept exactly", 0.02, 1.0, 1.02},
       {"a hair before a boundary counts as on it", tick - 1e-9, 0.0, 2 * tick},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      SetUp();
      am()->fakeClock()->nowIs(start + c.clockAt);
      auto t = timer("t");
      t->timeMinIs(now() + c.armedFor);
      EXPECT_TRUE(t->firedAt.empty());
      EXPECT_NEAR(t->timeMin(), start + c.firesAt, Kiv::TimerQueue::tickTolerance);
      am()->runPending();
      EXPECT_TRUE(t->firedAt.empty()) << "fired at the instant it was armed";
      advance(2.0);
      ASSERT_EQ(t->firedAt.size(), 1u);
      EXPECT_NEAR(t->firedAt[0], start + c.firesAt, Kiv::TimerQueue::tickTolerance);
   }
}

TEST_F(TimerWheelTest, TimerReArmedForThePresentInItsOwnOnTimeFiresOncePerTick) {
   // Regression: the hello timer of a port without its CIST tree port re-arms with 0 s on
   // every expiry; without the tick that spun the activity loop to its turn limit at one
   // instant, and a real host at full load.
   auto t = timer("every tick");
   t->action = [](TimerProbe& self) { self.timeMinIs(Kiv::now()); };
   t->timeMinIs(start);
   EXPECT_TRUE(am()->runPending());
   EXPECT_TRUE(t->firedAt.empty());

   advance(1.0);
   EXPECT_EQ(am()->turnLimitHits(), 0u);
   ASSERT_EQ(t->firedAt.size(), 20u);
   for (size_t i = 0; i < t->firedAt.size(); ++i) {
      EXPECT_NEAR(t->firedAt[i], start + 0.05 * Seconds(i + 1), Kiv::TimerQueue::tickTolerance)
          << "expiry " << i;
   }
}

TEST_F(TimerWheelTest, TimerReArmedInItsOwnOnTimeIsPeriodic) {
   auto t = timer("periodic");
   std::vector<Seconds> timeMinSeenInOnTime;
   t->action = [&](TimerProbe& self) {
      timeMinSeenInOnTime.push_back(self.timeMin());
      self.timeMinIs(now() + 1.0);
   };
   t->timeMinIs(start + 1.0);
   advance(3.5);
   EXPECT_EQ(t->firedAt, (std::vector<Seconds>{start + 1.0, start + 2.0, start + 3.0}));
   EXPECT_EQ(timeMinSeenInOnTime, std::vector<Seconds>(3, infiniteSeconds));
   EXPECT_EQ(t->timeMin(), start + 4.0);
}

TEST_F(TimerWheelTest, ReArmingAtThePresentInOnTimeWaitsForTheNextTick) {
   // The deferred notification offered in the first expiry is delivered between the two
   // expiries: the re-armed timer waited for the next tick.
   am()->deferAllNotificationsIs(true);
   auto other = timer("deferred", true);
   auto t = timer("again");
   t->action = [&](TimerProbe& self) {
      if (self.firedAt.size() > 1) return;
      other->onTime();
      self.timeMinIs(now());
   };
   t->timeMinIs(start + 1.0);
   advance(2.0);
   EXPECT_EQ(log, (std::vector<std::string>{"again", "deferred", "again"}));
   EXPECT_EQ(t->maxDepth(), 1);
   ASSERT_EQ(t->firedAt.size(), 2u);
   EXPECT_EQ(t->firedAt[0], start + 1.0);
   EXPECT_NEAR(t->firedAt[1], start + 1.05, Kiv::TimerQueue::tickTolerance);
}

TEST_F(TimerWheelTest, DestroyedTimerIsNeverCalled) {
   auto first = timer("first");
   auto sameTime = timer("sameTime");
   auto destroyedBefore = timer("destroyedBefore");
   first->timeMinIs(start + 1.0);
   sameTime->timeMinIs(start + 1.0);
   destroyedBefore->timeMinIs(start + 0.5);
   // The first expiry destroys a timer due in the same run.
   first->action = [&](TimerProbe&) { sameTime = nullptr; };
   destroyedBefore = nullptr;
   EXPECT_EQ(wheel->armedTimers(), 2u);

   advance(3.0);
   EXPECT_EQ(log, std::vector<std::string>{"first"});
   EXPECT_EQ(wheel->armedTimers(), 0u);
}

TEST_F(TimerWheelTest, TimerOutOfTheWheelIsNotCalledAndKeepsItsTime) {
   struct Case {
      const char* meaning;
      std::function<void(TimerProbe&)> takeOut;
      std::function<void(TimerProbe&)> putBack;
   };
   const Case cases[] = {
       {"unregistered", [](TimerProbe& t) { t.isRegisteredNotifieeIs(false); },
        [](TimerProbe& t) { t.isRegisteredNotifieeIs(true); }},
       {"notification switched off",
        [](TimerProbe& t) {
           t.hasNotificationActiveIs(true);
           t.hasNotificationActiveIs(false);
        },
        [](TimerProbe& t) { t.hasNotificationActiveIs(true); }},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      SetUp();
      auto t = timer("t");
      t->timeMinIs(start + 1.0);
      c.takeOut(*t);
      EXPECT_EQ(wheel->armedTimers(), 0u);
      advance(2.0);
      EXPECT_TRUE(t->firedAt.empty());
      EXPECT_EQ(t->timeMin(), start + 1.0);

      // Back in the wheel with a time that has passed: due at the next tick.
      c.putBack(*t);
      EXPECT_TRUE(t->firedAt.empty());
      am()->runPending();
      EXPECT_TRUE(t->firedAt.empty());
      advance(0.05);
      ASSERT_EQ(t->firedAt.size(), 1u);
      EXPECT_NEAR(t->firedAt[0], start + 2.05, Kiv::TimerQueue::tickTolerance);
   }
}

TEST_F(TimerWheelTest, TimerMovedToAnotherWheelFiresFromThatWheel) {
   auto other = Testing::newTestWheel();
   auto t = timer("t");
   t->timeMinIs(start + 1.0);
   t->attach(other);
   EXPECT_EQ(wheel->armedTimers(), 0u);
   EXPECT_EQ(other->armedTimers(), 1u);
   advance(2.0);
   EXPECT_EQ(t->firedAt, std::vector<Seconds>{start + 1.0});
}

TEST_F(TimerWheelTest, ExceptionInOneExpiryGoesToItsHookAndOthersStillFire) {
   auto failing = timer("failing");
   auto next = timer("next");
   failing->action = [](TimerProbe&) { throw std::runtime_error("handler failed"); };
   failing->timeMinIs(start + 1.0);
   next->timeMinIs(start + 1.0);
   advance(2.0);
   EXPECT_EQ(failing->exceptions, std::vector<std::string>{"handler failed"});
   EXPECT_EQ(log, (std::vector<std::string>{"failing", "next"}));
}

TEST_F(TimerWheelTest, ProcessTimeLimitLeavesTheRestForTheNextTurn) {
   struct Case {
      Seconds limit;
      std::vector<std::string> order;
   };
   // The first expiry takes 0.5 s and queues a deferred notification; over the limit the
   // second expiry waits until that has been delivered.
   const Case cases[] = {
       {0.0, {"slow", "second", "deferred"}},
       {0.1, {"slow", "deferred", "second"}},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.limit);
      SetUp();
      am()->deferAllNotificationsIs(true);
      wheel->processTimeLimitIs(c.limit);
      auto deferred = timer("deferred", true);
      auto slow = timer("slow");
      auto second = timer("second");
      slow->action = [&](TimerProbe&) {
         am()->fakeClock()->nowIs(now() + 0.5);
         deferred->onTime();
      };
      slow->timeMinIs(start + 1.0);
      second->timeMinIs(start + 1.0);
      advance(2.0);
      EXPECT_EQ(log, c.order);
   }
}

TEST_F(TimerWheelTest, RandomArmingAndDisarmingKeepsTimeOrder) {
   // Exercises the heap's re-keying and removal from the middle.
   std::mt19937 random(20240611);
   constexpr int count = 300;
   std::vector<Kiv::Ptr<TimerProbe>> timers;
   std::vector<Seconds> finalTime(count, infiniteSeconds);
   std::vector<int> armingOrder(count, 0);
   for (int i = 0; i < count; ++i) timers.push_back(timer(std::to_string(i)));
   int armings = 0;
   for (int step = 0; step < 3000; ++step) {
      int i = int(random() % count);
      bool disarm = random() % 5 == 0;
      // Millisecond times on 10 s give plenty of ties.
      Seconds time = disarm ? infiniteSeconds : start + Seconds(random() % 10000) / 1000.0;
      timers[i]->timeMinIs(time);
      finalTime[i] = time;
      armingOrder[i] = ++armings;
   }
   std::vector<int> expected;
   for (int i = 0; i < count; ++i) {
      if (finalTime[i] != infiniteSeconds) expected.push_back(i);
   }
   std::sort(expected.begin(), expected.end(), [&](int a, int b) {
      return finalTime[a] != finalTime[b] ? finalTime[a] < finalTime[b]
                                          : armingOrder[a] < armingOrder[b];
   });
   std::vector<std::string> expectedLog;
   for (int i : expected) expectedLog.push_back(std::to_string(i));

   advance(10.0);
   EXPECT_EQ(log, expectedLog);
   for (int i : expected) EXPECT_EQ(timers[i]->firedAt, std::vector<Seconds>{finalTime[i]}) << i;
}

TEST_F(TimerWheelTest, RandomReArmingBetweenExpiriesMatchesAModel) {
   // Timers re-armed later, earlier, for the same time or disarmed while others fire, as
   // protocol timers are on every BPDU; the model keeps each timer's last time and arming.
   std::mt19937 random(19);
   constexpr int count = 60;
   TimerModel model(count);
   std::vector<Kiv::Ptr<TimerProbe>> timers = numberedTimers(count);
   unsigned nowMs = 0;
   std::vector<std::string> expectedLog;
   for (int step = 0; step < 4000; ++step) {
      int i = int(random() % count);
      Seconds time = infiniteSeconds;
      // Times beyond the next tick, so kept exactly.
      const Seconds beyondTick = msAfterStart(nowMs + 100);
      switch (random() % 6) {
      case 0: break;
      case 1:
         if (model.timers[size_t(i)].time >= beyondTick) {
            time = model.timers[size_t(i)].time;
            break;
         }
         [[fallthrough]];
      default: time = msAfterStart(nowMs + 100 + unsigned(random() % 2000));
      }
      timers[i]->timeMinIs(time);
      model.armedIs(i, time);
      if (random() % 8 != 0) continue;

      nowMs += unsigned(random() % 500);
      const Seconds until = msAfterStart(nowMs);
      for (const std::string& name : model.expiriesUntil(until)) expectedLog.push_back(name);
      advance(until - now());
      ASSERT_EQ(log, expectedLog) << "step " << step;
      ASSERT_EQ(am()->nextDeadline(), model.nextTime()) << "step " << step;
   }
}

TEST_F(TimerWheelTest, ManyTimersLeavingAndComingBackMatchAModelAndLeaveNoPileOfEntries) {
   // Enough timers that the entries of those that left or moved earlier are dropped in
   // bulk, and random times that spread the entries over many runs.
   std::mt19937 random(7);
   constexpr int count = 2000;
   TimerModel model(count);
   std::vector<Kiv::Ptr<TimerProbe>> timers = numberedTimers(count);
   unsigned nowMs = 0;
   std::vector<std::string> expectedLog;
   for (int step = 0; step < 40000; ++step) {
      const int i = int(random() % count);
      const Seconds beyondTick = msAfterStart(nowMs + 100);
      const Seconds later = msAfterStart(nowMs + 100 + unsigned(random() % 20000));
      TimerModel::Armed& m = model.timers[size_t(i)];
      switch (random() % 8) {
      case 0:
         if (m.inWheel) {
            timers[i]->isRegisteredNotifieeIs(false);
            m.inWheel = false;
            break;
         }
         // Coming back arms it again with its time; one that has come too close is
         // replaced.
         timers[i]->isRegisteredNotifieeIs(true);
         m.inWheel = true;
         if (m.time == infiniteSeconds) break;
         if (m.time < beyondTick) {
            timers[i]->timeMinIs(later);
            model.armedIs(i, later);
         } else {
            model.armedIs(i, m.time);
         }
         break;
      case 1:
         timers[i] = timer(std::to_string(i));
         m = {};
         break;
      case 2:
         timers[i]->timeMinIs(infiniteSeconds);
         model.armedIs(i, infiniteSeconds);
         break;
      default: timers[i]->timeMinIs(later); model.armedIs(i, later);
      }
      if (random() % 128 != 0) continue;

      nowMs += unsigned(random() % 300);
      const Seconds until = msAfterStart(nowMs);
      for (const std::string& name : model.expiriesUntil(until)) expectedLog.push_back(name);
      advance(until - now());
      ASSERT_EQ(log, expectedLog) << "step " << step;
      // At most one entry per timer and, while they are fewer than those, the entries of
      // timers that left.
      ASSERT_LE(wheel->queue().entryCount(), 2 * size_t(count) + 1024) << "step " << step;
   }
}

TEST_F(TimerWheelTest, PeriodicTimersKeepOneEntryEachInAFewRuns) {
   // Hello timers of many ports: re-armed in their own expiry for one of a few periods.
   const Seconds periods[] = {1.0, 2.0, 2.5};
   constexpr int count = 3000;
   std::vector<Kiv::Ptr<TimerProbe>> timers;
   for (int i = 0; i < count; ++i) {
      const Seconds period = periods[i % 3];
      timers.push_back(timer(std::to_string(i)));
      timers.back()->action = [period](TimerProbe& t) { t.timeMinIs(Kiv::now() + period); };
      timers.back()->timeMinIs(start + 0.1 + 0.001 * (i % 100));
   }
   advance(20.0);
   for (int i = 0; i < count; ++i) {
      const Seconds first = 0.1 + 0.001 * (i % 100);
      const size_t expected = size_t((20.0 - first) / periods[i % 3]) + 1;
      ASSERT_EQ(timers[i]->firedAt.size(), expected) << i;
   }
   EXPECT_EQ(wheel->queue().entryCount(), size_t(count));
   EXPECT_LE(wheel->queue().runCount(), 8u);
}

} // namespace
