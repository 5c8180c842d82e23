// The port machine: what 802.1Q-2005 keeps per port rather than per tree. It owns the
// port's five timers and its BPDU counters, watches the port's configuration and status,
// receives BPDUs (13.28, with the receive half of Port Information, 13.32, for each
// tree), sends them (Port Transmit, 13.31, under the hello timer and the transmit hold
// count) and wakes the port's tree-port machines and the bridge machine's epoch.
// Protocol migration (13.29) and bridge detection (13.30) are there only as far as the
// rest needs them so far, and the MST-PVST border not yet.
#include "engine/MstPortSm.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "brel/TimerWheel.h"
#include "codec/BpduFraming.h"
#include "engine/MstSm.h"
#include "engine/MstiSm.h"
#include "engine/Reactor.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"
#include "port/StpPortSm.h"
#include "weln/IntfId.h"

namespace Stp {

class MstPortSm::KivPortConfig
    : public Reactor<MstPortSm::KivPortConfig, MstPortSm, const PortConfig> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {PortConfig::adminPointToPointMacAttrId, &MstPortSm::handleAdminPointToPoint},
       {PortConfig::autoEdgePortAttrId, &MstPortSm::handleAutoEdge},
       {PortConfig::mcheckVerAttrId, &MstPortSm::handleMcheckVer},
   };
   static constexpr Handler repointOrder[] = {
       &MstPortSm::handleMcheckVer, &MstPortSm::handleAdminPointToPoint,
       &MstPortSm::handleAutoEdge};
   void onAdminPointToPointMac() override { enter(PortConfig::adminPointToPointMacAttrId); }
   void onAutoEdgePort() override { enter(PortConfig::autoEdgePortAttrId); }
   void onMcheckVer() override { enter(PortConfig::mcheckVerAttrId); }
};

class MstPortSm::KivPortStatus
    : public KeyedReactor<MstPortSm::KivPortStatus, MstPortSm, StpiPortStatus, InstanceId> {
public:
   using KeyedReactor::KeyedReactor;
   static constexpr Kiv::AttributeId keyedId = StpiPortStatus::helloWhenRequestAttrId;
   static constexpr KeyedHandler keyedHandler = &MstPortSm::handleHelloWhenRequest;
   static constexpr Handler wholeHandler = &MstPortSm::handleHelloWhenRequest;
   static constexpr Entry entries[] = {
       {StpiPortStatus::helloWhenRequestAttrId, nullptr},
       {StpiPortStatus::mstpRegionPvstBorderAttrId, &MstPortSm::handleMstpRegionPvstBorder},
   };
   static constexpr Handler repointOrder[] = {wholeHandler,
                                              &MstPortSm::handleMstpRegionPvstBorder};
   void onHelloWhenRequest(InstanceId id) override { enterKeyed(id); }
   void onHelloWhenRequest() override { enterWhole(); }
   void onMstpRegionPvstBorder() override { enter(StpiPortStatus::mstpRegionPvstBorderAttrId); }
};

// The five timers, each with its expiry handler.
class MstPortSm::KivEdgeDelayWhile
    : public TimerReactor<KivEdgeDelayWhile, MstPortSm, const Brel::TimerWheel,
                          &MstPortSm::handleEdgeDelayWhile> {
public:
   using TimerReactor::TimerReactor;
};
class MstPortSm::KivHelloWhen : public TimerReactor<KivHelloWhen, MstPortSm, const Brel::TimerWheel,
                                                    &MstPortSm::handleHelloWhen> {
public:
   using TimerReactor::TimerReactor;
};
class MstPortSm::KivMDelayWhile
    : public TimerReactor<KivMDelayWhile, MstPortSm, const Brel::TimerWheel,
                          &MstPortSm::handleMDelayWhile> {
public:
   using TimerReactor::TimerReactor;
};
class MstPortSm::KivMstPvstBorderInconWhile
    : public TimerReactor<KivMstPvstBorderInconWhile, MstPortSm, const Brel::TimerWheel,
                          &MstPortSm::handleMstPvstBorderInconWhile> {
public:
   using TimerReactor::TimerReactor;
};
class MstPortSm::KivMstPvstTxTimer
    : public TimerReactor<KivMstPvstTxTimer, MstPortSm, const Brel::TimerWheel,
                          &MstPortSm::doMstPvstTx> {
public:
   using TimerReactor::TimerReactor;
};
class MstPortSm::KivTxHoldRelease
    : public TimerReactor<KivTxHoldRelease, MstPortSm, const Brel::TimerWheel,
                          &MstPortSm::handleTxHoldRelease> {
public:
   using TimerReactor::TimerReactor;
};

