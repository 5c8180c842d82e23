// BPDU layouts over frame bytes: offsets, round trips, MSTI message bounds, printers.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "RangeError.h"
#include "Stp/StpBpdu.h"

namespace {

using namespace Stp;
using Bytes = std::vector<U8>;

// Checks the spanning tree BPDU layouts by laying them over plain byte vectors and comparing what
// setters, getters and printers do with bytes or text written out by hand. The RST bytes below are
// the shared reference: one test rebuilds them through fillRst, others decode or print them, and
// the MST printer test uses them as the first 36 bytes of its frame. The BPDU pointers point into
// the vector they were made from, so that vector must stay alive and keep its size while they are
// used. The tests share constants only and can run in any order.
const Weln::EthAddr rootAddr(0x00, 0x11, 0x22, 0x33, 0x44, 0x55);
const Weln::EthAddr bridgeAddr(0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE);

// An RST BPDU as it is on the wire, each field named beside its bytes.
const Bytes rstBpduBytes = {
    0x00, 0x00,                         // protocol identifier
    0x02,                               // version: RSTP
    0x02,                               // type: RST
    0x7F,                               // flags: tc, proposal, designated, learning,
                                        //        forwarding, agreement
    0x80, 0x00,                         // root: priority 32768, system id 0
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, // root: address
    0x00, 0x03, 0x0D, 0x40,             // root path cost 200000
    0x90, 0x01,                         // bridge: priority 36864, system id 1
    0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, // bridge: address
    0x80, 0x05,                         // port: priority 128, number 5
    0x01, 0x80,                         // message age 1.5 s
    0x14, 0x00,                         // max age 20 s
    0x02, 0x00,                         // hello time 2 s
    0x0F, 0x00,                         // forward delay 15 s
    0x00,                               // version 1 length
};

// Sets every field of the 36 bytes, so a comparison of the whole frame does not depend on what the
// bytes held before. A field added to the layout needs a setter here and its bytes in
// rstBpduBytes.
void fillRst(RstpBpdu* b) {
   b->protocolIdIs(CommonBpdu::rstpProtocolId());
   b->versionIs(CommonBpdu::rstpVersion);
   b->bpduTypeIs(CommonBpdu::rstpType);
   // The flags add up to 0x7F: tc 0x01, proposal 0x02, designated role 0x0C, learning 0x10,
   // forwarding 0x20 and agreement 0x40. Only tcAck, 0x80, stays clear.
   RstpBpduFlags f;
   f.tcIs(true);
   f.proposalIs(true);
   f.portRoleIs(RstpBpduFlags::designated);
   f.learningIs(true);
   f.forwardingIs(true);
   f.agreementIs(true);
   b->rstpFlagsIs(f);
   b->rootIdPriorityIs(StpBridgeIdPriority(0x8000));
   b->rootIdAddrIs(rootAddr);
   b->rootPathCostIs(200000);
   // The top four bits are the priority and the low twelve the system id: 0x9001 is 0x9000, or
   // 36864, and 1.
   b->bridgeIdPriorityIs(StpBridgeIdPriority(0x9001));
   b->bridgeIdAddrIs(bridgeAddr);
   b->portIdIs(StpPortIdAndPriority(0x8005));
   // The second argument counts 256ths of a second, so 0x80 adds 128/256, giving 1.5 s.
   b->messageAgeIs(TimerVal(1, 0x80));
   b->maxAgeIs(TimerVal(20, 0));
   b->helloTimeIs(TimerVal(2, 0));
   b->fwdDelayIs(TimerVal(15, 0));
   b->version1LenIs(RstpBpdu::rstpVersion1Len);
}

TEST(BpduLayoutTest, RstBpduEncodesAtItsOffsets) {
   // Starting from 0xFF rather than zero means that fields whose value is zero, such as the
   // protocol identifier, must really be written for the frames to match.
   Bytes frame(RstpBpdu::size, 0xFF);
   RstpBpdu* b = newBpdu<RstpBpdu>(frame.data(), frame.size());
   ASSERT_TRUE(b);
   fillRst(b);
   EXPECT_EQ(frame, rstBpduBytes);
}

TEST(BpduLayoutTest, RstBpduDecodesFromWireBytes) {
   const RstpBpdu* b = bpduView<RstpBpdu>(rstBpduBytes.data(), rstBpduBytes.size());
   ASSERT_TRUE(b);
   EXPECT_EQ(b->protocolIdU16(), 0);
   EXPECT_EQ(b->version(), CommonBpdu::rstpVersion);
   EXPECT_EQ(b->bpduType(), CommonBpdu::rstpType);
   EXPECT_EQ(b->rstpFlags().portRole(), RstpBpduFlags::designated);
   EXPECT_TRUE(b->rstpFlags().agreement());
   EXPECT_FALSE(b->rstpFlags().tcAck());
   // The configuration BPDU's view of the flags returns the same byte whole, with the bits that
   // only RST names still in it.
   EXPECT_EQ(b->flags().value(), 0x7F);
   EXPECT_EQ(bridgeIdFromWire(b->rootIdPriority(), b->rootIdAddr()), BridgeId(32768, 0, rootAddr));
   EXPECT_EQ(b->rootPathCost(), 200000u);
   EXPECT_EQ(bridgeIdFromWire(b->bridgeIdPriority(), b->bridgeIdAddr()),
             BridgeId(36864, 1, bridgeAddr));
   EXPECT_EQ(portIdFromWire(b->portId()), PortId(128, 5));
   EXPECT_EQ(b->messageAgeSeconds(), 1);
   EXPECT_EQ(b->messageAgeFraction(), 0x80);
   EXPECT_EQ(b->messageAge().inSeconds(), 1.5);
   EXPECT_EQ(b->maxAgeSeconds(), 20);
   EXPECT_EQ(b->helloTimeSeconds(), 2);
   EXPECT_EQ(b->fwdDelaySeconds(), 15);
   EXPECT_EQ(b->fwdDelayFraction(), 0);
   EXPECT_EQ(b->version1Len(), 0);
}

TEST(BpduLayoutTest, ViewsRefuseFramesTooShortForTheLayout) {
   struct Case {
      const char* layout;
      size_t size;
      // A lambda without captures converts to this plain function pointer, which lets one table
      // hold checks for different layout types.
      bool (*fits)(const U8*, size_t);
   };
   // The sizes are literals, not the classes' own size constants, so a member that makes a layout
   // grow or shrink fails here.
   const Case cases[] = {
       {"TCN", 4, [](const U8* d, size_t n) { return bpduView<StpTcnBpdu>(d, n) != nullptr; }},
       {"config", 35,
        [](const U8* d, size_t n) { return bpduView<StpConfigBpdu>(d, n) != nullptr; }},
       {"RST", 36, [](const U8* d, size_t n) { return bpduView<RstpBpdu>(d, n) != nullptr; }},
       {"MST", 102, [](const U8* d, size_t n) { return bpduView<MstpBpdu>(d, n) != nullptr; }},
       {"PVID", 6, [](const U8* d, size_t n) { return bpduView<PvstPvidTlv>(d, n) != nullptr; }},
   };
   // The buffer is longer than the largest layout, 102 bytes, so a refusal can come only from the
   // length passed in, not from the real end of the memory.
   Bytes frame(200, 0);
   for (const Case& c : cases) {
      // One byte short must give null and the exact size must be enough; together they pin the
      // limit to the byte. A null pointer with length zero must give null too.
      EXPECT_FALSE(c.fits(frame.data(), c.size - 1)) << c.layout;
      EXPECT_TRUE(c.fits(frame.data(), c.size)) << c.layout;
      EXPECT_FALSE(c.fits(nullptr, 0)) << c.layout;
   }
}

TEST(BpduLayoutTest, RootPathCostIsBigEndianAtOffset13) {
   Bytes frame(StpConfigBpdu::size, 0);
   StpConfigBpdu* b = newBpdu<StpConfigBpdu>(frame.data(), frame.size());
   b->rootPathCostIs(200000);
   // The cost follows the 5 bytes of identifier, version, type and flags and the 8 bytes of root
   // identifier, hence offset 13. 200000 is 0x00030D40, most significant byte first.
   EXPECT_EQ(Bytes(frame.begin() + 13, frame.begin() + 17), (Bytes{0x00, 0x03, 0x0D, 0x40}));
   EXPECT_EQ(b->rootPathCostImpl().value(), 200000u);
}

TEST(BpduLayoutTest, RstFlagsAndConfigFlagsShareByte4) {
   Bytes frame(RstpBpdu::size, 0);
   RstpBpdu* b = newBpdu<RstpBpdu>(frame.data(), frame.size());
   b->rstpFlagsIs(RstpBpduFlags(0xA5));
   EXPECT_EQ(frame[4], 0xA5);
   // Writing through the configuration flags replaces the whole byte: 0xA5 becomes 0x81, with no
   // RST bits kept from before.
   b->flagsIs(StpBpduFlags(0x81));
   EXPECT_EQ(b->rstpFlags().value(), 0x81);
   // Printed as a configuration BPDU only the tc and tcAck words appear.
   b->rstpFlagsIs(RstpBpduFlags(0xFF));
   // The printer is chosen by the static type, so the cast to the base layout is what selects the
   // configuration form for the same bytes.
   Kiv::String8 text = bpduStrep(*static_cast<const StpConfigBpdu*>(b));
   EXPECT_NE(text.find(" flags: tc tcAck \n"), Kiv::String8::npos) << text;
}

TEST(BpduLayoutTest, FreshMstBpduIsZeroOverDirtyBytes) {
   // One message makes the frame 102 + 16 = 118 bytes. The 0xEE filling tells bytes the
   // constructor cleared from bytes it left alone.
   Bytes frame(MstpBpdu::sizeWith(1), 0xEE);
   MstpBpdu* b = newBpdu<MstpBpdu>(frame.data(), frame.size());
   ASSERT_TRUE(b);
   EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 102), Bytes(102, 0));
   // The constructor covers bytes 0 to 101 only, not the messages after them.
   EXPECT_EQ(frame[102], 0xEE);
   EXPECT_EQ(b->version3Len(), 0);
   EXPECT_EQ(b->mstiConfigMessages(), 0);
   EXPECT_EQ(b->mstiConfigMessagesRemainder(), 0);
   EXPECT_EQ(b->configNameString(), "");
}

