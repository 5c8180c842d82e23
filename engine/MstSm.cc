// The bridge machine: its collections, work lists, configuration reactor, factories of
// its tree and port machines and teardown; its run mode and bridge-wide configuration;
// and the epoch, which runs every out-of-date tree and port to a fixed point (CIST first,
// then the MSTIs, then Port Transmit).
#include "engine/MstSm.h"

#include <cmath>

#include "Stp/StpBpdu.h"
#include "brel/TimerWheel.h"
#include "engine/MachineInputs.h"
#include "engine/MstPortSm.h"
#include "engine/MstiSm.h"
#include "engine/Reactor.h"
#include "engine/RunBound.h"
#include "engine/Supervision.h"
#include "kiv/EntityHelpers.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"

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
       &MstSm::handleConfigMaxAge,
       &MstSm::handleConfigBridgeHelloTime,
       &MstSm::handleConfigBridgeForwardDelay,
       &MstSm::handleConfigTxHoldCount,
       &MstSm::handleLoopGuardConfig,
       &MstSm::handleBridgeAssuranceConfig,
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

// Work of the loop's next turn: a notifiee of the activity loop's clock armed at the
// present, which the loop fires on its next turn (arming never fires at once).
class MstSm::KivLoopTurn : public Kiv::Clock::NotifieeConst {
public:
   KivLoopTurn(MstSm* mstSm, void (MstSm::*handler)()) : mstSm_(mstSm), handler_(handler) {}
   ~KivLoopTurn() override { isRegisteredNotifieeIs(false); }

   bool due() const { return timeMin() != Kiv::infiniteSeconds; }
   void dueIs() {
      if (!mstSm_ || due()) return;
      // A test fixture may have switched the loop to another clock since the last turn.
      const Kiv::Clock* clock = Kiv::activityManager()->clock();
      if (notifierRaw() != clock) {
         isRegisteredNotifieeIs(false);
         notifierIs(Kiv::Ptr<const Kiv::Clock>(clock));
      }
      isRegisteredNotifieeIs(true);
      timeMinIs(Kiv::now());
   }
   void detach() {
      mstSm_ = nullptr;
      timeMinIs(Kiv::infiniteSeconds);
      isRegisteredNotifieeIs(false);
   }
   void onTime() override {
      if (!mstSm_) return;
      Kiv::Ptr<MstSm> self(mstSm_);
      (mstSm_->*handler_)();
   }

private:
   MstSm* mstSm_;
   void (MstSm::*handler_)();
};

MstSm::MstSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
             const Inputs& inputs)
    : EngineMachine(activity), name_(name), smRunMode_(inputs.smRunMode), status_(inputs.status),
      protocolSm_(inputs.protocolSm), stableInit_(inputs.stableInit) {
   if (inputs.config) kivConfig_ = newConfig(inputs.config);
   if (inputs.unstableTimeCheckClock) {
      kivUnstableTimeCheckClock_ = newUnstableTimeCheckClock(inputs.unstableTimeCheckClock);
   }
   kivEpochTurn_ = Kiv::adopt(new KivLoopTurn(this, &MstSm::handleEpochTurn));
   kivTransmitTurn_ = Kiv::adopt(new KivLoopTurn(this, &MstSm::handleTransmitTurn));
}

// Port machines go before tree machines; the work lists are released last, so a machine
// still listed in one outlives its collection's reference without being run.
MstSm::~MstSm() {
   kivEpochTurn_->detach();
   kivTransmitTurn_->detach();
   kivReactorsDetach();
   mstPortSmDelAll();
   mstiSmDelAll();
}

