// The protocol supervisor: its reactors, construction and teardown, the collections and
// machine factories, the timers and the instability generation, and the mirroring of the
// status's stable-counter syncers. Instance sets and trees are brought up and down in
// supervisor/StpProtocolSmInstances.cc; the followers are in
// supervisor/StpProtocolSmFollowers.cc.
#include "supervisor/StpProtocolSm.h"

#include <iterator>
#include <limits>

#include "engine/Reactor.h"
#include "engine/Supervision.h"
#include "kiv/EntityHelpers.h"
#include "model/InstanceNames.h"
#include "supervisor/StpProtocolSmInternal.h"

namespace Stp {

// Ties the spanning-tree machines to their inputs: configuration, status and port hardware reach
// this object through reactors, and it owns maps of per-instance and per-port machines.
// Construction attaches the reactors, copies in existing syncers, builds the timer wheel and then
// applies the run mode; the factory turns notifications on only after that. A change of the
// instability generation marks the status unstable and restarts the stable delay, whose expiry
// marks it stable again, and standby skips both. Teardown withdraws outward effects first, then
// detaches reactors, then drops the machines.
U32 ProtocolSm::liveCount = 0;

// The handle is a function-local static, so it is built on the first call and shared by later
// ones.
Kiv::TraceHandle& protocolSmTraceHandle() {
   static Kiv::TraceHandle handle("StpProto", false);
   return handle;
}

// Enumerations.

const EnumText& enumText(ProtocolSm::ProtocolRunMode) {
   // The argument is unnamed because its value is not used; its type alone selects the overload.
   static const EnumName names[] = {
       {"protocolRunModeNone", ProtocolSm::protocolRunModeNone},
       {"protocolRunModeMstp", ProtocolSm::protocolRunModeMstp},
       {"protocolRunModePvst", ProtocolSm::protocolRunModePvst},
   };
   static const EnumText text{"ProtocolSm::ProtocolRunMode", names};
   return text;
}
const EnumText& enumText(ProtocolSm::TimerId) {
   static const EnumName names[] = {
       {"stableDelayWhileId", ProtocolSm::stableDelayWhileId},
       {"mstiSmProcessWhileId", ProtocolSm::mstiSmProcessWhileId},
   };
   static const EnumText text{"ProtocolSm::TimerId", names};
   return text;
}
const EnumText& enumText(ProtocolSm::TimerState) {
   static const EnumName names[] = {
       {"timerDisabled", ProtocolSm::timerDisabled},
       {"timerRunning", ProtocolSm::timerRunning},
       {"timerExpired", ProtocolSm::timerExpired},
   };
   static const EnumText text{"ProtocolSm::TimerState", names};
   return text;
}

ProtocolSm::ProtocolRunMode ProtocolSm::ProtocolRunModeInstance(U32 number) {
   return enumFromNumber<ProtocolRunMode>(number);
}
ProtocolSm::ProtocolRunMode ProtocolSm::ProtocolRunModeInstance(const Kiv::String8& name) {
   return enumFromName<ProtocolRunMode>(name);
}
ProtocolSm::TimerId ProtocolSm::TimerIdInstance(U32 number) {
   return enumFromNumber<TimerId>(number);
}
ProtocolSm::TimerId ProtocolSm::TimerIdInstance(const Kiv::String8& name) {
   return enumFromName<TimerId>(name);
}
ProtocolSm::TimerState ProtocolSm::TimerStateInstance(U32 number) {
   return enumFromNumber<TimerState>(number);
}
ProtocolSm::TimerState ProtocolSm::TimerStateInstance(const Kiv::String8& name) {
   return enumFromName<TimerState>(name);
}

// Names.

Bridging::VlanIdOrNone pvstInstanceVlanId(const Kiv::String8& name) {
   if (!isPvstInstanceName(name)) return Bridging::VlanIdOrNone();
   // Skips the two-character prefix. substr throws on a name shorter than two characters, so this
   // relies on the name test above having excluded such names.
   const std::string_view digits = std::string_view(name).substr(2);
   // Rejecting a leading zero gives each id one accepted spelling and also rules out id 0. The
   // four-digit limit keeps the sum below at 9999 or less, which fits in a U16.
   if (digits.empty() || digits.size() > 4 || digits.front() == '0') return {};
   U16 vlanId = 0;
   for (char c : digits) {
      if (c < '0' || c > '9') return {};
      // Builds the number from the left: "120" gives 1, then 12, then 120.
      vlanId = U16(vlanId * 10 + (c - '0'));
   }
   // Four digits can still spell a number above the largest VLAN id, so the range needs its own
   // test.
   if (vlanId > Bridging::VlanId::maxVlanId) return {};
   return Bridging::VlanIdOrNone(vlanId);
}

// Formats the number and compares text instead of parsing the name, so only the exact spelling the
// format produces matches. The range is tested first: instance 0, or one above the largest VLAN
// id, is refused whatever the name says.
bool mstInstanceNameMatches(const Kiv::String8& name, InstanceId instanceId) {
   return instanceId >= 1 && instanceId <= Bridging::VlanId::maxVlanId &&
          name == Kiv::format(mstInstanceNameFormat, int(instanceId));
}

// Reactors.

void ProtocolSm::KivStatus::onStableCounterSyncer(Kiv::Name name) {
   // Either pointer can be null once the reactor has been detached, so both are tested before use.
   Status* status = watched();
   ProtocolSm* sm = owner();
   if (!status || !sm) return;
   // The notification carries only a name, so the status is asked for the current entry: present
   // means add or replace, absent means remove. Repeated notifications do no harm, because setting
   // the same syncer and deleting a missing one both return early.
   if (Kiv::Ptr<StableCounterSyncer> syncer = status->stableCounterSyncer(name)) {
      sm->stableCounterSyncerIs(syncer);
   } else {
      sm->stableCounterSyncerDel(name);
   }
}

void ProtocolSm::KivStableCounterSyncer::handleSynced() {
   ProtocolSm* sm = owner();
   // A syncer event counts only while this supervisor is active; in another mode, or after the
   // owner has been cleared, it is dropped.
   if (!sm || sm->smRunMode() != smRunModeActive) return;
   STP_PROTO_TRACE(8, "void Stp::ProtocolSm::KivStableCounterSyncer::handleSynced()", " for ",
                   name());
   sm->handleStableCounterSynced();
}

// Construction and teardown.

ProtocolSm::ProtocolSm(const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity, SmRunMode smRunMode,
                       const Kiv::Ptr<const Config>& config, const Kiv::Ptr<Status>& status,
                       const Kiv::Ptr<Hw>& hw,
                       const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
                       const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause,
                       const Kiv::Ptr<Interface::EthDevPamCollection>& pamColl,
                       const Kiv::Ptr<ProtoStatus>& protoStatus,
                       const Kiv::Ptr<const StableFileController>& stableFileController,
                       const Kiv::Ptr<RuxState>& ruxState,
                       const Kiv::Ptr<const Bridging::Topology::Config>& brTopoConfig)
    : kivFwkActivity_(kivFwkActivity), smRunMode_(smRunMode), hw_(hw),
      bpduguardCause_(bpduguardCause), portchannelguardCause_(portchannelguardCause),
      protoStatus_(protoStatus), stableFileController_(stableFileController), ruxState_(ruxState),
      brTopoConfig_(brTopoConfig) {
   // Matched by the decrement at the end of the destructor. The default constructor delegates
   // here, so each object is counted once.
   ++liveCount;
   // No handler runs while the reactors are made: they attach without calling.
   if (config) kivConfig_ = newConfig(config);
   if (config) kivPortConfigs_ = newReactor<KivPortConfigs>(this, config);
   if (status) kivStatus_ = newStatus(status);
   if (pamColl) kivPamColl_ = newPamColl(pamColl);
   // Attaching delivers nothing, so syncers already in the status would be missed without this
   // copy. It has to follow the creation of the status reactor, through which it reads the status.
   if (status) doMirrorStableCounterSyncers();
   // Runs last because it reads the status through its reactor and goes on to apply the run mode,
   // which needs the members above in place.
   handleInitialized();
}

// Builds a standby supervisor with no inputs. No input reactors or syncers are made, but the timer
// wheel still is, since initialization runs as usual.
ProtocolSm::ProtocolSm()
    : ProtocolSm(nullptr, smRunModeStandby, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr) {}

ProtocolSm::~ProtocolSm() {
   // Must come first: it reaches the port collection through a reactor that the following steps
   // detach.
   handleDestroyed();
   kivDoZombieReactors(true);
   // Reactors are reference counted and may outlive this object, so their pointer back to it is
   // cleared before its members go away.
   forEachReactor(ReactorOwnerClear{});
   // The syncer reactors sit in their own map, which forEachReactor does not walk, so their owner
   // is cleared separately.
   for (auto it = stableCounterSyncer_.iterator(); it; ++it) it.value()->protocolSmIs(nullptr);
   timerWheelDel();
   stpiConfigSmDelAll();
   stpiStatusSmDelAll();
   mstInfoDelAll();
   mstSmDelAll();
   portSmDelAll();
   --liveCount;
}

ProtocolSm::Ptr protocolSmFactory(const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity,
                                  SmRunMode smRunMode, const Kiv::Ptr<const Config>& config,
                                  const Kiv::Ptr<Status>& status, const Kiv::Ptr<Hw>& hw,
                                  const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
                                  const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause,
                                  const Kiv::Ptr<Interface::EthDevPamCollection>& pamColl,
                                  const Kiv::Ptr<ProtoStatus>& protoStatus,
                                  const Kiv::Ptr<const StableFileController>& stableFileController,
                                  const Kiv::Ptr<RuxState>& ruxState,
                                  const Kiv::Ptr<const Bridging::Topology::Config>& brTopoConfig) {
   ProtocolSm::Ptr sm = Kiv::adopt(new ProtocolSm(
       kivFwkActivity, smRunMode, config, status, hw, bpduguardCause, portchannelguardCause,
       pamColl, protoStatus, stableFileController, ruxState, brTopoConfig));
   // Notifications start only once the constructor has finished, so the input reactors do not call
   // into a half-built supervisor.
   sm->hasNotificationActiveIs(true);
   return Kiv::ValidPtr<ProtocolSm>(sm);
}

// Visits the six single reactors, any of which may be unset, so the functor has to accept a null
// pointer. The syncer reactors and child machines are not covered; callers that need them walk
// those maps themselves. A new single reactor has to be added here and in hasNotificationActiveIs,
// which keeps its own list.
template <class F> void ProtocolSm::forEachReactor(F&& f) {
   f(kivConfig_);
   f(kivPortConfigs_);
   f(kivStatus_);
   f(kivPamColl_);
   f(kivTimerWheel_);
   f(kivMstiSmProcessWhile_);
}

// Spelled out instead of using forEachReactor because the child machines are switched before the
// mstiSmProcessWhile reactor. An unchanged flag returns at once, so a reactor or machine added
// later is not activated by repeating the call; the code that creates it must do that.
void ProtocolSm::hasNotificationActiveIs(bool active) {
   if (active == hasNotificationActive()) return;
   PtrInterface::hasNotificationActiveIs(active);
   ReactorNotificationIs on{active};
   on(kivConfig_);
   on(kivPortConfigs_);
   on(kivStatus_);
   on(kivPamColl_);
   on(kivTimerWheel_);
   for (auto it = stpiConfigSm_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
   for (auto it = stpiStatusSm_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
   for (auto it = mstSm_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
   for (auto it = portSm_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
   on(kivMstiSmProcessWhile_);
   for (auto it = stableCounterSyncer_.iterator(); it; ++it) on(it.value());
}

// The mark is stored after the existing reactors have received it. A timer wheel or syncer reactor
// made later reads the stored mark, so it agrees with the rest.
void ProtocolSm::kivDoZombieReactors(bool marked) {
   if (marked == kivMarkedForDeletion()) return;
   forEachReactor(ReactorZombieIs{marked});
   for (auto it = stableCounterSyncer_.iterator(); it; ++it) {
      it.value()->kivDoZombieReactors(marked);
   }
   kivMarkedForDeletionIs(marked);
}

// Hands the new activity to reactors that already exist; the timer wheel and syncer reactors made
// later take it from the member. Child machines are not told here.
void ProtocolSm::kivFwkActivityIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity) {
   if (activity == kivFwkActivity_) return;
   kivFwkActivity_ = activity;
   forEachReactor(ReactorActivityIs{kivFwkActivity_});
   for (auto it = stableCounterSyncer_.iterator(); it; ++it) {
      it.value()->kivFwkActivityIs(kivFwkActivity_);
   }
}

void ProtocolSm::handleInitialized() {
   STP_PROTO_TRACE_ENTRY();
   // An active start withdraws the stable flag before anything else runs. A standby supervisor
   // leaves the status as it found it.
   if (smRunMode_ == smRunModeActive && status()) status()->stableIs(false);
   // The wheel has to exist before the run mode is applied, because the stable delay is armed on
   // it. With 50 ms ticks and 2000 initial ticks it starts out spanning 50 × 2000 = 100,000 ms, or
   // 100 seconds.
   Kiv::Ptr<Brel::TimerWheel> wheel = timerWheelIs(
       nullptr, Kiv::Ptr<const Kiv::Clock>(Kiv::activityManager()->clock()), 50, 2000, false, 1024);
   wheel->processTimeLimitIs(0.0);
   // Set before the run mode is handled: until then the generation and stable-delay handlers
   // return early, so an instability raised during that step would not reach the status.
   initialized_ = true;
   handleRunMode();
}

// The new mode is stored before it is handled, so code reached from handleRunMode reads the new
// value. Setting the current mode again does nothing.
void ProtocolSm::smRunModeIs(SmRunMode mode) {
   if (mode == smRunMode_) return;
   smRunMode_ = mode;
   handleRunMode();
}

void ProtocolSm::handleDestroyed() {
   STP_PROTO_TRACE_ENTRY();
   protocolRunMode_ = protocolRunModeNone;
   // Only the active supervisor resets the published run mode, so destroying a standby one does
   // not overwrite what the active one reports.
   if (smRunMode_ == smRunModeActive && protoStatus_)
      protoStatus_->runModeIs(ProtoStatus::runModeNone_);
   // Unlike the run mode above, the ports' spanning-tree setting is turned off in every run mode.
   if (Kiv::Ptr<Interface::EthDevPamCollection> coll = pamColl()) {
      for (auto it = coll->intfPamIter(); it; ++it) pamStpEnabledIs(it.value(), false);
   }
}

// Reactor-held inputs.

// The configuration is watched by two reactors, its port entries apart; both follow it.
Kiv::Ptr<const Config> ProtocolSm::config() const { return reactorNotifier(kivConfig_); }
// Only makes the reactor; storing it in the member is left to the caller, unlike newTimerWheel,
// which stores its own.
Kiv::Ptr<ProtocolSm::KivConfig> ProtocolSm::newConfig(const Kiv::Ptr<const Config>& config) {
   return newReactor<KivConfig>(this, config);
}
void ProtocolSm::configIs(const Kiv::Ptr<const Config>& config) {
   reactorInputIs(this, kivConfig_, config);
   reactorInputIs(this, kivPortConfigs_, config);
}
// Both reactors are dropped, and the configuration is returned from the main one; the value from
// the port reactor is discarded.
Kiv::Ptr<const Config> ProtocolSm::configDel() {
   reactorInputDel(kivPortConfigs_);
   return reactorInputDel(kivConfig_);
}
STP_REACTOR_INPUT(ProtocolSm, Status, status)
STP_REACTOR_INPUT(ProtocolSm, PamColl, pamColl)
STP_REACTOR_INPUT(ProtocolSm, MstiSmProcessWhile, mstiSmProcessWhile)

Kiv::Ptr<Brel::TimerWheel> ProtocolSm::timerWheel() const {
   return reactorNotifier(kivTimerWheel_);
}

Kiv::Ptr<ProtocolSm::KivTimerWheel> ProtocolSm::newTimerWheel(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<const Kiv::Clock>& clock,
    U32 tickMsecs, U32 initialMaxTicks, bool preserveOrder, U32 bucketSize) {
   kivTimerWheel_ = Kiv::adopt(new KivTimerWheel(kivFwkActivity_, activity, clock, tickMsecs,
                                                 initialMaxTicks, preserveOrder, bucketSize, this));
   // The wheel is activated at once, without waiting for the supervisor's own flag, which is still
   // off when the wheel is made during construction.
   kivTimerWheel_->hasNotificationActiveIs(true);
   kivTimerWheel_->kivDoZombieReactors(kivMarkedForDeletion());
   return kivTimerWheel_;
}

// Creates the wheel only if there is none. With one in place the arguments are ignored: asking for
// 10 ms ticks after a 50 ms wheel was made returns the 50 ms wheel.
Kiv::Ptr<Brel::TimerWheel> ProtocolSm::timerWheelIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                                    const Kiv::Ptr<const Kiv::Clock>& clock,
                                                    U32 tickMsecs, U32 initialMaxTicks,
                                                    bool preserveOrder, U32 bucketSize) {
   if (!kivTimerWheel_) {
      newTimerWheel(activity, clock, tickMsecs, initialMaxTicks, preserveOrder, bucketSize);
   }
   return Kiv::ValidPtr<Brel::TimerWheel>(timerWheel());
}

Kiv::Ptr<Brel::TimerWheel> ProtocolSm::timerWheelDel() { return reactorInputDel(kivTimerWheel_); }

// Collections and factories.

StpiConfigSm::Ptr ProtocolSm::newStpiConfigSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                              const Kiv::String8& name,
                                              const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                              const Kiv::Ptr<const Config>& config) {
   // Inserts without looking for an existing machine of that name; stpiConfigSmIs makes that check
   // before calling here.
   StpiConfigSm::Ptr sm = StpiConfigSm::StpiConfigSmIs(activity, name, stpiConfig, config, this);
   stpiConfigSm_.insert(name, sm);
   return sm;
}

StpiConfigSm::Ptr ProtocolSm::stpiConfigSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                             const Kiv::String8& name,
                                             const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                             const Kiv::Ptr<const Config>& config) {
   // An existing machine takes the new activity, but its two configurations are only compared with
   // those passed in, not replaced.
   if (StpiConfigSm::Ptr sm = stpiConfigSm_.find(name)) {
      sm->kivFwkActivityIs(activity);
      Kiv::constructorArgumentCheck("stpiConfig", sm->stpiConfig(), stpiConfig);
      Kiv::constructorArgumentCheck("config", sm->config(), config);
      return sm;
   }
   StpiConfigSm::Ptr sm = newStpiConfigSm(activity, name, stpiConfig, config);
   // Notifications go on after the machine is in the map, so a handler that looks it up by name
   // can find it.
   sm->hasNotificationActiveIs(true);
   return sm;
}

StpiStatusSm::Ptr ProtocolSm::newStpiStatusSm(const Kiv::Ptr<const Status>& status,
                                              const Kiv::Ptr<const StpiStatus>& stpiStatus) {
   StpiStatusSm::Ptr sm = Kiv::adopt(new StpiStatusSm(status, stpiStatus, this));
   // The machine is initialized and activated before it enters the map, so code run by these two
   // calls cannot find it there yet.
   sm->handleInitialized();
   sm->hasNotificationActiveIs(true);
   stpiStatusSm_.insert(sm->name(), sm);
   return Kiv::ValidPtr<StpiStatusSm>(sm);
}

StpiStatusSm::Ptr ProtocolSm::stpiStatusSmIs(const Kiv::Ptr<const Status>& status,
                                             const Kiv::Ptr<const StpiStatus>& stpiStatus) {
   // Guards the dereference: a null instance status is looked up under a default-constructed name.
   const Kiv::Name name = stpiStatus ? stpiStatus->name() : Kiv::Name();
   if (StpiStatusSm::Ptr sm = stpiStatusSm_.find(name)) {
      Kiv::constructorArgumentCheck("status", sm->status(), status);
      Kiv::constructorArgumentCheck("stpiStatus", sm->stpiStatus(), stpiStatus);
      return sm;
   }
   StpiStatusSm::Ptr sm = newStpiStatusSm(status, stpiStatus);
   sm->hasNotificationActiveIs(true);
   return sm;
}

// The map stores holders, not the information itself, so a missing name and an empty holder are
// both reported as null.
Kiv::Ptr<MstInfo> ProtocolSm::mstInfo(const Kiv::String8& name) const {
   Kiv::Ptr<KivMstInfo> holder = mstInfo_.find(name);
   return holder ? holder->mstInfo() : nullptr;
}

Kiv::Ptr<MstInfo> ProtocolSm::mstInfoIs(const Kiv::String8& name,
                                        const Kiv::Ptr<const Config>& config,
                                        const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm) {
   // An entry found by name is returned as it is; the configuration, status and supervisor passed
   // in are used only when a new one is made.
   if (Kiv::Ptr<KivMstInfo> holder = mstInfo_.find(name)) {
      return Kiv::ValidPtr<MstInfo>(holder->mstInfo());
   }
   return Kiv::ValidPtr<MstInfo>(newMstInfo(name, config, status, protocolSm)->mstInfo());
}

Kiv::Ptr<ProtocolSm::KivMstInfo> ProtocolSm::newMstInfo(const Kiv::String8& name,
                                                        const Kiv::Ptr<const Config>& config,
                                                        const Kiv::Ptr<Status>& status,
                                                        ProtocolSm* protocolSm) {
   Kiv::Ptr<KivMstInfo> holder = Kiv::make<KivMstInfo>();
   // The holder is filled before it is inserted, so a lookup does not meet an empty one.
   holder->mstInfoIs(name, config, status, protocolSm);
   mstInfo_.insert(name, holder);
   return holder;
}

// The entry leaves the map first, then its holder gives up the information. The result lets the
// caller keep the object alive; an unknown name gives null.
Kiv::Ptr<MstInfo> ProtocolSm::mstInfoDel(const Kiv::String8& name) {
   Kiv::Ptr<KivMstInfo> holder = mstInfo_.remove(name);
   return holder ? holder->mstInfoDel() : nullptr;
}

Kiv::Ptr<MstInfo> ProtocolSm::mstInfoDel(MstInfoIterator& it) {
   if (!it) return nullptr;
   return mstInfoDel(it.key());
}

void ProtocolSm::mstInfoDelAll() {
   // Each pass removes the entry the iterator stands on and then advances the same iterator, so
   // the map's iterators must tolerate removal of their current entry.
   for (auto it = mstInfo_.iterator(); it; ++it) mstInfoDel(it);
}

ProtocolSm::MstInfoIterator ProtocolSm::mstInfoIterator() const { return mstInfo_.iterator(); }

Kiv::Ptr<MstSm> ProtocolSm::mstSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                    const Kiv::Name& name, SmRunMode smRunMode,
                                    const Kiv::Ptr<const Config>& config,
                                    const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm,
                                    const Kiv::Ptr<const Brel::TimerWheel>& unstableTimeCheckClock,
                                    bool stableInit) {
   return mstSmIsIn(mstSm_, activity, name, smRunMode, config, status, protocolSm,
                    unstableTimeCheckClock, stableInit);
}

