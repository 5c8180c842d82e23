// Received-information aging, loop guard, root guard and bridge assurance, on a bridge
// whose epochs run: BPDUs of a neighbour arrive on Ethernet1, time passes, and the tree
// port's role, state and inconsistency flags and the event-log messages are read back.
//
//    neighbour 4096.aa (root) ---- Ethernet1 [this bridge 32768.01] Ethernet2 ---- (silent)
#include <gtest/gtest.h>

#include "testing/Captures.h"
#include "tests/engine/MstPortSmFixture.h"

namespace {

using namespace EngineTesting;
using Stp::MstiPortStatus;

// Lower than the neighbour's address, so at equal priority this bridge would win the election. The
// tests therefore steer the outcome by priority alone: against this bridge's 32768, a BPDU at 4096
// is superior and one at 61440 is inferior.
const Weln::EthAddr ownAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0x01);

// The port role occupies bits 2 and 3 of the RST flags: 0x0C is role 3, designated, and 0x08 is
// role 2, root. Neither value sets the proposal, learning, forwarding or agreement bit.
constexpr U8 designatedRole = 0x0C;
constexpr U8 rootRole = 0x08;

class GuardsTest : public PortMachineFixture {
protected:
   // The port configurations are made here, ahead of start(), so that a test can set a guard or
   // network port before the bridge exists. The port number comes from the digit at index 8 of the
   // name: "Ethernet2" gives 2.
   void SetUp() override {
      PortMachineFixture::SetUp();
      config->bridgeAddrIs(ownAddr);
      config->forceProtocolVersionIs(Stp::rstpVersion_);
      for (const char* p : {"Ethernet1", "Ethernet2"}) {
         config->portConfigIs(p)->portNumberIs(p[8] == '1' ? 1 : 2);
      }
   }

   // The bridge with both ports enabled: no information yet, so that role selection makes
   // them designated, as the supervisor starts a port.
   void start() {
      // The bridge has to come first, since the statuses written below belong to its tree ports.
      // Marking the information aged and asking for reselection only prepares the change; epochInc
      // and the second of simulated time let the epoch carry it out.
      bridgeIs({}, {"Ethernet1", "Ethernet2"});
      portStatus("Ethernet1")->operPointToPointMacIs(true);
      for (const char* p : {"Ethernet1", "Ethernet2"}) {
         mstiPortStatus(0, p)->infoIsIs(MstiPortStatus::infoAged_);
      }
      mstiStatus(0)->reselectIs(true);
      treePort(0, "Ethernet1")->epochInc(1);
      advance(1.0);
   }

   // A designated RST BPDU of the neighbour, root of its tree at `priority`.
   static Bytes bpdu(U16 priority = 4096, U8 flags = designatedRole) {
      // Root and sending bridge are the same and the path cost stays 0, so the neighbour claims to
      // be the root itself. The default hello time of 2 s also stays, which makes three hello
      // times 6 s throughout these tests.
      NeighbourBpdu b;
      b.root = Stp::BridgeId(priority, 0, NeighbourBpdu::neighbour);
      b.bridge = b.root;
      b.flags = flags;
      return b.frame();
   }
   // Only delivers the frame. The tests advance the clock afterwards, so that the epoch has acted
   // on it before they read the port.
   void hear(const Bytes& frame) { receive("Ethernet1", frame); }

   MstiPortStatus* e1() const { return mstiPortStatus(0, "Ethernet1").ptr(); }
   static const char* roleText(Stp::MstiPortStatus::Role r) {
      // Used for failure messages only. The order must match the Role enumeration; the modulo
      // keeps an unexpected value inside the table, at the price of a wrong name.
      static const char* const names[] = {"disabled",   "root",   "alternate",
                                          "designated", "backup", "master"};
      return names[unsigned(r) % 6];
   }
};

TEST_F(GuardsTest, TheGuardSettingGivesTheGuardStatus) {
   struct Case {
      const char* meaning;
      bool portConfig;
      U8 guard;
      bool adminEdge;
      bool bridgeLoopGuard;
      MstiPortStatus::GuardStatus status;
   } cases[] = {
       {"an admin edge port has no guard", true, 3, true, true, MstiPortStatus::guardNone_},
       {"0 follows the bridge default, on", true, 0, false, true, MstiPortStatus::guardLoop_},
       {"0 follows the bridge default, off", true, 0, false, false, MstiPortStatus::guardNone_},
       {"2 is loop guard", true, 2, false, false, MstiPortStatus::guardLoop_},
       {"3 is root guard", true, 3, false, true, MstiPortStatus::guardRoot_},
       {"1 is no guard", true, 1, false, true, MstiPortStatus::guardNone_},
       {"any other value is no guard", true, 7, false, true, MstiPortStatus::guardNone_},
       {"no port configuration follows the default", false, 0, false, true,
        MstiPortStatus::guardLoop_},
   };
   // One bridge serves all the rows, so each row writes all three settings before the handler runs
   // and inherits nothing from the row before it.
   start();
   Stp::MstiPortSm* sm = treePort(0, "Ethernet1");
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      config->loopGuardEnabledIs(c.bridgeLoopGuard);
      config->portConfig("Ethernet1")->guardIs(c.guard);
      config->portConfig("Ethernet1")->adminEdgePortIs(c.adminEdge);
      // Detaches the configuration from the machine alone; the bridge's configuration still holds
      // it, which is how it can be put back once the status has been read. The handler is then
      // called directly, to recompute the guard from what the machine now sees.
      if (!c.portConfig) sm->portConfigIs(nullptr);
      sm->handleGuardIntfConfig();
      EXPECT_EQ(e1()->guardStatus(), c.status);
      sm->portConfigIs(config->portConfig("Ethernet1"));
   }
}