MstPortSm::MstPortSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
                     SmRunMode smRunMode, const Kiv::Ptr<const PortConfig>& portConfig,
                     const Kiv::Ptr<StpiPortStatus>& portStatus, PortSm* portSm,
                     Bridging::VlanIdOrNone vlanId,
                     const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig,
                     const Kiv::Ptr<const Brel::TimerWheel>& edgeDelayWhile,
                     const Kiv::Ptr<const Brel::TimerWheel>& helloWhen,
                     const Kiv::Ptr<const Brel::TimerWheel>& mDelayWhile,
                     const Kiv::Ptr<const Brel::TimerWheel>& mstPvstBorderInconWhile,
                     const Kiv::Ptr<const Brel::TimerWheel>& mstPvstTxTimer, bool stableInit,
                     MstSm* mstSm)
    : EngineMachine(activity), name_(name), smRunMode_(smRunMode), portSm_(portSm),
      vlanId_(vlanId), stpiPortConfig_(stpiPortConfig), stableInit_(stableInit),
      mstSm_(mstSm) {
   if (portConfig) kivPortConfig_ = newPortConfig(portConfig);
   if (portStatus) kivPortStatus_ = newPortStatus(portStatus);
   if (edgeDelayWhile) kivEdgeDelayWhile_ = newEdgeDelayWhile(edgeDelayWhile);
   if (helloWhen) kivHelloWhen_ = newHelloWhen(helloWhen);
   if (mDelayWhile) kivMDelayWhile_ = newMDelayWhile(mDelayWhile);
   if (mstPvstBorderInconWhile) {
      kivMstPvstBorderInconWhile_ = newMstPvstBorderInconWhile(mstPvstBorderInconWhile);
   }
   if (mstPvstTxTimer) kivMstPvstTxTimer_ = newMstPvstTxTimer(mstPvstTxTimer);
   if (helloWhen) kivTxHoldRelease_ = newReactor<KivTxHoldRelease>(this, helloWhen);
}

// No handler runs during teardown; the tree-port machines and mirror objects live on as
// long as their trees hold them.
MstPortSm::~MstPortSm() { kivReactorsDetach(); }

template <class F> void MstPortSm::forEachReactor(F&& f) {
   f(kivPortConfig_);
   f(kivPortStatus_);
   f(kivEdgeDelayWhile_);
   f(kivHelloWhen_);
   f(kivMDelayWhile_);
   f(kivMstPvstBorderInconWhile_);
   f(kivMstPvstTxTimer_);
   f(kivTxHoldRelease_);
}

STP_REACTOR_INPUT(MstPortSm, PortConfig, portConfig)
STP_REACTOR_INPUT(MstPortSm, EdgeDelayWhile, edgeDelayWhile)
STP_REACTOR_INPUT(MstPortSm, HelloWhen, helloWhen)
STP_REACTOR_INPUT(MstPortSm, MDelayWhile, mDelayWhile)
STP_REACTOR_INPUT(MstPortSm, MstPvstBorderInconWhile, mstPvstBorderInconWhile)
STP_REACTOR_INPUT(MstPortSm, MstPvstTxTimer, mstPvstTxTimer)

// A port bound to its status late (after a switchover) catches up with it at once: the
// status handlers run on the first attachment as on a re-point.
Kiv::Ptr<StpiPortStatus> MstPortSm::portStatus() const { return reactorNotifier(kivPortStatus_); }
Kiv::Ptr<MstPortSm::KivPortStatus> MstPortSm::newPortStatus(const Kiv::Ptr<StpiPortStatus>& v) {
   return newReactor<KivPortStatus>(this, v);
}
void MstPortSm::portStatusIs(const Kiv::Ptr<StpiPortStatus>& v) {
   reactorInputIs(this, kivPortStatus_, v, true);
}
Kiv::Ptr<StpiPortStatus> MstPortSm::portStatusDel() { return reactorInputDel(kivPortStatus_); }

void MstPortSm::smRunModeIs(SmRunMode mode) {
   if (mode == smRunMode_) return;
   smRunMode_ = mode;
   handleRunMode(stableInit_);
}

U32 MstPortSm::unstableGenIdInc(U32 amount) {
   if (mstSm_) mstSm_->unstableGenIdInc(amount);
   return 0;
}

// Only increments exist.
void MstPortSm::unstableGenIdIs(U32) { KIV_ASSERT(0); }

Kiv::Seconds configMaxAge(const MstSm* mstSm) {
   Kiv::Ptr<const Config> config = mstSm ? mstSm->config() : nullptr;
   return config ? Kiv::Seconds(config->maxAge()) : 0.0;
}

