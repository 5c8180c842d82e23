// Configuration written in orders other than tree-before-ports and disable-before-remove:
// a protocol family switched while ports run, trees stopped or removed before their
// ports, ports enabled before their trees, entries removed or made again under their
// names. After each step no registry holds a machine its owner dropped, every enabled
// tree port of a running tree runs, and nothing else does.
#include <gtest/gtest.h>

#include <functional>

#include "engine/MstInfo.h"
#include "engine/MstPortSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "tests/supervisor/RegistryInvariants.h"
#include "tests/supervisor/SupervisorFixture.h"

namespace SupervisorTesting {
namespace {

class ConfigOrderTest : public SupervisorFixture {
protected:
   void SetUp() override {
      SupervisorFixture::SetUp();
      supervisorIs(Stp::smRunModeActive);
   }

   void expectRegistriesAgree() {
      for (const std::string& fault : registryFaults(*sm)) ADD_FAILURE() << fault;
   }

   // A PVST VLAN on `ports`, each a tagged PVST port of that VLAN.
   void pvstVlanIs(U16 vlan, std::initializer_list<const char*> ports) {
      const std::string set = "Vl" + std::to_string(vlan);
      enabledIs(set, set, true);
      for (const char* port : ports) {
         portIs(set, port, false, true, vlan);
         treePortIs(set, set, port, true);
      }
   }
   // The MSTP instance set with the CIST and `mstis`, every one on `ports`.
   void mstpIs(std::initializer_list<const char*> mstis, std::initializer_list<const char*> ports) {
      enabledIs("Mst", "Cist", true);
      for (const char* msti : mstis) enabledIs("Mst", msti, true);
      for (const char* port : ports) {
         portIs("Mst", port);
         treePortIs("Mst", "Cist", port, true);
         for (const char* msti : mstis) treePortIs("Mst", msti, port, true);
      }
   }

