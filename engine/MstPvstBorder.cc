// The MST-PVST border of a port: the port of this MST region that faces a PVST region.
// Not in the standard: 802.1Q-2005 has no PVST. The port stays in the MST trees and
// speaks PVST to its neighbour: PVST BPDUs it receives are checked against the CIST (a
// disagreement blocks the port for a while) and their topology changes go to the tree
// that carries the VLAN; it sends one PVST BPDU per member VLAN, in bounded bursts.
#include "engine/MstPortSm.h"

#include <cstring>
#include <optional>
#include <tuple>

#include "engine/MstSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "engine/PacketPort.h"
#include "engine/Supervision.h"
#include "engine/TreePortHelpers.h"
#include "model/BridgingTopologyConfig.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"
#include "weln/IntfId.h"

namespace Stp {

namespace {

// The name of the topology that carries `vlanId`, which names the VLAN's tree; none when
// the bridging side has no topology for it.
std::optional<Kiv::String8> vlanTopoName(const MstPortSm* sm, Bridging::VlanId vlanId) {
   const Bridging::Topology::Config* topo = supervisorBrTopoConfig(sm->mstSm()->protocolSm());
   if (!topo) return std::nullopt;
   for (auto it = topo->topoConfigIter(); it; ++it) {
      if (it.value()->vlan(vlanId)) return Kiv::String8(it.key());
   }
   return std::nullopt;
}

// The tree port of a topology on the port: the tree of that name, else the CIST.
MstiPortSm* vlanTreePort(const MstPortSm* sm, const Kiv::String8& topoName) {
   Kiv::Ptr<MstiPortSm> tree = sm->mstiPortSm(topoName);
   return tree ? tree.ptr() : sm->cistMstiPortSm().ptr();
}

// The same through the mirrors, for transmit.
const MstiPortInfo* vlanTreePortInfo(const MstPortSm* sm, const Kiv::String8& topoName) {
   Kiv::Ptr<MstiPortInfo> tree = sm->mstiPortInfo(topoName);
   return tree ? tree.ptr() : sm->cistMstiPortInfo().ptr();
}

} // namespace

// The VLAN of a PVST BPDU on a border port: its tag's, else the port's native VLAN; none
// when the port has no native VLAN (0), which no VLAN id holds.
std::optional<Bridging::VlanId> MstPortSm::mstPvstBorderVlan(Bridging::VlanIdOrNone tagged,
                                                             int level) const {
   if (!tagged.isNone()) return tagged.vlanId();
   Bridging::VlanIdOrNone native = stpiPortConfig_->vlanId();
   KIV_TRACE(stpPktTrace, level, "Untagged BPDU using native vlanId ", native.value());
   // Checked here rather than left to the VLAN id's range error, so that no exception
   // leaves a receive handler (with or without the bridge's epoch held).
   if (native.isNone()) {
      KIV_TRACE(stpPktTrace, 3, "Dropping pvst bpdu on ", mstPortSmTraceName(this),
                " native vlanId ", native.value(), " out of range");
      return std::nullopt;
   }
   return Bridging::VlanId(native.value());
}

// The border takes a PVST BPDU only for VLANs the interface carries and that are not
// disabled.
bool MstPortSm::mstPvstBorderVlanMember(Bridging::VlanId vlanId) const {
   Kiv::Ptr<VlanMembership> membership = mstSm_->status()->vlanMembership(Weln::IntfId(name()));
   if (!membership || !membership->vids(vlanId)) return false;
   return !mstSm_->config()->disabledVlan(vlanId);
}

void MstPortSm::doMstPvstBorderConfigBpdu(const StpConfigBpdu& bpdu,
                                          Bridging::VlanIdOrNone tagged) {
   std::optional<Bridging::VlanId> vlan = mstPvstBorderVlan(tagged, 9);
   if (!vlan) return;
   Bridging::VlanId vlanId = *vlan;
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
   std::optional<Bridging::VlanId> vlan = mstPvstBorderVlan(tagged, 6);
   if (!vlan) return;
   Bridging::VlanId vlanId = *vlan;
   if (!mstPvstBorderVlanMember(vlanId)) {
      KIV_TRACE(stpPktTrace, 6, "Dropping Tcn ", mstPortSmTraceName(this), " ignoring vlanId ",
                vlanId.value());
      return;
   }
   applyInOneEpoch(this, [&] { return handleMstPvstTc(vlanId, true); });
}

// The border begins or ends, as the interface's packet-port machine decided. A port that
// was no border port has nothing to end: the run over the current state at start must
// not restart protocol migration, transmit and run an epoch for every port.
void MstPortSm::handleMstpRegionPvstBorder() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized() || smRunMode() == smRunModeStandby) return;
   Kiv::Ptr<StpiPortStatus> s = portStatus();
   if (!s->mstpRegionPvstBorder() && !mstPvstBorderBegun_ && !s->mstPvstBorderIncon()) return;
   mstPvstBorderBegun_ = s->mstpRegionPvstBorder();
   {
      EpochHold hold(mstSm_);
      if (s->mstpRegionPvstBorder()) {
         KIV_TRACE(stpTraceHandle(), 6, "Setting mstpRegionBorder for ", mstPortSmTraceName(this));
         if (s->operEdgePort()) {
            KIV_TRACE(stpTraceHandle(), 6, "handleMstpRegionPvstBorder: ", mstPortSmTraceName(this),
                      " changing operEdgePort to false");
            s->operEdgePortIs(false);
         }
         doSetTimer(edgeDelayWhileId, Kiv::infiniteSeconds);
         // A PVST neighbour is outside the region, however the port was seen before.
         if (s->rcvdInternal()) {
            s->rcvdInternalIs(false);
            reselectMstiPorts(this);
         }
         s->mstpRegionBorderIs(true);
      } else {
         handleMstPvstBorderInconWhile();
         initProtocolMigration();
         doTxBpdu();
      }
      if (cistMstiPortSm_) cistMstiPortSm_->epochInc(1);
   }
   epochInc(1);
}