TEST_F(GuardsTest, AGuardChangeReportsTheOldGuardDisabledThenTheNewOneEnabled) {
   config->portConfig("Ethernet1")->guardIs(2);
   start();
   // Capturing starts after start(), so messages from the first application of loop guard are not
   // counted. The setter reports at once: no time passes before the messages are read.
   Testing::LogCapture log;
   config->portConfig("Ethernet1")->guardIs(3);
   ASSERT_EQ(log.messages().size(), 2u);
   EXPECT_EQ(log.messages()[0].id, "SPANTREE_LOOPGUARD_CONFIG_CHANGE");
   EXPECT_EQ(log.messages()[0].text, "Loop guard disabled on port Ethernet1.");
   EXPECT_EQ(log.messages()[1].id, "SPANTREE_ROOTGUARD_CONFIG_CHANGE");
   EXPECT_EQ(log.messages()[1].text, "Root guard enabled on port Ethernet1.");
   EXPECT_EQ(e1()->oldGuardStatus(), MstiPortStatus::guardRoot_);

   // An admin edge port has no guard; clearing admin edge makes the root guard again.
   log.clear();
   // The guard setting stays 3 throughout. Admin edge only overrides it, which is why clearing the
   // flag restores root guard without setting it again.
   config->portConfig("Ethernet1")->adminEdgePortIs(true);
   EXPECT_EQ(e1()->guardStatus(), MstiPortStatus::guardNone_);
   ASSERT_EQ(log.count("SPANTREE_ROOTGUARD_CONFIG_CHANGE"), 1u);
   EXPECT_EQ(log.messages().back().text, "Root guard disabled on port Ethernet1.");
   config->portConfig("Ethernet1")->adminEdgePortIs(false);
   EXPECT_EQ(e1()->guardStatus(), MstiPortStatus::guardRoot_);
}

TEST_F(GuardsTest, AgedInformationMakesARootPortDesignatedWithoutLoopGuard) {
   start();
   hear(bpdu());
   advance(1.0);
   // Precondition of the test: only a port that has taken the neighbour's information has
   // something to age. By the end of the next wait 8 s have passed since the BPDU, beyond its 6 s.
   ASSERT_EQ(e1()->role(), MstiPortStatus::root_);
   // Three hello times without a BPDU: the information ages.
   advance(7.0);
   EXPECT_EQ(e1()->infoIs(), MstiPortStatus::infoMine_) << "aged, then its own";
   EXPECT_EQ(e1()->role(), MstiPortStatus::designated_) << roleText(e1()->role());
   EXPECT_FALSE(e1()->loopGuardInconsistent());
   // Long enough for two forward delays of 15 s, the slow path through learning to forwarding when
   // no neighbour answers a proposal.
   advance(40.0);
   EXPECT_EQ(e1()->state(), Stp::forwarding_) << "nothing holds an unguarded port back";
}

TEST_F(GuardsTest, ALoopGuardedRootPortThatStopsHearingItsNeighbourIsHeldDiscarding) {
   config->portConfig("Ethernet1")->guardIs(2);
   start();
   hear(bpdu());
   // These 20 s outlast the 6 s life of the first BPDU, so a second one is needed to have a
   // current root port. The capture below begins only after that, and so counts just the block
   // that follows.
   advance(20.0);
   hear(bpdu());
   advance(1.0);
   ASSERT_EQ(e1()->role(), MstiPortStatus::root_);
   ASSERT_EQ(e1()->state(), Stp::forwarding_);

   Testing::LogCapture log;
   advance(7.0);
   EXPECT_TRUE(e1()->loopGuardInconsistent());
   EXPECT_EQ(e1()->role(), MstiPortStatus::designated_);
   EXPECT_EQ(e1()->state(), Stp::discarding_);
   ASSERT_EQ(log.count("SPANTREE_LOOPGUARD_BLOCK"), 1u);
   EXPECT_EQ(log.last("SPANTREE_LOOPGUARD_BLOCK")->text,
             "Loop guard blocking port Ethernet1 on MST0");
   // Twice the 30 s that two forward delays take, so a port that was merely waiting for its timers
   // would be forwarding by now.
   advance(60.0);
   EXPECT_EQ(e1()->state(), Stp::discarding_) << "no forwarding while inconsistent";

   // Any BPDU ends it before its information is processed.
   hear(bpdu());
   advance(0.5);
   EXPECT_FALSE(e1()->loopGuardInconsistent());
   EXPECT_EQ(log.count("SPANTREE_LOOPGUARD_UNBLOCK"), 1u);
   EXPECT_EQ(e1()->role(), MstiPortStatus::root_);
}

