// Port Information (802.1Q-2005 13.32), both halves: the receive half takes one tree's
// part of a received BPDU (rcvInfo and the record procedures, one message at a time);
// the UPDATE step takes a selected port's designated information as its own once role
// selection has set updtInfo. It owns, in the tree port's status, the port priority
// vector and times, infoIs, the received flags and rcvdInfoWhile; it is entered by Port
// Receive and by the tree's role selection, and wakes Port Role Selection (reselect),
// the tree port's role transitions and topology change, and Port Transmit (newInfo).
#include "engine/MstPortSm.h"

#include <cmath>

#include "engine/MstSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "engine/TreePortHelpers.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

namespace Stp {

namespace {

// Not in the standard: an agreement answers the information the port sends now only
// when it names the same root. One sent for older information, still in flight when the
// port took new information after a root change, would otherwise let the port forward
// while the neighbour has not synced to the new root (802.1Q-2005 13.26.9 checks this
// for an MSTI message against its CIST information, not for the CIST's own). Such an
// agreement counts as none.
MstiBpduInfo agreementForPortInfo(const MstiPortSm* sm, MstiBpduInfo info) {
   if (!info.flags().agreement() || !sm->mstiSm()->cist()) return info;
   const PriorityVector& port = sm->mstiPortStatus()->portPriority();
   bool sameRoot = info.cistRootBridgeId() == port.cistRootBridgeId();
   if (sameRoot) return info;
   KIV_TRACE(stpTraceHandle(), 6, "Agreement for another root ignored on ",
             mstiPortSmTraceName(sm));
   RstpBpduFlags flags = info.flags();
   flags.agreementIs(false);
   info.flagsIs(flags);
   return info;
}

// The outcome as the receive trace names it.
const char* rcvInfoTypeTraceName(RcvInfoType type) {
   return type == InferiorDesignatedInfo ? "InferriorDesignatedInfo" : rcvInfoTypeName(type);
}

void doOwnBpdu(MstiPortSm* sm, const MstiBpduInfo& info);

} // namespace

const char* rcvInfoTypeName(RcvInfoType type) {
   switch (type) {
   case SuperiorDesignatedInfo: return "SuperiorDesignatedInfo";
   case RepeatedDesignatedInfo: return "RepeatedDesignatedInfo";
   case InferiorDesignatedInfo: return "InferiorDesignatedInfo";
   case InferiorRootAlternateInfo: return "InferiorRootAlternateInfo";
   case OtherInfo: return "OtherInfo";
   }
   return "RcvInfoType(?)";
}

// The receive half, one message at a time.

namespace {

// Three times a hello time, formed in seconds rather than on the two-byte protocol
// time, which a hello time above 85 s would overflow. A hello time below one second
// counts as one, as the CIST stores a received one: a hello time of 0 must not make
// a timer expire at once.
Kiv::Seconds threeHelloTimes(TimerVal hello) { return 3.0 * helloTimeSeconds(hello); }

bool designatedRole(const MstiBpduInfo& info, bool rstpBpdu) {
   return !rstpBpdu || info.flags().portRole() == RstpBpduFlags::designated;
}

// Runs `f` on every MSTI tree port of the port. The size is read again at each step, so
// a tree port added or removed meanwhile never takes the walk past the array.
template <class F> void forEachMstiOfPort(const MstiPortSm* sm, F&& f) {
   const auto& trees = sm->mstPortSm()->sortedMstiPortSmEntries();
   for (size_t i = 0; i < trees.size(); ++i) f(trees[i].value.ptr());
}

// Writes `value` into the flag of every MSTI tree port of the port that differs, marking
// each written machine out of date; true when any was written.
template <class Get, class Set>
bool copyToMstis(MstiPortSm* sm, bool value, Get get, Set set, const char* what) {
   bool changed = false;
   forEachMstiOfPort(sm, [&](MstiPortSm* m) {
      MstiPortStatus& ps = *m->mstiPortStatus();
      if (get(ps) == value) return;
      KIV_TRACE(stpTraceHandle(), 7, what, mstiPortSmTraceName(sm), " updating ",
                m->mstiSm()->name());
      m->unstableGenIdInc(1);
      set(ps, value);
      m->epochInc(1);
      changed = true;
   });
   return changed;
}

} // namespace

VectorSuperiorResult compareNewMessagePriorityVec(MstiPortSm* sm, const PriorityVector& msg) {
   const PriorityVector& port = sm->mstiPortStatus()->portPriority();
   // A repeat, the common case, is told by equality alone: the ordering is strong.
   if (priorityVectorEqual(msg, port)) return vectorSame;
   switch (priorityVectorCmp(msg, port)) {
   case vectorCmpBetter: return vectorBetter;
   case vectorCmpEqual: return vectorSame;
   case vectorCmpWorse: break;
   }
   bool sameDesignatedPort = msg.bridgeId().addr() == port.bridgeId().addr() &&
                             msg.portId().number() == port.portId().number();
   return sameDesignatedPort ? vectorWorseSameDesignatedPort : vectorWorse;
}

namespace {

void recordMsgPriorityAndTimes(MstiPortSm* sm, const PriorityVector& msg, const TimesVector& times,
                               bool* epochIncNeeded) {
   sm->unstableGenIdInc(1);
   *epochIncNeeded = true;
   sm->mstiPortStatus()->msgPriorityIs(msg);
   sm->mstiPortStatus()->msgTimesIs(times);
}

// Not in the standard: information about this bridge under an old bridge priority went
// round and came back, and must not be taken for a better root.
bool staleSelf(MstiPortSm* sm, const PriorityVector& msg) {
   const BridgeId own = sm->mstiSm()->msti()->bridgeId();
   auto stale = [&own](const BridgeId& id) {
      return id.addr() == own.addr() && id.priority() != own.priority();
   };
   return (sm->mstiSm()->cist() && stale(msg.cistRootBridgeId())) ||
          stale(msg.regionalRootBridgeId());
}

// Not in the standard: a message that repeats the port's information, only older, within
// three hello times of the last designated information, counts as a repeat.
bool ageOnly(MstiPortSm* sm, const TimesVector& msg, Kiv::Seconds now) {
   const TimesVector& port = sm->mstiPortStatus()->portTimes();
   return port.messageAge() < msg.messageAge() && port.maxAge() == msg.maxAge() &&
          port.forwardDelay() == msg.forwardDelay() && port.helloTime() == msg.helloTime() &&
          port.remainingHops() == msg.remainingHops() &&
          now - sm->lastDesignatedInfoTime() < 3.0 * port.helloTime().inSeconds();
}

void traceInferior(MstiPortSm* sm, const MstiBpduInfo& info) {
   KIV_TRACE(stpTraceHandle(), 2,
             "rcvInfo returning InferiorDesignatedInfo for bpduInfo: ", mstiPortSmTraceName(sm),
             " my bridge id ", sm->mstiSm()->msti()->bridgeId(), " msti ", sm->mstiSm()->name(),
             " cist bridge id ", info.cistRootBridgeId(), " reg bridge id ",
             info.regionalRootBridgeId());
}

} // namespace

namespace {

RcvInfoType rcvInfoAt(MstiPortSm* sm, const MstiBpduInfo& info, bool rstpBpdu,
                      const PriorityVector& msg, const TimesVector& times, Kiv::Seconds now,
                      bool* epochIncNeeded) {
   VectorSuperiorResult cmp = compareNewMessagePriorityVec(sm, msg);
   auto stamp = [sm, now] { sm->lastDesignatedInfoTimeIs(now); };
   if (designatedRole(info, rstpBpdu)) {
      switch (cmp) {
      case vectorBetter:
      case vectorWorseSameDesignatedPort:
         recordMsgPriorityAndTimes(sm, msg, times, epochIncNeeded);
         if (staleSelf(sm, msg)) {
            traceInferior(sm, info);
            return InferiorDesignatedInfo;
         }
         stamp();
         return SuperiorDesignatedInfo;
      case vectorSame:
         if (timesVectorEqual(times, sm->mstiPortStatus()->portTimes())) {
            stamp();
            return RepeatedDesignatedInfo;
         }
         if (ageOnly(sm, times, now)) return RepeatedDesignatedInfo;
         recordMsgPriorityAndTimes(sm, msg, times, epochIncNeeded);
         stamp();
         return SuperiorDesignatedInfo;
      case vectorWorse:
         recordMsgPriorityAndTimes(sm, msg, times, epochIncNeeded);
         traceInferior(sm, info);
         return InferiorDesignatedInfo;
      }
   }
   if (info.flags().portRole() == RstpBpduFlags::master) return OtherInfo;
   return cmp == vectorBetter ? OtherInfo : InferiorRootAlternateInfo;
}

} // namespace

RcvInfoType rcvInfo(MstiPortSm* sm, const MstiBpduInfo& info, bool rstpBpdu,
                    const PriorityVector& msg, const TimesVector& times, bool* epochIncNeeded) {
   return rcvInfoAt(sm, info, rstpBpdu, msg, times, Kiv::now(), epochIncNeeded);
}

BpduReceipt bpduReceipt(const MstiPortSm* sm, bool rstpBpdu) {
   BpduReceipt r;
   r.now = Kiv::now();
   r.rstpBpdu = rstpBpdu;
   const StpiPortStatus& port = *sm->portStatus();
   r.rcvdInternal = port.rcvdInternal();
   r.operPointToPointMac = port.operPointToPointMac();
   r.rstpVersion = rstpVersion(sm->stpConfig());
   return r;
}

namespace {

bool masteredValue(const MstiBpduInfo& info, const BpduReceipt& rx) {
   return rx.rstpBpdu && info.flags().masterFlag() && rx.operPointToPointMac;
}

void recordMasteredMsti(MstiPortSm* sm, const MstiBpduInfo& info, const BpduReceipt& rx) {
   bool value = masteredValue(info, rx);
   MstiPortStatus* ps = sm->mstiPortStatus().ptr();
   if (ps->mastered() == value) return;
   KIV_TRACE(stpTraceHandle(), 6, "Recording master flag for ", mstiPortSmTraceName(sm), " ",
             value);
   ps->masteredIs(value);
}

bool updateInfoInternal(MstiPortSm* sm, bool internal) {
   MstiPortStatus* ps = sm->mstiPortStatus().ptr();
   if (ps->infoInternal() == internal) return false;
   sm->unstableGenIdInc(1);
   ps->infoInternalIs(internal);
   sm->mstiSm()->msti()->reselectIs(true);
   ps->selectedIs(false);
   return true;
}

void reselect(MstiPortSm* sm) {
   sm->mstiSm()->msti()->reselectIs(true);
   sm->mstiPortStatus()->selectedIs(false);
}

} // namespace

namespace {

// Whether the port's information has time left to run (802.1Q-2005 13.26 updtRcvdInfoWhile):
// hops inside the region, message age outside.
bool infoValid(const MstiPortSm* sm, bool rcvdInternal, const TimesVector& cist) {
   if (rcvdInternal) return sm->mstiPortStatus()->portTimes().remainingHops() > 1;
   // Whole seconds, a half rounding up, as 802.1Q-2005 13.26 updtRcvdInfoWhile counts them.
   double age = std::floor(cist.messageAge().inSeconds() + 0.5);
   return age + 1.0 <= cist.maxAge().inSeconds();
}

// `now`: the BPDU's receive time, from which the information's three hello times run.
bool updtRcvdInfoWhile(MstiPortSm* sm, bool rcvdInternal, Kiv::Seconds now) {
   const TimesVector& cist = cistPortTimes(sm);
   bool valid = infoValid(sm, rcvdInternal, cist);
   if (valid) {
      sm->rcvdInfoWhileRestart(threeHelloTimes(cist.helloTime()), now);
   } else {
      sm->doSetTimer(MstiPortSm::rcvdInfoWhileId, Kiv::infiniteSeconds, now);
   }
   return valid;
}

} // namespace

bool updtRcvdInfoWhile(MstiPortSm* sm) {
   return updtRcvdInfoWhile(sm, sm->portStatus()->rcvdInternal(), Kiv::now());
}

bool recordDispute(MstiPortSm* sm, const RstpBpduFlags& flags) {
   if (!flags.learning()) return false;
   MstiPortStatus* ps = sm->mstiPortStatus().ptr();
   sm->unstableGenIdInc(1);
   ps->disputedIs(true);
   ps->agreedIs(false);
   if (!sm->mstiSm()->cist()) return true;
   // A dispute on the CIST disputes every tree of the port, from any region.
   forEachMstiOfPort(sm, [](MstiPortSm* m) {
      MstiPortStatus& mps = *m->mstiPortStatus();
      if (mps.disputed() && !mps.agreed()) return;
      m->unstableGenIdInc(1);
      mps.disputedIs(true);
      mps.agreedIs(false);
      m->epochInc(1);
   });
   return true;
}

namespace {

bool recordProposal(MstiPortSm* sm, const RstpBpduFlags& flags, bool cist) {
   auto role = flags.portRole();
   if (role != RstpBpduFlags::designated && role != RstpBpduFlags::master) return false;
   MstiPortStatus* ps = sm->mstiPortStatus().ptr();
   bool changed = false;
   if (flags.proposal() && !ps->proposed()) {
      sm->unstableGenIdInc(1);
      ps->proposedIs(true);
      changed = true;
   }
   if (!cist) return changed;
   KIV_TRACE(stpTraceHandle(), 6, "recordProposal: ", mstiPortSmTraceName(sm), " checking mstis");
   // 802.1Q-2005 13.26 recordProposal: a CIST proposal is one for every MSTI of the port, whatever
   // region it came from; the copy carries a clear proposed as well.
   bool copied = copyToMstis(
       sm, ps->proposed(), [](const MstiPortStatus& m) { return m.proposed(); },
       [](MstiPortStatus& m, bool v) { m.proposedIs(v); }, "recordProposal: ");
   return changed || copied;
}

// Whether the message's agreement counts (802.1Q-2005 13.26 recordAgreement).
bool agreementHolds(const MstiPortSm* sm, const MstiBpduInfo& info, const BpduReceipt& rx,
                    bool cist) {
   if (!info.flags().agreement() || !rx.rstpVersion || !rx.operPointToPointMac) return false;
   if (cist) return true;
   // An MSTI agreement counts only for the CIST information it was sent with.
   const MstiPortSm* c = sm->mstPortSm()->cistMstiPortSm().ptr();
   if (!c) return false;
   const PriorityVector& cistPort = c->mstiPortStatus()->portPriority();
   return sameBridgeId(cistPort.cistRootBridgeId(), info.cistRootBridgeId()) &&
          cistPort.extRootPathCost() == info.cistExtRootPathCost() &&
          sameBridgeId(cistPort.regionalRootBridgeId(), info.cistRegionalRootBridgeId());
}

bool recordAgreement(MstiPortSm* sm, const MstiBpduInfo& info, const BpduReceipt& rx, bool cist) {
   MstiPortStatus* ps = sm->mstiPortStatus().ptr();
   bool ok = agreementHolds(sm, info, rx, cist);
   bool changed = false;
   if (ok) {
      if (!ps->agreed() || ps->proposing()) {
         sm->unstableGenIdInc(1);
         ps->agreedIs(true);
         ps->proposingIs(false);
         changed = true;
      }
   } else if (ps->agreed()) {
      KIV_TRACE(stpTraceHandle(), 7, "recordAgreement: ", mstiPortSmTraceName(sm),
                " reset agreement");
      sm->unstableGenIdInc(1);
      ps->agreedIs(false);
      changed = true;
   }
   if (!cist || rx.rcvdInternal) return changed;
   // From another region the CIST's agreement stands for every MSTI of the port.
   KIV_TRACE(stpTraceHandle(), 6, "recordAgreement: ", mstiPortSmTraceName(sm), " checking mstis");
   bool agreed = ps->agreed(), proposing = ps->proposing();
   forEachMstiOfPort(sm, [&](MstiPortSm* m) {
      MstiPortStatus& mps = *m->mstiPortStatus();
      if (mps.agreed() == agreed && mps.proposing() == proposing) {
         KIV_TRACE(stpTraceHandle(), 7, "recordAgreement: ", mstiPortSmTraceName(m), " skipping ",
                   m->mstiSm()->name());
         return;
      }
      KIV_TRACE(stpTraceHandle(), 7, "recordAgreement: ", mstiPortSmTraceName(m), " updating ",
                m->mstiSm()->name());
      m->unstableGenIdInc(1);
      mps.agreedIs(agreed);
      mps.proposingIs(proposing);
      m->epochInc(1);
      changed = true;
   });
   return changed;
}

bool setTcFlags(MstiPortSm* sm, const RstpBpduFlags& flags, bool rcvdInternal, bool cist) {
   MstiPortStatus* ps = sm->mstiPortStatus().ptr();
   bool changed = false;
   if (flags.tc() && !ps->rcvdTc()) {
      sm->unstableGenIdInc(1);
      ps->rcvdTcIs(true);
      KIV_TRACE(stpTcTrace, 5, "setTcFlags set rcvdTc for ", mstiPortSmTraceName(sm));
      if (cist && !rcvdInternal) {
         forEachMstiOfPort(sm, [](MstiPortSm* m) {
            MstiPortStatus& mps = *m->mstiPortStatus();
            if (mps.rcvdTc()) return;
            m->unstableGenIdInc(1);
            mps.rcvdTcIs(true);
            m->epochInc(1);
         });
      }
      changed = true;
   }
   if (flags.tcAck() && cist) {
      sm->unstableGenIdInc(1);
      sm->portStatus()->rcvdTcAckIs(true);
      changed = true;
   }
   return changed;
}

} // namespace

bool recordProposal(MstiPortSm* sm, const RstpBpduFlags& flags) {
   return recordProposal(sm, flags, sm->mstiSm()->cist());
}

bool recordAgreement(MstiPortSm* sm, const MstiBpduInfo& info) {
   return recordAgreement(sm, info, bpduReceipt(sm, true), sm->mstiSm()->cist());
}

bool setTcFlags(MstiPortSm* sm, const RstpBpduFlags& flags) {
   return setTcFlags(sm, flags, sm->portStatus()->rcvdInternal(), sm->mstiSm()->cist());
}

bool handleConfigBpdu(MstiPortSm* sm, const MstiBpduInfo& info, bool rstpBpdu) {
   return handleConfigBpdu(sm, info, bpduReceipt(sm, rstpBpdu), sm->mstiSm()->cist());
}

namespace {

// The internal root path cost of the message's priority vector: none from outside the
// region.
PathCost messageIntRootPathCost(const MstiBpduInfo& info, const BpduReceipt& rx) {
   return rx.rcvdInternal ? info.intRootPathCost() : PathCost(0);
}

// Not in the standard: loop guard, bridge assurance and root guard, for a message that
// rcvInfo classified as `type`. True when root guard takes the message: the port's
// information stays as it is.
bool rootGuardTakes(MstiPortSm* sm, const MstiBpduInfo& info, RcvInfoType type,
                    bool* epochIncNeeded) {
   MstiPortStatus* ps = sm->mstiPortStatus().ptr();
   if (ps->loopGuardInconsistent()) {
      sm->unstableGenIdInc(1);
      *epochIncNeeded = true;
      ps->loopGuardInconsistentIs(false);
   }
   if (ps->bridgeAssuranceStatus()) {
      sm->doSetTimer(MstiPortSm::bridgeAssuranceTimerId, threeHelloTimes(info.helloTime()));
      if (ps->bridgeAssureInconsistent()) {
         sm->unstableGenIdInc(1);
         ps->bridgeAssureInconsistentIs(false);
         *epochIncNeeded = true;
      }
   }
   if (ps->guardStatus() != MstiPortStatus::guardRoot_ ||
       (type != SuperiorDesignatedInfo && type != RepeatedDesignatedInfo)) {
      return false;
   }
   if (!ps->rootGuardInconsistent()) {
      sm->unstableGenIdInc(1);
      ps->rootGuardInconsistentIs(true);
      *epochIncNeeded = true;
      ps->infoIsIs(MstiPortStatus::infoAged_);
      reselect(sm);
   }
   sm->doSetTimer(MstiPortSm::rootGuardInfoWhileId, threeHelloTimes(cistPortTimes(sm).helloTime()));
   return true;
}

// A designated MSTI message that repeats the tree port's received information and that
// the receive would take without writing anything but the time it was last heard and
// rcvdInfoWhile's new time. Each term is one step of the receive writing nothing; a
// message that fails any takes the whole way.
bool plainMstiRepeat(const MstiPortSm* sm, const MstiPortStatus& ps, const MstiBpduInfo& info,
                     const BpduReceipt& rx, const TimesVector& times,
                     const TimesVector& cistTimes) {
   const RstpBpduFlags flags = info.flags();
   // rcvInfo: RepeatedDesignatedInfo of received information (of the port's own it is
   // a loop). The message's vector is compared where it lies: an MSTI's has the CIST part
   // of a vector formed empty.
   const PriorityVector& port = ps.portPriority();
   const PriorityVector empty;
   if (!designatedRole(info, rx.rstpBpdu) || ps.infoIs() != MstiPortStatus::infoReceived_ ||
       !sameBridgeId(info.regionalRootBridgeId(), port.regionalRootBridgeId()) ||
       !sameBridgeId(info.bridgeId(), port.bridgeId()) || info.portId() != port.portId() ||
       messageIntRootPathCost(info, rx) != port.intRootPathCost() ||
       !sameBridgeId(port.cistRootBridgeId(), empty.cistRootBridgeId()) ||
       port.extRootPathCost() != empty.extRootPathCost() ||
       !timesVectorEqual(times, ps.portTimes())) {
      return false;
   }
   if (ps.mastered() != masteredValue(info, rx)) return false;
   // The guards.
   if (ps.loopGuardInconsistent() || ps.bridgeAssuranceStatus() ||
       ps.guardStatus() == MstiPortStatus::guardRoot_) {
      return false;
   }
   // updateInfoInternal, recordProposal, setTcFlags.
   if (ps.infoInternal() != rx.rcvdInternal || (flags.proposal() && !ps.proposed()) ||
       (flags.tc() && !ps.rcvdTc())) {
      return false;
   }
   // recordAgreement.
   if (agreementHolds(sm, info, rx, false) ? !ps.agreed() || ps.proposing() : ps.agreed()) {
      return false;
   }
   return infoValid(sm, rx.rcvdInternal, cistTimes);
}

} // namespace

bool handleConfigBpdu(MstiPortSm* sm, const MstiBpduInfo& info, const BpduReceipt& rx, bool cist) {
   // The port machine's bridge is the tree's: its epoch flag is read without the tree.
   KIV_ASSERT(sm->mstPortSm()->mstSm()->epochIncRunning());
   const bool rstpBpdu = rx.rstpBpdu;
   // Part of the receive contract: an 802.1D BPDU's flags are masked to bits 0 and 7.
   if (!rstpBpdu && (info.flags().value() & ~0x81)) return false;
   // A tree port refused at its start (a port number above 4095) stays out of the tree.
   if (!sm->initialized()) {
      KIV_TRACE(stpTraceHandle(), 6, "handleConfigBpdu: ", mstiPortSmTraceName(sm),
                " not started, message ignored");
      return false;
   }
   MstiPortStatus* ps = sm->mstiPortStatus().ptr();
   bool epochIncNeeded = false;

   TimesVector times;
   if (cist) {
      times.messageAgeIs(info.messageAge());
      times.maxAgeIs(info.maxAge());
      times.forwardDelayIs(info.fwdDelay());
      times.helloTimeIs(info.helloTime());
   }
   times.remainingHopsIs(info.remainingHops());

   // A plain repeat of an MSTI's information is stamped, traced and given its new time,
   // and nothing else: every other step would write nothing.
   const TimesVector& cistTimes = cistPortTimes(sm);
   const bool plainRepeat = !cist && plainMstiRepeat(sm, *ps, info, rx, times, cistTimes);
   RcvInfoType type = RepeatedDesignatedInfo;
   if (plainRepeat) {
      sm->lastDesignatedInfoTimeIs(rx.now);
   } else {
      PriorityVector msg;
      if (cist) {
         msg.cistRootBridgeIdIs(info.cistRootBridgeId());
         msg.extRootPathCostIs(info.cistExtRootPathCost());
      }
      msg.regionalRootBridgeIdIs(info.regionalRootBridgeId());
      msg.intRootPathCostIs(messageIntRootPathCost(info, rx));
      msg.bridgeIdIs(info.bridgeId());
      msg.portIdIs(info.portId());
      type = rcvInfoAt(sm, info, rstpBpdu, msg, times, rx.now, &epochIncNeeded);
      recordMasteredMsti(sm, info, rx);
   }
   KIV_TRACE(stpTraceHandle(), 6, "handleConfigBpdu: ", mstiPortSmTraceName(sm), " ",
             rcvInfoTypeName(type), " rcvdInternal ", rx.rcvdInternal);
   if (!plainRepeat && rootGuardTakes(sm, info, type, &epochIncNeeded)) return epochIncNeeded;

   KIV_TRACE(stpTraceHandle(), 6, "handleConfigBpdu:", rcvInfoTypeTraceName(type), " from ",
             info.bridgeId().addr(), " on ", mstiPortSmTraceName(sm));
   if (plainRepeat) {
      sm->rcvdInfoWhileRestart(threeHelloTimes(cistTimes.helloTime()), rx.now);
      return false;
   }
   if (type != RepeatedDesignatedInfo) {
      KIV_TRACE(stpTraceHandle(), 7, "port priority vector: ", ps->portPriority());
   }
   switch (type) {
   case SuperiorDesignatedInfo: {
      updateInfoInternal(sm, rx.rcvdInternal);
      ps->agreedIs(false);
      ps->proposingIs(false);
      recordProposal(sm, info.flags(), cist);
      setTcFlags(sm, info.flags(), rx.rcvdInternal, cist);
      bool better = ps->infoIs() == MstiPortStatus::infoReceived_ &&
                    priorityVectorCmp(ps->msgPriority(), ps->portPriority()) != vectorCmpWorse;
      ps->agreeIs(ps->agree() && better);
      recordAgreement(sm, info, rx, cist);
      ps->syncedIs(ps->synced() && ps->agreed());
      sm->unstableGenIdInc(1);
      ps->portPriorityIs(ps->msgPriority());
      TimesVector portTimes = ps->msgTimes();
      // Not in the standard: a received hello time below one second is stored as one.
      if (cist && portTimes.helloTime().seconds() == 0) portTimes.helloTimeIs(TimerVal(1, 0));
      sm->unstableGenIdInc(1);
      ps->portTimesIs(portTimes);
      if (updtRcvdInfoWhile(sm, rx.rcvdInternal, rx.now)) {
         ps->infoIsIs(MstiPortStatus::infoReceived_);
      } else {
         KIV_TRACE(stpTraceHandle(), 5, "Port ", mstiPortSmTraceName(sm),
                   " rx messageAge expired bpdu");
         ps->infoIsIs(MstiPortStatus::infoAged_);
      }
      reselect(sm);
      break;
   }
   case RepeatedDesignatedInfo: {
      // A repeat of information the port never held (a crafted message equal to the
      // port's initial vector) ends here, keeping what was written so far.
      auto infoIs = ps->infoIs();
      if (infoIs != MstiPortStatus::infoReceived_ && infoIs != MstiPortStatus::infoMine_) {
         KIV_TRACE(stpTraceHandle(), 3, "handleConfigBpdu: ", mstiPortSmTraceName(sm),
                   " repeated info while infoIs ", infoIs, ", ignored");
         break;
      }
      bool internal = updateInfoInternal(sm, rx.rcvdInternal);
      bool proposal = recordProposal(sm, info.flags(), cist);
      bool tc = setTcFlags(sm, info.flags(), rx.rcvdInternal, cist);
      bool agreement = recordAgreement(sm, info, rx, cist);
      epochIncNeeded = epochIncNeeded || internal || proposal || tc || agreement;
      if (!updtRcvdInfoWhile(sm, rx.rcvdInternal, rx.now)) {
         sm->unstableGenIdInc(1);
         epochIncNeeded = true;
         ps->infoIsIs(MstiPortStatus::infoAged_);
         reselect(sm);
      } else if (ps->infoIs() == MstiPortStatus::infoMine_) {
         doOwnBpdu(sm, info);
         epochIncNeeded = true;
      }
      break;
   }
   case InferiorDesignatedInfo:
      epochIncNeeded = recordDispute(sm, info.flags()) || epochIncNeeded;
      break;
   case InferiorRootAlternateInfo: {
      if (ps->rootGuardInconsistent()) {
         sm->unstableGenIdInc(1);
         ps->rootGuardInconsistentIs(false);
         epochIncNeeded = true;
      }
      bool agreement = recordAgreement(sm, agreementForPortInfo(sm, info), rx, cist);
      bool tc = setTcFlags(sm, info.flags(), rx.rcvdInternal, cist);
      epochIncNeeded = epochIncNeeded || agreement || tc;
      break;
   }
   case OtherInfo: break;
   }
   return epochIncNeeded;
}

namespace {

// Not in the standard: a port that hears itself blocks until the operator acts.
// The message carries the port's own designated priority vector, which only this port
// sends: the port is looped back to itself. It keeps the information, which never ages,
// so the port stays blocked until the operator acts.
void doOwnBpdu(MstiPortSm* sm, const MstiBpduInfo& info) {
   KIV_TRACE(stpTraceHandle(), 5, "Port ", mstiPortSmTraceName(sm),
             " rx our own bpdu (Is port in loopback?)");
   if (logSpanTreeIntf(sm->stpConfig()->spanTreeLogging(), sm->portConfig()->spanTreeLogging())) {
      Kiv::log(interfaceSelfLoopedLog, sm->name(), info.bridgeId().addr().stringValue(),
               U16(info.portId().number().value()));
   }
   sm->unstableGenIdInc(1);
   sm->mstiPortStatus()->infoIsIs(MstiPortStatus::infoReceived_);
   sm->portStatus()->operEdgePortIs(false);
   sm->doSetTimer(MstiPortSm::rcvdInfoWhileId, Kiv::infiniteSeconds);
   sm->mstPortSm()->doSetTimer(MstPortSm::edgeDelayWhileId, Kiv::infiniteSeconds);
   reselect(sm);
}

} // namespace

// AGED (802.1Q-2005 13.32): the neighbour has not repeated its information for three
// hello times. The recorded port priority and times stay; role selection makes the port
// designated. A loop-guard port that is not designated is held discarding instead of
// taking its new role to forwarding.
void MstiPortSm::handleRcvdInfoWhile() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   if (rcvdInfoWhileMovedOn()) return;
   Kiv::Ptr<MstiPortStatus> status = mstiPortStatus();
   // The timer runs only while received information is held and not being replaced. An
   // expiry delivered late, after the information was replaced or aged another way, or
   // one that a crafted message left behind, finds nothing to age.
   if (status->infoIs() != MstiPortStatus::infoReceived_ || status->updtInfo()) {
      KIV_TRACE(stpTraceHandle(), 3, "rcvdInfoWhile expiry ignored for ", mstiPortSmTraceName(this),
                ": infoIs ", status->infoIs(), " updtInfo ", status->updtInfo());
      rcvdInfoWhileStateIs(timerExpired);
      return;
   }
   KIV_TRACE(stpTraceHandle(), 7, "rcvdInfoWhile expired for ", mstiPortSmTraceName(this));
   unstableGenIdInc(1);
   status->infoIsIs(MstiPortStatus::infoAged_);
   if (status->guardStatus() == MstiPortStatus::guardLoop_ &&
       status->role() != MstiPortStatus::designated_) {
      KIV_TRACE(stpTraceHandle(), 0, "entering inconsistent for ", mstiPortSmTraceName(this));
      unstableGenIdInc(1);
      status->loopGuardInconsistentIs(true);
   }
   reselect(this);
   rcvdInfoWhileStateIs(timerExpired);
   epochIncNextTurn();
}

