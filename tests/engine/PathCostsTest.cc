// Path costs and port priority: each resolved from the configuration's levels into the
// status, illegal values refused, and a change making the tree select its roles again.
#include <gtest/gtest.h>

#include "testing/Captures.h"
#include "tests/engine/EngineFixture.h"

namespace {

using namespace EngineTesting;
using Stp::PathCost;

// Configures costs and a priority for Ethernet1 at several levels and reads back what the running
// bridge uses, per tree (CIST 0 and MSTI 1) and for the port as a whole. SetUp configures the port
// before a bridge exists; start then builds the bridge with tree 1, and the tree's own settings
// are written after that. The port's configuration outlives bridgeDel, so tests that loop over
// rows clear or rewrite it. A cost of 0 means that a level has nothing configured.
class PathCostsTest : public EngineFixture {
protected:
   void SetUp() override {
      EngineFixture::SetUp();
      config->portConfigIs("Ethernet1")->portNumberIs(1);
   }
   void start() { bridgeIs({1}, {"Ethernet1"}); }

   U32 intCost(InstanceId id) const {
      return mstiPortStatus(id, "Ethernet1")->operIntPathCost().value();
   }
   U32 extCost() const { return portStatus("Ethernet1")->operExtPathCost().value(); }
};

// The order of sources is tree, instance, port, link, and the first that is not 0 wins. With 300,
// 50000, 2000 and 20000, MSTI 1 takes 300, while the CIST and the external cost skip the tree's
// value and take the instance's 50000.
TEST_F(PathCostsTest, TheFirstConfiguredSourceGivesEachCost) {
   struct Case {
      const char* meaning;
      U32 treeInt, stpiExt, portExt, link;
      U32 mstiInt, cistInt, ext;
   } cases[] = {
       {"the link's cost when nothing is configured", 0, 0, 0, 20000, 20000, 20000, 20000},
       {"the port's external cost before the link's", 0, 0, 2000, 20000, 2000, 2000, 2000},
       {"the instance's external cost before the port's", 0, 50000, 2000, 20000, 50000, 50000,
        50000},
       {"the tree's own cost for that tree only", 300, 50000, 2000, 20000, 300, 50000, 50000},
       {"the largest legal cost", 200000000, 0, 0, 1, 200000000, 1, 1},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      // Set before the start and changed after it: both paths give the same costs.
      for (bool afterStart : {false, true}) {
         SCOPED_TRACE(afterStart ? "changed after the start" : "configured before the start");
         if (afterStart) start();
         config->portConfig("Ethernet1")->linkPathCostIs(PathCost(c.link));
         config->portConfig("Ethernet1")->extPathCostIs(PathCost(c.portExt));
         stpiConfig()->stpiPortConfigIs("Ethernet1")->extPathCostIs(PathCost(c.stpiExt));
         if (afterStart) {
            mstiPortConfig(1, "Ethernet1")->intPathCostIs(PathCost(c.treeInt));
         } else {
            start();
            // The tree's own cost is set after the start in this pass too; only the other three
            // sources are in place beforehand.
            mstiPortConfig(1, "Ethernet1")->intPathCostIs(PathCost(c.treeInt));
         }
         EXPECT_EQ(intCost(1), c.mstiInt);
         EXPECT_EQ(intCost(0), c.cistInt);
         EXPECT_EQ(extCost(), c.ext);
         bridgeDel();
         // Clears the port's values so that the next pass starts without them; otherwise a change
         // after the start could find them already in use.
         config->portConfig("Ethernet1")->extPathCostIs(PathCost(0));
         config->portConfig("Ethernet1")->linkPathCostIs(PathCost(0));
      }
   }
}

TEST_F(PathCostsTest, RemovingACostFallsBackToTheNextSource) {
   config->portConfig("Ethernet1")->linkPathCostIs(PathCost(20000));
   config->portConfig("Ethernet1")->extPathCostIs(PathCost(2000));
   start();
   stpiConfig()->stpiPortConfig("Ethernet1")->extPathCostIs(PathCost(50000));
   EXPECT_EQ(intCost(1), 50000u);
   // Back at 0, the instance's cost no longer hides the port's 2000, and removing that in turn
   // uncovers the link's 20000.
   stpiConfig()->stpiPortConfig("Ethernet1")->extPathCostIs(PathCost(0));
   EXPECT_EQ(intCost(1), 2000u);
   EXPECT_EQ(extCost(), 2000u);
   config->portConfig("Ethernet1")->extPathCostIs(PathCost(0));
   EXPECT_EQ(intCost(1), 20000u);
   EXPECT_EQ(extCost(), 20000u);
}

// The first two rows are refused under the name of the setting, the last two only as the resolved
// cost. In the last row the instance and port costs are 0 as well, so resolution ends at 0, which
// is refused like a value that is too large.
TEST_F(PathCostsTest, AnIllegalCostIsRefusedWithItsTraceAndTheCostInUseKept) {
   struct Case {
      const char* meaning;
      std::function<void()> set;
      const char* trace;
   } cases[] = {
       {"a tree's cost above 200,000,000",
        [this] { mstiPortConfig(1, "Ethernet1")->intPathCostIs(PathCost(200000001)); },
        "Illegal intPathCost 200000001 set on MstiPort Ethernet1"},
       {"an external cost above 200,000,000",
        [this] { stpiPortConfig("Ethernet1")->extPathCostIs(PathCost(4000000000u)); },
        "Illegal extPathCost 4000000000 set on port Ethernet1"},
       {"a link cost above 200,000,000",
        [this] { portConfig("Ethernet1")->linkPathCostIs(PathCost(300000000)); },
        "Illegal resolved intPathCost 300000000 for port Ethernet1"},
       {"every source 0", [this] { portConfig("Ethernet1")->linkPathCostIs(PathCost(0)); },
        "Illegal resolved intPathCost 0 for port Ethernet1"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      config->portConfig("Ethernet1")->linkPathCostIs(PathCost(20000));
      start();
      Testing::TraceCapture trace("Stp/3,Stp/7");
      c.set();
      EXPECT_TRUE(trace.contains(c.trace)) << c.trace;
      EXPECT_EQ(intCost(0), 20000u);
      EXPECT_EQ(intCost(1), 20000u);
      EXPECT_EQ(extCost(), 20000u);
      mstiPortConfig(1, "Ethernet1")->intPathCostIs(PathCost(0));
      bridgeDel();
      stpiConfig()->stpiPortConfigIs("Ethernet1")->extPathCostIs(PathCost(0));
   }
}

TEST_F(PathCostsTest, ACostAlreadyInUseChangesNothing) {
   config->portConfig("Ethernet1")->linkPathCostIs(PathCost(20000));
   start();
   mstiPortConfig(1, "Ethernet1")->intPathCostIs(PathCost(500));
   mstiStatus(1)->reselectIs(false);
   mstiPortConfig(1, "Ethernet1")->intPathCostIs(PathCost(0));
   mstiPortConfig(1, "Ethernet1")->intPathCostIs(PathCost(20000));
   // The step from 500 to 20000 was a real change, so the flag is cleared before the handler
   // resolves 20000 once more; a flag raised now could only come from that call.
   mstiStatus(1)->reselectIs(false);
   treePort(1, "Ethernet1")->handleIntPathCost();
   EXPECT_FALSE(mstiStatus(1)->reselect()) << "the cost in use, set again";
}

TEST_F(PathCostsTest, APortPriorityChangeAfterTheStartReachesOnlyTreesWithoutTheirOwn) {
   config->portConfig("Ethernet1")->portPriorityIs(Stp::PortPriority(128));
   start();
   mstiPortConfig(1, "Ethernet1")->portPriorityIs(Stp::PortPriority(32));
   EXPECT_EQ(mstiPortStatus(1, "Ethernet1")->portId(), Stp::PortId(32, 1));
   config->portConfig("Ethernet1")->portPriorityIs(Stp::PortPriority(64));
   EXPECT_EQ(mstiPortStatus(0, "Ethernet1")->portId(), Stp::PortId(64, 1));
   EXPECT_EQ(mstiPortStatus(1, "Ethernet1")->portId(), Stp::PortId(32, 1));
   // 255 stands for no priority of the tree's own, so the tree follows the port's current 64, not
   // the 128 it started with.
   mstiPortConfig(1, "Ethernet1")->portPriorityIs(Stp::PortPriority(255));
   EXPECT_EQ(mstiPortStatus(1, "Ethernet1")->portId(), Stp::PortId(64, 1)) << "not set: the port's";
}

TEST_F(PathCostsTest, ARestartKeepsACostOneBelowAStandardDefault) {
   struct Case {
      const char* meaning;
      U32 kept, link, after;
   } cases[] = {
       {"a kept 19999 stays with a link cost of 20000", 19999, 20000, 19999},
       {"a kept 20000 follows a link cost of 2000", 20000, 2000, 2000},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      config->portConfig("Ethernet1")->linkPathCostIs(PathCost(c.link));
      start();
      for (InstanceId id : {InstanceId(0), InstanceId(1)}) {
         // Overwrites the costs in use, as if they had been kept over a restart, so they can
         // differ from what the configuration gives.
         mstiPortStatus(id, "Ethernet1")->operIntPathCostIs(PathCost(c.kept));
      }
      portStatus("Ethernet1")->operExtPathCostIs(PathCost(c.kept));
      for (InstanceId id : {InstanceId(0), InstanceId(1)}) {
         // A kept 19999 survives although the link gives 20000, being one below a default; a kept
         // 20000 is not such a value and gives way to 2000.
         treePort(id, "Ethernet1")->doDetectConfigChanges();
         EXPECT_EQ(intCost(id), c.after);
      }
      EXPECT_EQ(extCost(), c.after);
      bridgeDel();
   }
   // The check accepts the value one below the default, 1999999, and not 2000000 itself.
   EXPECT_TRUE(Stp::isDefaultPathCostValue(PathCost(1999999)));
   EXPECT_FALSE(Stp::isDefaultPathCostValue(PathCost(2000000)));
}

} // namespace
