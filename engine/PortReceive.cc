// Port Receive (802.1Q-2005 13.28). It owns the port's receive counters and the header
// checks of a received frame; it watches nothing, being entered by the packet access
// with each BPDU. It records rcvdRstp, rcvdStp and rcvdInternal, ends an edge port and
// restarts edgeDelayWhile, hands every tree's part of the BPDU to Port Information,
// runs Protocol Migration and Bridge Detection, and wakes the bridge machine's epoch.
#include "engine/MstPortSm.h"

#include "codec/BpduFraming.h"
#include "engine/MstSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

namespace Stp {

// The four BPDU handlers. Each holds the bridge's epoch
// while it applies one BPDU, so that everything the BPDU changes runs in one epoch.

void MstPortSm::countBpduRx() {
   PortCounters c = counters_;
   c.bpduRxIs(c.bpduRx() + 1);
   countersIs(c);
}

void MstPortSm::countHeaderDrop() {
   PortCounters c = counters_;
   c.bpduHeaderDropIs(c.bpduHeaderDrop() + 1);
   countersIs(c);
}

// The supervisor starts every port in the CIST first; a frame that still finds no CIST
// tree port (a port being taken down) is dropped rather than trusted.
bool MstPortSm::receiving(const char* protocol) const {
   if (smRunMode_ != smRunModeActive) return false;
   if (cistMstiPortSm_) return true;
   KIV_TRACE(stpPktTrace, 3, "Dropping ", protocol, " packet on ", mstPortSmTraceName(this),
             ": no cist MstiPortSm");
   return false;
}

// Ends a configuration or RST BPDU, still under the hold: its CIST tree port is listed
// when anything changed, and the caller runs one epoch once the hold is gone.
bool MstPortSm::doEndOfBpdu(bool changed) {
   if (changed) cistMstiPortSm_->epochInc(1);
   return changed;
}

void MstPortSm::handleRstBpdu(const Kiv::Ptr<Weln::Pkt>& pkt) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!receiving("RSTP")) return;
   bool pvst = false;
   if (!checkAndStripHeaders(pkt, RstpBpdu::size, "RSTP", &pvst, nullptr)) return;
   // An RST BPDU is handled alike in IEEE and PVST frames.
   const RstpBpdu* bpdu = bpduView<RstpBpdu>(pkt->data(), pkt->len());
   KIV_TRACE(stpPktTrace, 6, "Rstp bpdu rx on port ", mstPortSmTraceName(this), " ", pkt->len(),
             " bytes\n", bpdu);
   applyInOneEpoch(this, [&] {
      bool changed = portReceive(this, nullptr, true);
      countBpduRx();
      MstiBpduInfo info = cistBpduInfo(*bpdu, bpdu->rstpFlags(), mstSm_->config()->maxHops());
      bool infoChanged = handleConfigBpdu(cistMstiPortSm_.ptr(), info, true);
      return doEndOfBpdu(changed || infoChanged);
   });
}

