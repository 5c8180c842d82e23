// The port-channel guard on the fake clock: a port that hears BPDUs from changing
// sources for long enough is err-disabled through "portchannelguard".
#include <vector>

#include "testing/Captures.h"
#include "tests/port/PortSmFixture.h"

namespace PortTesting {
namespace {

const Weln::EthAddr a(0x00, 0x00, 0x00, 0x00, 0x00, 0xAA);
const Weln::EthAddr b(0x00, 0x00, 0x00, 0x00, 0x00, 0xBB);
const Weln::EthAddr zero;

class PortSmPortChannelGuardTest : public PortSmFixture {
protected:
   void SetUp() override {
      PortSmFixture::SetUp();
      config->portChannelGuardEnabledIs(true);
      config->portConfigIs("Ethernet1")->portChannelGuardEligibleIs(true);
   }
   Stp::PortSm* guard() { return packetPort("Ethernet1"); }
   Stp::PortChannelGuardStatus* record() { return guard()->pcGuardStatus().ptr(); }
   // BPDUs from the sources in turn, `gap` seconds apart (the first at once); the index of
   // the first the guard refused, or -1.
   int run(const std::vector<Weln::EthAddr>& sources, Kiv::Seconds gap) {
      for (size_t i = 0; i < sources.size(); ++i) {
         if (i) advance(gap);
         if (guard()->portChannelGuardCheck(sources[i])) return int(i);
      }
      return -1;
   }
   static std::vector<Weln::EthAddr> alternating(const Weln::EthAddr& x, const Weln::EthAddr& y,
                                                 size_t n) {
      std::vector<Weln::EthAddr> out;
      for (size_t i = 0; i < n; ++i) out.push_back(i % 2 ? y : x);
      return out;
   }
};

TEST_F(PortSmPortChannelGuardTest, TheFirstBpduOnlyLearnsThePeer) {
   EXPECT_EQ(run({b}, 0), -1);
   EXPECT_EQ(record()->peerMacAddress(), b);
   EXPECT_EQ(record()->inconsistentBpduCount(), 0u);
}

TEST_F(PortSmPortChannelGuardTest, FiveConsistentBpdusClearTheCounters) {
   Testing::TraceCapture trace("StpPkt/9");
   EXPECT_EQ(run({a, b, a, a, a, a, a}, 1.0), -1);
   EXPECT_EQ(record()->inconsistentBpduCount(), 2u) << "four from one source do not end a run";
   advance(1.0);
   EXPECT_EQ(run({a}, 0), -1);
   EXPECT_TRUE(trace.contains("Clearing counters because received 5 consistent BPDUs"));
   EXPECT_EQ(record()->inconsistentBpduCount(), 0u);
   EXPECT_EQ(record()->peerMacAddress(), a);
}

TEST_F(PortSmPortChannelGuardTest, AlternatingSourcesErrDisableOnceTheRunIsThirtySecondsOld) {
   struct Case {
      const char* name;
      Kiv::Seconds gap;
      int refused; // index of the BPDU that err-disables
   };
   for (const Case& c : {Case{"one a second: the 76th BPDU", 1.0, 75},
                         Case{"eight a second: the first after 30 s", 0.125, 241}}) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      EXPECT_EQ(run(alternating(a, b, 400), c.gap), c.refused);
      EXPECT_TRUE(errdisabled(portchannelguardCause, "Ethernet1"));
      EXPECT_FALSE(record()->peerMacAddressKnown()) << "an err-disable forgets everything";
   }
}

TEST_F(PortSmPortChannelGuardTest, TheThirtySecondBoundaries) {
   // A pause of exactly 30 s keeps the history; one longer forgets it.
   EXPECT_EQ(run({a, b}, 30.0), -1);
   EXPECT_EQ(record()->inconsistentBpduCount(), 1u);
   advance(40.0);
   EXPECT_EQ(run({a}, 0), -1);
   EXPECT_EQ(record()->inconsistentBpduCount(), 0u);
   EXPECT_EQ(record()->peerMacAddress(), a) << "learned afresh, not inconsistent";
   // A run exactly 30.0 s old with 75 inconsistent BPDUs err-disables.
   advance(1.0);
   EXPECT_EQ(run({b}, 0), -1);
   Kiv::Seconds start = now();
   std::vector<Weln::EthAddr> more = alternating(a, b, 74);
   for (size_t i = 0; i < more.size(); ++i) {
      am()->fakeClock()->nowIs(start + 30.0 * double(i + 1) / double(more.size()));
      EXPECT_EQ(guard()->portChannelGuardCheck(more[i]), i + 1 == more.size()) << i;
   }
}

TEST_F(PortSmPortChannelGuardTest, SwitchingEligibilityOffAndOnForgetsTheRecord) {
   run({a, b}, 1.0);
   config->portConfig("Ethernet1")->portChannelGuardEligibleIs(false);
   EXPECT_EQ(record(), nullptr);
   config->portConfig("Ethernet1")->portChannelGuardEligibleIs(true);
   ASSERT_NE(record(), nullptr);
   EXPECT_FALSE(record()->peerMacAddressKnown());
}

// Regression: a BPDU that met the settings before their deferred notification had made
// the record used a null record.
TEST_F(PortSmPortChannelGuardTest, ARecordIsMadeWhenABpduFindsNone) {
   bridgeUp({});
   config->portChannelGuardEnabledIs(false);
   ASSERT_EQ(record(), nullptr);
   am()->deferAllNotificationsIs(true);
   config->portChannelGuardEnabledIs(true);
   Bytes frame = NeighbourBpdu{}.frame();
   pam("Ethernet1")->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
   // The frame's readable notification comes before the deferred configuration one.
   guard()->handlePamReadable();
   ASSERT_NE(record(), nullptr);
   EXPECT_EQ(record()->peerMacAddress(), CodecTest::testSrcAddr);
}

// Regression: an all-zero source stood for "no peer known", so BPDUs alternating between
// a peer and the zero address were each learned afresh instead of counted.
TEST_F(PortSmPortChannelGuardTest, AnAllZeroSourceIsCountedLikeAnyOther) {
   EXPECT_EQ(run(alternating(a, zero, 400), 1.0), 75);
   EXPECT_EQ(run(alternating(zero, b, 400), 1.0), 75);
}

TEST_F(PortSmPortChannelGuardTest, TheReceivePathDropsWhatTheGuardRefuses) {
   bridgeUp({});
   config->portConfig("Ethernet1")->rateLimitEnabledIs(2);
   NeighbourBpdu fromA, fromB;
   Bytes frameA = fromA.frame(), frameB = fromB.frame();
   std::copy(b.bytes(), b.bytes() + 6, frameB.begin() + 6);
   for (int i = 0;; ++i) {
      ASSERT_LT(i, 400);
      U32 before = bpduRx("Ethernet1");
      receive("Ethernet1", i % 2 ? frameB : frameA);
      if (errdisabled(portchannelguardCause, "Ethernet1")) {
         EXPECT_EQ(bpduRx("Ethernet1"), before) << "the refused BPDU reaches no handler";
         EXPECT_EQ(i, 75);
         break;
      }
      advance(1.0);
   }
}

} // namespace
} // namespace PortTesting
