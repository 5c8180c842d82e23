// Runs every BPDU reader and printer over untrusted frame bytes, as a receive path
// would: find the body after the Ethernet, 802.1Q and LLC or SNAP headers, then lay
// each layout over it only through the length-checked views. Shared by the bounded
// random-frame test and the libFuzzer target.
#pragma once
#include <cstddef>
#include <cstdlib>

#include "Stp/StpBpdu.h"
#include "codec/BpduFraming.h"

namespace CodecTest {

// Folds what was read into a number, so that no read can be optimised away.
inline U64 readEveryField(const U8* frame, size_t len) {
   U64 sum = 0;
   auto fold = [&sum](U64 v) { sum = sum * 31 + v; };
   auto foldText = [&fold](const Kiv::String8& s) {
      for (char c : s) fold(U8(c));
   };

   // The receive path's header check, for each body a handler expects.
   for (size_t minBody : {Stp::CommonBpdu::size, Stp::StpConfigBpdu::size, Stp::RstpBpdu::size,
                          Stp::MstpBpdu::size}) {
      Stp::BpduFrameCheck check = Stp::checkBpduFrame(frame, len, minBody);
      fold(check.result + check.headerLen + check.vlanId + check.llcLen);
   }

   size_t offset = Weln::EthHdr::size;
   const auto* eth = Weln::viewAt<Weln::EthHdr>(frame, len, 0);
   if (!eth) return 0;
   U16 typeOrLen = eth->typeOrLen();
   if (typeOrLen == Weln::ethTypeDot1q) {
      const auto* tagged = Weln::viewAt<Weln::EthDot1qHdr>(frame, len, 0);
      if (!tagged) return 1;
      fold(tagged->tag().vlanId());
      typeOrLen = tagged->typeOrLen();
      offset = Weln::EthDot1qHdr::size;
   }
   fold(typeOrLen);
   const auto* llc = Weln::viewAt<Weln::LlcHdr>(frame, len, offset);
   if (!llc) return 2;
   offset += Weln::LlcHdr::size;
   bool pvst = llc->is(Weln::LlcHdr::snapSap, Weln::LlcHdr::snapSap, Weln::LlcHdr::uiControl);
   if (pvst) {
      const auto* snap = Weln::viewAt<Weln::SnapHdr>(frame, len, offset);
      if (!snap) return 3;
      fold(snap->oui() + snap->protocolId());
      offset += Weln::SnapHdr::size;
   }
   const U8* body = frame + offset;
   size_t bodyLen = len - offset;

   if (const auto* common = Stp::bpduView<Stp::CommonBpdu>(body, bodyLen)) {
      fold(common->protocolIdU16() + common->version().value() + common->bpduType().value());
      foldText(Stp::bpduStrep(*static_cast<const Stp::StpTcnBpdu*>(common)));
   }
   if (const auto* config = Stp::bpduView<Stp::StpConfigBpdu>(body, bodyLen)) {
      foldText(Stp::bpduStrep(*config));
      fold(Stp::bridgeIdFromWire(config->rootIdPriority(), config->rootIdAddr()).addr().toU64());
      fold(Stp::portIdFromWire(config->portId()).number().value());
      fold(config->rootPathCost() + config->messageAge().value() + config->maxAge().value());
      Stp::MstiBpduInfo cist = Stp::cistBpduInfo(*config, Stp::RstpBpduFlags(0), 20);
      fold(cist.regionalRootBridgeId().systemId().value() + cist.portId().number().value());
      if (pvst) {
         // The PVID TLV follows the body padded to even length.
         size_t tlvOffset = offset + (Stp::StpConfigBpdu::size + 1) / 2 * 2;
         if (const auto* tlv = Weln::viewAt<Stp::PvstPvidTlv>(frame, len, tlvOffset)) {
            fold(tlv->typeCodeU16() + tlv->lenU16() + tlv->vlanIdU16());
         }
      }
   }
   if (const auto* rstp = Stp::bpduView<Stp::RstpBpdu>(body, bodyLen)) {
      foldText(Stp::bpduStrep(*rstp));
      fold(rstp->rstpFlags().portRole() + rstp->version1Len());
   }
   if (const auto* mstp = Stp::bpduView<Stp::MstpBpdu>(body, bodyLen)) {
      foldText(Stp::bpduStrep(*mstp, bodyLen));
      foldText(mstp->configNameString());
      foldText(mstp->configDigestHexStr());
      fold(mstp->mstiConfigMessages() + mstp->mstiConfigMessagesRemainder());
      unsigned held = mstp->mstiConfigMessagesHeld(bodyLen);
      const Stp::MstiBpduInfo cist = Stp::decodeMstiBpduInfo(*mstp);
      fold(cist.bridgeId().priority().value() + cist.intRootPathCost().value());
      for (unsigned k = 0; k < held; ++k) {
         const Stp::MstiConfigMessage* m = mstp->mstiConfigMessage(k, bodyLen);
         fold(m->regionalRootBridgeIdPriority().systemId().value() + m->intRootPathCost() +
              m->remainingHops() + m->bridgePriority().priority().value());
         foldText(Stp::bpduStrep(*m));
         Stp::MstiBpduInfo info = Stp::decodeMstiBpduInfo(cist, *m);
         // The receive path reads a message over the CIST record; on any bytes that must
         // be the message read whole.
         if (!(info == Stp::decodeMstiBpduInfo(*mstp, m))) std::abort();
         fold(info.bridgeId().priority().value() + info.portId().priority().value());
      }
      // Past what is held a message is handed out only when the bytes hold it: reading
      // its last byte shows, under the sanitizer, that it lies within the frame.
      for (unsigned k = held; k < held + 3; ++k) {
         if (const auto* m = mstp->mstiConfigMessage(k, bodyLen)) fold(m->remainingHops());
      }
   }
   return sum;
}

} // namespace CodecTest