Kiv::Ptr<MstSm> ProtocolSm::newMstSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                     const Kiv::Name& name, SmRunMode smRunMode,
                                     const Kiv::Ptr<const Config>& config,
                                     const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm,
                                     const Kiv::Ptr<const Brel::TimerWheel>& unstableTimeCheckClock,
                                     bool stableInit) {
   return newMstSmIn(mstSm_, activity, name, smRunMode, config, status, protocolSm,
                     unstableTimeCheckClock, stableInit);
}

// Turns a name conflict into a traced null result, which callers must expect. Other exceptions
// pass through. The machine is given this supervisor's current run mode, inputs and timer wheel.
Kiv::Ptr<MstSm> ProtocolSm::doReconcileMstSm(const Kiv::Name& name, bool stableInit) {
   try {
      return mstSmIs(nullptr, name, smRunMode_, config(), status(), this, timerWheel(), stableInit);
   } catch (const Kiv::NameInUseException& e) {
      STP_PROTO_TRACE(3, "ProtoSm::doReconcileMstSm: ", name, " refused: ", e.what());
      return nullptr;
   }
}

Kiv::Ptr<PortSm> ProtocolSm::portSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity, SmRunMode smRunMode,
    const Kiv::Ptr<const Brel::TimerWheel>& rateLimitTimer, const Kiv::String8& name,
    const Kiv::Ptr<const Config>& config, const Kiv::Ptr<Status>& status,
    const Kiv::Ptr<const PortConfig>& portConfig,
    const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
    const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause) {
   return portSmIsIn(portSm_,
                     PortSmInputs{kivFwkActivity, smRunMode, rateLimitTimer, name, config, status,
                                  portConfig, bpduguardCause, portchannelguardCause});
}

