// The port machine frame: the bridge machine's work list, the port's timers, and the run
// modes with a fresh start, a start over stored status and a switchover.
#include <gtest/gtest.h>

#include "tests/engine/MstPortSmFixture.h"

namespace {

using namespace EngineTesting;
using Stp::MstiPortStatus;
using Stp::MstPortSm;
using Stp::StpiPortStatus;

// Runs the port machine of Ethernet1 on a bridge built by the fixture and checks it through the
// port status, the timer states and the frames sent. What the machine reads at its start, such as
// the run mode and the port configuration, is set before bridgeIs; status written afterwards
// stands for what an earlier run stored. The table tests call bridgeDel at the top of a row, so
// that the row gets a new machine. e1 and ps look their object up on every call, which keeps them
// usable across such a rebuild.
class MstPortSmFrameTest : public PortMachineFixture {
protected:
   Stp::MstPortSm* e1() { return port("Ethernet1"); }
   Kiv::Ptr<StpiPortStatus> ps() { return portStatus("Ethernet1"); }
};

TEST_F(MstPortSmFrameTest, APortIsListedOnceHoweverOftenItIsMarked) {
   bridgeIs({1});
   // With epochs off the mark stays until doRunSm is called by hand, so the list can be counted in
   // between.
   epochsOff();
   e1()->epochInc(1);
   e1()->epochInc(1);
   EXPECT_TRUE(e1()->outOfDate());
   // The list counts ports, not marks: two calls of epochInc leave one entry, and a single run
   // takes it off again.
   EXPECT_EQ(mstSm()->outOfDatePorts(), 1u);
   e1()->doRunSm();
   EXPECT_FALSE(e1()->outOfDate());
   EXPECT_EQ(mstSm()->outOfDatePorts(), 0u);
}

TEST_F(MstPortSmFrameTest, TimersRunDisarmAndExpireOnlyThroughTheirHandlers) {
   bridgeIs({1});
   epochsOff();
   // An infinite delay is the way to disarm a timer; the state then reads disabled, not expired.
   e1()->doSetTimer(MstPortSm::mDelayWhileId, Kiv::infiniteSeconds);
   EXPECT_EQ(e1()->mDelayWhileState(), MstPortSm::timerDisabled);
   // A zero delay does not expire on the spot. The timer reads running until the clock moves and
   // its handler is called.
   e1()->doSetTimer(MstPortSm::mDelayWhileId, 0.0);
   EXPECT_EQ(e1()->mDelayWhileState(), MstPortSm::timerRunning);
   advance(0.1);
   EXPECT_EQ(e1()->mDelayWhileState(), MstPortSm::timerExpired);
   EXPECT_TRUE(e1()->outOfDate()) << "the expiry asks for an epoch";

   // Outside active mode an expiry is dropped and the timer still reads running.
   e1()->smRunModeIs(Stp::smRunModeStandby);
   // The timer is due after 1 s and the clock moves 2 s, so a state that still reads running shows
   // the expiry was dropped, not pending.
   e1()->doSetTimer(MstPortSm::edgeDelayWhileId, 1.0);
   advance(2.0);
   EXPECT_EQ(e1()->edgeDelayWhileState(), MstPortSm::timerRunning);
}

TEST_F(MstPortSmFrameTest, AFreshActiveStartTakesTheConfigurationAndStartsMigration) {
   struct Case {
      const char* meaning;
      Stp::Version version;
      bool adminEdge;
      Stp::PortConfigBase::AdminPointToPointMacType p2p;
      bool sendRstp, pointToPoint;
   } cases[] = {
       {"MSTP, auto point-to-point", Stp::mstpVersion_, false,
        Stp::PortConfigBase::pointToPointAuto_, true, true},
       {"RSTP edge port, forced point-to-point", Stp::rstpVersion_, true,
        Stp::PortConfigBase::pointToPointForceTrue_, true, true},
       {"STP, shared link", Stp::stpVersion_, false, Stp::PortConfigBase::pointToPointForceFalse_,
        false, false},
   };
   for (const auto& c : cases) {
      // The old bridge goes before the configuration changes, so that the row's values are met by
      // a machine that starts on them.
      bridgeDel();
      config->forceProtocolVersionIs(c.version);
      config->portConfigIs("Ethernet1")->adminEdgePortIs(c.adminEdge);
      config->portConfigIs("Ethernet1")->adminPointToPointMacIs(c.p2p);
      config->portConfigIs("Ethernet1")->mcheckVerIs(4);
      config->portConfigIs("Ethernet1")->autoEdgePortIs(false);
      bridgeIs({1}, {"Ethernet1"});
      // Migration starts in checkingRstp_ for the STP row too; the version shows in sendRstp,
      // which is false there.
      EXPECT_EQ(ps()->protocolMigrationState(), StpiPortStatus::checkingRstp_) << c.meaning;
      EXPECT_EQ(ps()->sendRstp(), c.sendRstp) << c.meaning;
      EXPECT_EQ(ps()->operEdgePort(), c.adminEdge) << c.meaning;
      EXPECT_EQ(ps()->operPointToPointMac(), c.pointToPoint) << c.meaning;
      EXPECT_EQ(ps()->mcheckVer(), 4) << c.meaning;
      EXPECT_FALSE(ps()->autoEdgePort()) << c.meaning;
      EXPECT_EQ(e1()->mDelayWhileState(), MstPortSm::timerRunning) << c.meaning;
      EXPECT_EQ(e1()->edgeDelayWhileState(), MstPortSm::timerRunning) << c.meaning;
      EXPECT_EQ(e1()->helloWhenState(), MstPortSm::timerDisabled) << c.meaning;

      // Active again: nothing happens.
      e1()->doSetTimer(MstPortSm::mDelayWhileId, Kiv::infiniteSeconds);
      // The timer disarmed just before is the probe: a second fresh start would set it running
      // again, as the first one did.
      e1()->smRunModeIs(Stp::smRunModeActive);
      EXPECT_EQ(e1()->mDelayWhileState(), MstPortSm::timerDisabled) << c.meaning;
   }
}

TEST_F(MstPortSmFrameTest, AStartOverStoredStatusKeepsItAndRestartsOnlyTheDelays) {
   struct Case {
      const char* meaning;
      StpiPortStatus::ProtocolMigrationState migration;
      bool edge;
      MstPortSm::TimerState mDelay, edgeDelay;
   } cases[] = {
       {"checking, not an edge port", StpiPortStatus::checkingRstp_, false, MstPortSm::timerRunning,
        MstPortSm::timerDisabled},
       {"sensing", StpiPortStatus::sensing_, false, MstPortSm::timerDisabled,
        MstPortSm::timerDisabled},
       {"selecting, edge port", StpiPortStatus::selecting_, true, MstPortSm::timerRunning,
        MstPortSm::timerExpired},
   };
   for (const auto& c : cases) {
      bridgeDel();
      // Starting in standby leaves room to write the stored status below before the machine goes
      // active and reads it.
      runMode = Stp::smRunModeStandby;
      stableInit = true;
      bridgeIs({1}, {"Ethernet1"});
      ps()->protocolMigrationStateIs(c.migration);
      ps()->operEdgePortIs(c.edge);
      // A fresh start under RSTP or MSTP sets sendRstp, so false is a value that shows whether the
      // start kept the status or worked it out anew.
      ps()->sendRstpIs(false);
      e1()->smRunModeIs(Stp::smRunModeActive);
      EXPECT_EQ(ps()->protocolMigrationState(), c.migration) << c.meaning;
      EXPECT_FALSE(ps()->sendRstp()) << c.meaning << ": taken over as it stands";
      // The migration delay runs again for checking and selecting, while sensing waits for nothing
      // and leaves it disabled.
      EXPECT_EQ(e1()->mDelayWhileState(), c.mDelay) << c.meaning;
      // The edge delay follows operEdgePort: an edge port reads expired, as if its wait were over,
      // and another port reads disabled.
      EXPECT_EQ(e1()->edgeDelayWhileState(), c.edgeDelay) << c.meaning;
   }
}

TEST_F(MstPortSmFrameTest, RestartDetectionWaitsAnEdgeDelayOnlyWhereANeighbourWasHeard) {
   for (bool heard : {true, false}) {
      bridgeDel();
      stableInit = true;
      bridgeIs({1}, {"Ethernet1"});
      // Disabled is neither of the two expected results, so what is read below must come from
      // doDetectConfigChanges.
      e1()->edgeDelayWhileStateIs(MstPortSm::timerDisabled);
      ps()->operEdgePortIs(false);
      // The two passes differ in MSTI 1 alone, so the answer has to take in the MSTIs and not just
      // the CIST.
      mstiPortStatus(1, "Ethernet1")
          ->infoIsIs(heard ? MstiPortStatus::infoReceived_ : MstiPortStatus::infoMine_);
      e1()->doDetectConfigChanges();
      EXPECT_EQ(e1()->edgeDelayWhileState(),
                heard ? MstPortSm::timerRunning : MstPortSm::timerExpired)
          << heard;
   }
}

TEST_F(MstPortSmFrameTest, ASwitchoverSpeaksAtOnceOnlyOnADesignatedPortOfAStableBridge) {
   struct Case {
      const char* meaning;
      MstiPortStatus::Role cist, msti;
      bool stable;
      size_t sent;
   } cases[] = {
       {"designated only in an MSTI, stable", MstiPortStatus::root_, MstiPortStatus::designated_,
        true, 1},
       {"designated, not stable", MstiPortStatus::designated_, MstiPortStatus::designated_, false,
        0},
       {"no designated tree", MstiPortStatus::root_, MstiPortStatus::alternate_, true, 0},
   };
   for (const auto& c : cases) {
      bridgeDel();
      runMode = Stp::smRunModeStandby;
      config->forceProtocolVersionIs(Stp::mstpVersion_);
      bridgeIs({1}, {"Ethernet1"});
      ps()->sendRstpIs(true);
      mstiPortStatus(0, "Ethernet1")->roleIs(c.cist);
      mstiPortStatus(1, "Ethernet1")->roleIs(c.msti);
      status->stableIs(c.stable);
      // Frames sent while the bridge was set up are dropped here, so the count below is that of
      // the switchover.
      clearSent();
      e1()->smRunModeIs(Stp::smRunModeSwitchover);
      EXPECT_EQ(sent("Ethernet1").size(), c.sent) << c.meaning;
   }
}

} // namespace