// Keeps the border inconsistent for `offset` from now; the tree ports of the port stay
// discarding meanwhile.
void MstPortSm::setMstPvstBorderInconWhile(const Kiv::Seconds& offset) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized() || smRunMode() != smRunModeActive) return;
   Kiv::Ptr<StpiPortStatus> s = portStatus();
   if (!s->mstPvstBorderIncon()) {
      unstableGenIdInc(1);
      KIV_TRACE(stpTraceHandle(), 7, "setMstPvstBorderIncon for ", mstPortSmTraceName(this));
      s->mstPvstBorderInconIs(true);
      Kiv::log(mstPvstBorderInconsistentEnterLog, name());
   }
   doSetTimer(mstPvstBorderInconWhileId, offset);
}

void MstPortSm::handleMstPvstBorderInconWhile() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized() || smRunMode() != smRunModeActive) return;
   KIV_TRACE(stpTraceHandle(), 7, "mstPvstBorderInconWhile expired for ", mstPortSmTraceName(this));
   doSetTimer(mstPvstBorderInconWhileId, Kiv::infiniteSeconds);
   Kiv::Ptr<StpiPortStatus> s = portStatus();
   if (s->mstPvstBorderIncon()) {
      unstableGenIdInc(1);
      s->mstPvstBorderInconIs(false);
      Kiv::log(mstPvstBorderInconsistentExitLog, name());
   }
}

// A PVST topology change of one VLAN goes to the tree that carries the VLAN.
bool MstPortSm::handleMstPvstTc(Bridging::VlanId vlanId, bool tcn) {
   KIV_TRACE(stpPktTrace, 6, "MstPortSm::handleMstPvstTc for: ", mstPortSmTraceName(this),
             " vlanId ", vlanId.value(), " tcn:", tcn ? 1 : 0);
   KIV_ASSERT(vlanId.value() != 0);
   std::optional<Kiv::String8> topo = vlanTopoName(this, vlanId);
   if (!topo) {
      KIV_TRACE(stpPktTrace, 6, "MstPortSm::handleMstPvstTc no topo Config for ", vlanId.value());
      return false;
   }
   KIV_TRACE(stpPktTrace, 6, "MstPortSm::handleMstPvstTc TopoName: ", *topo);
   MstiPortSm* tree = vlanTreePort(this, *topo);
   return tree && tree->handleMstPvstTc(tcn);
}