Kiv::Ptr<PortSm> ProtocolSm::newPortSm(
    const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity, SmRunMode smRunMode,
    const Kiv::Ptr<const Brel::TimerWheel>& rateLimitTimer, const Kiv::String8& name,
    const Kiv::Ptr<const Config>& config, const Kiv::Ptr<Status>& status,
    const Kiv::Ptr<const PortConfig>& portConfig,
    const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
    const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause) {
   // The namespace qualifier is needed: inside this member an unqualified newPortSm would find the
   // member itself, not the free function that builds the machine.
   Kiv::Ptr<PortSm> sm =
       Stp::newPortSm(PortSmInputs{kivFwkActivity, smRunMode, rateLimitTimer, name, config, status,
                                   portConfig, bpduguardCause, portchannelguardCause});
   portSm_.insert(name, sm);
   return sm;
}

void ProtocolSm::portSmDelAll() {
   for (auto it = portSm_.iterator(); it; ++it) portSmDel(it);
}

// Timers and stability.

void ProtocolSm::doSetTimer(TimerId id, Kiv::Seconds offset) {
   // An infinite offset is the way to switch a timer off: it fails this comparison, so the state
   // becomes disabled, while a finite offset such as 5 seconds gives running. The offset is passed
   // to timerArm either way.
   const bool running = offset <= std::numeric_limits<double>::max();
   STP_PROTO_TRACE(9, "Setting ", id, " to expire in ", offset);
   if (id == stableDelayWhileId) {
      timerArm(kivTimerWheel_, offset);
      stableDelayWhileState_ = running ? timerRunning : timerDisabled;
   } else {
      timerArm(kivMstiSmProcessWhile_, offset);
      mstiSmProcessWhileState_ = running ? timerRunning : timerDisabled;
   }
}

