// The tree-port machine's object model, for one port in one tree: its reactors and its
// seven timers, the run step that drives Port Role Transitions and Topology Change to
// a fixed point inside the epoch, and the out-of-sync and re-root bookkeeping of its
// tree. It watches the port's and the port-in-tree's configuration and status and the
// hardware feedback; it wakes the other tree ports of its tree and asks its port machine
// for BPDUs. The machines are in PortRoleTransitions.cc, TopologyChange.cc and
// PortStateTransition.cc; aging in PortInformation.cc, the guards and bridge assurance in
// Guards.cc, path costs and port priority in PathCosts.cc.
#include "engine/MstiPortSm.h"

#include <iterator>

#include "brel/TimerWheel.h"
#include "engine/MachineInputs.h"
#include "engine/MstInfo.h"
#include "engine/MstPortSm.h"
#include "engine/MstSm.h"
#include "engine/MstiSm.h"
#include "engine/Reactor.h"
#include "engine/RunBound.h"
#include "engine/TreePortHelpers.h"
#include "model/FdbFlush.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"

namespace Stp {

class MstiPortSm::KivPortConfig
    : public Reactor<MstiPortSm::KivPortConfig, MstiPortSm, const PortConfig, inOwner> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {PortConfig::extPathCostAttrId, &MstiPortSm::handleExtPathCost},
       {PortConfig::adminEdgePortAttrId, &MstiPortSm::handleAdminEdgePortIntfConfig},
       {PortConfig::networkPortAttrId, &MstiPortSm::handleBridgeAssuranceIntfConfig},
       {PortConfig::guardAttrId, &MstiPortSm::handleGuardIntfConfig},
       {PortConfig::portPriorityAttrId, &MstiPortSm::handlePortPriority},
       {PortConfig::linkPathCostAttrId, &MstiPortSm::handleLinkPathCost},
   };
   static constexpr Handler repointOrder[] = {
       &MstiPortSm::handleAdminEdgePortIntfConfig,
       &MstiPortSm::handleGuardIntfConfig,
       &MstiPortSm::handleBridgeAssuranceIntfConfig,
       &MstiPortSm::handlePortPriority,
       &MstiPortSm::handleExtPathCost,
       &MstiPortSm::handleLinkPathCost,
   };
   void onExtPathCost() override { enter(PortConfig::extPathCostAttrId); }
   void onAdminEdgePort() override { enter(PortConfig::adminEdgePortAttrId); }
   void onNetworkPort() override { enter(PortConfig::networkPortAttrId); }
   void onGuard() override { enter(PortConfig::guardAttrId); }
   void onPortPriority() override { enter(PortConfig::portPriorityAttrId); }
   void onLinkPathCost() override { enter(PortConfig::linkPathCostAttrId); }
};

class MstiPortSm::KivStpiPortConfig
    : public Reactor<MstiPortSm::KivStpiPortConfig, MstiPortSm, const StpiPortConfig, inOwner> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {StpiPortConfig::extPathCostAttrId, &MstiPortSm::handleExtPathCost},
   };
   static constexpr Handler repointOrder[] = {&MstiPortSm::handleExtPathCost};
   void onExtPathCost() override { enter(StpiPortConfig::extPathCostAttrId); }
};

class MstiPortSm::KivPortStatus
    : public Reactor<MstiPortSm::KivPortStatus, MstiPortSm, StpiPortStatus, inOwner> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {StpiPortStatus::mstPvstBorderInconAttrId, &MstiPortSm::handleMstPvstBorderIncon},
       {StpiPortStatus::sendRstpAttrId, &MstiPortSm::handleBridgeAssuranceIntfConfig},
   };
   static constexpr Handler repointOrder[] = {&MstiPortSm::handleMstPvstBorderIncon,
                                              &MstiPortSm::handleBridgeAssuranceIntfConfig};
   void onMstPvstBorderIncon() override { enter(StpiPortStatus::mstPvstBorderInconAttrId); }
   void onSendRstp() override { enter(StpiPortStatus::sendRstpAttrId); }
};

class MstiPortSm::KivMstiPortConfig
    : public Reactor<MstiPortSm::KivMstiPortConfig, MstiPortSm, const MstiPortConfig, inOwner> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {MstiPortConfig::intPathCostAttrId, &MstiPortSm::handleIntPathCost},
       {MstiPortConfig::portPriorityAttrId, &MstiPortSm::handlePortPriority},
   };
   static constexpr Handler repointOrder[] = {&MstiPortSm::handlePortPriority,
                                              &MstiPortSm::handleIntPathCost};
   void onIntPathCost() override { enter(MstiPortConfig::intPathCostAttrId); }
   void onPortPriority() override { enter(MstiPortConfig::portPriorityAttrId); }
};