   bool treePortRuns(const std::string& stpi, const std::string& msti,
                     const std::string& port) const {
      Kiv::Ptr<Stp::MstiSm> t = tree(stpi, msti);
      return t && t->mstiPortSm(port);
   }
   bool portRuns(const std::string& stpi, const std::string& port) const {
      return bridge(stpi) && bridge(stpi)->mstPortSm(port);
   }
};

// PVST to MSTP while the interfaces hold the PVST port machines by VLAN: a PVST BPDU of
// that VLAN ran a whole epoch on a bridge machine that was gone.
TEST_F(ConfigOrderTest, StoppingAPvstSetTakesItsPortMachinesOutOfTheInterfaces) {
   pvstVlanIs(10, {"Et1", "Et2"});
   pvstVlanIs(20, {"Et1"});
   ASSERT_TRUE(sm->portSm("Et1")->mstPortSm(Bridging::VlanId(10)));
   enabledIs("Vl10", "Vl10", false);
   EXPECT_FALSE(sm->portSm("Et1")->mstPortSm(Bridging::VlanId(10)));
   // An interface left with no port machine goes.
   EXPECT_FALSE(sm->portSm("Et2"));
   expectRegistriesAgree();

   mstpIs({}, {"Et3"});
   EXPECT_EQ(bridges(), Names{"Mst"});
   EXPECT_FALSE(sm->portSm("Et1"));
   expectRegistriesAgree();
}

// An MSTI stopped before its tree ports: every MST BPDU went on carrying its message,
// packed from the mirror of a tree that was gone.
TEST_F(ConfigOrderTest, StoppingAnMstiTakesItsTreePortsAndMirrorsOutOfEveryPort) {
   mstpIs({"Mst1", "Mst2"}, {"Et1", "Et2"});
   enabledIs("Mst", "Mst1", false);
   for (const char* port : {"Et1", "Et2"}) {
      Kiv::Ptr<Stp::MstPortSm> p = bridge("Mst")->mstPortSm(port);
      ASSERT_TRUE(p);
      EXPECT_FALSE(p->mstiPortSm("Mst1")) << port;
      EXPECT_FALSE(p->sortedMstiPortSm(1)) << port;
      EXPECT_FALSE(p->mstiPortInfo("Mst1")) << port;
      EXPECT_FALSE(p->sortedMstiPortInfo(1)) << port;
      EXPECT_EQ(p->sortedMstiPortInfoEntries().size(), 1u) << port;
      EXPECT_TRUE(p->mstiPortSm("Mst2")) << port;
   }
   EXPECT_FALSE(hw->mstiHw("Mst1"));
   expectRegistriesAgree();
}

// Tree-port entries deleted, then their tree: the entries' removal stopped nothing, and
// the tree's stop left the tree ports behind.
TEST_F(ConfigOrderTest, RemovingTreePortEntriesStopsTheTreePorts) {
   mstpIs({"Mst1"}, {"Et1", "Et2"});
   Kiv::Ptr<Stp::MstiConfig> mst1 = config->stpiConfig("Mst")->mstiConfig("Mst1");
   mst1->mstiPortConfigDel("Et1");
   settle();
   EXPECT_FALSE(treePortRuns("Mst", "Mst1", "Et1"));
   EXPECT_FALSE(treePortStatus("Mst", "Mst1", "Et1"));
   EXPECT_TRUE(treePortRuns("Mst", "Mst1", "Et2"));
   expectRegistriesAgree();
   config->stpiConfig("Mst")->mstiConfigDel("Mst1");
   settle();
   EXPECT_EQ(trees("Mst"), Names{"Cist"});
   expectRegistriesAgree();
}

// The link goes down and every tree port of the port is disabled, the CIST's first; the
// last one is of an MSTI that does not run. The CIST tree port stayed, forwarding on a
// dead link.
TEST_F(ConfigOrderTest, APortWithNoEnabledTreePortOfARunningTreeStops) {
   mstpIs({}, {"Et1"});
   treeIs("Mst", "Mst5"); // configured, not enabled
   treePortIs("Mst", "Mst5", "Et1", true);
   ASSERT_TRUE(portRuns("Mst", "Et1"));
   treePortIs("Mst", "Cist", "Et1", false);
   treePortIs("Mst", "Mst5", "Et1", false);
   EXPECT_FALSE(portRuns("Mst", "Et1"));
   EXPECT_FALSE(treePortStatus("Mst", "Cist", "Et1"));
   EXPECT_FALSE(sm->portSm("Et1"));
   expectRegistriesAgree();
}

// Trees that start, or start again, start with the tree ports their configuration
// enables, whichever came first.
TEST_F(ConfigOrderTest, ATreeThatStartsStartsWithItsEnabledPorts) {
   struct Case {
      const char* name;
      std::function<void()> steps;
      const char* stpi;
      const char* msti;
   };
   const Case cases[] = {
       {"pvst vlan disabled and enabled again",
        [this] {
           pvstVlanIs(7, {"Et1"});
           enabledIs("Vl7", "Vl7", false);
           enabledIs("Vl7", "Vl7", true);
        },
        "Vl7", "Vl7"},
       {"pvst sets back after mstp ends",
        [this] {
           pvstVlanIs(7, {"Et1"});
           mstpIs({}, {"Et2"});
           enabledIs("Mst", "Cist", false);
        },
        "Vl7", "Vl7"},
       {"msti port enabled before its msti",
        [this] {
           mstpIs({}, {"Et1"});
           treeIs("Mst", "Mst3");
           treePortIs("Mst", "Mst3", "Et1", true);
           enabledIs("Mst", "Mst3", true);
        },
        "Mst", "Mst3"},
       {"msti disabled and enabled again",
        [this] {
           mstpIs({"Mst3"}, {"Et1"});
           enabledIs("Mst", "Mst3", false);
           enabledIs("Mst", "Mst3", true);
        },
        "Mst", "Mst3"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      c.steps();
      EXPECT_TRUE(treePortRuns(c.stpi, c.msti, "Et1"));
      EXPECT_TRUE(treePortStatus(c.stpi, c.msti, "Et1"));
      expectRegistriesAgree();
   }
}

// A port's entries removed while it runs, then a tree port of it changed: the changes
// reached assertions of the supervisor. The port stops with its entry, and starts again
// with the tree ports still enabled when the entry comes back.
TEST_F(ConfigOrderTest, APortWhoseEntryWentStopsAndComesBackWithIt) {
   struct Case {
      const char* name;
      std::function<void()> remove, restore;
   };
   const Case cases[] = {
       {"port entry", [this] { config->portConfigDel("Et1"); },
        [this] { config->portConfigIs("Et1"); }},
       {"instance-set port entry", [this] { config->stpiConfig("Mst")->stpiPortConfigDel("Et1"); },
        [this] { portIs("Mst", "Et1"); }},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      mstpIs({"Mst1"}, {"Et1", "Et2"});
      c.remove();
      settle();
      EXPECT_FALSE(portRuns("Mst", "Et1"));
      EXPECT_FALSE(treePortStatus("Mst", "Cist", "Et1"));
      EXPECT_FALSE(treePortStatus("Mst", "Mst1", "Et1"));
      EXPECT_TRUE(treePortRuns("Mst", "Mst1", "Et2"));
      Kiv::Ptr<Stp::MstiConfig> mst1 = config->stpiConfig("Mst")->mstiConfig("Mst1");
      mst1->mstiPortConfig("Et1")->enabledIs(false);
      settle();
      mst1->mstiPortConfig("Et1")->enabledIs(true);
      settle();
      EXPECT_FALSE(portRuns("Mst", "Et1"));
      expectRegistriesAgree();
      c.restore();
      settle();
      EXPECT_TRUE(treePortRuns("Mst", "Cist", "Et1"));
      EXPECT_TRUE(treePortRuns("Mst", "Mst1", "Et1"));
      expectRegistriesAgree();
   }
}

// A tree port's entry made again under its name: the running machine kept reading the
// entity that left (a new port priority was ignored).
TEST_F(ConfigOrderTest, ATreePortFollowsItsEntryMadeAgain) {
   mstpIs({"Mst1"}, {"Et1"});
   for (const char* msti : {"Cist", "Mst1"}) {
      SCOPED_TRACE(msti);
      Kiv::Ptr<Stp::MstiConfig> t = config->stpiConfig("Mst")->mstiConfig(msti);
      t->mstiPortConfigDel("Et1");
      Kiv::Ptr<Stp::MstiPortConfig> again = t->mstiPortConfigIs("Et1");
      again->enabledIs(true);
      settle();
      Kiv::Ptr<Stp::MstiSm> running = tree("Mst", msti);
      ASSERT_TRUE(running && running->mstiPortSm("Et1"));
      EXPECT_EQ(running->mstiPortSm("Et1")->mstiPortConfig(), again);
   }
   expectRegistriesAgree();
}

// A border port's VLAN membership request outlived the MSTP instance set.
TEST_F(ConfigOrderTest, StoppingMstpDropsTheVlanMembershipRequests) {
   mstpIs({}, {"Et1"});
   status->vlanMembershipDesiredIs(Weln::IntfId("Et1"), true);
   enabledIs("Mst", "Cist", false);
   EXPECT_FALSE(status->vlanMembershipDesired(Weln::IntfId("Et1")));
}

} // namespace
} // namespace SupervisorTesting
