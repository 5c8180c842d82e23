// The frames BPDUs travel in: built byte for byte, and the header checks of received
// frames, with the lengths that must be refused.
#include <gtest/gtest.h>

#include <vector>

#include "codec/BpduFraming.h"

namespace {

using Bytes = std::vector<U8>;
using Stp::BpduFrameCheck;

const Weln::EthAddr src(0x02, 0x00, 0x00, 0x00, 0x00, 0x07);

// Builds a frame around a body of bodyLen bytes. The 0xEE fill makes bytes that the writer leaves
// alone recognisable, and the returned body offset must agree with ieeeHeaderLen.
Bytes ieee(size_t bodyLen, bool tagged, U16 vlan) {
   Bytes f(Stp::ieeeFrameLen(bodyLen, tagged), 0xEE);
   size_t body = Stp::writeIeeeFrame(f.data(), src, tagged, vlan, bodyLen);
   EXPECT_EQ(body, Stp::ieeeHeaderLen(tagged));
   return f;
}

// The frame length covers more than header and body: a padding byte for odd bodies and the 6-byte
// TLV also have to fit, since the writer fills them in behind the body.
Bytes pvst(size_t bodyLen, bool tagged, U16 vlan) {
   Bytes f(Stp::pvstFrameLen(bodyLen, tagged), 0xEE);
   size_t body = Stp::writePvstFrame(f.data(), src, tagged, vlan, bodyLen);
   EXPECT_EQ(body, Stp::pvstHeaderLen(tagged));
   return f;
}

// n must not exceed f.size(), because the iterator range is not checked.
Bytes head(const Bytes& f, size_t n) { return Bytes(f.begin(), f.begin() + n); }

TEST(BpduFramingTest, IeeeFramesOfAConfigurationBpdu) {
   Bytes untagged = ieee(35, false, 0);
   // 14 bytes of Ethernet header, 3 of LLC and 35 of body make 52. The size is asserted because
   // the checks below index into the frame.
   ASSERT_EQ(untagged.size(), 52u);
   // clang-format off
   EXPECT_EQ(head(untagged, 17), (Bytes{
      0x01, 0x80, 0xC2, 0x00, 0x00, 0x00,  // destination
      0x02, 0x00, 0x00, 0x00, 0x00, 0x07,  // source
      0x00, 0x26,                          // 802.3 length 38
      0x42, 0x42, 0x03,                    // LLC
   }));
   // clang-format on
   EXPECT_EQ(untagged[17], 0xEE) << "the body is the caller's";

   Bytes tagged = ieee(35, true, 10);
   // The tag adds 4 bytes to the frame but does not count in the 802.3 length, which stays 38. The
   // tag value is 7 << 13 | 10 = 0xE00A.
   ASSERT_EQ(tagged.size(), 56u);
   // clang-format off
   EXPECT_EQ(Bytes(tagged.begin() + 12, tagged.begin() + 21), (Bytes{
      0x81, 0x00,                          // 802.1Q
      0xE0, 0x0A,                          // priority 7, VLAN 10
      0x00, 0x26,                          // 802.3 length 38
      0x42, 0x42, 0x03,
   }));
   // clang-format on
   EXPECT_EQ(ieee(4, false, 0).size(), 21u) << "no padding to the Ethernet minimum";
}

TEST(BpduFramingTest, PvstFramesPadOddBodiesAndEndInThePvidTlv) {
   Bytes config = pvst(35, false, 20);
   // The 802.3 length 50 is 3 LLC + 5 SNAP + 35 body + 1 padding + 6 TLV; with the 14-byte
   // Ethernet header that makes 64.
   ASSERT_EQ(config.size(), 64u);
   // clang-format off
   EXPECT_EQ(head(config, 22), (Bytes{
      0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCD,  // destination
      0x02, 0x00, 0x00, 0x00, 0x00, 0x07,  // source
      0x00, 0x32,                          // 802.3 length 50
      0xAA, 0xAA, 0x03,                    // LLC
      0x00, 0x00, 0x0C, 0x01, 0x0B,        // SNAP
   }));
   // clang-format on
   EXPECT_EQ(config[57], 0x00) << "padding after the odd body";
   EXPECT_EQ(Bytes(config.begin() + 58, config.end()),
             (Bytes{0x00, 0x00, 0x00, 0x02, 0x00, 0x14})); // type 0, length 2, VLAN 20

   Bytes tcn = pvst(4, false, 20);
   // A body of 4 bytes is even and gets no padding, so the TLV follows at 22 + 4 = 26 and the
   // length is 8 + 4 + 6 = 18.
   ASSERT_EQ(tcn.size(), 32u);
   EXPECT_EQ(tcn[13], 18);
   EXPECT_EQ(Bytes(tcn.begin() + 26, tcn.end()), (Bytes{0x00, 0x00, 0x00, 0x02, 0x00, 0x14}));

   Bytes tagged = pvst(35, true, 30);
   ASSERT_EQ(tagged.size(), 68u);
   EXPECT_EQ(Bytes(tagged.begin() + 12, tagged.begin() + 18),
             (Bytes{0x81, 0x00, 0xE0, 0x1E, 0x00, 0x32}));
   // The VLAN is written twice, in the tag and in the last two bytes of the TLV.
   EXPECT_EQ(tagged[67], 30);
   // 36 bytes need no padding, so this frame is as long as the one for 35.
   EXPECT_EQ(pvst(36, false, 1).size(), 64u);
}

TEST(BpduFramingTest, HeaderChecksOfReceivedFrames) {
   // Takes the frame by value, so the shared base frames stay unchanged between cases. The patched
   // bytes must lie inside the frame.
   auto with = [](Bytes f, size_t at, std::initializer_list<U8> bytes) {
      for (U8 b : bytes) f[at++] = b;
      return f;
   };
   Bytes config = ieee(35, false, 0);
   Bytes tagged = ieee(35, true, 0);
   Bytes pvstConfig = pvst(35, false, 20);
   Bytes pvstTcn = pvst(4, true, 20);
   // clang-format off
   struct Case {
      const char* meaning;
      Bytes frame;
      // The smallest body the caller accepts; both the frame size and the 802.3 length are held
      // against it. A 35-byte PVST body needs 64 bytes and length 50, so 63 bytes or length 49 is
      // refused.
      size_t minBody;
      BpduFrameCheck::Result result;
      size_t headerLen;
      // The VLAN comes from the 802.1Q tag and not from the PVST TLV: the untagged PVST frame
      // built for VLAN 20 reads as 0, the tagged one as 20.
      U16 vlan;
   } cases[] = {
      {"configuration BPDU of 52 bytes", config, 35, BpduFrameCheck::ok, 17, 0},
      {"padded by the sender to 60 bytes", [&] { Bytes f = config; f.resize(60); return f; }(),
       35, BpduFrameCheck::ok, 17, 0},
      {"one byte short", head(config, 51), 35, BpduFrameCheck::badSize, 0, 0},
      {"length field one short", with(config, 12, {0x00, 0x25}), 35, BpduFrameCheck::badLlcLen,
       0, 0},
      {"priority-tagged reads as VLAN 0", tagged, 35, BpduFrameCheck::ok, 21, 0},
      {"VLAN 4095 refused before any length", with(head(tagged, 20), 14, {0xEF, 0xFF}), 35,
       BpduFrameCheck::invalidVlanId, 0, 0},
      {"PVST configuration BPDU", pvstConfig, 35, BpduFrameCheck::ok, 22, 0},
      {"PVST configuration without its padding byte", head(pvstConfig, 63), 35,
       BpduFrameCheck::badSize, 0, 0},
      {"PVST configuration with length 49", with(pvstConfig, 12, {0x00, 0x31}), 35,
       BpduFrameCheck::badLlcLen, 0, 0},
      {"tagged PVST TCN", pvstTcn, 4, BpduFrameCheck::ok, 26, 20},
      {"tagged PVST TCN a byte short", head(pvstTcn, 35), 4, BpduFrameCheck::badSize, 0, 0},
      // Frames shorter than the header fields the check reads.
      {"no type or length field", head(config, 13), 4, BpduFrameCheck::badSize, 0, 0},
      {"tag without its inner length", head(tagged, 17), 4, BpduFrameCheck::badSize, 0, 0},
      {"nothing at all", Bytes{}, 4, BpduFrameCheck::badSize, 0, 0},
   };
   // clang-format on
   for (const auto& c : cases) {
      // For the empty frame data() may be null, so the check has to decide from the size before it
      // reads a byte.
      BpduFrameCheck r = Stp::checkBpduFrame(c.frame.data(), c.frame.size(), c.minBody);
      EXPECT_EQ(r.result, c.result) << c.meaning << ": " << Stp::bpduFrameCheckText(r.result);
      // The header length and VLAN are compared for accepted frames only; the zeros in the refused
      // cases are placeholders.
      if (c.result != BpduFrameCheck::ok) continue;
      EXPECT_EQ(r.headerLen, c.headerLen) << c.meaning;
      EXPECT_EQ(r.vlanId, c.vlan) << c.meaning;
   }
}

} // namespace
