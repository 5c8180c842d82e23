// Loop guard, root guard and bridge assurance of one tree port: the port's guard status from its
// guard setting and the bridge's loop-guard default, the report of a guard change, the end of a
// root-guard inconsistency once superior information has stopped (rootGuardInfoWhile),
// bridge assurance on a network port (bridgeAssuranceTimer), and the report of the three
// inconsistencies. The guards never touch learn, forward or the
// port state: an inconsistency sets inconsistentUpdated, and the designated-port
// transitions keep the port discarding while it lasts. The receive half of Port
// Information starts and ends them on received messages; the aging of received
// information starts the loop-guard one, the receipt of any message ends the
// bridge-assurance one. Not in 802.1Q-2005: the system's own
// protection, kept beside the standard's machines.
#include "engine/MstCommon.h"
#include "engine/MstPortSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "engine/StpTrace.h"
#include "engine/TreePortHelpers.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

namespace Stp {

namespace {

using GuardStatus = MstiPortStatus::GuardStatus;

// The guard setting's values: 0 follows the bridge's loop-guard default.
constexpr U8 guardBridgeDefault = 0;
constexpr U8 guardLoop = 2;
constexpr U8 guardRoot = 3;

GuardStatus guardStatusOf(const PortConfig* port, const Config* bridge) {
   if (port && port->adminEdgePort()) return MstiPortStatus::guardNone_;
   U8 guard = port ? port->guard() : guardBridgeDefault;
   switch (guard) {
   case guardBridgeDefault:
      return bridge && bridge->loopGuardEnabled() ? MstiPortStatus::guardLoop_
                                                  : MstiPortStatus::guardNone_;
   case guardLoop: return MstiPortStatus::guardLoop_;
   case guardRoot: return MstiPortStatus::guardRoot_;
   default: return MstiPortStatus::guardNone_;
   }
}

// The port's logging mode and the bridge's let per-interface messages through.
bool intfLogAllowed(const MstiPortSm* sm) {
   Kiv::Ptr<const Config> bridge = sm->stpConfig();
   Kiv::Ptr<const PortConfig> port = sm->portConfig();
   Interface::IntfLoggingMode global =
       bridge ? bridge->spanTreeLogging() : Interface::intfLoggingDefault_;
   Interface::IntfLoggingMode intf =
       port ? port->spanTreeLogging() : Interface::intfLoggingDefault_;
   return logSpanTreeIntf(global, intf);
}

Kiv::String8 instanceText(const MstiPortSm* sm) {
   return instanceIdToCliName(sm->mstiSm()->name(), treeInstanceId(sm));
}

// Every notification of an inconsistency flag reports its value: the entry sets
// inconsistentUpdated, so that the designated-port transitions make the port discard; the
// end leaves it.
void reportInconsistency(MstiPortSm* sm, bool inconsistent, Kiv::LogHandle& block,
                         Kiv::LogHandle& unblock) {
   if (!sm->initialized()) return;
   if (inconsistent) sm->mstiPortStatus()->inconsistentUpdatedIs(true);
   if (!intfLogAllowed(sm)) return;
   Kiv::log(inconsistent ? block : unblock, sm->name(), instanceText(sm));
}

} // namespace

void MstiPortSm::handleGuardIntfConfig() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   Kiv::Ptr<MstiPortStatus> status = mstiPortStatus();
   GuardStatus guard = guardStatusOf(portConfig().ptr(), stpConfig().ptr());
   if (guard == status->guardStatus()) return;
   status->guardStatusIs(guard);
   KIV_TRACE(stpTraceHandle(), 0, "the interface guard status changed to ", guard);
}

// An admin edge port has no guard.
void MstiPortSm::handleAdminEdgePortIntfConfig() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   handleGuardIntfConfig();
}

