// The frames a BPDU travels in: IEEE 802.3 frames with an 802.2 LLC header to the
// bridge group address (802.1D-2004 7.12.3, 9.3), and PVST frames with a SNAP header
// to the PVST address and a PVID TLV after the body; either with at most one 802.1Q
// tag of priority 7.
//
// This is the framing alone, on plain bytes: the port machine chooses the addresses,
// tag and VLAN from its configuration, allocates the packet and counts and traces the
// refusals.
#pragma once
#include <cstddef>

#include "kiv/Types.h"
#include "weln/EthAddr.h"

namespace Stp {

constexpr Weln::EthAddr ieeeBpduDstAddr(0x01, 0x80, 0xC2, 0x00, 0x00, 0x00);
constexpr Weln::EthAddr pvstBpduDstAddr(0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCD);
constexpr U32 pvstSnapOui = 0x00000C;
constexpr U16 pvstSnapProtocolId = 0x010B;
constexpr U8 bpduTagPriority = 7;
constexpr U16 reservedVlanId = 4095;

// Header lengths: Ethernet (14), tag (4), LLC (3), SNAP (5).
constexpr size_t ieeeHeaderLen(bool tagged) { return tagged ? 21 : 17; }
constexpr size_t pvstHeaderLen(bool tagged) { return tagged ? 26 : 22; }
// A PVST body is padded to an even length before the 6-byte PVID TLV.
constexpr size_t pvstPaddedBodyLen(size_t bodyLen) { return bodyLen + (bodyLen & 1); }
// The 802.3 length fields.
constexpr size_t ieeeLlcLen(size_t bodyLen) { return bodyLen + 3; }
constexpr size_t pvstLlcLen(size_t bodyLen) { return pvstPaddedBodyLen(bodyLen) + 14; }
constexpr size_t ieeeFrameLen(size_t bodyLen, bool tagged) {
   return ieeeHeaderLen(tagged) + bodyLen;
}
constexpr size_t pvstFrameLen(size_t bodyLen, bool tagged) {
   return pvstLlcLen(bodyLen) + (tagged ? 18 : 14);
}

// Writes an IEEE frame around a body of `bodyLen` bytes into `frame`, which holds
// ieeeFrameLen(bodyLen, tagged) bytes; the tag, when there is one, carries `vlanId`
// (0: priority-tagged). Returns the body's offset; the body bytes are not touched.
size_t writeIeeeFrame(U8* frame, const Weln::EthAddr& src, bool tagged, U16 vlanId, size_t bodyLen);
// The same for a PVST frame of pvstFrameLen(bodyLen, tagged) bytes; `vlanId` goes into
// the tag and the PVID TLV; the padding byte after an odd body is written 0.
size_t writePvstFrame(U8* frame, const Weln::EthAddr& src, bool tagged, U16 vlanId, size_t bodyLen);

// What a received frame's header says, checked against the body a handler expects.
struct BpduFrameCheck {
   enum Result { ok, badSize, badLlcLen, invalidVlanId };
   Result result = badSize;
   bool pvst = false;    // sent to the PVST address
   size_t headerLen = 0; // 17, 21, 22 or 26
   U16 vlanId = 0;       // from the tag, 0 when untagged
   U16 typeOrLen = 0;    // frame bytes 12-13
   size_t llcLen = 0;    // the 802.3 length field
   size_t minLlcLen = 0;
   size_t minFrameLen = 0;
};

// Checks that a frame of `len` bytes is long enough, in its length field and in its
// bytes, for a body of at least `minBodyLen` bytes behind its headers, and that its
// tag does not carry VLAN 4095. A frame too short to hold the header fields read here
// (the type or length, and the tag with its inner length) fails as badSize before any
// of them is read. The encapsulation itself (LLC or SNAP values) is not checked here.
BpduFrameCheck checkBpduFrame(const U8* frame, size_t len, size_t minBodyLen);

const char* bpduFrameCheckText(BpduFrameCheck::Result r);

} // namespace Stp