void MstPortSm::handleStpConfigBpdu(const Kiv::Ptr<Weln::Pkt>& pkt) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!receiving("STP Config")) return;
   bool pvst = false;
   Bridging::VlanIdOrNone vlanId;
   if (!checkAndStripHeaders(pkt, StpConfigBpdu::size, "STP Config", &pvst, &vlanId)) return;
   const StpConfigBpdu* bpdu = bpduView<StpConfigBpdu>(pkt->data(), pkt->len());
   if (bpdu->messageAge() >= bpdu->maxAge()) {
      KIV_TRACE(stpPktTrace, 6, "Dropping STP Config packet with expired age.  ",
                "Age: ", bpdu->messageAge(), " MaxAge: ", bpdu->maxAge());
      return;
   }
   // Only the address is compared: this bridge's BPDU from another of its ports is
   // information like any other (a backup port).
   U16 portNumber = bpdu->portId().portNumber().value();
   if (bpdu->bridgeIdAddr() == mstSm_->config()->bridgeAddr() &&
       portNumber == portConfig()->portNumber()) {
      KIV_TRACE(stpPktTrace, 6, "Dropping STP Config packet looped back ids.  ",
                "BridgeId: ", bpdu->bridgeIdAddr(), " PortNumber: ", portNumber);
      return;
   }
   KIV_TRACE(stpPktTrace, 6, "Stp config bpdu rx on port ", mstPortSmTraceName(this), " on vlan ",
             vlanId.value(), "\n", bpdu);
   countBpduRx();
   if (portStatus()->mstpRegionPvstBorder() && pvst) {
      doMstPvstBorderConfigBpdu(*bpdu, vlanId);
      return;
   }
   applyInOneEpoch(this, [&] {
      bool changed = portReceive(this, nullptr, false);
      // An 802.1D BPDU carries only the topology change and acknowledgement flags.
      RstpBpduFlags flags(bpdu->flags().value() & 0x81);
      MstiBpduInfo info = cistBpduInfo(*bpdu, flags, mstSm_->config()->maxHops());
      bool infoChanged = handleConfigBpdu(cistMstiPortSm_.ptr(), info, false);
      return doEndOfBpdu(changed || infoChanged);
   });
}

void MstPortSm::handleStpTcnBpdu(const Kiv::Ptr<Weln::Pkt>& pkt) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!receiving("TCN")) return;
   bool pvst = false;
   Bridging::VlanIdOrNone vlanId;
   if (!checkAndStripHeaders(pkt, CommonBpdu::size, "TCN", &pvst, &vlanId)) return;
   const StpTcnBpdu* bpdu = bpduView<StpTcnBpdu>(pkt->data(), pkt->len());
   KIV_TRACE(stpPktTrace, 6, "Tcn bpdu rx on port ", mstPortSmTraceName(this), " on vlan ",
             vlanId.value(), "\n", bpdu);
   countBpduRx();
   if (portStatus()->mstpRegionPvstBorder() && pvst) {
      doMstPvstBorderTcnBpdu(vlanId);
      return;
   }
   applyInOneEpoch(this, [&] {
      portReceive(this, nullptr, false);
      portStatus()->rcvdTcnIs(true);
      cistMstiPortSm_->mstiPortStatus()->rcvdTcIs(true);
      cistMstiPortSm_->epochInc(1);
      for (auto it = mstiPortSm_.iterator(); it; ++it) {
         it.value()->mstiPortStatus()->rcvdTcIs(true);
         it.value()->epochInc(1);
      }
      cistMstiPortSm_->epochInc(1);
      // A TCN BPDU always runs an epoch, changed or not.
      return true;
   });
}

