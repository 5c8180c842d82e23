// The bridge machine: its collections, work lists, configuration reactor, factories of
// its tree and port machines, and teardown. Its run mode, bridge-wide configuration
// handlers and epoch belong with the epoch scheduler.
#include "engine/MstSm.h"

#include "brel/TimerWheel.h"
#include "engine/MstPortSm.h"
#include "engine/MstiSm.h"
#include "engine/Reactor.h"
#include "kiv/EntityHelpers.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"
#include "supervisor/StpProtocolSm.h"

namespace Stp {

class MstSm::KivConfig : public Reactor<MstSm::KivConfig, MstSm, const Config> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {Config::maxAgeAttrId, &MstSm::handleConfigMaxAge},
       {Config::bridgeForwardDelayAttrId, &MstSm::handleConfigBridgeForwardDelay},
       {Config::loopGuardEnabledAttrId, &MstSm::handleLoopGuardConfig},
       {Config::txHoldCountAttrId, &MstSm::handleConfigTxHoldCount},
       {Config::bridgeHelloTimeAttrId, &MstSm::handleConfigBridgeHelloTime},
       {Config::bridgeAssuranceAttrId, &MstSm::handleBridgeAssuranceConfig},
   };
   static constexpr Handler repointOrder[] = {
       &MstSm::handleConfigMaxAge,      &MstSm::handleConfigBridgeHelloTime,
       &MstSm::handleConfigBridgeForwardDelay, &MstSm::handleConfigTxHoldCount,
       &MstSm::handleLoopGuardConfig,   &MstSm::handleBridgeAssuranceConfig,
   };
   void onMaxAge() override { enter(Config::maxAgeAttrId); }
   void onBridgeForwardDelay() override { enter(Config::bridgeForwardDelayAttrId); }
   void onLoopGuardEnabled() override { enter(Config::loopGuardEnabledAttrId); }
   void onTxHoldCount() override { enter(Config::txHoldCountAttrId); }
   void onBridgeHelloTime() override { enter(Config::bridgeHelloTimeAttrId); }
   void onBridgeAssurance() override { enter(Config::bridgeAssuranceAttrId); }
};

// The supervisor's wheel; none of its notifications is handled.
class MstSm::KivUnstableTimeCheckClock : public PassiveReactor<MstSm, const Brel::TimerWheel> {
public:
   using PassiveReactor::PassiveReactor;
};

MstSm::MstSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
             SmRunMode smRunMode, const Kiv::Ptr<const Config>& config,
             const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm,
             const Kiv::Ptr<const Brel::TimerWheel>& unstableTimeCheckClock, bool stableInit)
    : EngineMachine(activity), name_(name), smRunMode_(smRunMode), status_(status),
      protocolSm_(protocolSm), stableInit_(stableInit) {
   if (config) kivConfig_ = newConfig(config);
   if (unstableTimeCheckClock) {
      kivUnstableTimeCheckClock_ = newUnstableTimeCheckClock(unstableTimeCheckClock);
   }
}

// Port machines go before tree machines; the work lists are released last, so a machine
// still listed in one outlives its collection's reference without being run.
MstSm::~MstSm() {
   kivReactorsDetach();
   mstPortSmDelAll();
   mstiSmDelAll();
}

template <class F> void MstSm::forEachReactor(F&& f) {
   f(kivConfig_);
   f(kivUnstableTimeCheckClock_);
}

void MstSm::childNotificationActiveIs(bool active) {
   for (auto it = mstPortSm_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
   for (auto it = mstiSm_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
}

STP_REACTOR_INPUT(MstSm, Config, config)
STP_REACTOR_INPUT(MstSm, UnstableTimeCheckClock, unstableTimeCheckClock)

void MstSm::smRunModeIs(SmRunMode mode) {
   if (mode == smRunMode_) return;
   smRunMode_ = mode;
   handleRunMode(stableInit_);
}

void MstSm::handleInitialized(bool stableInit) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " stableInit ", stableInit);
   initialized_ = true;
   handleRunMode(stableInit);
}

