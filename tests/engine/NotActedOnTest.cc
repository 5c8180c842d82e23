// A configured setting the engine does not build yet (root guard, loop guard, a port
// priority changed after the start, path costs) is reported loudly, once per tree port.
#include <gtest/gtest.h>

#include <functional>

#include "engine/MstiPortSm.h"
#include "testing/Captures.h"
#include "tests/engine/EngineFixture.h"

namespace EngineTesting {
namespace {

class NotActedOnTest : public EngineFixture {};

// Guards that an ignored setting is either silent or traced on every notification: each
// row sets it, sets it again through another value, and expects one level-1 "Stp" line per
// tree port it reaches (Ethernet1 is in the CIST and Mst1; the bridge default reaches all
// six tree ports).
TEST_F(NotActedOnTest, AnIgnoredSettingIsReportedOncePerTreePort) {
   struct Case {
      const char* meaning;
      bool beforeStart;
      // Sets the value; the second argument is 1 for the first value, 2 for another.
      std::function<void(int)> set;
      const char* name;
      size_t treePorts;
   } cases[] = {
       {"root guard on the interface", false,
        [this](int) {
           portConfig("Ethernet1")->guardIs(0);
           portConfig("Ethernet1")->guardIs(3);
        },
        "rootGuard of ", 2},
       {"root guard configured before the start", true,
        [this](int) { portConfig("Ethernet1")->guardIs(3); }, "rootGuard of ", 2},
       {"loop guard on the interface", false,
        [this](int) {
           portConfig("Ethernet1")->guardIs(0);
           portConfig("Ethernet1")->guardIs(2);
        },
        "loopGuard of ", 2},
       {"loop guard as the bridge default", false,
        [this](int) {
           config->loopGuardEnabledIs(false);
           config->loopGuardEnabledIs(true);
        },
        "loopGuard of ", 6},
       {"port priority changed after the start", false,
        [this](int n) {
           portConfig("Ethernet1")->portPriorityIs(Stp::PortPriority(U8(64 - 16 * n)));
        },
        "portPriority of ", 2},
       {"external path cost", false,
        [this](int n) { portConfig("Ethernet1")->extPathCostIs(Stp::PathCost(2000 * U32(n))); },
        "pathCost of ", 2},
       {"internal path cost of one tree", false,
        [this](int n) {
           mstiPortConfig(1, "Ethernet1")->intPathCostIs(Stp::PathCost(500 * U32(n)));
        },
        "pathCost of ", 1},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      Testing::TraceCapture trace("Stp/1");
      if (c.beforeStart) {
         config->portConfigIs("Ethernet1");
         c.set(1);
      }
      bridgeIs({1});
      if (!c.beforeStart) {
         EXPECT_EQ(trace.count("configured but not acted on"), 0u) << "nothing set yet";
         c.set(1);
      }
      c.set(2);
      size_t reported = 0;
      for (const Testing::CapturedTrace& line : trace.lines()) {
         if (line.text.find(c.name) != 0) continue;
         ++reported;
         EXPECT_EQ(line.facility, "Stp");
         EXPECT_LE(line.level, 1);
         EXPECT_NE(line.text.find("configured but not acted on: "), Kiv::String8::npos)
             << line.text;
      }
      EXPECT_EQ(reported, c.treePorts);
      EXPECT_EQ(trace.count("configured but not acted on"), c.treePorts) << "nothing else";
      bridgeDel();
      config->loopGuardEnabledIs(false);
      config->portConfigDel("Ethernet1");
   }
}

} // namespace
} // namespace EngineTesting