void MstPortSm::handleMstBpdu(const Kiv::Ptr<Weln::Pkt>& pkt) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!receiving("MSTP")) return;
   size_t headerLen = 0;
   bool pvst = false;
   if (!checkHeaderSize(pkt, MstpBpdu::size, false, &headerLen, &pvst, "MSTP", "Downgrading",
                        nullptr)) {
      handleRstBpdu(pkt);
      return;
   }
   // The packet access never hands over an MST BPDU sent to the PVST address; one that
   // gets here all the same is dropped, not trusted.
   if (pvst) {
      KIV_TRACE(stpPktTrace, 3, "Dropping MSTP packet sent to the PVST address on ",
                mstPortSmTraceName(this));
      return;
   }
   KIV_ASSERT(headerLen == ieeeHeaderLen(false) || headerLen == ieeeHeaderLen(true));
   const MstpBpdu* bpdu = bpduView<MstpBpdu>(pkt->data() + headerLen, pkt->len() - headerLen);
   U16 messages = bpdu->mstiConfigMessages();
   U16 remainder = bpdu->mstiConfigMessagesRemainder();
   if (bpdu->version1Len() != 0 || messages > MstpBpdu::mstiConfigMessagesMax || remainder != 0) {
      KIV_TRACE(stpPktTrace, 6,
                "Downgrading MSTP packet with bad length v1len: ", bpdu->version1Len(),
                " v3Len: ", bpdu->version3Len(), " mstiConfigs: ", messages,
                "mstiConfigsRem: ", remainder, " on ", mstPortSmTraceName(this));
      handleRstBpdu(pkt);
      return;
   }
   // A version 3 length that claims MSTI messages the frame does not hold makes it no
   // MST BPDU (802.1Q-2005 14.4): it is taken as the RST BPDU its first 36 bytes are,
   // and the reader never goes past the frame.
   size_t bodyLen = pkt->len() - headerLen;
   if (bodyLen < MstpBpdu::sizeWith(messages)) {
      KIV_TRACE(stpPktTrace, 6, "Downgrading MSTP packet with v3Len: ", bpdu->version3Len(),
                " longer than its ", bodyLen, " bytes on ", mstPortSmTraceName(this));
      handleRstBpdu(pkt);
      return;
   }
   pkt->delSharedHeadData(headerLen);
   bpdu = bpduView<MstpBpdu>(pkt->data(), pkt->len());
   KIV_TRACE(stpPktTrace, 6, "Mstp bpdu rx on port ", mstPortSmTraceName(this), " ", pkt->len(),
             " bytes\n", (MstpBpduInFrame{bpdu, pkt->len()}));

   KIV_ASSERT(!mstSm()->epochIncRunning());
   bool changed = withEpochHeld(mstSm_, [&] {
      bool received = portReceive(this, bpdu, true);
      countBpduRx();
      // Migration and bridge detection see the new receive flags before any tree does.
      if (received) doRunSm();
      bool cistChanged = handleConfigBpdu(cistMstiPortSm_.ptr(), decodeMstiBpduInfo(*bpdu), true);
      KIV_ASSERT(mstSm()->epochIncRunning());
      return received || cistChanged;
   });
   if (changed) {
      // Not in the standard: the CIST settles in an epoch of its own before the MSTIs read
      // it (their agreements compare with it).
      CistOnlyEpochs cistOnly(mstSm_);
      cistMstiPortSm_->epochInc(1);
   }

   KIV_ASSERT(!mstSm()->epochIncRunning());
   applyInOneEpoch(this, [&] {
      bool mstiChanged = receiveMstiMessages(bpdu, pkt->len());
      KIV_ASSERT(mstSm()->epochIncRunning());
      changed = changed || mstiChanged;
      KIV_TRACE(stpEpochTrace, 7, "handleMstBpdu: ", changed ? "calling" : "NOT calling",
                " epochInc at the end for ", mstPortSmTraceName(this));
      return changed;
   });
}

