// Ports and tree ports brought up and down by the configuration alone: the MSTP instance
// set with its CIST and an MST instance, and PVST instance sets on one interface; the
// entities and machines each start leaves, what each stop removes, the enable dispatch
// by run mode, and the batched processing of the trees those runs queue.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/MstPortSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "flush/FdbFlushCodef.h"
#include "tests/supervisor/SupervisorFixture.h"
#include "weln/EthDevPam.h"
#include "weln/FramePam.h"

namespace SupervisorTesting {
namespace {

class PortRunTest : public SupervisorFixture {
protected:
   // Everything a running tree port has, in its tree and in its port machine.
   void expectTreePortRuns(const std::string& stpi, const std::string& msti,
                           const std::string& port, bool cist) {
      SCOPED_TRACE(stpi + "/" + msti + "/" + port);
      Kiv::Ptr<Stp::MstiSm> t = tree(stpi, msti);
      ASSERT_TRUE(t);
      Kiv::Ptr<Stp::MstPortSm> p = bridge(stpi)->mstPortSm(port);
      ASSERT_TRUE(p);
      Kiv::Ptr<Stp::MstiPortSm> tp = t->mstiPortSm(port);
      ASSERT_TRUE(tp);
      EXPECT_EQ(tp->mstPortSm(), p.ptr());
      EXPECT_TRUE(treePortStatus(stpi, msti, port));
      EXPECT_TRUE(treePortHw(msti, port));
      EXPECT_TRUE(t->fdbFlushInCollection()->fdbFlushIn(port));
      EXPECT_TRUE(sm->mstInfo(stpi)->mstiInfo(msti)->mstiPortInfo(port));
      if (cist) {
         EXPECT_EQ(p->cistMstiPortSm(), tp);
      } else {
         EXPECT_EQ(p->mstiPortSm(msti), tp);
         EXPECT_EQ(p->sortedMstiPortSm(t->msti()->instanceId()), tp);
      }
   }
   void expectTreePortGone(const std::string& stpi, const std::string& msti,
                           const std::string& port) {
      SCOPED_TRACE(stpi + "/" + msti + "/" + port + " gone");
      Kiv::Ptr<Stp::MstiSm> t = tree(stpi, msti);
      if (t) {
         EXPECT_FALSE(t->mstiPortSm(port));
         EXPECT_FALSE(t->fdbFlushInCollection()->fdbFlushIn(port));
      }
      EXPECT_FALSE(treePortStatus(stpi, msti, port));
      EXPECT_FALSE(treePortHw(msti, port));
   }
};

// The main road in MSTP: two ports in the CIST and MST instance 3, then taken out again.
TEST_F(PortRunTest, MstpPortsComeUpWithEveryEntityAndGoAgain) {
   Testing::LogCapture logs;
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Mst", "Cist", true);
   enabledIs("Mst", "Mst3", true);
   for (const char* port : {"Et1", "Et2"}) {
      portIs("Mst", port);
      treePortIs("Mst", "Cist", port, true);
      treePortIs("Mst", "Mst3", port, true);
   }
   for (const char* port : {"Et1", "Et2"}) {
      expectTreePortRuns("Mst", "Cist", port, true);
      expectTreePortRuns("Mst", "Mst3", port, false);
      EXPECT_TRUE(status->stpiStatus("Mst")->stpiPortStatus(port));
      Kiv::Ptr<Stp::PortSm> portSm = sm->portSm(port);
      ASSERT_TRUE(portSm);
      EXPECT_EQ(portSm->untaggedIeeeMstPortSm(), bridge("Mst")->mstPortSm(port));
   }
   EXPECT_EQ(logs.count("SPANTREE_INTERFACE_ADD"), 4u);
   // The trees wait for the deferred processing, which runs them and empties the queue.
   EXPECT_EQ(sm->mstiSmProcesss(), 2u);
   EXPECT_EQ(sm->mstiSmProcessWhileState(), Stp::ProtocolSm::timerRunning);
   advance(0.25);
   EXPECT_EQ(sm->mstiSmProcesss(), 0u);
   EXPECT_EQ(sm->mstiSmProcessWhileState(), Stp::ProtocolSm::timerExpired);

   // One MST instance port goes; the port and its CIST stay.
   treePortIs("Mst", "Mst3", "Et1", false);
   expectTreePortGone("Mst", "Mst3", "Et1");
   expectTreePortRuns("Mst", "Cist", "Et1", true);
   EXPECT_FALSE(bridge("Mst")->mstPortSm("Et1")->mstiPortSm("Mst3"));
   // A stop is not deferred as starts are: the tree has already selected its roles again
   // on the loop's turn, without waiting in the queue.
   EXPECT_FALSE(status->stpiStatus("Mst")->mstiStatus("Mst3")->reselect());
   EXPECT_EQ(sm->mstiSmProcesss(), 0u);
   const Testing::CapturedLog* del = logs.last("SPANTREE_INTERFACE_DEL");
   ASSERT_TRUE(del);
   EXPECT_EQ(del->args.at(0), "Et1");

   // Its last tree port goes: the whole port goes.
   treePortIs("Mst", "Cist", "Et1", false);
   expectTreePortGone("Mst", "Cist", "Et1");
   EXPECT_FALSE(bridge("Mst")->mstPortSm("Et1"));
   EXPECT_FALSE(status->stpiStatus("Mst")->stpiPortStatus("Et1"));
   EXPECT_FALSE(sm->portSm("Et1"));
   expectTreePortRuns("Mst", "Cist", "Et2", true);
}

// The engine runs on the supervisor's wheel and sends BPDUs through the interface's
// packet access.
TEST_F(PortRunTest, ARunningPortSendsBpdus) {
   Kiv::Ptr<Weln::FramePam> pam = Kiv::make<Weln::FramePam>("Et1");
   int sent = 0;
   pam->txSinkIs([&](const Weln::Pkt::Ptr&) { ++sent; });
   pamColl->intfPamIs(Weln::IntfId("Et1"), pam);
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Mst", "Cist", true);
   portIs("Mst", "Et1");
   treePortIs("Mst", "Cist", "Et1", true);
   ASSERT_TRUE(sm->portSm("Et1"));
   EXPECT_EQ(sm->portSm("Et1")->pam(), pam);
   advance(5.0);
   EXPECT_GT(sent, 0);
}

// Two PVST instance sets on one interface share its interface machine, each under its
// VLAN; the interface machine and the packet access's mark go with the last of them.
TEST_F(PortRunTest, PvstSetsShareTheInterfaceMachine) {
   Kiv::Ptr<Weln::EthDevPam> pam = Kiv::make<Weln::EthDevPam>("Et1");
   pamColl->intfPamIs(Weln::IntfId("Et1"), pam);
   supervisorIs(Stp::smRunModeActive);
   for (const char* set : {"Vl10", "Vl20"}) enabledIs(set, set, true);
   portIs("Vl10", "Et1", false, true, 10, true);
   portIs("Vl20", "Et1", false, true, 20);
   treePortIs("Vl10", "Vl10", "Et1", true);
   treePortIs("Vl20", "Vl20", "Et1", true);
   expectTreePortRuns("Vl10", "Vl10", "Et1", true);
   expectTreePortRuns("Vl20", "Vl20", "Et1", true);
   Kiv::Ptr<Stp::PortSm> portSm = sm->portSm("Et1");
   ASSERT_TRUE(portSm);
   EXPECT_EQ(portSm->mstPortSm(Bridging::VlanId(10)), bridge("Vl10")->mstPortSm("Et1"));
   EXPECT_EQ(portSm->mstPortSm(Bridging::VlanId(20)), bridge("Vl20")->mstPortSm("Et1"));
   EXPECT_EQ(portSm->untaggedPvstMstPortSm(), bridge("Vl10")->mstPortSm("Et1"));
   EXPECT_FALSE(portSm->untaggedIeeeMstPortSm());
   EXPECT_TRUE(pam->stpEnabled());

   treePortIs("Vl10", "Vl10", "Et1", false);
   EXPECT_EQ(sm->portSm("Et1"), portSm);
   EXPECT_FALSE(portSm->untaggedPvstMstPortSm());
   EXPECT_FALSE(portSm->mstPortSm(Bridging::VlanId(10)));
   EXPECT_TRUE(pam->stpEnabled());
   treePortIs("Vl20", "Vl20", "Et1", false);
   EXPECT_FALSE(sm->portSm("Et1"));
   EXPECT_FALSE(pam->stpEnabled());
}

// Enable dispatch: what one report of a tree port does, by run mode, flag and tree.
TEST_F(PortRunTest, EnableDispatchByModeAndTree) {
   struct Case {
      const char* what;
      Stp::SmRunMode mode;
      const char* stpi;
      const char* msti;
      bool enabled;
      bool portRuns;     // the port machine afterwards
      bool treePortRuns; // the tree port's machine afterwards
   };
   // clang-format off
   const Case cases[] = {
      {"active, CIST enabled",           Stp::smRunModeActive,  "Mst",  "Cist", true,  true,  true},
      {"active, MST instance enabled",   Stp::smRunModeActive,  "Mst",  "Mst3", true,  true,  true},
      {"active, PVST tree enabled",      Stp::smRunModeActive,  "Vl10", "Vl10", true,  true,  true},
      {"active, bad PVST tree",          Stp::smRunModeActive,  "Vl10", "Mst3", true,  false, false},
      {"active, bad instance set",       Stp::smRunModeActive,  "Foo",  "Foo",  true,  false, false},
      {"active, MST instance disabled",  Stp::smRunModeActive,  "Mst",  "Mst3", false, false, false},
      {"standby, MST instance enabled",  Stp::smRunModeStandby, "Mst",  "Mst3", true,  false, false},
      {"standby, CIST disabled",         Stp::smRunModeStandby, "Mst",  "Cist", false, false, false},
   };
   // clang-format on
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      config = Kiv::make<Stp::Config>("config");
      status = Kiv::make<Stp::Status>("status");
      hw = Kiv::make<Stp::Hw>("hw");
      supervisorIs(c.mode);
      enabledIs(c.stpi, std::string(c.stpi) == "Mst" ? "Cist" : c.stpi, true);
      enabledIs(c.stpi, c.msti, true);
      portIs(c.stpi, "Et1");
      treePortIs(c.stpi, c.msti, "Et1", c.enabled);
      Kiv::Ptr<Stp::MstSm> b = bridge(c.stpi);
      EXPECT_EQ(bool(b && b->mstPortSm("Et1")), c.portRuns);
      Kiv::Ptr<Stp::MstiSm> t = tree(c.stpi, c.msti);
      EXPECT_EQ(bool(t && t->mstiPortSm("Et1")), c.treePortRuns);
      supervisorDel();
   }
}

// A tree port of a tree that is disabled and a repeated report are left alone; an
// enabled PVST tree port while MSTP runs is not started.
TEST_F(PortRunTest, ReportsThatMustNotStartAnything) {
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Mst", "Cist", true);
   treeIs("Mst", "Mst3");
   portIs("Mst", "Et1");
   treePortIs("Mst", "Mst3", "Et1", true);
   EXPECT_FALSE(bridge("Mst")->mstPortSm("Et1"));

   treePortIs("Mst", "Cist", "Et1", true);
   Kiv::Ptr<Stp::MstiPortSm> first = tree("Mst", "Cist")->mstiPortSm("Et1");
   ASSERT_TRUE(first);
   // The same report again, as a follower made again sends it.
   sm->handleMstiPortConfigEnabled(config->stpiConfig("Mst"), treeIs("Mst", "Cist"),
                                   treeIs("Mst", "Cist")->mstiPortConfig("Et1"));
   EXPECT_EQ(tree("Mst", "Cist")->mstiPortSm("Et1"), first);

   enabledIs("Vl10", "Vl10", true);
   portIs("Vl10", "Et1", false, true, 10);
   treePortIs("Vl10", "Vl10", "Et1", true);
   EXPECT_FALSE(bridge("Vl10"));
   EXPECT_FALSE(sm->portSm("Et1")->mstPortSm(Bridging::VlanId(10)));
}

// A port using PVST BPDUs without a VLAN is refused before anything is made.
TEST_F(PortRunTest, PvstPortWithoutVlanIsRefusedWhole) {
   Testing::TraceCapture traces("StpProto/3");
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Vl10", "Vl10", true);
   portIs("Vl10", "Et1", false, true, 0);
   treePortIs("Vl10", "Vl10", "Et1", true);
   EXPECT_FALSE(bridge("Vl10")->mstPortSm("Et1"));
   EXPECT_FALSE(sm->portSm("Et1"));
   EXPECT_FALSE(status->stpiStatus("Vl10")->stpiPortStatus("Et1"));
   EXPECT_TRUE(traces.contains("vlanId out of range"));
   // Disabling it again finds nothing to stop.
   treePortIs("Vl10", "Vl10", "Et1", false);
   EXPECT_FALSE(sm->portSm("Et1"));
}

// A stable delay that is no time is refused and the default armed.
TEST_F(PortRunTest, StableDelayThatIsNoTimeUsesTheDefault) {
   for (double delay : {std::nan(""), -1.0}) {
      SCOPED_TRACE(delay);
      status->stableDelayIs(delay);
      status->stableIs(true);
      supervisorIs(Stp::smRunModeActive);
      EXPECT_DOUBLE_EQ(sm->stableDelayInForce(), 10.0);
      EXPECT_EQ(sm->stableDelayWhileState(), Stp::ProtocolSm::timerRunning);
      advance(10.5);
      EXPECT_TRUE(status->stable());
      supervisorDel();
   }
}

// Switchover: the deferred-processing timer is bound before any port starts; a port
// started in switchover (it had no port machine) and stopped again leaves nothing
// pointing at its removed machines, and active mode follows.
TEST_F(PortRunTest, SwitchoverStartAndStopLeaveNothingDangling) {
   // What the former active side published.
   status->stpiStatusIs("Mst")->mstiStatusIs("Cist", Stp::InstanceId(0));
   supervisorIs(Stp::smRunModeStandby);
   treeIs("Mst", "Cist")->enabledIs(true);
   settle();
   sm->smRunModeIs(Stp::smRunModeSwitchover);
   EXPECT_TRUE(sm->mstiSmProcessWhile());
   portIs("Mst", "Et2");
   treePortIs("Mst", "Cist", "Et2", true);
   EXPECT_TRUE(bridge("Mst")->mstPortSm("Et2"));
   EXPECT_TRUE(sm->portSm("Et2"));
   treePortIs("Mst", "Cist", "Et2", false);
   EXPECT_FALSE(bridge("Mst")->mstPortSm("Et2"));
   EXPECT_FALSE(sm->portSm("Et2"));
   advance(1.0);
   sm->smRunModeIs(Stp::smRunModeActive);
   advance(1.0);
}

// The interface machine outlives every port machine that points at it: one attached
// nowhere (neither BPDU kind) keeps it, and a second instance set on the same VLAN
// keeps its own entry when the first one's port stops.
TEST_F(PortRunTest, InterfaceMachineOutlivesEveryPortMachineOnIt) {
   supervisorIs(Stp::smRunModeActive);
   for (const char* set : {"Vl10", "Vl20", "Vl30"}) enabledIs(set, set, true);
   portIs("Vl10", "Et1", false, false);
   portIs("Vl20", "Et1", false, true, 20);
   portIs("Vl30", "Et1", false, true, 20);
   treePortIs("Vl10", "Vl10", "Et1", true);
   treePortIs("Vl20", "Vl20", "Et1", true);
   treePortIs("Vl30", "Vl30", "Et1", true);
   Kiv::Ptr<Stp::PortSm> portSm = sm->portSm("Et1");
   ASSERT_TRUE(portSm);
   EXPECT_EQ(portSm->mstPortSm(Bridging::VlanId(20)), bridge("Vl30")->mstPortSm("Et1"));
   // The earlier set's stop leaves the later set's VLAN entry alone.
   treePortIs("Vl20", "Vl20", "Et1", false);
   EXPECT_EQ(portSm->mstPortSm(Bridging::VlanId(20)), bridge("Vl30")->mstPortSm("Et1"));
   treePortIs("Vl30", "Vl30", "Et1", false);
   // Vl10's port machine is attached nowhere but still points at the interface machine.
   ASSERT_TRUE(bridge("Vl10")->mstPortSm("Et1"));
   EXPECT_EQ(sm->portSm("Et1"), portSm);
   EXPECT_EQ(bridge("Vl10")->mstPortSm("Et1")->portSm(), portSm.ptr());
   treePortIs("Vl10", "Vl10", "Et1", false);
   EXPECT_FALSE(sm->portSm("Et1"));
}

// A configuration entry removed while its tree port runs is no fatal assertion; the tree
// port is switched off through its flag, and the port stops with its last one.
TEST_F(PortRunTest, RemovedConfigurationEntriesAreNoAssertion) {
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Mst", "Cist", true);
   enabledIs("Mst", "Mst3", true);
   portIs("Mst", "Et1");
   treePortIs("Mst", "Cist", "Et1", true);
   treePortIs("Mst", "Mst3", "Et1", true);
   treeIs("Mst", "Mst3")->mstiPortConfigDel("Et1");
   config->stpiConfig("Mst")->stpiPortConfig("Et1")->mstiPortConfigDel(Stp::InstanceId(3));
   settle();
   treePortIs("Mst", "Cist", "Et1", false);
   EXPECT_FALSE(bridge("Mst")->mstPortSm("Et1"));
   EXPECT_FALSE(sm->portSm("Et1"));
   EXPECT_FALSE(tree("Mst", "Mst3")->mstiPortSm("Et1"));
   advance(1.0);
}

// Deferred processing: 25 trees run 10, 10 and 5 per drain; the bookmark names the next
// tree and survives that tree's removal; the timer is armed once at the first entry and
// again after each drain that leaves trees.
TEST_F(PortRunTest, DeferredProcessingRunsInBatchesFromTheBookmark) {
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Mst", "Cist", true);
   for (int id = 1; id <= 25; ++id) enabledIs("Mst", "Mst" + std::to_string(id), true);
   ASSERT_EQ(sm->mstiSmProcesss(), 0u);
   for (int id = 1; id <= 25; ++id) {
      sm->doDeferMstiSmProcessing(tree("Mst", "Mst" + std::to_string(id)));
   }
   // Queued twice, kept once.
   sm->doDeferMstiSmProcessing(tree("Mst", "Mst1"));
   EXPECT_EQ(sm->mstiSmProcesss(), 25u);
   EXPECT_EQ(sm->mstiSmProcessWhileState(), Stp::ProtocolSm::timerRunning);
   advance(0.15);
   EXPECT_EQ(sm->mstiSmProcesss(), 25u);
   // The first drain, from the timer.
   while (sm->mstiSmProcesss() == 25u) advance(0.05);
   EXPECT_EQ(sm->mstiSmProcesss(), 15u);
   EXPECT_EQ(sm->mstiSmProcessWhileState(), Stp::ProtocolSm::timerRunning);
   const Kiv::String8 bookmark = sm->mstiSmProcessBookmark();
   ASSERT_FALSE(bookmark.empty());
   EXPECT_TRUE(sm->mstiSmProcess(bookmark));
   // The bookmarked tree leaves the queue: the next drain goes on after it.
   sm->mstiSmProcessDel(bookmark);
   sm->handleMstiSmProcessWhile();
   EXPECT_EQ(sm->mstiSmProcesss(), 4u);
   EXPECT_EQ(sm->mstiSmProcessWhileState(), Stp::ProtocolSm::timerRunning);
   sm->handleMstiSmProcessWhile();
   EXPECT_EQ(sm->mstiSmProcesss(), 0u);
   EXPECT_TRUE(sm->mstiSmProcessBookmark().empty());
   EXPECT_EQ(sm->mstiSmProcessWhileState(), Stp::ProtocolSm::timerExpired);
   advance(1.0);
}

// The timer wheel's tick is five batch delays: an expiry runs every batch due since the
// last one, so 60 queued trees start within one tick of the first drain, not five ticks.
TEST_F(PortRunTest, DeferredProcessingKeepsItsPaceOnACoarseTimerWheel) {
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Mst", "Cist", true);
   for (int id = 1; id <= 60; ++id) {
      enabledIs("Mst", "Mst" + std::to_string(id), true);
      sm->doDeferMstiSmProcessing(tree("Mst", "Mst" + std::to_string(id)));
   }
   while (sm->mstiSmProcesss() == 60u) advance(0.01);
   EXPECT_EQ(sm->mstiSmProcesss(), 50u);
   advance(0.06);
   EXPECT_EQ(sm->mstiSmProcesss(), 0u);
   EXPECT_EQ(sm->mstiSmProcessWhileState(), Stp::ProtocolSm::timerExpired);
}

// Exactly one batch: one drain empties the queue and leaves the timer alone.
TEST_F(PortRunTest, OneFullBatchIsOneDrain) {
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Mst", "Cist", true);
   for (int id = 1; id <= 10; ++id) {
      enabledIs("Mst", "Mst" + std::to_string(id), true);
      sm->doDeferMstiSmProcessing(tree("Mst", "Mst" + std::to_string(id)));
   }
   sm->handleMstiSmProcessWhile();
   EXPECT_EQ(sm->mstiSmProcesss(), 0u);
   EXPECT_TRUE(sm->mstiSmProcessBookmark().empty());
   EXPECT_EQ(sm->mstiSmProcessWhileState(), Stp::ProtocolSm::timerExpired);
}

} // namespace
} // namespace SupervisorTesting
