// The topology change machine: detection, propagation over the tree, TCN and
// acknowledgement on the CIST, and the flush requests each topology change makes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/engine/MstiPortSmHarness.h"

namespace EngineTesting {
namespace {

using Stp::MstiPortSm;

// Flush counts are compared as differences from a snapshot, because bringing a port up already
// makes flush requests of its own.
class MstiPortSmTopologyChangeTest : public TreePortHarness {
protected:
   // Every port of the tree a forwarding designated port, in ACTIVE; flush counts read
   // after this are the baseline.
   void forwardingTree(InstanceId id) {
      for (const Kiv::String8& p : threePorts) forwardingDesignated(id, p);
      // ackAll comes after settle, so that the hardware requests made while the machines settle
      // are answered too.
      settle();
      ackAll();
   }
   std::vector<U32> treeFlushes(InstanceId id) const {
      std::vector<U32> v;
      for (const Kiv::String8& p : threePorts) v.push_back(flushes(id, p));
      return v;
   }
   // Subtracts port by port, so the snapshot must be of the same tree, hold as many entries and be
   // taken after the last rebuild. The counts are unsigned: one that had gone down would show up
   // as a huge number.
   std::vector<U32> flushesSince(InstanceId id, const std::vector<U32>& before) const {
      std::vector<U32> v = treeFlushes(id);
      for (size_t i = 0; i < v.size(); ++i) v[i] -= before[i];
      return v;
   }
};

TEST_F(MstiPortSmTopologyChangeTest, FirstRunOfANewTreePortFlushesOnceAndStaysInactive) {
   // Both acknowledgement flags are set beforehand, so that finding them false at the end shows
   // that the first run cleared them.
   ps("Ethernet1")->tcAckIs(true);
   st(cist, "Ethernet1")->mstPvstTcAckIs(true);
   select(cist, "Ethernet1", MstiPortStatus::alternate_);
   settle();
   EXPECT_EQ(sm(cist, "Ethernet1")->tcSmState(), MstiPortSm::tcInactive);
   EXPECT_EQ(flushes(cist, "Ethernet1"), 1u);
   // Disabled, not expired: the first flush starts no tcWhile.
   EXPECT_EQ(sm(cist, "Ethernet1")->tcWhileState(), Stp::timerDisabled);
   EXPECT_FALSE(ps("Ethernet1")->tcAck());
   EXPECT_FALSE(st(cist, "Ethernet1")->mstPvstTcAck());
}

TEST_F(MstiPortSmTopologyChangeTest, APortThatStartsForwardingDetectsATopologyChange) {
   struct Case {
      const char* meaning;
      bool sendRstp;
      // With the usual defaults this is 2 + 1 = 3 seconds for hello time, and 20 + 15 = 35 seconds
      // for max age and forward delay.
      Kiv::Seconds tcWhile;
   } cases[] = {
       {"RSTP or MSTP: hello time plus one second", true, 3.0},
       {"STP: max age plus forward delay", false, 35.0},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      // A fresh engine for each row lets the checks below use absolute counts, such as a tcnCount
      // of exactly 1.
      rebuild();
      hwActiveIs(false);
      sendRstpIs(c.sendRstp);
      for (const Kiv::String8& p : threePorts) sm(1, p)->doSetOutOfDate();
      settle();
      // Cleared here so that newInfo being true later can be put down to the detection.
      port("Ethernet2")->newInfoIs(false);

      advance(0.3); // away from a whole second
      // An agreed designated port may forward without waiting for the forward delay, so a single
      // run takes it all the way to ACTIVE.
      st(1, "Ethernet2")->agreedIs(true);
      select(1, "Ethernet2", MstiPortStatus::designated_);
      sm(1, "Ethernet2")->doRunSm(); // only this port, so that the others are still marked

      EXPECT_EQ(sm(1, "Ethernet2")->tcSmState(), MstiPortSm::tcActive);
      EXPECT_EQ(sm(1, "Ethernet2")->tcWhileState(), Stp::timerRunning);
      EXPECT_TRUE(port("Ethernet2")->newInfo());
      for (const char* other : {"Ethernet1", "Ethernet3"}) {
         // In INACTIVE without learning, tcProp waits for LEARNING to clear it: no run.
         EXPECT_TRUE(st(1, other)->tcProp()) << other;
         EXPECT_EQ(sm(1, other)->tcSmState(), MstiPortSm::tcInactive) << other;
         EXPECT_FALSE(listed(1, other)) << other;
      }
      // Propagation marks the other ports of the tree and leaves out the one that detected the
      // change.
      EXPECT_FALSE(st(1, "Ethernet2")->tcProp());
      EXPECT_EQ(mstiStatus(1)->tcnCount(), 1u);
      // The recorded time is cut to a whole second. The 0.3 above makes that visible, since at a
      // whole second the cut and uncut times would be equal.
      EXPECT_EQ(mstiStatus(1)->lastTopologyChange(), std::floor(now()));
      EXPECT_EQ(mstiStatus(1)->lastTopologyChangePort(), "Ethernet2");
      EXPECT_EQ(mstiStatus(cist)->tcnCount(), 0u);

      // The two steps bracket the expiry: 2.95 and 3.05 seconds for RSTP, 34.95 and 35.05 for STP.
      advance(c.tcWhile - 0.05);
      EXPECT_EQ(sm(1, "Ethernet2")->tcWhileState(), Stp::timerRunning);
      advance(0.1);
      EXPECT_EQ(sm(1, "Ethernet2")->tcWhileState(), Stp::timerExpired);
      settle();
   }
}

TEST_F(MstiPortSmTopologyChangeTest, AnEdgePortThatStartsForwardingIsNoTopologyChange) {
   ps("Ethernet3")->operEdgePortIs(true);
   select(2, "Ethernet3", MstiPortStatus::designated_);
   settle();
   ackAll();
   // Forwarding is checked first, as a port that never got there would also show no topology
   // change. The edge port forwards while its topology change machine stays in LEARNING.
   EXPECT_EQ(st(2, "Ethernet3")->state(), Stp::forwarding_);
   EXPECT_EQ(sm(2, "Ethernet3")->tcSmState(), MstiPortSm::tcLearning);
   EXPECT_EQ(mstiStatus(2)->tcnCount(), 0u);
   EXPECT_EQ(sm(2, "Ethernet3")->tcWhileState(), Stp::timerDisabled);
}

TEST_F(MstiPortSmTopologyChangeTest, ARunningTcWhileIsNeverRestarted) {
   MstiPortSm* t = sm(1, "Ethernet1");
   t->doSetTimer(MstiPortSm::tcWhileId, 5.0);
   port("Ethernet1")->newInfoIs(false);
   advance(2.0);
   Stp::newTcWhile(t);
   // With tcWhile already running, newTcWhile does not ask for a transmission either.
   EXPECT_FALSE(port("Ethernet1")->newInfo());
   // 2.0 + 3.1 = 5.1 seconds, just past the 5.0 the timer was given at first.
   advance(3.1);
   EXPECT_EQ(t->tcWhileState(), Stp::timerExpired) << "still the first expiry";
}

// Ethernet1..3 forwarding designated ports of the tree; one of them is told of a topology
// change; 802.1Q-2005 13.36 names which ports flush.
TEST_F(MstiPortSmTopologyChangeTest, EachTopologyChangeFlushesExactlyTheOtherForwardingPorts) {
   // clang-format off
   struct Case {
      const char* meaning;
      InstanceId id;
      // Called only after rebuild and forwardingTree. It looks the port up through the fixture at
      // that moment, so it acts on the rebuilt engine's objects.
      std::function<void()> change;  // on Ethernet1
      std::vector<U32> flushed;
   } cases[] = {
      {"a received topology change", 1,
       [this] { st(1, "Ethernet1")->rcvdTcIs(true); }, {0, 1, 1}},
      {"a TCN on the CIST", cist, [this] { ps("Ethernet1")->rcvdTcnIs(true); },
       {0, 1, 1}},
      {"a TCN does not reach an MSTI", 2,
       [this] { ps("Ethernet1")->rcvdTcnIs(true); }, {0, 0, 0}},
      {"an edge port does not flush", 1,
       [this] {
          // Ethernet3 becomes an edge port when it is already forwarding, so it drops out of the
          // flush while Ethernet2 still takes part.
          ps("Ethernet3")->operEdgePortIs(true);
          st(1, "Ethernet1")->rcvdTcIs(true);
       },
       {0, 1, 0}},
   };
   // clang-format on
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      rebuild();
      forwardingTree(c.id);
      // The snapshots follow forwardingTree because ports that start forwarding cause flushes and
      // topology changes themselves.
      std::vector<U32> before = treeFlushes(c.id);
      std::vector<U32> cistBefore = treeFlushes(cist);
      U32 tcns = mstiStatus(c.id)->tcnCount();
      c.change();
      // Every port of the tree gets its turn, so that zeros in the TCN row for the MSTI come from
      // its machines disregarding the flag.
      for (const Kiv::String8& p : threePorts) sm(c.id, p)->epochInc(1);
      settle();
      EXPECT_EQ(flushesSince(c.id, before), c.flushed);
      if (c.id != cist) {
         // A change in an MSTI must leave the CIST's flush counts alone.
         EXPECT_EQ(flushesSince(cist, cistBefore), (std::vector<U32>{0, 0, 0}));
      }
      bool noticed = c.flushed != std::vector<U32>{0, 0, 0};
      // The count is per topology change, not per flushed port: {0, 1, 1} still adds 1.
      EXPECT_EQ(mstiStatus(c.id)->tcnCount() - tcns, noticed ? 1u : 0u);
      if (noticed) {
         EXPECT_EQ(mstiStatus(c.id)->lastTopologyChangePort(), "Ethernet1");
      }
      EXPECT_FALSE(st(c.id, "Ethernet1")->rcvdTc());
   }
}

TEST_F(MstiPortSmTopologyChangeTest, ATcnOnACistDesignatedPortIsAcknowledged) {
   forwardingTree(cist);
   // The same port forwards in both trees, since rcvdTcn belongs to the port and is visible to the
   // machines of both.
   forwardingDesignated(1, "Ethernet1");
   ackAll();
   advanceAndSettle(10.0); // every tcWhile from the start has ended
   MstiPortSm* cistPort = sm(cist, "Ethernet1");
   ASSERT_EQ(cistPort->tcWhileState(), Stp::timerExpired);
   U32 mstiTcns = mstiStatus(1)->tcnCount();

   ps("Ethernet1")->rcvdTcnIs(true);
   sm(1, "Ethernet1")->doRunSm(); // the MSTI first, while rcvdTcn is still set
   EXPECT_EQ(mstiStatus(1)->tcnCount(), mstiTcns);
   cistPort->epochInc(1);
   settle();
   EXPECT_EQ(cistPort->tcWhileState(), Stp::timerRunning);
   EXPECT_TRUE(ps("Ethernet1")->tcAck());
   EXPECT_FALSE(ps("Ethernet1")->rcvdTcn());
   EXPECT_EQ(mstiStatus(1)->tcnCount(), mstiTcns) << "only the CIST takes a TCN";
   // The MSTI's timer was not started again, although its machine ran while the TCN was set.
   EXPECT_EQ(sm(1, "Ethernet1")->tcWhileState(), Stp::timerExpired);
   EXPECT_EQ(mstiStatus(cist)->lastTopologyChangePort(), "Ethernet1");
}

TEST_F(MstiPortSmTopologyChangeTest, AnAcknowledgedRootPortEndsItsTopologyChange) {
   // Ethernet1 the root port, the others alternate: it re-roots at once and forwards.
   forwardingRoot(1, "Ethernet1");
   ASSERT_EQ(sm(1, "Ethernet1")->tcSmState(), MstiPortSm::tcActive);
   EXPECT_EQ(sm(1, "Ethernet1")->tcWhileState(), Stp::timerRunning);
   // The hello request goes with the running tcWhile and is gone once the acknowledgement has
   // stopped the timer.
   EXPECT_TRUE(helloRequested(1, "Ethernet1"));

   ps("Ethernet1")->rcvdTcAckIs(true);
   sm(1, "Ethernet1")->epochInc(1);
   settle();
   // Disabled rather than expired shows that the timer was stopped before its time.
   EXPECT_EQ(sm(1, "Ethernet1")->tcWhileState(), Stp::timerDisabled);
   EXPECT_FALSE(helloRequested(1, "Ethernet1"));
   EXPECT_FALSE(ps("Ethernet1")->rcvdTcAck());
}

TEST_F(MstiPortSmTopologyChangeTest, AForwardingPortThatBecomesAlternateFlushesOnceDiscarding) {
   forwardingDesignated(2, "Ethernet2");
   U32 before = flushes(2, "Ethernet2");
   // This change arrives together with the new role. It is cleared on the way through LEARNING and
   // adds no flush of its own.
   st(2, "Ethernet2")->rcvdTcIs(true);
   select(2, "Ethernet2", MstiPortStatus::alternate_);
   settle();
   EXPECT_EQ(sm(2, "Ethernet2")->tcSmState(), MstiPortSm::tcLearning);
   EXPECT_FALSE(st(2, "Ethernet2")->rcvdTc());
   EXPECT_EQ(flushes(2, "Ethernet2"), before) << "the hardware still forwards";
   // Until this acknowledgement the port waits in LEARNING. The ack lets it enter INACTIVE, and
   // that step makes the single flush.
   ack(2, "Ethernet2");
   EXPECT_EQ(sm(2, "Ethernet2")->tcSmState(), MstiPortSm::tcInactive);
   EXPECT_EQ(flushes(2, "Ethernet2"), before + 1);
}

// 802.1Q-2005 leaves ACTIVE for LEARNING on an edge port, whose entry clears tcProp.
TEST_F(MstiPortSmTopologyChangeTest, AnEdgePortInActiveDoesNotFlushForAPropagatedChange) {
   forwardingDesignated(1, "Ethernet3");
   U32 before = flushes(1, "Ethernet3");
   // The port is already in ACTIVE when it becomes an edge port, so both ways out of ACTIVE are
   // open at once: the propagated change, which would flush, and the edge port's exit to LEARNING,
   // which does not.
   ps("Ethernet3")->operEdgePortIs(true);
   st(1, "Ethernet3")->tcPropIs(true);
   sm(1, "Ethernet3")->epochInc(1);
   settle();
   EXPECT_EQ(flushes(1, "Ethernet3"), before);
   EXPECT_EQ(sm(1, "Ethernet3")->tcSmState(), MstiPortSm::tcLearning);
   // Still forwarding, so the missing flush is not due to the port having been blocked.
   EXPECT_EQ(st(1, "Ethernet3")->state(), Stp::forwarding_);
}

TEST_F(MstiPortSmTopologyChangeTest, ATreeOfOnePortPropagatesToNobody) {
   rebuildOver([this] { stableInit = false; }, false);
   treeIs(3);
   MstiPortSm* only = treePortIs(3, "Ethernet1");
   // Called directly, without a detected change. The calling port is left out of the marking, and
   // with no other port in the tree nothing is marked or listed.
   Stp::setTcPropTree(only);
   EXPECT_FALSE(st(3, "Ethernet1")->tcProp());
   EXPECT_FALSE(listed(3, "Ethernet1"));
}

} // namespace
} // namespace EngineTesting
