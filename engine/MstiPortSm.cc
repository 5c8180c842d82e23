// The tree-port machine: its fifteen reactors, its seven timers, the mirror of its tcWhile
// state, and teardown. Port information, role transitions, port state, topology change
// and the guards (802.1Q-2005 13.27 to 13.30) belong with the per-tree port machines.
#include "engine/MstiPortSm.h"

#include "brel/TimerWheel.h"
#include "engine/MstInfo.h"
#include "engine/MstiSm.h"
#include "engine/Reactor.h"
#include "model/FdbFlush.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"

namespace Stp {

class MstiPortSm::KivStpConfig : public PassiveReactor<MstiPortSm, const Config> {
public:
   using PassiveReactor::PassiveReactor;
};

class MstiPortSm::KivPortConfig
    : public Reactor<MstiPortSm::KivPortConfig, MstiPortSm, const PortConfig> {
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
       &MstiPortSm::handleAdminEdgePortIntfConfig, &MstiPortSm::handleGuardIntfConfig,
       &MstiPortSm::handleBridgeAssuranceIntfConfig, &MstiPortSm::handlePortPriority,
       &MstiPortSm::handleExtPathCost, &MstiPortSm::handleLinkPathCost,
   };
   void onExtPathCost() override { enter(PortConfig::extPathCostAttrId); }
   void onAdminEdgePort() override { enter(PortConfig::adminEdgePortAttrId); }
   void onNetworkPort() override { enter(PortConfig::networkPortAttrId); }
   void onGuard() override { enter(PortConfig::guardAttrId); }
   void onPortPriority() override { enter(PortConfig::portPriorityAttrId); }
   void onLinkPathCost() override { enter(PortConfig::linkPathCostAttrId); }
};

class MstiPortSm::KivStpiPortConfig
    : public Reactor<MstiPortSm::KivStpiPortConfig, MstiPortSm, const StpiPortConfig> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {StpiPortConfig::extPathCostAttrId, &MstiPortSm::handleExtPathCost},
   };
   static constexpr Handler repointOrder[] = {&MstiPortSm::handleExtPathCost};
   void onExtPathCost() override { enter(StpiPortConfig::extPathCostAttrId); }
};

class MstiPortSm::KivPortStatus
    : public Reactor<MstiPortSm::KivPortStatus, MstiPortSm, StpiPortStatus> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {StpiPortStatus::mstPvstBorderInconAttrId, &MstiPortSm::handleMstPvstBorderIncon},
   };
   static constexpr Handler repointOrder[] = {&MstiPortSm::handleMstPvstBorderIncon};
   void onMstPvstBorderIncon() override { enter(StpiPortStatus::mstPvstBorderInconAttrId); }
};

class MstiPortSm::KivMstiPortConfig
    : public Reactor<MstiPortSm::KivMstiPortConfig, MstiPortSm, const MstiPortConfig> {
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
    : public Reactor<MstiPortSm::KivMstiPortStatus, MstiPortSm, MstiPortStatus> {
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
   void onRole() override { enter(S::roleAttrId); }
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
};

// Holds the flush request counter the topology change machine raises.
class MstiPortSm::KivFdbFlushIn : public PassiveReactor<MstiPortSm, FdbFlushIn> {
public:
   using PassiveReactor::PassiveReactor;
};

class MstiPortSm::KivMstiPortHw
    : public Reactor<MstiPortSm::KivMstiPortHw, MstiPortSm, MstiPortHw> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {MstiPortHw::portStateAttrId, &MstiPortSm::handleMstiPortHwPortState},
   };
   static constexpr Handler repointOrder[] = {&MstiPortSm::handleMstiPortHwPortState};
   void onPortState() override { enter(MstiPortHw::portStateAttrId); }
};

