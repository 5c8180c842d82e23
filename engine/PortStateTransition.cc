// Port State Transition (802.1Q-2005 13.35), one machine per tree port. It owns the
// published port state (discarding, learning, forwarding) and its count of moves to
// forwarding; it watches learn and forward, set by Port Role Transitions, and the
// hardware's acknowledgement in MstiPortHw; it wakes the tree port's role transitions and
// topology change once the hardware has acknowledged a state.
// Not in the standard: learning and forwarding are taken from the hardware's
// acknowledgement, and a new state is published only once the hardware has acknowledged
// the last one (while its follower is active).
#include "engine/MstiPortSm.h"

#include "engine/MstSm.h"
#include "engine/MstiSm.h"
#include "engine/Supervision.h"
#include "engine/TreePortHelpers.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"

namespace Stp {

namespace {

bool ruxInProgress(const MstiPortSm* sm) {
   const ProtocolSm* supervisor = sm->mstiSm()->mstSm()->protocolSm();
   return supervisor && supervisorRuxInProgress(supervisor);
}

} // namespace

void MstiPortSm::doSetPortState() {
   MstiPortStatus* status = mstiPortStatus().ptr();
   MstiPortHw* hw = mstiPortHw().ptr();
   bool rux = ruxInProgress(this);
   bool followerOwnsHw = hw && hw->active() && !rux;
   if (followerOwnsHw && hw->portState() != status->state()) {
      KIV_TRACE(stpTraceHandle(), 7, "Delaying port state update for ", mstiPortSmTraceName(this),
                ": desired ", status->state(), " current ", hw->portState());
      return;
   }
   // A port never forwards without learning.
   KIV_ASSERT(status->learn() || !status->forward());
   // clang-format off
   PortState next = !status->learn()     ? discarding_
                    : !status->forward() ? learning_
                                         : forwarding_;
   // clang-format on
   if (next == status->state()) return;
   KIV_TRACE(stpTraceHandle(), 7, "Updating port state for ", mstiPortSmTraceName(this), " to ",
             next);
   if (logSpanTreeIntf(stpConfig()->spanTreeLogging(), portConfig()->spanTreeLogging())) {
      Kiv::log(interfaceStateLog, name(),
               instanceIdToCliName(mstiSm()->name(), treeInstanceId(this)),
               portStateString(status->state()), next);
   }
   status->stateIs(next);
   if (next == forwarding_) status->transitionsToForwardingCountInc(1);
   if (hw && !followerOwnsHw) {
      KIV_TRACE(stpTraceHandle(), 7, "setting hw port state for ", mstiPortSmTraceName(this),
                " to ", next, " ruxInProgress ", rux);
      hw->portStateIs(next);
   }
}

void MstiPortSm::hwPortStateTakeOver(MstiPortHw* hw) {
   // Taking the published state as acknowledged keeps hardware-gated transitions from
   // waiting for an acknowledgement that will never come.
   const PortState published = mstiPortStatus()->state();
   if (hw->portState() == published) return;
   unstableGenIdInc(1);
   hw->portStateIs(published);
   epochIncNextTurn();
}

// A follower that stops (or goes before it acknowledged) leaves this machine waiting on it
// unless the machine takes over the hardware state then.
void MstiPortSm::handleMstiPortHwActive() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   MstiPortHw* hw = mstiPortHw().ptr();
   if (!hw->active()) hwPortStateTakeOver(hw);
}

void MstiPortSm::handleMstiPortHwPortState() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   Kiv::Ptr<MstiPortHw> hw = mstiPortHw();
   if (!hw->active()) {
      KIV_TRACE(stpTraceHandle(), 7, "MstiPortSm::handleMstiPortHwPortState port hw is not active");
      // A late notification from a follower that has stopped can still carry the
      // follower's last state.
      hwPortStateTakeOver(hw.ptr());
      return;
   }
   if (ruxInProgress(this)) {
      KIV_TRACE(stpTraceHandle(), 7,
                "MstiPortSm::handleMstiPortHwPortState fast upgrade in progress");
      return;
   }
   unstableGenIdInc(1);
   doSetPortState();
   epochIncNextTurn();
}

} // namespace Stp