void ProtocolSm::handleStableDelayWhile() {
   STP_PROTO_TRACE_ENTRY();
   // An expiry that arrives before initialization or in standby is ignored, leaving both the timer
   // state and the status unchanged.
   if (!initialized_ || smRunMode_ == smRunModeStandby) return;
   // Recorded before the status changes, so anything reacting to the stable flag already sees the
   // timer as expired.
   stableDelayWhileState_ = timerExpired;
   if (Kiv::Ptr<Status> s = status()) s->stableIs(true);
}

// Adds the whole amount and runs the handler once: from 7, an amount of 2 gives 9 and one restart
// of the delay, not two. Zero only reads the value. Overflow wraps around, which the handler does
// not notice because it does not look at the number.
U32 ProtocolSm::unstableGenIdInc(U32 amount) {
   if (amount == 0) return unstableGenId_;
   unstableGenId_ += amount;
   handleUnstableGenId();
   return unstableGenId_;
}

// Any different value counts as a new instability, even a lower one; the same value has no effect.
void ProtocolSm::unstableGenIdIs(U32 id) {
   if (id == unstableGenId_) return;
   unstableGenId_ = id;
   handleUnstableGenId();
}

void ProtocolSm::handleUnstableGenId() {
   STP_PROTO_TRACE_ENTRY();
   // The generation has already been updated by the caller; only its effects on the status, files
   // and timer are skipped here.
   if (!initialized_ || smRunMode_ == smRunModeStandby) return;
   if (Kiv::Ptr<Status> s = status()) {
      // Read before the flag is cleared, since afterwards it would always be false. It limits the
      // file removal to the change from stable to unstable, so further instabilities do not repeat
      // it.
      const bool wasStable = s->stable();
      s->stableIs(false);
      // Gone before a deferred handleStable, the file would let the next start keep this
      // unstable status.
      if (wasStable && smRunMode_ == smRunModeActive) removeStableFiles(*this);
      // Each instability restarts the full delay, so the status becomes stable only after a quiet
      // period. With a delay of 10 seconds, changes at 0 and 4 seconds lead to stable at 14, not
      // at 10.
      doSetTimer(stableDelayWhileId, stableDelayInForce());
   }
}