TEST(BpduLayoutTest, ConfigNameStringIsCutAt32AndZeroPadded) {
   Bytes frame(MstpBpdu::size, 0xEE);
   MstpBpdu* b = newBpdu<MstpBpdu>(frame.data(), frame.size());
   // Forty characters against a 32-byte field at bytes 39 to 70. A copy one character too long
   // would put the 'w' at index 32 into byte 71.
   Kiv::String8 forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
   b->configNameStringIs(forty);
   EXPECT_EQ(b->configNameString(), forty.substr(0, 32));
   EXPECT_EQ(frame[71], 0); // the revision level after the name is untouched
   // A shorter name over a longer one: the 29 bytes after "abc" must be cleared, or the tail of
   // the first name would stay in the field.
   b->configNameStringIs("abc");
   EXPECT_EQ(Bytes(frame.begin() + 39, frame.begin() + 42), (Bytes{'a', 'b', 'c'}));
   EXPECT_EQ(Bytes(frame.begin() + 42, frame.begin() + 71), Bytes(29, 0));
   EXPECT_EQ(b->configNameString(), "abc");
}

TEST(BpduLayoutTest, MstiMessageCountFromVersion3Length) {
   struct Case {
      U16 len, messages, remainder;
   };
   // From 64 up, the count is (L - 64) / 16 and the remainder (L - 64) % 16: 65535 leaves 65471,
   // which is 4091 messages and 15 bytes. Below 64 there are no messages and the remainder is L
   // itself, as 63 shows. The count is not capped at 64, since 1104 gives 65; that limit belongs
   // to mstiConfigMessagesHeld.
   const Case cases[] = {{0, 0, 0},  {63, 0, 63},   {64, 0, 0},    {65, 0, 1}, {79, 0, 15},
                         {80, 1, 0}, {1088, 64, 0}, {1104, 65, 0}, {96, 2, 0}, {65535, 4091, 15}};
   Bytes frame(MstpBpdu::size, 0);
   MstpBpdu* b = newBpdu<MstpBpdu>(frame.data(), frame.size());
   for (const Case& c : cases) {
      b->version3LenIs(c.len);
      EXPECT_EQ(b->mstiConfigMessages(), c.messages) << "L=" << c.len;
      EXPECT_EQ(b->mstiConfigMessagesRemainder(), c.remainder) << "L=" << c.len;
   }
}