class MstiPortSm::KivMstiPortStatus
    : public Reactor<MstiPortSm::KivMstiPortStatus, MstiPortSm, MstiPortStatus, inOwner> {
public:
   using Reactor::Reactor;
   using S = MstiPortStatus;
   static constexpr Entry entries[] = {
       {S::roleAttrId, &MstiPortSm::handleAlsoOutOfSyncAttrs},
       {S::selectedRoleAttrId, &MstiPortSm::handleAlsoOutOfSyncAttrs},
       {S::syncedAttrId, &MstiPortSm::handleSynced},
       {S::reRootAttrId, &MstiPortSm::handleReRoot},
       {S::updtInfoAttrId, &MstiPortSm::handleAlsoOutOfSyncAttrs},
       {S::selectedAttrId, &MstiPortSm::handleAlsoOutOfSyncAttrs},
       {S::guardStatusAttrId, &MstiPortSm::handleGuardIntfStatus},
       {S::bridgeAssuranceStatusAttrId, &MstiPortSm::handleBridgeAssuranceIntfStatus},
       {S::rootGuardInconsistentAttrId, &MstiPortSm::handleRootGuardInconsistent},
       {S::loopGuardInconsistentAttrId, &MstiPortSm::handleLoopGuardInconsistent},
       {S::bridgeAssureInconsistentAttrId, &MstiPortSm::handleBridgeAssuranceInconsistent},
   };
   static constexpr Handler repointOrder[] = {
       &MstiPortSm::handleReRoot,
       &MstiPortSm::handleSynced,
       &MstiPortSm::handleAlsoOutOfSyncAttrs,
       &MstiPortSm::handleGuardIntfStatus,
       &MstiPortSm::handleLoopGuardInconsistent,
       &MstiPortSm::handleRootGuardInconsistent,
       &MstiPortSm::handleBridgeAssuranceInconsistent,
       &MstiPortSm::handleBridgeAssuranceIntfStatus,
   };
   void onRole() override {
      transmitted();
      enter(S::roleAttrId);
   }
   void onSelectedRole() override { enter(S::selectedRoleAttrId); }
   void onSynced() override { enter(S::syncedAttrId); }
   void onReRoot() override { enter(S::reRootAttrId); }
   void onUpdtInfo() override { enter(S::updtInfoAttrId); }
   void onSelected() override { enter(S::selectedAttrId); }
   void onGuardStatus() override { enter(S::guardStatusAttrId); }
   void onBridgeAssuranceStatus() override { enter(S::bridgeAssuranceStatusAttrId); }
   void onRootGuardInconsistent() override { enter(S::rootGuardInconsistentAttrId); }
   void onLoopGuardInconsistent() override { enter(S::loopGuardInconsistentAttrId); }
   void onBridgeAssureInconsistent() override { enter(S::bridgeAssureInconsistentAttrId); }
   // What the port's BPDUs carry of the tree port: never deferred, it only marks the
   // mirror's part of the transmit image.
   void onDesignatedPriority() override { transmitted(); }
   void onDesignatedTimes() override { transmitted(); }
   void onProposing() override { transmitted(); }
   void onAgree() override { transmitted(); }
   void onLearn() override { transmitted(); }
   void onForward() override { transmitted(); }
   void onSendMaster() override { transmitted(); }

private:
   void transmitted() {
      if (owner() && owner()->mstiPortInfo()) owner()->mstiPortInfo()->txChanged();
   }
};

class MstiPortSm::KivMstiPortHw
    : public Reactor<MstiPortSm::KivMstiPortHw, MstiPortSm, MstiPortHw, inOwner> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {MstiPortHw::portStateAttrId, &MstiPortSm::handleMstiPortHwPortState},
       {MstiPortHw::activeAttrId, &MstiPortSm::handleMstiPortHwActive},
   };
   static constexpr Handler repointOrder[] = {&MstiPortSm::handleMstiPortHwPortState};
   void onPortState() override { enter(MstiPortHw::portStateAttrId); }
   void onActive() override { enter(MstiPortHw::activeAttrId); }
};

