// The port-channel guard of the packet-port machine: an interface that keeps receiving
// BPDUs whose source changes from one to the next hears more than the one peer a member
// of a port channel should, and is err-disabled through the "portchannelguard" cause.
#include "engine/StpTrace.h"
#include "port/StpPortSm.h"
#include "port/StpPortSmReactors.h"
#include "weln/IntfId.h"

namespace Stp {

Kiv::Ptr<PortChannelGuardStatus> PortSm::newPcGuardStatus() {
   return Kiv::make<PortChannelGuardStatus>();
}

const Kiv::Ptr<PortChannelGuardStatus>& PortSm::pcGuardStatusIs() {
   if (!pcGuardStatus_) pcGuardStatus_ = newPcGuardStatus();
   return pcGuardStatus_;
}

Kiv::Ptr<PortChannelGuardStatus> PortSm::pcGuardStatusDel() {
   Kiv::Ptr<PortChannelGuardStatus> status = std::move(pcGuardStatus_);
   pcGuardStatus_ = nullptr;
   return status;
}

void PortSm::handlePortChannelGuardEnabled() {
   KIV_TRACE(stpPktTrace, 9, "in handlePortChannelGuardEnabled");
   Kiv::Ptr<const Config> c = config();
   Kiv::Ptr<const PortConfig> pc = portConfig();
   bool applies = c && pc && c->portChannelGuardEnabled() && pc->portChannelGuardEligible();
   if (applies) pcGuardStatusIs();
   else if (pcGuardStatus_) pcGuardStatusDel();
}

bool PortSm::portChannelGuardCheck(const Weln::EthAddr& srcMacAddress) {
   KIV_TRACE(stpPktTrace, 9, "In portChannelGuardcheck on ", srcMacAddress);
   // The settings are read on the receive path at once, while the record follows them
   // through notifications that may come later: the record is made when first needed.
   PortChannelGuardStatus* record = pcGuardStatusIs().ptr();
   Kiv::Seconds now = Kiv::now();
   if (record->timeLastBpduRcv() != 0.0 &&
       now - record->timeLastBpduRcv() > PortChannelGuardStatus::maxStaleBpduTime) {
      KIV_TRACE(stpPktTrace, 9, "Clearing counters because time since last BPDU > ",
                int(PortChannelGuardStatus::maxStaleBpduTime));
      clearPortChannelGuardStatus(true);
   }
   record->timeLastBpduRcvIs(now);
   if (!record->peerMacAddressKnown()) {
      record->peerMacAddressIs(srcMacAddress);
      record->peerMacAddressKnownIs(true);
      return false;
   }
   if (srcMacAddress == record->peerMacAddress()) {
      record->consistentBpduCountInc(1);
      if (record->consistentBpduCount() == PortChannelGuardStatus::maxConsistentBpdu) {
         KIV_TRACE(stpPktTrace, 9, "Clearing counters because received 5 consistent BPDUs");
         clearPortChannelGuardStatus(false);
      }
      return false;
   }
   KIV_TRACE(stpPktTrace, 9, "BPDU received with inconsistent srcMacAddress");
   KIV_TRACE(stpPktTrace, 9, "Expected srcMacAddress is : ", record->peerMacAddress());
   record->peerMacAddressIs(srcMacAddress);
   record->inconsistentBpduCountInc(1);
   record->consistentBpduCountIs(0);
   if (record->timeFirstInconsistentBpduRcv() == 0.0) {
      record->timeFirstInconsistentBpduRcvIs(now);
      return false;
   }
   if (now - record->timeFirstInconsistentBpduRcv() >=
           PortChannelGuardStatus::maxInconsistentBpduTime &&
       record->inconsistentBpduCount() >= PortChannelGuardStatus::maxInconsistentBpdu) {
      doErrdisable(portchannelguardCause_.ptr());
      KIV_TRACE(stpPktTrace, 9, "Errdisabled the interface : ", name_);
      clearPortChannelGuardStatus(true);
      return true;
   }
   return false;
}

void PortSm::clearPortChannelGuardStatus(bool resetAll) {
   KIV_TRACE(stpPktTrace, 9, "In clearPortChannelGuardCounters with resetAll as: ", int(resetAll));
   PortChannelGuardStatus* record = pcGuardStatusIs().ptr();
   if (resetAll) {
      record->peerMacAddressIs(Weln::EthAddr());
      record->peerMacAddressKnownIs(false);
      record->timeLastBpduRcvIs(0.0);
   }
   record->timeFirstInconsistentBpduRcvIs(0.0);
   record->inconsistentBpduCountIs(0);
   record->consistentBpduCountIs(0);
}

} // namespace Stp