// The run mode (standby, switchover, active) and the bridge-wide configuration are
// applied by the bridge machine's run-mode work; until then these only trace their entry.
void MstSm::handleRunMode(bool stableInit) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " stableInit ", stableInit);
}
void MstSm::handleConfigMaxAge() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstSm::handleConfigBridgeHelloTime() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstSm::handleConfigBridgeForwardDelay() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstSm::handleConfigTxHoldCount() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstSm::handleLoopGuardConfig() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstSm::handleBridgeAssuranceConfig() { KIV_TRACE_ENTRY(stpTraceHandle()); }
void MstSm::doDetectConfigChanges() { KIV_TRACE_ENTRY(stpTraceHandle()); }

// The epoch itself (CIST phase, MSTI phase, Port Transmit) belongs to the epoch scheduler.
U32 MstSm::epochInc(U32) { return 0; }

U32 MstSm::unstableGenIdInc(U32 amount) {
   if (protocolSm_) protocolSm_->unstableGenIdInc(amount);
   return 0;
}

// Only increments exist.
void MstSm::unstableGenIdIs(U32) { KIV_ASSERT(0); }

// Tree machines.

Kiv::Ptr<MstiSm> MstSm::mstiSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                 const Kiv::String8& name, const Kiv::Ptr<MstiStatus>& msti,
                                 const Kiv::Ptr<const MstiConfig>& mstiConfig,
                                 const Kiv::Ptr<MstiHw>& mstiHw, bool cist, bool stableInit) {
   if (Kiv::Ptr<MstiSm> sm = mstiSm_.find(name)) {
      // What is applied before a refusal stays applied.
      sm->kivFwkActivityIs(activity);
      Kiv::constructorArgumentCheck("msti", sm->msti(), msti);
      sm->mstiConfigIs(mstiConfig);
      Kiv::constructorArgumentCheck("mstiHw", sm->mstiHw(), mstiHw);
      Kiv::constructorArgumentCheck("cist", sm->cist(), cist);
      return sm;
   }
   return newMstiSm(activity, name, msti, mstiConfig, mstiHw, cist, stableInit);
}

Kiv::Ptr<MstiSm> MstSm::newMstiSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                  const Kiv::String8& name, const Kiv::Ptr<MstiStatus>& msti,
                                  const Kiv::Ptr<const MstiConfig>& mstiConfig,
                                  const Kiv::Ptr<MstiHw>& mstiHw, bool cist, bool stableInit) {
   Kiv::Ptr<MstiSm> sm = Kiv::adopt(new MstiSm(activity, name, msti, mstiConfig, mstiHw, cist, this));
   // Not yet listed while it initialises.
   sm->handleInitialized(stableInit);
   sm->hasNotificationActiveIs(true);
   mstiSm_.insert(name, sm);
   return Kiv::ValidPtr<MstiSm>(sm);
}

// Port machines.

Kiv::Ptr<MstPortSm> MstSm::mstPortSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
    SmRunMode smRunMode, const Kiv::Ptr<const PortConfig>& portConfig,
    const Kiv::Ptr<StpiPortStatus>& portStatus, PortSm* portSm, Bridging::VlanIdOrNone vlanId,
    const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig,
    const Kiv::Ptr<const Brel::TimerWheel>& edgeDelayWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& helloWhen,
    const Kiv::Ptr<const Brel::TimerWheel>& mDelayWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& mstPvstBorderInconWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& mstPvstTxTimer, bool stableInit) {
   if (Kiv::Ptr<MstPortSm> sm = mstPortSm_.find(name)) {
      // What is applied before a refusal stays applied.
      sm->kivFwkActivityIs(activity);
      sm->smRunModeIs(smRunMode);
      Kiv::constructorArgumentCheck("portConfig", sm->portConfig(), portConfig);
      sm->portStatusIs(portStatus);
      Kiv::constructorArgumentCheck("portSm", sm->portSm(), portSm);
      Kiv::constructorArgumentCheck("vlanId", sm->vlanId().value(), vlanId.value());
      Kiv::constructorArgumentCheck("stpiPortConfig", sm->stpiPortConfig(), stpiPortConfig);
      Kiv::constructorArgumentCheck("edgeDelayWhile", sm->edgeDelayWhile(), edgeDelayWhile);
      Kiv::constructorArgumentCheck("helloWhen", sm->helloWhen(), helloWhen);
      Kiv::constructorArgumentCheck("mDelayWhile", sm->mDelayWhile(), mDelayWhile);
      Kiv::constructorArgumentCheck("mstPvstBorderInconWhile", sm->mstPvstBorderInconWhile(),
                                    mstPvstBorderInconWhile);
      Kiv::constructorArgumentCheck("mstPvstTxTimer", sm->mstPvstTxTimer(), mstPvstTxTimer);
      Kiv::constructorArgumentCheck("stableInit", sm->stableInit(), stableInit);
      return sm;
   }
   return newMstPortSm(activity, name, smRunMode, portConfig, portStatus, portSm, vlanId,
                       stpiPortConfig, edgeDelayWhile, helloWhen, mDelayWhile,
                       mstPvstBorderInconWhile, mstPvstTxTimer, stableInit);
}