struct MstiPortSm::Reactors {
   explicit Reactors(MstiPortSm* sm)
       : kivPortConfig(sm), kivStpiPortConfig(sm), kivPortStatus(sm), kivMstiPortConfig(sm),
         kivMstiPortStatus(sm), kivMstiPortHw(sm), timers(Timers::reactorsFor(sm)) {}
   Embedded<KivPortConfig> kivPortConfig;
   Embedded<KivStpiPortConfig> kivStpiPortConfig;
   Embedded<KivPortStatus> kivPortStatus;
   Embedded<KivMstiPortConfig> kivMstiPortConfig;
   Embedded<KivMstiPortStatus> kivMstiPortStatus;
   Embedded<KivMstiPortHw> kivMstiPortHw;
   Timers::Reactors timers;
};

MstiPortSm::MstiPortSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
                       const Inputs& inputs, MstiSm* mstiSm)
    : EngineMachine(activity), name_(name), reactors_(this), stpConfig_(inputs.stpConfig),
      portStatus_(inputs.portStatus), mstiPortStatus_(inputs.mstiPortStatus),
      mstiPortHw_(inputs.mstiPortHw), mstiPortInfo_(inputs.mstiPortInfo),
      fdbFlushIn_(inputs.fdbFlushIn), mstPortSm_(inputs.mstPortSm), mstiSm_(mstiSm) {
   Reactors& r = *reactors_;
   reactorAttach(r.kivPortConfig, inputs.portConfig);
   reactorAttach(r.kivStpiPortConfig, inputs.stpiPortConfig);
   reactorAttach(r.kivPortStatus, inputs.portStatus);
   reactorAttach(r.kivMstiPortConfig, inputs.mstiPortConfig);
   reactorAttach(r.kivMstiPortStatus, inputs.mstiPortStatus);
   reactorAttach(r.kivMstiPortHw, inputs.mstiPortHw);
   timers_.reactorsIs(&r.timers);
   timers_.attach<rrWhileId>(inputs.rrWhile);
   timers_.attach<tcWhileId>(inputs.tcWhile);
   timers_.attach<fdWhileId>(inputs.fdWhile);
   timers_.attach<rbWhileId>(inputs.rbWhile);
   timers_.attach<rcvdInfoWhileId>(inputs.rcvdInfoWhile);
   timers_.attach<rootGuardInfoWhileId>(inputs.rootGuardInfoWhile);
   timers_.attach<bridgeAssuranceTimerId>(inputs.bridgeAssuranceTimer);
   if (mstiPortInfo_) mstiPortInfo_->tcWhileStateIs(tcWhileState());
}

MstiPortSm::~MstiPortSm() { kivReactorsDetach(); }

void* MstiPortSm::operator new(size_t size) { return TrailingBlock<Reactors>::allocate(size); }
void MstiPortSm::operator delete(void* p) { TrailingBlock<Reactors>::release(p); }

void MstiPortSm::inputsIs(const Inputs& inputs) {
   using I = Inputs;
   static constexpr auto fields = std::tuple{
       checkedInput("stpConfig", &I::stpConfig, &MstiPortSm::stpConfig),
       checkedInput("portConfig", &I::portConfig, &MstiPortSm::portConfig),
       checkedInput("stpiPortConfig", &I::stpiPortConfig, &MstiPortSm::stpiPortConfig),
       checkedInput("portStatus", &I::portStatus, &MstiPortSm::portStatus),
       checkedInput("mstiPortConfig", &I::mstiPortConfig, &MstiPortSm::mstiPortConfig),
       checkedInput("mstiPortStatus", &I::mstiPortStatus, &MstiPortSm::mstiPortStatus),
       checkedInput("fdbFlushIn", &I::fdbFlushIn, &MstiPortSm::fdbFlushIn),
       checkedInput("mstiPortHw", &I::mstiPortHw, &MstiPortSm::mstiPortHw),
       checkedInput("mstiPortInfo", &I::mstiPortInfo, &MstiPortSm::mstiPortInfo),
       checkedInput("mstPortSm", &I::mstPortSm, &MstiPortSm::mstPortSm),
       checkedInput("rrWhile", &I::rrWhile, &MstiPortSm::rrWhile),
       checkedInput("tcWhile", &I::tcWhile, &MstiPortSm::tcWhile),
       checkedInput("fdWhile", &I::fdWhile, &MstiPortSm::fdWhile),
       checkedInput("rbWhile", &I::rbWhile, &MstiPortSm::rbWhile),
       checkedInput("rcvdInfoWhile", &I::rcvdInfoWhile, &MstiPortSm::rcvdInfoWhile),
       checkedInput("rootGuardInfoWhile", &I::rootGuardInfoWhile, &MstiPortSm::rootGuardInfoWhile),
       checkedInput("bridgeAssuranceTimer", &I::bridgeAssuranceTimer,
                    &MstiPortSm::bridgeAssuranceTimer),
   };
   meetInputs(*this, inputs, fields);
}

