/*
 * Lays out BPDU frames and checks received ones, byte by byte in network order. Both writers share
 * one routine for the addresses, tag and length, then add their own LLC or SNAP bytes and return
 * the offset where the caller puts the body. The check fills its result as it reads, so a refused
 * frame still carries the values found up to that point. No state is kept between calls.
 */
#include "codec/BpduFraming.h"

#include <cstring>

#include "weln/Headers.h"

namespace Stp {

namespace {

// Byte stores need no alignment, so `at` may be any offset in the frame, on a host of either byte
// order.
void put16(U8* at, U16 v) {
   at[0] = U8(v >> 8);
   at[1] = U8(v);
}

U16 get16(const U8* at) { return U16((at[0] << 8) | at[1]); }

// Addresses, the tag when there is one, and the 802.3 length; returns the offset after.
size_t writeEthernet(U8* frame, const Weln::EthAddr& dst, const Weln::EthAddr& src, bool tagged,
                     U16 vlanId, size_t llcLen) {
   std::memcpy(frame, dst.bytes(), 6);
   std::memcpy(frame + 6, src.bytes(), 6);
   size_t at = 12;
   if (tagged) {
      put16(frame + at, Weln::ethTypeDot1q);
      // VLAN 10 gives 0xE00A: priority 7 in the top three bits. The mask keeps a larger vlanId out
      // of the priority bits.
      put16(frame + at + 2, U16((bpduTagPriority << 13) | (vlanId & 0x0FFF)));
      at += Weln::Dot1qTag::size;
   }
   put16(frame + at, U16(llcLen));
   return at + 2;
}

} // namespace

size_t writeIeeeFrame(U8* frame, const Weln::EthAddr& src, bool tagged, U16 vlanId,
                      size_t bodyLen) {
   size_t at = writeEthernet(frame, ieeeBpduDstAddr, src, tagged, vlanId, ieeeLlcLen(bodyLen));
   frame[at++] = Weln::LlcHdr::stpSap;
   frame[at++] = Weln::LlcHdr::stpSap;
   frame[at++] = Weln::LlcHdr::uiControl;
   return at;
}

size_t writePvstFrame(U8* frame, const Weln::EthAddr& src, bool tagged, U16 vlanId,
                      size_t bodyLen) {
   size_t at = writeEthernet(frame, pvstBpduDstAddr, src, tagged, vlanId, pvstLlcLen(bodyLen));
   frame[at++] = Weln::LlcHdr::snapSap;
   frame[at++] = Weln::LlcHdr::snapSap;
   frame[at++] = Weln::LlcHdr::uiControl;
   frame[at++] = U8(pvstSnapOui >> 16);
   frame[at++] = U8(pvstSnapOui >> 8);
   frame[at++] = U8(pvstSnapOui);
   put16(frame + at, pvstSnapProtocolId);
   at += 2;
   size_t body = at;
   // For an untagged 35-byte body: the body starts at 22, the padding byte is at 57 and the TLV at
   // 58, ending the frame at 64 bytes.
   U8* tlv = frame + body + pvstPaddedBodyLen(bodyLen);
   if (bodyLen & 1) tlv[-1] = 0;
   put16(tlv, 0);     // type: PVID
   put16(tlv + 2, 2); // length
   put16(tlv + 4, vlanId);
   return body;
}

// The result starts as badSize, so the early returns for short frames need not set it.
BpduFrameCheck checkBpduFrame(const U8* frame, size_t len, size_t minBodyLen) {
   BpduFrameCheck c;
   // Nothing is read from bytes the frame does not have: a runt fails on its size.
   if (!frame || len < Weln::EthHdr::size) return c;
   c.typeOrLen = get16(frame + 12);
   c.pvst = std::memcmp(frame, pvstBpduDstAddr.bytes(), 6) == 0;
   c.headerLen = ieeeHeaderLen(false);
   c.minFrameLen = minBodyLen + ieeeHeaderLen(false);
   c.llcLen = c.typeOrLen;
   if (c.typeOrLen == Weln::ethTypeDot1q) {
      c.headerLen = ieeeHeaderLen(true);
      if (len < Weln::EthDot1qHdr::size) return c;
      c.llcLen = get16(frame + 16);
      c.vlanId = get16(frame + 14) & 0x0FFF;
      if (c.vlanId == reservedVlanId) {
         c.result = BpduFrameCheck::invalidVlanId;
         return c;
      }
      c.minFrameLen = minBodyLen + ieeeHeaderLen(true);
   }
   c.minLlcLen = minBodyLen + 3;
   // With a minimum body of 35, the length field must be at least 38 + 12 = 50 and an untagged
   // frame at least 52 + 12 = 64 bytes, matching what writePvstFrame produces.
   if (c.pvst) {
      // SNAP (5), PVID TLV (6) and the padding byte after an odd body.
      size_t extra = (minBodyLen & 1) ? 12 : 11;
      c.minLlcLen += extra;
      c.minFrameLen += extra;
      c.headerLen += 5;
   }
   // Tested before the real size, so a frame short in both reports badLlcLen. Both limits are
   // minimums: trailing padding passes.
   if (c.llcLen < c.minLlcLen) {
      c.result = BpduFrameCheck::badLlcLen;
      return c;
   }
   if (len < c.minFrameLen) {
      c.result = BpduFrameCheck::badSize;
      return c;
   }
   c.result = BpduFrameCheck::ok;
   return c;
}

const char* bpduFrameCheckText(BpduFrameCheck::Result r) {
   switch (r) {
   case BpduFrameCheck::ok: return "ok";
   case BpduFrameCheck::badSize: return "bad size";
   case BpduFrameCheck::badLlcLen: return "bad llc len";
   case BpduFrameCheck::invalidVlanId: return "invalid vlanId";
   }
   return "?";
}

} // namespace Stp
