// Protocol migration and edge detection between bridges built from configuration: an
// 802.1D neighbour, one that turns rapid in place, and a port that hears nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "codec/BpduFraming.h"
#include "sim/Invariants.h"
#include "sim/Network.h"
#include "sim/Reference.h"
#include "sim/SupervisedBridge.h"
#include "testing/PlatformFixture.h"

namespace {

using Sim::PortRef;
using Sim::Version;

class MigrationScenarioTest : public Testing::PlatformFixture {
protected:
   void networkIs(const std::string& text) {
      std::istringstream in(text);
      net = std::make_unique<Sim::Network>(Sim::parseTopology(in, "scenario"),
                                           Sim::newSupervisedBridge, Version::rstp);
      net->loopCheckIs(true);
      net->start();
   }
   const Sim::PortView& port(const std::string& bridge, unsigned number) {
      views = net->views();
      for (const auto& b : views) {
         if (b.name != bridge) continue;
         const Sim::PortView* p = b.tree(0)->port(number);
         if (p) return *p;
      }
      ADD_FAILURE() << "no port " << bridge << "." << number;
      static Sim::PortView none;
      return none;
   }
   // The BPDU type byte of the last frame the port sent: 0x00 configuration, 0x02 RST.
   U8 lastSentType(const PortRef& from) {
      const Sim::Frame* f = net->lastSent(from);
      return f && f->size() > Stp::ieeeHeaderLen(false) + 3 ? (*f)[Stp::ieeeHeaderLen(false) + 3]
                                                            : 0xFF;
   }
   void expectTheReferenceTree() {
      std::vector<Sim::BridgeView> v = net->views();
      for (const auto& f : Sim::checkInvariants(net->topology(), v)) ADD_FAILURE() << f;
      for (const auto& f :
           Sim::checkReference(net->topology(), Sim::computeReference(net->topology()), v)) {
         ADD_FAILURE() << f;
      }
   }

   std::unique_ptr<Sim::Network> net;
   std::vector<Sim::BridgeView> views;
};

//   B1 (RSTP, root) .1 ------ .1 B2 (802.1D only)
TEST_F(MigrationScenarioTest, An8021dNeighbourMakesThePortSpeak8021dAndMcheckBringsItBack) {
   networkIs(
       "bridge B1 address 00:00:00:00:00:01 priority 4096\n"
       "bridge B2 address 00:00:00:00:00:02 version stp\n"
       "link B1.1 B2.1\n");
   net->advance(40.0);
   EXPECT_EQ(port("B1", 1).sends, Version::stp);
   EXPECT_EQ(lastSentType({"B1", 1}), 0x00) << "a configuration BPDU";
   EXPECT_EQ(port("B1", 1).state, Sim::PortState::forwarding);
   EXPECT_EQ(port("B2", 1).role, Sim::Role::root);
   EXPECT_EQ(port("B2", 1).state, Sim::PortState::forwarding);
   expectTheReferenceTree();

   // B2 turns rapid in place, its link staying up: neither side hears a rapid BPDU, so
   // both keep speaking 802.1D.
   net->bridge("B2")->versionIs(Version::rstp);
   net->advance(20.0);
   EXPECT_EQ(port("B1", 1).sends, Version::stp);
   EXPECT_EQ(port("B2", 1).sends, Version::stp);

   // The operator's migration check on B1.1 brings both back to RSTP.
   net->bridge("B1")->mcheck(1);
   net->advance(10.0);
   EXPECT_EQ(port("B1", 1).sends, Version::rstp);
   EXPECT_EQ(port("B2", 1).sends, Version::rstp);
   EXPECT_EQ(lastSentType({"B1", 1}), 0x02) << "an RST BPDU";
   EXPECT_EQ(port("B2", 1).state, Sim::PortState::forwarding);
   expectTheReferenceTree();
}

//   B1 (root) .1 ------ .1 B2 (BPDU filter on its port: it neither sends nor hears)
TEST_F(MigrationScenarioTest, AnAutoEdgePortBecomesEdgeAfterTheDelayAndStopsOnTheFirstBpdu) {
   networkIs(
       "bridge B1 address 00:00:00:00:00:01 priority 4096\n"
       "bridge B2 address 00:00:00:00:00:02\n"
       "link B1.1 B2.1\n");
   net->bridge("B2")->portOptionIs(1, "bpdufilter");
   net->advance(19.0);
   EXPECT_FALSE(port("B1", 1).edge);
   net->advance(3.0);
   EXPECT_TRUE(port("B1", 1).edge) << "max age (20 s) without a BPDU";
   EXPECT_EQ(port("B1", 1).state, Sim::PortState::forwarding);

   // B2 speaks, now as the better bridge: the first BPDU ends the edge port.
   net->bridge("B2")->portOptionIs(1, "nobpdufilter");
   net->priorityIs("B2", 0, 0);
   net->advance(5.0);
   EXPECT_FALSE(port("B1", 1).edge);
   EXPECT_EQ(port("B1", 1).role, Sim::Role::root);
   EXPECT_EQ(port("B1", 1).state, Sim::PortState::forwarding);
   expectTheReferenceTree();
}

// Bridge assurance on network ports whose link speaks 802.1D. Regression: a root port
// speaking 802.1D sends only TCNs, which never re-arm the designated end's bridge
// assurance: the designated end stayed inconsistent and discarding for good, while the
// root end, driven by bridge assurance, sent a TCN every hello time. Bridge assurance
// now waits for the port to send RST or MST BPDUs.
//   B1 (root) .1 ------ .1 B2, each end as the case says, both ends network ports
TEST_F(MigrationScenarioTest, BridgeAssuranceOverAn8021dLinkNeitherBlocksNorFloods) {
   struct Case {
      const char* b1;
      const char* b2;
      bool b1Network;
   } cases[] = {
       {"", " version stp", true},  // both ends configured, B2 speaks 802.1D only
       {" version stp", "", false}, // B2 faces an 802.1D designated bridge
       {" version stp", "", true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(std::string("B1") + c.b1 + ", B2" + c.b2);
      networkIs(std::string("bridge B1 address 00:00:00:00:00:01 priority 4096") + c.b1 +
                "\nbridge B2 address 00:00:00:00:00:02" + c.b2 + "\nlink B1.1 B2.1\n");
      if (c.b1Network) net->bridge("B1")->portOptionIs(1, "network");
      net->bridge("B2")->portOptionIs(1, "network");
      net->advance(60.0);
      EXPECT_EQ(port("B1", 1).sends, Version::stp);
      EXPECT_EQ(port("B2", 1).sends, Version::stp);
      EXPECT_EQ(port("B1", 1).state, Sim::PortState::forwarding);
      EXPECT_EQ(port("B2", 1).role, Sim::Role::root);
      EXPECT_EQ(port("B2", 1).state, Sim::PortState::forwarding);
      expectTheReferenceTree();
      U64 sent = net->framesSent({"B2", 1});
      net->advance(60.0);
      EXPECT_EQ(net->framesSent({"B2", 1}), sent) << "an 802.1D root port sends no TCN unasked";
   }
}

} // namespace
