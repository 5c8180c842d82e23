// The adapter's hook for restart scenarios: one bridge's supervisor stopped and made
// again over the same configuration and status trees, in the middle of a converged
// network. Between the two the scenario empties the status, as a cold start finds it;
// the network comes back to the reference tree, and the trees the new supervisor runs
// on are the ones the adapter keeps.
//
//          B1
//       1 /  \ 2
//      1 /    \ 1
//      B2 ---- B3
//        2    2
#include <gtest/gtest.h>

#include <sstream>

#include "sim/Invariants.h"
#include "sim/Network.h"
#include "sim/SupervisedBridge.h"
#include "testing/PlatformFixture.h"

namespace {

const char* const triangle = R"(
bridge B1 address 00:00:00:00:00:01 priority 4096
bridge B2 address 00:00:00:00:00:02
bridge B3 address 00:00:00:00:00:03
link B1.1 B2.1
link B1.2 B3.1
link B2.2 B3.2
)";

class SupervisorRestartTest : public Testing::PlatformFixture,
                              public ::testing::WithParamInterface<Sim::TreeProcessing> {};

TEST_P(SupervisorRestartTest, ARestartedSupervisorRebuildsTheBridgeFromItsConfiguration) {
   std::istringstream in(triangle);
   Sim::Network net(Sim::parseTopology(in, "triangle"), Sim::supervisedBridges(GetParam()),
                    Sim::Version::rstp);
   net.advance(30.0);
   Sim::SupervisedBridge* b2 = Sim::supervisedBridge(net.bridge("B2"));
   ASSERT_TRUE(b2);
   Kiv::Ptr<Stp::Config> config = b2->config();
   Kiv::Ptr<Stp::Status> status = b2->status();

   bool stoppedBetween = false;
   b2->supervisorRestartIs(Stp::smRunModeActive, [&] {
      stoppedBetween = !b2->supervisor();
      status->stpiStatusDelAll();
   });
   EXPECT_TRUE(stoppedBetween);
   ASSERT_TRUE(b2->supervisor());
   EXPECT_EQ(b2->config(), config);
   EXPECT_EQ(b2->status(), status);
   EXPECT_EQ(b2->supervisor()->smRunMode(), Stp::smRunModeActive);

   net.advance(30.0);
   const Sim::Topology& topo = net.topology();
   std::vector<Sim::BridgeView> views = net.views();
   Sim::Findings findings = Sim::checkInvariants(topo, views);
   Sim::Findings reference = Sim::checkReference(topo, Sim::computeReference(topo), views);
   findings.insert(findings.end(), reference.begin(), reference.end());
   std::ostringstream text;
   for (const std::string& f : findings) text << "\n  " << f;
   EXPECT_TRUE(findings.empty()) << text.str();
   const Sim::TreeView* cist = views[1].tree(0);
   ASSERT_TRUE(cist);
   EXPECT_EQ(cist->rootPort(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Processing, SupervisorRestartTest,
                         ::testing::Values(Sim::TreeProcessing::prompt,
                                           Sim::TreeProcessing::deferred),
                         [](const auto& info) {
                            return info.param == Sim::TreeProcessing::prompt ? "prompt"
                                                                             : "deferred";
                         });

} // namespace