// Stable-counter syncers.

Kiv::Ptr<const StableCounterSyncer> ProtocolSm::stableCounterSyncer(const Kiv::Name& name) const {
   Kiv::Ptr<KivStableCounterSyncer> r = stableCounterSyncer_.find(name);
   return r ? r->notifier() : nullptr;
}

ProtocolSm::StableCounterSyncerIterator ProtocolSm::stableCounterSyncerIterator() const {
   return stableCounterSyncer_.iterator();
}

void ProtocolSm::stableCounterSyncerIs(const Kiv::Ptr<const StableCounterSyncer>& syncer) {
   // Must precede the lookup, which reads the syncer's name.
   if (!syncer) {
      Kiv::throwRangeException(
          "null _stableCounterSyncer parameter to mutator for "
          "Stp::ProtocolSm::stableCounterSyncer not allowed\"");
   }
   Kiv::Ptr<KivStableCounterSyncer> r = stableCounterSyncer_.find(syncer->name());
   // Identity is compared, not just the name. A different object under a known name is given to
   // the existing reactor, so the map entry stays and only what it watches changes.
   if (r && r->notifierRaw() == syncer.ptr()) return;
   if (r) r->notifierIs(syncer);
   else r = newStableCounterSyncer(syncer);
   // Applied to new and reused reactors alike, because newStableCounterSyncer does not pass on the
   // deletion mark.
   r->kivDoZombieReactors(kivMarkedForDeletion());
}

