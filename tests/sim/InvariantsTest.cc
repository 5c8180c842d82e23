// The checks run after every phase, on hand-made views of a triangle.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "sim/Invariants.h"

namespace {

using Sim::PortState;
using Sim::Role;

// B1 is the root; B3's port 2 (towards B2) is the alternate.
//
//   B1.1 --- B2.1
//   B1.2 --- B3.1
//   B2.2 --- B3.2
const char* triangle = R"(
   bridge B1 address 00:00:00:00:00:01 priority 4096
   bridge B2 address 00:00:00:00:00:02
   bridge B3 address 00:00:00:00:00:03
   link B1.1 B2.1
   link B1.2 B3.1
   link B2.2 B3.2
   expect B3.2 role alternate
   expect converge-within 2
)";

Sim::Topology topology() {
   std::istringstream in(triangle);
   return Sim::parseTopology(in, "t.topo");
}

// Views of the finished tree, in the order B1, B2, B3, for a test to damage. They agree on B1 as
// root, and B3.2 alone discards, which breaks the ring.
std::vector<Sim::BridgeView> converged() {
   U64 root = Sim::bridgeIdValue(4096, 1);
   auto bridge = [&](const char* name, U64 regionalRoot, std::vector<Sim::PortView> ports) {
      Sim::BridgeView b;
      b.name = name;
      // Tree 0 is the CIST. The digit in the name picks the root path cost: 0 for B1, and 20000,
      // one link, for the other two.
      b.trees.push_back(Sim::TreeView{0, root, regionalRoot, ports, name[1] == '1' ? 0u : 20000u});
      return b;
   };
   // clang-format off
   return {
      bridge("B1", root, {{1, Role::designated, PortState::forwarding},
                          {2, Role::designated, PortState::forwarding}}),
      bridge("B2", Sim::bridgeIdValue(32768, 2), {{1, Role::root, PortState::forwarding},
                                                  {2, Role::designated, PortState::forwarding}}),
      bridge("B3", Sim::bridgeIdValue(32768, 3), {{1, Role::root, PortState::forwarding},
                                                  {2, Role::alternate, PortState::discarding}}),
   };
   // clang-format on
}

// The bridge is an index from 0 but the port a number from 1, so port(v, 2, 2) is B3.2. It returns
// a reference into the views for editing in place, and needs the bridge to have a tree.
Sim::PortView& port(std::vector<Sim::BridgeView>& views, size_t bridge, size_t port) {
   return views[bridge].trees[0].ports[port - 1];
}

// The baseline for the other tests: they damage these same views, so a finding there can be put
// down to the damage.
TEST(InvariantsTest, AConvergedTrianglePassesEveryCheck) {
   auto t = topology();
   auto views = converged();
   EXPECT_EQ(Sim::checkInvariants(t, views), Sim::Findings{});
   EXPECT_EQ(Sim::checkReference(t, Sim::computeReference(t), views), Sim::Findings{});
   EXPECT_EQ(Sim::checkExpectations(t, 0, Sim::Version::rstp, views, 1.5), Sim::Findings{});
}

// The whole list of findings is compared, so a break must yield its own message and no side
// effects. Each edit is therefore kept small: a root port turned designated still forwards, and B3
// stays joined to B1.
TEST(InvariantsTest, EachBrokenInvariantIsNamed) {
   struct Case {
      const char* meaning;
      std::function<void(std::vector<Sim::BridgeView>&)> breakIt;
      Sim::Findings findings;
   } cases[] = {
       {"the alternate forwards",
        [](auto& v) {
           // Designated and not root, so B3 still has one root port and the loop is the sole
           // finding.
           port(v, 2, 2) = {2, Role::designated, PortState::forwarding};
        },
        {"Cist: forwarding link B2.2-B3.2 closes a loop"}},
       {"a bridge knows another root",
        [](auto& v) { v[1].trees[0].root = Sim::bridgeIdValue(32768, 2); },
        {"Cist: B2 knows root 32768.00:00:00:00:00:02, B1 knows 4096.00:00:00:00:00:01"}},
       {"a bridge without a root port",
        [](auto& v) { port(v, 2, 1).role = Role::designated; },
        {"Cist: B3 has 0 root ports, expected 1"}},
       {"the root with a root port",
        [](auto& v) { port(v, 0, 1).role = Role::root; },
        {"Cist: root bridge B1 has root port B1.1"}},
       {"a bridge cut off",
        [](auto& v) { port(v, 1, 1).state = PortState::learning; },
        {"Cist: forwarding ports do not join B2 to B1"}},
       {"a missing tree", [](auto& v) { v[2].trees.clear(); }, {"Cist: B3 has no such tree"}},
   };
   auto t = topology();
   for (const auto& c : cases) {
      // Made anew for each case, since breakIt edits the views in place.
      auto views = converged();
      c.breakIt(views);
      EXPECT_EQ(Sim::checkInvariants(t, views), c.findings) << c.meaning;
   }
}