TEST_F(GuardsTest, ALoopGuardedDesignatedPortAgesWithoutInconsistency) {
   config->portConfig("Ethernet2")->guardIs(2);
   start();
   // Ethernet2 is the silent side: no test frame arrives there, so its role rests on the bridge's
   // own information from the start.
   MstiPortStatus* e2 = mstiPortStatus(0, "Ethernet2").ptr();
   ASSERT_EQ(e2->role(), MstiPortStatus::designated_);
   // Aging is only for received information: a designated port's own never expires.
   advance(60.0);
   EXPECT_FALSE(e2->loopGuardInconsistent());
}

TEST_F(GuardsTest, RootGuardRefusesSuperiorInformationUntilItStops) {
   config->portConfig("Ethernet1")->guardIs(3);
   start();
   Testing::LogCapture log;
   hear(bpdu());
   advance(0.5);
   EXPECT_TRUE(e1()->rootGuardInconsistent());
   EXPECT_EQ(e1()->role(), MstiPortStatus::designated_) << roleText(e1()->role());
   EXPECT_EQ(e1()->state(), Stp::discarding_);
   // Staying designated is not enough: had the neighbour's vector entered root selection, the
   // bridge would have taken 4096.aa as its root.
   EXPECT_EQ(stpiStatus()->cistRoot().addr(), ownAddr) << "the better root is not adopted";
   ASSERT_EQ(log.count("SPANTREE_ROOTGUARD_BLOCK"), 1u);
   EXPECT_EQ(log.last("SPANTREE_ROOTGUARD_BLOCK")->text,
             "Root guard blocking port Ethernet1 on MST0 ");

   // Superior information within three hello times keeps it, with no second message.
   for (int i = 0; i < 10; ++i) {
      // The gaps of 2 s stay below the 6 s limit, while the 20 s in total go well past it. The
      // block can last only if each superior BPDU restarts the timer.
      advance(2.0);
      hear(bpdu());
   }
   EXPECT_TRUE(e1()->rootGuardInconsistent());
   EXPECT_EQ(e1()->state(), Stp::discarding_);
   EXPECT_EQ(log.count("SPANTREE_ROOTGUARD_BLOCK"), 1u);

   // Three hello times of silence end it; the port goes on as designated.
   advance(6.5);
   EXPECT_FALSE(e1()->rootGuardInconsistent());
   EXPECT_EQ(log.count("SPANTREE_ROOTGUARD_UNBLOCK"), 1u);
   advance(40.0);
   EXPECT_EQ(e1()->role(), MstiPortStatus::designated_);
   EXPECT_EQ(e1()->state(), Stp::forwarding_);
}

TEST_F(GuardsTest, RootGuardReleasesOnInferiorRootRoleInformationNotOnInferiorDesignated) {
   config->portConfig("Ethernet1")->guardIs(3);
   start();
   hear(bpdu());
   advance(0.5);
   ASSERT_TRUE(e1()->rootGuardInconsistent());
   // 61440 is worse than this bridge's 32768. The two inferior BPDUs differ in the role flag
   // alone, so the role must decide the release. Only 1.5 s pass after the superior BPDU, too few
   // for the timer to be the cause.
   hear(bpdu(61440, designatedRole));
   advance(0.5);
   EXPECT_TRUE(e1()->rootGuardInconsistent()) << "inferior designated information";
   hear(bpdu(61440, rootRole));
   advance(0.5);
   EXPECT_FALSE(e1()->rootGuardInconsistent()) << "inferior root-role information";
}

