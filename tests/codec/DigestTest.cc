// The MST configuration digest: values computed independently with HMAC-MD5 and the
// 802.1Q key, its text form and reader.
#include <gtest/gtest.h>

#include "RangeError.h"
#include "Stp/StpBpdu.h"

namespace {

using namespace Stp;

// The VLAN-to-MSTI map: 4-byte records, VLAN id and MSTI number, big-endian.
Kiv::String8 vlanMap(std::initializer_list<std::pair<unsigned, unsigned>> records) {
   Kiv::String8 s;
   for (auto [vlan, msti] : records) {
      s += char(vlan >> 8);
      s += char(vlan);
      s += char(msti >> 8);
      s += char(msti);
   }
   return s;
}

TEST(DigestTest, IndependentlyComputedValues) {
   Kiv::String8 everyVlanOn64;
   for (unsigned v = 1; v <= 4094; ++v) everyVlanOn64 += vlanMap({{v, (v - 1) % 64 + 1}});
   // Expected values from Python's hmac module over the 8192-byte table.
   struct Case {
      const char* meaning;
      Kiv::String8 map;
      const char* digest;
   };
   const Case cases[] = {
       {"every VLAN on the CIST", "", "ac:36:17:7f:50:28:3c:d4:b8:38:21:d8:ab:26:de:62"},
       {"VLAN 1 on MSTI 1", vlanMap({{1, 1}}), "40:d5:ec:a1:78:c6:57:83:5c:83:bb:cb:16:72:31:92"},
       {"VLAN 256 on MSTI 258", vlanMap({{256, 258}}),
        "47:b2:8a:f2:52:2e:71:4b:f8:73:64:ff:84:d6:a1:dd"},
       {"VLAN 4094 on MSTI 4094", vlanMap({{4094, 4094}}),
        "46:f5:5d:c9:d7:f2:54:86:31:6d:b0:8e:c9:5a:52:7b"},
       {"the later record for a VLAN wins", vlanMap({{10, 1}, {10, 2}}),
        "4f:f4:1e:a1:0d:ec:61:b6:5a:6e:28:4b:58:8d:fd:8f"},
       {"a trailing partial record is ignored", vlanMap({{10, 2}}) + "\x01",
        "4f:f4:1e:a1:0d:ec:61:b6:5a:6e:28:4b:58:8d:fd:8f"},
       {"4094 VLANs over 64 MSTIs", everyVlanOn64,
        "5b:83:37:ce:2e:16:e7:d9:2f:66:e5:ba:ca:a1:e0:0c"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(configDigestHexStr(calculateConfigDigest(c.map)), c.digest) << c.meaning;
   }
}

// Fault guarded: a record whose VLAN id or MSTI lies outside 1 to 4094 must neither
// write outside the 4096-entry table nor change the digest.
TEST(DigestTest, RecordsOutsideTheIdRangeAreSkipped) {
   const MstpConfigDigest cistOnly = calculateConfigDigest("");
   const std::pair<unsigned, unsigned> outside[] = {{0, 1}, {4095, 1}, {4096, 1},  {65535, 1},
                                                    {1, 0}, {1, 4095}, {1, 65535}, {65535, 65535}};
   for (auto [vlan, msti] : outside) {
      EXPECT_EQ(calculateConfigDigest(vlanMap({{vlan, msti}})), cistOnly)
          << "VLAN " << vlan << " MSTI " << msti;
   }
   EXPECT_EQ(calculateConfigDigest(vlanMap({{65535, 65535}, {1, 1}})),
             calculateConfigDigest(vlanMap({{1, 1}})));
}

TEST(DigestTest, TextFormAndReader) {
   MstpConfigDigest zero;
   EXPECT_EQ(zero.stringValue(), "00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00");
   EXPECT_EQ(configDigestHexStr(zero).size(), 47u);
   EXPECT_EQ(MstpConfigDigest::fromHexStr(configDigestHexStr(zero)), zero);

   auto bytes = [](const char* text) {
      MstpConfigDigest d = MstpConfigDigest::fromHexStr(text);
      return std::vector<U8>(d.bytes(), d.bytes() + 16);
   };
   std::vector<U8> expected(16, 0);
   expected[0] = 0x01;
   expected[1] = 0x02;
   EXPECT_EQ(bytes("1:2"), expected);
   expected[0] = 0xFF;
   expected[1] = 0x00;
   EXPECT_EQ(bytes("0x1ff:zz"), expected);
   // Groups after the sixteenth are ignored; white space before a group is skipped.
   expected.assign(16, 0x11);
   EXPECT_EQ(bytes("11:11:11:11:11:11:11:11:11:11:11:11:11:11:11: 11:22:33"), expected);

   MstpConfigDigest d = calculateConfigDigest("");
   EXPECT_EQ(MstpConfigDigest::fromHexStr(d.stringValue()), d);
   EXPECT_EQ(strepToValue<MstpConfigDigest>(" " + d.stringValue()), d);
   EXPECT_NE(d, zero);
   d.rawByteIs(15, 0);
   EXPECT_EQ(d.rawByte(15), 0);
}

TEST(DigestTest, ReaderRefusesEmptyGroups) {
   for (const char* bad : {"", ":", ":1", "1::2", "1:2:", "0:1:2:3:4:5:6:7:8:9:a:b:c:d:e:f:"}) {
      EXPECT_EQ(CodecTest::rangeError([&] { MstpConfigDigest::fromHexStr(bad); }),
                std::string("MstpConfigDigest: empty group in \"") + bad + "\"");
   }
}

} // namespace