template <class F> void MstiPortSm::forEachReactor(F&& f) {
   Reactors& r = *reactors_;
   f(r.kivPortConfig);
   f(r.kivStpiPortConfig);
   f(r.kivPortStatus);
   f(r.kivMstiPortConfig);
   f(r.kivMstiPortStatus);
   f(r.kivMstiPortHw);
   timers_.forEach(f);
}

STP_EMBEDDED_REACTOR_INPUT(MstiPortSm, PortConfig, portConfig)
STP_EMBEDDED_REACTOR_INPUT(MstiPortSm, StpiPortConfig, stpiPortConfig)
STP_EMBEDDED_REACTOR_INPUT(MstiPortSm, MstiPortConfig, mstiPortConfig)

// An input whose accessor (in the class) reads the pointer kept beside its reactor
// (portStatus_ for portStatus), set before the reactor is re-pointed: its handlers read it.
#define STP_KEPT_REACTOR_INPUT(Input, input)                                \
   void MstiPortSm::input##Is(const Kiv::Ptr<Kiv##Input::WatchedType>& v) { \
      input##_ = v;                                                         \
      reactorInputIs(this, reactors_->kiv##Input, v);                       \
   }                                                                        \
   Kiv::Ptr<MstiPortSm::Kiv##Input::WatchedType> MstiPortSm::input##Del() { \
      input##_ = nullptr;                                                   \
      return reactorInputDel(reactors_->kiv##Input);                        \
   }
STP_KEPT_REACTOR_INPUT(PortStatus, portStatus)
STP_KEPT_REACTOR_INPUT(MstiPortStatus, mstiPortStatus)
STP_KEPT_REACTOR_INPUT(MstiPortHw, mstiPortHw)
#undef STP_KEPT_REACTOR_INPUT
STP_TIMER_INPUT(MstiPortSm, rrWhile, rrWhileId)
STP_TIMER_INPUT(MstiPortSm, tcWhile, tcWhileId)
STP_TIMER_INPUT(MstiPortSm, fdWhile, fdWhileId)
STP_TIMER_INPUT(MstiPortSm, rbWhile, rbWhileId)
STP_TIMER_INPUT(MstiPortSm, rcvdInfoWhile, rcvdInfoWhileId)
STP_TIMER_INPUT(MstiPortSm, rootGuardInfoWhile, rootGuardInfoWhileId)
STP_TIMER_INPUT(MstiPortSm, bridgeAssuranceTimer, bridgeAssuranceTimerId)

void MstiPortSm::timerStateIs(TimerId id, TimerState s) {
   if (s == timers_.state(id)) return;
   timers_.stateIs(id, s);
   if (id == tcWhileId && mstiPortInfo_) mstiPortInfo_->tcWhileStateIs(s);
}

void MstiPortSm::setTimer(TimerId id, Kiv::Seconds timeExpiry, const Kiv::Seconds* now) {
   static_assert(bridgeAssuranceTimerId < 8, "mayBeArmed_ holds a bit per timer");
   KIV_ASSERT(id >= rrWhileId && id <= bridgeAssuranceTimerId);
   const bool running = timers_.arm(this, id, timeExpiry, now);
   const U8 bit = U8(1u << id);
   mayBeArmed_ = running ? U8(mayBeArmed_ | bit) : U8(mayBeArmed_ & ~bit);
   if (id == rcvdInfoWhileId) {
      rcvdInfoUntil_ = Kiv::infiniteSeconds;
      rcvdInfoArmedAt_ = running ? (now ? *now : Kiv::now()) + timeExpiry : Kiv::infiniteSeconds;
   }
   timerStateIs(id, running ? timerRunning : timerDisabled);
   KIV_TRACE(stpTraceHandle(), 9, "Setting ", id, " to expire in ", timeExpiry);
}

namespace {

// A later rcvdInfoWhile time is only recorded when it is the armed one or well past it, so
// that the re-arm at the earlier expiry is never rounded to the loop's tick.
constexpr Kiv::Seconds rcvdInfoRecordedGap = 0.5;

} // namespace

void MstiPortSm::rcvdInfoWhileRestart(Kiv::Seconds duration, Kiv::Seconds now) {
   const Kiv::Seconds until = now + duration;
   if (rcvdInfoWhileState() == timerRunning && rcvdInfoArmedAt_ != Kiv::infiniteSeconds &&
       (until == rcvdInfoArmedAt_ || until >= rcvdInfoArmedAt_ + rcvdInfoRecordedGap)) {
      rcvdInfoUntil_ = until == rcvdInfoArmedAt_ ? Kiv::infiniteSeconds : until;
      return;
   }
   setTimer(rcvdInfoWhileId, duration, &now);
}