void MstSm::inputsIs(const Inputs& inputs) {
   using I = Inputs;
   static constexpr auto fields = std::tuple{
       appliedInput(&I::smRunMode, &MstSm::smRunModeIs),
       checkedInput("config", &I::config, &MstSm::config),
       checkedInput("status", &I::status, &MstSm::status),
       checkedInput("protocolSm", &I::protocolSm, &MstSm::protocolSm),
       checkedInput("unstableTimeCheckClock", &I::unstableTimeCheckClock,
                    &MstSm::unstableTimeCheckClock),
       checkedInput("stableInit", &I::stableInit, &MstSm::stableInit),
   };
   meetInputs(*this, inputs, fields);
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
const Config* MstSm::configRaw() const { return kivConfig_ ? kivConfig_->watched() : nullptr; }
STP_REACTOR_INPUT(MstSm, UnstableTimeCheckClock, unstableTimeCheckClock)

// Run mode and bridge-wide configuration: the bridge times and the MST configuration
// identifier are published by the active machine; a changed bridge time makes every tree
// select its roles again in one epoch.

namespace {

// The bridge's own times as its instance publishes them.
TimesVector configBridgeTimes(const Config& config) { return bridgeTimesOf(config); }

bool configBridgeTimesValid(const Config& c) {
   return bridgeTimesValid(c.maxAge(), c.bridgeForwardDelay(), c.bridgeHelloTime());
}

void traceBridgeTimesRefused(const Config& c, const char* keeping) {
   KIV_TRACE(stpTraceHandle(), 0, "Bridge times refused: max age ", c.maxAge(),
             " s, forward delay ", c.bridgeForwardDelay(), " s, hello time ", c.bridgeHelloTime(),
             " ms are outside 802.1Q's ranges; ", keeping);
}

} // namespace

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

void MstSm::handleRunMode(bool stableInit) {
   if (!initialized_) return;
   KIV_TRACE_ENTRY(stpTraceHandle(), " SmRunMode is ", smRunMode_);
   Kiv::Ptr<StpiStatus> kovraStatus = status_ ? status_->stpiStatus(name()) : nullptr;
   KIV_TRACE(stpTraceHandle(), 9, "void Stp::MstSm::handleRunMode(bool) Kovra StpiStatus: ",
             static_cast<const void*>(kovraStatus.ptr()),
             "Local StpiStatus: ", static_cast<const void*>(stpiStatus_.ptr()));
   stpiStatus_ = kovraStatus;
   switch (smRunMode_) {
   case smRunModeStandby:
   case smRunModeSwitchover: return;
   case smRunModeActive:
      KIV_ASSERT(stpiStatus() != 0);
      // Over kept status the published times and configuration identifier stay.
      if (!stableInit) publishBridgeConfig();
      return;
   }
   KIV_TRACE(stpTraceHandle(), 1, "void Stp::MstSm::handleRunMode(bool) Unexpected SmRunMode");
   KIV_ASSERT(0);
}

void MstSm::publishBridgeConfig() {
   Kiv::Ptr<const Config> configured = config();
   if (!configured) return;
   const Config& c = *configured;
   if (!configBridgeTimesValid(c)) traceBridgeTimesRefused(c, "using 20 s, 15 s and 2 s");
   stpiStatus_->bridgeTimesIs(configBridgeTimes(c));
   const MstConfigSpec& spec = c.mstConfigSpec();
   status_->mstpConfigNameIs(spec.regionName());
   status_->mstpConfigRevisionLevelIs(spec.revisionLevel());
   status_->mstpConfigDigestIs(calculateConfigDigest(spec.vlanToInstanceMap()));
}

// One bridge time: compared with the published one; a change is traced (onChange),
// reported as an instability, published, and every tree selects its roles again in one
// epoch.
template <class OnChange>
void MstSm::bridgeTimeIs(TimerVal (TimesVector::*field)() const,
                         void (TimesVector::*fieldIs)(TimerVal), OnChange onChange) {
   if (!initialized_ || smRunMode_ == smRunModeStandby) return;
   // In switchover the instance status may not exist yet; the change waits for it.
   Kiv::Ptr<const Config> configured = config();
   if (!stpiStatus_ || !configured) return;
   // One value out of range, or out of step with the others, changes none of them.
   if (!configBridgeTimesValid(*configured)) {
      traceBridgeTimesRefused(*configured, "keeping the times in force");
      return;
   }
   TimerVal value = (configBridgeTimes(*configured).*field)();
   TimesVector times = stpiStatus_->bridgeTimes();
   if ((times.*field)() == value) return;
   onChange(value);
   unstableGenIdInc(1);
   (times.*fieldIs)(value);
   stpiStatus_->bridgeTimesIs(times);
   reselectAllTrees();
   epochInc(1);
}

void MstSm::handleConfigMaxAge() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   bridgeTimeIs(&TimesVector::maxAge, &TimesVector::maxAgeIs, [](TimerVal v) {
      KIV_TRACE(stpTraceHandle(), 7, "Global maxAge valued changed to ", unsigned(v.seconds()));
   });
}

