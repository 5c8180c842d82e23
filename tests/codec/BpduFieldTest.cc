// BPDU field types: bit fields, comparisons, text forms and their parsers.
#include <gtest/gtest.h>

#include <sstream>

#include "RangeError.h"
#include "Stp/StpBpdu.h"

namespace {

using namespace Stp;

// T appears only in the return type and cannot be deduced, so callers must name it, as in
// parse<StpBpduVersion>("3").
template <class T> T parse(const Kiv::String8& text) { return strepToValue<T>(text); }

using CodecTest::parseError;
using CodecTest::rangeError;

// The 16-bit value holds the priority in its top 4 bits and the system ID in the low 12, so 8 and
// 1 give 0x8000 | 0x001 = 0x8001. netValue() exposes it in network order, high byte first.
TEST(BpduFieldTest, BridgeIdPriorityBitFields) {
   StpBridgeIdPriority p;
   p.priorityIs(8);
   p.systemIdIs(1);
   EXPECT_EQ(p.netValue().byte(0), 0x80);
   EXPECT_EQ(p.netValue().byte(1), 0x01);
   EXPECT_EQ(p.priority(), CompressedBridgePriority(8));
   EXPECT_EQ(p.systemId(), BridgeSystemId(1));
   // The text form lists the network-order bytes in decimal, not the two bit fields: 0x80 is 128
   // and 0x01 is 1.
   EXPECT_EQ(valueToStrep(p), "Value('Stp::StpBridgeIdPriority', ** {'v0': 128, 'v1': 1})");

   // A setter keeps the other field; a value too wide for its field loses its high bits.
   p.priorityIs(17);
   // 17 is 0x11, whose low nibble 1 lands in bits 12 to 15, next to the system ID 1 set earlier.
   EXPECT_EQ(p.value(), 0x1001);
   p.systemIdIs(4095);
   // 4095 is 0xFFF, the largest system ID that 12 bits can hold.
   EXPECT_EQ(p.value(), 0x1FFF);
   EXPECT_EQ(StpBridgeIdPriority(0x8005).systemId(), BridgeSystemId(5));
}

TEST(BpduFieldTest, PortIdAndPriorityBitFields) {
   StpPortIdAndPriority p;
   p.priorityIs(8);
   p.portNumberIs(PortNumber(0x123));
   EXPECT_EQ(p.value(), 0x8123);
   EXPECT_EQ(p.portNumber(), PortNumber(0x123));
   EXPECT_EQ(p.priority(), CompressedPortPriority(8));
   // Going from 0x123 to 7 shows that the setter clears the old number first; merely OR-ing the
   // new bits in would leave 0x8127.
   p.portNumberIs(PortNumber(7));
   EXPECT_EQ(p.value(), 0x8007);
}

TEST(BpduFieldTest, RstpFlagsBitFields) {
   RstpBpduFlags f;
   // designated is 3 and the role field starts at bit 2, so the byte becomes 3 << 2 = 12. The
   // master flag then adds 0x80, giving 140.
   f.portRoleIs(RstpBpduFlags::designated);
   EXPECT_EQ(f.value(), 12);
   f.masterFlagIs(true);
   EXPECT_EQ(f.value(), 140);
   // tcAck() reads the same top bit as masterFlag(), so setting the master flag makes it true as
   // well.
   EXPECT_TRUE(f.tcAck());
   EXPECT_EQ(f.portRole(), RstpBpduFlags::designated);

   // Ties a setter and getter to the one bit they share. The port role is two bits wide and does
   // not fit this shape, so it is checked after the loop.
   struct Bit {
      const char* name;
      void (RstpBpduFlags::*set)(bool);
      bool (RstpBpduFlags::*get)() const;
      U8 mask;
   };
   const Bit bits[] = {
       {"tc", &RstpBpduFlags::tcIs, &RstpBpduFlags::tc, 0x01},
       {"proposal", &RstpBpduFlags::proposalIs, &RstpBpduFlags::proposal, 0x02},
       {"learning", &RstpBpduFlags::learningIs, &RstpBpduFlags::learning, 0x10},
       {"forwarding", &RstpBpduFlags::forwardingIs, &RstpBpduFlags::forwarding, 0x20},
       {"agreement", &RstpBpduFlags::agreementIs, &RstpBpduFlags::agreement, 0x40},
       {"masterFlag", &RstpBpduFlags::masterFlagIs, &RstpBpduFlags::masterFlag, 0x80},
   };
   for (const Bit& b : bits) {
      // Starting from all ones catches a setter that clears its neighbours, and starting from zero
      // one that sets them. For proposal the two bytes must end as 0xFD and 0x02.
      RstpBpduFlags all(0xFF), none;
      (all.*b.set)(false);
      (none.*b.set)(true);
      EXPECT_EQ(all.value(), U8(0xFF & ~b.mask)) << b.name;
      EXPECT_EQ(none.value(), b.mask) << b.name;
      EXPECT_TRUE((none.*b.get)()) << b.name;
      EXPECT_FALSE((all.*b.get)()) << b.name;
   }
   RstpBpduFlags roles(0xFF);
   roles.portRoleIs(RstpBpduFlags::alternateOrBackup);
   // alternateOrBackup is 1, so bits 3 and 2 go from 11 to 01.
   EXPECT_EQ(roles.value(), 0xF7);
   // unused() returns bits 1 to 6, which overlap the role and several named flags: (0xF7 >> 1) &
   // 0x3F = 0x3B.
   EXPECT_EQ(roles.unused(), 0x3B);
}

TEST(BpduFieldTest, ConfigFlagsBitFields) {
   StpBpduFlags f;
   f.tcIs(true);
   f.tcAckIs(true);
   EXPECT_EQ(f.value(), 0x81);
   // The six unused bits lie between tc and tcAck: 0x3F << 1 is 0x7E, which fills 0x81 up to 0xFF.
   f.unusedIs(0x3F);
   EXPECT_EQ(f.value(), 0xFF);
   f.tcIs(false);
   EXPECT_EQ(f.value(), 0xFE);
   EXPECT_EQ(f.unused(), 0x3F);
}

TEST(BpduFieldTest, MstiPriorityBytesKeepTheirNibbles) {
   MstiBridgePriority b(0x05);
   // The priority is the high nibble, so 17 is cut to 1 and the byte becomes 0x10 | 0x05.
   b.priorityIs(17);
   EXPECT_EQ(b.value(), 0x15);
   EXPECT_EQ(b.priority(), CompressedBridgePriority(1));
   EXPECT_EQ(b.unused(), 5);
   MstiPortPriority p;
   p.priorityIs(CompressedPortPriority(8));
   p.unusedIs(0x1F);
   EXPECT_EQ(p.value(), 0x8F);
   EXPECT_EQ(MstiPortPriority(0x8F), p);
   // Equality covers the whole byte, so two values with the same priority but different unused
   // bits are not equal.
   EXPECT_NE(MstiPortPriority(0x80), p);
}

TEST(BpduFieldTest, ComparisonsFollowTheHostValue) {
   EXPECT_GT(CompressedBridgePriority(15), CompressedBridgePriority(2));
   // On a little-endian host, comparing the stored network-order bytes as a plain integer would
   // reverse this result: 0x00FF would read as 0xFF00 and 0x0100 as 0x0001.
   EXPECT_LT(StpBridgeIdPriority(0x00FF), StpBridgeIdPriority(0x0100));
   EXPECT_LT(StpPortIdAndPriority(0x10FF), StpPortIdAndPriority(0x8001));
   EXPECT_LE(StpBpduVersion(2), StpBpduVersion(2));
   EXPECT_GE(StpBpduVersion(3), StpBpduVersion(2));
   EXPECT_NE(StpBpduType(0), StpBpduType(0x80));
   EXPECT_LT(StpBpduFlags(0x01), StpBpduFlags(0x80));
   EXPECT_EQ(RstpBpduFlags(0x0C), RstpBpduFlags(0x0C));
   EXPECT_EQ(CommonBpdu::stpProtocolId(), StpBpduProtocolId(0));
   EXPECT_EQ(CommonBpdu::rstpProtocolId(), CommonBpdu::stpProtocolId());
}

TEST(BpduFieldTest, ConfigNameComparesAllBytes) {
   Kiv::String8 full(32, 'x');
   MstpConfigName a = MstpConfigName::fromString(full);
   // The names differ in their 32nd and last byte, which a comparison that stops early would miss.
   MstpConfigName b = MstpConfigName::fromString(full.substr(0, 31) + "y");
   EXPECT_EQ(a, a);
   EXPECT_NE(a, b);
   // A 32-character name leaves no room for a terminating zero, so stringValue() must also stop at
   // the end of the field.
   EXPECT_EQ(a.stringValue(), full);
   EXPECT_FALSE(!a);
   EXPECT_TRUE(!MstpConfigName());
   EXPECT_TRUE(!MstpConfigName::fromString(""));
   EXPECT_EQ(MstpConfigName::fromString("region"), MstpConfigName::fromString("region"));
   // The name stops at an embedded zero byte.
   EXPECT_EQ(MstpConfigName::fromString(Kiv::String8("ab\0cd", 5)).stringValue(), "ab");
}

TEST(BpduFieldTest, PortRoleNamesAndCodes) {
   EXPECT_EQ(stringValue(RstpBpduFlags::root), "root");
   // A role number without a name still prints, as the type and the number, so damaged values stay
   // readable in output.
   EXPECT_EQ(stringValue(RstpBpduFlags::PortRole(4)), "RstpBpduFlags::PortRole(4)");
   EXPECT_EQ(valueToStrep(RstpBpduFlags::alternateOrBackup), "'alternateOrBackup'");
   std::ostringstream os;
   os << RstpBpduFlags::master;
   EXPECT_EQ(os.str(), "master");
   EXPECT_EQ(RstpBpduFlags::PortRoleInstance(3u), RstpBpduFlags::designated);
   EXPECT_EQ(RstpBpduFlags::PortRoleInstance(Kiv::String8("root")), RstpBpduFlags::root);

   // The plain cast above accepts 4, but PortRoleInstance checks the range and refuses it. The
   // numeric and the text overload report different type names.
   EXPECT_EQ(rangeError([] { RstpBpduFlags::PortRoleInstance(4u); }), "RstpBpduFlags::PortRole");
   // Role names are matched with regard to case, so "Root" is not "root".
   EXPECT_EQ(rangeError([] { RstpBpduFlags::PortRoleInstance(Kiv::String8("Root")); }), "PortRole");

   Kiv::String8 text = " 'designated' rest";
   TextIter it = text.begin();
   // The null pointer carries no value; its type selects the overload. The iterator is advanced
   // past the closing quote, and the space after it is left unread.
   EXPECT_EQ(sequenceToValue(it, text.end(), (RstpBpduFlags::PortRole*)nullptr),
             RstpBpduFlags::designated);
   EXPECT_EQ(std::string(it, text.cend()), " rest");
}

TEST(BpduFieldTest, NumberShapeKeepsTheLowBits) {
   EXPECT_EQ(parse<StpBpduVersion>("3"), StpBpduVersion(3));
   // 300 is 256 + 44, and the byte keeps 44.
   EXPECT_EQ(parse<StpBpduVersion>("300"), StpBpduVersion(44));
   EXPECT_EQ(parse<StpBpduType>("128"), CommonBpdu::stpTcnType);
   EXPECT_EQ(parse<StpBpduFlags>("129").value(), 0x81);
   EXPECT_EQ(parse<RstpBpduFlags>(" 140").value(), 140);
   EXPECT_EQ(parse<CompressedBridgePriority>("65544"), CompressedBridgePriority(8));
   // Negative numbers wrap as in two's complement, so -1 becomes 255.
   EXPECT_EQ(parse<CompressedPortPriority>("-1"), CompressedPortPriority(255));
   EXPECT_EQ(parse<MstiBridgePriority>("128").priority(), CompressedBridgePriority(8));
   EXPECT_EQ(parse<MstiPortPriority>("16").priority(), CompressedPortPriority(1));
   // Regression: the most negative 64-bit number was negated as a signed value
   // (undefined behaviour); numbers past 64 bits keep their low bits too.
   EXPECT_EQ(parse<StpBpduVersion>("-9223372036854775808"), StpBpduVersion(0));
   // The magnitude 2^63 - 1 ends in byte 0xFF, and negating that modulo 256 gives 1.
   EXPECT_EQ(parse<StpBpduVersion>("-9223372036854775807"), StpBpduVersion(1));
   EXPECT_EQ(parse<StpBpduVersion>("18446744073709551617"), StpBpduVersion(1));
   EXPECT_EQ(valueToStrep(StpBpduVersion(3)), "3");
   EXPECT_EQ(valueToStrep(RstpBpduFlags(140)), "140");
   EXPECT_EQ(valueToStrep(MstiBridgePriority(0x80)), "128");
   EXPECT_EQ(valueToStrep(CompressedBridgePriority(15)), "15");
   // The text has no attribute, yet the message names 'value', so code matching these messages
   // must expect it.
   EXPECT_EQ(parseError<StpBpduVersion>("two"), "expected an integer (attribute 'value')");
}

TEST(BpduFieldTest, RecordShapeRoundTripsAndRefusesBadText) {
   EXPECT_EQ(valueToStrep(StpBpduProtocolId(0)),
             "Value('Stp::StpBpduProtocolId', ** {'v0': 0, 'v1': 0})");
   EXPECT_EQ(valueToStrep(StpPortIdAndPriority(0x8001)),
             "Value('Stp::StpPortIdAndPriority', ** {'v0': 128, 'v1': 1})");
   // 0x8001 and 0xF0FF have two different bytes, so a swap in either the printer or the parser
   // would show; the other two values are the extremes.
   for (U16 v : {0x0000, 0x8001, 0xF0FF, 0xFFFF}) {
      EXPECT_EQ(parse<StpBridgeIdPriority>(valueToStrep(StpBridgeIdPriority(v))).value(), v);
      EXPECT_EQ(parse<StpPortIdAndPriority>(valueToStrep(StpPortIdAndPriority(v))).value(), v);
      EXPECT_EQ(parse<StpBpduProtocolId>(valueToStrep(StpBpduProtocolId(v))).value(), v);
   }

   struct Case {
      const char* meaning;
      const char* text;
      U16 value;
   };
   // Bytes that the text does not mention stay zero, which is why a record with just v1 gives
   // 0x0005. 261 is 256 + 5.
   const Case cases[] = {
       {"second byte only", "Value('Stp::StpBridgeIdPriority', ** {'v1': 5})", 0x0005},
       {"byte keeps its low 8 bits", "Value('Stp::StpBridgeIdPriority', ** {'v1': 261})", 0x0005},
       {"ctorValue is dropped", "Value('Stp::StpBridgeIdPriority', ** {'ctorValue': 4096})", 0},
       {"any order, last wins", "Value('Stp::StpBridgeIdPriority', ** {'v1': 1, 'v0': 2, 'v1': 3})",
        0x0203},
       {"white space anywhere", " Value ( 'Stp::StpBridgeIdPriority' , ** { 'v0' : 1 } ) ", 0x0100},
       {"empty record", "Value('Stp::StpBridgeIdPriority', ** {})", 0},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(parse<StpBridgeIdPriority>(c.text).value(), c.value) << c.meaning;
   }

   struct ErrorCase {
      const char* meaning;
      const char* text;
      const char* error;
   };
   // The expected token in the last case starts with a space although the usual text has none
   // there: that space stands for optional white space.
   const ErrorCase errors[] = {
       {"ends after the brace", "Value('Stp::StpBridgeIdPriority', ** {",
        "premature end of value type StpBridgeIdPriority"},
       {"ends after an attribute", "Value('Stp::StpBridgeIdPriority', ** {'v0': 1",
        "premature end of value type StpBridgeIdPriority"},
       {"unknown attribute", "Value('Stp::StpBridgeIdPriority', ** {'v2': 1})",
        "StpBridgeIdPriority has no such attribute: v2"},
       {"not a number", "Value('Stp::StpBridgeIdPriority', ** {'v0': x})",
        "expected an integer (attribute 'v0')"},
       {"other type name", "Value('Stp::StpPortIdAndPriority', ** {})",
        "expected \" 'Stp::StpBridgeIdPriority'\""},
   };
   for (const ErrorCase& c : errors) {
      EXPECT_EQ(parseError<StpBridgeIdPriority>(c.text), c.error) << c.meaning;
   }
   EXPECT_EQ(parseError<StpPortIdAndPriority>("Value('Stp::StpPortIdAndPriority', ** {'x': 1})"),
             "StpPortIdAndPriority has no such attribute: x");
   EXPECT_EQ(parseError<StpBpduProtocolId>("Value('Stp::StpBpduProtocolId', ** {"),
             "premature end of value type StpBpduProtocolId");
}

TEST(BpduFieldTest, ConfigNameRecord) {
   MstpConfigName name = MstpConfigName::fromString("AB");
   Kiv::String8 text = valueToStrep(name);
   // The record has one attribute for each of the 32 bytes, in decimal, so 'A' is 65 and the bytes
   // after a short name print as 0.
   EXPECT_TRUE(text.starts_with(
       "Value('Stp::MstpConfigName', ** {'configName0': 65, 'configName1': 66, 'configName2': 0"))
       << text;
   EXPECT_TRUE(text.ends_with(", 'configName30': 0, 'configName31': 0})")) << text;
   EXPECT_EQ(parse<MstpConfigName>(text), name);
   MstpConfigName last =
       parse<MstpConfigName>("Value('Stp::MstpConfigName', ** {'configName31': 321})");
   // 321 is 256 + 65, so the byte keeps 65, and the bytes that were not named stay zero.
   EXPECT_EQ(last.configName(31), 65);
   EXPECT_EQ(last.configName(0), 0);
   EXPECT_EQ(parseError<MstpConfigName>("Value('Stp::MstpConfigName', ** {'configName32': 1})"),
             "MstpConfigName has no such attribute: configName32");
   // Unlike StpBridgeIdPriority, which accepts ctorValue and drops it, this type refuses the
   // attribute.
   EXPECT_EQ(parseError<MstpConfigName>("Value('Stp::MstpConfigName', ** {'ctorValue': 1})"),
             "MstpConfigName has no such attribute: ctorValue");
   // Text that ends right after an attribute name fails on the missing colon, not with the
   // premature-end message.
   EXPECT_EQ(parseError<MstpConfigName>("Value('Stp::MstpConfigName', ** {'configName'"),
             "expected \" : \"");
   EXPECT_EQ(parseError<MstpConfigName>("Value('Stp::MstpConfigName', ** {"),
             "premature end of value type MstpConfigName");
}

TEST(BpduFieldTest, ParserLeavesTheIteratorAfterTheValue) {
   Kiv::String8 text = "Value('Stp::StpBpduProtocolId', ** {'v0': 1, 'v1': 2}) tail";
   TextIter it = text.begin();
   // The constructor moves the caller's iterator and also consumes white space after the closing
   // parenthesis, hence "tail" without its space. The quoted port role parser leaves that space in
   // place.
   StpBpduProtocolId id(it, text.end());
   EXPECT_EQ(id.value(), 0x0102);
   EXPECT_EQ(std::string(it, text.cend()), "tail");
}

} // namespace