// The expiry of rcvdInfoWhile armed before a repeated BPDU moved its time on: armed again
// for that time; true when it was.
bool MstiPortSm::rcvdInfoWhileMovedOn() {
   if (rcvdInfoUntil_ == Kiv::infiniteSeconds) return false;
   const Kiv::Seconds now = Kiv::now();
   const Kiv::Seconds until = rcvdInfoUntil_;
   rcvdInfoUntil_ = Kiv::infiniteSeconds;
   if (until <= now) return false;
   setTimer(rcvdInfoWhileId, until - now, &now);
   return true;
}

PortPriority MstiPortSm::mstiPortConfigPortPriority() const {
   Kiv::Ptr<const MstiPortConfig> config = mstiPortConfig();
   return config ? config->portPriority() : PortPriority(PortPriority::notConfigured);
}

PathCost MstiPortSm::mstiPortConfigPathCost() const {
   Kiv::Ptr<const MstiPortConfig> config = mstiPortConfig();
   return config ? config->intPathCost() : PathCost(PathCost::invalidConfigurablePathCost());
}

// Without hardware feedback the port is taken as not forwarding.
bool MstiPortSm::hwForwarding() const {
   const MstiPortHw* hw = mstiPortHw().ptr();
   return hw && hw->portState() == forwarding_;
}

U32 MstiPortSm::unstableGenIdInc(U32 amount) {
   if (mstiSm_) mstiSm_->unstableGenIdInc(amount);
   return 0;
}

// Only increments exist.
void MstiPortSm::unstableGenIdIs(U32) { KIV_ASSERT(0); }

namespace {

constexpr RunBound treePortRunBound{"doRunSm", 64};

// rrWhile, fdWhile and rbWhile: the timer is zero now; the transitions that test it run in
// the epoch.
void onTimerExpiry(MstiPortSm* sm, const char* timer,
                   void (MstiPortSm::*stateIs)(MstiPortTimerState)) {
   if (!sm->initialized()) return;
   KIV_TRACE(stpTraceHandle(), 7, timer, " expired for ", mstiPortSmTraceName(sm));
   sm->unstableGenIdInc(1);
   (sm->*stateIs)(timerExpired);
   sm->epochIncNextTurn();
}

} // namespace

const MstiPortSm* cistTreePort(const MstiPortSm* sm) {
   MstPortSm* port = sm->mstPortSm();
   if (port && port->cistMstiPortSm()) return port->cistMstiPortSm().ptr();
   const MstiPortSm* mPortSm = sm;
   KIV_ASSERT(mPortSm->mstiSm()->cist());
   return sm;
}

const TimesVector& cistDesignatedTimes(const MstiPortSm* sm) {
   return cistTreePort(sm)->mstiPortStatus()->designatedTimes();
}

const TimesVector& cistPortTimes(const MstiPortSm* sm) {
   return cistTreePort(sm)->mstiPortStatus()->portTimes();
}

InstanceId treeInstanceId(const MstiPortSm* sm) { return sm->mstiSm()->msti()->instanceId(); }

void newInfoIs(const MstiPortSm* sm) {
   if (MstPortSm* port = sm->mstPortSm()) port->newInfoIs(true);
}

// Frame.

