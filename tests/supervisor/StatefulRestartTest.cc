// After a stateful switchover the mirrored trees and tree ports start on the kept status,
// then every disagreement with the configuration is repaired, then all machines run
// once together; a mirror whose tree or tree port cannot start is dropped with a trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/MstInfo.h"
#include "engine/MstPortSm.h"
#include "engine/MstSm.h"
#include "tests/supervisor/SwitchoverFixture.h"

namespace SupervisorTesting {
namespace {

class StatefulRestartTest : public SwitchoverFixture {
protected:
   // The peer ran MSTP stably; this supervisor followed it and is in switchover.
   void inSwitchover() {
      mstpConfigured();
      peerIs();
      runUntilStable();
      supervisorIs(Stp::smRunModeStandby);
      peerDel();
      sm->smRunModeIs(Stp::smRunModeSwitchover);
   }
   bool runs(const char* stpi, const char* msti, const char* port) const {
      return tree(stpi, msti) && tree(stpi, msti)->mstiPortSm(port);
   }
};

// Each bridge machine is done before the next: its trees (their tree ports re-read first,
// then the tree's reselection and epoch, then its priority), its ports, its epoch, and
// its bridge times last.
TEST_F(StatefulRestartTest, PostInitialisationOrder) {
   struct Case {
      const char* what;
      std::vector<std::pair<const char*, const char*>> trees;
      const char* order;
   };
   const Case cases[] = {
       {"MSTP, CIST and an MST instance", {{"Mst", "Cist"}, {"Mst", "Mst3"}}, "^(P+E+T){2}QE+B$"},
       {"two PVST sets", {{"Vl10", "Vl10"}, {"Vl20", "Vl20"}}, "^(P+E+TQE+B){2}$"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      supervisorIs(Stp::smRunModeActive);
      for (const auto& [stpi, msti] : c.trees) {
         enabledIs(stpi, msti, true);
         portIs(stpi, "Et1");
         treePortIs(stpi, msti, "Et1", true);
      }
      advance(1);
      Testing::TraceCapture traces("Stp/8");
      Stp::doRunSmPostInit(sm.ptr());
      std::string order;
      for (const Kiv::String8& t : traces.texts()) {
         const std::string text(t);
         if (text.find("Stp::MstiPortSm::doDetectConfigChanges(") != std::string::npos)
            order += 'P';
         if (text.find("Stp::MstSm::epochInc(") != std::string::npos) order += 'E';
         if (text.find("Stp::MstiSm::doDetectConfigChanges(") != std::string::npos) order += 'T';
         if (text.find("Stp::MstPortSm::doDetectConfigChanges(") != std::string::npos) order += 'Q';
         if (text.find("Stp::MstSm::doDetectConfigChanges(") != std::string::npos) order += 'B';
      }
      EXPECT_TRUE(std::regex_match(order, std::regex(c.order))) << order;
      supervisorDel();
      config->stpiConfigDelAll();
      config->portConfigDelAll();
      status->stpiStatusDelAll();
      hw->mstiHwDelAll();
   }
}

// The kept status was written by machines that ran; the port machines run once on it
// with the rest, not only when something later wakes them.
TEST_F(StatefulRestartTest, ThePostInitialisationRunRunsEveryPortMachine) {
   supervisorIs(Stp::smRunModeActive);
   enabledIs("Mst", "Cist", true);
   for (const char* port : ports) {
      portIs("Mst", port);
      treePortIs("Mst", "Cist", port, true);
   }
   advance(1);
   Testing::TraceCapture traces("StpEpoch/5");
   Stp::doRunSmPostInit(sm.ptr());
   for (const char* port : ports) {
      EXPECT_TRUE(traces.contains(std::string("Running port state machines for MstPortSm ") + port))
          << port;
   }
}

TEST_F(StatefulRestartTest, ANoBridgeSupervisorRunsNothing) {
   supervisorIs(Stp::smRunModeActive);
   Testing::TraceCapture traces("Stp/0-9");
   Stp::doRunSmPostInit(sm.ptr());
   EXPECT_TRUE(traces.lines().empty());
}

// The CIST and its ports start before any MST instance, each MST instance before its own
// ports, every tree port on the status entity it had.
TEST_F(StatefulRestartTest, EveryMirroredTreeStartsOnItsKeptStatus) {
   inSwitchover();
   Testing::TraceCapture traces("StpProto/2");
   sm->smRunModeIs(Stp::smRunModeActive);
   std::string order;
   for (const Kiv::String8& t : traces.texts()) {
      const std::string text(t);
      const std::string start = "ProtoSm::doRunMsti: starting up instance Mst ";
      if (text.rfind(start, 0) == 0) order += "tree " + text.substr(start.size(), 4) + ", ";
      const std::string port = "ProtoSm::doRunMstiPort br0 stpi Mst msti ";
      if (text.rfind(port, 0) == 0) order += "port of " + text.substr(port.size(), 4) + ", ";
   }
   // The ports of a tree come in their collection's order.
   EXPECT_EQ(order,
             "tree Cist, port of Cist, port of Cist, tree Mst3, port of Mst3, port of "
             "Mst3, ");
   for (const char* t : mstTrees) {
      for (const char* port : ports) EXPECT_TRUE(runs("Mst", t, port)) << t << " " << port;
   }
   EXPECT_EQ(tree("Mst", "Mst3")->msti()->instanceId(), 3);
}

// Mirrors that cannot start: each is passed over with its reason and dropped from its
// port machine, the rest of the bridge starts.
TEST_F(StatefulRestartTest, MirrorsThatCannotStartAreDropped) {
   struct Case {
      const char* what;
      std::function<void(Stp::Config&)> change;
      const char* trace;
      bool mst3Et1, mst3Et2;
   };
   const Case cases[] = {
       {"a tree port's configuration removed in switchover",
        [](Stp::Config& config) {
           config.stpiConfig("Mst")->mstiConfig("Mst3")->mstiPortConfigDel("Et2");
        },
        // The reconciliation prunes the status of a tree port without configuration.
        "ProtoSm: not starting Mst:Mst3 on Et2: tree port status gone", true, false},
       {"a tree port disabled in switchover",
        [](Stp::Config& config) {
           config.stpiConfig("Mst")->mstiConfig("Mst3")->mstiPortConfig("Et2")->enabledIs(false);
        },
        "ProtoSm: not starting Mst:Mst3 on Et2: tree port status gone", true, false},
       {"a tree disabled in switchover",
        [](Stp::Config& config) { config.stpiConfig("Mst")->mstiConfig("Mst3")->enabledIs(false); },
        "ProtoSm::doRestartAllMstiSm: not starting Mst:Mst3: no enabled configuration", false,
        false},
       {"a tree's configuration removed in switchover",
        [](Stp::Config& config) { config.stpiConfig("Mst")->mstiConfigDel("Mst3"); },
        "ProtoSm::doRestartAllMstiSm: not starting Mst:Mst3: no enabled configuration", false,
        false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TearDown();
      SetUp();
      inSwitchover();
      c.change(*config);
      settle();
      Testing::TraceCapture traces("StpProto/2");
      sm->smRunModeIs(Stp::smRunModeActive);
      EXPECT_TRUE(traces.contains(c.trace));
      for (const char* port : ports) EXPECT_TRUE(runs("Mst", "Cist", port)) << port;
      EXPECT_EQ(runs("Mst", "Mst3", "Et1"), c.mst3Et1);
      EXPECT_EQ(runs("Mst", "Mst3", "Et2"), c.mst3Et2);
      Kiv::Ptr<Stp::MstPortSm> et2 = bridge("Mst")->mstPortSm("Et2");
      ASSERT_TRUE(et2);
      EXPECT_FALSE(et2->mstiPortInfo("Mst3")) << "no mirror without its tree port";
      EXPECT_FALSE(et2->sortedMstiPortInfo(3));
   }
}

// A PVST mirror holding a tree of another name: the instance set's own tree starts, the
// other is passed over.
TEST_F(StatefulRestartTest, PvstMirrorWithAForeignTreeStartsOnlyItsOwn) {
   enabledIs("Vl10", "Vl10", true);
   portIs("Vl10", "Et1");
   treePortIs("Vl10", "Vl10", "Et1", true);
   peerIs();
   runUntilStable();
   supervisorIs(Stp::smRunModeStandby);
   Kiv::Ptr<Stp::StpiStatus> vl10 = status->stpiStatus("Vl10");
   vl10->mstiStatusIs("Vl20", 20)->bridgeIdIs(vl10->mstiStatus("Vl10")->bridgeId());
   ASSERT_TRUE(sm->mstInfo("Vl10")->mstiInfo("Vl20"));
   peerDel();
   sm->smRunModeIs(Stp::smRunModeSwitchover);
   Testing::TraceCapture traces("StpProto/3");
   sm->smRunModeIs(Stp::smRunModeActive);
   EXPECT_TRUE(traces.contains("ProtoSm::doRestartAllMstiSm: Vl10 holds foreign tree Vl20"));
   EXPECT_TRUE(runs("Vl10", "Vl10", "Et1"));
   EXPECT_EQ(trees("Vl10"), Names({"Vl10"}));
}

// What the configuration asks for and the mirror lacks is repaired, each with its trace.
TEST_F(StatefulRestartTest, InconsistentConfigurationIsRepaired) {
   inSwitchover();
   // Enabled while the supervisors switched over: an MST instance on a port that runs,
   // and a new port whose machine is made at once, without its CIST tree port.
   enabledIs("Mst", "Mst5", true);
   treePortIs("Mst", "Mst5", "Et1", true);
   portIs("Mst", "Et3");
   treePortIs("Mst", "Cist", "Et3", true);
   ASSERT_TRUE(bridge("Mst")->mstPortSm("Et3"));
   // A PVST set enabled under MSTP has no bridge machine: nothing of it is repaired.
   enabledIs("Vl10", "Vl10", true);
   Testing::TraceCapture traces("StpProto/1");
   sm->smRunModeIs(Stp::smRunModeActive);
   // The trees come in their collection's order; within Mst5 its tree machine first.
   const std::set<std::string> expected = {
       "Missing mstiPortSm for Et3 in msti Cist and stpi Mst",
       "Missing mstiSm for Mst5",
       "Missing mstiPortSm for Et1 in msti Mst5 and stpi Mst",
   };
   std::vector<std::string> seen;
   for (const Kiv::String8& t : traces.texts()) {
      const std::string text(t);
      if (text.find("doDetectInconsistentConfigStatus") != std::string::npos ||
          text.rfind("Look for", 0) == 0 || text.rfind("Missing", 0) == 0 ||
          text.rfind("Still", 0) == 0) {
         seen.push_back(text);
      }
   }
   ASSERT_EQ(seen.size(), 6u);
   EXPECT_EQ(seen.front(), "void Stp::ProtocolSm::doDetectInconsistentConfigStatus()");
   EXPECT_EQ(seen[1], "Look for enabled ports that need state machines");
   EXPECT_EQ(std::set<std::string>(seen.begin() + 2, seen.end() - 1), expected);
   EXPECT_LT(
       std::find(seen.begin(), seen.end(), "Missing mstiSm for Mst5"),
       std::find(seen.begin(), seen.end(), "Missing mstiPortSm for Et1 in msti Mst5 and stpi Mst"));
   EXPECT_EQ(seen.back(), "void Stp::ProtocolSm::doDetectInconsistentConfigStatus() done");
   EXPECT_TRUE(runs("Mst", "Cist", "Et3")) << "its port machine was there: started all the same";
   EXPECT_TRUE(runs("Mst", "Mst5", "Et1"));
   EXPECT_FALSE(sm->mstSm("Vl10"));
}

// The instance set's status went while the supervisors switched over: its bridge
// machine is made again on a new status, its old port machines leave their interface
// machines first, and every enabled tree and tree port starts afresh.
TEST_F(StatefulRestartTest, InstanceSetWithoutItsStatusIsRebuilt) {
   inSwitchover();
   Kiv::Ptr<Stp::MstSm> former = bridge("Mst");
   status->stpiStatusDel("Mst");
   Testing::TraceCapture traces("StpProto/1");
   sm->smRunModeIs(Stp::smRunModeActive);
   EXPECT_TRUE(traces.contains("Restarting mstSm for Mst"));
   EXPECT_TRUE(traces.contains("Missing mstiSm for Mst3"));
   ASSERT_TRUE(bridge("Mst"));
   EXPECT_NE(bridge("Mst"), former);
   former = nullptr;
   for (const char* port : ports) {
      SCOPED_TRACE(port);
      for (const char* t : mstTrees) EXPECT_TRUE(runs("Mst", t, port)) << t;
      ASSERT_TRUE(sm->portSm(port));
      EXPECT_EQ(sm->portSm(port)->untaggedIeeeMstPortSm(), bridge("Mst")->mstPortSm(port));
   }
   advance(60);
   for (const auto& [name, v] : view()) EXPECT_EQ(std::get<1>(v), Stp::forwarding_) << name;
}

} // namespace
} // namespace SupervisorTesting