void MstSm::handleConfigBridgeHelloTime() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   bridgeTimeIs(&TimesVector::helloTime, &TimesVector::helloTimeIs, [this](TimerVal v) {
      KIV_TRACE(stpTraceHandle(), 7, "Global helloTime valued changed to ", unsigned(v.seconds()));
      // The hold count is kept in half hello times: what it has decayed to under the old
      // hello time is counted again in the new unit, so that neither a count long decayed
      // nor a longer hello time holds back the BPDU that announces the change.
      txHoldRebaseFrom(U32(stpiStatus_->bridgeTimes().helloTime().inSeconds() * 1000.0 + 0.5));
   });
}

void MstSm::handleConfigBridgeForwardDelay() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   bridgeTimeIs(&TimesVector::forwardDelay, &TimesVector::forwardDelayIs, [](TimerVal v) {
      KIV_TRACE(stpTraceHandle(), 7, "Global forwardDelay valued changed to ",
                unsigned(v.seconds()));
   });
}

// Every port's transmit hold restarts now, counted in half hello times; `resetCount` also
// forgets the BPDUs already counted.
void MstSm::txHoldRestartAt(bool resetCount) {
   double period = txHoldPeriod(Kiv::now(), config()->bridgeHelloTime());
   for (auto it = mstPortSm_.iterator(); it; ++it) {
      if (resetCount) it.value()->txCountIs(0);
      it.value()->lastTxTimeIs(period);
   }
}

void MstSm::txHoldRebaseFrom(U32 oldHelloTimeMs) {
   Kiv::Seconds now = Kiv::now();
   double oldPeriod = txHoldPeriod(now, oldHelloTimeMs);
   double period = txHoldPeriod(now, config()->bridgeHelloTime());
   for (auto it = mstPortSm_.iterator(); it; ++it) {
      MstPortSm* port = it.value().ptr();
      double elapsed = std::trunc(oldPeriod - port->lastTxTime());
      U32 count = port->txCount();
      port->txCountIs(elapsed >= 0 && elapsed <= double(count) ? count - U32(elapsed) : 0);
      port->lastTxTimeIs(period);
   }
}

U32 MstSm::txHoldCount() const {
   const Config* c = configRaw();
   U32 configured = c ? c->txHoldCount().value() : txHoldCountInForce_;
   return configured >= minTxHoldCount && configured <= maxTxHoldCount ? configured
                                                                       : txHoldCountInForce_;
}

void MstSm::handleConfigTxHoldCount() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_ || smRunMode_ == smRunModeStandby) return;
   U32 configured = config()->txHoldCount().value();
   if (configured < minTxHoldCount || configured > maxTxHoldCount) {
      KIV_TRACE(stpTraceHandle(), 0, "txHoldCount ", configured, " refused: outside ",
                minTxHoldCount, " to ", maxTxHoldCount, "; keeping ", txHoldCountInForce_);
      return;
   }
   txHoldCountInForce_ = configured;
   KIV_TRACE(stpTraceHandle(), 7, "Global txHoldCount valued changed to ", config()->txHoldCount());
   txHoldRestartAt(true);
}

// A global guard default: every tree port works out its own guard again.
void MstSm::globalGuardDefaultIs(void (MstiPortSm::*treePortHandler)()) {
   if (!initialized_ || smRunMode_ == smRunModeStandby) return;
   for (auto tree = mstiSm_.iterator(); tree; ++tree) {
      for (auto it = tree.value()->mstiPortSmIterator(); it; ++it) {
         (it.value().ptr()->*treePortHandler)();
      }
   }
   KIV_TRACE(stpTraceHandle(), 0, "the global LG default changed");
}

void MstSm::handleLoopGuardConfig() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   globalGuardDefaultIs(&MstiPortSm::handleGuardIntfConfig);
}