Kiv::Ptr<MstPortSm> MstSm::newMstPortSm(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
    SmRunMode smRunMode, const Kiv::Ptr<const PortConfig>& portConfig,
    const Kiv::Ptr<StpiPortStatus>& portStatus, PortSm* portSm, Bridging::VlanIdOrNone vlanId,
    const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig,
    const Kiv::Ptr<const Brel::TimerWheel>& edgeDelayWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& helloWhen,
    const Kiv::Ptr<const Brel::TimerWheel>& mDelayWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& mstPvstBorderInconWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& mstPvstTxTimer, bool stableInit) {
   Kiv::Ptr<MstPortSm> sm = Kiv::adopt(new MstPortSm(
       activity, name, smRunMode, portConfig, portStatus, portSm, vlanId, stpiPortConfig,
       edgeDelayWhile, helloWhen, mDelayWhile, mstPvstBorderInconWhile, mstPvstTxTimer,
       stableInit, this));
   sm->handleInitialized(stableInit);
   sm->hasNotificationActiveIs(true);
   mstPortSm_.insert(name, sm);
   return Kiv::ValidPtr<MstPortSm>(sm);
}

// The factory of bridge machines.

Kiv::Ptr<MstSm> mstSmIsIn(Kiv::HashMap<Kiv::Name, Kiv::Ptr<MstSm>>& collection,
                          const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                          SmRunMode smRunMode, const Kiv::Ptr<const Config>& config,
                          const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm,
                          const Kiv::Ptr<const Brel::TimerWheel>& unstableTimeCheckClock,
                          bool stableInit) {
   if (Kiv::Ptr<MstSm> sm = collection.find(name)) {
      // What is applied before a refusal stays applied.
      sm->kivFwkActivityIs(activity);
      sm->smRunModeIs(smRunMode);
      Kiv::constructorArgumentCheck("config", sm->config(), config);
      Kiv::constructorArgumentCheck("status", sm->status(), status);
      Kiv::constructorArgumentCheck("protocolSm", sm->protocolSm(), protocolSm);
      Kiv::constructorArgumentCheck("unstableTimeCheckClock", sm->unstableTimeCheckClock(),
                                    unstableTimeCheckClock);
      Kiv::constructorArgumentCheck("stableInit", sm->stableInit(), stableInit);
      return sm;
   }
   return newMstSmIn(collection, activity, name, smRunMode, config, status, protocolSm,
                     unstableTimeCheckClock, stableInit);
}

Kiv::Ptr<MstSm> newMstSmIn(Kiv::HashMap<Kiv::Name, Kiv::Ptr<MstSm>>& collection,
                           const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                           SmRunMode smRunMode, const Kiv::Ptr<const Config>& config,
                           const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm,
                           const Kiv::Ptr<const Brel::TimerWheel>& unstableTimeCheckClock,
                           bool stableInit) {
   Kiv::Ptr<MstSm> sm = Kiv::adopt(new MstSm(activity, name, smRunMode, config, status,
                                             protocolSm, unstableTimeCheckClock, stableInit));
   // Not yet listed while it initialises.
   sm->handleInitialized(stableInit);
   sm->hasNotificationActiveIs(true);
   collection.insert(name, sm);
   return Kiv::ValidPtr<MstSm>(sm);
}

MstSmBogon::~MstSmBogon() { mstSmDelAll(); }

template class EngineMachine<MstSm>;

} // namespace Stp
