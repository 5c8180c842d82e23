// The packet-port machine's guards in running networks: every BPDU on the wire takes the
// whole receive path of the receiving bridge.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/Network.h"
#include "sim/SupervisedBridge.h"
#include "testing/PlatformFixture.h"

namespace {

class PortGuardScenarioTest : public Testing::PlatformFixture {
protected:
   static Sim::Topology topology(const std::string& text) {
      std::istringstream in(text);
      return Sim::parseTopology(in, "test");
   }
   static std::string roles(const Sim::Network& net, const std::string& bridge) {
      std::ostringstream out;
      const Sim::BridgeView v = net.bridge(bridge)->view();
      for (const Sim::TreeView& t : v.trees) {
         for (const Sim::PortView& p : t.ports) {
            out << t.instance << "." << p.port << ":" << Sim::roleName(p.role) << " ";
         }
      }
      return out.str();
   }
};

//    B1 (edge port 1, BPDU guard) ---x--- B2
//    the link comes up at 5 s
TEST_F(PortGuardScenarioTest, BpduGuardOnAnEdgePortErrDisablesItWhenABridgeIsConnected) {
   Sim::Network net(topology("bridge B1 address 00:00:00:00:00:01 priority 4096\n"
                             "bridge B2 address 00:00:00:00:00:02\n"
                             "link B1.1 B2.1 down\n"
                             "link B1.2 B2.2\n"
                             "run 30\n"),
                    Sim::newSupervisedBridge, Sim::Version::rstp);
   net.start();
   net.bridge("B1")->portOptionIs(1, "edge");
   net.bridge("B1")->portOptionIs(1, "bpduguard");
   net.advance(5.0);
   EXPECT_FALSE(net.bridge("B1")->errdisabled(1));
   net.linkIs(Sim::PortRef{"B1", 1}, true);
   net.advance(5.0);
   EXPECT_TRUE(net.bridge("B1")->errdisabled(1));
   EXPECT_FALSE(net.bridge("B1")->errdisabled(2));
   // B1 keeps no port 1, and the tree keeps B1 as its root.
   const Sim::BridgeView b1 = net.bridge("B1")->view();
   ASSERT_NE(b1.tree(0), nullptr);
   EXPECT_EQ(b1.tree(0)->port(1), nullptr);
   EXPECT_EQ(net.bridge("B2")->view().tree(0)->root, b1.tree(0)->root);
}

//    B1 ---- B2
//     \      /      B1.9 -- B4, and a flood of 10,000 BPDUs a second arriving at B1.9
//       B3
TEST_F(PortGuardScenarioTest, AFloodedPortIsErrDisabledByTheLimiterAndTheRestKeepTheirTree) {
   Sim::Network net(topology("bridge B1 address 00:00:00:00:00:01 priority 4096\n"
                             "bridge B2 address 00:00:00:00:00:02\n"
                             "bridge B3 address 00:00:00:00:00:03\n"
                             "bridge B4 address 00:00:00:00:00:04 priority 61440\n"
                             "link B1.1 B2.1\n"
                             "link B2.2 B3.2\n"
                             "link B3.3 B1.3\n"
                             "link B1.9 B4.9\n"
                             "run 60\n"),
                    Sim::newSupervisedBridge, Sim::Version::rstp);
   net.start();
   net.bridge("B1")->portOptionIs(9, "ratelimit");
   net.advance(30.0);
   const std::string b1 = roles(net, "B1"), b2 = roles(net, "B2"), b3 = roles(net, "B3");
   const Sim::Frame* fromB4 = net.lastSent(Sim::PortRef{"B4", 9});
   ASSERT_NE(fromB4, nullptr);
   const Sim::Frame flood = *fromB4;

   // One second of 10,000 BPDUs; the limiter allows 400 in its 10 s interval.
   for (int i = 0; i < 10000 && !net.bridge("B1")->errdisabled(9); ++i) {
      net.inject(Sim::PortRef{"B1", 9}, flood);
      net.advance(0.0001);
   }
   EXPECT_TRUE(net.bridge("B1")->errdisabled(9));
   net.advance(10.0);
   EXPECT_FALSE(net.bridge("B1")->errdisabled(1));
   EXPECT_EQ(net.bridge("B1")->view().tree(0)->port(9), nullptr);
   EXPECT_EQ(roles(net, "B2"), b2);
   EXPECT_EQ(roles(net, "B3"), b3);
   std::string b1After = roles(net, "B1");
   EXPECT_EQ(b1After + "0.9:designated ", b1) << "B1 keeps every other port as it was";
}

} // namespace
