// Bridge Detection: an automatic edge port after the edge delay, what keeps a port from
// becoming one, the autoEdge setting changed at run time, the point-to-point value, and
// the edge delay after a restart.
#include <gtest/gtest.h>

#include "testing/Captures.h"
#include "tests/engine/OnePortFixture.h"

namespace {

using namespace EngineTesting;
using Stp::MstiPortStatus;
using Stp::MstPortSm;
using Stp::StpiPortStatus;

class BridgeDetectionTest : public OnePortFixture {};

// Port 1 ---- nothing that speaks
TEST_F(BridgeDetectionTest, AnAutoEdgePortThatHearsNothingBecomesEdgeAfterMaxAge) {
   start();
   ASSERT_EQ(cist()->role(), MstiPortStatus::designated_);
   ASSERT_TRUE(cist()->proposing());
   Testing::TraceCapture trace("StpBd/5");
   advance(19.9);
   EXPECT_FALSE(ps()->operEdgePort());
   advance(0.2);
   EXPECT_TRUE(ps()->operEdgePort());
   EXPECT_EQ(trace.count("operEdgePort transitioning to true for port Ethernet1"), 1u);

   // The first BPDU ends it, and the delay starts again.
   receive("Ethernet1", NeighbourBpdu{}.frame());
   EXPECT_FALSE(ps()->operEdgePort());
   EXPECT_EQ(e1()->edgeDelayWhileState(), MstPortSm::timerRunning);
}

TEST_F(BridgeDetectionTest, APortBecomesEdgeOnlyWhenEveryConditionHolds) {
   struct Row {
      const char* meaning;
      MstPortSm::TimerState edgeDelay;
      bool autoEdge, sendRstp, proposing, cistPort;
      bool edge;
   } rows[] = {
       {"every condition", MstPortSm::timerExpired, true, true, true, true, true},
       {"the delay still running", MstPortSm::timerRunning, true, true, true, true, false},
       {"autoEdge off", MstPortSm::timerExpired, false, true, true, true, false},
       {"fallen back to STP", MstPortSm::timerExpired, true, false, true, true, false},
       {"not proposing", MstPortSm::timerExpired, true, true, false, true, false},
       {"no CIST tree port", MstPortSm::timerExpired, true, true, true, false, false},
   };
   start();
   epochsOff();
   Kiv::Ptr<Stp::MstiPortSm> cistPort = e1()->cistMstiPortSm();
   for (const auto& r : rows) {
      SCOPED_TRACE(r.meaning);
      ps()->operEdgePortIs(false);
      e1()->edgeDelayWhileStateIs(r.edgeDelay);
      portConfig("Ethernet1")->autoEdgePortIs(r.autoEdge);
      ps()->sendRstpIs(r.sendRstp);
      cist()->proposingIs(r.proposing);
      e1()->cistMstiPortSmIs(r.cistPort ? cistPort : nullptr);
      Testing::TraceCapture trace("StpBd/5");
      EXPECT_EQ(Stp::runBridgeDetection(e1()), r.edge);
      EXPECT_EQ(ps()->operEdgePort(), r.edge);
      if (!r.cistPort) {
         EXPECT_EQ(trace.count("mstiPortStatus: nope"), 1u);
      }
      e1()->cistMstiPortSmIs(cistPort);
   }
}

TEST_F(BridgeDetectionTest, AutoEdgeTurnedOnActsAtOnceAndTurnedOffKeepsAnEdgePort) {
   config->portConfigIs("Ethernet1")->autoEdgePortIs(false);
   start();
   advance(21.0);
   EXPECT_FALSE(ps()->operEdgePort());
   EXPECT_EQ(e1()->edgeDelayWhileState(), MstPortSm::timerExpired);

   portConfig("Ethernet1")->autoEdgePortIs(true);
   EXPECT_TRUE(ps()->autoEdgePort());
   EXPECT_TRUE(ps()->operEdgePort()) << "the delay had run out";

   portConfig("Ethernet1")->autoEdgePortIs(false);
   EXPECT_FALSE(ps()->autoEdgePort());
   EXPECT_TRUE(ps()->operEdgePort()) << "an edge port stays one until a BPDU arrives";
}

TEST_F(BridgeDetectionTest, ThePointToPointValueFollowsTheConfigurationInActiveModeOnly) {
   using P = Stp::PortConfigBase;
   start();
   struct Row {
      P::AdminPointToPointMacType admin;
      bool pointToPoint;
   } rows[] = {{P::pointToPointForceFalse_, false},
               {P::pointToPointAuto_, true},
               {P::pointToPointForceTrue_, true},
               {P::pointToPointForceFalse_, false}};
   for (const auto& r : rows) {
      portConfig("Ethernet1")->adminPointToPointMacIs(r.admin);
      EXPECT_EQ(ps()->operPointToPointMac(), r.pointToPoint) << unsigned(r.admin);
   }
   e1()->smRunModeIs(Stp::smRunModeStandby);
   portConfig("Ethernet1")->adminPointToPointMacIs(P::pointToPointForceTrue_);
   EXPECT_FALSE(ps()->operPointToPointMac()) << "standby derives nothing";
}

// Regression: after a restart, a port whose neighbour was heard only on the CIST (an
// RSTP bridge has no other tree) was taken for one that never heard a bridge, and became
// an edge port at the first run step.
TEST_F(BridgeDetectionTest, AfterARestartANeighbourHeardOnTheCistKeepsThePortFromEdge) {
   for (bool heard : {true, false}) {
      SCOPED_TRACE(heard ? "neighbour heard" : "nothing heard");
      bridgeDel();
      stableInit = true;
      start();
      ps()->operEdgePortIs(false);
      ps()->sendRstpIs(true);
      e1()->edgeDelayWhileStateIs(MstPortSm::timerDisabled);
      cist()->infoIsIs(heard ? MstiPortStatus::infoReceived_ : MstiPortStatus::infoMine_);
      cist()->proposingIs(true);
      e1()->doDetectConfigChanges();
      EXPECT_EQ(e1()->edgeDelayWhileState(),
                heard ? MstPortSm::timerRunning : MstPortSm::timerExpired);
      e1()->doRunSm();
      EXPECT_EQ(ps()->operEdgePort(), !heard);
   }
}

} // namespace
