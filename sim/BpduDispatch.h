// The hand-off of a received frame to a port machine's BPDU handler, as the packet
// access makes it: by BPDU type and version, nothing checked but that the frame holds
// the four bytes read. The guards, rate limiter and tag rules of the packet access are
// not here.
#pragma once
#include <algorithm>

#include "codec/BpduFraming.h"
#include "engine/MstPortSm.h"

namespace Sim {

enum class BpduHandler { none, config, tcn, rst, mst };

inline BpduHandler bpduHandlerFor(const U8* frame, size_t len) {
   if (len < 14) return BpduHandler::none;
   bool pvst = std::equal(frame, frame + 6, Stp::pvstBpduDstAddr.bytes());
   bool tagged = frame[12] == 0x81 && frame[13] == 0x00;
   size_t at = pvst ? Stp::pvstHeaderLen(tagged) : Stp::ieeeHeaderLen(tagged);
   if (len < at + 4) return BpduHandler::none;
   U8 version = frame[at + 2], type = frame[at + 3];
   if (type == 0x00) return BpduHandler::config;
   if (type == 0x80) return BpduHandler::tcn;
   if (type != 0x02 || version < 2) return BpduHandler::none;
   if (version == 2) return BpduHandler::rst;
   // MST BPDUs are taken only at the IEEE address.
   return pvst ? BpduHandler::none : BpduHandler::mst;
}

// Returns the handler that took the frame.
inline BpduHandler dispatchBpdu(Stp::MstPortSm* sm, const Kiv::Ptr<Weln::Pkt>& pkt) {
   BpduHandler h = bpduHandlerFor(pkt->data(), pkt->len());
   switch (h) {
   case BpduHandler::config: sm->handleStpConfigBpdu(pkt); break;
   case BpduHandler::tcn: sm->handleStpTcnBpdu(pkt); break;
   case BpduHandler::rst: sm->handleRstBpdu(pkt); break;
   case BpduHandler::mst: sm->handleMstBpdu(pkt); break;
   case BpduHandler::none: break;
   }
   return h;
}

} // namespace Sim