// Fault guarded: a BPDU whose version 3 length announces more messages than the frame
// holds must not be read past its end.
TEST(BpduLayoutTest, MstiMessagesAreBoundedByTheFrame) {
   struct Case {
      const char* meaning;
      U16 version3Len;
      size_t frameLen;
      // The smallest of three numbers: messages announced, whole messages in the frame, and 64.
      unsigned held;
   };
   // In the case cut short, three messages are announced but the frame has 47 bytes after the
   // header, and 47 / 16 is 2. In the case over the maximum, 65 are both announced and present, so
   // only the limit of 64 brings the number down.
   const Case cases[] = {
       {"as announced", 64 + 2 * 16, MstpBpdu::sizeWith(2), 2},
       {"announces more than the frame holds", 64 + 5 * 16, MstpBpdu::sizeWith(2), 2},
       {"last message cut short", 64 + 3 * 16, MstpBpdu::sizeWith(3) - 1, 2},
       {"frame holds more than announced", 64 + 1 * 16, MstpBpdu::sizeWith(3), 1},
       {"over the protocol's maximum", 64 + 65 * 16, MstpBpdu::sizeWith(65), 64},
       {"huge length, bare header", 65535, MstpBpdu::size, 0},
   };
   for (const Case& c : cases) {
      Bytes frame(c.frameLen, 0);
      MstpBpdu* b = newBpdu<MstpBpdu>(frame.data(), frame.size());
      b->version3LenIs(c.version3Len);
      // The BPDU carries only the announced length, so the caller has to pass the real number of
      // bytes from the start of the BPDU.
      EXPECT_EQ(b->mstiConfigMessagesHeld(frame.size()), c.held) << c.meaning;
      // With nothing held, c.held - 1 would wrap round to the largest unsigned value.
      if (c.held) {
         EXPECT_TRUE(b->mstiConfigMessage(c.held - 1, frame.size())) << c.meaning;
      }
      // Counted from the bytes alone, whatever the length field says. Indexes start at 0, so index
      // "whole" is the first message that does not fit completely and must give null.
      size_t whole = (c.frameLen - MstpBpdu::size) / MstiConfigMessage::size;
      EXPECT_FALSE(b->mstiConfigMessage(unsigned(whole), frame.size())) << c.meaning;
      // The printer prints only what is held.
      Kiv::String8 text = bpduStrep(*b, frame.size());
      size_t printed = 0;
      // The colon in the search text matters: the closing line "msti messages announced" does not
      // match it and so is not counted as a message.
      for (size_t p = text.find(" msti: "); p != Kiv::String8::npos;
           p = text.find(" msti: ", p + 1)) {
         ++printed;
      }
      EXPECT_EQ(printed, c.held) << c.meaning;
   }
}

