// Test-local framing of BPDU bodies and a pcap writer.
//
// The agent's own framing (IEEE frames with LLC, PVST frames with SNAP and the PVID
// TLV) belongs to the per-port transmit code; until the codec tests can use it, these
// build the same minimal frames around a body.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "Stp/StpBpdu.h"

namespace CodecTest {

using Bytes = std::vector<U8>;

const Weln::EthAddr ieeeBpduAddr(0x01, 0x80, 0xC2, 0x00, 0x00, 0x00);
const Weln::EthAddr pvstBpduAddr(0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCD);
const Weln::EthAddr testSrcAddr(0x02, 0x00, 0x00, 0x00, 0x00, 0x01);

inline void put16(Bytes& b, U16 v) {
   b.push_back(U8(v >> 8));
   b.push_back(U8(v));
}
inline void putAddr(Bytes& b, const Weln::EthAddr& a) {
   b.insert(b.end(), a.bytes(), a.bytes() + 6);
}

// dst 01:80:C2:00:00:00, 802.3 length, LLC 42 42 03, body.
inline Bytes ieeeFrame(const Bytes& body) {
   Bytes f;
   putAddr(f, ieeeBpduAddr);
   putAddr(f, testSrcAddr);
   put16(f, U16(body.size() + 3));
   f.insert(f.end(), {0x42, 0x42, 0x03});
   f.insert(f.end(), body.begin(), body.end());
   return f;
}

// dst 01:00:0C:CC:CC:CD, optional 802.1Q tag (priority 7), 802.3 length, SNAP
// AA AA 03 00 00 0C 01 0B, body padded to even length, PVID TLV.
inline Bytes pvstFrame(const Bytes& body, U16 vlanId, bool tagged) {
   Bytes padded = body;
   if (padded.size() % 2) padded.push_back(0);
   Bytes f;
   putAddr(f, pvstBpduAddr);
   putAddr(f, testSrcAddr);
   if (tagged) {
      put16(f, Weln::ethTypeDot1q);
      put16(f, U16(0xE000 | (vlanId & 0x0FFF)));
   }
   put16(f, U16(padded.size() + Weln::LlcHdr::size + Weln::SnapHdr::size + Stp::PvstPvidTlv::size));
   f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x01, 0x0B});
   f.insert(f.end(), padded.begin(), padded.end());
   put16(f, Stp::PvstPvidTlv::pvstPvidType);
   put16(f, Stp::PvstPvidTlv::pvstPvidLen);
   put16(f, vlanId);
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
   le32(0xA1B2C3D4);  // magic
   le16(2);           // version 2.4
   le16(4);
   le32(0);           // time zone
   le32(0);           // accuracy
   le32(65535);       // snapshot length
   le32(1);           // link type Ethernet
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
