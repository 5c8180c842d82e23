// BPDU bodies in their frames (the codec's own framing) and a pcap writer.
#pragma once
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Stp/StpBpdu.h"
#include "codec/BpduFraming.h"

namespace CodecTest {

using Bytes = std::vector<U8>;

const Weln::EthAddr testSrcAddr(0x02, 0x00, 0x00, 0x00, 0x00, 0x01);

// An IEEE frame: 01:80:C2:00:00:00, 802.3 length, LLC 42 42 03, the body.
inline Bytes ieeeFrame(const Bytes& body, bool tagged = false, U16 vlanId = 0) {
   Bytes f(Stp::ieeeFrameLen(body.size(), tagged));
   size_t at = Stp::writeIeeeFrame(f.data(), testSrcAddr, tagged, vlanId, body.size());
   std::copy(body.begin(), body.end(), f.begin() + at);
   return f;
}

// A PVST frame: 01:00:0C:CC:CC:CD, optional 802.1Q tag, 802.3 length, SNAP
// AA AA 03 00 00 0C 01 0B, the body padded to even length, the PVID TLV.
inline Bytes pvstFrame(const Bytes& body, U16 vlanId, bool tagged) {
   Bytes f(Stp::pvstFrameLen(body.size(), tagged));
   size_t at = Stp::writePvstFrame(f.data(), testSrcAddr, tagged, vlanId, body.size());
   std::copy(body.begin(), body.end(), f.begin() + at);
   return f;
}

// A classic pcap file (microsecond stamps, Ethernet link type), one frame per second.
inline bool writePcap(const std::string& path, const std::vector<Bytes>& frames) {
   FILE* f = fopen(path.c_str(), "wb");
   if (!f) return false;
   auto le32 = [f](U32 v) {
      U8 b[4] = {U8(v), U8(v >> 8), U8(v >> 16), U8(v >> 24)};
      fwrite(b, 1, 4, f);
   };
   auto le16 = [f](U16 v) {
      U8 b[2] = {U8(v), U8(v >> 8)};
      fwrite(b, 1, 2, f);
   };
   le32(0xA1B2C3D4); // magic
   le16(2);          // version 2.4
   le16(4);
   le32(0);     // time zone
   le32(0);     // accuracy
   le32(65535); // snapshot length
   le32(1);     // link type Ethernet
   U32 second = 1;
   for (const Bytes& frame : frames) {
      le32(second++);
      le32(0);
      le32(U32(frame.size()));
      le32(U32(frame.size()));
      fwrite(frame.data(), 1, frame.size(), f);
   }
   return fclose(f) == 0;
}

} // namespace CodecTest