// The MSTI messages of an MST BPDU, under the hold; true when a tree port changed anything
// an epoch must act on.
bool MstPortSm::receiveMstiMessages(const MstpBpdu* bpdu, size_t bpduLen) {
   U16 messages = bpdu->mstiConfigMessages();
   bool changed = false;
   // The CIST's epoch may have taken the port down.
   if (!cistMstiPortSm_) {
      KIV_TRACE(stpPktTrace, 3, "Skipping mstp bpdu mstis on ", mstPortSmTraceName(this),
                ": no cist MstiPortSm");
      return false;
   }
   if (portStatus()->rcvdInternal()) {
      const MstiBpduInfo cist = decodeMstiBpduInfo(*bpdu);
      // Read once for all messages, after the CIST's epoch.
      const BpduReceipt receipt = bpduReceipt(cistMstiPortSm_.ptr(), true);
      // The messages come in ascending instance id, as the tree ports are kept: each
      // lookup starts where the last one ended. Each is read over the last.
      size_t next = 0;
      MstiBpduInfo info = cist;
      for (unsigned i = 0; i < messages; ++i) {
         const MstiConfigMessage* msg = bpdu->mstiConfigMessage(i, bpduLen);
         // A message past the frame's end reads as the CIST's, id 0, and is skipped.
         if (msg) {
            decodeMstiMessageOver(&info, *msg);
         } else {
            info = cist;
         }
         InstanceId id = info.mstiId().value();
         // 0 would name the CIST and 4095 no MST instance (802.1Q-2005 13.7): no tree
         // of this port is theirs, whatever the tree names.
         if (id < 1 || id > 4094) {
            KIV_TRACE(stpPktTrace, 6, "Skipping mstp bpdu msti rx on port ",
                      mstPortSmTraceName(this), " msti id ", id, " out of range");
            continue;
         }
         MstiPortSm* sm = sortedMstiPortSm_.raw(id, next);
         if (!sm) {
            KIV_TRACE(stpPktTrace, 6, "Skipping mstp bpdu msti rx on port ",
                      mstPortSmTraceName(this), " no MstiPortSm for msti id ", id);
            continue;
         }
         bool mstiChanged = handleConfigBpdu(sm, info, receipt, false);
         if (mstiChanged) sm->epochInc(1);
         changed = changed || mstiChanged;
      }
   } else {
      KIV_TRACE(stpPktTrace, 6, "received mst bpdu is not internal on ", mstPortSmTraceName(this),
                " skipping mstis");
      Kiv::Ptr<MstiPortStatus> cist = cistMstiPortSm_->mstiPortStatus();
      if (cist->sendMaster()) {
         cist->sendMasterIs(false);
         KIV_TRACE(stpTraceHandle(), 6, "Clearing master flag for ", mstPortSmTraceName(this),
                   " cist");
      }
      for (auto it = mstiPortSm_.iterator(); it; ++it) {
         Kiv::Ptr<MstiPortStatus> msti = it.value()->mstiPortStatus();
         if (!msti->mastered()) continue;
         KIV_TRACE(stpTraceHandle(), 6, "Clearing mastered flag for ", mstPortSmTraceName(this),
                   " ", it.key());
         msti->masteredIs(false);
      }
   }
   return changed;
}

// The RECEIVE step and MST region detection.

bool portReceive(MstPortSm* sm, const MstpBpdu* bpdu, bool rstp) {
   Kiv::Ptr<StpiPortStatus> ps = sm->portStatus();
   Kiv::Ptr<const Config> config = sm->mstSm()->config();
   Kiv::Ptr<Status> status = sm->mstSm()->status();
   bool changed = false;
   if (rstp && !ps->rcvdRstp()) {
      KIV_TRACE(stpPktTrace, 2, "portReceive: ", mstPortSmTraceName(sm),
                " changing rcvdRstp to true");
      sm->unstableGenIdInc(1);
      ps->rcvdRstpIs(true);
      changed = true;
   } else if (!rstp && !ps->rcvdStp()) {
      KIV_TRACE(stpPktTrace, 2, "portReceive: ", mstPortSmTraceName(sm),
                " changing rcvdStp to true");
      sm->unstableGenIdInc(1);
      ps->rcvdStpIs(true);
      changed = true;
   }
   // Same region: MSTP here, and the same configuration identifier (802.1Q-2005 13.7).
   bool internal = bpdu && config->forceProtocolVersion() == mstpVersion_ &&
                   bpdu->configIdFormat() == MstpBpdu::configIdFormat0 &&
                   bpdu->configRevisionLevel() == status->mstpConfigRevisionLevel() &&
                   bpdu->configName().stringView() == status->mstpConfigName() &&
                   bpdu->configDigest() == status->mstpConfigDigest();
   if (internal != ps->rcvdInternal()) {
      KIV_TRACE(stpPktTrace, 2, "portReceive: ", mstPortSmTraceName(sm),
                " changing rcvdInternal to ", int(internal));
      sm->unstableGenIdInc(1);
      if (internal) Kiv::log(regionBorderClearedLog, mstPortSmTraceName(sm));
      else Kiv::log(regionBorderDetectedLog, mstPortSmTraceName(sm));
      ps->rcvdInternalIs(internal);
      // The MSTIs take a boundary port's roles from the CIST: select them again.
      reselectMstiPorts(sm);
      changed = true;
   }
   ps->mstpRegionBorderIs(!internal);
   if (ps->operEdgePort()) {
      KIV_TRACE(stpPktTrace, 2, "portReceive: ", mstPortSmTraceName(sm),
                " changing operEdgePort to false");
      sm->unstableGenIdInc(1);
      ps->operEdgePortIs(false);
      changed = true;
   }
   // The edge delay restarts from the full max age with every BPDU.
   sm->doSetTimer(MstPortSm::edgeDelayWhileId, sm->configMaxAge());
   return changed;
}