bool MstiPortSm::handleMstPvstTc(bool tcn) {
   KIV_TRACE(stpTcTrace, 6, "MstiPortSm::handleMstPvstTc for: ", name());
   Kiv::Ptr<MstiPortStatus> s = mstiPortStatus();
   // A change that arrives where the tree does not forward is not this tree's.
   if (s->state() != forwarding_) return false;
   KIV_TRACE(stpTcTrace, 6, "MstiPortsm::handleMstPvstTc: rcvdTc: ", s->rcvdTc() ? 1 : 0);
   RstpBpduFlags flags;
   flags.tcIs(true);
   bool changed = setTcFlags(this, flags);
   if (tcn) newTcWhile(this);
   if (s->role() == MstiPortStatus::designated_) s->mstPvstTcAckIs(true);
   if (changed) epochInc(1);
   return changed;
}

void MstPortSm::handleMstPvstTcAck(Bridging::VlanId vlanId) {
   KIV_TRACE(stpPktTrace, 6, "handleMstPvstTcAck", mstPortSmTraceName(this), " vlanId ",
             vlanId.value());
   KIV_ASSERT(vlanId.value() != 0);
   std::optional<Kiv::String8> topo = vlanTopoName(this, vlanId);
   if (!topo) {
      KIV_TRACE(stpPktTrace, 6, "handleMstPvstTcAck no topo Config for ", vlanId.value());
      return;
   }
   KIV_TRACE(stpPktTrace, 6, "handleMstPvstTcAck TopoName: ", *topo);
   MstiPortSm* tree = vlanTreePort(this, *topo);
   if (!tree) return;
   tree->doSetTimer(MstiPortSm::tcWhileId, Kiv::infiniteSeconds);
   MstiPortStatus::Role role = tree->mstiPortStatus()->role();
   if (role == MstiPortStatus::master_ || role == MstiPortStatus::root_) {
      portStatus()->helloWhenRequestDel(treeInstanceId(tree));
   }
}

// The PVST bursts of a border port: one BPDU per member VLAN, at most mstPvstTxBurstSz
// VLANs per burst, resumed at vidBookmark, so that one expiry's work stays bounded.

