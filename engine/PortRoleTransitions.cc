// Port Role Transitions (802.1Q-2005 13.34), one machine per tree port. It owns the tree
// port's role and its learn, forward, sync, synced, reRoot, agree, proposing and
// proposed, with fdWhile, rrWhile and rbWhile; it keeps no state of its own: every pass
// tests the standard's conditions on the status flags, the timer states and the
// hardware's acknowledged port state. It watches selected, selectedRole and updtInfo
// from Port Role Selection and the tree's out-of-sync and re-root lists; it wakes the
// other tree ports of its tree (sync, reRoot), Port State Transition and Port Transmit
// (newInfo, the hello request).
#include "engine/MstiPortSm.h"

#include "engine/MstPortSm.h"
#include "engine/MstSm.h"
#include "engine/MstiSm.h"
#include "engine/TreePortHelpers.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"

namespace Stp {

namespace {

constexpr RunBound alternateBackupBound{"portRoleTransitionsAlternateBackup", passBound};
constexpr RunBound rootBound{"portRoleTransitionsRoot", passBound};
constexpr RunBound designatedBound{"portRoleTransitionsDesignated", passBound};
constexpr RunBound masterBound{"portRoleTransitionsMaster", passBound};

// One role's transitions, pass after pass, while the port is selected without updtInfo.
template <class OnePass> bool runRolePasses(MstiPortSm* sm, const RunBound& bound, OnePass&& pass) {
   const MstiPortStatus& p = *sm->mstiPortStatus();
   if (!p.selected() || p.updtInfo()) return false;
   return runPasses(bound, sm, pass);
}

// Inlined: a run passes through several states, and the trace is mostly off.
[[gnu::always_inline]] inline void roleState(const MstiPortSm* sm, const char* state) {
   KIV_TRACE(stpTraceHandle(), 7, "PortRoleState: ", state, " for ", mstiPortSmTraceName(sm));
}

bool portRoleTransitionsDisabled(MstiPortSm* sm);

} // namespace

bool runPortRoleTransitions(MstiPortSm* sm) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   MstiPortStatus* p = sm->mstiPortStatus().ptr();
   if (!p->selected() || p->updtInfo()) return false;
   Role selected = p->selectedRole();
   bool (*transitions)(MstiPortSm*) = nullptr;
   switch (selected) {
   case MstiPortStatus::disabled_: transitions = portRoleTransitionsDisabled; break;
   case MstiPortStatus::root_: transitions = portRoleTransitionsRoot; break;
   case MstiPortStatus::alternate_:
   case MstiPortStatus::backup_: transitions = portRoleTransitionsAlternateBackup; break;
   case MstiPortStatus::designated_: transitions = portRoleTransitionsDesignated; break;
   case MstiPortStatus::master_: transitions = portRoleTransitionsMaster; break;
   }
   if (!transitions) {
      // Role selection writes only the six roles; there is nothing to run towards.
      KIV_TRACE(stpTraceHandle(), 0, "Unexpected selected role ", selected, " for ",
                mstiPortSmTraceName(sm));
      return false;
   }
   bool exited = false;
   if (p->role() != selected) {
      switch (p->role()) {
      case MstiPortStatus::disabled_: exited = portRoleExitDisabled(sm); break;
      case MstiPortStatus::root_: exited = portRoleExitRoot(sm); break;
      case MstiPortStatus::alternate_:
      case MstiPortStatus::backup_: exited = portRoleExitAlternateBackup(sm); break;
      case MstiPortStatus::designated_:
         // Withdraws the hello request DESIGNATED_PORT made.
         sm->portStatus()->helloWhenRequestDel(treeInstanceId(sm));
         break;
      default: break;
      }
   }
   bool taken = transitions(sm);
   return exited || taken;
}

// The exits arm, once, the timers 802.1Q-2005 holds at their start value while the port
// has the role, so that they start counting when the port leaves it.

bool portRoleExitDisabled(MstiPortSm* sm) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   sm->doSetTimer(MstiPortSm::fdWhileId, cistDesignatedTimes(sm).maxAge().inSeconds());
   return true;
}

bool portRoleExitRoot(MstiPortSm* sm) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   sm->doSetTimer(MstiPortSm::rrWhileId, cistPortTimes(sm).forwardDelay().inSeconds());
   return true;
}

