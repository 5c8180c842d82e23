#include "port/StpPortSm.h"

#include "engine/PacketPort.h"
#include "engine/StpTrace.h"

namespace Stp {

void PortSm::txPktIs(const Kiv::Ptr<Weln::Pkt>& pkt) {
   if (pam_) {
      pam_->txPktIs(pkt);
      return;
   }
   KIV_TRACE(stpPktTrace, 1, "PortSm::txPktIs: no pam ", name_);
}

bool portSmHasPam(const PortSm* portSm) { return bool(portSm->pam()); }

void portSmTxPkt(PortSm* portSm, const Kiv::Ptr<Weln::Pkt>& pkt) { portSm->txPktIs(pkt); }

} // namespace Stp