TEST(BpduLayoutTest, MstiMessageFieldsAtTheirOffsets) {
   Bytes frame(MstpBpdu::sizeWith(2), 0);
   MstpBpdu* b = newBpdu<MstpBpdu>(frame.data(), frame.size());
   // Index 1 is used so that the 16-byte step between messages is tested as well: the message
   // starts at 102 + 16 = 118. The version 3 length is still zero here, and the message is handed
   // out all the same, because this accessor goes by the frame length and not by the announced
   // count.
   MstiConfigMessage* m = b->mstiConfigMessage(1, frame.size());
   ASSERT_TRUE(m);
   RstpBpduFlags f;
   // In an MSTI message bit 7 is the master flag, where an RST BPDU has tcAck. With the root role,
   // 0x08, the byte becomes 0x88.
   f.masterFlagIs(true);
   f.portRoleIs(RstpBpduFlags::root);
   m->flagsIs(f);
   StpBridgeIdPriority regional;
   // The setter takes the four-bit priority, in steps of 4096: 6 stands for 24576 and, with system
   // id 7, gives 0x6007.
   regional.priorityIs(6);
   regional.systemIdIs(7);
   m->regionalRootBridgeIdPriorityIs(regional);
   m->regionalRootAddrIs(rootAddr);
   m->intRootPathCostIs(20000);
   MstiBridgePriority bp;
   // Both one-byte priorities sit in the high four bits: 9 becomes 0x90 and, below, 8 becomes
   // 0x80.
   bp.priorityIs(9);
   m->bridgePriorityIs(bp);
   MstiPortPriority pp;
   pp.priorityIs(CompressedPortPriority(8));
   m->portPriorityIs(pp);
   m->remainingHopsIs(19);
   const Bytes expected = {
       0x88,                               // flags: root, master
       0x60, 0x07,                         // regional root: priority 24576, MSTI 7
       0x00, 0x11, 0x22, 0x33, 0x44, 0x55, // regional root: address
       0x00, 0x00, 0x4E, 0x20,             // internal root path cost 20000
       0x90,                               // bridge priority 36864
       0x80,                               // port priority 128
       0x13,                               // remaining hops 19
   };
   EXPECT_EQ(Bytes(frame.begin() + 118, frame.end()), expected);
   // The first message must still be zero, which shows that no setter wrote in front of its own
   // message.
   EXPECT_EQ(Bytes(frame.begin() + 102, frame.begin() + 118), Bytes(16, 0));
}