bool portRoleExitAlternateBackup(MstiPortSm* sm) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   const TimesVector& designated = cistDesignatedTimes(sm);
   sm->doSetTimer(MstiPortSm::fdWhileId, sm->stpConfig()->forceProtocolVersion() == mstpVersion_
                                             ? forwardDelay(sm)
                                             : designated.forwardDelay().inSeconds());
   if (sm->mstiPortStatus()->role() == MstiPortStatus::backup_) {
      sm->doSetTimer(MstiPortSm::rbWhileId, 2 * designated.helloTime().inSeconds());
   }
   return true;
}

namespace {

// Role selection gives every port of a running tree a role, and selects disabled only
// while the port's role is disabled too. Should it select disabled for a port in another
// role, the port stops as 802.1Q-2005 DISABLE_PORT and DISABLED_PORT make it (discarding,
// synced, neither sync nor reRoot) and keeps no role, so the old role's exit runs once
// and the run settles.
bool portRoleTransitionsDisabled(MstiPortSm* sm) {
   MstiPortStatus* p = sm->mstiPortStatus().ptr();
   if (p->role() == MstiPortStatus::disabled_) return false;
   roleState(sm, "DISABLE_PORT");
   p->roleIs(MstiPortStatus::disabled_);
   p->learnIs(false);
   p->forwardIs(false);
   sm->doSetPortState();
   sm->syncedIs(true);
   p->syncIs(false);
   p->reRootIs(false);
   return true;
}

} // namespace

bool portRoleTransitionsAlternateBackup(MstiPortSm* sm) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   MstiPortStatus* p = sm->mstiPortStatus().ptr();
   return runRolePasses(sm, alternateBackupBound, [&] {
      bool taken = false;
      if (p->role() != p->selectedRole()) {
         roleState(sm, "BLOCK_PORT");
         p->roleIs(p->selectedRole());
         p->learnIs(false);
         p->forwardIs(false);
         sm->doSetPortState();
         taken = true;
      }
      // The port goes on only once the hardware has acknowledged discarding.
      if (hwLearning(sm) || sm->hwForwarding()) return taken ? Pass::last : Pass::quiet;
      if (p->proposed() && !p->agree()) {
         roleState(sm, "ALTERNATE_PROPOSED");
         setSyncTree(sm->mstiSm());
         p->proposedIs(false);
         taken = true;
      }
      bool synced = sm->allSynced();
      if ((synced && !p->agree()) || (p->proposed() && p->agree())) {
         roleState(sm, "ALTERNATE_AGREED");
         KIV_TRACE(stpTraceHandle(), 7, "allSynced(): ", synced, " agree: ", p->agree(),
                   " proposed: ", p->proposed());
         p->proposedIs(false);
         newInfoIs(sm);
         p->agreeIs(true);
         taken = true;
      }
      bool backup = p->role() == MstiPortStatus::backup_;
      if (p->sync() || p->reRoot() || !sm->synced() || sm->fdWhileState() != timerDisabled ||
          (backup && sm->rbWhileState() != timerDisabled)) {
         // rrWhile keeps running: a port that left the root role stays a recent root.
         roleState(sm, "ALTERNATE_PORT");
         sm->syncedIs(true);
         p->syncIs(false);
         p->reRootIs(false);
         sm->doSetTimer(MstiPortSm::fdWhileId, never);
         if (backup) {
            roleState(sm, "BACKUP_PORT");
            sm->doSetTimer(MstiPortSm::rbWhileId, never);
         }
         taken = true;
      }
      return taken ? Pass::again : Pass::quiet;
   });
}

namespace {

// 802.1Q-2005 13.25 reRooted: rrWhile is zero on every other port of the tree, so no
// recent root port may still forward. The standard holds rrWhile at FwdDelay on the root
// port and zeroes it in ALTERNATE_PORT and DISABLED_PORT; here it is armed when the port
// leaves the root role, so a port that still acts as root port counts as running, and a
// recent root that became a disabled, alternate or backup port counts as zero once the
// hardware has acknowledged its discarding.
bool reRooted(MstiPortSm* sm) {
   bool rooted = true;
   forEachTreePort(sm->mstiSm(), [&](MstiPortSm* port) {
      if (port == sm) return;
      Role role = port->mstiPortStatus()->role();
      if (role == MstiPortStatus::root_) rooted = false;
      if (!running(port->rrWhileState())) return;
      bool blocked = (role == MstiPortStatus::alternate_ || role == MstiPortStatus::backup_ ||
                      role == MstiPortStatus::disabled_) &&
                     !hwLearning(port) && !port->hwForwarding();
      rooted = rooted && blocked;
   });
   return rooted;
}

// A designated or master port that is no recent root (rrWhile stopped) and is selected
// for the role it has: reRoot changes nothing it tests, and its next run takes
// DESIGNATED_RETIRED or MASTER_RETIRED at once. REROOT still lists it but does not set
// reRoot for that run to clear. Its retiring would only have woken the root port, which
// lists itself for a run after that one.
bool retiresAtOnce(const MstiPortSm* port) {
   const MstiPortStatus& s = *port->mstiPortStatus();
   if (running(port->rrWhileState()) || !s.selected() || s.updtInfo() ||
       s.role() != s.selectedRole()) {
      return false;
   }
   return s.role() == MstiPortStatus::designated_ || s.role() == MstiPortStatus::master_;
}

} // namespace

