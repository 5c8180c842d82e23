// A tree port's timers that only some configurations arm (root guard's, bridge
// assurance's), first armed late: each must hear what a timer armed from the start
// hears, nothing while the machine is marked or switched off.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/engine/EngineFixture.h"

namespace EngineTesting {
namespace {

using Handlers = std::vector<Kiv::String8>;
using TimerId = Stp::MstiPortSm::TimerId;

class LazyTimerTest : public EngineFixture {
protected:
   void SetUp() override {
      EngineFixture::SetUp();
      bridgeIs({1}, {"Ethernet1"});
      capture = std::make_unique<Testing::TraceCapture>(handlerTraceSettings);
   }
   Stp::MstiPortSm* sm() const { return treePort(1, "Ethernet1"); }
   // Whether the timer's handler ran since the capture was cleared.
   bool expired(const char* handler) const {
      for (const Kiv::String8& h : handlersRun(*capture)) {
         if (h == handler) return true;
      }
      return false;
   }

   std::unique_ptr<Testing::TraceCapture> capture;
};

struct TimerCase {
   const char* name;
   TimerId timer;
   const char* handler;
};
// fdWhile is made with the machine: the others must behave as it does.
const TimerCase timerCases[] = {
    {"fdWhile", Stp::MstiPortSm::fdWhileId, "MstiPortSm::handleFdWhile"},
    {"rootGuardInfoWhile", Stp::MstiPortSm::rootGuardInfoWhileId,
     "MstiPortSm::handleRootGuardInfoWhile"},
    {"bridgeAssuranceTimer", Stp::MstiPortSm::bridgeAssuranceTimerId,
     "MstiPortSm::handleBridgeAssuranceTimer"},
};

// The two ways a machine hears nothing for a while.
struct QuietCase {
   const char* name;
   void (*quietIs)(Stp::MstiPortSm* sm, bool quiet);
};
const QuietCase quietCases[] = {
    {"marked", [](Stp::MstiPortSm* sm, bool quiet) { sm->kivDoZombieReactors(quiet); }},
    {"switched off", [](Stp::MstiPortSm* sm, bool quiet) { sm->hasNotificationActiveIs(!quiet); }},
};

TEST_F(LazyTimerTest, ATimerFirstArmedOnAQuietMachineExpiresOnlyOnceItHearsAgain) {
   for (const QuietCase& q : quietCases) {
      for (const TimerCase& c : timerCases) {
         SCOPED_TRACE(std::string(q.name) + " " + c.name);
         q.quietIs(sm(), true);
         sm()->doSetTimer(c.timer, 1.0);
         capture->clear();
         advance(2.0);
         EXPECT_FALSE(expired(c.handler));
         q.quietIs(sm(), false);
         advance(0.1);
         EXPECT_TRUE(expired(c.handler));
      }
   }
}

TEST_F(LazyTimerTest, ADisarmedTimerNeverExpiresAndAnArmedOneExpiresOnce) {
   for (const TimerCase& c : timerCases) {
      SCOPED_TRACE(c.name);
      sm()->doSetTimer(c.timer, Kiv::infiniteSeconds);
      capture->clear();
      advance(5.0);
      EXPECT_FALSE(expired(c.handler));
      sm()->doSetTimer(c.timer, 1.0);
      advance(1.5);
      EXPECT_TRUE(expired(c.handler));
      capture->clear();
      advance(5.0);
      EXPECT_FALSE(expired(c.handler));
   }
}

} // namespace
} // namespace EngineTesting
