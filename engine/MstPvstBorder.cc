// The MST-PVST border of a port: PVST BPDUs received on a port at the border between
// this MST region and a PVST region. Not in the standard: 802.1Q-2005 has no PVST, and
// the border is not built yet. What is here checks the VLAN of a border BPDU and the
// consistency of its root information with the CIST; the entry points that would act on
// it (topology change, acknowledgement, inconsistency) refuse with a level 0 trace, and
// the handlers of the border status, its timer and its transmit bursts trace their entry.
#include "engine/MstPortSm.h"

#include <tuple>

#include "engine/MstSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"
#include "weln/IntfId.h"

namespace Stp {

// The VLAN of a PVST BPDU on a border port: its tag's, else the port's native VLAN.
// A native VLAN outside 1 to 4094 raises the range error here, before any hold.
Bridging::VlanId MstPortSm::mstPvstBorderVlan(Bridging::VlanIdOrNone tagged, int level) const {
   if (!tagged.isNone()) return tagged.vlanId();
   Bridging::VlanIdOrNone native = stpiPortConfig_->vlanId();
   KIV_TRACE(stpPktTrace, level, "Untagged BPDU using native vlanId ", native.value());
   return Bridging::VlanId(native.value());
}

// The border takes a PVST BPDU only for VLANs the interface carries and that are not
// disabled.
bool MstPortSm::mstPvstBorderVlanMember(Bridging::VlanId vlanId) const {
   Kiv::Ptr<VlanMembership> membership = mstSm_->status()->vlanMembership(Weln::IntfId(name_));
   if (!membership || !membership->vids(vlanId)) return false;
   return !mstSm_->config()->disabledVlan(vlanId);
}

void MstPortSm::doMstPvstBorderConfigBpdu(const StpConfigBpdu& bpdu,
                                          Bridging::VlanIdOrNone tagged) {
   Bridging::VlanId vlanId = mstPvstBorderVlan(tagged, 9);
   if (!mstPvstBorderVlanMember(vlanId)) {
      KIV_TRACE(stpPktTrace, 6, "Dropping STP Config packet ", mstPortSmTraceName(this),
                " ignoring vlanId ", vlanId.value());
      return;
   }
   // The PVST region's root information must agree with this region's CIST.
   BridgeId root = bridgeIdFromWire(bpdu.rootIdPriority(), bpdu.rootIdAddr());
   BridgeId bridge = bridgeIdFromWire(bpdu.bridgeIdPriority(), bpdu.bridgeIdAddr());
   PathCost cost(bpdu.rootPathCost());
   Kiv::Ptr<StpiStatus> stpi = mstSm_->stpiStatus();
   BridgeId ownBridge = cistMstiPortSm_->mstiSm()->msti()->bridgeId();
   auto order =
       std::tie(root, cost, bridge) <=> std::tie(stpi->cistRoot(), stpi->cistPathCost(), ownBridge);
   auto role = cistMstiPortSm_->mstiPortStatus()->role();
   bool inconsistent = (role == MstiPortStatus::designated_ && order < 0) ||
                       (role == MstiPortStatus::root_ && order > 0);
   if (inconsistent) {
      setMstPvstBorderInconWhile(3.0 * bpdu.helloTime().inSeconds());
      return;
   }
   if (bpdu.flags().tcAck()) handleMstPvstTcAck(vlanId);
   applyInOneEpoch(this, [&] { return bpdu.flags().tc() && handleMstPvstTc(vlanId, false); });
}

void MstPortSm::doMstPvstBorderTcnBpdu(Bridging::VlanIdOrNone tagged) {
   Bridging::VlanId vlanId = mstPvstBorderVlan(tagged, 6);
   if (!mstPvstBorderVlanMember(vlanId)) {
      KIV_TRACE(stpPktTrace, 6, "Dropping Tcn ", mstPortSmTraceName(this), " ignoring vlanId ",
                vlanId.value());
      return;
   }
   applyInOneEpoch(this, [&] { return handleMstPvstTc(vlanId, true); });
}

// The MST-PVST border is not built yet; a port becomes a border port only through the
// interface's packet access, which does not exist either. Should a border BPDU reach
// these all the same, it is refused loudly.
bool MstPortSm::handleMstPvstTc(Bridging::VlanId vlanId, bool tcn) {
   KIV_TRACE(stpPktTrace, 0, "MST-PVST border not built: topology change on ",
             mstPortSmTraceName(this), " vlanId ", vlanId.value(), " tcn:", tcn, " ignored");
   return false;
}

void MstPortSm::handleMstPvstTcAck(Bridging::VlanId vlanId) {
   KIV_TRACE(stpPktTrace, 0, "MST-PVST border not built: acknowledgement on ",
             mstPortSmTraceName(this), " vlanId ", vlanId.value(), " ignored");
}

void MstPortSm::setMstPvstBorderInconWhile(const Kiv::Seconds& offset) {
   KIV_TRACE(stpPktTrace, 0, "MST-PVST border not built: inconsistency of ",
             mstPortSmTraceName(this), " for ", offset, " s ignored");
}
void MstPortSm::handleMstpRegionPvstBorder() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstPortSm::handleMstPvstBorderInconWhile() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstPortSm::doMstPvstTx() { KIV_TRACE_ENTRY(stpTraceHandle()); }

} // namespace Stp
