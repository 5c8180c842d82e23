// Topology changes flush the ports 802.1Q-2005 13.36 says, and only those: a port that
// detects a change flushes its bridge's other forwarding ports (PROPAGATING), one that
// hears of it flushes the others but not itself (NOTIFIED_TC), and a port that stops
// being root, designated or master flushes its own (INACTIVE). Each bridge publishes the
// requests through its trees' flush coalescers; a change of a port's published counter
// is a flush of that port in that tree.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "sim/Network.h"
#include "sim/SupervisedBridge.h"
#include "testing/PlatformFixture.h"

namespace {

using Sim::PortRef;

// The published flush counter of every up port, by tree ("B2.1" in the CIST, "B2.1
// msti 2" in an MSTI).
std::map<std::string, U32> publishedFlushes(const Sim::Network& net) {
   std::map<std::string, U32> out;
   for (const Sim::BridgeView& b : net.views()) {
      for (const Sim::TreeView& t : b.trees) {
         for (const Sim::PortView& p : t.ports) {
            std::string name = PortRef{b.name, p.port}.text();
            if (t.instance != 0) name += " msti " + std::to_string(t.instance);
            out[name] = p.fdbFlush;
         }
      }
   }
   return out;
}

// The ports flushed between two readings, as one text; a port that came up counts from 0.
std::string flushedSince(const std::map<std::string, U32>& before,
                         const std::map<std::string, U32>& after) {
   std::string out;
   for (const auto& [port, value] : after) {
      auto it = before.find(port);
      if (value != (it == before.end() ? 0u : it->second)) out += (out.empty() ? "" : ", ") + port;
   }
   return "{" + out + "}";
}

//          B1
//       1 /  \ 2
//      1 /    \ 1
//      B2 ---- B3
//         2  2
// B1 is the root of the CIST and of MSTI 1, B2 of MSTI 2; B3.2 is the alternate, and
// B3.1 in MSTI 2.
class FlushScenarioTest : public Testing::PlatformFixture,
                          public ::testing::WithParamInterface<Sim::Version> {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      Sim::Topology topo = Sim::loadTopology(std::string(STP_SIM_SCENARIO_DIR) + "/triangle.topo");
      topo.versionIs(GetParam());
      net = std::make_unique<Sim::Network>(topo, Sim::newSupervisedBridge, GetParam());
      net->start();
      net->advance(30.0);
   }
   void TearDown() override {
      net.reset();
      PlatformFixture::TearDown();
   }
   bool mstp() const { return GetParam() == Sim::Version::mstp; }
   std::unique_ptr<Sim::Network> net;
};

TEST_P(FlushScenarioTest, AnAlternateTakingOverFlushesOnlyWhereTheChangeIsPropagated) {
   const auto before = publishedFlushes(*net);
   // B3's root link fails; B3.2 becomes its root port and forwards at once. B3.2 detects
   // the change (B3 has no other port to flush), B2 hears it on B2.2 and flushes B2.1,
   // and B1 hears it on B1.1 with no other port left. MSTI 1 follows the CIST; MSTI 2
   // loses only its alternate and its root's spare designated port: no change there.
   net->linkIs(PortRef{"B1", 2}, false);
   net->advance(10.0);
   EXPECT_EQ(flushedSince(before, publishedFlushes(*net)),
             mstp() ? "{B2.1, B2.1 msti 1}" : "{B2.1}");
}

TEST_P(FlushScenarioTest, ALinkThatReturnsFlushesThePortsBehindTheChangeAndTheNewAlternate) {
   net->linkIs(PortRef{"B1", 2}, false);
   net->advance(10.0);
   const auto before = publishedFlushes(*net);
   // B1.2 and B3.1 come back and forward after their handshake: B1.2 detects the change
   // and B1 flushes B1.1, B2 hears it on B2.1 and flushes B2.2, and B3.2 turns alternate
   // and flushes itself. The two ports that came up flush once as they start. In MSTI 2,
   // rooted at B2, B3.1 comes up alternate: B1.2 detects, B1.1 and B2.2 propagate, and
   // B3.2, hearing it on its root port with no other forwarding port, flushes nothing.
   net->linkIs(PortRef{"B1", 2}, true);
   net->advance(10.0);
   EXPECT_EQ(flushedSince(before, publishedFlushes(*net)),
             mstp() ? "{B1.1, B1.1 msti 1, B1.1 msti 2, B1.2, B1.2 msti 1, B1.2 msti 2, B2.2, "
                      "B2.2 msti 1, B2.2 msti 2, B3.1, B3.1 msti 1, B3.1 msti 2, B3.2, "
                      "B3.2 msti 1}"
                    : "{B1.1, B1.2, B2.2, B3.1, B3.2}");
}

TEST_P(FlushScenarioTest, AQuietNetworkPublishesNoFlush) {
   const auto before = publishedFlushes(*net);
   net->advance(30.0);
   EXPECT_EQ(flushedSince(before, publishedFlushes(*net)), "{}");
}

INSTANTIATE_TEST_SUITE_P(Versions, FlushScenarioTest,
                         ::testing::Values(Sim::Version::rstp, Sim::Version::mstp),
                         [](const auto& info) { return Sim::versionName(info.param); });

} // namespace
