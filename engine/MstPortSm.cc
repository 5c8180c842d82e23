// The port machine: its inputs, timers, collections of tree-port machines and mirror
// objects, and teardown. Port protocol migration (802.1Q-2005 13.29), bridge detection
// (13.30), Port Transmit (13.31), the BPDU receive handlers and the MST-PVST border
// belong with per-port receive and transmit.
#include "engine/MstPortSm.h"

#include "brel/TimerWheel.h"
#include "engine/MstSm.h"
#include "engine/Reactor.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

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

void MstPortSm::handleInitialized(bool stableInit) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " stableInit ", stableInit);
   initialized_ = true;
   handleRunMode(stableInit);
   handleAdminPointToPoint();
}

// Per-port receive and transmit fills these in: the run mode's start and stop of the
// port's protocol, point-to-point and edge detection, protocol migration, the hello
// timer, the MST-PVST border and its transmit bursts. Until then they trace their entry.
void MstPortSm::handleRunMode(bool stableInit) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " stableInit ", stableInit);
}
void MstPortSm::handleAdminPointToPoint() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstPortSm::handleAutoEdge() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstPortSm::handleMcheckVer() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstPortSm::handleHelloWhenRequest() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstPortSm::handleHelloWhenRequest(InstanceId id) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " ", id);
}
void MstPortSm::handleMstpRegionPvstBorder() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstPortSm::handleEdgeDelayWhile() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstPortSm::handleHelloWhen() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstPortSm::handleMDelayWhile() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstPortSm::handleMstPvstBorderInconWhile() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstPortSm::doMstPvstTx() { KIV_TRACE_ENTRY(stpTraceHandle()); }

// Marking the port out of date and climbing to the bridge's epoch belongs with the epoch
// scheduler.
U32 MstPortSm::epochInc(U32) { return 0; }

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

} // namespace Stp
