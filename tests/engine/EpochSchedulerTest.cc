// The epoch: one bridge with the CIST and MSTIs 1 and 2 over Ethernet1..3. Work is
// listed through the machines' own epochInc, and the running epoch is entered at the
// trace lines with which its phases name themselves.
#include <gtest/gtest.h>

#include "flush/FdbFlushCodef.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/EpochTesting.h"

namespace EngineTesting {
namespace {

using Stp::EpochHold;
using Stp::MstiPortStatus;
using Stp::MstiSm;
using Stp::MstPortSm;
using Stp::MstSm;

class EpochSchedulerTest : public EngineFixture {
protected:
   void SetUp() override {
      EngineFixture::SetUp();
      bridgeIs();
      // The tree ports' start marks their trees for reselection; settle it.
      mstSm()->epochInc(1);
   }

   // Lists work without running it, as a BPDU handler holding the epoch does.
   template <class F> void listHeld(F&& list) {
      EpochHold hold(mstSm());
      list();
   }
   bool nothingListed() const {
      if (mstSm()->outOfDateMstis() != 0 || mstSm()->outOfDatePorts() != 0) return false;
      for (auto it = mstSm()->mstiSmIterator(); it; ++it) {
         if (it.value()->outOfDatePorts() != 0) return false;
      }
      return true;
   }
};

TEST_F(EpochSchedulerTest, AnUninitializedBridgeOrTreeRunsAndListsNothing) {
   Testing::TraceCapture trace("StpEpoch");
   mstSm()->initializedIs(false);
   treePort(0, "Ethernet1")->epochInc(1);
   // The tree port and its tree are listed; the bridge machine only traced its entry.
   EXPECT_TRUE(treePort(0, "Ethernet1")->outOfDate());
   EXPECT_EQ(mstSm()->outOfDateMsti("Cist").ptr(), tree(0));
   EXPECT_FALSE(trace.contains("New epoch for MstSm "));
   EXPECT_FALSE(trace.contains("Epoch Inc"));
   mstSm()->initializedIs(true);
   EXPECT_EQ(mstSm()->epochInc(1), 0u);
   EXPECT_TRUE(nothingListed());

   trace.clear();
   tree(1)->initializedIs(false);
   EXPECT_EQ(tree(1)->epochInc(1), 0u);
   EXPECT_EQ(mstSm()->outOfDateMsti("Mst1"), nullptr);
   EXPECT_FALSE(tree(1)->outOfDate());
   EXPECT_FALSE(trace.contains("New epoch for MstSm "));
   tree(1)->initializedIs(true);
}

TEST_F(EpochSchedulerTest, WithoutACistTreeAnEpochBailsAndKeepsItsWork) {
   Testing::TraceCapture trace("StpEpoch");
   Kiv::Ptr<MstiSm> cist = mstSm()->cistSm();
   mstSm()->cistSmIs(nullptr);
   treePort(1, "Ethernet2")->epochInc(1);
   EXPECT_TRUE(trace.contains("Epoch Inc bailing: no cist MstiSm"));
   EXPECT_FALSE(mstSm()->epochIncRunning());
   EXPECT_TRUE(treePort(1, "Ethernet2")->outOfDate());
   EXPECT_EQ(mstSm()->outOfDateMsti("Mst1").ptr(), tree(1));

   mstSm()->cistSmIs(cist);
   mstSm()->epochInc(1);
   EXPECT_TRUE(nothingListed());
}

// Work listed by a machine while an epoch runs: run by this epoch while the phase that
// reads its list is still to come or running, else left for the next epoch.
TEST_F(EpochSchedulerTest, WorkListedDuringAPhaseRunsNowOrInTheNextEpoch) {
   enum Listed { cistTreePort, portMachine, mstiTreePort };
   struct Case {
      const char* meaning;
      const char* phaseTrace;
      Listed listed;
      bool runsInThisEpoch;
   } cases[] = {
       {"CIST tree port listed in the CIST phase", "Calling doRunSm on MstiSm Cist", cistTreePort,
        true},
       {"port machine listed in the CIST phase", "Calling doRunSm on MstiSm Cist", portMachine,
        true},
       {"MSTI tree port listed in the CIST phase", "Calling doRunSm on MstiSm Cist", mstiTreePort,
        true},
       {"CIST tree port listed in the MSTI phase", "Calling processReselect on MstiSm Mst1",
        cistTreePort, false},
       {"port machine listed in the MSTI phase", "Calling processReselect on MstiSm Mst1",
        portMachine, false},
       {"MSTI tree port listed in the MSTI phase", "Calling processReselect on MstiSm Mst1",
        mstiTreePort, true},
       {"CIST tree port listed in the transmit phase", "Calling runPortTransmitSm for ",
        cistTreePort, false},
       {"port machine listed in the transmit phase", "Calling runPortTransmitSm for ", portMachine,
        false},
       {"MSTI tree port listed in the transmit phase", "Calling runPortTransmitSm for ",
        mstiTreePort, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      ASSERT_TRUE(nothingListed());
      auto listedOutOfDate = [&] {
         switch (c.listed) {
         case cistTreePort: return treePort(0, "Ethernet2")->outOfDate();
         case portMachine: return port("Ethernet2")->outOfDate();
         case mstiTreePort: return treePort(2, "Ethernet2")->outOfDate();
         }
         return false;
      };
      Testing::TraceCapture trace;
      {
         bool done = false;
         AtTrace at("StpEpoch", c.phaseTrace, [&] {
            if (done) return;
            done = true;
            switch (c.listed) {
            case cistTreePort: treePort(0, "Ethernet2")->epochInc(1); break;
            case portMachine: port("Ethernet2")->epochInc(1); break;
            case mstiTreePort: treePort(2, "Ethernet2")->epochInc(1); break;
            }
         });
         // Work for every phase: the CIST's tree port, Mst1's role selection and a BPDU due
         // on Ethernet1.
         listHeld([&] {
            treePort(0, "Ethernet3")->epochInc(1);
            mstiStatus(1)->reselectIs(true);
            port("Ethernet1")->newInfoIs(true);
         });
         mstSm()->epochInc(1);
         ASSERT_GT(at.hits(), 0);
      }
      EXPECT_TRUE(trace.contains("Epoch Inc already running for MstSm "));
      EXPECT_FALSE(mstSm()->epochIncRunning());
      EXPECT_EQ(listedOutOfDate(), !c.runsInThisEpoch);
      if (!c.runsInThisEpoch && c.listed == cistTreePort) {
         // The CIST entry is passed over by the MSTI phase and stays listed.
         EXPECT_TRUE(tree(0)->outOfDate());
         EXPECT_EQ(mstSm()->outOfDateMsti("Cist").ptr(), tree(0));
      }
      // Nothing starts the next epoch by itself; the next epochInc runs the rest.
      mstSm()->epochInc(1);
      EXPECT_FALSE(listedOutOfDate());
   }
}

// Timer expiries and hardware acknowledgements arriving at one instant list their machines
// and share one epoch, on the loop's next turn; an epoch that runs before it takes their
// work, and the turn then runs none.
TEST_F(EpochSchedulerTest, ExpiriesAndAcknowledgementsAtOneInstantShareOneEpochOnTheNextTurn) {
   for (bool epochBefore : {false, true}) {
      SCOPED_TRACE(epochBefore ? "an epoch runs first" : "the next turn runs it");
      ASSERT_TRUE(nothingListed());
      Testing::TraceCapture trace("StpEpoch");
      treePort(0, "Ethernet1")->handleFdWhile();
      treePort(1, "Ethernet2")->handleRbWhile();
      treePort(2, "Ethernet3")->handleRrWhile();
      port("Ethernet2")->handleMDelayWhile();
      mstiPortHw(1, "Ethernet1")->activeIs(true);
      treePort(1, "Ethernet1")->handleMstiPortHwPortState();
      mstiPortHw(1, "Ethernet1")->activeIs(false);
      EXPECT_FALSE(trace.contains("New epoch for MstSm "));
      EXPECT_TRUE(treePort(0, "Ethernet1")->outOfDate());
      EXPECT_TRUE(treePort(1, "Ethernet1")->outOfDate());
      EXPECT_TRUE(treePort(1, "Ethernet2")->outOfDate());
      EXPECT_TRUE(treePort(2, "Ethernet3")->outOfDate());
      EXPECT_TRUE(port("Ethernet2")->outOfDate());
      EXPECT_TRUE(mstSm()->epochIncNextTurnDue());
      if (epochBefore) {
         mstSm()->epochInc(1);
         EXPECT_FALSE(mstSm()->epochIncNextTurnDue());
      }
      am()->runPending();
      EXPECT_EQ(trace.count("New epoch for MstSm "), 1u);
      EXPECT_EQ(trace.count("Epoch of the loop turn for MstSm "), epochBefore ? 0u : 1u);
      EXPECT_TRUE(nothingListed());
      EXPECT_FALSE(mstSm()->epochIncNextTurnDue());
   }
}

// Inside a running epoch an expiry only lists its machine, as epochInc does there.
TEST_F(EpochSchedulerTest, AnExpiryInsideAnEpochAsksForNoTurn) {
   listHeld([&] { treePort(1, "Ethernet3")->handleFdWhile(); });
   EXPECT_TRUE(treePort(1, "Ethernet3")->outOfDate());
   EXPECT_FALSE(mstSm()->epochIncNextTurnDue());
   mstSm()->epochInc(1);
   EXPECT_TRUE(nothingListed());
}

TEST_F(EpochSchedulerTest, ACistOnlyEpochStopsAfterTheCistPhase) {
   Testing::TraceCapture trace("StpEpoch");
   listHeld([&] {
      treePort(0, "Ethernet1")->epochInc(1);
      treePort(1, "Ethernet1")->epochInc(1);
   });
   {
      Stp::CistOnlyEpochs cistOnly(mstSm());
      mstSm()->epochInc(1);
      EXPECT_TRUE(mstSm()->epochIncCistOnly());
   }
   EXPECT_TRUE(trace.contains("Epoch Inc exiting after cist only"));
   EXPECT_FALSE(mstSm()->epochIncRunning());
   EXPECT_FALSE(mstSm()->epochIncCistOnly());
   EXPECT_FALSE(treePort(0, "Ethernet1")->outOfDate());
   EXPECT_TRUE(treePort(1, "Ethernet1")->outOfDate());
   EXPECT_EQ(mstSm()->outOfDateMsti("Mst1").ptr(), tree(1));
   EXPECT_FALSE(trace.contains("Calling runPortTransmitSm for "));

   mstSm()->epochInc(1);
   EXPECT_TRUE(nothingListed());
}

// An epoch visits the trees and ports listed for it, not every one of the bridge: role
// selection of the MSTIs whose reselect is set, Port Transmit of the ports whose newInfo
// is set.
TEST_F(EpochSchedulerTest, AnEpochVisitsOnlyTheTreesAndPortsListedForIt) {
   mstSm()->epochInc(1);
   ASSERT_TRUE(nothingListed());
   struct Case {
      const char* meaning;
      std::function<void()> list;
      size_t reselects;
      size_t transmits;
   } cases[] = {
       {"nothing listed", [] {}, 0, 0},
       {"Mst2 reselects", [&] { mstiStatus(2)->reselectIs(true); }, 1, 0},
       {"a BPDU due on Ethernet3", [&] { port("Ethernet3")->newInfoIs(true); }, 0, 1},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      listHeld(c.list);
      Testing::TraceCapture trace("StpEpoch");
      // epochIs is the same entry as epochInc; the value is ignored.
      EXPECT_EQ(mstSm()->epochIs(7), 0u);
      EXPECT_EQ(trace.count("Calling processReselect on MstiSm "), c.reselects);
      EXPECT_EQ(trace.count("Calling processReselect on MstiSm Mst2"), c.reselects);
      EXPECT_EQ(trace.count("Calling runPortTransmitSm for "), c.transmits);
      EXPECT_EQ(trace.count("Calling runPortTransmitSm for Ethernet3"), c.transmits);
      EXPECT_EQ(trace.count("Done with MstSm::epochInc for "), 1u);
      am()->runPending();
      mstSm()->epochInc(1);
      ASSERT_TRUE(nothingListed());
   }
}

// processReselect on its own: nothing without reselect; with it, one step even over a tree
// without ports, which makes its phase take one more pass.
TEST_F(EpochSchedulerTest, ProcessReselectRunsOnlyForATreeMarkedForReselection) {
   EpochHold hold(mstSm());
   mstiPortStatus(1, "Ethernet1")->selectedIs(false);
   mstiStatus(1)->reselectIs(false);
   EXPECT_EQ(Stp::processReselect(tree(1)), 0u);
   EXPECT_FALSE(mstiPortStatus(1, "Ethernet1")->selected());

   MstiSm* empty = treeIs(5);
   ASSERT_EQ(empty->mstiPortSms(), 0u);
   empty->msti()->reselectIs(true);
   EXPECT_EQ(Stp::processReselect(empty), 1u);
   EXPECT_FALSE(empty->msti()->reselect());
}

// UPDATE hands the designated information to the ports whose role selection asked for it
// (802.1Q-2005 13.27, UPDATE). The values are read right after UPDATE, before the
// tree-port machines run.
TEST_F(EpochSchedulerTest, UpdateTakesOverTheDesignatedInformation) {
   struct Case {
      const char* meaning;
      MstiPortStatus::InfoStatus infoIs;
      // The port's vector against the designated one it will be given.
      Stp::VectorCmpResult portAgainstDesignated;
      bool timesDiffer;
      bool synced;
      bool expectAgreed;
      bool expectSynced;
   } cases[] = {
       {"received information: agreement lost", MstiPortStatus::infoReceived_, Stp::vectorCmpWorse,
        false, true, false, false},
       {"own information, same vector, other times: agreement kept", MstiPortStatus::infoMine_,
        Stp::vectorCmpEqual, true, true, true, true},
       {"own information, same vector, not synced: stays unsynced", MstiPortStatus::infoMine_,
        Stp::vectorCmpEqual, true, false, true, false},
       {"own information that was better: agreement lost", MstiPortStatus::infoMine_,
        Stp::vectorCmpBetter, false, true, false, false},
   };
   const Kiv::String8 p = "Ethernet2";
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      // A designated port of the CIST root: its designated vector is the bridge's own with
      // its port id.
      Kiv::Ptr<MstiPortStatus> s = mstiPortStatus(0, p);
      Stp::BridgeId own = mstiStatus(0)->bridgeId();
      Stp::PortId portId(128, 2);
      Stp::PriorityVector designated(own, 0, own, 0, own, portId);
      Stp::PriorityVector portVector = designated;
      if (c.portAgainstDesignated == Stp::vectorCmpWorse) {
         portVector.bridgeIdIs(Stp::BridgeId(61440, 0, Weln::EthAddr::fromU64(0xff)));
      } else if (c.portAgainstDesignated == Stp::vectorCmpBetter) {
         portVector.portIdIs(Stp::PortId(0, 1));
      }
      Stp::TimesVector times = Stp::TimesVector();
      listHeld([&] {
         s->portIdIs(portId);
         s->portPriorityIs(portVector);
         s->infoIsIs(c.infoIs);
         if (c.infoIs == MstiPortStatus::infoMine_) {
            // Role selection gives it these times, unless they are to differ.
            times = mstiPortStatus(0, "Ethernet1")->designatedTimes();
            if (c.timesDiffer) times.remainingHopsIs(U8(times.remainingHops() + 1));
         }
         s->portTimesIs(times);
         s->agreedIs(true);
         s->syncedIs(c.synced);
         s->proposingIs(true);
         s->proposedIs(true);
         port(p)->newInfoIs(false);
         mstiStatus(0)->reselectIs(true);
      });
      struct Seen {
         bool agreed, synced, proposing, proposed, updtInfo, newInfo;
         MstiPortStatus::InfoStatus infoIs;
         Stp::PriorityVector portPriority, designatedPriority;
         Stp::TimesVector portTimes, designatedTimes;
         Stp::MstiPortTimerState rcvdInfoWhileState;
      } seen{};
      bool taken = false;
      {
         Testing::TraceCapture trace;
         AtTrace at("StpEpoch", "Calling doRunSm on MstiPortSm ", [&] {
            if (taken) return;
            taken = true;
            // synced and proposing as the port's own machines see them: UPDATE's
            // withdrawal of them is written when the port's run ends.
            seen = {s->agreed(),
                    treePort(0, p)->synced(),
                    treePort(0, p)->proposing(),
                    s->proposed(),
                    s->updtInfo(),
                    port(p)->newInfo(),
                    s->infoIs(),
                    s->portPriority(),
                    s->designatedPriority(),
                    s->portTimes(),
                    s->designatedTimes(),
                    treePort(0, p)->rcvdInfoWhileState()};
         });
         mstSm()->epochInc(1);
      }
      ASSERT_TRUE(taken);
      EXPECT_EQ(seen.agreed, c.expectAgreed);
      EXPECT_EQ(seen.synced, c.expectSynced);
      EXPECT_FALSE(seen.proposing);
      EXPECT_FALSE(seen.proposed);
      EXPECT_FALSE(seen.updtInfo);
      EXPECT_TRUE(seen.newInfo);
      EXPECT_EQ(seen.infoIs, MstiPortStatus::infoMine_);
      EXPECT_EQ(seen.portPriority, seen.designatedPriority);
      EXPECT_EQ(seen.portTimes, seen.designatedTimes);
      EXPECT_EQ(seen.rcvdInfoWhileState, Stp::timerDisabled);
   }
}

// A port left alone by role selection is marked selected and run, and keeps its
// information.
TEST_F(EpochSchedulerTest, APortWithoutUpdtInfoIsSelectedButKeepsItsInformation) {
   const Kiv::String8 p = "Ethernet3";
   Kiv::Ptr<MstiPortStatus> s = mstiPortStatus(1, p);
   Stp::PriorityVector better(Stp::BridgeId(), 1, Stp::BridgeId(0, 1, Weln::EthAddr::fromU64(1)), 0,
                              Stp::BridgeId(0, 1, Weln::EthAddr::fromU64(1)), Stp::PortId(128, 9));
   listHeld([&] {
      s->portPriorityIs(better);
      s->infoIsIs(MstiPortStatus::infoReceived_);
      s->infoInternalIs(true);
      s->selectedIs(false);
      port(p)->newInfoIs(false);
      mstiStatus(1)->reselectIs(true);
   });
   bool listedAfterUpdate = false;
   std::vector<bool> newInfoAtRun;
   {
      Testing::TraceCapture trace;
      AtTrace at("StpEpoch", "Calling doRunSm on MstiPortSm " + Kiv::String8(p), [&] {
         listedAfterUpdate = treePort(1, p)->outOfDate();
         newInfoAtRun.push_back(port(p)->newInfo());
      });
      mstSm()->epochInc(1);
   }
   EXPECT_TRUE(listedAfterUpdate);
   // Selection leaves newInfo alone; the new root port's topology change sets it later.
   ASSERT_FALSE(newInfoAtRun.empty());
   EXPECT_FALSE(newInfoAtRun.front());
   EXPECT_TRUE(s->selected());
   EXPECT_EQ(s->selectedRole(), MstiPortStatus::root_);
   EXPECT_EQ(s->portPriority(), better);
   EXPECT_EQ(s->infoIs(), MstiPortStatus::infoReceived_);
}

// Only port machines with new information are offered to Port Transmit; one that cannot
// send (here: no packet access) keeps newInfo and counts nothing.
TEST_F(EpochSchedulerTest, OnlyPortsWithNewInformationAreOfferedToPortTransmit) {
   mstSm()->epochInc(1);
   for (const Kiv::String8& p : threePorts) port(p)->newInfoIs(p == "Ethernet2");
   Testing::TraceCapture trace("StpPkt,StpEpoch");
   mstSm()->epochInc(1);
   // Port Transmit runs on the loop's next turn.
   EXPECT_FALSE(trace.contains("doTxBpdu: No Pam for port "));
   am()->runPending();
   EXPECT_EQ(trace.count("doTxBpdu: No Pam for port "), 1u);
   EXPECT_TRUE(trace.contains("doTxBpdu: No Pam for port Ethernet2"));
   EXPECT_TRUE(port("Ethernet2")->newInfo());
   EXPECT_EQ(port("Ethernet2")->counters().bpduTx(), 0u);
}

// Each machine passes its instability up to the supervisor and returns 0; 0 changes
// nothing.
TEST_F(EpochSchedulerTest, InstabilityClimbsToTheSupervisor) {
   struct Case {
      const char* meaning;
      std::function<U32(U32)> inc;
   } cases[] = {
       {"tree port", [&](U32 n) { return treePort(1, "Ethernet1")->unstableGenIdInc(n); }},
       {"port", [&](U32 n) { return port("Ethernet1")->unstableGenIdInc(n); }},
       {"tree", [&](U32 n) { return tree(1)->unstableGenIdInc(n); }},
       {"bridge", [&](U32 n) { return mstSm()->unstableGenIdInc(n); }},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      U32 before = supervisor->unstableGenId();
      EXPECT_EQ(c.inc(0), 0u);
      EXPECT_EQ(supervisor->unstableGenId(), before);
      EXPECT_EQ(c.inc(3), 0u);
      EXPECT_EQ(supervisor->unstableGenId(), before + 3);
   }
}

// A machine its owner drops while it is listed lives on through the list entry until the
// next epoch runs it once and takes it off.
TEST_F(EpochSchedulerTest, AMachineDroppedWhileListedRunsOnceMoreAndGoes) {
   MstiSm* droppedTree = tree(2);
   Kiv::Ptr<Stp::FdbFlushCodef> codef = droppedTree->fdbFlushCodef();
   MstPortSm* droppedPort = port("Ethernet3");
   listHeld([&] {
      droppedTree->epochInc(1);
      droppedPort->epochInc(1);
      // The supervisor's removals leave the bridge machine's work lists alone.
      treeDel(2);
      portDel("Ethernet3");
   });
   EXPECT_EQ(mstSm()->mstiSm("Mst2"), nullptr);
   EXPECT_EQ(mstSm()->mstPortSm("Ethernet3"), nullptr);
   EXPECT_EQ(mstSm()->outOfDateMsti("Mst2").ptr(), droppedTree);
   EXPECT_EQ(mstSm()->outOfDatePort("Ethernet3").ptr(), droppedPort);
   EXPECT_TRUE(codef->hasNotificationActive());

   Testing::TraceCapture trace("StpEpoch");
   mstSm()->epochInc(1);
   EXPECT_TRUE(trace.contains("Calling doRunSm on MstiSm Mst2"));
   EXPECT_TRUE(trace.contains("Calling doRunSm on MstPortSm Ethernet3"));
   EXPECT_EQ(mstSm()->outOfDateMsti("Mst2"), nullptr);
   EXPECT_EQ(mstSm()->outOfDatePort("Ethernet3"), nullptr);
   // The tree is gone: its teardown switched its flush coalescer off.
   EXPECT_FALSE(codef->hasNotificationActive());
}

// A tree or port dropped with its reselect, newInfo or BPDU due pending is left out of
// role selection and Port Transmit, also when its status asks again after the drop.
TEST_F(EpochSchedulerTest, AMachineDroppedWithWorkPendingIsNotSelectedAndSendsNothing) {
   Kiv::Ptr<MstiSm> droppedTree(tree(2));
   Kiv::Ptr<MstPortSm> droppedPort(port("Ethernet3"));
   listHeld([&] {
      mstiStatus(2)->reselectIs(true);
      droppedPort->newInfoIs(true);
      droppedPort->txNextTurn();
      EXPECT_TRUE(mstSm()->reselectMstiListed(droppedTree.ptr()));
      EXPECT_TRUE(mstSm()->txDuePortListed(droppedPort.ptr()));
      treeDel(2);
      portDel("Ethernet3");
      EXPECT_FALSE(mstSm()->reselectMstiListed(droppedTree.ptr()));
      EXPECT_FALSE(mstSm()->newInfoPortListed(droppedPort.ptr()));
      EXPECT_FALSE(mstSm()->txDuePortListed(droppedPort.ptr()));
      droppedTree->msti()->reselectIs(false);
      droppedTree->msti()->reselectIs(true);
      droppedPort->newInfoIs(false);
      droppedPort->newInfoIs(true);
      droppedPort->txNextTurn();
   });
   Testing::TraceCapture trace("StpEpoch");
   mstSm()->epochInc(1);
   am()->runPending();
   EXPECT_FALSE(trace.contains("Calling processReselect on MstiSm Mst2"));
   EXPECT_FALSE(trace.contains("Calling runPortTransmitSm for Ethernet3"));
   EXPECT_FALSE(trace.contains("Running port tx state machine for MstPortSm Ethernet3"));
   EXPECT_TRUE(droppedTree->msti()->reselect());
   EXPECT_EQ(droppedPort->counters().bpduTx(), 0u);
}

TEST_F(EpochSchedulerTest, AnExceptionInsideAnEpochReleasesTheHold) {
   {
      Testing::TraceCapture trace;
      AtTrace at("StpEpoch", "Calling runPortTransmitSm for ",
                 [] { throw std::runtime_error("handler failed"); });
      port("Ethernet1")->newInfoIs(true);
      EXPECT_THROW(mstSm()->epochInc(1), std::runtime_error);
   }
   EXPECT_FALSE(mstSm()->epochIncRunning());
   EXPECT_THROW(
       {
          EpochHold hold(mstSm());
          throw std::runtime_error("holder failed");
       },
       std::runtime_error);
   EXPECT_FALSE(mstSm()->epochIncRunning());
   // The next epoch runs normally.
   listHeld([&] { treePort(1, "Ethernet1")->epochInc(1); });
   mstSm()->epochInc(1);
   EXPECT_TRUE(nothingListed());
}

// A machine that lists itself again every time it has run must not hang the agent: the
// phase stops at the pass limit, traces it loudly, counts it and leaves the work listed.
TEST_F(EpochSchedulerTest, WorkThatNeverSettlesStopsAtThePassLimit) {
   struct Case {
      const char* meaning;
      const char* ranTrace;
      std::function<void()> relist;
      std::function<bool()> listed;
      // The CIST phase leaves the rest for the next epoch; a tree stopped in its own run
      // is run again by the next pass of the MSTI phase.
      bool listedAfterTheEpoch;
   } cases[] = {
       {"a port machine in the CIST phase", "Back from doRunSm on MstPortSm Ethernet1",
        [&] { port("Ethernet1")->epochInc(1); }, [&] { return port("Ethernet1")->outOfDate(); },
        true},
       {"a tree port in its tree's run", "Back from doRunSm on MstiPortSm Ethernet1",
        [&] { treePort(1, "Ethernet1")->epochInc(1); },
        [&] { return treePort(1, "Ethernet1")->outOfDate(); }, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      mstSm()->epochInc(1);
      ASSERT_TRUE(nothingListed());
      U32 hitsBefore = mstSm()->runBoundHits();
      // Relisting stops on its own after a while, so that the next epoch settles.
      int relists = 0;
      Testing::TraceCapture trace;
      {
         AtTrace at("StpEpoch", c.ranTrace, [&] {
            if (++relists <= int(Stp::epochPassLimit) + 10) c.relist();
         });
         listHeld(c.relist);
         mstSm()->epochInc(1);
         EXPECT_FALSE(mstSm()->epochIncRunning());
         EXPECT_EQ(mstSm()->runBoundHits(), hitsBefore + 1);
         EXPECT_TRUE(trace.contains("Run bound "));
         EXPECT_EQ(c.listed(), c.listedAfterTheEpoch);
         mstSm()->epochInc(1);
      }
      EXPECT_FALSE(c.listed());
      EXPECT_EQ(mstSm()->runBoundHits(), hitsBefore + 1);
   }
}

} // namespace
} // namespace EngineTesting