void MstSm::handleBridgeAssuranceConfig() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   globalGuardDefaultIs(&MstiPortSm::handleBridgeAssuranceIntfConfig);
}

void MstSm::doDetectConfigChanges() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   handleConfigMaxAge();
   handleConfigBridgeHelloTime();
   handleConfigBridgeForwardDelay();
}

void MstSm::reselectAllTrees() {
   for (auto it = mstiSm_.iterator(); it; ++it) it.value()->msti()->reselectIs(true);
}

// The epoch: every listed machine runs to a fixed point, the CIST first, then the MSTIs,
// then Port Transmit. Nested epochInc calls only list work; work listed for a phase that
// has ended waits for the next epoch.

Kiv::String8 MstSm::bridgeName() const {
   Kiv::Ptr<const Config> c = config();
   return c ? c->bridgeName() : Kiv::String8();
}

U32 MstSm::epochInc(U32) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_) return 0;
   if (epochIncRunning_) {
      KIV_TRACE(stpEpochTrace, 7, "Epoch Inc already running for MstSm ");
      return 0;
   }
   if (!cistSm_) {
      KIV_TRACE(stpEpochTrace, 2, "Epoch Inc bailing: no cist MstiSm");
      return 0;
   }
   KIV_TRACE(stpEpochTrace, 5, "New epoch for MstSm ", bridgeName());
   // This epoch takes the work listed for the next turn's.
   if (!epochIncCistOnly_) kivEpochTurn_->timeMinIs(Kiv::infiniteSeconds);
   EpochHold hold(this);
   Kiv::Ptr<MstiSm> cist = cistSm_;
   runCistPhase(cist.ptr());
   if (epochIncCistOnly_) {
      KIV_TRACE(stpEpochTrace, 5, "Epoch Inc exiting after cist only");
      return 0;
   }
   runMstiPhase(cist.ptr());
   for (auto it = newInfoPort_.walk(); it; ++it) {
      MstPortSm* port = it.value().ptr();
      KIV_TRACE(stpEpochTrace, 5, "Calling runPortTransmitSm for ", mstPortSmTraceName(port));
      // The BPDU goes on the loop's next turn, with what later epochs change meanwhile. A
      // port held back keeps its newInfo, and asks again at the end of every epoch.
      if (port->newInfo()) {
         port->txNextTurn();
      } else {
         newInfoPort_.remove(it);
         port->newInfoListedIs(false);
      }
   }
   KIV_TRACE(stpEpochTrace, 7, "Done with MstSm::epochInc for ", bridgeName());
   return 0;
}

void MstSm::epochIncNextTurn() {
   if (!initialized_ || epochIncRunning_) return;
   kivEpochTurn_->dueIs();
}

bool MstSm::epochIncNextTurnDue() const { return kivEpochTurn_->due(); }

void MstSm::handleEpochTurn() {
   KIV_TRACE(stpEpochTrace, 5, "Epoch of the loop turn for MstSm ", bridgeName());
   epochInc(1);
}

void MstSm::transmitNextTurn(MstPortSm* port) {
   // A port machine already dropped sends nothing.
   if (port->heldByBridge()) txDuePort_.insert(port);
   kivTransmitTurn_->dueIs();
}

void MstSm::newInfoPortIs(MstPortSm* port) {
   if (!port->heldByBridge() || port->newInfoListed()) return;
   newInfoPort_.insert(port);
   port->newInfoListedIs(true);
}

bool MstSm::transmitNextTurnDue() const { return kivTransmitTurn_->due(); }

// Not held back behind an epoch due on the next turn: with the BPDUs of one turn waiting
// for the acknowledgements of the next, better-bridge-joins.topo shows stale root
// information circulating seven times longer.
void MstSm::handleTransmitTurn() {
   KIV_TRACE(stpEpochTrace, 5, "Transmit turn for MstSm ", bridgeName());
   for (auto it = txDuePort_.walk(); it; ++it) {
      // Each BPDU reads its own port's objects, which lie apart: read ahead of the sends.
      if (const MstPortSm* later = it.ahead(2)) later->prefetchForTransmit();
      if (const MstPortSm* next = it.ahead(1)) next->prefetchTransmitInputs();
      // Off the list first: a port that asks again while it sends goes on the next turn.
      txDuePort_.remove(it);
      runPortTransmitSm(it.value().ptr());
   }
}

