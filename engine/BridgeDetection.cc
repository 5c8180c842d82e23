// Bridge Detection (802.1Q-2005 13.30) and the port's operational point-to-point value.
// It owns operEdgePort's way to true with edgeDelayWhile; it watches the port's
// autoEdge and adminPointToPointMac configuration, sendRstp from Port Protocol
// Migration and the CIST tree port's proposing; what it decides, the designated and
// master role transitions of every tree read. Not in the standard: the machine's state
// is operEdgePort itself and it moves only NOT_EDGE to EDGE (a received BPDU or an
// MST-PVST border ends an edge port elsewhere); the edge delay is always the bridge's
// max age; the point-to-point value follows the configuration alone.
#include "engine/MstPortSm.h"

#include "engine/MstiPortSm.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

namespace Stp {

Kiv::Ptr<MstiPortStatus> cistMstiPortStatus(MstPortSm* sm) {
   const Kiv::Ptr<MstiPortSm>& cist = sm->cistMstiPortSm();
   return cist ? cist->mstiPortStatus() : nullptr;
}

bool runBridgeDetection(MstPortSm* sm) {
   Kiv::Ptr<StpiPortStatus> s = sm->portStatus();
   if (!s || !sm->portConfig()) return false;
   Kiv::Ptr<MstiPortStatus> cist = cistMstiPortStatus(sm);
   KIV_TRACE(stpBdTrace, 5, "runBridgeDetection() for port ", sm->name(),
             " operEdgePort: ", s->operEdgePort(), " while: ", sm->edgeDelayWhileState(),
             " autoEdgePort: ", sm->portConfig()->autoEdgePort(), " sendRstp: ", s->sendRstp(),
             " mstiPortStatus: ", cist ? (cist->proposing() ? "true" : "false") : "nope");
   if (s->operEdgePort() || sm->edgeDelayWhileState() != MstPortSm::timerExpired ||
       !sm->portConfig()->autoEdgePort() || !s->sendRstp() || !cist || !cist->proposing()) {
      return false;
   }
   KIV_TRACE(stpBdTrace, 5, "operEdgePort transitioning to true for port ", sm->name());
   s->operEdgePortIs(true);
   return true;
}

void MstPortSm::handleEdgeDelayWhile() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_ || smRunMode_ != smRunModeActive) return;
   KIV_TRACE(stpPpmTrace, 6, "edgeDelayWhile expired for ", name());
   edgeDelayWhileStateIs(timerExpired);
   unstableGenIdInc(1);
   epochIncNextTurn();
}

void MstPortSm::handleAutoEdge() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_ || smRunMode_ != smRunModeActive) return;
   if (!portStatus() || !portConfig()) return;
   bool autoEdge = portConfig()->autoEdgePort();
   portStatus()->autoEdgePortIs(autoEdge);
   KIV_TRACE(stpBdTrace, 5, "autoEdgePort changed for ", name(), " value: ", autoEdge);
   // Turned on, the port may be an edge port at once when its delay has run out; turned
   // off, an edge port stays one until a BPDU arrives.
   if (!portStatus()->operEdgePort() && autoEdge) {
      unstableGenIdInc(1);
      epochInc(1);
   }
}

// The point-to-point value follows the configuration.
void MstPortSm::handleAdminPointToPoint() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_ || smRunMode_ != smRunModeActive || !portStatus()) return;
   auto admin = portConfig()->adminPointToPointMac();
   bool pointToPoint = admin != PortConfigBase::pointToPointForceFalse_;
   if (pointToPoint == portStatus()->operPointToPointMac()) return;
   KIV_TRACE(stpTraceHandle(), 7, "New operPointToPointMac value ", admin, ":", pointToPoint,
             " for port ", name());
   portStatus()->operPointToPointMacIs(pointToPoint);
}

} // namespace Stp