Kiv::Seconds MstPortSm::configMaxAge() const { return Stp::configMaxAge(mstSm_); }

void MstPortSm::doSetTimer(TimerId id, Kiv::Seconds timeExpiry) {
   auto arm = [timeExpiry](const auto& timer) {
      return timerArm(timer, timeExpiry) ? timerRunning : timerDisabled;
   };
   switch (id) {
   case edgeDelayWhileId: edgeDelayWhileStateIs(arm(kivEdgeDelayWhile_)); break;
   case helloWhenId: helloWhenStateIs(arm(kivHelloWhen_)); break;
   case mDelayWhileId: mDelayWhileStateIs(arm(kivMDelayWhile_)); break;
   case mstPvstBorderInconWhileId:
      mstPvstBorderInconWhileStateIs(arm(kivMstPvstBorderInconWhile_));
      break;
   case mstPvstTxTimerId: mstPvstTxTimerStateIs(arm(kivMstPvstTxTimer_)); break;
   default: KIV_ASSERT(0);
   }
   KIV_TRACE(stpTraceHandle(), 9, "Setting ", id, " for ", name_, " to expire in ", timeExpiry);
}

void MstPortSm::doSetTxHoldRelease(Kiv::Seconds wait) { timerArm(kivTxHoldRelease_, wait); }

void MstPortSm::handleInitialized(bool stableInit) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " stableInit ", stableInit);
   initialized_ = true;
   handleRunMode(stableInit);
   handleAdminPointToPoint();
}

bool rstpVersion(const Kiv::Ptr<const Config>& config) {
   return U8(config->forceProtocolVersion()) > 1;
}

namespace {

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

// ---------------------------------------------------------------------------------
// The frame: the work list, the run step and the run modes.

U32 MstPortSm::epochInc(U32) {
   if (!initialized_) return 0;
   KIV_TRACE(stpEpochTrace, 7, "New epoch for MstPortSm ", name_);
   doSetOutOfDate();
   mstSm_->epochInc(1);
   return 0;
}

void MstPortSm::doSetOutOfDate() {
   if (outOfDate_) return;
   KIV_TRACE(stpEpochTrace, 6, "Setting outofDatePort on MstPortSm ", name_);
   mstSm_->outOfDatePortIs(name_, Kiv::Ptr<MstPortSm>(this));
   outOfDate_ = true;
}

void MstPortSm::doRunSm() {
   KIV_TRACE(stpEpochTrace, 9, "Removing MstPortSm ", name_, " from outofDatePorts on MstSm");
   // The work list may hold the last reference to a machine already removed.
   Kiv::Ptr<MstPortSm> self(this);
   // Off the list before running, so that a change made in the run lists it again.
   mstSm_->outOfDatePortDel(name_);
   outOfDate_ = false;
   KIV_TRACE(stpEpochTrace, 5, "Running port state machines for MstPortSm ", name_);
   for (unsigned pass = 0;; ++pass) {
      if (pass == maxRunSmPasses) {
         KIV_TRACE(stpEpochTrace, 0, "doRunSm: port state machines of ", name_,
                   " still moving after ", pass, " passes");
         break;
      }
      bool migrated = runProtocolMigration(this);
      bool detected = runBridgeDetection(this);
      if (!migrated && !detected) break;
   }
   KIV_TRACE(stpEpochTrace, 7, "Done running port state machines for MstPortSm ", name_);
}

void MstPortSm::doPostInitTasks() { epochInc(1); }

// Designated in the CIST, or failing that in the first MSTI that is.
bool MstPortSm::designatedInSomeTree() const {
   auto designated = [](const Kiv::Ptr<MstiPortInfo>& info) {
      return info && info->mstiPortStatus()->role() == MstiPortStatus::designated_;
   };
   if (designated(cistMstiPortInfo_)) return true;
   for (auto it = sortedMstiPortInfo_.iterator(); it; ++it) {
      if (designated(it.value())) return true;
   }
   return false;
}

void MstPortSm::handleRunMode(bool stableInit) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " stableInit ", stableInit);
   if (!initialized_) return;
   KIV_TRACE(stpTraceHandle(), 8, "MstPortSm::", "handleRunMode", "(stableInit=", stableInit,
             ") SmRunMode is ", smRunMode_, " for ", name_);
   switch (smRunMode_) {
   case smRunModeStandby:
      return;
   case smRunModeSwitchover:
      // A designated port of a settled bridge speaks at once, so that its neighbours
      // keep their agreements across the switchover.
      if (designatedInSomeTree() && mstSm_->status()->stable()) {
         doTxBpdu();
         handleHelloWhenRequest();
      }
      return;
   case smRunModeActive:
      doSetTimer(helloWhenId, Kiv::infiniteSeconds);
      // A machine made without its status (as in standby) has no protocol to start.
      if (!portStatus() || !portConfig()) {
         KIV_TRACE(stpTraceHandle(), 1, "MstPortSm::handleRunMode ", name_,
                   " active without port status or configuration");
         return;
      }
      if (!stableInit) {
         KIV_ASSERT(portStatus()->protocolMigrationState() == StpiPortStatus::checkingRstp_);
         KIV_ASSERT(portStatus()->mstpRegionPvstBorder() == false);
         KIV_ASSERT(portStatus()->mstPvstBorderIncon() == false);
         initProtocolMigration();
         doSetTimer(edgeDelayWhileId, configMaxAge());
         portStatus()->operEdgePortIs(portConfig()->adminEdgePort());
         portStatus()->mcheckVerIs(portConfig()->mcheckVer());
         portStatus()->autoEdgePortIs(portConfig()->autoEdgePort());
      } else {
         // The status of the previous run is taken over as it stands.
         if (portStatus()->protocolMigrationState() != StpiPortStatus::sensing_) {
            doSetTimer(mDelayWhileId, mstSm_->config()->migrateTime());
         }
         if (portStatus()->operEdgePort()) edgeDelayWhileState_ = timerExpired;
         // The pending migration check is taken up by the next run step.
         if (portConfig()->mcheckVer() != portStatus()->mcheckVer()) unstableGenIdInc(1);
         handleHelloWhenRequest();
         if (portStatus()->mstPvstBorderIncon()) {
            KIV_ASSERT(portStatus()->mstpRegionPvstBorder());
            setMstPvstBorderInconWhile(8.0);
         }
      }
      return;
   }
   KIV_TRACE(stpTraceHandle(), 1, "MstPortSm::handleRunMode ", name_, " Unexpected SmRunMode");
   KIV_ASSERT(0);
}

