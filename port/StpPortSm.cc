#include "port/StpPortSm.h"

#include "engine/StpTrace.h"

namespace Stp {

void PortSm::txPktIs(const Kiv::Ptr<Weln::Pkt>& pkt) {
   if (pam_) {
      pam_->txPktIs(pkt);
      return;
   }
   KIV_TRACE(stpPktTrace, 1, "PortSm::txPktIs: no pam ", name_);
}

} // namespace Stp
