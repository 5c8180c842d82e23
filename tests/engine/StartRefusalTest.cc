// What the configuration or the kept status hands a machine at its start that it cannot
// run with is refused or reset with a trace before anything is half-initialised.
#include <gtest/gtest.h>

#include "testing/Captures.h"
#include "tests/engine/EngineFixture.h"

namespace {

using namespace EngineTesting;
using Stp::MstiPortStatus;

class StartRefusalTest : public EngineFixture {};

// Regression: a port number above 4095 raised the range error in the middle of the tree
// port's start, after it was marked initialised.
TEST_F(StartRefusalTest, APortNumberAbove4095KeepsTheTreePortOutOfTheTree) {
   config->portConfigIs("Ethernet1")->portNumberIs(4096);
   config->portConfigIs("Ethernet2")->portNumberIs(2);
   Testing::TraceCapture trace("Stp/0");
   bridgeIs({1}, {"Ethernet1", "Ethernet2"});
   EXPECT_TRUE(trace.contains("Port number 4096 of Ethernet1 is above 4095"));
   for (InstanceId id : {InstanceId(0), InstanceId(1)}) {
      EXPECT_FALSE(treePort(id, "Ethernet1")->initialized()) << id;
      EXPECT_EQ(mstiPortStatus(id, "Ethernet1")->infoIs(), MstiPortStatus::infoDisabled_);
      EXPECT_TRUE(treePort(id, "Ethernet2")->initialized()) << id;
   }
   mstiStatus(0)->reselectIs(true);
   treePort(0, "Ethernet2")->epochInc(1);
   advance(60.0);
   EXPECT_EQ(mstiPortStatus(0, "Ethernet1")->role(), MstiPortStatus::disabled_);
   EXPECT_EQ(mstiPortStatus(0, "Ethernet1")->state(), Stp::discarding_);
}

// Regression: kept status that forwards without learning reached the port-state
// assertion at the first hardware acknowledgement.
TEST_F(StartRefusalTest, KeptStatusThatForwardsWithoutLearningIsTakenAsDiscarding) {
   config->portConfigIs("Ethernet1")->portNumberIs(1);
   Kiv::Ptr<Stp::MstiPortStatus> kept =
       stpiStatus()->mstiStatusIs("Cist", 0)->mstiPortStatusIs("Ethernet1", 0);
   kept->forwardIs(true);
   kept->learnIs(false);
   stableInit = true;
   Testing::TraceCapture trace("Stp/0");
   bridgeIs({}, {"Ethernet1"});
   EXPECT_TRUE(trace.contains("forwards without learning"));
   EXPECT_FALSE(kept->forward());
   EXPECT_EQ(treePort(0, "Ethernet1")->tcSmState(), Stp::MstiPortSm::tcInactive);
   treePort(0, "Ethernet1")->doSetPortState();
   EXPECT_EQ(kept->state(), Stp::discarding_);
}

// Regression: a priority off the 4096 grid stayed in the bridge's own identifier while
// its BPDUs carried the masked one, so the bridge did not know its own BPDUs.
TEST_F(StartRefusalTest, ABridgePriorityOffTheGridIsMaskedAsTheWireCarriesIt) {
   bridgeIs({1}, {"Ethernet1"});
   Testing::TraceCapture trace("Stp/0");
   mstiConfig(0)->bridgePriorityIs(Stp::BridgePriority(32769));
   mstiConfig(1)->bridgePriorityIs(Stp::BridgePriority(8191));
   EXPECT_EQ(mstiStatus(0)->bridgeId().priority(), Stp::BridgePriority(32768));
   EXPECT_EQ(mstiStatus(1)->bridgeId().priority(), Stp::BridgePriority(4096));
   EXPECT_TRUE(trace.contains("is not a multiple of 4096; using 32768"));
}

} // namespace
