// The simulator's topology files: what a file says, and the mistakes it refuses.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/Topology.h"

namespace {

// The name passed here becomes the prefix of error messages, as in "t.topo:2: ...", which the
// refusal cases compare in full.
Sim::Topology parse(const std::string& text) {
   std::istringstream in(text);
   return Sim::parseTopology(in, "t.topo");
}

TEST(TopologyTest, ReadsBridgesLinksEventsAndExpectations) {
   auto t = parse(R"(
      # two MSTIs, B1 the CIST root
      defaults version mstp hello 1 tx-hold 3 link-delay 0.002 region R1
      region R1 revision 7 map 1=10-19,30 2=20-29
      bridge B1 address 00:00:00:00:00:01 priority 4096 msti-priority 2=8192
      bridge B2 address 02:00:00:00:00:0a version rstp
      link B1.1 B2.1 cost 2000
      link B1.2 B2.2 down
      expect B2.1 role root
      at 10 link-down B1.1
      at 10 priority B2 0 msti 1
      expect when mstp B1.2 role designated msti 2
      at 20.5 link-up B1.2
      expect converge-within 3
      run 30
   )");
   ASSERT_EQ(t.bridges.size(), 2u);
   const auto& b1 = t.bridges[0];
   // The address is held as one number, its last byte lowest, so 00:00:00:00:00:01 reads as 1.
   EXPECT_EQ(b1.address, 1u);
   EXPECT_EQ(b1.priority, 4096);
   // B1 names neither version nor region, so both come from the defaults line, and the region
   // brings its revision and VLAN map along.
   EXPECT_EQ(b1.version, Sim::Version::mstp);
   EXPECT_EQ(b1.region, "R1");
   EXPECT_EQ(b1.revision, 7);
   // VLAN 30 comes from the list "10-19,30" and VLAN 25 from inside the range "20-29", so both
   // ways of writing a map are covered.
   EXPECT_EQ(b1.vlanToInstance.at(30), 1);
   EXPECT_EQ(b1.vlanToInstance.at(25), 2);
   EXPECT_EQ(b1.instances(), (std::vector<U16>{1, 2}));
   // Only instance 2 has an msti-priority. Instance 1 falls back to 32768, not to the bridge's own
   // priority of 4096.
   EXPECT_EQ(b1.instancePriority(2), 8192);
   EXPECT_EQ(b1.instancePriority(1), 32768);
   EXPECT_EQ(t.bridges[1].version, Sim::Version::rstp);
   // B2's own version overrides the default mstp, and an RSTP bridge has no MSTIs even though the
   // default region maps some.
   EXPECT_TRUE(t.bridges[1].instances().empty());
   EXPECT_FALSE(b1.sameRegion(t.bridges[1]));

   EXPECT_EQ(t.timers.helloTime, 1.0);
   EXPECT_EQ(t.timers.txHoldCount, 3u);
   EXPECT_EQ(t.timers.linkDelay, 0.002);
   ASSERT_EQ(t.links.size(), 2u);
   EXPECT_EQ(t.links[0].cost, 2000u);
   EXPECT_FALSE(t.links[1].up);
   // B2.2 is the second end written on its link line, so the lookup has to work from either end.
   EXPECT_EQ(t.peer({"B2", 2})->text(), "B1.2");
   EXPECT_EQ(t.ports("B1"), (std::vector<unsigned>{1, 2}));

   ASSERT_EQ(t.events.size(), 3u);
   EXPECT_EQ(t.events[1].kind, Sim::Event::Kind::priority);
   EXPECT_EQ(t.events[1].instance, 1);
   // The text leaves out the leading "at 10" and keeps the rest of the line as written.
   EXPECT_EQ(t.events[1].text, "priority B2 0 msti 1");
   // Events at one time share a phase.
   ASSERT_EQ(t.expectations.size(), 3u);
   // An expectation belongs to the phase open where it stands in the file. The first precedes all
   // events and gets 0, the second follows both events at 10 s and gets 1, and the third follows
   // the one at 20.5 s and gets 2.
   EXPECT_EQ(t.expectations[0].phase, 0u);
   EXPECT_EQ(t.expectations[1].phase, 1u);
   EXPECT_EQ(t.expectations[1].only, Sim::Version::mstp);
   EXPECT_EQ(t.expectations[1].instance, 2);
   EXPECT_EQ(t.expectations[2].phase, 2u);
   EXPECT_EQ(t.expectations[2].kind, Sim::Expectation::Kind::convergeWithin);
   EXPECT_EQ(t.runFor, 30.0);
}

// Setting a version on the whole topology also has to give the bridges the region they would have
// had if the file had asked for MSTP.
TEST(TopologyTest, VersionOverrideJoinsTheDefaultRegion) {
   auto t = parse(R"(
      defaults region R1
      region R1 revision 1 map 1=10 2=20
      bridge B1 address 00:00:00:00:00:01
      bridge B2 address 00:00:00:00:00:02 region Other
      applies-to rstp
   )");
   // The applies-to line only answers this question; versionIs below still accepts a version it
   // leaves out, so callers must ask first.
   EXPECT_TRUE(t.appliesTo(Sim::Version::rstp));
   EXPECT_FALSE(t.appliesTo(Sim::Version::mstp));
   t.versionIs(Sim::Version::mstp);
   EXPECT_EQ(t.bridges[0].region, "R1");
   EXPECT_EQ(t.bridges[0].instances(), (std::vector<U16>{1, 2}));
   // A region named on the bridge wins over the default one. No map is given for Other, so B2 has
   // no MSTIs even when it runs MSTP.
   EXPECT_EQ(t.bridges[1].region, "Other");
   EXPECT_TRUE(t.bridges[1].instances().empty());
}

// Covers tree numbering, trees limited per port and the events that switch trees. The event checks
// build on each other: each applyEvent works on the topology the earlier ones left.
TEST(TopologyTest, ReadsPvstTreesPortTreesAndTheirEvents) {
   auto t = parse(R"(
      bridge P1 address 00:00:00:00:00:11 pvst vlans 10,20-21 vlan-priority 20=4096
      bridge M1 address 00:00:00:00:00:21 version mstp region R map 1=10-19 2=20-29
      bridge M2 address 00:00:00:00:00:22 version mstp region R map 1=10-19 2=20-29
      link P1.1 M1.1
      link P1.2 M1.2
      link M1.3 M2.1
      port P1.2 trees 10,21
      port M1.1 trees 2
      expect P1.1 role root vlan 20
      at 10 priority P1 8192 vlan 10
      at 20 cost P1.1 2000
      at 30 tree-down P1 21
      at 40 tree-port-down M1.3 1
      at 50 tree-port-up M1.3 1
      at 60 tree-up P1 21
      run 70
   )");
   const Sim::BridgeSpec& p1 = t.bridges[0];
   const Sim::BridgeSpec& m1 = t.bridges[1];
   EXPECT_EQ(p1.trees(), (std::vector<U16>{10, 20, 21}));
   // A PVST bridge has one tree per VLAN, listed by trees(); instances() stays empty because it
   // counts MSTIs only.
   EXPECT_TRUE(p1.instances().empty());
   EXPECT_EQ(m1.trees(), (std::vector<U16>{0, 1, 2}));
   // P1.1 has no port line and so runs all the bridge's trees, while P1.2 is limited to 10 and 21
   // and lacks 20.
   EXPECT_TRUE(p1.treeOnPort(1, 20));
   EXPECT_FALSE(p1.treeOnPort(2, 20));
   EXPECT_TRUE(p1.treeOnPort(2, 21));
   EXPECT_FALSE(p1.treeOnPort(1, 0)); // a PVST bridge has no CIST
   EXPECT_TRUE(m1.treeOnPort(1, 0));  // an MSTP port always runs the CIST
   EXPECT_FALSE(m1.treeOnPort(1, 1));
   // pvstTree() keeps a VLAN's tree apart from the MSTI of the same number. inTree() needs that
   // marked form, whereas treeOnPort() and trees() take the plain VLAN number of the bridge.
   EXPECT_TRUE(p1.inTree(Sim::pvstTree(10)));
   EXPECT_FALSE(p1.inTree(10));
   // M1 does run MSTI 1, but that is a different tree from the PVST tree of VLAN 1.
   EXPECT_FALSE(m1.inTree(Sim::pvstTree(1)));
   EXPECT_FALSE(p1.sameRegion(m1));
   // An expectation written with "vlan 20" stores the marked tree number, so it cannot be mistaken
   // for one about MSTI 20.
   EXPECT_EQ(t.expectations[0].instance, Sim::pvstTree(20));

   ASSERT_EQ(t.events.size(), 6u);
   std::vector<std::string> texts;
   for (const auto& e : t.events) texts.push_back(e.text);
   EXPECT_EQ(texts, (std::vector<std::string>{"priority P1 8192 vlan 10", "cost P1.1 2000",
                                              "tree-down P1 21", "tree-port-down M1.3 1",
                                              "tree-port-up M1.3 1", "tree-up P1 21"}));
   // Each event changes the topology as the adapters see it.
   Sim::applyEvent(t, t.events[0]);
   EXPECT_EQ(t.bridge("P1")->vlanPriority.at(10), 8192);
   Sim::applyEvent(t, t.events[1]);
   // The event names port P1.1, but the cost is kept on the link that port belongs to.
   EXPECT_EQ(t.links[0].cost, 2000u);
   Sim::applyEvent(t, t.events[2]);
   // Taking a tree down on the bridge also takes it off the ports that list it, here P1.2 with its
   // "trees 10,21".
   EXPECT_FALSE(t.bridge("P1")->treeOn(21));
   EXPECT_FALSE(t.bridge("P1")->treeOnPort(2, 21));
   // A link between a PVST and an MSTP bridge carries no tree of either.
   EXPECT_FALSE(t.carriesTree(t.links[1], 0));
   EXPECT_FALSE(t.carriesTree(t.links[1], Sim::pvstTree(10)));
   // M1.3 and M2.1 are in the same region and neither port has a trees line, so their link carries
   // MSTI 1 until the next event.
   EXPECT_TRUE(t.carriesTree(t.links[2], 1));
   Sim::applyEvent(t, t.events[3]);
   // Only M1's end is switched off, yet that is enough to stop the link carrying tree 1. The CIST
   // and MSTI 2 on the same link go on.
   EXPECT_FALSE(t.bridge("M1")->treeOnPort(3, 1));
   EXPECT_FALSE(t.carriesTree(t.links[2], 1));
   EXPECT_TRUE(t.carriesTree(t.links[2], 0));
   EXPECT_TRUE(t.carriesTree(t.links[2], 2));
   Sim::applyEvent(t, t.events[4]);
   EXPECT_TRUE(t.carriesTree(t.links[2], 1));
   Sim::applyEvent(t, t.events[5]);
   // Bringing the tree up again restores it on P1.2, so the port's own list must outlast the time
   // the tree was down.
   EXPECT_TRUE(t.bridge("P1")->treeOnPort(2, 21));
}

// Each case breaks one rule and expects the exact message with its line. Of the timer relations,
// max age 30 exceeds 2 x (15 - 1) = 28, and max age 6 is below 2 x (4 + 1) = 10. Forward delay 3
// with max age 6 breaks a relation as well, since 2 x (3 - 1) = 4, so the range of a single timer
// must be checked before the relations.
TEST(TopologyTest, RefusesWhatItDoesNotUnderstand) {
   const std::string b1 = "bridge B1 address 00:00:00:00:00:01\n";
   const std::string b2 = "bridge B2 address 00:00:00:00:00:02\n";
   const std::string p1 = "bridge P1 address 00:00:00:00:00:11 pvst vlans 10,20\n";
   struct Case {
      const char* meaning;
      std::string text;
      const char* message;
   } cases[] = {
       {"unknown keyword", b1 + "bridges B2", "t.topo:2: unknown keyword 'bridges'"},
       {"no address", "bridge B1 priority 0", "t.topo:1: bridge 'B1' has no address"},
       {"address reused", b1 + "bridge B2 address 00:00:00:00:00:01",
        "t.topo:2: address of 'B2' already used"},
       {"multicast address", "bridge B1 address 01:00:00:00:00:01",
        "t.topo:1: address must be a non-zero unicast address"},
       {"priority off the 4096 grid", "bridge B1 address 00:00:00:00:00:01 priority 100",
        "t.topo:1: priority must be a multiple of 4096"},
       {"priority too high", "bridge B1 address 00:00:00:00:00:01 priority 65536",
        "t.topo:1: bad priority '65536'"},
       {"link to an unknown bridge", b1 + "link B1.1 B9.1", "t.topo:2: unknown bridge 'B9'"},
       {"port used twice", b1 + b2 + "link B1.1 B2.1\nlink B1.1 B2.2",
        "t.topo:4: port B1.1 already linked"},
       {"link to itself", b1 + "link B1.1 B1.1", "t.topo:2: a link needs two different ports"},
       {"port number zero", b1 + b2 + "link B1.0 B2.1",
        "t.topo:3: port number of 'B1.0' outside 1 to 4095"},
       {"event on no link", b1 + "at 5 link-down B1.1", "t.topo:2: no link at B1.1"},
       {"events out of order", b1 + b2 + "link B1.1 B2.1\nat 5 link-down B1.1\nat 4 link-up B1.1",
        "t.topo:5: events must be in time order"},
       {"event after the end", b1 + b2 + "link B1.1 B2.1\nat 70 link-down B1.1",
        "t.topo:4: event 'link-down B1.1' after the end of the run"},
       {"vlan mapped twice", "region R map 1=10 2=10", "t.topo:1: vlan 10 mapped twice"},
       {"instance out of range", "region R map 4095=10", "t.topo:1: instance '4095' out of range"},
       {"unknown role", b1 + b2 + "link B1.1 B2.1\nexpect B1.1 role boss",
        "t.topo:4: unknown role 'boss'"},
       {"trailing word", b1 + "run 10 20", "t.topo:2: unexpected '20'"},
       {"no bridges", "run 10", "t.topo:1: no bridges"},
       // Regression: out-of-range times were narrowed to 8 bits or taken as 0.
       {"hello time 0", "defaults hello 0", "t.topo:1: hello time must be 1 to 10 s"},
       {"hello time 11 s", "defaults hello 11 max-age 40 fwd-delay 30",
        "t.topo:1: hello time must be 1 to 10 s"},
       {"max age 276 s", "defaults max-age 276", "t.topo:1: max age must be 6 to 40 s"},
       {"max age 20.5 s", "defaults max-age 20.5",
        "t.topo:1: max age and forward delay must be whole seconds"},
       {"forward delay 3 s", "defaults max-age 6 fwd-delay 3 hello 1",
        "t.topo:1: forward delay must be 4 to 30 s"},
       {"max age beyond the forward delay", "defaults max-age 30 fwd-delay 15",
        "t.topo:1: max age must not exceed 2 x (forward delay - 1 s)"},
       {"max age below the hello time", "defaults max-age 6 hello 4",
        "t.topo:1: max age must be at least 2 x (hello time + 1 s)"},
       {"tx hold count 0", "defaults tx-hold 0", "t.topo:1: tx hold count must be 1 to 10"},
       {"tx hold count 11", "defaults tx-hold 11", "t.topo:1: tx hold count must be 1 to 10"},
       {"unknown guard", b1 + "guard B1.1 bpdu", "t.topo:2: unknown guard 'bpdu'"},
       {"silent unknown bridge", b1 + "at 5 silent B9", "t.topo:2: unknown bridge 'B9'"},
       {"tree of the port without 'trees'", b1 + b2 + "link B1.1 B2.1\nport B1.1 10",
        "t.topo:4: expected 'trees'"},
       {"pvst priority without its vlan", p1 + "at 5 priority P1 4096",
        "t.topo:2: a pvst bridge's priority needs 'vlan'"},
       {"tree event on a vlan the bridge lacks", p1 + "at 5 tree-down P1 30",
        "t.topo:2: vlan 30 not in the vlans of 'P1'"},
       {"the CIST disabled", b1 + "at 5 tree-down B1 0", "t.topo:2: the CIST cannot be disabled"},
       {"cost zero", b1 + b2 + "link B1.1 B2.1\nat 5 cost B1.1 0",
        "t.topo:4: cost must be at least 1"},
       {"expected vlan 0", p1 + "expect P1.1 role root vlan 0", "t.topo:2: vlan '0' out of range"},
   };
   for (const auto& c : cases) {
      try {
         parse(c.text);
         // Reached only when parse returns normally. It records the failure without ending the
         // test, so the remaining cases still run.
         ADD_FAILURE() << c.meaning << ": accepted";
      } catch (const Sim::TopologyError& e) {
         // Compares the whole text, so a change of wording or of the reported line fails here. An
         // exception of another type is not caught and ends the test.
         EXPECT_STREQ(e.what(), c.message) << c.meaning;
      }
   }
}

TEST(TopologyTest, BridgeIdText) {
   // Priorities are multiples of 4096, which leaves the low 12 bits free for the instance number:
   // 4096 + 1 is priority 4096 in MSTI 1. The text shows that sum in decimal, then the address as
   // six two-digit hex bytes with leading zeros kept.
   EXPECT_EQ(Sim::bridgeIdText(Sim::bridgeIdValue(4096 + 1, 0x0000000000ab)),
             "4097.00:00:00:00:00:ab");
}

} // namespace
