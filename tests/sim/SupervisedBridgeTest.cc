// A port that joins a running tree, on bridges whose supervisor defers the processing of
// the trees a change touches (0.2 s): it gets its role from the deferred run even when
// its neighbour says nothing, and a BPDU that arrives before that run counts.
//
//   B1 .1 --- .1 B2        B1 .2 --- .1 B3 (the link comes up at 10 s)
#include <gtest/gtest.h>

#include <sstream>

#include "sim/Network.h"
#include "sim/SupervisedBridge.h"
#include "testing/PlatformFixture.h"

namespace {

using Sim::PortRef;
using Sim::Role;

class SupervisedBridgeTest : public Testing::PlatformFixture {
protected:
   std::unique_ptr<Sim::Network> network(U16 b3Priority) {
      std::istringstream in(
          "bridge B1 address 00:00:00:00:00:01 priority 4096\n"
          "bridge B2 address 00:00:00:00:00:02\n"
          "bridge B3 address 00:00:00:00:00:03 priority " +
          std::to_string(b3Priority) +
          "\n"
          "link B1.1 B2.1\n"
          "link B1.2 B3.1 down\n");
      return std::make_unique<Sim::Network>(Sim::parseTopology(in, "join"),
                                            Sim::supervisedBridges(Sim::TreeProcessing::deferred),
                                            Sim::Version::rstp);
   }
   static Role role(const Sim::Network& net, const PortRef& p) {
      for (const Sim::BridgeView& b : net.views()) {
         const Sim::TreeView* t = b.name == p.bridge ? b.tree(0) : nullptr;
         const Sim::PortView* v = t ? t->port(p.port) : nullptr;
         if (v) return v->role;
      }
      return Role::disabled;
   }
};

// A port priority changed at the designated end moves the root port to the other of two
// parallel links (a mutation that kept the role passed every other test), and back.
//   B1 (root) .1 ------ .1 B2
//             .2 ------ .2
TEST_F(SupervisedBridgeTest, APortPriorityChangeMovesTheRootPortAcrossParallelLinks) {
   std::istringstream in(
       "bridge B1 address 00:00:00:00:00:01 priority 4096\n"
       "bridge B2 address 00:00:00:00:00:02\n"
       "link B1.1 B2.1\n"
       "link B1.2 B2.2\n");
   Sim::Network net(Sim::parseTopology(in, "parallel"), Sim::newSupervisedBridge,
                    Sim::Version::rstp);
   net.loopCheckIs(true);
   net.advance(10.0);
   ASSERT_EQ(role(net, {"B2", 1}), Role::root);
   ASSERT_EQ(role(net, {"B2", 2}), Role::alternate);
   struct Step {
      unsigned port;
      const char* priority;
      unsigned rootPort;
   } steps[] = {{2, "priority=64", 2}, {1, "priority=32", 1}, {1, "priority=128", 2}};
   for (const Step& s : steps) {
      SCOPED_TRACE(s.priority);
      net.bridge("B1")->portOptionIs(s.port, s.priority);
      net.advance(10.0);
      EXPECT_EQ(role(net, {"B2", s.rootPort}), Role::root);
      EXPECT_EQ(role(net, {"B2", 3 - s.rootPort}), Role::alternate);
   }
}

// Regression: a tree port started on a tree that had selected its roles stayed without a
// role while its neighbour sent nothing, the deferred run not reselecting its tree.
TEST_F(SupervisedBridgeTest, APortJoiningARunningTreeGetsItsRoleWithoutANeighbourSpeaking) {
   auto net = network(32768);
   net->silentIs("B3");
   net->advance(10.0);
   net->linkIs({"B1", 2}, true);
   net->advance(0.5);
   EXPECT_EQ(role(*net, {"B1", 2}), Role::designated);
   EXPECT_EQ(role(*net, {"B1", 1}), Role::designated);
}

// Regression: a BPDU that reached a tree port before the deferred run was judged against
// the port's all-zero priority vector and dropped as inferior; the better root was taken
// only with its next hello, 2 s later.
TEST_F(SupervisedBridgeTest, ABpduArrivingBeforeTheDeferredRunCounts) {
   auto net = network(0);
   net->advance(10.0);
   EXPECT_EQ(role(*net, {"B2", 1}), Role::root);
   net->linkIs({"B1", 2}, true);
   net->advance(0.5);
   EXPECT_EQ(role(*net, {"B1", 2}), Role::root);
   EXPECT_EQ(role(*net, {"B3", 1}), Role::designated);
   EXPECT_EQ(role(*net, {"B1", 1}), Role::designated);
}

} // namespace
