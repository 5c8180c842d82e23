// The BPDU input rate limiter on the fake clock: the limits derived from the settings,
// the per-VLAN machines and the border; frames counted, passed and refused; the interval.
#include <cmath>
#include <functional>
#include <limits>

#include "testing/Captures.h"
#include "tests/port/PortSmFixture.h"

namespace PortTesting {
namespace {

using Stp::PortConfig;

// Feeds frames to Ethernet1 and moves the fake clock, then reads the limiter's own count beside
// bpduRx, which tells whether a frame got past it. The limits come from rateLimitIs or, in the
// table test, from a row's setup.
class PortSmRateLimiterTest : public PortSmFixture {
protected:
   // Asks the fixture at each call instead of keeping a pointer, because the table test runs
   // TearDown and SetUp between its rows.
   Stp::PortSm* limiter() { return packetPort("Ethernet1"); }
   // An enabled of 1 turns the limiter on and 2 turns it off, whatever the bridge says. A maxCount
   // of 0 leaves the port without a maximum of its own; with none on the bridge either, it is
   // derived at 40 BPDUs a second per VLAN machine, so (1, 0.25, 0) gives 10.
   void rateLimitIs(U32 enabled, Kiv::Seconds interval, U32 maxCount) {
      Kiv::Ptr<Stp::PortConfig> pc = portConfig("Ethernet1");
      pc->rateLimitEnabledIs(enabled);
      pc->rateLimitIntervalIs(interval);
      pc->rateLimitMaxCountIs(maxCount);
   }
   void rst() { receive("Ethernet1", NeighbourBpdu{}.frame()); }
};

// Where neither port nor bridge sets a maximum, the expected one is seconds times 40 times
// machines, with 1.5 s counted as 1: two machines beside the bridge's own give 1 * 40 * 3 = 120.
struct LimitCase {
   const char* name;
   std::function<void(PortConfig*, Stp::Config*)> setup;
   // Machines added to the one already there, so 2 means three in the product. On a border port
   // with maxPvstPerPort 4 this number gives way to 4 + 1, and one second yields 5 * 40 = 200.
   unsigned vlanMachines;
   bool border;
   bool enabled;
   // The interval as accepted, not as rounded for the maximum: 1.5 is expected back as 1.5.
   Kiv::Seconds interval;
   U32 maxCount;
};

// NaN compares unequal even to itself, so its row cannot expect it back; it sets 2.0 first and
// expects that value to survive.
const Kiv::Seconds nan = std::numeric_limits<double>::quiet_NaN();
const Kiv::Seconds inf = std::numeric_limits<double>::infinity();

// clang-format off
const std::vector<LimitCase> limitCases = {
   {"five hello times and 40 BPDUs a second", [](PortConfig*, Stp::Config*) {}, 0, false, false, 10.0, 400},
   {"a port interval of 1.5 s counts as 1 s, three machines",
    [](PortConfig* pc, Stp::Config*) { pc->rateLimitIntervalIs(1.5); }, 2, false, false, 1.5, 120},
   {"a border port assumes maxPvstPerPort + 1 VLANs",
    [](PortConfig* pc, Stp::Config* c) { pc->rateLimitIntervalIs(1.5); c->maxPvstPerPortIs(4); }, 2, true, false, 1.5, 200},
   {"on a border port with maxPvstPerPort 0 the machines count",
    [](PortConfig* pc, Stp::Config*) { pc->rateLimitIntervalIs(1.5); }, 2, true, false, 1.5, 120},
   {"an interval under a second still passes 40 BPDUs a second",
    [](PortConfig* pc, Stp::Config*) { pc->rateLimitIntervalIs(0.5); }, 0, false, false, 0.5, 20},
   {"a very short interval passes at least one BPDU",
    [](PortConfig* pc, Stp::Config*) { pc->rateLimitIntervalIs(0.001); }, 0, false, false, 0.001, 1},
   {"the bridge interval when the port has none",
    [](PortConfig*, Stp::Config* c) { c->rateLimitIntervalIs(3.0); }, 0, false, false, 3.0, 120},
   {"the port follows the bridge's enabling",
    [](PortConfig*, Stp::Config* c) { c->rateLimitEnabledIs(true); }, 0, false, true, 10.0, 400},
   {"port enabling 1 wins over the bridge",
    [](PortConfig* pc, Stp::Config*) { pc->rateLimitEnabledIs(1); }, 0, false, true, 10.0, 400},
   {"port enabling 2 is off whatever the bridge says",
    [](PortConfig* pc, Stp::Config* c) { pc->rateLimitEnabledIs(2); c->rateLimitEnabledIs(true); }, 0, false, false, 10.0, 400},
   {"the bridge maximum when the port has none",
    [](PortConfig*, Stp::Config* c) { c->rateLimitMaxCountIs(50); }, 0, false, false, 10.0, 50},
   {"the port maximum first",
    [](PortConfig* pc, Stp::Config* c) { pc->rateLimitMaxCountIs(7); c->rateLimitMaxCountIs(50); }, 0, false, false, 10.0, 7},
   {"a hello time of 0 falls back to 10 s",
    [](PortConfig*, Stp::Config* c) { c->bridgeHelloTimeIs(0); }, 0, false, false, 10.0, 400},
   {"an interval that is not a number is refused",
    [](PortConfig* pc, Stp::Config*) { pc->rateLimitIntervalIs(2.0); pc->rateLimitIntervalIs(nan); }, 0, false, false, 2.0, 80},
   {"a negative interval is refused",
    [](PortConfig* pc, Stp::Config*) { pc->rateLimitIntervalIs(-3.0); }, 0, false, false, 10.0, 400},
   {"an infinite bridge interval is refused",
    [](PortConfig*, Stp::Config* c) { c->rateLimitIntervalIs(inf); }, 0, false, false, 10.0, 400},
   {"an interval whose seconds do not fit 32 bits is refused",
    [](PortConfig* pc, Stp::Config*) { pc->rateLimitIntervalIs(1e10); }, 0, false, false, 10.0, 400},
   {"a maximum past 32 bits is refused and the one in force kept",
    [](PortConfig* pc, Stp::Config*) { pc->rateLimitIntervalIs(4e9); }, 0, false, false, 4e9, 400},
};
// clang-format on

TEST_F(PortSmRateLimiterTest, LimitsFollowTheSettingsTheMachinesAndTheBorder) {
   bool first = true;
   for (const LimitCase& c : limitCases) {
      SCOPED_TRACE(c.name);
      if (!first) {
         // The test framework has already run SetUp for the first row and will run the last
         // TearDown, so the pair is needed just between rows. Without it a setting from one row
         // would leak into the next.
         TearDown();
         SetUp();
      }
      first = false;
      bridgeUp({});
      Stp::PortSm* sm = limiter();
      c.setup(portConfig("Ethernet1").ptr(), config.ptr());
      for (unsigned v = 0; v < c.vlanMachines; ++v) {
         // Distinct VLAN ids, 10 and up, make distinct machines; repeating an id would add nothing
         // to the count.
         sm->mstPortSmIs(Bridging::VlanId(U16(10 + v)), port("Ethernet2"));
      }
      portStatus("Ethernet1")->mstpRegionPvstBorderIs(c.border);
      // Called after the settings, the machines and the border are all in place, so the limits
      // read below come from the three together.
      sm->handleRateLimitConfig();
      EXPECT_EQ(sm->rateLimitEnabled(), c.enabled);
      EXPECT_EQ(sm->rateLimitInterval(), c.interval);
      EXPECT_EQ(sm->rateLimitMaxCount(), c.maxCount);
      // Holds for the disabled rows too, since the timer does not depend on enabling.
      EXPECT_EQ(sm->rateLimitTimerState(), Stp::PortSm::timerRunning);
   }
}

// With a maximum of 3 the third frame still passes and the fourth is refused, so the comparison is
// "more than", not "at least".
TEST_F(PortSmRateLimiterTest, TheFrameAfterTheMaximumErrDisablesAndSoDoesEveryLaterOne) {
   bridgeUp({});
   rateLimitIs(1, 10.0, 3);
   Testing::LogCapture log;
   for (int i = 0; i < 3; ++i) rst();
   EXPECT_EQ(bpduRx("Ethernet1"), 3u);
   EXPECT_FALSE(errdisabled(bpduguardCause, "Ethernet1"));

   Testing::TraceCapture trace("StpPkt/1");
   rst();
   EXPECT_EQ(bpduRx("Ethernet1"), 3u) << "the fourth is dropped";
   EXPECT_TRUE(errdisabled(bpduguardCause, "Ethernet1"));
   EXPECT_EQ(log.count("SPANTREE_BLOCK_RATELIMITER"), 1u);
   EXPECT_EQ(log.last("SPANTREE_BLOCK_RATELIMITER")->text,
             "Exceeded BPDU rate limiter on Ethernet1");
   // Whatever it holds: the limiter counts before any check of the frame.
   bpduguardCause->intfStatusDelAll();
   // Five bytes are too short even for an Ethernet header. The cause was just emptied, so finding
   // the port there again proves that this frame was refused by the limiter and not by parsing.
   receive("Ethernet1", Bytes(5, 0));
   EXPECT_TRUE(errdisabled(bpduguardCause, "Ethernet1"));
   EXPECT_EQ(trace.count("Dropping packet due to BPDU Input Rate Limiter on interface Ethernet1"),
             2u);

   // Exactly one interval: the timer expires at 10.0 s and zeroes the count, which had gone past
   // the maximum.
   advance(10.0);
   EXPECT_EQ(limiter()->bpduCount(), 0u) << "a new interval";
   rst();
   EXPECT_EQ(bpduRx("Ethernet1"), 4u);
}

// The limiter is on here, so a count of 0 shows that the standby check drops the frame before the
// limiter sees it.
TEST_F(PortSmRateLimiterTest, AFrameInStandbyIsNotCounted) {
   bridgeUp({});
   rateLimitIs(1, 10.0, 3);
   limiter()->smRunModeIs(Stp::smRunModeStandby);
   Testing::TraceCapture trace("StpPkt/1");
   rst();
   EXPECT_EQ(limiter()->bpduCount(), 0u);
   EXPECT_TRUE(trace.contains("Agent not yet active, dropping packet on Ethernet1"));
   EXPECT_EQ(bpduRx("Ethernet1"), 0u);
}

// An explicit 2 switches counting off but not the timer: the frame reaches its handler uncounted,
// and the timer keeps re-arming itself, with expiries at 1, 2 and 3 s.
TEST_F(PortSmRateLimiterTest, TheIntervalRunsAlsoWhileTheLimiterIsOff) {
   bridgeUp({});
   rateLimitIs(2, 1.0, 0);
   rst();
   EXPECT_EQ(limiter()->bpduCount(), 0u);
   EXPECT_EQ(bpduRx("Ethernet1"), 1u);
   Testing::TraceCapture trace("StpPkt/8");
   advance(3.0);
   EXPECT_EQ(trace.count("void Stp::PortSm::handleRateLimitTimer()"), 3u);
   EXPECT_EQ(limiter()->rateLimitTimerState(), Stp::PortSm::timerRunning);
}

// With no maximum set, the limit follows the machines: 10 s * 40 * 2 = 800 once VLAN 10 joins the
// first. The count restarts with the new limit, but not when the same machine is given again.
TEST_F(PortSmRateLimiterTest, AChangeOfTheVlanMachinesStartsAFreshCount) {
   bridgeUp({});
   rateLimitIs(1, 10.0, 0);
   rst();
   EXPECT_EQ(limiter()->bpduCount(), 1u);
   limiter()->mstPortSmIs(Bridging::VlanId(10), port("Ethernet2"));
   EXPECT_EQ(limiter()->bpduCount(), 0u);
   EXPECT_EQ(limiter()->rateLimitMaxCount(), 800u);
   rst();
   limiter()->mstPortSmIs(Bridging::VlanId(10), port("Ethernet2"));
   EXPECT_EQ(limiter()->bpduCount(), 1u) << "the same machine again changes nothing";
}

// Regression: the first BPDU of every interval under 1 s err-disabled the port (a
// maximum of 0 whole seconds times 40).
TEST_F(PortSmRateLimiterTest, AnIntervalUnderASecondPassesItsFirstBpdus) {
   bridgeUp({});
   rateLimitIs(1, 0.25, 0);
   // 0.25 s * 40 gives 10. The clock does not move between the frames, so all eleven fall into one
   // interval.
   for (int i = 0; i < 10; ++i) rst();
   EXPECT_FALSE(errdisabled(bpduguardCause, "Ethernet1"));
   rst();
   EXPECT_TRUE(errdisabled(bpduguardCause, "Ethernet1")) << "the eleventh of 0.25 s is over";
}

// Regression: a hello time of 0 made an interval of 0, which re-armed the timer at once
// on every expiry.
TEST_F(PortSmRateLimiterTest, AnIntervalOfZeroNeverReArmsAtOnce) {
   // Set before bridgeUp, so the machines start with a hello time of 0 instead of meeting it
   // later.
   config->bridgeHelloTimeIs(0);
   bridgeUp({});
   Testing::TraceCapture trace("StpPkt/8");
   // Shorter than the 10 s fallback, so a correctly armed timer has no expiry to trace yet.
   advance(5.0);
   EXPECT_EQ(trace.count("void Stp::PortSm::handleRateLimitTimer()"), 0u);
   EXPECT_EQ(limiter()->rateLimitInterval(), Stp::PortSm::fallbackRateLimitInterval);
}

// Regression: each border change restarted the count, so PVST and MST BPDUs taking turns
// were never limited.
TEST_F(PortSmRateLimiterTest, BorderChangesDoNotRestartTheCount) {
   bridgeUp({});
   status->mstPvstBorderEffectiveIs(true);
   // A port maximum is given so that the limit stays at 6 whatever the border does to the derived
   // one.
   rateLimitIs(1, 10.0, 6);
   NeighbourBpdu mst;
   mst.kind = NeighbourBpdu::mst;
   for (int i = 0; i < 4; ++i) {
      receive("Ethernet1", NeighbourBpdu{}.pvstFrame(1, false));
      receive("Ethernet1", mst.frame());
   }
   EXPECT_TRUE(errdisabled(bpduguardCause, "Ethernet1"));
   // Four rounds of two frames make 8, refused ones included. A restart at a border change would
   // leave a smaller number, and the seventh frame would not have tripped the limit.
   EXPECT_EQ(limiter()->bpduCount(), 8u);
}

} // namespace
} // namespace PortTesting