TEST(BpduLayoutTest, MstBpduIdentifierFields) {
   Bytes frame(MstpBpdu::size, 0);
   MstpBpdu* b = newBpdu<MstpBpdu>(frame.data(), frame.size());
   b->version3LenIs(MstpBpdu::version3LenBase);
   b->configIdFormatIs(MstpBpdu::configIdFormat0);
   b->configNameStringIs("R");
   b->configRevisionLevelIs(0x0102);
   MstpConfigDigest d;
   // Sixteen different values, so that bytes swapped, shifted or left out would show. They land in
   // bytes 73 to 88, from 0xA0 to 0xAF.
   for (unsigned i = 0; i < 16; ++i) d.rawByteIs(i, U8(0xA0 + i));
   b->configDigestIs(d);
   b->cistIntRootPathCostIs(0x01020304);
   b->cistBridgeIdPriorityIs(StpBridgeIdPriority(0x7000));
   b->cistBridgeIdAddrIs(bridgeAddr);
   b->cistRemainingHopsIs(MstpBpdu::maxHops);
   // Bytes 36 and 37 hold the base length 64 as 0x0040, byte 38 the format and byte 39 the first
   // character of the name.
   EXPECT_EQ(Bytes(frame.begin() + 36, frame.begin() + 40), (Bytes{0x00, 0x40, 0x00, 'R'}));
   EXPECT_EQ(Bytes(frame.begin() + 71, frame.begin() + 74), (Bytes{0x01, 0x02, 0xA0}));
   EXPECT_EQ(frame[88], 0xAF);
   EXPECT_EQ(Bytes(frame.begin() + 89, frame.begin() + 95),
             (Bytes{0x01, 0x02, 0x03, 0x04, 0x70, 0x00}));
   // The bridge address fills bytes 95 to 100 and the remaining hops byte 101, the last of the
   // fixed part.
   EXPECT_EQ(Bytes(frame.begin() + 95, frame.end()),
             (Bytes{0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 40}));
   EXPECT_EQ(b->configDigest(), d);
   EXPECT_EQ(b->configDigestHexStr(), "a0:a1:a2:a3:a4:a5:a6:a7:a8:a9:aa:ab:ac:ad:ae:af");
}