bool portRoleTransitionsRoot(MstiPortSm* sm) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   MstiPortStatus* p = sm->mstiPortStatus().ptr();
   StpiPortStatus* s = sm->portStatus().ptr();
   return runRolePasses(sm, rootBound, [&] {
      bool synced = sm->allSynced();
      bool rapid = S32(sm->stpConfig()->forceProtocolVersion()) > 1;
      KIV_TRACE(stpTraceHandle(), 9, "Root Transitions: proposed = ", p->proposed(),
                " agree = ", p->agree(), " reRoot = ", p->reRoot(), " forward = ", p->forward(),
                " fdWhileState = ", sm->fdWhileState(), " rbWhileState = ", sm->rbWhileState(),
                " forceProtocolVersion = ", sm->stpConfig()->forceProtocolVersion(),
                " learn = ", p->learn(), " allSynced = ", synced);
      bool taken = false;
      if (p->role() != p->selectedRole()) {
         roleState(sm, "ROOT_PORT");
         p->roleIs(MstiPortStatus::root_);
         taken = true;
      }
      if (p->reRoot() && p->forward()) {
         roleState(sm, "REROOTED");
         p->reRootIs(false);
         taken = true;
      }
      // REROOT before the learning gate: a port that was learning already must not
      // forward before every recent root of the tree has been told to stop.
      if (!p->reRoot() && !p->forward()) {
         roleState(sm, "REROOT");
         forEachTreePort(sm->mstiSm(), [sm](MstiPortSm* port) {
            if (port == sm || !retiresAtOnce(port)) port->mstiPortStatus()->reRootIs(true);
            port->epochInc(1);
         });
         taken = true;
      }
      bool borderIncon = s->mstPvstBorderIncon();
      // Rapid transition: re-rooted and not a recent backup, with a rapid protocol. Only a
      // port still to learn or forward asks: reRooted walks the tree.
      auto gate = [&] {
         return !running(sm->fdWhileState()) ||
                (rapid && !running(sm->rbWhileState()) && reRooted(sm));
      };
      if (!borderIncon && (!p->learn() || !p->forward()) && gate()) {
         if (!p->learn()) {
            roleState(sm, "ROOT_LEARN");
            sm->doSetTimer(MstiPortSm::fdWhileId, forwardDelay(sm));
            p->learnIs(true);
            sm->doSetPortState();
            taken = true;
         } else if (!p->forward()) {
            roleState(sm, "ROOT_FORWARD");
            sm->doSetTimer(MstiPortSm::fdWhileId, never);
            p->forwardIs(true);
            sm->doSetPortState();
            taken = true;
         }
      }
      if (borderIncon) {
         // Not in the standard: held discarding in every tree while the port is
         // inconsistent at the MST-PVST border.
         if (p->forward()) {
            p->forwardIs(false);
            sm->doSetPortState();
            taken = true;
         }
         if (p->learn()) {
            p->learnIs(false);
            sm->doSetTimer(MstiPortSm::fdWhileId, never);
            sm->doSetPortState();
            taken = true;
         }
      }
      if ((p->agreed() && !sm->synced()) || (p->sync() && sm->synced())) {
         roleState(sm, "ROOT_SYNCED");
         sm->syncedIs(true);
         p->syncIs(false);
         taken = true;
      }
      if ((synced && !p->agree()) || (p->proposed() && p->agree())) {
         roleState(sm, "ROOT_AGREED");
         p->proposedIs(false);
         p->syncIs(false);
         p->agreeIs(true);
         newInfoIs(sm);
         return Pass::again;
      }
      if (p->proposed() && !p->agree()) {
         roleState(sm, "ROOT_PROPOSED");
         setSyncTree(sm->mstiSm());
         p->proposedIs(false);
         return Pass::again;
      }
      return taken ? Pass::again : Pass::quiet;
   });
}