Kiv::Ptr<ProtocolSm::KivStableCounterSyncer> ProtocolSm::newStableCounterSyncer(
    const Kiv::Ptr<const StableCounterSyncer>& syncer) {
   Kiv::Ptr<KivStableCounterSyncer> r =
       Kiv::adopt(new KivStableCounterSyncer(kivFwkActivity_, syncer, this));
   // Activated at once, so syncers copied in during construction are live before the supervisor's
   // own notifications are turned on.
   r->hasNotificationActiveIs(true);
   stableCounterSyncer_.insert(syncer->name(), r);
   return r;
}

Kiv::Ptr<const StableCounterSyncer> ProtocolSm::stableCounterSyncerDel(const Kiv::Name& name) {
   // Once out of the map the reactor is kept alive by this local pointer, which allows it to be
   // marked, detached from its owner and silenced before its syncer is returned.
   Kiv::Ptr<KivStableCounterSyncer> r = stableCounterSyncer_.remove(name);
   if (!r) return nullptr;
   r->kivDoZombieReactors(true);
   r->protocolSmIs(nullptr);
   r->hasNotificationActiveIs(false);
   return r->notifier();
}

Kiv::Ptr<const StableCounterSyncer> ProtocolSm::stableCounterSyncerDel(
    StableCounterSyncerIterator& it) {
   if (!it) return nullptr;
   return stableCounterSyncerDel(it.key());
}