// The seven timers, each with its expiry handler. fdWhile holds the wheel writable.
class MstiPortSm::KivRrWhile : public TimerReactor<KivRrWhile, MstiPortSm, const Brel::TimerWheel,
                                                   &MstiPortSm::handleRrWhile> {
public:
   using TimerReactor::TimerReactor;
};
class MstiPortSm::KivTcWhile : public TimerReactor<KivTcWhile, MstiPortSm, const Brel::TimerWheel,
                                                   &MstiPortSm::handleTcWhile> {
public:
   using TimerReactor::TimerReactor;
};
class MstiPortSm::KivFdWhile
    : public TimerReactor<KivFdWhile, MstiPortSm, Brel::TimerWheel, &MstiPortSm::handleFdWhile> {
public:
   using TimerReactor::TimerReactor;
};
class MstiPortSm::KivRbWhile : public TimerReactor<KivRbWhile, MstiPortSm, const Brel::TimerWheel,
                                                   &MstiPortSm::handleRbWhile> {
public:
   using TimerReactor::TimerReactor;
};
class MstiPortSm::KivRcvdInfoWhile
    : public TimerReactor<KivRcvdInfoWhile, MstiPortSm, const Brel::TimerWheel,
                          &MstiPortSm::handleRcvdInfoWhile> {
public:
   using TimerReactor::TimerReactor;
};
class MstiPortSm::KivRootGuardInfoWhile
    : public TimerReactor<KivRootGuardInfoWhile, MstiPortSm, const Brel::TimerWheel,
                          &MstiPortSm::handleRootGuardInfoWhile> {
public:
   using TimerReactor::TimerReactor;
};
class MstiPortSm::KivBridgeAssuranceTimer
    : public TimerReactor<KivBridgeAssuranceTimer, MstiPortSm, const Brel::TimerWheel,
                          &MstiPortSm::handleBridgeAssuranceTimer> {
public:
   using TimerReactor::TimerReactor;
};

MstiPortSm::MstiPortSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
                       const Kiv::Ptr<const Config>& stpConfig,
                       const Kiv::Ptr<const PortConfig>& portConfig,
                       const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig,
                       const Kiv::Ptr<StpiPortStatus>& portStatus,
                       const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig,
                       const Kiv::Ptr<MstiPortStatus>& mstiPortStatus,
                       const Kiv::Ptr<FdbFlushIn>& fdbFlushIn,
                       const Kiv::Ptr<MstiPortHw>& mstiPortHw,
                       const Kiv::Ptr<MstiPortInfo>& mstiPortInfo, MstPortSm* mstPortSm,
                       const Kiv::Ptr<const Brel::TimerWheel>& rrWhile,
                       const Kiv::Ptr<const Brel::TimerWheel>& tcWhile,
                       const Kiv::Ptr<Brel::TimerWheel>& fdWhile,
                       const Kiv::Ptr<const Brel::TimerWheel>& rbWhile,
                       const Kiv::Ptr<const Brel::TimerWheel>& rcvdInfoWhile,
                       const Kiv::Ptr<const Brel::TimerWheel>& rootGuardInfoWhile,
                       const Kiv::Ptr<const Brel::TimerWheel>& bridgeAssuranceTimer,
                       MstiSm* mstiSm)
    : EngineMachine(activity), name_(name), mstiPortInfo_(mstiPortInfo), mstPortSm_(mstPortSm),
      mstiSm_(mstiSm) {
   if (stpConfig) kivStpConfig_ = newStpConfig(stpConfig);
   if (portConfig) kivPortConfig_ = newPortConfig(portConfig);
   if (stpiPortConfig) kivStpiPortConfig_ = newStpiPortConfig(stpiPortConfig);
   if (portStatus) kivPortStatus_ = newPortStatus(portStatus);
   if (mstiPortConfig) kivMstiPortConfig_ = newMstiPortConfig(mstiPortConfig);
   if (mstiPortStatus) kivMstiPortStatus_ = newMstiPortStatus(mstiPortStatus);
   if (fdbFlushIn) kivFdbFlushIn_ = newFdbFlushIn(fdbFlushIn);
   if (mstiPortHw) kivMstiPortHw_ = newMstiPortHw(mstiPortHw);
   if (rrWhile) kivRrWhile_ = newRrWhile(rrWhile);
   if (tcWhile) kivTcWhile_ = newTcWhile(tcWhile);
   if (fdWhile) kivFdWhile_ = newFdWhile(fdWhile);
   if (rbWhile) kivRbWhile_ = newRbWhile(rbWhile);
   if (rcvdInfoWhile) kivRcvdInfoWhile_ = newRcvdInfoWhile(rcvdInfoWhile);
   if (rootGuardInfoWhile) kivRootGuardInfoWhile_ = newRootGuardInfoWhile(rootGuardInfoWhile);
   if (bridgeAssuranceTimer) {
      kivBridgeAssuranceTimer_ = newBridgeAssuranceTimer(bridgeAssuranceTimer);
   }
   if (mstiPortInfo_) mstiPortInfo_->tcWhileStateIs(tcWhileState_);
}

