// The tree-port machine's frame: timers, the out-of-date mark, initialisation from scratch
// and over kept status, and the run step's settling.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/engine/MstiPortSmHarness.h"

namespace EngineTesting {
namespace {

using Stp::MstiPortSm;

// Checks the tree-port machine from its timers up to its run loop. A test arms a timer, or writes
// status and selected roles through the harness, advances the simulated clock or settles the
// machines, and then reads timer states, the out-of-date list and the instability count. Start-up
// is covered both from scratch and over kept status, which must be filled in before the machine
// adopts it. The last tests check that a run comes to rest, and that one which cannot is cut off
// and counted.
constexpr Kiv::Seconds never = INFINITY;

class MstiPortSmFrameTest : public TreePortHarness {
protected:
   // Starts the bridge again over the status a previous run left; `keep` fills in the
   // CIST status of Ethernet1.
   void restartOverKept(const std::function<void(MstiPortStatus*)>& keep) {
      // The kept values are written inside the callback, so that they are in place when the new
      // machine for the port starts and reads them. The callback also sets stableInit, which marks
      // the start as one over existing status.
      rebuildOver(
          [&] {
             stableInit = true;
             keep(stpiStatus()->mstiStatusIs("Cist", cist)->mstiPortStatusIs("Ethernet1", 0).ptr());
          },
          false);
   }
};

TEST_F(MstiPortSmFrameTest, TimerRunsUntilItsExpiryAndOnlyTheLastArmingCounts) {
   struct Case {
      const char* meaning;
      std::vector<Kiv::Seconds> armings; // in order, all at the same time
      Kiv::Seconds expiresAfter;         // never: does not expire
      // The state is written disabled before the last arming, the timer still armed.
      bool writtenDisabledBeforeLast = false;
   } cases[] = {
       {"an infinite duration disables", {never}, never},
       {"zero expires at the wheel's next tick", {0.0}, 0.05},
       {"arming again replaces the expiry", {10.0, 5.0}, 5.0},
       {"arming later again", {5.0, 10.0}, 10.0},
       {"disabling a running timer", {5.0, never}, never},
       {"disabling an armed timer whose state reads disabled", {5.0, never}, never, true},
   };
   MstiPortSm* t = sm(1, "Ethernet2");
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      // Clears the state left by the previous case, so the result below comes from this case's
      // armings.
      t->fdWhileStateIs(Stp::timerDisabled);
      for (size_t i = 0; i < c.armings.size(); ++i) {
         if (c.writtenDisabledBeforeLast && i + 1 == c.armings.size()) {
            // The stored state and the armed timer are separate things. Here the state already
            // reads disabled while the timer is still pending, so a disable that trusted the state
            // and returned early would let the expiry through.
            t->fdWhileStateIs(Stp::timerDisabled);
         }
         t->doSetTimer(MstiPortSm::fdWhileId, c.armings[i]);
      }
      // Infinity equals itself, so a plain comparison is exact here.
      bool disables = c.expiresAfter == never;
      EXPECT_EQ(t->fdWhileState(), disables ? Stp::timerDisabled : Stp::timerRunning);
      if (c.expiresAfter != never && c.expiresAfter > 0) {
         // Brackets the expiry: for 5 s the timer is checked at 4.99 s, still running, and at 5.01
         // s, expired. A timer that should not expire gets 30 s instead, longer than any finite
         // duration in the table.
         advance(c.expiresAfter - 0.01);
         EXPECT_EQ(t->fdWhileState(), Stp::timerRunning);
      }
      advance(c.expiresAfter == never ? 30.0 : 0.02);
      EXPECT_EQ(t->fdWhileState(), disables ? Stp::timerDisabled : Stp::timerExpired);
      // Whatever was replaced never fires later.
      t->fdWhileStateIs(Stp::timerDisabled);
      // For the armings 10 then 5, the timer has already expired at 5 s; these 30 s pass the
      // replaced 10 s mark, where a leftover expiry would overwrite the disabled state.
      advance(30.0);
      EXPECT_EQ(t->fdWhileState(), Stp::timerDisabled);
      settle();
   }
}

TEST_F(MstiPortSmFrameTest, ExpiryMarksTheTimerExpiredCountsInstabilityAndMarksThePortOutOfDate) {
   struct Case {
      MstiPortSm::TimerId id;
      // A pointer to the getter lets one loop read three different timers.
      Stp::MstiPortTimerState (MstiPortSm::*state)() const;
   } cases[] = {
       {MstiPortSm::rrWhileId, &MstiPortSm::rrWhileState},
       {MstiPortSm::fdWhileId, &MstiPortSm::fdWhileState},
       {MstiPortSm::rbWhileId, &MstiPortSm::rbWhileState},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(stringValue(c.id));
      for (bool initialized : {true, false}) {
         MstiPortSm* t = sm(2, "Ethernet3");
         t->initializedIs(initialized);
         U32 unstable = supervisor->unstableGenId();
         t->doSetTimer(c.id, 1.0);
         advance(1.5);
         // On a machine that is not initialised the expiry is ignored altogether: the state still
         // reads running, no instability is counted and the port is not listed.
         EXPECT_EQ((t->*c.state)(), initialized ? Stp::timerExpired : Stp::timerRunning);
         EXPECT_EQ(supervisor->unstableGenId() - unstable, initialized ? 1u : 0u);
         EXPECT_EQ(listed(2, "Ethernet3"), initialized);
         // Put back before settling, so that the next round begins with a working machine and an
         // empty list.
         t->initializedIs(true);
         settle();
      }
   }
}

TEST_F(MstiPortSmFrameTest, TcWhileExpiryWithdrawsTheHelloRequestOfARootOrMasterPortOnly) {
   struct Case {
      Role role;
      bool requestKept;
   } cases[] = {
       {MstiPortStatus::designated_, true},
       {MstiPortStatus::root_, false},
       {MstiPortStatus::master_, false},
       {MstiPortStatus::alternate_, true},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(Stp::roleString(c.role));
      st(1, "Ethernet1")->roleIs(c.role);
      ps("Ethernet1")->helloWhenRequestIs(1, true);
      U32 unstable = supervisor->unstableGenId();
      sm(1, "Ethernet1")->doSetTimer(MstiPortSm::tcWhileId, 3.0);
      // The timer state is published in the port's info as well, and the two have to agree both
      // while it runs and after it expires.
      EXPECT_EQ(mstiPortInfo(1, "Ethernet1")->tcWhileState(), Stp::timerRunning);
      advance(3.5);
      EXPECT_EQ(sm(1, "Ethernet1")->tcWhileState(), Stp::timerExpired);
      EXPECT_EQ(mstiPortInfo(1, "Ethernet1")->tcWhileState(), Stp::timerExpired);
      EXPECT_EQ(helloRequested(1, "Ethernet1"), c.requestKept);
      EXPECT_FALSE(listed(1, "Ethernet1")) << "no transition waits for tcWhile";
      // Unlike the three timers of the previous test, the expiry of tcWhile is not an instability.
      EXPECT_EQ(supervisor->unstableGenId(), unstable);
   }
}

TEST_F(MstiPortSmFrameTest, FreshStartPublishesThePortIdentifierAndAsksForReselection) {
   struct Case {
      const char* meaning;
      InstanceId id;
      U8 treePriority; // 255: not configured for the tree
      U8 expected;
   } cases[] = {
       {"the tree's own priority", 1, 32, 32},
       {"the port's priority when the tree has none", 1, 255, 64},
       {"the CIST has no tree configuration", cist, 0, 64},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      const Kiv::String8 port = "Ethernet4";
      // Priority and number are configured before the tree port exists, because its identifier is
      // formed when the machine starts.
      Kiv::Ptr<Stp::PortConfig> pc = config->portConfigIs(port);
      pc->portPriorityIs(64);
      pc->portNumberIs(7);
      if (c.id != cist) {
         // For a tree other than the CIST, the port's CIST machine is created first, and only then
         // the one under test.
         treePortIs(cist, port);
         mstiConfig(c.id)->mstiPortConfigIs(port)->portPriorityIs(c.treePriority);
      }
      // Cleared beforehand so that the request seen below can only come from the new machine.
      mstiStatus(c.id)->reselectIs(false);
      treePortIs(c.id, port);
      // With 255 for the tree, the port's own 64 is used and the identifier is 64 with number 7;
      // with 32 for the tree, it is 32 with number 7.
      EXPECT_EQ(st(c.id, port)->portId(), Stp::PortId(c.expected, 7));
      EXPECT_TRUE(mstiStatus(c.id)->reselect());
      EXPECT_TRUE(sm(c.id, port)->smReadyToRun());
      // Not selected yet: listed as out of sync in both senses.
      EXPECT_TRUE(tree(c.id)->alsoOutOfSyncPort(port));
      EXPECT_TRUE(tree(c.id)->outOfSyncPort(port));
      // Removes the port, so the next case creates its machine afresh and does not reuse this one.
      portDel(port);
   }
}

TEST_F(MstiPortSmFrameTest, StartOverKeptStatusAdoptsTheTopologyChangeStateWithoutAFlush) {
   struct Case {
      const char* meaning;
      bool learn;
      bool forward;
      MstiPortSm::TcSmState tcState;
      Stp::MstiPortTimerState fdWhile;
   } cases[] = {
       {"a forwarding port is ACTIVE", true, true, MstiPortSm::tcActive, Stp::timerDisabled},
       {"a learning port is LEARNING", true, false, MstiPortSm::tcLearning, Stp::timerDisabled},
       {"a discarding port restarts the forward delay", false, false, MstiPortSm::tcInactive,
        Stp::timerRunning},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      restartOverKept([&](MstiPortStatus* kept) {
         kept->learnIs(c.learn);
         kept->forwardIs(c.forward);
         // Keeps the state in line with the two flags: without learn it is discarding, with learn
         // alone learning, with both forwarding.
         kept->stateIs(!c.learn ? Stp::discarding_ : c.forward ? Stp::forwarding_ : Stp::learning_);
         kept->roleIs(MstiPortStatus::designated_);
         kept->selectedRoleIs(MstiPortStatus::designated_);
         kept->selectedIs(true);
         kept->syncedIs(true);
         kept->agreedIs(true);
         kept->designatedTimesIs(defaultTimes());
         // Information of the port's own does not age, which is why rcvdInfoWhile is expected to
         // be disabled after the start.
         kept->infoIsIs(MstiPortStatus::infoMine_);
      });
      MstiPortSm* t = sm(cist, "Ethernet1");
      EXPECT_EQ(t->tcSmState(), c.tcState);
      EXPECT_EQ(t->fdWhileState(), c.fdWhile);
      EXPECT_EQ(t->rcvdInfoWhileState(), Stp::timerDisabled);
      EXPECT_FALSE(tree(cist)->alsoOutOfSyncPort("Ethernet1"));
      EXPECT_FALSE(tree(cist)->outOfSyncPort("Ethernet1"));
      // Forces a run of the machine. Without it, the flush count of zero would prove only that
      // nothing had run yet.
      t->doSetOutOfDate();
      settle();
      EXPECT_EQ(flushes(cist, "Ethernet1"), 0u) << "a kept port is not flushed again";
   }
}

TEST_F(MstiPortSmFrameTest, StartOverKeptReceivedInformationRearmsRcvdInfoWhile) {
   struct Case {
      const char* meaning;
      U8 messageAge;
      U8 fraction;
      Stp::MstiPortTimerState expected;
   } cases[] = {
       {"young information runs for three hello times", 3, 0, Stp::timerRunning},
       {"one second short of max age still runs", 19, 0, Stp::timerRunning},
       {"18.5 s rounds up to 19 s and still runs", 18, 128, Stp::timerRunning},
       {"19.5 s rounds up to max age: expired", 19, 128, Stp::timerDisabled},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      restartOverKept([&](MstiPortStatus* kept) {
         kept->infoIsIs(MstiPortStatus::infoReceived_);
         // The fraction is in 256ths of a second, so 128 is half a second. An age of 18.5 s rounds
         // up to 19, below the max age of 20, and the timer runs; 19.5 s rounds up to 20, and the
         // information is not rearmed.
         kept->portTimesIs(Stp::TimesVector(Stp::TimerVal(c.messageAge, c.fraction),
                                            Stp::TimerVal(20, 0), Stp::TimerVal(15, 0),
                                            Stp::TimerVal(2, 0), 20));
      });
      MstiPortSm* t = sm(cist, "Ethernet1");
      EXPECT_EQ(t->rcvdInfoWhileState(), c.expected);
      if (c.expected == Stp::timerRunning) {
         // Three hello times of 2 s make 6 s, so the timer must still be running at 5.9 s.
         advance(5.9);
         EXPECT_EQ(t->rcvdInfoWhileState(), Stp::timerRunning) << "three hello times";
      }
   }
}

// Regression: a tree port whose selected role is disabled while it still has another
// role ran that role's exit on every pass and never settled.
TEST_F(MstiPortSmFrameTest, SelectedRoleDisabledWhileTheRoleIsNotSettlesDiscarding) {
   for (Role old : {MstiPortStatus::root_, MstiPortStatus::alternate_, MstiPortStatus::backup_,
                    MstiPortStatus::designated_, MstiPortStatus::master_}) {
      SCOPED_TRACE(Stp::roleString(old));
      const Kiv::String8 port = "Ethernet3";
      st(2, port)->agreedIs(true);
      select(2, port, old);
      settle();
      ackAll();
      ASSERT_EQ(st(2, port)->role(), old);
      // Taken after the old role has settled, so that only the change to disabled is measured.
      U32 hits = mstSm()->runBoundHits();
      select(2, port, MstiPortStatus::disabled_);
      settle();
      ackAll();
      // An unchanged count shows that the run came to rest by itself and was not stopped at its
      // bound, which could leave the same final status.
      EXPECT_EQ(mstSm()->runBoundHits(), hits);
      EXPECT_EQ(st(2, port)->role(), MstiPortStatus::disabled_);
      EXPECT_EQ(st(2, port)->state(), Stp::discarding_);
      EXPECT_TRUE(st(2, port)->synced());
      EXPECT_FALSE(st(2, port)->sync());
      EXPECT_FALSE(st(2, port)->reRoot());
      EXPECT_FALSE(helloRequested(2, port));
      // A further run finds nothing to do.
      EXPECT_FALSE(Stp::runPortRoleTransitions(sm(2, port)));
   }
}

TEST_F(MstiPortSmFrameTest, BeforeTheFirstSelectionNothingMovesButTheTopologyChangeStart) {
   MstiPortSm* t = sm(1, "Ethernet1");
   st(1, "Ethernet1")->selectedIs(true);
   // Role and selected role are both disabled, so even with selected set there is no transition to
   // make.
   EXPECT_FALSE(Stp::runPortRoleTransitions(t)) << "disabled and selected disabled";
   t->doSetOutOfDate();
   settle();
   EXPECT_EQ(st(1, "Ethernet1")->role(), MstiPortStatus::disabled_);
   EXPECT_EQ(t->fdWhileState(), Stp::timerDisabled);
   EXPECT_EQ(t->tcSmState(), MstiPortSm::tcInactive);
   // The single flush comes from the topology change machine entering its inactive state, which
   // happens even though the port has no role yet.
   EXPECT_EQ(flushes(1, "Ethernet1"), 1u);
}

// A writer outside the machines that undoes a transition's effect at once (here: synced
// is cleared whenever it is set) would keep the run going for ever.
class SyncedUndoer : public Stp::MstiPortStatus::Notifiee {
public:
   void onSynced() override {
      // Only a true value is undone. Should clearing the flag bring another notification, it finds
      // false and does nothing, so the calls do not nest without end.
      if (notifier()->synced()) notifier()->syncedIs(false);
   }
};

TEST_F(MstiPortSmFrameTest, ARunThatNeverSettlesStopsAtItsBoundAndIsCounted) {
   Testing::TraceCapture trace("StpEpoch/0");
   auto undoer = Kiv::make<SyncedUndoer>();
   undoer->notifierIs(mstiPortStatus(1, "Ethernet2"));
   undoer->isRegisteredNotifieeIs(true);
   U32 hits = mstSm()->runBoundHits();
   // An alternate port has to become synced, which is the effect that the undoer cancels, so the
   // same transition is due again on the next pass.
   select(1, "Ethernet2", MstiPortStatus::alternate_);
   sm(1, "Ethernet2")->doRunSm();
   EXPECT_GT(mstSm()->runBoundHits(), hits);
   EXPECT_TRUE(trace.contains("did not settle"));
   // The undoer has to go before the last settle(); while it is registered, the port cannot come
   // to rest.
   undoer->isRegisteredNotifieeIs(false);
   settle();
}

} // namespace
} // namespace EngineTesting
