// Topology Change (802.1Q-2005 13.36), one machine per tree port. It owns the stored
// topology-change state (INACTIVE, LEARNING, ACTIVE; the other states are actions taken
// within a pass), tcWhile and the tree's topology-change counters, and raises the tree
// port's flush request. It watches rcvdTc, tcProp, rcvdTcn and rcvdTcAck, set by Port
// Information and Port Receive, and the role, learn and forward that Port Role
// Transitions sets; it wakes the other tree ports of its tree (tcProp) and Port Transmit
// (newInfo, the hello request).
#include "engine/MstiPortSm.h"

#include <cmath>

#include "engine/MstiSm.h"
#include "engine/TreePortHelpers.h"
#include "model/FdbFlush.h"
#include "model/StpStatus.h"

namespace Stp {

namespace {

bool rootDesignatedOrMaster(Role role) {
   return role == MstiPortStatus::root_ || role == MstiPortStatus::designated_ ||
          role == MstiPortStatus::master_;
}

void tcState(const MstiPortSm* sm, const char* text, int level = 6) {
   KIV_TRACE(stpTcTrace, level, text, mstiPortSmTraceName(sm));
}

constexpr RunBound topologyChangeBound{"runTopologyChangeSm", passBound};

class TopologyChangeRun {
public:
   explicit TopologyChangeRun(MstiPortSm* sm)
       : sm_(sm), p_(sm->mstiPortStatus().ptr()), s_(sm->portStatus().ptr()),
         flush_(sm->fdbFlushIn().ptr()), cist_(sm->mstiSm()->cist()) {}

   bool run() {
      bool changed = false;
      taken_ = false;
      // A step dispatches the current state; a move to another stored state is dispatched
      // at once, in the same pass.
      for (U32 step = 0; !topologyChangeBound.hit(step, sm_); ++step) {
         if (dispatch()) {
            taken_ = true;
            continue;
         }
         if (!taken_) break;
         changed = true;
         taken_ = false;
      }
      return changed;
   }

private:
   // Runs the current state; true when it moved to another stored state, which is then
   // dispatched in the same pass.
   bool dispatch() {
      switch (sm_->tcSmState()) {
      case MstiPortSm::tcInactive: return inactive();
      case MstiPortSm::tcLearning: return learning();
      case MstiPortSm::tcActive: return active();
      default: return moveTo(MstiPortSm::tcInactive);
      }
   }

   bool moveTo(MstiPortSm::TcSmState state) {
      sm_->tcSmStateIs(state);
      entered_ = true;
      return true;
   }

   bool tcReceived() const {
      return p_->rcvdTc() || p_->tcProp() || (cist_ && (s_->rcvdTcn() || s_->rcvdTcAck()));
   }

   // Not in the standard: the flush is counted, never waited for; the flush coalescer
   // publishes the count.
   void fdbFlush() {
      if (flush_) flush_->fdbFlushInc(1);
   }

   bool inactive() {
      if (entered_) {
         fdbFlush();
         tcState(sm_, "TC sm calling fdbFlush ( Inactive state ) for ");
         sm_->doSetTimer(MstiPortSm::tcWhileId, never);
         if (p_->role() != MstiPortStatus::designated_) {
            s_->helloWhenRequestDel(treeInstanceId(sm_));
         }
         if (cist_) s_->tcAckIs(false);
         p_->mstPvstTcAckIs(false);
         taken_ = true;
      }
      if (p_->learn()) return moveTo(MstiPortSm::tcLearning);
      entered_ = false;
      return false;
   }

   bool learning() {
      if (entered_) {
         tcState(sm_, "TC sm in Learning state for ");
         if (cist_) {
            s_->rcvdTcnIs(false);
            s_->rcvdTcAckIs(false);
         }
         p_->rcvdTcIs(false);
         p_->tcPropIs(false);
      }
      if (tcReceived()) {
         // The entry actions run again in the next pass and clear what arrived.
         tcState(sm_, "TC sm staying in Learning state for ");
         entered_ = true;
         taken_ = true;
      }
      Role role = p_->role();
      if (!rootDesignatedOrMaster(role) && !p_->learn() && !hwLearning(sm_) && !tcReceived()) {
         sm_->tcSmStateIs(MstiPortSm::tcInactive);
         entered_ = true;
         taken_ = true;
      }
      if (rootDesignatedOrMaster(role) && p_->forward() && !s_->operEdgePort()) {
         tcState(sm_, "TC sm in DETECTED state for ");
         newTcWhile(sm_);
         setTcPropTree(sm_);
         updateTopologyChangeStats(sm_);
         newInfoIs(sm_);
         return moveTo(MstiPortSm::tcActive);
      }
      return false;
   }