MstiPortSm::~MstiPortSm() { kivReactorsDetach(); }

template <class F> void MstiPortSm::forEachReactor(F&& f) {
   f(kivStpConfig_);
   f(kivPortConfig_);
   f(kivStpiPortConfig_);
   f(kivPortStatus_);
   f(kivMstiPortConfig_);
   f(kivMstiPortStatus_);
   f(kivFdbFlushIn_);
   f(kivMstiPortHw_);
   f(kivRrWhile_);
   f(kivTcWhile_);
   f(kivFdWhile_);
   f(kivRbWhile_);
   f(kivRcvdInfoWhile_);
   f(kivRootGuardInfoWhile_);
   f(kivBridgeAssuranceTimer_);
}

STP_REACTOR_INPUT(MstiPortSm, StpConfig, stpConfig)
STP_REACTOR_INPUT(MstiPortSm, PortConfig, portConfig)
STP_REACTOR_INPUT(MstiPortSm, StpiPortConfig, stpiPortConfig)
STP_REACTOR_INPUT(MstiPortSm, PortStatus, portStatus)
STP_REACTOR_INPUT(MstiPortSm, MstiPortConfig, mstiPortConfig)
STP_REACTOR_INPUT(MstiPortSm, MstiPortStatus, mstiPortStatus)
STP_REACTOR_INPUT(MstiPortSm, FdbFlushIn, fdbFlushIn)
STP_REACTOR_INPUT(MstiPortSm, MstiPortHw, mstiPortHw)
STP_REACTOR_INPUT(MstiPortSm, RrWhile, rrWhile)
STP_REACTOR_INPUT(MstiPortSm, TcWhile, tcWhile)
STP_REACTOR_INPUT(MstiPortSm, FdWhile, fdWhile)
STP_REACTOR_INPUT(MstiPortSm, RbWhile, rbWhile)
STP_REACTOR_INPUT(MstiPortSm, RcvdInfoWhile, rcvdInfoWhile)
STP_REACTOR_INPUT(MstiPortSm, RootGuardInfoWhile, rootGuardInfoWhile)
STP_REACTOR_INPUT(MstiPortSm, BridgeAssuranceTimer, bridgeAssuranceTimer)

void MstiPortSm::tcWhileStateIs(MstiPortTimerState s) {
   if (s == tcWhileState_) return;
   tcWhileState_ = s;
   if (mstiPortInfo_) mstiPortInfo_->tcWhileStateIs(s);
}

void MstiPortSm::doSetTimer(TimerId id, Kiv::Seconds timeExpiry) {
   auto arm = [timeExpiry](const auto& timer) {
      return timerArm(timer, timeExpiry) ? timerRunning : timerDisabled;
   };
   switch (id) {
   case rrWhileId: rrWhileStateIs(arm(kivRrWhile_)); break;
   case tcWhileId: tcWhileStateIs(arm(kivTcWhile_)); break;
   case fdWhileId: fdWhileStateIs(arm(kivFdWhile_)); break;
   case rbWhileId: rbWhileStateIs(arm(kivRbWhile_)); break;
   case rcvdInfoWhileId: rcvdInfoWhileStateIs(arm(kivRcvdInfoWhile_)); break;
   case rootGuardInfoWhileId: rootGuardInfoWhileStateIs(arm(kivRootGuardInfoWhile_)); break;
   case bridgeAssuranceTimerId: bridgeAssuranceTimerStateIs(arm(kivBridgeAssuranceTimer_)); break;
   default: KIV_ASSERT(0);
   }
   KIV_TRACE(stpTraceHandle(), 9, "Setting ", id, " to expire in ", timeExpiry);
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
   Kiv::Ptr<MstiPortHw> hw = mstiPortHw();
   return hw && hw->portState() == forwarding_;
}