// A phase stopped at its bound leaves its work listed.
constexpr RunBound cistPhaseBound{"the cist phase", epochPassLimit};
constexpr RunBound mstiPhaseBound{"the msti phase", epochPassLimit};

// Role selection of the CIST, the CIST's tree ports and the port machines, pass after
// pass until a pass finds nothing to do.
void MstSm::runCistPhase(MstiSm* cist) {
   runPasses(cistPhaseBound, this, [&] {
      bool did = processReselect(cist) != 0;
      if (cist->outOfDate()) {
         KIV_TRACE(stpEpochTrace, 5, "Calling doRunSm on MstiSm ", mstiSmTraceName(cist));
         cist->doRunSm();
         KIV_TRACE(stpEpochTrace, 7, "Back from doRunSm on MstiSm ", mstiSmTraceName(cist));
         did = true;
      }
      for (auto it = outOfDatePort_.walk(); it; ++it) {
         // The entry may hold the last reference to a port machine already dropped.
         Kiv::Ptr<MstPortSm> port = it.value();
         KIV_TRACE(stpEpochTrace, 5, "Calling doRunSm on MstPortSm ",
                   mstPortSmTraceName(port.ptr()));
         port->doRunSm();
         KIV_TRACE(stpEpochTrace, 7, "Back from doRunSm on MstPortSm ",
                   mstPortSmTraceName(port.ptr()));
         did = true;
      }
      return did ? Pass::again : Pass::quiet;
   });
}

// Role selection of every MSTI whose reselect is set, then the listed MSTIs' tree ports,
// pass after pass until a pass changes nothing. The CIST listed meanwhile waits for the
// next epoch.
void MstSm::runMstiPhase(const MstiSm* cist) {
   runPasses(mstiPhaseBound, this, [&] {
      bool changed = false;
      for (auto it = reselectMsti_.walk(); it; ++it) {
         MstiSm* tree = it.value().ptr();
         // Its reselect cleared, a tree lists itself again when it is next set.
         reselectMsti_.remove(it);
         if (tree == cist) continue;
         KIV_TRACE(stpEpochTrace, 5, "Calling processReselect on MstiSm ", mstiSmTraceName(tree));
         if (processReselect(tree)) changed = true;
         KIV_TRACE(stpEpochTrace, 7, "Back from processReselect on MstiSm ", mstiSmTraceName(tree));
      }
      for (auto it = outOfDateMsti_.walk(); it; ++it) {
         // The entry may hold the last reference to a tree already dropped.
         Kiv::Ptr<MstiSm> tree = it.value();
         if (tree.ptr() == cist) continue;
         KIV_TRACE(stpEpochTrace, 5, "Calling doRunSm on MstiSm ", mstiSmTraceName(tree.ptr()));
         tree->doRunSm();
         KIV_TRACE(stpEpochTrace, 7, "Back from doRunSm on MstiSm ", mstiSmTraceName(tree.ptr()));
         changed = true;
      }
      return changed ? Pass::again : Pass::quiet;
   });
}

U32 MstSm::unstableGenIdInc(U32 amount) {
   if (protocolSm_) supervisorUnstableGenIdInc(protocolSm_, amount);
   return 0;
}

// Only increments exist.
void MstSm::unstableGenIdIs(U32) { KIV_ASSERT(0); }

// Tree machines.

Kiv::Ptr<MstiSm> MstSm::mstiSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                 const Kiv::String8& name, const Kiv::Ptr<MstiStatus>& msti,
                                 const Kiv::Ptr<const MstiConfig>& mstiConfig,
                                 const Kiv::Ptr<MstiHw>& mstiHw, bool cist, bool stableInit) {
   return mstiSmIs(activity, name, MstiSmInputs{msti, mstiConfig, mstiHw, cist, stableInit});
}