void MstPortSm::doDetectConfigChanges() {
   KIV_TRACE_ENTRY(stpTraceHandle(), " ", name_);
   if (!portStatus()->operEdgePort()) {
      bool received = false;
      for (auto it = mstiPortSm_.iterator(); it && !received; ++it) {
         received = it.value()->mstiPortStatus()->infoIs() == MstiPortStatus::infoReceived_;
      }
      // A neighbour was heard: wait a whole edge delay again before calling it an edge.
      if (received) doSetTimer(edgeDelayWhileId, configMaxAge());
      else edgeDelayWhileState_ = timerExpired;
   }
   handleAdminPointToPoint();
   if (portStatus()->autoEdgePort() != portConfig()->autoEdgePort()) handleAutoEdge();
}

void MstPortSm::handleEdgeDelayWhile() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_ || smRunMode_ != smRunModeActive) return;
   KIV_TRACE(stpPpmTrace, 6, "edgeDelayWhile expired for ", name_);
   edgeDelayWhileState_ = timerExpired;
   unstableGenIdInc(1);
   epochInc(1);
}

void MstPortSm::handleMDelayWhile() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_ || smRunMode_ != smRunModeActive) return;
   KIV_TRACE(stpTraceHandle(), 7, "mDelayWhile expired for ", name_);
   unstableGenIdInc(1);
   mDelayWhileState_ = timerExpired;
   epochInc(1);
}

// The point-to-point value follows the configuration.
void MstPortSm::handleAdminPointToPoint() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_ || smRunMode_ != smRunModeActive || !portStatus()) return;
   auto admin = portConfig()->adminPointToPointMac();
   bool pointToPoint = admin != PortConfigBase::pointToPointForceFalse_;
   if (pointToPoint == portStatus()->operPointToPointMac()) return;
   KIV_TRACE(stpTraceHandle(), 7, "New operPointToPointMac value ", admin, ":", pointToPoint,
             " for port ", name_);
   portStatus()->operPointToPointMacIs(pointToPoint);
}

// ---------------------------------------------------------------------------------
// Per-tree information receive: the receive half of the Port Information machine
// (802.1Q-2005 13.32), one message at a time.

