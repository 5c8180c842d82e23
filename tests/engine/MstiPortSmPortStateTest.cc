// The published port state: derived from learn and forward, paced by the hardware's
// acknowledgement, written to the hardware entity only when the follower cannot, and
// announced by "SPANTREE_INTERFACE_STATE".
#include <gtest/gtest.h>

#include "tests/engine/MstiPortSmHarness.h"

namespace EngineTesting {
namespace {

using Stp::MstiPortSm;
using Stp::PortState;

class MstiPortSmPortStateTest : public TreePortHarness {
protected:
   const Kiv::String8 p = "Ethernet2";
   MstiPortSm* t() const { return sm(1, p); }
   MstiPortStatus* s() const { return st(1, p); }
   Stp::MstiPortHw* h() const { return mstiPortHw(1, p).ptr(); }
   void flags(bool learn, bool forward) {
      s()->learnIs(learn);
      s()->forwardIs(forward);
   }
   void ruxIs(bool inProgress) {
      if (!supervisor->ruxState()) supervisor->ruxStateIs(Kiv::make<Stp::RuxState>("rux"));
      supervisor->ruxState()->ruxInProgressIs(inProgress);
   }
};

TEST_F(MstiPortSmPortStateTest, StateFollowsLearnAndForwardAndTheFollowerlessHardwareToo) {
   hwActiveIs(false);
   struct Case {
      bool learn;
      bool forward;
      PortState expected;
   } cases[] = {
       {true, false, Stp::learning_},
       {true, true, Stp::forwarding_},
       {false, false, Stp::discarding_},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(Stp::portStateString(c.expected));
      flags(c.learn, c.forward);
      t()->doSetPortState();
      EXPECT_EQ(s()->state(), c.expected);
      EXPECT_EQ(h()->portState(), c.expected);
      EXPECT_FALSE(listed(1, p)) << "the self-acknowledgement starts nothing";
   }
   EXPECT_EQ(s()->transitionsToForwardingCount(), 1u);
}

TEST_F(MstiPortSmPortStateTest, AnUnchangedStateWritesNothing) {
   Testing::LogCapture log;
   hwActiveIs(false);
   am()->deferAllNotificationsIs(true); // the report waits; only doSetPortState runs
   h()->portStateIs(Stp::forwarding_);  // left by a follower that has stopped
   t()->doSetPortState();
   EXPECT_EQ(s()->state(), Stp::discarding_);
   EXPECT_EQ(h()->portState(), Stp::forwarding_);
   EXPECT_EQ(log.count("SPANTREE_INTERFACE_STATE"), 0u);
   am()->deferAllNotificationsIs(false);
   am()->runPending();
}

TEST_F(MstiPortSmPortStateTest, OnlyOneStateIsUnacknowledgedAtATime) {
   flags(true, false);
   t()->doSetPortState();
   EXPECT_EQ(s()->state(), Stp::learning_);
   EXPECT_EQ(h()->portState(), Stp::discarding_) << "the follower writes it, not the engine";

   flags(true, true);
   t()->doSetPortState();
   EXPECT_EQ(s()->state(), Stp::learning_) << "held until learning is acknowledged";

   // Flag changes made during the hold are not published one by one.
   flags(false, false);
   t()->doSetPortState();
   flags(true, true);
   EXPECT_EQ(s()->state(), Stp::learning_);

   U32 unstable = supervisor->unstableGenId();
   h()->portStateIs(Stp::learning_);
   EXPECT_EQ(s()->state(), Stp::forwarding_);
   EXPECT_EQ(supervisor->unstableGenId() - unstable, 1u);
   EXPECT_TRUE(listed(1, p));
   settle();

   // An acknowledgement of what is published, with nothing new: counted, run, no change.
   unstable = supervisor->unstableGenId();
   h()->portStateIs(Stp::forwarding_);
   EXPECT_EQ(s()->state(), Stp::forwarding_);
   EXPECT_EQ(supervisor->unstableGenId() - unstable, 1u);
   EXPECT_TRUE(listed(1, p));
   EXPECT_EQ(s()->transitionsToForwardingCount(), 1u);
}

TEST_F(MstiPortSmPortStateTest, DuringAFastUpgradeEveryChangeIsPublishedAndWrittenAtOnce) {
   ruxIs(true);
   flags(true, false);
   t()->doSetPortState();
   flags(true, true);
   t()->doSetPortState();
   EXPECT_EQ(s()->state(), Stp::forwarding_);
   EXPECT_EQ(h()->portState(), Stp::forwarding_);
   settle();
   // The follower's reports are ignored meanwhile.
   U32 unstable = supervisor->unstableGenId();
   h()->portStateIs(Stp::discarding_);
   EXPECT_EQ(supervisor->unstableGenId(), unstable);
   EXPECT_FALSE(listed(1, p));
   ruxIs(false);
}

TEST_F(MstiPortSmPortStateTest, TheAcknowledgementHandlerWaitsForInitialisation) {
   t()->initializedIs(false);
   flags(true, false);
   t()->doSetPortState();
   flags(true, true);
   U32 unstable = supervisor->unstableGenId();
   h()->portStateIs(Stp::learning_);
   EXPECT_EQ(s()->state(), Stp::learning_);
   EXPECT_EQ(supervisor->unstableGenId(), unstable);
   t()->initializedIs(true);
}

// Regression: a late report from a follower that has stopped left the hardware entity
// lagging for good, and with it every transition that waits for the hardware.
TEST_F(MstiPortSmPortStateTest, ALateReportAfterTheFollowerStoppedIsTakenAsAcknowledged) {
   flags(true, false);
   t()->doSetPortState();
   am()->deferAllNotificationsIs(true);
   h()->portStateIs(Stp::learning_); // acknowledged, but the report is delivered late
   flags(false, false);
   t()->doSetPortState();
   EXPECT_EQ(s()->state(), Stp::discarding_);
   h()->activeIs(false); // the follower stops before it acknowledges discarding
   am()->deferAllNotificationsIs(false);
   am()->runPending();
   EXPECT_EQ(h()->portState(), Stp::discarding_);
   EXPECT_TRUE(listed(1, p)) << "transitions waiting for the hardware run again";
}

// Regression: a tree port waiting for an acknowledgement when its follower stopped waited
// for good (it stayed learning).
TEST_F(MstiPortSmPortStateTest, AFollowerThatStopsBeforeItAcknowledgesHandsTheStateBack) {
   flags(true, false);
   t()->doSetPortState();
   flags(true, true);
   t()->doSetPortState();
   ASSERT_EQ(s()->state(), Stp::learning_) << "held until learning is acknowledged";
   ASSERT_EQ(h()->portState(), Stp::discarding_);
   settle();
   U32 unstable = supervisor->unstableGenId();
   h()->activeIs(false);
   EXPECT_EQ(h()->portState(), Stp::learning_) << "the machine writes what it published";
   EXPECT_EQ(supervisor->unstableGenId() - unstable, 1u);
   EXPECT_TRUE(listed(1, p)) << "transitions waiting for the hardware run again";
   t()->doSetPortState(); // as they do
   EXPECT_EQ(s()->state(), Stp::forwarding_);
   EXPECT_EQ(h()->portState(), Stp::forwarding_);
}

TEST_F(MstiPortSmPortStateTest, TheStateMessageNamesThePortInstanceAndBothStates) {
   using Interface::IntfLoggingMode;
   struct Case {
      const char* meaning;
      IntfLoggingMode global;
      IntfLoggingMode port;
      bool logged;
   } cases[] = {
       {"port on", Interface::intfLoggingOff_, Interface::intfLoggingOn_, true},
       {"port off", Interface::intfLoggingOn_, Interface::intfLoggingOff_, false},
       {"port default, global on", Interface::intfLoggingOn_, Interface::intfLoggingDefault_, true},
       {"port default, global off", Interface::intfLoggingOff_, Interface::intfLoggingDefault_,
        false},
   };
   hwActiveIs(false);
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      advance(10.0); // past the rate limit of the same message from the case before
      Testing::LogCapture log;
      config->spanTreeLoggingIs(c.global);
      portConfig(p)->spanTreeLoggingIs(c.port);
      flags(true, false);
      t()->doSetPortState();
      flags(true, true);
      t()->doSetPortState();
      EXPECT_EQ(s()->state(), Stp::forwarding_) << "logged or not, the state changes";
      EXPECT_EQ(log.count("SPANTREE_INTERFACE_STATE"), c.logged ? 2u : 0u);
      if (const Testing::CapturedLog* m = log.last("SPANTREE_INTERFACE_STATE")) {
         EXPECT_EQ(m->severity, 6);
         ASSERT_EQ(m->args.size(), 4u);
         EXPECT_EQ(m->args[0], p);
         EXPECT_EQ(m->args[1], Stp::instanceIdToCliName("Mst1", 1));
         EXPECT_EQ(m->args[2], Stp::portStateString(Stp::learning_));
         EXPECT_EQ(m->args[3], Stp::portStateString(Stp::forwarding_));
      }
      flags(false, false);
      t()->doSetPortState();
   }
}

} // namespace
} // namespace EngineTesting
