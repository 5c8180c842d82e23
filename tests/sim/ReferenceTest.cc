// The reference computation the scenarios are judged by: roots and root ports by root
// path cost, then bridge id, then port id, and MST regions.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/Reference.h"

namespace {

Sim::Topology parse(const std::string& text) {
   std::istringstream in(text);
   return Sim::parseTopology(in, "t.topo");
}

const std::string threeBridges = R"(
   bridge B1 address 00:00:00:00:00:01 priority 4096
   bridge B2 address 00:00:00:00:00:02
   bridge B3 address 00:00:00:00:00:03
)";

TEST(ReferenceTest, RootPortsByCostThenDesignatedBridgeThenPort) {
   struct Case {
      const char* meaning;
      std::string links;
      unsigned b2RootPort;
      unsigned b3RootPort;
   } cases[] = {
       // B1 --- B2
       //   \    /
       //     B3
       {"triangle of equal costs: both straight to the root",
        "link B1.1 B2.1\nlink B1.2 B3.1\nlink B2.2 B3.2", 1, 1},
       {"the direct link costs more than the way round",
        "link B1.1 B2.1\nlink B1.2 B3.1 cost 100000\nlink B2.2 B3.2", 1, 2},
       {"equal costs both ways: the lower designated bridge wins over the lower own port",
        "link B1.1 B2.1 cost 10000\nlink B1.2 B3.2 cost 30000\nlink B2.2 B3.1 cost 20000", 1, 2},
       // Two links between B1 and B2, crossed: B2's port 2 faces B1's port 1.
       {"parallel links: the lower designated port wins over the lower own port",
        "link B1.1 B2.2\nlink B1.2 B2.1\nlink B2.3 B3.1", 2, 1},
   };
   for (const auto& c : cases) {
      auto t = parse(threeBridges + c.links);
      auto ref = Sim::computeReference(t);
      const auto& cist = ref.at(0);
      U64 root = Sim::bridgeIdValue(4096, 1);
      for (const char* b : {"B1", "B2", "B3"}) {
         EXPECT_EQ(cist.at(b).root, root) << c.meaning << ": " << b;
      }
      EXPECT_EQ(cist.at("B1").rootPort, 0u) << c.meaning;
      EXPECT_EQ(cist.at("B2").rootPort, c.b2RootPort) << c.meaning;
      EXPECT_EQ(cist.at("B3").rootPort, c.b3RootPort) << c.meaning;
   }
}

TEST(ReferenceTest, ADownLinkSplitsTheNetworkIntoTrees) {
   auto t = parse(threeBridges + "link B1.1 B2.1\nlink B2.2 B3.1 down");
   auto cist = Sim::computeReference(t).at(0);
   EXPECT_EQ(cist.at("B2").root, Sim::bridgeIdValue(4096, 1));
   EXPECT_EQ(cist.at("B3").root, Sim::bridgeIdValue(32768, 3));
   EXPECT_EQ(cist.at("B3").rootPort, 0u);
}

// Region R1: B1 (CIST root), B2. Region R2: B3, B4.
//
//   B1 ==== B2          (== internal, -- boundary)
//    |       |
//   B4 ==== B3
TEST(ReferenceTest, RegionsMeetAtTheirBoundary) {
   auto t = parse(R"(
      defaults version mstp
      region R1 revision 1 map 1=10
      region R2 revision 1 map 1=10
      bridge B1 address 00:00:00:00:00:01 priority 4096 region R1
      bridge B2 address 00:00:00:00:00:02 region R1 msti-priority 1=4096
      bridge B3 address 00:00:00:00:00:03 region R2
      bridge B4 address 00:00:00:00:00:04 region R2 msti-priority 1=4096
      link B1.1 B2.1
      link B3.1 B4.1
      link B2.2 B3.2
      link B1.2 B4.2
   )");
   auto ref = Sim::computeReference(t);
   const auto& cist = ref.at(0);
   U64 b1 = Sim::bridgeIdValue(4096, 1), b3 = Sim::bridgeIdValue(32768, 3);
   // B3 and B4 both reach R1 at external cost 20000; the lower id, B3, is R2's regional
   // root and B4 goes through it.
   EXPECT_EQ(cist.at("B3").root, b1);
   EXPECT_EQ(cist.at("B3").regionalRoot, b3);
   EXPECT_EQ(cist.at("B3").rootPort, 2u);
   EXPECT_EQ(cist.at("B3").rootPathCost, 20000u);
   EXPECT_EQ(cist.at("B4").regionalRoot, b3);
   EXPECT_EQ(cist.at("B4").rootPort, 1u);
   EXPECT_EQ(cist.at("B2").regionalRoot, b1);

   // MSTI 1 is a tree per region, rooted where its priority is lowest.
   const auto& msti = ref.at(1);
   EXPECT_EQ(msti.at("B1").root, Sim::bridgeIdValue(4096 + 1, 2));
   EXPECT_EQ(msti.at("B1").rootPort, 1u);
   EXPECT_EQ(msti.at("B2").rootPort, 0u);
   EXPECT_EQ(msti.at("B3").root, Sim::bridgeIdValue(4096 + 1, 4));
   EXPECT_EQ(msti.at("B3").rootPort, 1u);
}

TEST(ReferenceTest, RstpBridgesAreRegionsOfTheirOwn) {
   auto t = parse(threeBridges + "link B1.1 B2.1\nlink B2.2 B3.1");
   auto cist = Sim::computeReference(t).at(0);
   EXPECT_EQ(cist.at("B3").rootPathCost, 40000u);
   EXPECT_EQ(cist.at("B3").regionalRoot, Sim::bridgeIdValue(32768, 3));
}

} // namespace