// The UPDATE state of the Port Information machine (802.1Q-2005 13.32): a selected port
// with updtInfo takes the designated information as its own and has it sent.
void updateInfo(MstiPortSm* port) {
   const MstiPortStatus& s = *port->mstiPortStatus();
   updateInfo(port,
              s.infoIs() == MstiPortStatus::infoMine_ &&
                  priorityVectorCmp(s.designatedPriority(), s.portPriority()) != vectorCmpWorse);
}

void updateInfo(MstiPortSm* port, bool designatedNotWorse) {
   MstiPortStatus* s = port->mstiPortStatus().ptr();
   port->proposingWithdraw();
   s->proposedIs(false);
   bool betterOrSameInfo = s->infoIs() == MstiPortStatus::infoMine_ && designatedNotWorse;
   s->agreedIs(s->agreed() && betterOrSameInfo);
   if (!s->agreed()) port->syncedWithdraw();
   s->portPriorityIs(s->designatedPriority());
   s->portTimesIs(s->designatedTimes());
   s->updtInfoIs(false);
   s->infoIsIs(MstiPortStatus::infoMine_);
   port->doSetTimer(MstiPortSm::rcvdInfoWhileId, Kiv::infiniteSeconds);
   port->mstPortSm()->newInfoIs(true);
}

} // namespace Stp