TEST(InvariantsTest, ReferenceAndExpectationsNameBridgePortExpectedAndActual) {
   auto t = topology();
   auto views = converged();
   // B3 through B2 instead of straight to the root.
   port(views, 2, 1) = {1, Role::alternate, PortState::discarding};
   // Forwarding still forms a tree, B1 to B2 to B3, so this is a valid shape that merely differs
   // from the reference.
   port(views, 2, 2) = {2, Role::root, PortState::forwarding};
   EXPECT_EQ(Sim::checkReference(t, Sim::computeReference(t), views),
             Sim::Findings{"Cist: B3 root port expected B3.1, actual B3.2"});
   // Both expect lines fail: B3.2 is now root, and 2.5 s exceeds the 2 s allowed. Findings keep
   // the order of the lines in the text.
   EXPECT_EQ(Sim::checkExpectations(t, 0, Sim::Version::rstp, views, 2.5),
             (Sim::Findings{"t.topo:8: Cist: B3.2 role expected alternate, actual root",
                            "t.topo:9: converged after 2.5 s, expected within 2 s"}));
   // Expectations of other phases are not checked.
   EXPECT_EQ(Sim::checkExpectations(t, 1, Sim::Version::rstp, views, 2.5), Sim::Findings{});
}

} // namespace

namespace {

TEST(InvariantsTest, AtEveryInstantOnlyALoopCounts) {
   auto t = topology();
   auto views = converged();
   port(views, 1, 1).state = PortState::learning; // B2 cut off: not converged, no loop
   EXPECT_EQ(Sim::checkNoForwardingLoop(t, views), Sim::Findings{});
   // Has to be undone first: with B2.1 still learning, opening B3.2 would give a chain and not a
   // loop.
   port(views, 1, 1).state = PortState::forwarding;
   port(views, 2, 2) = {2, Role::designated, PortState::forwarding};
   // Roots and costs are untouched, so nothing points to stale information and the label is
   // "other".
   EXPECT_EQ(Sim::checkNoForwardingLoop(t, views),
             Sim::Findings{"Cist: forwarding link B2.2-B3.2 closes a loop (other)"});
}

// A loop kept by stale root information (a root no bridge holds any more, or a path
// shorter than any there is) is told from any other loop.
TEST(InvariantsTest, ALoopIsLabelledStaleRootWhenABridgeOnItKnowsAVanishedRootOrAPathTooShort) {
   auto t = topology();
   auto views = converged();
   port(views, 2, 2) = {2, Role::designated, PortState::forwarding};
   // Address 9 belongs to no bridge in the triangle, so B3 now holds a root that does not exist.
   views[2].trees[0].root = Sim::bridgeIdValue(4096, 9);
   Sim::Findings found = Sim::checkNoForwardingLoop(t, views);
   // An assertion, because found[0] is read next and would be out of range on an empty list.
   ASSERT_EQ(found.size(), 1u);
   EXPECT_TRUE(Sim::staleRootLoop(found[0])) << found[0];
   EXPECT_NE(found[0].find("B3 knows root"), std::string::npos) << found[0];
   // The root that is, at a cost below any path there: information from before a failure.
   views[2].trees[0].root = Sim::bridgeIdValue(4096, 1);
   // B3's cheapest way to B1 is the direct link at 20000, so 10000 is impossible. The root was put
   // right just before, leaving the cost as the one sign of staleness, while the loop through B3.2
   // remains.
   views[2].trees[0].rootPathCost = 10000;
   found = Sim::checkNoForwardingLoop(t, views);
   ASSERT_EQ(found.size(), 1u);
   EXPECT_TRUE(Sim::staleRootLoop(found[0])) << found[0];
   EXPECT_NE(found[0].find("B3 knows root 4096.00:00:00:00:00:01 at cost 10000"), std::string::npos)
       << found[0];
}

} // namespace