Kiv::Ptr<MstiSm> MstSm::newMstiSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                  const Kiv::String8& name, const Kiv::Ptr<MstiStatus>& msti,
                                  const Kiv::Ptr<const MstiConfig>& mstiConfig,
                                  const Kiv::Ptr<MstiHw>& mstiHw, bool cist, bool stableInit) {
   return newMstiSm(activity, name, MstiSmInputs{msti, mstiConfig, mstiHw, cist, stableInit});
}

Kiv::Ptr<MstiSm> MstSm::mstiSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                 const Kiv::String8& name, const MstiSmInputs& inputs) {
   return machineIsIn(mstiSm_, activity, name, inputs,
                      [&] { return newMstiSm(activity, name, inputs); });
}

Kiv::Ptr<MstiSm> MstSm::newMstiSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                  const Kiv::String8& name, const MstiSmInputs& inputs) {
   Kiv::Ptr<MstiSm> tree =
       newMachineIn(mstiSm_, name, new MstiSm(activity, name, inputs, this), inputs.stableInit);
   tree->inBridgeIs(true);
   return tree;
}

Kiv::Ptr<MstiSm> MstSm::mstiSmDel(const Kiv::String8& key) {
   Kiv::Ptr<MstiSm> tree = mstiSm_.remove(key);
   if (tree) tree->inBridgeIs(false);
   return tree;
}

void MstSm::mstiSmDelAll() {
   for (auto it = mstiSm_.iterator(); it; ++it) it.value()->inBridgeIs(false);
   mstiSm_.clear();
}

// Port machines.

Kiv::Ptr<MstPortSm> MstSm::mstPortSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name, SmRunMode smRunMode,
    const Kiv::Ptr<const PortConfig>& portConfig, const Kiv::Ptr<StpiPortStatus>& portStatus,
    PortSm* portSm, Bridging::VlanIdOrNone vlanId,
    const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig,
    const Kiv::Ptr<const Brel::TimerWheel>& edgeDelayWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& helloWhen,
    const Kiv::Ptr<const Brel::TimerWheel>& mDelayWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& mstPvstBorderInconWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& mstPvstTxTimer, bool stableInit) {
   return mstPortSmIs(activity, name,
                      MstPortSmInputs{smRunMode, portConfig, portStatus, portSm, vlanId,
                                      stpiPortConfig, edgeDelayWhile, helloWhen, mDelayWhile,
                                      mstPvstBorderInconWhile, mstPvstTxTimer, stableInit});
}

Kiv::Ptr<MstPortSm> MstSm::newMstPortSm(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name, SmRunMode smRunMode,
    const Kiv::Ptr<const PortConfig>& portConfig, const Kiv::Ptr<StpiPortStatus>& portStatus,
    PortSm* portSm, Bridging::VlanIdOrNone vlanId,
    const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig,
    const Kiv::Ptr<const Brel::TimerWheel>& edgeDelayWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& helloWhen,
    const Kiv::Ptr<const Brel::TimerWheel>& mDelayWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& mstPvstBorderInconWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& mstPvstTxTimer, bool stableInit) {
   return newMstPortSm(activity, name,
                       MstPortSmInputs{smRunMode, portConfig, portStatus, portSm, vlanId,
                                       stpiPortConfig, edgeDelayWhile, helloWhen, mDelayWhile,
                                       mstPvstBorderInconWhile, mstPvstTxTimer, stableInit});
}

Kiv::Ptr<MstPortSm> MstSm::mstPortSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                       const Kiv::String8& name, const MstPortSmInputs& inputs) {
   return machineIsIn(mstPortSm_, activity, name, inputs,
                      [&] { return newMstPortSm(activity, name, inputs); });
}

Kiv::Ptr<MstPortSm> MstSm::newMstPortSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                        const Kiv::String8& name, const MstPortSmInputs& inputs) {
   Kiv::Ptr<MstPortSm> port = newMachineIn(
       mstPortSm_, name, new MstPortSm(activity, name, inputs, this), inputs.stableInit);
   if (Kiv::Ptr<MstPortSm> replaced = ports_.find(name)) {
      replaced->heldByBridgeIs(false);
      replaced->newInfoListedIs(false);
   }
   ports_.insert(port.ptr());
   port->heldByBridgeIs(true);
   // What its start asked for before it was held here.
   if (port->newInfo()) newInfoPortIs(port.ptr());
   if (port->txDue()) txDuePort_.insert(port.ptr());
   return port;
}