namespace {

// DESIGNATED_SYNCED and MASTER_SYNCED. Not in the standard: learning and forwarding are the
// hardware's acknowledged state here.
bool syncedCondition(const MstiPortSm* sm, const MstiPortStatus* p, const StpiPortStatus* s) {
   if (sm->synced()) return p->sync();
   return (!hwLearning(sm) && !sm->hwForwarding()) || p->agreed() || s->operEdgePort();
}

void doSynced(MstiPortSm* sm, MstiPortStatus* p, const StpiPortStatus* s, const char* state) {
   roleState(sm, state);
   KIV_TRACE(stpTraceHandle(), 9, "hwLearning = ", hwLearning(sm),
             " hwForwarding = ", sm->hwForwarding(), " synced = ", sm->synced(),
             " operEdgePort = ", s->operEdgePort(), " sync = ", p->sync());
   sm->doSetTimer(MstiPortSm::rrWhileId, never);
   sm->syncedIs(true);
   p->syncIs(false);
}

// DESIGNATED_DISCARD and MASTER_DISCARD.
void doDiscard(MstiPortSm* sm, MstiPortStatus* p, const char* state) {
   roleState(sm, state);
   p->learnIs(false);
   p->forwardIs(false);
   sm->doSetPortState();
   p->disputedIs(false);
   sm->doSetTimer(MstiPortSm::fdWhileId, forwardDelay(sm));
}

// DESIGNATED_LEARN and MASTER_LEARN, or DESIGNATED_FORWARD and MASTER_FORWARD; false
// when the port already forwards.
bool doLearnOrForward(MstiPortSm* sm, MstiPortStatus* p, const StpiPortStatus* s,
                      const char* learnState, const char* forwardState) {
   if (!p->learn()) {
      roleState(sm, learnState);
      p->learnIs(true);
      sm->doSetPortState();
      sm->doSetTimer(MstiPortSm::fdWhileId, forwardDelay(sm));
      return true;
   }
   if (!p->forward()) {
      roleState(sm, forwardState);
      p->forwardIs(true);
      sm->doSetPortState();
      sm->doSetTimer(MstiPortSm::fdWhileId, never);
      p->agreedIs(s->sendRstp());
      return true;
   }
   return false;
}

} // namespace

bool portRoleTransitionsDesignated(MstiPortSm* sm) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   MstiPortStatus* p = sm->mstiPortStatus().ptr();
   StpiPortStatus* s = sm->portStatus().ptr();
   return runRolePasses(sm, designatedBound, [&] {
      bool taken = false;
      if (p->role() != p->selectedRole()) {
         roleState(sm, "DESIGNATED_PORT");
         p->roleIs(MstiPortStatus::designated_);
         // The port sends this tree's BPDUs every hello time; the designated exit withdraws it.
         s->helloWhenRequestIs(treeInstanceId(sm), true);
         taken = true;
      }
      bool borderIncon = s->mstPvstBorderIncon();
      bool mustDiscard = (p->sync() && !sm->synced()) ||
                         (p->reRoot() && running(sm->rrWhileState())) || p->disputed() ||
                         borderIncon;
      // Not in the standard: a guard or bridge-assurance inconsistency just entered always
      // restarts the forward
      // delay, also on a port that is discarding already or is an edge port.
      if (p->inconsistentUpdated() ||
          (mustDiscard && !s->operEdgePort() && (p->learn() || p->forward()))) {
         doDiscard(sm, p, "DESIGNATED_DISCARD");
         p->inconsistentUpdatedIs(false);
         taken = true;
      }
      bool held = p->loopGuardInconsistent() || p->rootGuardInconsistent() ||
                  p->bridgeAssureInconsistent() || borderIncon;
      if (!held) {
         KIV_TRACE(stpTraceHandle(), 7, "fdWhileState: ", running(sm->fdWhileState()),
                   " agreed: ", p->agreed(), " operEdgePort: ", s->operEdgePort());
         bool gate = (!running(sm->fdWhileState()) || p->agreed() || s->operEdgePort()) &&
                     (!running(sm->rrWhileState()) || !p->reRoot()) && !p->sync();
         if (gate && doLearnOrForward(sm, p, s, "DESIGNATED_LEARN", "DESIGNATED_FORWARD")) {
            taken = true;
         }
      }
      if (!running(sm->rrWhileState()) && p->reRoot()) {
         roleState(sm, "DESIGNATED_RETIRED");
         p->reRootIs(false);
         taken = true;
      }
      if (syncedCondition(sm, p, s)) {
         doSynced(sm, p, s, "DESIGNATED_SYNCED");
         taken = true;
      }
      // allSynced last: it is the dearer test, and a port that has agreed mostly stays so.
      if ((p->proposed() || !p->agree()) && sm->allSynced()) {
         roleState(sm, "DESIGNATED_AGREED");
         p->proposedIs(false);
         p->syncIs(false);
         p->agreeIs(true);
         newInfoIs(sm);
         taken = true;
      }
      if (!p->forward() && !p->agreed() && !sm->proposing() && !s->operEdgePort()) {
         roleState(sm, "DESIGNATED_PROPOSE");
         sm->proposingIs(true);
         newInfoIs(sm);
         if (sm->mstiSm()->cist()) {
            MstSm* bridge = sm->mstiSm()->mstSm();
            MstPortSm* mstPortSm = bridge->mstPortSm(sm->name()).ptr();
            KIV_ASSERT(mstPortSm != 0);
            mstPortSm->doSetTimer(MstPortSm::edgeDelayWhileId, configMaxAge(bridge));
         }
         return Pass::again;
      }
      return taken ? Pass::again : Pass::quiet;
   });
}

