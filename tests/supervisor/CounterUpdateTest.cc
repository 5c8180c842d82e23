// Counter update requests: the port machines' counts since the last request added to
// the published totals (wrapping at 32 bits), the interface machine's rate limiter
// copied, and the request time acknowledged; nothing in standby or for a served request.
#include <gtest/gtest.h>

#include <string>

#include "engine/MstPortSm.h"
#include "tests/supervisor/SupervisorFixture.h"

namespace SupervisorTesting {
namespace {

class CounterUpdateTest : public SupervisorFixture {
protected:
   // A bridge machine of the instance set and a port machine of the port on the shared
   // interface machine, with the port's status, as a port run leaves them.
   Kiv::Ptr<Stp::MstPortSm> portIs(const std::string& stpi, const std::string& port,
                                   bool withStatus = true) {
      Kiv::Ptr<const Stp::PortConfig> portConfig = config->portConfigIs(port);
      Kiv::Ptr<Stp::StpiConfig> stpiConfig = config->stpiConfigIs(stpi);
      Kiv::Ptr<const Stp::StpiPortConfig> stpiPortConfig = stpiConfig->stpiPortConfigIs(port);
      Kiv::Ptr<Stp::StpiStatus> stpiStatus = status->stpiStatusIs(stpi);
      Kiv::Ptr<Stp::StpiPortStatus> portStatus =
          withStatus ? Stp::newPortStatus(stpiStatus, port, "br") : nullptr;
      Kiv::Ptr<const Brel::TimerWheel> wheel = sm->timerWheel();
      Kiv::Ptr<Stp::MstSm> bridge = sm->mstSmIs(nullptr, Kiv::Name(stpi), sm->smRunMode(), config,
                                                status, sm.ptr(), wheel, false);
      Kiv::Ptr<Stp::PortSm> portSm = sm->portSmIs(nullptr, sm->smRunMode(), wheel, port, config,
                                                  status, portConfig, bpduguard, portchannelguard);
      return bridge->mstPortSmIs(nullptr, port, sm->smRunMode(), portConfig, portStatus,
                                 portSm.ptr(), Bridging::VlanIdOrNone(), stpiPortConfig, wheel,
                                 wheel, wheel, wheel, wheel, false);
   }
   void requestAt(Kiv::Seconds t) {
      config->counterUpdateRequestTimeIs(t);
      settle();
   }
};

TEST_F(CounterUpdateTest, CountsAreAddedToTheTotalsAndClearedInTheMachines) {
   supervisorIs(Stp::smRunModeActive);
   status->counterUpdateTimeIs(50.0);
   Kiv::Ptr<Stp::MstPortSm> et1 = portIs("Mst", "Et1");
   Kiv::Ptr<Stp::MstPortSm> et2 = portIs("Mst", "Et2");
   et1->portStatus()->countersIs(Stp::PortCounters(10, 20, 30, 0xffffffffu, 7, 8));
   et1->countersIs(Stp::PortCounters(1, 2, 3, 2, 5, 6));
   et2->countersIs(Stp::PortCounters(4, 0, 0, 1));
   Kiv::Ptr<Stp::PortSm> intf = sm->portSm("Et1");
   intf->bpduCountIs(9);
   intf->rateLimitIntervalIs(2.5);
   intf->rateLimitMaxCountIs(40);
   intf->rateLimitEnabledIs(true);
   Testing::TraceCapture traces("StpProto/0-1");
   requestAt(100.0);
   // The fifth and sixth fields are neither side's to change; 4294967295 + 2 wraps to 1.
   EXPECT_EQ(et1->portStatus()->counters(), Stp::PortCounters(11, 22, 33, 1, 7, 8));
   EXPECT_EQ(et1->counters(), Stp::PortCounters(0, 0, 0, 0, 5, 6));
   EXPECT_EQ(et2->portStatus()->counters(), Stp::PortCounters(4, 0, 0, 1));
   EXPECT_EQ(et2->counters(), Stp::PortCounters());
   EXPECT_EQ(et1->portStatus()->bpduCount(), 9u);
   EXPECT_EQ(et1->portStatus()->rateLimitInterval(), 2.5);
   EXPECT_EQ(et1->portStatus()->rateLimitMaxCount(), 40u);
   EXPECT_TRUE(et1->portStatus()->rateLimitEnabled());
   EXPECT_EQ(status->counterUpdateTime(), 100.0);
   EXPECT_TRUE(traces.contains("handleCounterUpdateRequest: update request time is 100"));
   EXPECT_TRUE(traces.contains("handleCounterUpdateRequest: copying Mst"));
   EXPECT_TRUE(traces.contains("handleCounterUpdateRequest: copying Et2"));
   EXPECT_TRUE(traces.contains("handleCounterUpdateRequest: updating update time to 100"));

   // The same request again is answered with the trace alone.
   et1->countersIs(Stp::PortCounters(1, 1, 1, 1));
   traces.clear();
   sm->handleCounterUpdateRequest();
   EXPECT_TRUE(traces.contains("handleCounterUpdateRequest: status >= config"));
   EXPECT_FALSE(traces.contains("copying"));
   EXPECT_EQ(et1->counters(), Stp::PortCounters(1, 1, 1, 1));
}

// One interface in two PVST instance sets: counts per instance set, the rate limiter
// of the one interface machine in both port statuses.
TEST_F(CounterUpdateTest, SharedInterfaceMachineIsCopiedIntoEveryInstanceSet) {
   supervisorIs(Stp::smRunModeSwitchover);
   Kiv::Ptr<Stp::MstPortSm> vl10 = portIs("Vl10", "Et1");
   Kiv::Ptr<Stp::MstPortSm> vl20 = portIs("Vl20", "Et1");
   ASSERT_EQ(vl10->portSm(), vl20->portSm());
   vl10->countersIs(Stp::PortCounters(1, 0, 0, 0));
   vl20->countersIs(Stp::PortCounters(0, 2, 0, 0));
   sm->portSm("Et1")->bpduCountIs(3);
   requestAt(10.0);
   EXPECT_EQ(vl10->portStatus()->counters(), Stp::PortCounters(1, 0, 0, 0));
   EXPECT_EQ(vl20->portStatus()->counters(), Stp::PortCounters(0, 2, 0, 0));
   EXPECT_EQ(vl10->portStatus()->bpduCount(), 3u);
   EXPECT_EQ(vl20->portStatus()->bpduCount(), 3u);
}

TEST_F(CounterUpdateTest, RequestsThatAreNotServed) {
   struct Case {
      const char* what;
      Stp::SmRunMode mode;
      bool bridge;
      Kiv::Seconds servedTime;
   };
   const Case cases[] = {
       {"standby", Stp::smRunModeStandby, true, 0.0},
       {"no bridge machine, still acknowledged", Stp::smRunModeActive, false, 10.0},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      supervisorIs(c.mode);
      status->counterUpdateTimeIs(0.0);
      Kiv::Ptr<Stp::MstPortSm> port = c.bridge ? portIs("Mst", "Et1") : nullptr;
      if (port) port->countersIs(Stp::PortCounters(1, 1, 1, 1));
      Testing::TraceCapture traces("StpProto/0-9");
      config->counterUpdateRequestTimeIs(config->counterUpdateRequestTime() + 10.0);
      settle();
      sm->handleCounterUpdateRequest();
      EXPECT_EQ(status->counterUpdateTime(), c.servedTime ? config->counterUpdateRequestTime() : 0);
      EXPECT_EQ(traces.contains("handleCounterUpdateRequest: update request time is"),
                c.mode != Stp::smRunModeStandby);
      if (port) {
         EXPECT_EQ(port->counters(), Stp::PortCounters(1, 1, 1, 1));
      }
      supervisorDel();
      config->stpiConfigDelAll();
      status->stpiStatusDelAll();
   }
}

// After a switchover whose status lacked the port: the port's counts wait for a later
// request, the other ports are served.
TEST_F(CounterUpdateTest, PortMachineWithoutItsStatusIsSkipped) {
   supervisorIs(Stp::smRunModeActive);
   Kiv::Ptr<Stp::MstPortSm> orphan = portIs("Mst", "Et1", false);
   Kiv::Ptr<Stp::MstPortSm> served = portIs("Mst", "Et2");
   orphan->countersIs(Stp::PortCounters(5, 5, 5, 5));
   served->countersIs(Stp::PortCounters(1, 0, 0, 0));
   requestAt(20.0);
   EXPECT_EQ(orphan->counters(), Stp::PortCounters(5, 5, 5, 5));
   EXPECT_EQ(served->portStatus()->counters(), Stp::PortCounters(1, 0, 0, 0));
   EXPECT_EQ(status->counterUpdateTime(), 20.0);
}

} // namespace
} // namespace SupervisorTesting