void MstiPortSm::handleInitialized(bool stableInit) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " stableInit ", stableInit);
   Kiv::Ptr<MstiPortStatus> status = mstiPortStatus();
   // A port number the port identifier cannot carry is refused before anything starts:
   // the tree port stays uninitialised, so it ignores what it receives, and its
   // information disabled, so that role selection keeps it disabled and discarding.
   if (portConfig() && portConfig()->portNumber() > PortNumber::maxPortNumber) {
      KIV_TRACE(stpTraceHandle(), 0, "Port number ", portConfig()->portNumber(), " of ",
                mstiPortSmTraceName(this), " is above ", PortNumber::maxPortNumber,
                "; the port is not started in ", mstiSm()->name());
      status->infoIsIs(MstiPortStatus::infoDisabled_);
      return;
   }
   initializedIs(true);
   for (TimerId id :
        {rrWhileId, tcWhileId, fdWhileId, rbWhileId, rcvdInfoWhileId, rootGuardInfoWhileId}) {
      doSetTimer(id, never);
   }
   if (stableInit) {
      // A port never forwards without learning; kept status that says otherwise is taken
      // as not forwarding.
      if (status->forward() && !status->learn()) {
         KIV_TRACE(stpTraceHandle(), 0, "Kept status of ", mstiPortSmTraceName(this),
                   " forwards without learning; taken as discarding");
         status->forwardIs(false);
      }
      // Adopt what the kept status shows: no flush request, no new forward delay for a
      // port that already learns or forwards.
      tcSmStateIs(status->forward() ? tcActive : status->learn() ? tcLearning : tcInactive);
      if (status->infoIs() == MstiPortStatus::infoReceived_) updtRcvdInfoWhile(this);
      if (!status->learn() && !status->forward()) doSetTimer(fdWhileId, forwardDelay(this));
      if (status->bridgeAssuranceStatus() && mstPortSm()) mstPortSm()->handleHelloWhen();
   } else {
      handleGuardIntfConfig();
      handleBridgeAssuranceIntfConfig();
      PortPriority priority = mstiPortConfigPortPriority();
      if (priority.value() == PortPriority::notConfigured) priority = portConfig()->portPriority();
      status->portIdIs(PortId(priority, PortNumber(portConfig()->portNumber())));
      if (mstiSm()->cist()) updateExtPathCostWithoutEpoch();
      updateIntPathCostWithoutEpoch();
   }
   handleAlsoOutOfSyncAttrs();
   handleSynced();
   smReadyToRunIs(true);
   mstiSm()->msti()->reselectIs(true);
}

U32 MstiPortSm::epochInc(U32) {
   if (!initialized()) return 0;
   KIV_TRACE(stpEpochTrace, 9, "New epoch for MstiPortSm ", mstiPortSmTraceName(this));
   doSetOutOfDate();
   MstiSm* tree = mstiSm();
   MstSm* bridge = tree->mstSm();
   // Inside a running epoch (or a handler's hold) listing is all there is to do; this is
   // the common case, once for every tree port an epoch wakes.
   if (tree->initialized() && bridge->initialized() && bridge->epochIncRunning()) {
      tree->doSetOutOfDate();
      KIV_TRACE(stpEpochTrace, 7, "Epoch Inc already running for MstSm ");
      return 0;
   }
   tree->epochInc(1);
   return 0;
}

void MstiPortSm::epochIncNextTurn() {
   if (!initialized()) return;
   doSetOutOfDate();
   mstiSm()->epochIncNextTurn();
}

void MstiPortSm::doSetOutOfDate() {
   if (outOfDate()) return;
   KIV_TRACE(stpEpochTrace, 7, "Setting outofDatePort on MstiPortSm ", mstiPortSmTraceName(this),
             " ", mstiSm()->name());
   mstiSm()->outOfDatePortAdd(this);
   outOfDateIs(true);
}

void MstiPortSm::doRunSm() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   KIV_TRACE(stpEpochTrace, 9, "Removing MstiPortSm ", mstiPortSmTraceName(this),
             " from outofDatePorts on ", mstiSm()->name());
   // Its tree may drop it while it runs.
   Kiv::Ptr<MstiPortSm> self(this);
   mstiSm()->outOfDatePortDel(this);
   outOfDateIs(false);
   KIV_TRACE(stpEpochTrace, 7, "Running msti port state machines for MstiPortSm ",
             mstiPortSmTraceName(this), " ", mstiSm()->name());
   runPasses(treePortRunBound, this, [this] {
      // Role transitions first, so that topology change sees this pass's role, learn and
      // forward. Each runs until a pass of its own takes nothing, and topology change
      // writes nothing role transitions test: only a topology change transition makes
      // another pass find something to do.
      runPortRoleTransitions(this);
      return runTopologyChangeSm(this) ? Pass::again : Pass::quiet;
   });
   if (proposingWithdrawn_) proposingIs(false);
   if (syncedWithdrawn_) syncedIs(false);
   KIV_TRACE(stpEpochTrace, 7, "Done running msti port state machines for MstiPortSm ",
             mstiPortSmTraceName(this), " ", mstiSm()->name());
}

void MstiPortSm::handleRrWhile() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   onTimerExpiry(this, "rrWhile", &MstiPortSm::rrWhileStateIs);
}

void MstiPortSm::handleFdWhile() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   onTimerExpiry(this, "fdWhile", &MstiPortSm::fdWhileStateIs);
}

void MstiPortSm::handleRbWhile() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   onTimerExpiry(this, "rbWhile", &MstiPortSm::rbWhileStateIs);
}

