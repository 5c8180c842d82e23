// Value types the codec stands on: identifiers, costs, times, vectors, counters,
// Ethernet addresses, VLAN ids, interface ids and packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "RangeError.h"
#include "Stp/StpBpdu.h"
#include "kiv/Clock.h"
#include "weln/Bridging.h"
#include "weln/IntfId.h"
#include "weln/Pkt.h"

namespace {

using namespace Stp;

// Exercises the small types under the codec: bounds and ordering of identifiers, conversion of
// times, text forms, address parsing, packet buffers and header views laid over raw bytes. Bad
// values and bad text are checked by the exact message of the range error, so the wording is part
// of what is tested. The packet tests share one global manager and reset it before use, because
// its counters, pending failures and freed blocks outlast a single test.
const Weln::EthAddr addrA(0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
const Weln::EthAddr addrB(0x00, 0x00, 0x00, 0x00, 0x00, 0x02);

using CodecTest::parseError;
using CodecTest::rangeError;

TEST(ValueTypeTest, RangeErrorsOfIdentifiers) {
   // One above the maximum is refused, and the maximum itself is accepted just below.
   EXPECT_EQ(rangeError([] { BridgePriority(61441); }),
             "BridgePriority::value < BridgePriority::minBridgePriority or > "
             "BridgePriority::maxBridgePriority not allowed");
   EXPECT_EQ(rangeError([] { BridgePriority(61440); }), "");
   EXPECT_EQ(rangeError([] { BridgeSystemId(4096); }), "BridgeSystemId::value > 4095 not allowed");
   EXPECT_EQ(rangeError([] { PortNumber(4096); }), "PortNumber::value > 4095 not allowed");
   EXPECT_EQ(rangeError([] { Bridging::VlanId(0); }), "VlanId::value < 1 or > 4094 not allowed");
   EXPECT_EQ(rangeError([] { Bridging::VlanId(4095); }), "VlanId::value < 1 or > 4094 not allowed");
   EXPECT_EQ(rangeError([] { Bridging::VlanId(4094); }), "");
   EXPECT_EQ(rangeError([] { Bridging::VlanIdOrNone(4095); }),
             "VlanIdOrNone::value > 4094 not allowed");
   // Zero means no VLAN in this type, whereas VlanId refuses it. Both stop at 4094.
   EXPECT_TRUE(Bridging::VlanIdOrNone(0).isNone());
   EXPECT_EQ(Bridging::VlanIdOrNone(Bridging::VlanId(7)).value(), 7);
}

TEST(ValueTypeTest, BridgeIdOrdersByPriorityThenSystemIdThenAddress) {
   // Each row: a lower identifier first, and what makes it lower.
   struct Case {
      const char* meaning;
      BridgeId lower, higher;
   };
   // In the first two rows the later parts favour the other identifier, so an order that weighed
   // them too early would fail. The last row crosses a byte boundary: 00:ff:ff:ff:ff:ff is one
   // less than 01:00:00:00:00:00.
   const Case cases[] = {
       {"priority decides before the rest", BridgeId(4096, 4095, addrB), BridgeId(8192, 0, addrA)},
       {"then the system id", BridgeId(4096, 1, addrB), BridgeId(4096, 2, addrA)},
       {"then the address", BridgeId(4096, 1, addrA), BridgeId(4096, 1, addrB)},
       {"address compares as a 48-bit number",
        BridgeId(0, 0, Weln::EthAddr(0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF)),
        BridgeId(0, 0, Weln::EthAddr(0x01, 0x00, 0x00, 0x00, 0x00, 0x00))},
   };
   for (const Case& c : cases) {
      EXPECT_LT(c.lower, c.higher) << c.meaning;
      EXPECT_GT(c.higher, c.lower) << c.meaning;
      EXPECT_NE(c.lower, c.higher) << c.meaning;
      EXPECT_FALSE(c.higher < c.lower) << c.meaning;
   }
   EXPECT_EQ(BridgeId(32768, 3, addrA), BridgeId(32768, 3, addrA));
   EXPECT_TRUE(BridgeId().isZero());
}

TEST(ValueTypeTest, PortIdOrdersByPriorityThenNumber) {
   // The lower priority wins although its port number, 200, is far higher than 1.
   EXPECT_LT(PortId(16, 200), PortId(32, 1));
   EXPECT_LT(PortId(128, 1), PortId(128, 2));
   EXPECT_GT(PortId(128, 2), PortId(128, 1));
   EXPECT_EQ(PortId(128, 2), PortId(128, 2));
}

TEST(ValueTypeTest, PathCostDefaultsToOneAndOrders) {
   EXPECT_EQ(PathCost(), PathCost(1));
   EXPECT_LT(PathCost(2), PathCost(200000000));
   // Addition is plain: 2000 + 19 gives 2019.
   EXPECT_EQ((PathCost(2000) + PathCost(19)).value(), 2019u);
   EXPECT_EQ(PathCost::maxConfigurablePathCost(), 200000000u);
}

TEST(ValueTypeTest, TimerValIsSecondsThenFraction) {
   TimerVal t(2, 0x80);
   // Seconds fill the high byte and 1/256 s units the low one, so comparing the 16-bit values
   // orders the times as well.
   EXPECT_EQ(t.value(), 0x0280);
   EXPECT_EQ(t.inSeconds(), 2.5);
   EXPECT_LT(TimerVal(1, 0xFF), TimerVal(2, 0));
   EXPECT_GE(TimerVal(2, 0), TimerVal(2, 0));
   EXPECT_LE(TimerVal(0, 1), TimerVal(0, 2));
   EXPECT_EQ(TimerVal::fromCount(0x0280), t);
   EXPECT_EQ(TimerVal::fromSeconds(20.0), TimerVal(20, 0));
   EXPECT_EQ(TimerVal::fromSeconds(1.75), TimerVal(1, 192));
   // Seconds wrap at 256: 259.5 leaves 3, and the half becomes 128/256.
   EXPECT_EQ(TimerVal::fromSeconds(259.5), TimerVal(3, 128));
   // Regression: times past 2^64 s (an infinite one among them) were converted to an
   // integer with undefined behaviour.
   EXPECT_EQ(TimerVal::fromSeconds(1e300), TimerVal(0, 0));
   EXPECT_EQ(TimerVal::fromSeconds(Kiv::infiniteSeconds), TimerVal(0, 0));
   // A value that is not a number and a negative one also become zero, so callers get no error for
   // them.
   EXPECT_EQ(TimerVal::fromSeconds(std::nan("")), TimerVal(0, 0));
   EXPECT_EQ(TimerVal::fromSeconds(-1.0), TimerVal(0, 0));
   // Configured milliseconds: whole seconds and (ms mod 1000) x 0.256, truncated.
   EXPECT_EQ(TimerVal::fromMilliseconds(2000), TimerVal(2, 0));
   // 500 * 0.256 is exactly 128. Below, 999 gives 255.744 and keeps 255, so the fraction never
   // carries into the seconds, and 3 gives 0.768 and becomes 0.
   EXPECT_EQ(TimerVal::fromMilliseconds(1500), TimerVal(1, 128));
   EXPECT_EQ(TimerVal::fromMilliseconds(999), TimerVal(0, 255));
   EXPECT_EQ(TimerVal::fromMilliseconds(3), TimerVal(0, 0));
}

TEST(ValueTypeTest, VectorsCompareAllFields) {
   TimesVector a(TimerVal(0, 0), TimerVal(20, 0), TimerVal(15, 0), TimerVal(2, 0), 20);
   TimesVector b = a;
   EXPECT_EQ(a, b);
   b.remainingHopsIs(19);
   EXPECT_NE(a, b);
   PriorityVector p;
   EXPECT_EQ(p.extRootPathCost(), PathCost(1));
   EXPECT_EQ(p.intRootPathCost(), PathCost(1));
   PriorityVector q = p;
   q.portIdIs(PortId(128, 1));
   EXPECT_NE(p, q);
   // The last two counters may be left out, but they still count for equality, as the change to
   // reserved6 shows.
   PortCounters c(1, 2, 3, 4);
   PortCounters d = c;
   EXPECT_EQ(c, d);
   d.reserved6Is(1);
   EXPECT_NE(c, d);
}

TEST(ValueTypeTest, TextFormsRoundTrip) {
   BridgeId id(32768, 10, Weln::EthAddr(0x00, 0x1c, 0x73, 0x00, 0x00, 0x99));
   // The exact text is fixed, with attributes in this order, decimal numbers and lower-case
   // address digits. The round trip alone would not notice a changed format.
   EXPECT_EQ(valueToStrep(id),
             "Value('Stp::BridgeId', ** {'priority': 32768, 'systemId': 10, "
             "'addr': '00:1c:73:00:00:99'})");
   EXPECT_EQ(strepToValue<BridgeId>(valueToStrep(id)), id);
   EXPECT_EQ(valueToStrep(PortId(128, 7)),
             "Value('Stp::PortId', ** {'priority': 128, 'number': 7})");
   EXPECT_EQ(strepToValue<PortId>(valueToStrep(PortId(128, 7))), PortId(128, 7));
   // A type with a single number is written bare, without the Value wrapper.
   EXPECT_EQ(valueToStrep(PathCost(20000)), "20000");
   EXPECT_EQ(strepToValue<PathCost>("20000"), PathCost(20000));
   EXPECT_EQ(valueToStrep(TimerVal(2, 1)),
             "Value('Stp::TimerVal', ** {'seconds': 2, 'fraction': 1})");
   EXPECT_EQ(strepToValue<TimerVal>(valueToStrep(TimerVal(2, 1))), TimerVal(2, 1));
   EXPECT_EQ(valueToStrep(PacketsPerSecond(6)), "6");
   EXPECT_EQ(strepToValue<PacketsPerSecond>("6"), PacketsPerSecond(6));

   TimesVector t(TimerVal(1, 0), TimerVal(20, 0), TimerVal(15, 0), TimerVal(2, 0), 20);
   EXPECT_EQ(strepToValue<TimesVector>(valueToStrep(t)), t);
   // Costs 5 and 6 and three different bridge identifiers reveal any two attributes that are
   // swapped on the way back.
   PriorityVector p(id, 5, BridgeId(4096, 0, addrA), 6, BridgeId(8192, 0, addrB), PortId(16, 3));
   EXPECT_EQ(strepToValue<PriorityVector>(valueToStrep(p)), p);
   PortCounters c(1, 2, 3, 4, 5, 6);
   EXPECT_EQ(strepToValue<PortCounters>(valueToStrep(c)), c);
}

TEST(ValueTypeTest, ParseErrors) {
   EXPECT_EQ(parseError<BridgeId>("Value('Stp::BridgeId', ** {'priority': 61441})"),
             "BridgePriority::value < BridgePriority::minBridgePriority or > "
             "BridgePriority::maxBridgePriority not allowed (attribute 'priority')");
   EXPECT_EQ(parseError<BridgeId>("Value('Stp::BridgeId', ** {'addr': '00:11'})"),
             "EthAddr: bad text form 00:11 (attribute 'addr')");
   EXPECT_EQ(parseError<BridgeId>("Value('Stp::BridgeId', ** {'mac': 1})"),
             "BridgeId has no such attribute: mac");
   EXPECT_EQ(parseError<PortId>("Value('Stp::PortId', ** {"), "premature end of value type PortId");
   // A bare number is still read as an attribute called value, which is why that name appears in
   // the message.
   EXPECT_EQ(parseError<PathCost>("cheap"), "expected an integer (attribute 'value')");
   EXPECT_EQ(parseError<TimerVal>("2"), "expected \" Value\"");
   // The whole text has to be used up; a valid number followed by anything else is an error.
   EXPECT_EQ(parseError<PathCost>("5 6"), "unexpected text after value: 5 6");
}

TEST(ValueTypeTest, EthAddrTextForms) {
   Weln::EthAddr a(0x01, 0x80, 0xC2, 0x00, 0x00, 0x00);
   EXPECT_EQ(a.stringValue(), "01:80:c2:00:00:00");
   EXPECT_EQ(Weln::EthAddr(0xfe, 0xdc, 0xba, 0x98, 0x76, 0x5f).stringValue(), "fe:dc:ba:98:76:5f");
   // Input may use upper case and one-digit groups, while output has two lower-case digits per
   // group.
   EXPECT_EQ(Weln::EthAddr(Kiv::String8("01:80:C2:0:0:0")), a);
   EXPECT_TRUE(a.isMulticast());
   EXPECT_EQ(Weln::EthAddr::fromU64(0x0180C2000000ull), a);
   EXPECT_EQ(a.toU64(), 0x0180C2000000ull);
   // In order: empty, one group short, one too many, wrong separator, a digit that is not hex, and
   // a group of three digits.
   for (const char* bad : {"", "01:80:c2:00:00", "01:80:c2:00:00:00:00", "01-80-c2-00-00-00",
                           "01:80:c2:00:00:0g", "001:80:c2:00:00:00"}) {
      EXPECT_EQ(rangeError([&] { Weln::EthAddr(Kiv::String8(bad)); }),
                std::string("EthAddr: bad text form ") + bad);
   }
}

TEST(ValueTypeTest, IntfIdIsItsName) {
   Weln::IntfId id("Ethernet1");
   EXPECT_EQ(id.stringValue(), "Ethernet1");
   EXPECT_EQ(id, Weln::IntfId(Kiv::String8("Ethernet1")));
   EXPECT_LT(Weln::IntfId("Ethernet1"), Weln::IntfId("Ethernet2"));
   // Equal ids must hash alike even when built separately, or lookups in hashed containers would
   // miss.
   EXPECT_EQ(std::hash<Weln::IntfId>()(id), std::hash<Weln::IntfId>()(Weln::IntfId("Ethernet1")));
}

TEST(ValueTypeTest, PacketHeadDataMovesWithoutCopying) {
   Weln::globalPktManager()->reset();
   Weln::Pkt::Ptr pkt = Weln::globalPktManager()->newPkt();
   ASSERT_TRUE(pkt);
   EXPECT_EQ(pkt->len(), 0u);
   U8* body = pkt->newSharedHeadData(4);
   body[0] = 0xAB;
   // Head data grows towards the front: the 14 new bytes end where the body begins, so the body is
   // written first and headers are added outwards, giving 14 + 4 = 18 bytes.
   U8* header = pkt->newSharedHeadData(14);
   EXPECT_EQ(header + 14, body);
   EXPECT_EQ(pkt->len(), 18u);
   ASSERT_TRUE(pkt->viewAt<Weln::EthHdr>(0));
   // An Ethernet header takes 14 bytes, so at offset 5 it would end at 19 in an 18-byte packet and
   // the view is null.
   EXPECT_FALSE(pkt->viewAt<Weln::EthHdr>(5));
   EXPECT_TRUE(pkt->delSharedHeadData(14));
   EXPECT_EQ(pkt->data()[0], 0xAB);
   // Four bytes remain, so removing five fails and must leave the length unchanged.
   EXPECT_FALSE(pkt->delSharedHeadData(5));
   EXPECT_EQ(pkt->len(), 4u);
   EXPECT_FALSE(pkt->newSharedHeadData(pkt->headRoom() + 1));
}

// A frame is written in place over its whole length: the block a freed frame of its size
// leaves behind comes back zeroed.
TEST(ValueTypeTest, FramePacketIsItsZeroedBuffer) {
   Weln::PktManager* m = Weln::globalPktManager();
   m->reset();
   constexpr size_t len = 1100;
   Weln::Pkt::Ptr first = m->newFrame(len);
   ASSERT_TRUE(first);
   // Fills the block with ones, so that zeros seen later can only come from clearing it on reuse.
   std::fill_n(first->data(), len, U8(0xFF));
   const U8* freed = first->data();
   // Drops the sole reference and so releases the block. The saved address is only compared
   // afterwards, never read through.
   first = nullptr;
   Weln::Pkt::Ptr pkt = m->newFrame(len);
   ASSERT_TRUE(pkt);
   EXPECT_EQ(pkt->data(), freed);
   EXPECT_EQ(pkt->len(), len);
   // With no room at either end, headers have to be written inside the frame and cannot be put in
   // front.
   EXPECT_EQ(pkt->headRoom(), 0u);
   EXPECT_EQ(pkt->tailRoom(), 0u);
   EXPECT_TRUE(std::all_of(pkt->data(), pkt->data() + len, [](U8 b) { return b == 0; }));
   m->reset();
}

TEST(ValueTypeTest, PacketAllocatorFailsWhenTold) {
   Weln::PktManager* m = Weln::globalPktManager();
   m->reset();
   // One count serves every way of making a packet: the next three calls each use up one failure,
   // and the fourth succeeds.
   m->failNextAllocationsIs(3);
   EXPECT_FALSE(m->newPkt());
   const U8 bytes[3] = {1, 2, 3};
   EXPECT_FALSE(m->newPkt(bytes, 3));
   EXPECT_FALSE(m->newFrame(60));
   Weln::Pkt::Ptr pkt = m->newPkt(bytes, 3);
   ASSERT_TRUE(pkt);
   EXPECT_EQ(pkt->len(), 3u);
   EXPECT_EQ(pkt->data()[2], 3);
   EXPECT_EQ(m->failedAllocations(), 3u);
   // Failed attempts are counted apart and do not add to this number.
   EXPECT_EQ(m->allocations(), 1u);
   m->reset();
}

TEST(ValueTypeTest, HeaderViews) {
   U8 frame[Weln::EthDot1qHdr::size] = {};
   auto* h = Weln::viewAt<Weln::EthDot1qHdr>(frame, sizeof frame, 0);
   ASSERT_TRUE(h);
   h->dstIs(Weln::EthAddr(0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCD));
   h->tag().tpidIs(Weln::ethTypeDot1q);
   // Priority 7 in the top three bits and VLAN 100 in the low twelve give 0xE064, stored high byte
   // first: 0xE0, then 0x64, which is 100.
   h->tag().tciIs(7, false, 100);
   h->typeOrLenIs(50);
   EXPECT_EQ(frame[12], 0x81);
   EXPECT_EQ(frame[14], 0xE0);
   EXPECT_EQ(frame[15], 100);
   EXPECT_EQ(frame[17], 50);
   EXPECT_EQ(h->tag().vlanId(), 100);
   EXPECT_EQ(h->tag().priority(), 7);
   const auto* eth = Weln::viewAt<Weln::EthHdr>(frame, sizeof frame, 0);
   // Read as an untagged header, the same bytes show 0x8100 where the length would be, which is
   // too large for an 802.3 length.
   EXPECT_FALSE(eth->isLength());
   // Three bytes at offset 16 would need 19 and the buffer has 18.
   EXPECT_FALSE(Weln::viewAt<Weln::LlcHdr>(frame, sizeof frame, 16));
   // This view covers bytes 13 to 17, the last five of the buffer. It overwrites part of the tag,
   // so the tag checks have to come first.
   auto* snap = Weln::viewAt<Weln::SnapHdr>(frame, sizeof frame, 13);
   snap->ouiIs(0x00000C);
   snap->protocolIdIs(0x010B);
   EXPECT_EQ(snap->oui(), 0x00000Cu);
   EXPECT_EQ(frame[16], 0x01);
   EXPECT_EQ(frame[17], 0x0B);
}

} // namespace