namespace {

// Three times a hello time, formed in seconds rather than on the two-byte protocol
// time, which a hello time above 85 s would overflow. A hello time below one second
// counts as one, as the CIST stores a received one: a hello time of 0 must not make
// a timer expire at once.
Kiv::Seconds threeHelloTimes(TimerVal hello) { return 3.0 * helloTimeSeconds(hello); }

bool designatedRole(const MstiBpduInfo& info, bool rstpBpdu) {
   return !rstpBpdu || info.flags().portRole() == RstpBpduFlags::designated;
}

// Writes `value` into the flag of every MSTI tree port of the port that differs, marking
// each written machine out of date; true when any was written.
template <class Get, class Set>
bool copyToMstis(MstiPortSm* sm, bool value, Get get, Set set, const char* what) {
   bool changed = false;
   for (auto it = sm->mstPortSm()->mstiPortSmIterator(); it; ++it) {
      MstiPortSm* m = it.value().ptr();
      Kiv::Ptr<MstiPortStatus> ps = m->mstiPortStatus();
      if (get(*ps) == value) continue;
      KIV_TRACE(stpTraceHandle(), 7, what, mstiPortSmTraceName(sm), " updating ", it.key());
      m->unstableGenIdInc(1);
      set(*ps, value);
      m->epochInc(1);
      changed = true;
   }
   return changed;
}

} // namespace

Kiv::Seconds helloTimeSeconds(TimerVal hello) {
   return hello.seconds() == 0 ? 1.0 : hello.inSeconds();
}

VectorSuperiorResult compareNewMessagePriorityVec(MstiPortSm* sm, const PriorityVector& msg) {
   const PriorityVector port = sm->mstiPortStatus()->portPriority();
   bool sameDesignatedPort = msg.bridgeId().addr() == port.bridgeId().addr() &&
                             msg.portId().number() == port.portId().number();
   switch (priorityVectorCmp(msg, port)) {
   case vectorCmpBetter: return vectorBetter;
   case vectorCmpEqual: return vectorSame;
   case vectorCmpWorse: break;
   }
   return sameDesignatedPort ? vectorWorseSameDesignatedPort : vectorWorse;
}

namespace {

void recordMsgPriorityAndTimes(MstiPortSm* sm, const PriorityVector& msg,
                               const TimesVector& times, bool* epochIncNeeded) {
   sm->unstableGenIdInc(1);
   *epochIncNeeded = true;
   sm->mstiPortStatus()->msgPriorityIs(msg);
   sm->mstiPortStatus()->msgTimesIs(times);
}

// Information about this bridge under an old bridge priority: it went round and came
// back, and must not be taken for a better root.
bool staleSelf(MstiPortSm* sm, const PriorityVector& msg) {
   const BridgeId own = sm->mstiSm()->msti()->bridgeId();
   auto stale = [&own](const BridgeId& id) {
      return id.addr() == own.addr() && id.priority() != own.priority();
   };
   return (sm->mstiSm()->cist() && stale(msg.cistRootBridgeId())) ||
          stale(msg.regionalRootBridgeId());
}

// The message repeats the port's information, only older.
bool ageOnly(MstiPortSm* sm, const TimesVector& msg) {
   const TimesVector port = sm->mstiPortStatus()->portTimes();
   return port.messageAge() < msg.messageAge() && port.maxAge() == msg.maxAge() &&
          port.forwardDelay() == msg.forwardDelay() && port.helloTime() == msg.helloTime() &&
          port.remainingHops() == msg.remainingHops() &&
          Kiv::now() - sm->lastDesignatedInfoTime() < 3.0 * port.helloTime().inSeconds();
}

void traceInferior(MstiPortSm* sm, const MstiBpduInfo& info) {
   KIV_TRACE(stpTraceHandle(), 2, "rcvInfo returning InferiorDesignatedInfo for bpduInfo: ",
             mstiPortSmTraceName(sm), " my bridge id ", sm->mstiSm()->msti()->bridgeId(),
             " msti ", sm->mstiSm()->name(), " cist bridge id ", info.cistRootBridgeId(),
             " reg bridge id ", info.regionalRootBridgeId());
}

} // namespace