// A dropped port machine leaves the lists that would make it send.
Kiv::Ptr<MstPortSm> MstSm::mstPortSmDel(const Kiv::String8& key) {
   txDuePort_.remove(key);
   if (Kiv::Ptr<MstPortSm> port = newInfoPort_.remove(key)) port->newInfoListedIs(false);
   if (Kiv::Ptr<MstPortSm> port = ports_.remove(key)) port->heldByBridgeIs(false);
   return machineTornDown(mstPortSm_.remove(key));
}

void MstSm::mstPortSmDelAll() {
   txDuePort_.clear();
   for (auto it = newInfoPort_.walk(); it; ++it) it->newInfoListedIs(false);
   newInfoPort_.clear();
   for (auto it = ports_.walk(); it; ++it) it->heldByBridgeIs(false);
   ports_.clear();
   for (auto it = mstPortSm_.iterator(); it; ++it) machineTornDown(it.value());
   mstPortSm_.clear();
}

// The factory of bridge machines.

Kiv::Ptr<MstSm> mstSmIsIn(Kiv::HashMap<Kiv::Name, Kiv::Ptr<MstSm>>& collection,
                          const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                          SmRunMode smRunMode, const Kiv::Ptr<const Config>& config,
                          const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm,
                          const Kiv::Ptr<const Brel::TimerWheel>& unstableTimeCheckClock,
                          bool stableInit) {
   return mstSmIsIn(
       collection, activity, name,
       MstSmInputs{smRunMode, config, status, protocolSm, unstableTimeCheckClock, stableInit});
}

Kiv::Ptr<MstSm> newMstSmIn(Kiv::HashMap<Kiv::Name, Kiv::Ptr<MstSm>>& collection,
                           const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                           SmRunMode smRunMode, const Kiv::Ptr<const Config>& config,
                           const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm,
                           const Kiv::Ptr<const Brel::TimerWheel>& unstableTimeCheckClock,
                           bool stableInit) {
   return newMstSmIn(
       collection, activity, name,
       MstSmInputs{smRunMode, config, status, protocolSm, unstableTimeCheckClock, stableInit});
}

Kiv::Ptr<MstSm> mstSmIsIn(Kiv::HashMap<Kiv::Name, Kiv::Ptr<MstSm>>& collection,
                          const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                          const MstSmInputs& inputs) {
   return machineIsIn(collection, activity, name, inputs,
                      [&] { return newMstSmIn(collection, activity, name, inputs); });
}

Kiv::Ptr<MstSm> newMstSmIn(Kiv::HashMap<Kiv::Name, Kiv::Ptr<MstSm>>& collection,
                           const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                           const MstSmInputs& inputs) {
   return newMachineIn(collection, name, new MstSm(activity, name, inputs), inputs.stableInit);
}

MstSmBogon::~MstSmBogon() { mstSmDelAll(); }

bool bridgeTimesValid(U32 maxAge, U32 forwardDelay, U32 helloTimeMs) {
   if (helloTimeMs < 1000 || helloTimeMs > 10000) return false;
   if (maxAge < 6 || maxAge > 40 || forwardDelay < 4 || forwardDelay > 30) return false;
   double hello = helloTimeMs / 1000.0;
   return 2.0 * (double(forwardDelay) - 1.0) >= double(maxAge) &&
          double(maxAge) >= 2.0 * (hello + 1.0);
}

TimesVector bridgeTimesOf(const Config& config) {
   if (!bridgeTimesValid(config.maxAge(), config.bridgeForwardDelay(), config.bridgeHelloTime())) {
      return TimesVector(TimerVal(), TimerVal(20, 0), TimerVal(15, 0), TimerVal(2, 0), 0);
   }
   return TimesVector(TimerVal(), TimerVal(U8(config.maxAge()), 0),
                      TimerVal(U8(config.bridgeForwardDelay()), 0),
                      TimerVal::fromMilliseconds(config.bridgeHelloTime()), 0);
}

template class EngineMachine<MstSm>;

} // namespace Stp