U32 MstiPortSm::unstableGenIdInc(U32 amount) {
   if (mstiSm_) mstiSm_->unstableGenIdInc(amount);
   return 0;
}

// Only increments exist.
void MstiPortSm::unstableGenIdIs(U32) { KIV_ASSERT(0); }

// The timers' initial arming, adoption of kept protocol state and the configuration's
// first application come with the per-tree port machines.
void MstiPortSm::handleInitialized(bool stableInit) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " stableInit ", stableInit);
   initialized_ = true;
   smReadyToRun_ = true;
}

// Marking the tree port out of date and climbing to its tree's epoch belongs with the
// epoch scheduler.
U32 MstiPortSm::epochInc(U32) { return 0; }

// The per-tree port machines fill these in (sync bookkeeping, guards, path costs and
// priority, hardware acknowledgement, timer expiries); until then they trace their entry.
void MstiPortSm::handleAdminEdgePortIntfConfig() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleGuardIntfConfig() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleBridgeAssuranceIntfConfig() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handlePortPriority() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleExtPathCost() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleLinkPathCost() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleMstPvstBorderIncon() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleIntPathCost() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleReRoot() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleSynced() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleAlsoOutOfSyncAttrs() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleGuardIntfStatus() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleLoopGuardInconsistent() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleRootGuardInconsistent() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleBridgeAssuranceInconsistent() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleBridgeAssuranceIntfStatus() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleMstiPortHwPortState() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleRrWhile() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleTcWhile() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleFdWhile() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleRbWhile() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleRcvdInfoWhile() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleRootGuardInfoWhile() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstiPortSm::handleBridgeAssuranceTimer() { KIV_TRACE_ENTRY(stpTraceHandle()); }

// Enumerations.

const EnumInfo& engineEnumInfo(MstiPortSm::TimerId) {
   static const char* const names[] = {"rrWhileId",      "tcWhileId",           "fdWhileId",
                                       "rbWhileId",      "rcvdInfoWhileId",     "rootGuardInfoWhileId",
                                       "bridgeAssuranceTimerId"};
   static const EnumInfo info{names, std::size(names), "MstiPortSm::TimerId(%d)",
                              "MstiPortSm::TimerId", "TimerId"};
   return info;
}
MstiPortSm::TimerId MstiPortSm::TimerIdInstance(U32 number) {
   return TimerId(enumFromNumber(engineEnumInfo(TimerId{}), number));
}
MstiPortSm::TimerId MstiPortSm::TimerIdInstance(const Kiv::String8& name) {
   return TimerId(enumFromName(engineEnumInfo(TimerId{}), name));
}

const EnumInfo& engineEnumInfo(MstiPortSm::TcSmState) {
   static const char* const names[] = {"tcBegin", "tcInactive", "tcLearning", "tcActive"};
   static const EnumInfo info{names, std::size(names), "MstiPortSm::TcSmState(%d)",
                              "MstiPortSm::TcSmState", "TcSmState"};
   return info;
}
MstiPortSm::TcSmState MstiPortSm::TcSmStateInstance(U32 number) {
   return TcSmState(enumFromNumber(engineEnumInfo(TcSmState{}), number));
}
MstiPortSm::TcSmState MstiPortSm::TcSmStateInstance(const Kiv::String8& name) {
   return TcSmState(enumFromName(engineEnumInfo(TcSmState{}), name));
}

template class EngineMachine<MstiPortSm>;

} // namespace Stp