// Fault guarded: a digest text with an empty group must be refused, not stored in part.
TEST(BpduLayoutTest, DigestTextWithAnEmptyGroupLeavesTheBpduDigest) {
   Bytes frame(MstpBpdu::size, 0);
   MstpBpdu* b = newBpdu<MstpBpdu>(frame.data(), frame.size());
   // A text with fewer than sixteen groups is accepted and fills the digest from its first byte.
   // This leaves a digest that is not zero, so a refusal that cleared the field would be noticed.
   b->configDigestHexStrIs("1:2");
   const Bytes before(frame.begin() + 73, frame.begin() + 89);
   EXPECT_EQ(before[0], 1);
   EXPECT_EQ(before[1], 2);
   // The empty group comes first, in the middle, last, and as the whole text.
   for (const char* bad : {"", ":1", "1::2", "1:2:", "::"}) {
      EXPECT_EQ(CodecTest::rangeError([&] { b->configDigestHexStrIs(bad); }),
                std::string("MstpConfigDigest: empty group in \"") + bad + "\"");
      EXPECT_EQ(Bytes(frame.begin() + 73, frame.begin() + 89), before) << bad;
   }
}

TEST(BpduLayoutTest, PvidTlvFields) {
   Bytes frame(PvstPvidTlv::size, 0xFF);
   PvstPvidTlv* t = newBpdu<PvstPvidTlv>(frame.data(), frame.size());
   t->typeCodeIs(Weln::NetU16(PvstPvidTlv::pvstPvidType));
   // The length counts only the two bytes of the VLAN id, not the four bytes of type and length
   // before it.
   t->lenIs(Weln::NetU16(PvstPvidTlv::pvstPvidLen));
   t->vlanIdIs(Weln::NetU16(4094));
   EXPECT_EQ(frame, (Bytes{0x00, 0x00, 0x00, 0x02, 0x0F, 0xFE}));
   EXPECT_EQ(t->vlanIdU16(), 4094);
   EXPECT_EQ(t->lenU16(), 2);
   EXPECT_EQ(t->typeCodeU16(), 0);
}

TEST(BpduLayoutTest, IdentifiersBetweenWireAndModel) {
   // The largest priority with a large system id fills both parts: 61440 is 0xF000 and 4094 is
   // 0x0FFE, together 0xFFFE.
   BridgeId id(61440, 4094, rootAddr);
   StpBridgeIdPriority wire = bridgeIdPriorityToWire(id);
   EXPECT_EQ(wire.value(), 0xFFFE);
   EXPECT_EQ(bridgeIdFromWire(wire, rootAddr), id);
   // A port priority of 240 is 0xF0, which becomes the top four bits of the 16-bit value; 4095
   // fills the other twelve.
   EXPECT_EQ(portIdToWire(PortId(240, 4095)).value(), 0xFFFF);
   EXPECT_EQ(portIdFromWire(StpPortIdAndPriority(0x1002)), PortId(16, 2));
}

TEST(BpduLayoutTest, TcnPrinter) {
   Bytes frame(4, 0);
   StpTcnBpdu* b = newBpdu<StpTcnBpdu>(frame.data(), frame.size());
   b->bpduTypeIs(CommonBpdu::stpTcnType);
   EXPECT_EQ(bpduStrep(*b), " proto id: 0 version: 0 type: 128");
   std::ostringstream os;
   // Streaming a pointer to a BPDU must print its fields, not the address.
   os << static_cast<const StpTcnBpdu*>(b);
   EXPECT_EQ(os.str(), " proto id: 0 version: 0 type: 128");
}

// Shared by the expected texts of the configuration, RST and MST printers. The fraction is printed
// as the raw byte, so 0x80 appears as 128, and there is no line end after the last timer.
const char* const timesText =
    " msgAge: Value('Stp::TimerVal', ** {'seconds': 1, 'fraction': 128})"
    " maxAge: Value('Stp::TimerVal', ** {'seconds': 20, 'fraction': 0})"
    " helloTime: Value('Stp::TimerVal', ** {'seconds': 2, 'fraction': 0})"
    " fwdDelay: Value('Stp::TimerVal', ** {'seconds': 15, 'fraction': 0})";