namespace {

// False when no frame could be allocated: nothing was sent.
bool txPvstBpdu(MstPortSm* sm, Bridging::VlanId vlanId, const MstiPortInfo* tree, bool tcn) {
   CommonBpdu* body = nullptr;
   Weln::Pkt::Ptr pkt = getPvstPkt(sm, StpConfigBpdu::size, &body, vlanId);
   if (!pkt) return false;
   // A TCN goes in the same 35 bytes as a configuration BPDU, zero after its type.
   U8* area = reinterpret_cast<U8*>(body);
   std::memset(area, 0, StpConfigBpdu::size);
   if (tcn) {
      StpTcnBpdu* t = newBpdu<StpTcnBpdu>(area, StpConfigBpdu::size);
      t->protocolIdIs(CommonBpdu::stpProtocolId());
      t->versionIs(CommonBpdu::stpVersion);
      t->bpduTypeIs(CommonBpdu::stpTcnType);
      KIV_TRACE(stpPktTrace, 6, "Stp tcn bpdu tx on port ", mstPortSmTraceName(sm), " on vlan ",
                vlanId.value(), "\n", static_cast<const StpTcnBpdu*>(t));
   } else {
      StpConfigBpdu* b = newBpdu<StpConfigBpdu>(area, StpConfigBpdu::size);
      b->protocolIdIs(CommonBpdu::stpProtocolId());
      b->versionIs(CommonBpdu::stpVersion);
      b->bpduTypeIs(CommonBpdu::stpConfigType);
      StpBpduFlags flags;
      flags.tcIs(tree->tcWhileState() == timerRunning);
      flags.tcAckIs(tree->mstiPortStatus()->mstPvstTcAck());
      b->flagsIs(flags);
      fillConfigBpduPriority(sm->cistMstiPortInfo().ptr(), b);
      KIV_TRACE(stpPktTrace, 6, "Stp pvst config bpdu tx on port ", mstPortSmTraceName(sm),
                " on vlan ", vlanId.value(), "\n", static_cast<const StpConfigBpdu*>(b));
   }
   portSmTxPkt(sm->portSm(), pkt);
   return true;
}

// One burst of the running cycle; true when the cycle has passed its last VLAN.
bool mstPvstTxBurst(MstPortSm* sm, bool tcn) {
   PortCounters counters = sm->counters();
   Kiv::Ptr<VlanMembership> membership =
       sm->mstSm()->status()->vlanMembership(Weln::IntfId(sm->name()));
   if (!membership || !sm->cistMstiPortInfo() || !sm->portSm()) {
      KIV_TRACE(stpTraceHandle(), 6, "Mst pvst tx bypassed on port ", mstPortSmTraceName(sm),
                " portVlanMembership ", static_cast<const void*>(membership.ptr()),
                " cistPortInfo ", static_cast<const void*>(sm->cistMstiPortInfo().ptr()),
                " sm->portSm() ", static_cast<const void*>(sm->portSm()));
      return true;
   }
   Kiv::Ptr<const Config> config = sm->mstSm()->config();
   auto it = sm->vidBookmark().isNone() ? membership->vidsIter()
                                        : membership->vidsIterAt(sm->vidBookmark().vlanId());
   bool done = true;
   for (U32 visited = 0; it; ++it, ++visited) {
      Bridging::VlanId vlanId = it.key();
      if (visited >= sm->mstPvstTxBurstSz()) {
         sm->vidBookmarkIs(vlanId);
         done = false;
         break;
      }
      std::optional<Kiv::String8> topo = vlanTopoName(sm, vlanId);
      if (!topo) {
         KIV_TRACE(stpTraceHandle(), 6, "No topo Config for ", mstPortSmTraceName(sm), " for vlan ",
                   vlanId.value());
         continue;
      }
      if (config->disabledVlan(vlanId)) continue;
      const MstiPortInfo* tree = vlanTreePortInfo(sm, *topo);
      if (tcn && tree->tcWhileState() != timerRunning) continue;
      if (txPvstBpdu(sm, vlanId, tree, tcn)) counters.bpduTxIs(counters.bpduTx() + 1);
   }
   if (done) {
      if (!tcn && sm->smRunMode() == smRunModeActive) {
         sm->cistMstiPortInfo()->mstiPortStatus()->mstPvstTcAckIs(false);
         for (auto m = sm->mstiPortInfoIterator(); m; ++m) {
            m.value()->mstiPortStatus()->mstPvstTcAckIs(false);
         }
      }
      sm->vidBookmarkIs(0);
   }
   sm->countersIs(counters);
   return done;
}

} // namespace

void MstPortSm::doMstPvstTx() {
   if (!initialized()) return;
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!portStatus()->mstpRegionPvstBorder()) {
      doSetTimer(mstPvstTxTimerId, Kiv::infiniteSeconds);
      return;
   }
   Kiv::Seconds deadline = Kiv::now() + mstPvstTxBurstDurationMax();
   bool done = false;
   do {
      done = mstPvstTxBurst(this, mstPvstSchedTcn_);
   } while (!done && mstPvstTxBurstDurationMax() > 0.0 && Kiv::now() < deadline);
   doSetTimer(mstPvstTxTimerId, done ? Kiv::infiniteSeconds : mstPvstTxBurstGap());
}

} // namespace Stp