bool portRoleTransitionsMaster(MstiPortSm* sm) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   MstiPortStatus* p = sm->mstiPortStatus().ptr();
   StpiPortStatus* s = sm->portStatus().ptr();
   return runRolePasses(sm, masterBound, [&] {
      bool synced = sm->allSynced();
      bool borderIncon = s->mstPvstBorderIncon();
      KIV_TRACE(stpTraceHandle(), 7, "Master Transitions: sync = ", p->sync(),
                " synced = ", sm->synced(), " reRoot = ", p->reRoot(), " learn = ", p->learn(),
                " forward = ", p->forward(), " disputed = ", p->disputed(),
                " operEdgePort = ", s->operEdgePort(), " rrWhileState = ", sm->rrWhileState(),
                " fdWhileState = ", sm->fdWhileState(),
                " reRooted = ", sm->mstiSm()->noOtherReRootPort(sm),
                " rbWhileState = ", sm->rbWhileState(),
                " forceProtocolVersion = ", sm->stpConfig()->forceProtocolVersion(),
                " allSynced = ", synced);
      bool taken = false;
      if (p->role() != p->selectedRole()) {
         roleState(sm, "MASTER_PORT");
         p->roleIs(MstiPortStatus::master_);
         taken = true;
      }
      bool mustDiscard = (p->sync() && !sm->synced()) || borderIncon ||
                         (p->reRoot() && running(sm->rrWhileState())) || p->disputed();
      if (mustDiscard && !s->operEdgePort()) {
         if (p->learn() || p->forward() || p->disputed()) {
            doDiscard(sm, p, "MASTER_DISCARD");
            taken = true;
         }
      } else if (!borderIncon && (!running(sm->fdWhileState()) || synced)) {
         if (doLearnOrForward(sm, p, s, "MASTER_LEARN", "MASTER_FORWARD")) {
            taken = true;
         }
      }
      if (!running(sm->rrWhileState()) && p->reRoot()) {
         roleState(sm, "MASTER_RETIRED");
         p->reRootIs(false);
         taken = true;
      }
      if (syncedCondition(sm, p, s)) {
         doSynced(sm, p, s, "MASTER_SYNCED");
         taken = true;
      }
      if ((synced && !p->agree()) || (p->proposed() && p->agree())) {
         roleState(sm, "MASTER_AGREED");
         p->proposedIs(false);
         p->syncIs(false);
         p->agreeIs(true);
         return Pass::again;
      }
      if (p->proposed() && !p->agree()) {
         roleState(sm, "MASTER_PROPOSED");
         setSyncTree(sm->mstiSm());
         p->proposedIs(false);
         newInfoIs(sm);
         return Pass::again;
      }
      return taken ? Pass::again : Pass::quiet;
   });
}

Kiv::Seconds forwardDelay(const MstiPortSm* sm) {
   const TimesVector& times = cistDesignatedTimes(sm);
   return sm->portStatus()->sendRstp() ? times.helloTime().inSeconds()
                                       : times.forwardDelay().inSeconds();
}

bool hwLearning(const MstiPortSm* sm) {
   const MstiPortHw* hw = sm->mstiPortHw().ptr();
   return hw && (hw->portState() == learning_ || hw->portState() == forwarding_);
}

void setSyncTree(MstiSm* tree) {
   forEachTreePort(tree, [](MstiPortSm* port) {
      port->mstiPortStatus()->syncIs(true);
      port->epochInc(1);
   });
}

} // namespace Stp
