// Loop guard and root guard on bridges built from configuration. The guards
// keep a port out of the tree that 802.1Q alone would build, so these scenarios check
// the guarded port and that nothing forwards around a loop, not the reference tree.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/Invariants.h"
#include "sim/Network.h"
#include "sim/SupervisedBridge.h"
#include "testing/PlatformFixture.h"

namespace {

class GuardScenarioTest : public Testing::PlatformFixture,
                          public ::testing::WithParamInterface<Sim::Version> {
protected:
   static Sim::Topology topology(const std::string& text) {
      std::istringstream in(text);
      return Sim::parseTopology(in, "guards.topo");
   }

   static const Sim::PortView* portView(const std::vector<Sim::BridgeView>& views,
                                        const std::string& bridge, unsigned port) {
      for (const auto& b : views) {
         if (b.name == bridge) return b.tree(0) ? b.tree(0)->port(port) : nullptr;
      }
      return nullptr;
   }
};

// B3 falls silent: its designated port stops sending to B2's root port, a one-way
// failure as B2 sees it. Without loop guard B2.2 would become designated and forward;
// with it, B2.2 goes inconsistent and stays discarding.
//
//        B1 -1--- 200,000 ---1- B2
//        2|                     |2  (loop guard)
//        2|                     |1
//        B3 -------------------'
TEST_P(GuardScenarioTest, ALoopGuardedRootPortThatStopsHearingGoesInconsistent) {
   for (bool guarded : {false, true}) {
      SCOPED_TRACE(guarded ? "loop guard" : "no guard");
      Testing::resetPlatform();
      Sim::Topology topo = topology(
          "bridge B1 address 00:00:00:00:00:01 priority 4096\n"
          "bridge B2 address 00:00:00:00:00:02\n"
          "bridge B3 address 00:00:00:00:00:03 priority 8192\n"
          "link B1.1 B2.1 cost 200000\n"
          "link B1.2 B3.2\n"
          "link B2.2 B3.1\n" +
          std::string(guarded ? "guard B2.2 loop\n" : ""));
      topo.versionIs(GetParam());
      Sim::Network net(topo, Sim::newSupervisedBridge, GetParam());
      net.advance(60.0);
      std::vector<Sim::BridgeView> views = net.views();
      const Sim::PortView* p = portView(views, "B2", 2);
      ASSERT_TRUE(p);
      ASSERT_EQ(p->role, Sim::Role::root) << "the cheap way to B1 is through B3";

      net.silentIs("B3");
      net.advance(60.0);
      views = net.views();
      p = portView(views, "B2", 2);
      ASSERT_TRUE(p);
      if (guarded) {
         EXPECT_EQ(p->role, Sim::Role::designated);
         EXPECT_EQ(p->state, Sim::PortState::discarding) << "held: B3 may still forward";
      } else {
         EXPECT_EQ(p->state, Sim::PortState::forwarding) << "aged out, designated";
      }
      EXPECT_EQ(portView(views, "B2", 1)->role, Sim::Role::root);
   }
}

// B1 is better than anything behind B2, whose port facing it has root guard: B2.1
// refuses B1's information and stays designated and discarding for good, and B2 and B3
// keep B2 as their root.
//
//   B1 (better) -1---1- B2 (root guard on 1) -2---1- B3
// B1, better than B2 and B3, in front of B2.
const char* const betterBridgeInFront =
    "bridge B1 address 00:00:00:00:00:01 priority 4096\n"
    "bridge B2 address 00:00:00:00:00:02 priority 8192\n"
    "bridge B3 address 00:00:00:00:00:03\n"
    "link B1.1 B2.1\n"
    "link B2.2 B3.1\n";

TEST_P(GuardScenarioTest, ARootGuardedPortFacingABetterBridgeStaysDiscarding) {
   Sim::Topology topo = topology(std::string(betterBridgeInFront) + "guard B2.1 root\n");
   topo.versionIs(GetParam());
   Sim::Network net(topo, Sim::newSupervisedBridge, GetParam());
   net.loopCheckIs(true);
   for (int i = 0; i < 6; ++i) {
      net.advance(20.0);
      std::vector<Sim::BridgeView> views = net.views();
      const Sim::PortView* guarded = portView(views, "B2", 1);
      ASSERT_TRUE(guarded);
      EXPECT_EQ(guarded->role, Sim::Role::designated) << "after " << 20 * (i + 1) << " s";
      EXPECT_EQ(guarded->state, Sim::PortState::discarding) << "after " << 20 * (i + 1) << " s";
      EXPECT_EQ(portView(views, "B3", 1)->role, Sim::Role::root);
      for (const auto& b : views) {
         if (b.name != "B1") {
            EXPECT_EQ(b.tree(0)->root & 0xFFFFFFFFFFFFull, 2u) << b.name;
         }
      }
      EXPECT_TRUE(Sim::checkNoForwardingLoop(net.topology(), views).empty());
   }
}

// Root guard turned on at a root port refuses the repeats of the information the port
// already holds as it refuses superior information (a mutation that left repeats alone
// passed every other test).
//
//   B1 (better) -1---1- B2 -2---1- B3
TEST_P(GuardScenarioTest, RootGuardTurnedOnAtARootPortRefusesTheRepeatedInformation) {
   Sim::Topology topo = topology(betterBridgeInFront);
   topo.versionIs(GetParam());
   Sim::Network net(topo, Sim::newSupervisedBridge, GetParam());
   net.advance(60.0);
   ASSERT_EQ(portView(net.views(), "B2", 1)->role, Sim::Role::root);
   net.bridge("B2")->portOptionIs(1, "rootguard");
   net.advance(10.0);
   std::vector<Sim::BridgeView> views = net.views();
   EXPECT_EQ(portView(views, "B2", 1)->role, Sim::Role::designated);
   EXPECT_EQ(portView(views, "B2", 1)->state, Sim::PortState::discarding);
   EXPECT_EQ(views[1].tree(0)->root & 0xFFFFFFFFFFFFull, 2u) << "B2 is its own root";
}

INSTANTIATE_TEST_SUITE_P(Versions, GuardScenarioTest,
                         ::testing::Values(Sim::Version::stp, Sim::Version::rstp,
                                           Sim::Version::mstp),
                         [](const auto& info) { return Sim::versionName(info.param); });

} // namespace