// No transition waits for the end of tcWhile; only the hello request it made goes.
void MstiPortSm::handleTcWhile() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   KIV_TRACE(stpTraceHandle(), 7, "tcWhile expired for ", mstiPortSmTraceName(this));
   tcWhileStateIs(timerExpired);
   Role role = mstiPortStatus()->role();
   if (role == MstiPortStatus::root_ || role == MstiPortStatus::master_) {
      portStatus()->helloWhenRequestDel(treeInstanceId(this));
   }
}

void MstiPortSm::handleMstPvstBorderIncon() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (initialized() && smReadyToRun()) epochInc(1);
}

// Out-of-sync tracking: each port keeps its own entries of its tree's two lists, so that
// allSynced costs two sizes and at most one lookup.

void MstiPortSm::handleSynced() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   bool synced = mstiPortStatus()->synced();
   KIV_TRACE(stpTraceHandle(), 9, "synced = ", synced, " for ", mstiPortSmTraceName(this));
   outOfSyncMarkIs(!synced);
}

// Marks or unmarks the port in its tree's out-of-sync list; a port that leaves it wakes the
// ports waiting for allSynced.
void MstiPortSm::outOfSyncMarkIs(bool outOfSync) {
   if (outOfSync) {
      mstiSm()->outOfSyncPortAdd(this);
   } else if (mstiSm()->outOfSyncPortDel(this)) {
      doWakeAllSyncedWaiters();
   }
}

void MstiPortSm::syncedWithdraw() {
   MstiPortStatus* s = mstiPortStatus_.ptr();
   if (!s->synced() || syncedWithdrawn_) return;
   // While notifications wait for the loop, the lists follow the writes as they arrive.
   if (Kiv::activityManager()->deferAllNotifications()) {
      s->syncedIs(false);
      return;
   }
   syncedWithdrawn_ = true;
   outOfSyncMarkIs(true);
}

void MstiPortSm::syncedIs(bool v) {
   MstiPortStatus* s = mstiPortStatus_.ptr();
   if (!std::exchange(syncedWithdrawn_, false) || !v || !s->synced()) {
      s->syncedIs(v);
      return;
   }
   // Synced again before the withdrawal was written: as the write would be heard.
   outOfSyncMarkIs(false);
}

void MstiPortSm::handleAlsoOutOfSyncAttrs() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   const MstiPortStatus* s = mstiPortStatus().ptr();
   KIV_TRACE(stpTraceHandle(), 9, "selected = ", s->selected(), " role = ", s->role(),
             " selected role = ", s->selectedRole(), " updtInfo = ", s->updtInfo(), " for ",
             mstiPortSmTraceName(this));
   bool outOfSync = !s->selected() || s->role() != s->selectedRole() || s->updtInfo();
   bool wasListed =
       outOfSync ? !mstiSm()->alsoOutOfSyncPortAdd(this) : mstiSm()->alsoOutOfSyncPortDel(this);
   if (wasListed && !outOfSync) doWakeAllSyncedWaiters();
}

namespace {

// The transitions allSynced takes part in (802.1Q-2005 13.34): ROOT_AGREED,
// ALTERNATE_AGREED and MASTER_AGREED for a port still to agree, DESIGNATED_AGREED for one
// still to agree or to answer a proposal, and a master port's learn and forward before
// fdWhile ends. A port in none of them has nothing to do when allSynced changes: every
// other input of its machines lists it when it changes.
bool waitsForAllSynced(const MstiPortStatus& s) {
   switch (s.role()) {
   case MstiPortStatus::root_:
   case MstiPortStatus::alternate_: return !s.agree();
   case MstiPortStatus::designated_: return !s.agree() || s.proposed();
   case MstiPortStatus::master_: return !s.agree() || !s.forward();
   default: return false;
   }
}

} // namespace

// In 802.1Q-2005 every machine re-evaluates its conditions whenever a variable changes,
// so a port waiting for allSynced moves as soon as the last other port is synced, not on
// the next BPDU. The lists only tell who is out of sync; when a port leaves them, the
// ports that wait for allSynced and for which it now holds run again. One for which it
// does not hold yet would run for nothing: it can only come to hold when another port
// leaves the lists, which wakes the waiters again.
void MstiPortSm::doWakeAllSyncedWaiters() {
   if (!initialized()) return;
   MstiSm* tree = mstiSm();
   if (tree->alsoOutOfSyncPorts() != 0 || tree->outOfSyncPorts() > 1) return;
   // With one port out of sync, allSynced holds for that port alone when it is a
   // designated or master port, and for the root and alternate ports when it is the root
   // port.
   bool rootOrAlternateOnly = false;
   if (tree->outOfSyncPorts() == 1) {
      MstiPortSm* last = tree->onlyOutOfSyncPort();
      const MstiPortStatus& s = *last->mstiPortStatus();
      if (s.role() != MstiPortStatus::root_) {
         if (last != this && waitsForAllSynced(s) && last->allSynced()) last->epochInc(1);
         return;
      }
      rootOrAlternateOnly = true;
   }
   forEachTreePort(tree, [&](MstiPortSm* other) {
      const MstiPortStatus& s = *other->mstiPortStatus();
      if (other == this || !waitsForAllSynced(s)) return;
      if (rootOrAlternateOnly && s.role() != MstiPortStatus::root_ &&
          s.role() != MstiPortStatus::alternate_) {
         return;
      }
      other->epochInc(1);
   });
}

