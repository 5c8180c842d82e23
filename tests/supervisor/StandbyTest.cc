// A standby supervisor follows the status its active peer publishes: it mirrors every
// published tree and tree port and keeps a port machine for every published port the
// configuration enables, writing nothing. On switchover it takes the bridge over with
// the roles and port states the peer left, and a bridge restarted on its own kept status
// comes back the same way: no port leaves forwarding, no topology change is seen.
#include <gtest/gtest.h>

#include "engine/MstInfo.h"
#include "engine/MstPortSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "model/StableFile.h"
#include "tests/supervisor/SwitchoverFixture.h"

namespace SupervisorTesting {
namespace {

class StandbyTest : public SwitchoverFixture {};

TEST_F(StandbyTest, StandbyMirrorsWhatThePeerPublishesAndTakesItOverOnSwitchover) {
   mstpConfigured();
   peerIs();
   runUntilStable();
   const BridgeView before = view();
   ASSERT_EQ(before.size(), 4u);
   for (const auto& [name, v] : before) {
      EXPECT_EQ(std::get<0>(v), Stp::MstiPortStatus::designated_) << name;
      EXPECT_EQ(std::get<1>(v), Stp::forwarding_) << name;
   }
   const U32 changes = topologyChanges();

   supervisorIs(Stp::smRunModeStandby);
   EXPECT_TRUE(trees("Mst").empty()) << "standby runs no tree";
   Kiv::Ptr<Stp::MstInfo> mirror = sm->mstInfo("Mst");
   ASSERT_TRUE(mirror);
   for (const char* port : ports) {
      SCOPED_TRACE(port);
      Kiv::Ptr<Stp::MstPortSm> machine = bridge("Mst")->mstPortSm(port);
      ASSERT_TRUE(machine);
      EXPECT_EQ(machine->portStatus(), status->stpiStatus("Mst")->stpiPortStatus(port));
      for (const char* t : mstTrees) {
         Kiv::Ptr<Stp::MstiPortInfo> info = mirror->mstiInfo(t)->mstiPortInfo(port);
         ASSERT_TRUE(info) << t;
         EXPECT_EQ(info->mstiPortStatus(), treePortStatus("Mst", t, port));
      }
      EXPECT_EQ(machine->cistMstiPortInfo(), mirror->mstiInfo("Cist")->mstiPortInfo(port));
      EXPECT_EQ(machine->mstiPortInfo("Mst3"), mirror->mstiInfo("Mst3")->mstiPortInfo(port));
      EXPECT_EQ(machine->sortedMstiPortInfo(3), mirror->mstiInfo("Mst3")->mstiPortInfo(port));
   }
   advance(10);
   EXPECT_EQ(view(), before) << "the standby side writes nothing";

   // The peer fails; the standby side takes over.
   peerDel();
   Testing::TraceCapture traces("StpProto/0-2");
   sm->smRunModeIs(Stp::smRunModeSwitchover);
   EXPECT_EQ(sm->stpiStatusSms(), 0u);
   sm->smRunModeIs(Stp::smRunModeActive);
   EXPECT_TRUE(traces.contains("Keeping Stp status from Kovra"));
   EXPECT_TRUE(traces.contains("void Stp::ProtocolSm::doRestartAllMstiSm(): Done"));
   EXPECT_FALSE(traces.contains("Spanning tree reinitializing after non-stateful restart."));
   EXPECT_FALSE(sm->stableInit());
   expectRunningOnTheKeptStatus();
   EXPECT_EQ(view(), before);
   advance(60);
   EXPECT_EQ(view(), before) << "no port left forwarding";
   EXPECT_EQ(topologyChanges(), changes);
}

TEST_F(StandbyTest, BridgeRestartedOnItsKeptStatusComesBackAsItWas) {
   mstpConfigured();
   peerIs();
   runUntilStable();
   const BridgeView before = view();
   const U32 changes = topologyChanges();
   peerDel();

   Testing::TraceCapture traces("StpProto/0");
   supervisorIs(Stp::smRunModeActive);
   EXPECT_TRUE(traces.contains("Keeping Stp status from Kovra"));
   expectRunningOnTheKeptStatus();
   EXPECT_EQ(view(), before);
   advance(60);
   EXPECT_TRUE(status->stable());
   EXPECT_EQ(view(), before);
   EXPECT_EQ(topologyChanges(), changes);
}

// Without the stable file the same restart starts from scratch: every port goes
// through discarding again.
TEST_F(StandbyTest, SwitchoverWithoutTheStableFileRebuildsFromTheConfiguration) {
   mstpConfigured();
   peerIs();
   advance(130);
   supervisorIs(Stp::smRunModeStandby);
   peerDel();
   Testing::TraceCapture traces("StpProto/0");
   sm->smRunModeIs(Stp::smRunModeSwitchover);
   sm->smRunModeIs(Stp::smRunModeActive);
   EXPECT_TRUE(traces.contains("Stable file missing"));
   EXPECT_TRUE(traces.contains("Spanning tree reinitializing after non-stateful restart."));
   advance(1);
   for (const auto& [name, v] : view()) {
      EXPECT_EQ(std::get<1>(v), Stp::discarding_) << name;
      EXPECT_EQ(std::get<2>(v), 0u) << name;
   }
   advance(60);
   for (const auto& [name, v] : view()) EXPECT_EQ(std::get<1>(v), Stp::forwarding_) << name;
}

// The tree ports of one standby port, published piece by piece.
class StandbyPortTest : public StandbyTest {
protected:
   void SetUp() override {
      StandbyTest::SetUp();
      supervisorIs(Stp::smRunModeStandby);
      for (const char* t : mstTrees) enabledIs("Mst", t, true);
      portIs("Mst", "Et1");
      published = status->stpiStatusIs("Mst");
      for (const char* t : mstTrees) published->mstiStatusIs(t, t[0] == 'C' ? 0 : 3);
   }
   Kiv::Ptr<Stp::MstiPortStatus> publish(const char* t) {
      return published->mstiStatus(t)->mstiPortStatusIs("Et1", 0);
   }
   Kiv::Ptr<Stp::MstPortSm> machine() const { return bridge("Mst")->mstPortSm("Et1"); }
   Kiv::Ptr<Stp::MstiPortInfo> mirrorOf(const char* t) const {
      return sm->mstInfo("Mst")->mstiInfo(t)->mstiPortInfo("Et1");
   }
   Kiv::Ptr<Stp::StpiStatus> published;
};

TEST_F(StandbyPortTest, TreePortPublishedBeforeItsPortStatusWaitsForIt) {
   treePortIs("Mst", "Mst3", "Et1", true);
   Testing::TraceCapture traces("StpProto/0-9");
   Kiv::Ptr<Stp::MstiPortStatus> mst3 = publish("Mst3");
   EXPECT_TRUE(traces.contains("StpiPortStatus is not yet created "));
   EXPECT_EQ(sm->stpiStatusSm("Mst")->mstiStatusSm("Mst3")->mstiPortStatus("Et1"), mst3);
   EXPECT_FALSE(machine());
   EXPECT_FALSE(mirrorOf("Mst3"));

   // The port status arrives: the port machine is started for the CIST, and the MST
   // instance's mirror goes where the instance is looked up; the CIST slot waits.
   traces.clear();
   Kiv::Ptr<Stp::StpiPortStatus> portStatus = published->stpiPortStatusIs("Et1", now());
   EXPECT_TRUE(traces.contains("MstiStatusSm::handleMstiPortStatusCreate: starting cist on Et1"));
   ASSERT_TRUE(machine());
   EXPECT_EQ(machine()->portStatus(), portStatus);
   ASSERT_TRUE(mirrorOf("Mst3"));
   EXPECT_EQ(mirrorOf("Mst3")->mstiPortStatus(), mst3);
   EXPECT_EQ(machine()->mstiPortInfo("Mst3"), mirrorOf("Mst3"));
   EXPECT_EQ(machine()->sortedMstiPortInfo(3), mirrorOf("Mst3"));
   EXPECT_FALSE(machine()->cistMstiPortInfo());
   EXPECT_FALSE(machine()->cistMstiPortSm()) << "no tree port runs in standby";

   publish("Cist");
   EXPECT_EQ(machine()->cistMstiPortInfo(), mirrorOf("Cist"));
}

TEST_F(StandbyPortTest, PortWithoutAnEnabledTreePortIsNotStarted) {
   published->stpiPortStatusIs("Et1", now());
   Testing::TraceCapture traces("StpProto/2");
   publish("Cist");
   EXPECT_TRUE(traces.contains("Unable to start mstPortSm on:Et1"));
   EXPECT_FALSE(machine());
   EXPECT_FALSE(mirrorOf("Cist"));
}

// Whole-collection re-runs meet tree ports that are mirrored already: nothing changes,
// nothing asserts, also when the port machine lost its mirrors in between.
TEST_F(StandbyPortTest, MirroringATreePortAgainChangesNothing) {
   treePortIs("Mst", "Cist", "Et1", true);
   published->stpiPortStatusIs("Et1", now());
   for (const char* t : mstTrees) publish(t);
   Kiv::Ptr<Stp::MstiPortInfo> cist = mirrorOf("Cist");
   Kiv::Ptr<Stp::MstiPortInfo> mst3 = mirrorOf("Mst3");
   ASSERT_TRUE(cist && mst3);
   Kiv::Ptr<Stp::StpiStatusSm> follower = sm->stpiStatusSm("Mst");
   follower->handleStpiPortStatus();
   follower->handleMstiStatus();
   for (const char* t : mstTrees) follower->mstiStatusSm(t)->handleMstiPortStatus();
   EXPECT_EQ(mirrorOf("Cist"), cist);
   EXPECT_EQ(mirrorOf("Mst3"), mst3);
   EXPECT_EQ(machine()->cistMstiPortInfo(), cist);

   machine()->cistMstiPortInfoIs(nullptr);
   machine()->mstiPortInfoDelAll();
   machine()->sortedMstiPortInfoDelAll();
   follower->handleStpiPortStatus("Et1");
   EXPECT_EQ(machine()->cistMstiPortInfo(), cist) << "the port machine gets its mirror back";
   EXPECT_EQ(machine()->mstiPortInfo("Mst3"), mst3);

   // A mirror its port machine does not hold is removed without an assertion.
   machine()->cistMstiPortInfoIs(nullptr);
   Stp::delMstiPortInfo(sm.ptr(), "Mst", "Cist", "Et1");
   EXPECT_FALSE(mirrorOf("Cist"));
}

TEST_F(StandbyPortTest, WithdrawnTreePortsTakeThePortDownWithTheirLastMirror) {
   treePortIs("Mst", "Cist", "Et1", true);
   published->stpiPortStatusIs("Et1", now());
   for (const char* t : mstTrees) publish(t);
   ASSERT_TRUE(machine());
   Testing::TraceCapture traces("StpProto/7");
   published->mstiStatus("Mst3")->mstiPortStatusDel("Et1");
   EXPECT_TRUE(machine()) << "the CIST's tree port is still mirrored";
   EXPECT_FALSE(machine()->mstiPortInfo("Mst3"));
   EXPECT_FALSE(traces.contains("portStatus: "));
   published->mstiStatus("Cist")->mstiPortStatusDel("Et1");
   EXPECT_TRUE(traces.contains("portStatus: "));
   EXPECT_TRUE(traces.contains("stpiStatus : "));
   EXPECT_TRUE(traces.contains("stpiPortStatus: "));
   EXPECT_FALSE(machine());
   EXPECT_FALSE(sm->portSm("Et1"));
}

TEST_F(StandbyPortTest, WithdrawnPortStatusTakesThePortDownAtOnce) {
   treePortIs("Mst", "Cist", "Et1", true);
   published->stpiPortStatusIs("Et1", now());
   for (const char* t : mstTrees) publish(t);
   Testing::TraceCapture traces("StpProto/7");
   published->stpiPortStatusDel("Et1");
   EXPECT_FALSE(machine());
   EXPECT_FALSE(mirrorOf("Cist"));
   EXPECT_FALSE(mirrorOf("Mst3"));
   EXPECT_TRUE(traces.contains("mstPortSm doesn't exist")) << "the second tree finds the port gone";
   // The tree ports stay recorded until they are withdrawn themselves.
   EXPECT_TRUE(sm->stpiStatusSm("Mst")->mstiStatusSm("Mst3")->mstiPortStatus("Et1"));
}

// Switchover removes the followers; what they built stays for the active step.
TEST_F(StandbyPortTest, SwitchoverKeepsTheMirrorsAndPortMachines) {
   treePortIs("Mst", "Cist", "Et1", true);
   published->stpiPortStatusIs("Et1", now());
   for (const char* t : mstTrees) publish(t);
   Testing::TraceCapture traces("StpProto/7");
   sm->smRunModeIs(Stp::smRunModeSwitchover);
   EXPECT_EQ(sm->stpiStatusSms(), 0u);
   EXPECT_EQ(Stp::FollowerCounts::mstiStatusSms, 0u);
   EXPECT_FALSE(traces.contains("deleting MstiPortInfo"));
   EXPECT_FALSE(traces.contains("Deleting MstiInfo for stpi"));
   ASSERT_TRUE(machine());
   EXPECT_EQ(machine()->cistMstiPortInfo(), mirrorOf("Cist"));
   EXPECT_EQ(machine()->mstiPortInfo("Mst3"), mirrorOf("Mst3"));
}

// A port machine left without its status in standby (its input cleared through the
// generic attribute access) takes the published one on switchover: it speaks for the port
// as soon as it is active.
TEST_F(StandbyPortTest, SwitchoverGivesAPortMachineWithoutStatusThePublishedOne) {
   treePortIs("Mst", "Cist", "Et1", true);
   Kiv::Ptr<Stp::StpiPortStatus> portStatus = published->stpiPortStatusIs("Et1", now());
   publish("Cist");
   ASSERT_TRUE(machine());
   machine()->portStatusDel();
   ASSERT_FALSE(machine()->portStatus());
   sm->smRunModeIs(Stp::smRunModeSwitchover);
   EXPECT_EQ(machine()->portStatus(), portStatus);
}

} // namespace
} // namespace SupervisorTesting