TEST_F(GuardsTest, BridgeAssuranceHoldsANetworkPortUntilItHearsItsNeighbour) {
   config->portConfig("Ethernet1")->networkPortIs(true);
   start();
   EXPECT_FALSE(e1()->bridgeAssuranceStatus()) << "bridge assurance is off bridge-wide";

   Testing::LogCapture log;
   // Drops what start() sent, so that a frame found below must come from switching bridge
   // assurance on.
   clearSent();
   config->bridgeAssuranceIs(true);
   EXPECT_TRUE(e1()->bridgeAssuranceStatus());
   EXPECT_TRUE(e1()->bridgeAssureInconsistent());
   EXPECT_FALSE(mstiPortStatus(0, "Ethernet2")->bridgeAssuranceStatus()) << "not a network port";
   EXPECT_EQ(log.count("SPANTREE_INTERFACE_BRIDGE_ASSURANCE_ENTER"), 1u);
   EXPECT_EQ(log.last("SPANTREE_INTERFACE_BRIDGE_ASSURANCE_ENTER")->text,
             "Interface Ethernet1 in MST0 is entering the bridge assurance inconsistent state ");
   EXPECT_FALSE(sent("Ethernet1").empty()) << "a BPDU goes out at once";
   advance(40.0);
   EXPECT_EQ(e1()->state(), Stp::discarding_);

   // An inferior BPDU is enough: bridge assurance asks whether the neighbour is heard, not whether
   // its information wins.
   hear(bpdu(61440));
   advance(0.1);
   EXPECT_FALSE(e1()->bridgeAssureInconsistent());
   EXPECT_EQ(log.count("SPANTREE_INTERFACE_BRIDGE_ASSURANCE_EXIT"), 1u);

   // Three of the neighbour's hello times (2 s) without a BPDU.
   advance(5.5);
   EXPECT_FALSE(e1()->bridgeAssureInconsistent());
   advance(1.0);
   EXPECT_TRUE(e1()->bridgeAssureInconsistent());
   EXPECT_EQ(log.count("SPANTREE_INTERFACE_BRIDGE_ASSURANCE_ENTER"), 2u);

   config->portConfig("Ethernet1")->networkPortIs(false);
   EXPECT_FALSE(e1()->bridgeAssureInconsistent());
   EXPECT_EQ(log.count("SPANTREE_INTERFACE_BRIDGE_ASSURANCE_EXIT"), 2u);
   // Longer than the 6 s for which the timer can have been armed, so an expiry still pending would
   // fall within this wait.
   advance(10.0);
   EXPECT_FALSE(e1()->bridgeAssureInconsistent()) << "a later expiry does nothing";
}

TEST_F(GuardsTest, AHelloTimeOfZeroArmsTheBridgeAssuranceTimerForThreeSeconds) {
   config->portConfig("Ethernet1")->networkPortIs(true);
   config->bridgeAssuranceIs(true);
   start();
   NeighbourBpdu b;
   b.root = b.bridge = Stp::BridgeId(61440, 0, NeighbourBpdu::neighbour);
   // Three times a hello time of zero would expire at once, so the timer takes 3 s instead.
   b.helloTime = Stp::TimerVal(0, 0);
   hear(b.frame());
   advance(0.5);
   EXPECT_FALSE(e1()->bridgeAssureInconsistent());
   // Restarts the 3 s. The check 2.9 s later is 3.4 s after the first BPDU, so it holds only
   // because of this restart; 0.2 s more passes the limit.
   hear(b.frame());
   advance(2.9);
   EXPECT_FALSE(e1()->bridgeAssureInconsistent()) << "not re-entered on every BPDU";
   advance(0.2);
   EXPECT_TRUE(e1()->bridgeAssureInconsistent());
}

TEST_F(GuardsTest, ALogModeThatSuppressesMessagesStillBlocks) {
   config->portConfig("Ethernet1")->guardIs(3);
   config->portConfig("Ethernet1")->spanTreeLoggingIs(Interface::intfLoggingOff_);
   start();
   Testing::LogCapture log;
   hear(bpdu());
   advance(0.5);
   EXPECT_TRUE(e1()->rootGuardInconsistent());
   EXPECT_EQ(log.count("SPANTREE_ROOTGUARD_BLOCK"), 0u);
   advance(3.0);
   // Renews the block at 3.5 s. The final check comes 6.5 s after the first BPDU, when that one
   // alone would no longer hold the port.
   hear(bpdu());
   advance(3.0);
   EXPECT_EQ(e1()->state(), Stp::discarding_);
}

// Regression: an expiry of rcvdInfoWhile that finds no received information (delivered
// late, or left by a crafted message) reached a fatal assertion.
TEST_F(GuardsTest, AnExpiryWithoutReceivedInformationIsIgnored) {
   start();
   ASSERT_EQ(e1()->infoIs(), MstiPortStatus::infoMine_);
   Stp::MstiPortSm* sm = treePort(0, "Ethernet1");
   // Called directly, because a port with its own information has no such expiry due. The
   // information must stay as it is, while the timer is still recorded as expired.
   sm->handleRcvdInfoWhile();
   EXPECT_EQ(e1()->infoIs(), MstiPortStatus::infoMine_);
   EXPECT_EQ(sm->rcvdInfoWhileState(), Stp::timerExpired);
}

} // namespace