// allSynced of 802.1Q-2005.
bool MstiPortSm::allSynced() const {
   MstiSm* tree = mstiSm();
   Role role = mstiPortStatus()->role();
   KIV_TRACE(stpTraceHandle(), 9, "allSynced: alsoOutOfSyncPorts = ", tree->alsoOutOfSyncPorts(),
             " outOfSyncPorts = ", tree->outOfSyncPorts());
   if (tree->alsoOutOfSyncPorts() != 0) return false;
   size_t outOfSync = tree->outOfSyncPorts();
   switch (role) {
   case MstiPortStatus::root_:
   case MstiPortStatus::alternate_: {
      if (outOfSync != 1) return outOfSync == 0;
      // Every port but the root port must be synced, whichever port asks.
      const MstiPortSm* other = tree->onlyOutOfSyncPort();
      Role otherRole = other->mstiPortStatus()->role();
      KIV_TRACE(stpTraceHandle(), 9, "allSynced: role = ", otherRole, " for outOfSync ",
                mstiPortSmTraceName(other));
      return otherRole == MstiPortStatus::root_;
   }
   case MstiPortStatus::designated_:
   case MstiPortStatus::master_: {
      if (outOfSync != 1) return outOfSync == 0;
      const MstiPortSm* other = tree->onlyOutOfSyncPort();
      KIV_TRACE(stpTraceHandle(), 9, "allSynced: outOfSync ", mstiPortSmTraceName(other));
      return other == this;
   }
   default: return false;
   }
}

// Re-rooting. A port leaves the list when it retires from re-rooting, which is when it
// stops being a recent root (rrWhile stopped, or it discards as an alternate port): the
// root port may be re-rooted now, so it is woken.
void MstiPortSm::handleReRoot() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   MstiSm* tree = mstiSm();
   if (mstiPortStatus()->reRoot()) {
      tree->reRootPortAdd(this);
      return;
   }
   tree->reRootPortDel(this);
   MstiPortSm* root = tree->rootPortSm(tree->msti()->rootPort());
   if (root && root->name() != name()) root->epochInc(1);
}


// Enumerations.

const EnumText& enumText(MstiPortSm::TimerId) {
   static const EnumName names[] = {
       {"rrWhileId", MstiPortSm::rrWhileId},
       {"tcWhileId", MstiPortSm::tcWhileId},
       {"fdWhileId", MstiPortSm::fdWhileId},
       {"rbWhileId", MstiPortSm::rbWhileId},
       {"rcvdInfoWhileId", MstiPortSm::rcvdInfoWhileId},
       {"rootGuardInfoWhileId", MstiPortSm::rootGuardInfoWhileId},
       {"bridgeAssuranceTimerId", MstiPortSm::bridgeAssuranceTimerId},
   };
   static const EnumText text{"MstiPortSm::TimerId", names};
   return text;
}
MstiPortSm::TimerId MstiPortSm::TimerIdInstance(U32 number) {
   return enumFromNumber<TimerId>(number);
}
MstiPortSm::TimerId MstiPortSm::TimerIdInstance(const Kiv::String8& name) {
   return enumFromName<TimerId>(name);
}

const EnumText& enumText(MstiPortSm::TcSmState) {
   static const EnumName names[] = {
       {"tcBegin", MstiPortSm::tcBegin},
       {"tcInactive", MstiPortSm::tcInactive},
       {"tcLearning", MstiPortSm::tcLearning},
       {"tcActive", MstiPortSm::tcActive},
   };
   static const EnumText text{"MstiPortSm::TcSmState", names};
   return text;
}
MstiPortSm::TcSmState MstiPortSm::TcSmStateInstance(U32 number) {
   return enumFromNumber<TcSmState>(number);
}
MstiPortSm::TcSmState MstiPortSm::TcSmStateInstance(const Kiv::String8& name) {
   return enumFromName<TcSmState>(name);
}

template class EngineMachine<MstiPortSm>;

} // namespace Stp