TEST(BpduLayoutTest, ConfigAndRstPrinters) {
   const RstpBpdu* b = bpduView<RstpBpdu>(rstBpduBytes.data(), rstBpduBytes.size());
   // Priorities are printed as their four-bit value, so 0x9001 reads 9.1 and port 0x8005 reads
   // 8.5. The port role comes before the other flag words.
   EXPECT_EQ(bpduStrep(*b), Kiv::String8(" version: 2 type: 2\n"
                                         " bridge: 9.1.00:aa:bb:cc:dd:ee port: 8.5\n"
                                         " flags: designated tc proposal learning forwarding "
                                         "agreement \n"
                                         " root: 8.0.00:11:22:33:44:55 cost: 200000\n") +
                                timesText);
   // The same bytes printed as a configuration BPDU: of the flags 0x7F only tc has a word here, as
   // tcAck is clear.
   EXPECT_EQ(bpduStrep(*static_cast<const StpConfigBpdu*>(b)),
             Kiv::String8(" version: 2 type: 2\n"
                          " bridge: 9.1.00:aa:bb:cc:dd:ee port: 8.5\n"
                          " flags: tc \n"
                          " root: 8.0.00:11:22:33:44:55 cost: 200000\n") +
                 timesText);
}

TEST(BpduLayoutTest, MstPrinter) {
   Bytes frame(MstpBpdu::sizeWith(1), 0);
   memcpy(frame.data(), rstBpduBytes.data(), rstBpduBytes.size());
   // A cast and not newBpdu, because the constructor would clear the RST bytes just copied into
   // the first 36 bytes.
   MstpBpdu* b = reinterpret_cast<MstpBpdu*>(frame.data());
   b->versionIs(CommonBpdu::mstpVersion);
   // 80 is 64 plus one message of 16 bytes, which matches the frame made above.
   b->version3LenIs(80);
   b->configNameStringIs("region1");
   b->configRevisionLevelIs(3);
   b->cistIntRootPathCostIs(2000);
   b->cistBridgeIdPriorityIs(StpBridgeIdPriority(0x9000));
   b->cistBridgeIdAddrIs(bridgeAddr);
   b->cistRemainingHopsIs(20);
   MstiConfigMessage* m = b->mstiConfigMessage(0, frame.size());
   m->flagsIs(RstpBpduFlags(0x88));
   m->regionalRootBridgeIdPriorityIs(StpBridgeIdPriority(0x6007));
   m->regionalRootAddrIs(rootAddr);
   m->intRootPathCostIs(20000);
   m->bridgePriorityIs(MstiBridgePriority(0x90));
   m->portPriorityIs(MstiPortPriority(0x80));
   m->remainingHopsIs(19);
   // The first bridge, 9.1, comes from the copied RST bytes, while the CIST bridge, 9.0, comes
   // from its own field after the digest. The digest was never set and prints as zeros. The MSTI
   // number, 7, is the low twelve bits of the regional root priority 0x6007.
   const Kiv::String8 expected =
       Kiv::String8(
           " version: 3 type: 2\n"
           " bridge: 9.1.00:aa:bb:cc:dd:ee port: 8.5\n"
           " flags: designated tc proposal learning forwarding agreement \n"
           " root: 8.0.00:11:22:33:44:55 cost: 200000\n") +
       timesText +
       "\n v3Len: 80 fmt: 0 name: region1\n"
       " rev: 3 digest: 00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00\n"
       " cist int cost: 2000 cist bridge: 9.0.00:aa:bb:cc:dd:ee cist hops: 20\n"
       " msti: 7 flags: root masterFlag \n"
       " reg root: 6.7.00:11:22:33:44:55\n"
       " int cost: 20000 bridge pri: 9 port pri: 8 hops: 19\n";
   EXPECT_EQ(bpduStrep(*b, frame.size()), expected);
   std::ostringstream os;
   // The stream operator has no room for a length argument, so this pair carries the frame size
   // along with the pointer.
   os << MstpBpduInFrame{b, frame.size()};
   EXPECT_EQ(os.str(), expected);

   // A length that announces more than the frame holds is said, not followed.
   b->version3LenIs(96);
   // 96 announces (96 - 64) / 16 = 2 messages, but the 118 bytes hold one, so the printer stops
   // after it and adds the closing line.
   EXPECT_TRUE(bpduStrep(*b, frame.size()).ends_with(" msti messages announced: 2 printed: 1\n"));
}

} // namespace
