// A machine's timer set: its timers are deadlines under one registration per wheel, and
// must fire, be re-armed, disarmed, re-pointed and torn down as timers of their own
// would, in the wheel's order (time, then arming) also among several machines.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../platform/TimerProbe.h"
#include "engine/EngineMachine.h"
#include "engine/Reactor.h"
#include "engine/TimerSet.h"

namespace {

using Kiv::infiniteSeconds;
using Kiv::Seconds;

// A machine of three timers whose handlers log "<machine>.<timer>" and run an action. With
// `seldomB`, B is a seldom armed timer, whose deadline the block keeps apart.
template <bool seldomB> class TimersOf : public Stp::EngineMachine<TimersOf<seldomB>> {
public:
   void expiredA() { expired(0); }
   void expiredB() { expired(1); }
   void expiredC() { expired(2); }
   using Wheel = const Brel::TimerWheel;
   using Timers = Stp::TimerSet<int, Stp::TimerSlot<TimersOf, Wheel, &TimersOf::expiredA>,
                                Stp::TimerSlot<TimersOf, Wheel, &TimersOf::expiredB, seldomB>,
                                Stp::TimerSlot<TimersOf, Wheel, &TimersOf::expiredC>>;
   static constexpr size_t count = 3;

   TimersOf(std::string name, const Kiv::Ptr<Wheel>& wheel, std::vector<std::string>* log)
       : Stp::EngineMachine<TimersOf>(nullptr), name_(std::move(name)), log_(log),
         reactors_(std::make_unique<typename Timers::Reactors>(this)) {
      timers_.reactorsIs(reactors_.get());
      timers_.template attach<0>(wheel);
      timers_.template attach<1>(wheel);
      timers_.template attach<2>(wheel);
      // On, as its owner switches a machine once it is made.
      this->hasNotificationActiveIs(true);
   }
   ~TimersOf() override { this->kivReactorsDetach(); }

   bool arm(size_t id, Seconds duration) { return timers_.arm(this, id, duration); }
   Kiv::Ptr<Wheel> wheel(size_t id) const {
      const Kiv::Ptr<Wheel> wheels[] = {timers_.template wheel<0>(), timers_.template wheel<1>(),
                                        timers_.template wheel<2>()};
      return wheels[id];
   }
   void wheelIs(size_t id, const Kiv::Ptr<Wheel>& wheel) {
      if (id == 0) timers_.template wheelIs<0>(this, wheel);
      if (id == 1) timers_.template wheelIs<1>(this, wheel);
      if (id == 2) timers_.template wheelIs<2>(this, wheel);
   }
   Kiv::Ptr<Wheel> wheelDel(size_t id) {
      if (id == 0) return timers_.template wheelDel<0>();
      if (id == 1) return timers_.template wheelDel<1>();
      return timers_.template wheelDel<2>();
   }

   // Runs in the handler of the timer that expired.
   std::function<void(size_t id)> action;

private:
   friend class Stp::EngineMachine<TimersOf>;
   template <class F> void forEachReactor(F&& f) { timers_.forEach(f); }
   void expired(size_t id) {
      log_->push_back(name_ + "." + char('A' + id));
      if (action) action(id);
   }

   std::string name_;
   std::vector<std::string>* log_;
   std::unique_ptr<typename Timers::Reactors> reactors_;
   Timers timers_;
};
using ThreeTimers = TimersOf<false>;

class TimerSetTest : public Testing::TimerFixture {
protected:
   template <class Machine = ThreeTimers> Kiv::Ptr<Machine> machine(const std::string& name) {
      return Kiv::make<Machine>(name, wheel, &log);
   }
   template <class Machine> void randomArmingMatchesTimersOfTheirOwn();
   // Jumps the clock, so that timers of different times are due in one turn.
   void jump(Seconds delta) {
      am()->fakeClockIs()->nowIs(now() + delta);
      am()->runPending();
   }
   std::vector<std::string> taken() { return std::exchange(log, {}); }
};

using Log = std::vector<std::string>;

TEST_F(TimerSetTest, TimersDueInOneTurnFireInTimeThenArmingOrderAcrossMachines) {
   Kiv::Ptr<ThreeTimers> m = machine("m");
   Kiv::Ptr<ThreeTimers> n = machine("n");
   struct Arming {
      ThreeTimers* machine;
      size_t id;
      Seconds duration;
   };
   // Equal times fire in arming order, not slot order, and another machine's timers
   // interleave.
   const Arming armings[] = {{m.ptr(), 2, 1.0}, {n.ptr(), 0, 0.5}, {m.ptr(), 0, 1.0},
                             {m.ptr(), 1, 0.3}, {n.ptr(), 1, 1.0}, {n.ptr(), 2, 2.0}};
   for (const Arming& a : armings) EXPECT_TRUE(a.machine->arm(a.id, a.duration));
   jump(1.5);
   EXPECT_EQ(taken(), (Log{"m.B", "n.A", "m.C", "m.A", "n.B"}));
   EXPECT_EQ(wheel->nextTime(), start + 2.0);
   jump(1.0);
   EXPECT_EQ(taken(), (Log{"n.C"}));
   EXPECT_EQ(wheel->armedTimers(), 0u);
}

TEST_F(TimerSetTest, HandlersReArmAndDisarmTheirMachinesTimers) {
   struct Case {
      const char* meaning;
      // Acts once: true when it did.
      std::function<bool(ThreeTimers&, size_t)> action;
      Log firstTurn;
      Log later;
   };
   // A and B are due at 1 s, C at 1.2 s; the clock jumps past all three.
   const std::vector<Case> cases = {
       {"a timer re-armed for now from its handler fires at the next tick, once",
        [](ThreeTimers& t, size_t id) {
           if (id != 0) return false;
           t.arm(0, 0.0);
           return true;
        },
        {"m.A", "m.B", "m.C"},
        {"m.A"}},
       {"a due timer disarmed by an earlier one's handler does not fire",
        [](ThreeTimers& t, size_t id) {
           if (id != 0) return false;
           t.arm(1, infiniteSeconds);
           return true;
        },
        {"m.A", "m.C"},
        {}},
       {"a due timer moved on by an earlier one's handler fires at its new time",
        [](ThreeTimers& t, size_t id) {
           if (id != 0) return false;
           t.arm(1, 5.0);
           return true;
        },
        {"m.A", "m.C"},
        {"m.B"}},
       {"a timer armed by a handler for before the due ones waits for the next turn",
        [](ThreeTimers& t, size_t id) {
           if (id != 1) return false;
           t.arm(0, -10.0);
           return true;
        },
        {"m.A", "m.B", "m.C"},
        {"m.A"}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      SetUp();
      Kiv::Ptr<ThreeTimers> m = machine("m");
      m->action = [&c, t = m.ptr(), acted = false](size_t id) mutable {
         if (!acted) acted = c.action(*t, id);
      };
      m->arm(0, 1.0);
      m->arm(1, 1.0);
      m->arm(2, 1.2);
      jump(1.5);
      EXPECT_EQ(taken(), c.firstTurn);
      advance(10.0);
      EXPECT_EQ(taken(), c.later);
   }
}

TEST_F(TimerSetTest, DisarmingOrMovingTheNearestTimerLeavesTheWheelAtTheNextOne) {
   Kiv::Ptr<ThreeTimers> m = machine("m");
   m->arm(0, 1.0);
   m->arm(1, 2.0);
   m->arm(2, 3.0);
   EXPECT_EQ(wheel->nextTime(), start + 1.0);
   EXPECT_FALSE(m->arm(0, infiniteSeconds));
   EXPECT_EQ(wheel->nextTime(), start + 2.0);
   m->arm(1, 4.0);
   EXPECT_EQ(wheel->nextTime(), start + 3.0);
   m->arm(0, 0.5);
   EXPECT_EQ(wheel->nextTime(), start + 0.5);
   EXPECT_EQ(wheel->armedTimers(), 1u) << "one registration for the machine";
   advance(5.0);
   EXPECT_EQ(taken(), (Log{"m.A", "m.C", "m.B"}));
   EXPECT_FALSE(m->arm(1, std::numeric_limits<double>::quiet_NaN())) << "not a number disarms";
   EXPECT_EQ(wheel->nextTime(), infiniteSeconds);
}

TEST_F(TimerSetTest, ATimerRePointedToAnotherWheelRunsItsHandlerOnceAndKeepsItsTime) {
   Kiv::Ptr<ThreeTimers> m = machine("m");
   Kiv::Ptr<Brel::TimerWheel> other = Testing::newTestWheel();
   m->arm(0, 1.0);
   m->arm(1, 2.0);
   m->wheelIs(1, other);
   EXPECT_EQ(taken(), (Log{"m.B"}));
   EXPECT_EQ(m->wheel(1), other);
   EXPECT_EQ(m->wheel(0), wheel);
   EXPECT_EQ(wheel->armedTimers(), 1u);
   EXPECT_EQ(other->armedTimers(), 1u);
   m->wheelIs(1, other);
   EXPECT_TRUE(taken().empty()) << "the wheel it is on";

   // Back on the first wheel (beside A) and out to the other again for C.
   m->wheelIs(2, other);
   m->arm(2, 1.5);
   m->wheelIs(1, wheel);
   EXPECT_EQ(taken(), (Log{"m.C", "m.B"}));
   EXPECT_EQ(other->armedTimers(), 1u);
   advance(3.0);
   EXPECT_EQ(taken(), (Log{"m.A", "m.C", "m.B"}));

   // Dropped, a timer neither fires nor keeps its time: attached again, it starts
   // disarmed, and attaching runs no handler.
   m->arm(2, 1.0);
   EXPECT_EQ(m->wheelDel(2), other);
   EXPECT_EQ(m->wheel(2), nullptr);
   EXPECT_EQ(m->wheelDel(2), nullptr);
   EXPECT_EQ(other->armedTimers(), 0u);
   EXPECT_TRUE(m->arm(2, 1.0)) << "unattached, it only answers";
   advance(2.0);
   m->wheelIs(2, wheel);
   advance(2.0);
   EXPECT_TRUE(taken().empty());
   m->arm(2, 1.0);
   advance(2.0);
   EXPECT_EQ(taken(), (Log{"m.C"}));
}

TEST_F(TimerSetTest, AQuietMachineKeepsItsTimesAndFiresThemInSlotOrderWhenItHearsAgain) {
   struct Quiet {
      const char* name;
      void (*quietIs)(ThreeTimers& t, bool quiet);
   };
   const Quiet quiets[] = {
       {"marked", [](ThreeTimers& t, bool quiet) { t.kivDoZombieReactors(quiet); }},
       {"switched off", [](ThreeTimers& t, bool quiet) { t.hasNotificationActiveIs(!quiet); }},
   };
   for (const Quiet& q : quiets) {
      SCOPED_TRACE(q.name);
      SetUp();
      Kiv::Ptr<ThreeTimers> m = machine("m");
      m->arm(2, 1.0);
      q.quietIs(*m, true);
      m->arm(0, 2.0);
      m->arm(1, 0.5);
      EXPECT_EQ(wheel->armedTimers(), 0u);
      advance(3.0);
      EXPECT_TRUE(taken().empty());
      // Their times have passed: each is armed again as it hears, in slot order.
      q.quietIs(*m, false);
      advance(0.1);
      EXPECT_EQ(taken(), (Log{"m.A", "m.B", "m.C"}));
   }
}

TEST_F(TimerSetTest, DeferredExpiriesReachTheirHandlersOnceFromTheLoopInSlotOrder) {
   Kiv::Ptr<ThreeTimers> m = machine("m");
   am()->deferAllNotificationsIs(true);
   m->arm(2, 1.0);
   m->arm(0, 1.2);
   m->arm(1, 3.0);
   jump(1.5);
   EXPECT_EQ(taken(), (Log{"m.A", "m.C"}));
   am()->runPending();
   EXPECT_TRUE(taken().empty());
   advance(2.0);
   EXPECT_EQ(taken(), (Log{"m.B"}));
}

TEST_F(TimerSetTest, AMachineGoneWithArmedTimersLeavesNothingOnItsWheels) {
   Kiv::Ptr<Brel::TimerWheel> other = Testing::newTestWheel();
   {
      Kiv::Ptr<ThreeTimers> m = machine("m");
      m->wheelIs(2, other);
      log.clear();
      for (size_t id = 0; id < ThreeTimers::count; ++id) m->arm(id, 1.0);
      EXPECT_EQ(wheel->armedTimers(), 1u);
      EXPECT_EQ(other->armedTimers(), 1u);
   }
   EXPECT_EQ(wheel->armedTimers(), 0u);
   EXPECT_EQ(other->armedTimers(), 0u);
   advance(2.0);
   EXPECT_TRUE(taken().empty());
}

// Each machine's timers against plain timers armed alike: both must fire in the same
// order, turn by turn.
template <class Machine> void TimerSetTest::randomArmingMatchesTimersOfTheirOwn() {
   std::mt19937 random(28);
   constexpr int machines = 6;
   std::vector<Kiv::Ptr<Machine>> sets;
   std::vector<Kiv::Ptr<Testing::TimerProbe>> plain;
   Log plainLog;
   for (int k = 0; k < machines; ++k) {
      sets.push_back(machine<Machine>(std::to_string(k)));
      for (size_t id = 0; id < Machine::count; ++id) {
         plain.push_back(timer(std::to_string(k) + "." + char('A' + id)));
         plain.back()->firedLog = &plainLog;
      }
   }
   for (int step = 0; step < 3000; ++step) {
      const int k = int(random() % machines);
      const size_t id = random() % Machine::count;
      // Whole 100 ms steps give plenty of equal times; some within the tick.
      const Seconds duration = random() % 5 == 0 ? infiniteSeconds : Seconds(random() % 20) / 10.0;
      sets[size_t(k)]->arm(id, duration);
      Testing::TimerProbe& p = *plain[size_t(k) * Machine::count + id];
      p.timeMinIs(duration == infiniteSeconds ? infiniteSeconds : now() + duration);
      if (random() % 6 != 0) continue;
      jump(Seconds(random() % 8) / 10.0);
      Log mine = taken();
      ASSERT_EQ(mine, plainLog) << "step " << step;
      plainLog.clear();
   }
}

TEST_F(TimerSetTest, RandomArmingOverSeveralMachinesMatchesTimersOfTheirOwn) {
   randomArmingMatchesTimersOfTheirOwn<ThreeTimers>();
}

// A seldom armed timer's deadline, kept apart and made on its first arming, must not move
// it among the others.
TEST_F(TimerSetTest, ASeldomArmedTimerAmongOftenArmedOnesMatchesTimersOfTheirOwn) {
   randomArmingMatchesTimersOfTheirOwn<TimersOf<true>>();
}

} // namespace
