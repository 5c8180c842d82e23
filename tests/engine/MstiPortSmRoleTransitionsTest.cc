// Port role transitions: each role from its trigger to its end state, with the forward
// delay timers and the hardware's acknowledgement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/engine/MstiPortSmHarness.h"

namespace EngineTesting {
namespace {

using Stp::MstiPortSm;

constexpr Role root = MstiPortStatus::root_;
constexpr Role alternate = MstiPortStatus::alternate_;
constexpr Role designated = MstiPortStatus::designated_;
constexpr Role backup = MstiPortStatus::backup_;
constexpr Role master = MstiPortStatus::master_;

class MstiPortSmRoleTransitionsTest : public TreePortHarness {
protected:
   void versionIs(Stp::Version v) { config->forceProtocolVersionIs(v); }
};

//   root bridge --- Ethernet1 [this bridge] Ethernet2 --- Ethernet3 ---
//                    (root)                 (designated)  (designated)
// STP: the root port learns after the forward delay and forwards after another one, and
// publishes each state only once the hardware has acknowledged the one before.
TEST_F(MstiPortSmRoleTransitionsTest, RootPortForwardsAfterTheForwardDelaysAndTheHardware) {
   struct Case {
      const char* meaning;
      Kiv::Seconds ackDelay;     // of each published state
      Kiv::Seconds forwardingAt; // learning starts at 20.1 s, when the test runs the ports
   } cases[] = {
       {"the hardware follows at once", 0.0, 35.1},
       {"the hardware lags behind the second forward delay", 20.0, 40.1},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      rebuild();
      versionIs(Stp::stpVersion_);
      sendRstpIs(false);
      Kiv::Seconds start = now();
      rootPortIs(cist, "Ethernet1");
      select(cist, "Ethernet1", root);
      select(cist, "Ethernet2", designated);
      select(cist, "Ethernet3", designated);
      settle();
      ackAll();
      // The disabled role's exit armed fdWhile for max age.
      EXPECT_EQ(sm(cist, "Ethernet1")->fdWhileState(), Stp::timerRunning);
      advanceAndSettle(19.9);
      EXPECT_FALSE(st(cist, "Ethernet1")->learn());
      advanceAndSettle(0.2);
      EXPECT_TRUE(st(cist, "Ethernet1")->learn());
      EXPECT_EQ(st(cist, "Ethernet1")->state(), Stp::learning_);
      Kiv::Seconds learnedAt = now() - start;
      bool acked = false;
      while (now() - start < c.forwardingAt + 1.0) {
         Kiv::Seconds elapsed = now() - start;
         if (!acked && elapsed >= learnedAt + c.ackDelay - 1e-6) {
            ack(cist, "Ethernet1");
            acked = true;
         }
         if (elapsed < c.forwardingAt - 0.05) {
            EXPECT_NE(st(cist, "Ethernet1")->state(), Stp::forwarding_) << elapsed;
         }
         advanceAndSettle(0.25);
      }
      EXPECT_TRUE(st(cist, "Ethernet1")->forward());
      EXPECT_EQ(st(cist, "Ethernet1")->state(), Stp::forwarding_);
      EXPECT_EQ(st(cist, "Ethernet1")->transitionsToForwardingCount(), 1u);
      EXPECT_FALSE(st(cist, "Ethernet1")->reRoot()) << "REROOTED once forwarding";
   }
}

// With a rapid protocol a root port that no other port is re-rooting forwards at once;
// under STP it waits for fdWhile.
TEST_F(MstiPortSmRoleTransitionsTest, ReRootedRootPortLearnsAndForwardsInOneCallOnlyWhenRapid) {
   struct Case {
      Stp::Version version;
      bool forwards;
   } cases[] = {{Stp::rstpVersion_, true}, {Stp::mstpVersion_, true}, {Stp::stpVersion_, false}};
   for (const auto& c : cases) {
      SCOPED_TRACE(Stp::versionString(c.version));
      rebuild();
      versionIs(c.version);
      hwActiveIs(false);
      MstiPortSm* t = sm(1, "Ethernet2");
      MstiPortStatus* s = st(1, "Ethernet2");
      s->roleIs(root);
      s->reRootIs(true);
      s->syncedIs(true);
      t->doSetTimer(MstiPortSm::fdWhileId, 15.0);
      select(1, "Ethernet2", root);
      EXPECT_EQ(Stp::runPortRoleTransitions(t), c.forwards);
      EXPECT_EQ(s->learn(), c.forwards);
      EXPECT_EQ(s->forward(), c.forwards);
      EXPECT_EQ(s->reRoot(), !c.forwards);
      EXPECT_EQ(s->state(), c.forwards ? Stp::forwarding_ : Stp::discarding_);
   }
}

//   Ethernet1 [this bridge] Ethernet2 --- Ethernet3
//   (designated)            (designated)  (designated)
// A designated port proposes, and forwards as soon as the port below agrees.
TEST_F(MstiPortSmRoleTransitionsTest, DesignatedPortProposesAndForwardsOnAgreement) {
   port("Ethernet2")->doSetTimer(Stp::MstPortSm::edgeDelayWhileId, INFINITY);
   select(cist, "Ethernet2", designated);
   settle();
   ackAll();
   MstiPortStatus* s = st(cist, "Ethernet2");
   EXPECT_EQ(s->role(), designated);
   EXPECT_TRUE(helloRequested(cist, "Ethernet2"));
   EXPECT_TRUE(s->proposing());
   EXPECT_TRUE(port("Ethernet2")->newInfo());
   EXPECT_EQ(port("Ethernet2")->edgeDelayWhileState(), Stp::MstPortSm::timerRunning);
   EXPECT_EQ(s->state(), Stp::discarding_);

   s->agreedIs(true); // the agreement arrives
   sm(cist, "Ethernet2")->epochInc(1);
   settle();
   EXPECT_TRUE(s->forward()) << "learning and forwarding at once";
   EXPECT_EQ(s->state(), Stp::learning_) << "the hardware has not acknowledged learning";
   ack(cist, "Ethernet2");
   EXPECT_EQ(s->state(), Stp::forwarding_);
   EXPECT_TRUE(s->agreed()) << "sendRstp";
   EXPECT_EQ(sm(cist, "Ethernet2")->fdWhileState(), Stp::timerDisabled);
}

TEST_F(MstiPortSmRoleTransitionsTest, DesignatedPortInAnMstiProposesWithoutEdgeDelay) {
   port("Ethernet2")->doSetTimer(Stp::MstPortSm::edgeDelayWhileId, INFINITY);
   select(2, "Ethernet2", designated);
   settle();
   EXPECT_TRUE(st(2, "Ethernet2")->proposing());
   EXPECT_EQ(port("Ethernet2")->edgeDelayWhileState(), Stp::MstPortSm::timerDisabled);
}

TEST_F(MstiPortSmRoleTransitionsTest, DesignatedEdgePortForwardsAtOnceWithoutProposing) {
   ps("Ethernet3")->operEdgePortIs(true);
   select(1, "Ethernet3", designated);
   settle();
   EXPECT_TRUE(st(1, "Ethernet3")->learn());
   EXPECT_TRUE(st(1, "Ethernet3")->forward());
   EXPECT_FALSE(st(1, "Ethernet3")->proposing());
   ackAll();
   EXPECT_EQ(st(1, "Ethernet3")->state(), Stp::forwarding_);
}

// Without agreement a designated port learns after one forward delay and forwards after
// the next; with RSTP and MSTP the forward delay is the hello time.
TEST_F(MstiPortSmRoleTransitionsTest, DesignatedPortWithoutAgreementWaitsForTwoForwardDelays) {
   for (bool sendRstp : {true, false}) {
      SCOPED_TRACE(sendRstp ? "rapid" : "STP");
      rebuild();
      sendRstpIs(sendRstp);
      Kiv::Seconds delay = sendRstp ? 2.0 : 15.0;
      select(1, "Ethernet1", designated);
      settle();
      ackAll();
      advanceAndSettle(20.1); // the disabled exit's fdWhile (max age)
      ackAll();
      EXPECT_EQ(st(1, "Ethernet1")->state(), Stp::learning_);
      advanceAndSettle(delay - 0.1);
      ackAll();
      EXPECT_EQ(st(1, "Ethernet1")->state(), Stp::learning_);
      advanceAndSettle(0.2);
      ackAll();
      EXPECT_EQ(st(1, "Ethernet1")->state(), Stp::forwarding_);
      EXPECT_EQ(st(1, "Ethernet1")->agreed(), sendRstp) << "agreed := sendRstp";
   }
}

//   root bridge --- Ethernet1 [this bridge] Ethernet2 --- (forwarding, not agreed)
//                   (root, gets a proposal)  Ethernet3 --- (forwarding, not agreed)
// The proposal syncs the tree: every unsynchronised designated port discards, and the root
// port agrees as soon as they all have, as acknowledged by the hardware. An edge port
// keeps forwarding.
TEST_F(MstiPortSmRoleTransitionsTest, SyncMovesOtherDesignatedPortsToDiscarding) {
   struct Case {
      const char* meaning;
      bool edge3;
   } cases[] = {{"both designated ports discard", false}, {"the edge port keeps forwarding", true}};
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      rebuild();
      rootPortIs(1, "Ethernet1");
      select(1, "Ethernet1", root);
      forwardingDesignated(1, "Ethernet2");
      forwardingDesignated(1, "Ethernet3");
      settle();
      ackAll();
      ASSERT_EQ(st(1, "Ethernet1")->state(), Stp::forwarding_);
      ps("Ethernet3")->operEdgePortIs(c.edge3);
      // New root information: role selection's UPDATE keeps synced only where agreed.
      for (const char* p : {"Ethernet2", "Ethernet3"}) {
         st(1, p)->agreedIs(false);
         st(1, p)->syncedIs(false);
      }
      st(1, "Ethernet1")->agreeIs(false);

      st(1, "Ethernet1")->proposedIs(true);
      sm(1, "Ethernet1")->epochInc(1);
      settle();
      EXPECT_FALSE(st(1, "Ethernet2")->forward());
      EXPECT_EQ(st(1, "Ethernet2")->state(), Stp::discarding_);
      EXPECT_EQ(sm(1, "Ethernet2")->fdWhileState(), Stp::timerRunning);
      EXPECT_EQ(st(1, "Ethernet3")->forward(), c.edge3);
      EXPECT_FALSE(st(1, "Ethernet1")->agree()) << "Ethernet2's hardware still forwards";
      EXPECT_FALSE(st(1, "Ethernet2")->synced());

      ackAll();
      EXPECT_TRUE(st(1, "Ethernet2")->synced());
      EXPECT_TRUE(st(1, "Ethernet3")->synced());
      // Regression: the root port agrees as soon as the last other port is synced, not
      // only on the proposal the bridge above repeats with its next BPDU.
      EXPECT_TRUE(st(1, "Ethernet1")->agree());
      // A repeated proposal is agreed again at once.
      st(1, "Ethernet1")->proposedIs(true);
      sm(1, "Ethernet1")->epochInc(1);
      settle();
      EXPECT_TRUE(st(1, "Ethernet1")->agree());
      EXPECT_FALSE(st(1, "Ethernet1")->proposed());
      EXPECT_EQ(st(1, "Ethernet1")->state(), Stp::forwarding_) << "the root port forwards on";
      EXPECT_EQ(st(1, "Ethernet3")->state(), c.edge3 ? Stp::forwarding_ : Stp::discarding_);
   }
}

//   root bridge --- Ethernet1 (root, fails)
//              \--- Ethernet2 (alternate, takes over)  [this bridge]  Ethernet3 (designated)
// The alternate port becomes the root port. The old root port, now designated, is a recent
// root (rrWhile runs): it must discard although nothing asks it to sync, and the new root
// port may forward at once only when the old one has stopped (the hardware acknowledged
// discarding) and so retired from re-rooting.
TEST_F(MstiPortSmRoleTransitionsTest, AlternateTakesOverOnceTheOldRootPortHasStopped) {
   rootPortIs(1, "Ethernet1");
   select(1, "Ethernet1", root);
   select(1, "Ethernet2", alternate);
   forwardingDesignated(1, "Ethernet3");
   settle();
   ackAll();
   ASSERT_EQ(st(1, "Ethernet1")->state(), Stp::forwarding_);
   ASSERT_EQ(st(1, "Ethernet2")->state(), Stp::discarding_);

   // Role selection after Ethernet1's information went: Ethernet2 is the root port.
   rootPortIs(1, "Ethernet2");
   select(1, "Ethernet1", designated);
   select(1, "Ethernet2", root);
   settle();
   EXPECT_EQ(sm(1, "Ethernet1")->rrWhileState(), Stp::timerRunning);
   EXPECT_TRUE(st(1, "Ethernet1")->reRoot());
   EXPECT_FALSE(st(1, "Ethernet1")->forward()) << "a recent root discards";
   EXPECT_FALSE(st(1, "Ethernet3")->reRoot()) << "not a recent root: retires at once";
   // 802.1Q-2005 13.34: no rapid learning either while another port is a recent root.
   EXPECT_FALSE(st(1, "Ethernet2")->learn()) << "Ethernet1 is still re-rooting";

   ack(1, "Ethernet1"); // the old root port's hardware has stopped forwarding
   EXPECT_EQ(sm(1, "Ethernet1")->rrWhileState(), Stp::timerDisabled) << "DESIGNATED_SYNCED";
   EXPECT_FALSE(st(1, "Ethernet1")->reRoot()) << "DESIGNATED_RETIRED";
   EXPECT_TRUE(st(1, "Ethernet2")->forward()) << "re-rooted: no wait for fdWhile";
   EXPECT_EQ(sm(1, "Ethernet2")->fdWhileState(), Stp::timerDisabled);
   ackAll();
   EXPECT_EQ(st(1, "Ethernet2")->state(), Stp::forwarding_);
   EXPECT_EQ(st(1, "Ethernet1")->state(), Stp::discarding_) << "until its own forward delay";
   EXPECT_EQ(tree(1)->reRootPorts(), 0u);
}

// Regression: a designated port that was learning and becomes the root port forwarded at
// once, while the old root port, now designated, still forwarded (a loop through both).
TEST_F(MstiPortSmRoleTransitionsTest, ALearningPortBecomingRootWaitsForTheOldRootToStop) {
   rootPortIs(1, "Ethernet1");
   select(1, "Ethernet1", root);
   select(1, "Ethernet2", designated);
   forwardingDesignated(1, "Ethernet3");
   settle();
   ackAll();
   advanceAndSettle(20.05); // Ethernet2's fdWhile (max age, from disabled) expires: it learns
   ackAll();
   ASSERT_EQ(st(1, "Ethernet1")->state(), Stp::forwarding_);
   ASSERT_TRUE(st(1, "Ethernet2")->learn());
   ASSERT_FALSE(st(1, "Ethernet2")->forward());

   rootPortIs(1, "Ethernet2");
   select(1, "Ethernet1", designated);
   select(1, "Ethernet2", root);
   settle();
   EXPECT_TRUE(st(1, "Ethernet1")->reRoot()) << "REROOT came before the forwarding gate";
   EXPECT_FALSE(st(1, "Ethernet1")->forward());
   EXPECT_FALSE(st(1, "Ethernet2")->forward()) << "Ethernet1's hardware still forwards";
   ack(1, "Ethernet2");
   EXPECT_FALSE(st(1, "Ethernet2")->forward());
   ack(1, "Ethernet1");
   EXPECT_TRUE(st(1, "Ethernet2")->forward()) << "re-rooted once Ethernet1 discards";
}

TEST_F(MstiPortSmRoleTransitionsTest, FirstSelectionToAlternateOrBackupSettlesSynced) {
   for (Role role : {alternate, backup}) {
      SCOPED_TRACE(Stp::roleString(role));
      rebuild();
      MstiPortStatus* s = st(2, "Ethernet1");
      s->syncIs(true);
      s->reRootIs(true);
      select(2, "Ethernet1", role);
      settle();
      EXPECT_EQ(s->role(), role);
      EXPECT_TRUE(s->synced());
      EXPECT_FALSE(s->sync());
      EXPECT_FALSE(s->reRoot());
      EXPECT_EQ(sm(2, "Ethernet1")->fdWhileState(), Stp::timerDisabled);
      EXPECT_EQ(sm(2, "Ethernet1")->rbWhileState(), Stp::timerDisabled);
      EXPECT_EQ(s->state(), Stp::discarding_);
   }
}

TEST_F(MstiPortSmRoleTransitionsTest, RootPortBecomingAlternateWaitsForTheHardwareToDiscard) {
   forwardingRoot(1, "Ethernet1");

   rootPortIs(1, "Ethernet2");
   st(1, "Ethernet1")->syncedIs(false);
   select(1, "Ethernet1", alternate);
   settle();
   MstiPortSm* t = sm(1, "Ethernet1");
   EXPECT_EQ(st(1, "Ethernet1")->role(), alternate);
   EXPECT_FALSE(st(1, "Ethernet1")->learn());
   EXPECT_FALSE(st(1, "Ethernet1")->forward());
   EXPECT_EQ(t->rrWhileState(), Stp::timerRunning) << "recent root for a forward delay";
   EXPECT_FALSE(st(1, "Ethernet1")->synced()) << "ALTERNATE_PORT waits for the hardware";
   ack(1, "Ethernet1");
   EXPECT_TRUE(st(1, "Ethernet1")->synced());
   EXPECT_EQ(t->fdWhileState(), Stp::timerDisabled);
   EXPECT_EQ(t->rrWhileState(), Stp::timerRunning) << "ALTERNATE_PORT leaves rrWhile";
   advanceAndSettle(15.1);
   EXPECT_EQ(t->rrWhileState(), Stp::timerExpired);
}

// The exits of the alternate and backup roles arm the timers the standard holds while the
// port has the role.
TEST_F(MstiPortSmRoleTransitionsTest, LeavingAlternateOrBackupArmsForwardDelayAndRecentBackup) {
   struct Case {
      const char* meaning;
      Role old;
      Stp::Version version;
      Kiv::Seconds fdWhile; // sendRstp is set: forwardDelay is the hello time
      bool rbWhile;
   } cases[] = {
       {"alternate under MSTP: forwardDelay", alternate, Stp::mstpVersion_, 2.0, false},
       {"alternate under RSTP: the designated forward delay", alternate, Stp::rstpVersion_, 15.0,
        false},
       {"backup under MSTP", backup, Stp::mstpVersion_, 2.0, true},
       {"backup under RSTP", backup, Stp::rstpVersion_, 15.0, true},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      rebuild();
      versionIs(c.version);
      MstiPortSm* t = sm(1, "Ethernet2");
      select(1, "Ethernet2", c.old);
      settle();
      ASSERT_EQ(t->fdWhileState(), Stp::timerDisabled);
      ASSERT_EQ(t->rbWhileState(), Stp::timerDisabled);
      st(1, "Ethernet2")->selectedRoleIs(designated);
      EXPECT_TRUE(Stp::portRoleExitAlternateBackup(t));
      Kiv::Seconds exitAt = now();
      auto at = [&](Kiv::Seconds t) { advance(exitAt + t - now()); };
      // rbWhile: twice the designated hello time.
      struct Check {
         Kiv::Seconds time;
         Stp::MstiPortTimerState (MstiPortSm::*state)() const;
         Stp::MstiPortTimerState expected;
      };
      std::vector<Check> checks = {
          {c.fdWhile - 0.05, &MstiPortSm::fdWhileState, Stp::timerRunning},
          {c.fdWhile + 0.05, &MstiPortSm::fdWhileState, Stp::timerExpired},
          {3.95, &MstiPortSm::rbWhileState, c.rbWhile ? Stp::timerRunning : Stp::timerDisabled},
          {4.05, &MstiPortSm::rbWhileState, c.rbWhile ? Stp::timerExpired : Stp::timerDisabled},
      };
      std::sort(checks.begin(), checks.end(),
                [](const Check& a, const Check& b) { return a.time < b.time; });
      for (const Check& check : checks) {
         at(check.time);
         EXPECT_EQ((t->*check.state)(), check.expected) << check.time;
      }
      settle();
   }
}

TEST_F(MstiPortSmRoleTransitionsTest, DesignatedPortBecomingRootWithdrawsItsHelloRequest) {
   select(1, "Ethernet1", designated);
   select(1, "Ethernet2", root);
   settle();
   ackAll();
   ASSERT_TRUE(helloRequested(1, "Ethernet1"));
   // Ethernet2's hardware forwards: it stays a recent root, so Ethernet1 does not forward (and ask
   // for hellos for its topology change) at once.
   select(1, "Ethernet2", designated);
   select(1, "Ethernet1", root);
   settle();
   ASSERT_FALSE(st(1, "Ethernet1")->forward());
   EXPECT_EQ(st(1, "Ethernet1")->role(), root);
   EXPECT_FALSE(helloRequested(1, "Ethernet1"));
}

TEST_F(MstiPortSmRoleTransitionsTest, AnExpiredFdWhileOnAnAlternatePortIsDisabledAgain) {
   select(1, "Ethernet3", alternate);
   settle();
   sm(1, "Ethernet3")->doSetTimer(MstiPortSm::fdWhileId, 1.0);
   advanceAndSettle(1.5);
   EXPECT_EQ(sm(1, "Ethernet3")->fdWhileState(), Stp::timerDisabled);
}

TEST_F(MstiPortSmRoleTransitionsTest, NothingChangesWhileThePortIsNotSelectedOrAwaitsUpdtInfo) {
   for (bool updtInfo : {false, true}) {
      SCOPED_TRACE(updtInfo ? "updtInfo" : "not selected");
      MstiPortStatus* s = st(2, "Ethernet2");
      s->selectedRoleIs(root);
      s->selectedIs(updtInfo);
      s->updtInfoIs(updtInfo);
      EXPECT_FALSE(Stp::runPortRoleTransitions(sm(2, "Ethernet2")));
      EXPECT_EQ(s->role(), MstiPortStatus::disabled_);
      EXPECT_EQ(sm(2, "Ethernet2")->fdWhileState(), Stp::timerDisabled) << "no exit ran";
   }
}

// A root port at an MST-PVST border inconsistency neither learns nor forwards; one that
// forwards stops.
TEST_F(MstiPortSmRoleTransitionsTest, RootPortIsHeldDiscardingAtAnMstPvstBorderInconsistency) {
   forwardingRoot(1, "Ethernet1");
   ps("Ethernet1")->mstPvstBorderInconIs(true);
   settle();
   EXPECT_FALSE(st(1, "Ethernet1")->forward());
   EXPECT_FALSE(st(1, "Ethernet1")->learn());
   EXPECT_EQ(sm(1, "Ethernet1")->fdWhileState(), Stp::timerDisabled);
   ackAll();
   EXPECT_EQ(st(1, "Ethernet1")->state(), Stp::discarding_);
   advanceAndSettle(30.0);
   EXPECT_FALSE(st(1, "Ethernet1")->learn());
   ps("Ethernet1")->mstPvstBorderInconIs(false);
   settle();
   EXPECT_TRUE(st(1, "Ethernet1")->learn());
}

TEST_F(MstiPortSmRoleTransitionsTest, DesignatedPortDiscardsOnceForANewInconsistency) {
   MstiPortSm* t = sm(1, "Ethernet2");
   MstiPortStatus* s = st(1, "Ethernet2");
   select(1, "Ethernet2", designated);
   settle();
   ASSERT_EQ(s->state(), Stp::discarding_);
   advance(1.0);
   s->inconsistentUpdatedIs(true);
   s->loopGuardInconsistentIs(true);
   t->epochInc(1);
   settle();
   EXPECT_FALSE(s->inconsistentUpdated());
   EXPECT_EQ(t->fdWhileState(), Stp::timerRunning) << "the forward delay restarts";
   advanceAndSettle(30.0);
   EXPECT_FALSE(s->learn()) << "held while loop guard is inconsistent";
   s->loopGuardInconsistentIs(false);
   t->epochInc(1);
   settle();
   EXPECT_TRUE(s->learn());
}

TEST_F(MstiPortSmRoleTransitionsTest, DesignatedPortCountsAsSyncedOnlyOnceTheHardwareDiscards) {
   forwardingDesignated(2, "Ethernet1");
   MstiPortStatus* s = st(2, "Ethernet1");
   MstiPortSm* t = sm(2, "Ethernet1");
   s->agreedIs(false);
   s->syncedIs(false);
   t->doSetTimer(MstiPortSm::rrWhileId, 10.0);
   s->syncIs(true);
   t->epochInc(1);
   settle();
   EXPECT_FALSE(s->learn());
   EXPECT_FALSE(s->synced()) << "the hardware still forwards";
   EXPECT_EQ(t->rrWhileState(), Stp::timerRunning);
   ack(2, "Ethernet1");
   EXPECT_TRUE(s->synced());
   EXPECT_FALSE(s->sync());
   EXPECT_EQ(t->rrWhileState(), Stp::timerDisabled);
}

// Where designated and master ports differ: a disputed port that neither learns nor
// forwards, proposing, the hello request, learning on allSynced, and whether agreeing
// asks for a BPDU.
TEST_F(MstiPortSmRoleTransitionsTest, DesignatedAndMasterPortsDiffer) {
   struct Case {
      Role role;
      bool disputedKept;
      bool proposing;
      bool helloRequest;
      bool learnsOnAllSynced;
      bool agreementSendsBpdu;
   } cases[] = {{designated, true, true, true, false, true},
                {master, false, false, false, true, false}};
   for (const auto& c : cases) {
      SCOPED_TRACE(Stp::roleString(c.role));
      rebuild();
      MstiPortSm* t = sm(1, "Ethernet2");
      MstiPortStatus* s = st(1, "Ethernet2");
      select(1, "Ethernet1", alternate);
      select(1, "Ethernet3", alternate);
      settle();
      s->syncedIs(true);
      s->disputedIs(true);
      select(1, "Ethernet2", c.role);
      settle();
      EXPECT_EQ(s->disputed(), c.disputedKept);
      EXPECT_EQ(s->proposing(), c.proposing);
      EXPECT_EQ(helloRequested(1, "Ethernet2"), c.helloRequest);
      EXPECT_EQ(s->forward(), c.learnsOnAllSynced) << "a designated port waits for fdWhile";
      EXPECT_TRUE(s->agree()) << "every other port is synced";

      // A proposal from the other side, agreed at once.
      s->proposedIs(true);
      port("Ethernet2")->newInfoIs(false);
      t->epochInc(1);
      settle();
      EXPECT_FALSE(s->proposed());
      EXPECT_TRUE(s->agree());
      EXPECT_EQ(port("Ethernet2")->newInfo(), c.agreementSendsBpdu);
   }
}

TEST_F(MstiPortSmRoleTransitionsTest, MasterPortAgreementAsksForNoBpduButItsProposalDoes) {
   MstiPortSm* t = sm(2, "Ethernet3");
   MstiPortStatus* s = st(2, "Ethernet3");
   select(2, "Ethernet1", alternate);
   select(2, "Ethernet2", alternate);
   settle();
   select(2, "Ethernet3", master);
   settle();
   ASSERT_TRUE(s->agree()) << "MASTER_AGREED";
   port("Ethernet3")->newInfoIs(false);
   s->agreeIs(false);
   t->epochInc(1);
   settle();
   EXPECT_TRUE(s->agree());
   EXPECT_FALSE(port("Ethernet3")->newInfo()) << "MASTER_AGREED sends nothing";

   // With another port unsynchronised the proposal syncs the tree first.
   s->agreeIs(false);
   s->proposedIs(true);
   st(2, "Ethernet1")->syncedIs(false);
   t->epochInc(1);
   settle();
   EXPECT_TRUE(port("Ethernet3")->newInfo()) << "MASTER_PROPOSED";
   EXPECT_TRUE(st(2, "Ethernet1")->synced());
   // allSynced became true with Ethernet1's run; the master port sees it when it runs next.
   t->epochInc(1);
   settle();
   EXPECT_TRUE(s->agree());
}

// A master port with sync set and synced clear that neither learns nor forwards takes
// neither MASTER_DISCARD nor MASTER_LEARN; it learns only after MASTER_SYNCED.
TEST_F(MstiPortSmRoleTransitionsTest, MasterPortOutOfSyncNeitherDiscardsNorLearns) {
   MstiPortSm* t = sm(1, "Ethernet1");
   MstiPortStatus* s = st(1, "Ethernet1");
   // The hardware has not acknowledged discarding yet, so MASTER_SYNCED cannot fire; and
   // Ethernet3, not yet selected, keeps allSynced false.
   mstiPortHw(1, "Ethernet1")->portStateIs(Stp::learning_);
   s->syncIs(true);
   s->syncedIs(false);
   select(1, "Ethernet2", alternate);
   select(1, "Ethernet1", master);
   settle();
   t->doSetTimer(MstiPortSm::fdWhileId, INFINITY);
   t->epochInc(1);
   settle();
   EXPECT_EQ(s->role(), master);
   EXPECT_FALSE(s->learn()) << "fdWhile is zero, but the port must sync first";
   EXPECT_TRUE(s->sync());
   EXPECT_FALSE(s->disputed());
   mstiPortHw(1, "Ethernet1")->portStateIs(Stp::discarding_);
   settle();
   EXPECT_FALSE(s->sync()) << "MASTER_SYNCED";
   EXPECT_TRUE(s->learn()) << "MASTER_LEARN once sync is clear";
}

} // namespace
} // namespace EngineTesting