void MstiPortSm::handleGuardIntfStatus() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   Kiv::Ptr<MstiPortStatus> status = mstiPortStatus();
   if (intfLogAllowed(this)) {
      // Judged apart: a change from loop to root guard disables one and enables the other.
      if (status->oldGuardStatus() == MstiPortStatus::guardLoop_) {
         Kiv::log(loopGuardConfigChangeLog, Kiv::String8("disabled"), name());
      } else if (status->oldGuardStatus() == MstiPortStatus::guardRoot_) {
         Kiv::log(rootGuardConfigChangeLog, Kiv::String8("disabled"), name());
      }
      if (status->guardStatus() == MstiPortStatus::guardLoop_) {
         Kiv::log(loopGuardConfigChangeLog, Kiv::String8("enabled"), name());
      } else if (status->guardStatus() == MstiPortStatus::guardRoot_) {
         Kiv::log(rootGuardConfigChangeLog, Kiv::String8("enabled"), name());
      }
   }
   status->oldGuardStatusIs(status->guardStatus());
   // A port has one guard, so at most one of the two is pending.
   bool cleared = false;
   if (status->loopGuardInconsistent()) {
      unstableGenIdInc(1);
      status->loopGuardInconsistentIs(false);
      cleared = true;
   } else if (status->rootGuardInconsistent()) {
      unstableGenIdInc(1);
      status->rootGuardInconsistentIs(false);
      cleared = true;
   }
   if (cleared && smReadyToRun()) epochInc(1);
}

// Superior information has stopped for three hello times: the port keeps the designated
// role it was given and may go on to learning and forwarding.
void MstiPortSm::handleRootGuardInfoWhile() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   KIV_TRACE(stpTraceHandle(), 7, "rootGuardInfoWhile expired for ", mstiPortSmTraceName(this));
   unstableGenIdInc(1);
   mstiPortStatus()->rootGuardInconsistentIs(false);
   rootGuardInfoWhileStateIs(timerExpired);
   epochIncNextTurn();
}

void MstiPortSm::handleLoopGuardInconsistent() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   reportInconsistency(this, mstiPortStatus()->loopGuardInconsistent(), loopGuardBlockLog,
                       loopGuardUnblockLog);
}

void MstiPortSm::handleRootGuardInconsistent() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   reportInconsistency(this, mstiPortStatus()->rootGuardInconsistent(), rootGuardBlockLog,
                       rootGuardUnblockLog);
}

// Bridge assurance: a network port must hear its neighbour all the time.

// Active only while the port sends RST or MST BPDUs: over 802.1D BPDUs a root port sends
// TCNs and no configuration, which would leave the designated end inconsistent for good.
void MstiPortSm::handleBridgeAssuranceIntfConfig() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   Kiv::Ptr<const PortConfig> port = portConfig();
   Kiv::Ptr<const Config> bridge = stpConfig();
   bool active = port && port->networkPort() && bridge && bridge->bridgeAssurance() &&
                 portStatus()->sendRstp();
   mstiPortStatus()->bridgeAssuranceStatusIs(active);
}

void MstiPortSm::handleBridgeAssuranceIntfStatus() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   Kiv::Ptr<MstiPortStatus> status = mstiPortStatus();
   unstableGenIdInc(1);
   if (status->bridgeAssuranceStatus()) {
      // Inconsistent until the neighbour is heard; a BPDU goes out at once rather than at
      // the next hello.
      status->bridgeAssureInconsistentIs(true);
      if (mstPortSm()) mstPortSm()->handleHelloWhen();
   } else {
      // The timer stays armed; its expiry finds bridge assurance off and does nothing.
      bridgeAssuranceTimerStateIs(timerExpired);
      status->bridgeAssureInconsistentIs(false);
   }
   if (smReadyToRun()) epochInc(1);
   KIV_TRACE(stpTraceHandle(), 0, "the interface Bridge Assurance status changed");
}

// Three of the neighbour's hello times without a message: inconsistent, also when
// already so.
void MstiPortSm::handleBridgeAssuranceTimer() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   bridgeAssuranceTimerStateIs(timerExpired);
   if (!mstiPortStatus()->bridgeAssuranceStatus()) return;
   unstableGenIdInc(1);
   mstiPortStatus()->bridgeAssureInconsistentIs(true);
   epochIncNextTurn();
}

void MstiPortSm::handleBridgeAssuranceInconsistent() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   reportInconsistency(this, mstiPortStatus()->bridgeAssureInconsistent(), bridgeAssuranceEnterLog,
                       bridgeAssuranceExitLog);
}

} // namespace Stp