   bool active() {
      if (entered_) tcState(sm_, "TC sm in Active state for ");
      bool notifiedTc = p_->rcvdTc();
      if (cist_ && s_->rcvdTcn()) {
         tcState(sm_, "TC sm in NOTIFIED_TCN state for ");
         newTcWhile(sm_);
         taken_ = true;
         notifiedTc = true;
      }
      if (notifiedTc) {
         tcState(sm_, "TC sm in NOTIFIED_TC state for ");
         if (cist_) s_->rcvdTcnIs(false);
         p_->rcvdTcIs(false);
         if (cist_ && p_->role() == MstiPortStatus::designated_) s_->tcAckIs(true);
         setTcPropTree(sm_);
         updateTopologyChangeStats(sm_);
         taken_ = true;
      }
      // An edge port keeps tcProp: it has no learned addresses to flush.
      if (p_->tcProp() && !s_->operEdgePort()) {
         tcState(sm_, "TC sm in PROPAGATING state for ");
         newTcWhile(sm_);
         fdbFlush();
         tcState(sm_, "TC sm calling fdbFlush ( Active state ) for ", 7);
         p_->tcPropIs(false);
         taken_ = true;
      }
      // Any tree of the port that runs in ACTIVE takes the acknowledgement.
      if (s_->rcvdTcAck()) {
         tcState(sm_, "TC sm in ACKNOWLEDGED state for ");
         sm_->doSetTimer(MstiPortSm::tcWhileId, never);
         if (p_->role() == MstiPortStatus::root_) s_->helloWhenRequestDel(treeInstanceId(sm_));
         s_->rcvdTcAckIs(false);
         taken_ = true;
      }
      if (!rootDesignatedOrMaster(p_->role()) || s_->operEdgePort()) {
         return moveTo(MstiPortSm::tcLearning);
      }
      entered_ = false;
      return false;
   }

   MstiPortSm* sm_;
   MstiPortStatus* p_;
   StpiPortStatus* s_;
   FdbFlushIn* flush_;
   bool cist_;
   bool entered_ = false;
   bool taken_ = false;
};

} // namespace

bool runTopologyChangeSm(MstiPortSm* sm) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   return TopologyChangeRun(sm).run();
}

void newTcWhile(MstiPortSm* sm) {
   const MstiPortStatus* p = sm->mstiPortStatus().ptr();
   StpiPortStatus* s = sm->portStatus().ptr();
   if (running(sm->tcWhileState())) {
      KIV_TRACE(stpTcTrace, 5, "newTcWhile: skipping ", mstiPortSmTraceName(sm),
                " timer already running");
      return;
   }
   Role role = p->role();
   bool helloRequest = role == MstiPortStatus::root_;
   Kiv::Seconds duration;
   if (s->sendRstp()) {
      duration = cistPortTimes(sm).helloTime().inSeconds() + 1.0;
      sm->doSetTimer(MstiPortSm::tcWhileId, duration);
      newInfoIs(sm);
      KIV_TRACE(stpTcTrace, 5, "newTcWhile: sendRstp ", mstiPortSmTraceName(sm),
                " starting timer with value ", duration);
   } else {
      const TimesVector& root = cistTreePort(sm)->mstiSm()->msti()->rootTimes();
      duration = root.maxAge().inSeconds() + root.forwardDelay().inSeconds();
      sm->doSetTimer(MstiPortSm::tcWhileId, duration);
      KIV_TRACE(stpTcTrace, 5, "newTcWhile: !sendRstp ", mstiPortSmTraceName(sm),
                " starting timer with value ", duration);
      helloRequest = helloRequest || (s->mstpRegionPvstBorder() && role == MstiPortStatus::master_);
   }
   if (helloRequest) s->helloWhenRequestIs(treeInstanceId(sm), true);
}

void setTcPropTree(MstiPortSm* sm) {
   KIV_TRACE(stpTcTrace, 5, "setTcPropTree called with ", mstiPortSmTraceName(sm));
   forEachTreePort(sm->mstiSm(), [sm](MstiPortSm* other) {
      if (other == sm) return;
      KIV_TRACE(stpTcTrace, 6, "setTcPropTree setting tcProp for ", other->name());
      other->mstiPortStatus()->tcPropIs(true);
      // A port in INACTIVE that does not learn leaves tcProp for LEARNING to clear, and its
      // learning is a write it hears: a run now would take nothing.
      if (other->tcSmState() == MstiPortSm::tcInactive && !other->mstiPortStatus()->learn()) {
         return;
      }
      other->epochInc(1);
   });
}

void updateTopologyChangeStats(MstiPortSm* sm) {
   Kiv::Ptr<MstiStatus> msti = sm->mstiSm()->msti();
   msti->lastTopologyChangeIs(std::floor(Kiv::now()));
   msti->tcnCountInc(1);
   msti->lastTopologyChangePortIs(sm->name());
}

} // namespace Stp