void ProtocolSm::stableCounterSyncerDelAll() {
   for (auto it = stableCounterSyncer_.iterator(); it; ++it) stableCounterSyncerDel(it);
}

// Makes the local map match the status in two passes: the first adds or replaces, the second
// removes what the status no longer has. With a and b held here and b and c in the status, the
// first pass gives a, b, c and the second leaves b, c.
void ProtocolSm::doMirrorStableCounterSyncers() {
   Kiv::Ptr<Status> s = status();
   if (!s) return;
   for (auto it = s->stableCounterSyncerIter(); it; ++it) stableCounterSyncerIs(it.value());
   for (auto it = stableCounterSyncer_.iterator(); it; ++it) {
      if (!s->stableCounterSyncer(it.key())) stableCounterSyncerDel(it);
   }
}

// What the engine needs of its supervisor (engine/Supervision.h).

void supervisorUnstableGenIdInc(ProtocolSm* supervisor, U32 amount) {
   // The supervisor must not be null here, nor in supervisorRuxInProgress; only
   // supervisorBrTopoConfig accepts null.
   supervisor->unstableGenIdInc(amount);
}

bool supervisorRuxInProgress(const ProtocolSm* supervisor) {
   // A supervisor built without this state object reports that nothing is in progress.
   return supervisor->ruxState() && supervisor->ruxState()->ruxInProgress();
}

const Bridging::Topology::Config* supervisorBrTopoConfig(const ProtocolSm* supervisor) {
   // Returns a plain pointer that does not keep the configuration alive, so the caller must not
   // hold it beyond the supervisor's own reference.
   return supervisor ? supervisor->brTopoConfig().ptr() : nullptr;
}

} // namespace Stp