RcvInfoType rcvInfo(MstiPortSm* sm, const MstiBpduInfo& info, bool rstpBpdu,
                    const PriorityVector& msg, const TimesVector& times, bool* epochIncNeeded) {
   VectorSuperiorResult cmp = compareNewMessagePriorityVec(sm, msg);
   auto stamp = [sm] { sm->lastDesignatedInfoTimeIs(Kiv::now()); };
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
         if (times == sm->mstiPortStatus()->portTimes()) {
            stamp();
            return RepeatedDesignatedInfo;
         }
         if (ageOnly(sm, times)) return RepeatedDesignatedInfo;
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

namespace {

void recordMasteredMsti(MstiPortSm* sm, const MstiBpduInfo& info, bool rstpBpdu) {
   bool value = rstpBpdu && info.flags().masterFlag() && sm->portStatus()->operPointToPointMac();
   Kiv::Ptr<MstiPortStatus> ps = sm->mstiPortStatus();
   if (ps->mastered() == value) return;
   KIV_TRACE(stpTraceHandle(), 6, "Recording master flag for ", mstiPortSmTraceName(sm), " ",
             value);
   ps->masteredIs(value);
}

bool updateInfoInternal(MstiPortSm* sm) {
   Kiv::Ptr<MstiPortStatus> ps = sm->mstiPortStatus();
   bool internal = sm->portStatus()->rcvdInternal();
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

bool updtRcvdInfoWhile(MstiPortSm* sm) {
   MstiPortSm* c = sm->mstPortSm()->cistMstiPortSm().ptr();
   if (!c) c = sm;
   const TimesVector cist = c->mstiPortStatus()->portTimes();
   bool valid;
   if (sm->portStatus()->rcvdInternal()) {
      valid = sm->mstiPortStatus()->portTimes().remainingHops() > 1;
   } else {
      // Whole seconds, a half rounding up, as 802.1Q-2005 13.26.25 counts them.
      double age = std::floor(cist.messageAge().inSeconds() + 0.5);
      valid = age + 1.0 <= cist.maxAge().inSeconds();
   }
   sm->doSetTimer(MstiPortSm::rcvdInfoWhileId,
                  valid ? threeHelloTimes(cist.helloTime()) : Kiv::infiniteSeconds);
   return valid;
}

bool recordDispute(MstiPortSm* sm, const RstpBpduFlags& flags) {
   if (!flags.learning()) return false;
   Kiv::Ptr<MstiPortStatus> ps = sm->mstiPortStatus();
   sm->unstableGenIdInc(1);
   ps->disputedIs(true);
   ps->agreedIs(false);
   if (!sm->mstiSm()->cist()) return true;
   // A dispute on the CIST disputes every tree of the port, from any region.
   for (auto it = sm->mstPortSm()->mstiPortSmIterator(); it; ++it) {
      MstiPortSm* m = it.value().ptr();
      Kiv::Ptr<MstiPortStatus> mps = m->mstiPortStatus();
      if (mps->disputed() && !mps->agreed()) continue;
      m->unstableGenIdInc(1);
      mps->disputedIs(true);
      mps->agreedIs(false);
      m->epochInc(1);
   }
   return true;
}

bool recordProposal(MstiPortSm* sm, const RstpBpduFlags& flags) {
   auto role = flags.portRole();
   if (role != RstpBpduFlags::designated && role != RstpBpduFlags::master) return false;
   Kiv::Ptr<MstiPortStatus> ps = sm->mstiPortStatus();
   bool changed = false;
   if (flags.proposal() && !ps->proposed()) {
      sm->unstableGenIdInc(1);
      ps->proposedIs(true);
      changed = true;
   }
   if (!sm->mstiSm()->cist()) return changed;
   KIV_TRACE(stpTraceHandle(), 6, "recordProposal: ", mstiPortSmTraceName(sm), " checking mstis");
   // 802.1Q-2005 13.26.12: a CIST proposal is one for every MSTI of the port, whatever
   // region it came from; the copy carries a clear proposed as well.
   bool copied = copyToMstis(
       sm, ps->proposed(), [](const MstiPortStatus& m) { return m.proposed(); },
       [](MstiPortStatus& m, bool v) { m.proposedIs(v); }, "recordProposal: ");
   return changed || copied;
}

bool recordAgreement(MstiPortSm* sm, const MstiBpduInfo& info) {
   Kiv::Ptr<MstiPortStatus> ps = sm->mstiPortStatus();
   Kiv::Ptr<StpiPortStatus> port = sm->portStatus();
   bool cist = sm->mstiSm()->cist();
   bool ok = info.flags().agreement() && rstpVersion(sm->stpConfig()) &&
             port->operPointToPointMac();
   if (ok && !cist) {
      // An MSTI agreement counts only for the CIST information it was sent with.
      MstiPortSm* c = sm->mstPortSm()->cistMstiPortSm().ptr();
      if (!c) {
         ok = false;
      } else {
         const PriorityVector cistPort = c->mstiPortStatus()->portPriority();
         ok = cistPort.cistRootBridgeId() == info.cistRootBridgeId() &&
              cistPort.extRootPathCost() == info.cistExtRootPathCost() &&
              cistPort.regionalRootBridgeId() == info.cistRegionalRootBridgeId();
      }
   }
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
   if (!cist || port->rcvdInternal()) return changed;
   // From another region the CIST's agreement stands for every MSTI of the port.
   KIV_TRACE(stpTraceHandle(), 6, "recordAgreement: ", mstiPortSmTraceName(sm), " checking mstis");
   bool agreed = ps->agreed(), proposing = ps->proposing();
   for (auto it = sm->mstPortSm()->mstiPortSmIterator(); it; ++it) {
      MstiPortSm* m = it.value().ptr();
      Kiv::Ptr<MstiPortStatus> mps = m->mstiPortStatus();
      if (mps->agreed() == agreed && mps->proposing() == proposing) {
         KIV_TRACE(stpTraceHandle(), 7, "recordAgreement: ", mstiPortSmTraceName(m), " skipping ",
                   it.key());
         continue;
      }
      KIV_TRACE(stpTraceHandle(), 7, "recordAgreement: ", mstiPortSmTraceName(m), " updating ",
                it.key());
      m->unstableGenIdInc(1);
      mps->agreedIs(agreed);
      mps->proposingIs(proposing);
      m->epochInc(1);
      changed = true;
   }
   return changed;
}

bool setTcFlags(MstiPortSm* sm, const RstpBpduFlags& flags) {
   Kiv::Ptr<MstiPortStatus> ps = sm->mstiPortStatus();
   Kiv::Ptr<StpiPortStatus> port = sm->portStatus();
   bool cist = sm->mstiSm()->cist();
   bool changed = false;
   if (flags.tc() && !ps->rcvdTc()) {
      sm->unstableGenIdInc(1);
      ps->rcvdTcIs(true);
      KIV_TRACE(stpTcTrace, 5, "setTcFlags set rcvdTc for ", mstiPortSmTraceName(sm));
      if (cist && !port->rcvdInternal()) {
         for (auto it = sm->mstPortSm()->mstiPortSmIterator(); it; ++it) {
            MstiPortSm* m = it.value().ptr();
            if (m->mstiPortStatus()->rcvdTc()) continue;
            m->unstableGenIdInc(1);
            m->mstiPortStatus()->rcvdTcIs(true);
            m->epochInc(1);
         }
      }
      changed = true;
   }
   if (flags.tcAck() && cist) {
      sm->unstableGenIdInc(1);
      port->rcvdTcAckIs(true);
      changed = true;
   }
   return changed;
}

bool handleConfigBpdu(MstiPortSm* sm, const MstiBpduInfo& info, bool rstpBpdu) {
   KIV_ASSERT(sm->mstiSm()->mstSm()->epochIncRunning());
   // Part of the receive contract: an 802.1D BPDU's flags are masked to bits 0 and 7.
   if (!rstpBpdu && (info.flags().value() & ~0x81)) return false;
   Kiv::Ptr<MstiPortStatus> ps = sm->mstiPortStatus();
   Kiv::Ptr<StpiPortStatus> port = sm->portStatus();
   bool cist = sm->mstiSm()->cist();
   bool epochIncNeeded = false;

   PriorityVector msg;
   if (cist) {
      msg.cistRootBridgeIdIs(info.cistRootBridgeId());
      msg.extRootPathCostIs(info.cistExtRootPathCost());
   }
   msg.regionalRootBridgeIdIs(info.regionalRootBridgeId());
   msg.intRootPathCostIs(port->rcvdInternal() ? info.intRootPathCost() : PathCost(0));
   msg.bridgeIdIs(info.bridgeId());
   msg.portIdIs(info.portId());
   TimesVector times;
   if (cist) {
      times.messageAgeIs(info.messageAge());
      times.maxAgeIs(info.maxAge());
      times.forwardDelayIs(info.fwdDelay());
      times.helloTimeIs(info.helloTime());
   }
   times.remainingHopsIs(info.remainingHops());

   RcvInfoType type = rcvInfo(sm, info, rstpBpdu, msg, times, &epochIncNeeded);
   recordMasteredMsti(sm, info, rstpBpdu);
   KIV_TRACE(stpTraceHandle(), 6, "handleConfigBpdu: ", mstiPortSmTraceName(sm), " ",
             rcvInfoTypeName(type), " rcvdInternal ", port->rcvdInternal());

   if (ps->loopGuardInconsistent()) {
      sm->unstableGenIdInc(1);
      epochIncNeeded = true;
      ps->loopGuardInconsistentIs(false);
   }
   if (ps->bridgeAssuranceStatus()) {
      sm->doSetTimer(MstiPortSm::bridgeAssuranceTimerId, threeHelloTimes(info.helloTime()));
      if (ps->bridgeAssureInconsistent()) {
         sm->unstableGenIdInc(1);
         ps->bridgeAssureInconsistentIs(false);
         epochIncNeeded = true;
      }
   }
   if (ps->guardStatus() == MstiPortStatus::guardRoot_ &&
       (type == SuperiorDesignatedInfo || type == RepeatedDesignatedInfo)) {
      if (!ps->rootGuardInconsistent()) {
         sm->unstableGenIdInc(1);
         ps->rootGuardInconsistentIs(true);
         epochIncNeeded = true;
         ps->infoIsIs(MstiPortStatus::infoAged_);
         reselect(sm);
      }
      MstiPortSm* c = sm->mstPortSm()->cistMstiPortSm().ptr();
      TimerVal hello = (c ? c : sm)->mstiPortStatus()->portTimes().helloTime();
      sm->doSetTimer(MstiPortSm::rootGuardInfoWhileId, threeHelloTimes(hello));
      return epochIncNeeded;
   }

   KIV_TRACE(stpTraceHandle(), 6, "handleConfigBpdu:", rcvInfoTypeTraceName(type), " from ",
             info.bridgeId().addr(), " on ", mstiPortSmTraceName(sm));
   if (type != RepeatedDesignatedInfo) {
      KIV_TRACE(stpTraceHandle(), 7, "port priority vector: ", ps->portPriority());
   }
   switch (type) {
   case SuperiorDesignatedInfo: {
      updateInfoInternal(sm);
      ps->agreedIs(false);
      ps->proposingIs(false);
      recordProposal(sm, info.flags());
      setTcFlags(sm, info.flags());
      bool better = ps->infoIs() == MstiPortStatus::infoReceived_ &&
                    priorityVectorCmp(ps->msgPriority(), ps->portPriority()) != vectorCmpWorse;
      ps->agreeIs(ps->agree() && better);
      recordAgreement(sm, info);
      ps->syncedIs(ps->synced() && ps->agreed());
      sm->unstableGenIdInc(1);
      ps->portPriorityIs(ps->msgPriority());
      TimesVector portTimes = ps->msgTimes();
      if (cist && portTimes.helloTime().seconds() == 0) portTimes.helloTimeIs(TimerVal(1, 0));
      sm->unstableGenIdInc(1);
      ps->portTimesIs(portTimes);
      if (updtRcvdInfoWhile(sm)) {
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
      bool internal = updateInfoInternal(sm);
      bool proposal = recordProposal(sm, info.flags());
      bool tc = setTcFlags(sm, info.flags());
      bool agreement = recordAgreement(sm, info);
      epochIncNeeded = epochIncNeeded || internal || proposal || tc || agreement;
      if (!updtRcvdInfoWhile(sm)) {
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
      bool agreement = recordAgreement(sm, info);
      bool tc = setTcFlags(sm, info.flags());
      epochIncNeeded = epochIncNeeded || agreement || tc;
      break;
   }
   case OtherInfo:
      break;
   }
   return epochIncNeeded;
}

namespace {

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

// Enumerations.

const EnumInfo& engineEnumInfo(MstPortSm::TimerState) {
   static const char* const names[] = {"timerDisabled", "timerRunning", "timerExpired"};
   static const EnumInfo info{names, std::size(names), "MstPortSm::TimerState(%d)",
                              "MstPortSm::TimerState", "TimerState"};
   return info;
}
MstPortSm::TimerState MstPortSm::TimerStateInstance(U32 number) {
   return TimerState(enumFromNumber(engineEnumInfo(TimerState{}), number));
}
MstPortSm::TimerState MstPortSm::TimerStateInstance(const Kiv::String8& name) {
   return TimerState(enumFromName(engineEnumInfo(TimerState{}), name));
}

const EnumInfo& engineEnumInfo(MstPortSm::TimerId) {
   static const char* const names[] = {"edgeDelayWhileId", "helloWhenId", "mDelayWhileId",
                                       "mstPvstBorderInconWhileId", "mstPvstTxTimerId"};
   static const EnumInfo info{names, std::size(names), "MstPortSm::TimerId(%d)",
                              "MstPortSm::TimerId", "TimerId"};
   return info;
}
MstPortSm::TimerId MstPortSm::TimerIdInstance(U32 number) {
   return TimerId(enumFromNumber(engineEnumInfo(TimerId{}), number));
}
MstPortSm::TimerId MstPortSm::TimerIdInstance(const Kiv::String8& name) {
   return TimerId(enumFromName(engineEnumInfo(TimerId{}), name));
}

template class EngineMachine<MstPortSm>;

// ---------------------------------------------------------------------------------
// Role selection and Port Transmit inside the epoch.

void reselectMstiPorts(MstPortSm* sm) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!sm) return;
   for (auto it = sm->mstiPortSmIterator(); it; ++it) {
      MstiPortSm* port = it.value().ptr();
      KIV_TRACE(stpTraceHandle(), 5, "Reselecting ", port->mstiSm()->name(), " for ",
                mstiPortSmTraceName(port));
      port->unstableGenIdInc(1);
      port->mstiSm()->msti()->reselectIs(true);
      port->mstiPortStatus()->selectedIs(false);
      port->epochInc(1);
   }
}

} // namespace Stp