bool MstPortSm::checkHeaderSize(const Kiv::Ptr<Weln::Pkt>& pkt, U32 minBodyLen, bool countFailure,
                                size_t* headerLen, bool* pvst, const char* protocol,
                                const char* action, Bridging::VlanIdOrNone* vlanId) {
   BpduFrameCheck c = checkBpduFrame(pkt->data(), pkt->len(), minBodyLen);
   KIV_TRACE(stpPktTrace, 9, "packet len ", c.typeOrLen, " bytes ", pkt->len());
   if (c.result == BpduFrameCheck::invalidVlanId) {
      KIV_TRACE(stpPktTrace, 6, action, " ", protocol, " packet with invalid vlanId ",
                reservedVlanId, " on ", mstPortSmTraceName(this));
   } else if (c.result != BpduFrameCheck::ok) {
      KIV_TRACE(stpPktTrace, 9, "llcLen ", c.llcLen, " minLlcSize ", c.minLlcLen);
      if (c.result == BpduFrameCheck::badLlcLen) {
         KIV_TRACE(stpPktTrace, 6, action, " ", protocol, " packet with bad llc len ", c.llcLen,
                   " on ", mstPortSmTraceName(this));
      } else {
         KIV_TRACE(stpPktTrace, 6, action, " ", protocol, " packet with bad size ", pkt->len(),
                   " on ", mstPortSmTraceName(this));
      }
   }
   if (c.result != BpduFrameCheck::ok) {
      if (countFailure) countHeaderDrop();
      return false;
   }
   if (vlanId) *vlanId = Bridging::VlanIdOrNone(c.vlanId);
   // The CIST of a PVST bridge's VLAN 1 takes that VLAN's IEEE BPDUs, not its PVST
   // ones. A port without a CIST tree port takes neither.
   Kiv::Ptr<MstiPortSm> cist = cistMstiPortSm_;
   if (c.pvst && (!cist || cist->mstiSm()->msti()->instanceId() == 1)) {
      KIV_TRACE(stpPktTrace, 6, "Ignoring vlan 1 ieee bpdu on port ", mstPortSmTraceName(this));
      return false;
   }
   *headerLen = c.headerLen;
   *pvst = c.pvst;
   return true;
}

bool MstPortSm::checkAndStripHeaders(const Kiv::Ptr<Weln::Pkt>& pkt, U32 minBodyLen,
                                     const char* protocol, bool* pvst,
                                     Bridging::VlanIdOrNone* vlanId) {
   KIV_TRACE(stpPktTrace, 6, "packet len ",
             (pkt->len() >= 14 ? U16((pkt->data()[12] << 8) | pkt->data()[13]) : U16(0)), " bytes ",
             pkt->len());
   size_t headerLen = 0;
   if (!checkHeaderSize(pkt, minBodyLen, true, &headerLen, pvst, protocol, "Dropping", vlanId)) {
      return false;
   }
   pkt->delSharedHeadData(headerLen);
   return true;
}

} // namespace Stp
