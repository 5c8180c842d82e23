// The supervisor's followers: the configuration followers, which report each tree's and
// tree port's `enabled` up to the supervisor, and the status followers, which have the
// supervisor mirror each published tree and wire its ports into the mirrors. A follower
// whose entity is replaced under the same name, or removed, goes; the new entity gets a
// follower of its own.
#include "engine/MstPortSm.h"
#include "engine/Reactor.h"
#include "kiv/EntityHelpers.h"
#include "model/InstanceNames.h"
#include "supervisor/StpProtocolSmInternal.h"

namespace Stp {

U32 FollowerCounts::stpiConfigSms = 0;
U32 FollowerCounts::mstiConfigSms = 0;
U32 FollowerCounts::mstiPortConfigSms = 0;
U32 FollowerCounts::stpiStatusSms = 0;
U32 FollowerCounts::mstiStatusSms = 0;

// Reactors.

class MstiPortConfigSm::KivMstiPortConfig
    : public Reactor<MstiPortConfigSm::KivMstiPortConfig, MstiPortConfigSm, const MstiPortConfig> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {MstiPortConfig::enabledAttrId, &MstiPortConfigSm::handleEnabled}};
   static constexpr Handler repointOrder[] = {&MstiPortConfigSm::handleEnabled};
   void onEnabled() override { enter(MstiPortConfig::enabledAttrId); }
};

class MstiConfigSm::KivMstiConfig
    : public KeyedReactor<MstiConfigSm::KivMstiConfig, MstiConfigSm, const MstiConfig, Kiv::Name> {
public:
   using KeyedReactor::KeyedReactor;
   static constexpr Entry entries[] = {
       {MstiConfig::enabledAttrId, &MstiConfigSm::handleEnabled},
       {MstiConfig::mstiPortConfigAttrId, nullptr},
   };
   static constexpr Handler repointOrder[] = {&MstiConfigSm::handleEnabled,
                                              &MstiConfigSm::handleMstiPortConfig};
   static constexpr Kiv::AttributeId keyedId = MstiConfig::mstiPortConfigAttrId;
   static constexpr KeyedHandler keyedHandler = &MstiConfigSm::handleMstiPortConfig;
   static constexpr Handler wholeHandler = &MstiConfigSm::handleMstiPortConfig;
   void onEnabled() override { enter(MstiConfig::enabledAttrId); }
   void onMstiPortConfig(Kiv::Name name) override { enterKeyed(name); }
   void onMstiPortConfig() override { enterWhole(); }
};

class StpiConfigSm::KivStpiConfig
    : public KeyedReactor<StpiConfigSm::KivStpiConfig, StpiConfigSm, const StpiConfig, Kiv::Name> {
public:
   using KeyedReactor::KeyedReactor;
   static constexpr Entry entries[] = {{StpiConfig::mstiConfigAttrId, nullptr}};
   static constexpr Handler repointOrder[] = {&StpiConfigSm::handleMstiConfig};
   static constexpr Kiv::AttributeId keyedId = StpiConfig::mstiConfigAttrId;
   static constexpr KeyedHandler keyedHandler = &StpiConfigSm::handleMstiConfig;
   static constexpr Handler wholeHandler = &StpiConfigSm::handleMstiConfig;
   void onMstiConfig(Kiv::Name name) override { enterKeyed(name); }
   void onMstiConfig() override { enterWhole(); }
};

// The status followers' reactors run every entry at once.
template <class Owner> class StatusHolder : public PassiveReactor<Owner, const Status> {
public:
   using PassiveReactor<Owner, const Status>::PassiveReactor;
};

class StpiStatusSm::KivStatus : public StatusHolder<StpiStatusSm> {
public:
   using StatusHolder::StatusHolder;
};

class MstiStatusSm::KivStatus : public StatusHolder<MstiStatusSm> {
public:
   using StatusHolder::StatusHolder;
};

class StpiStatusSm::KivStpiStatus : public PassiveReactor<StpiStatusSm, const StpiStatus> {
public:
   using PassiveReactor::PassiveReactor;
   void onStpiPortStatus(Kiv::Name name) override {
      call(&StpiStatusSm::handleStpiPortStatus, name);
   }
   void onStpiPortStatuskivImmediate() override { call(&StpiStatusSm::handleStpiPortStatus); }
   void onMstiStatus(Kiv::Name name) override { call(&StpiStatusSm::handleMstiStatus, name); }
   void onMstiStatuskivImmediate() override { call(&StpiStatusSm::handleMstiStatus); }
   void notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) override {
      auto typed = dynamic_cast<const StpiStatus*>(notifier.ptr());
      if (typed == notifierRaw()) return;
      NotifieeBase::notifierIs(Kiv::Ptr<const Kiv::PtrInterface>(typed));
      if (typed) {
         call(&StpiStatusSm::handleMstiStatus);
         call(&StpiStatusSm::handleStpiPortStatus);
      }
      registerWithNotifier();
   }
};

class MstiStatusSm::KivMstiStatus : public PassiveReactor<MstiStatusSm, const MstiStatus> {
public:
   using PassiveReactor::PassiveReactor;
   void onMstiPortStatus(Kiv::Name name) override {
      call(&MstiStatusSm::handleMstiPortStatus, name);
   }
   void onMstiPortStatuskivImmediate() override { call(&MstiStatusSm::handleMstiPortStatus); }
   void notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) override {
      auto typed = dynamic_cast<const MstiStatus*>(notifier.ptr());
      if (typed == notifierRaw()) return;
      NotifieeBase::notifierIs(Kiv::Ptr<const Kiv::PtrInterface>(typed));
      if (typed) call(&MstiStatusSm::handleMstiPortStatus);
      registerWithNotifier();
   }
};

// The supervisor's side of the configuration followers.

void ProtocolSm::handleStpiConfig() {
   Kiv::Ptr<const Config> cfg = config();
   if (!cfg) return;
   for (auto it = cfg->stpiConfigIter(); it; ++it) handleStpiConfig(it.key());
   // Followers of instance sets that left the configuration go as well.
   for (auto it = stpiConfigSm_.iterator(); it; ++it) {
      if (!cfg->stpiConfig(it.key())) handleStpiConfig(it.key());
   }
}

void ProtocolSm::handleStpiConfig(Kiv::Name stpiName) {
   if (!initialized_) return;
   Kiv::Ptr<const Config> cfg = config();
   Kiv::Ptr<const StpiConfig> stpiConfig = cfg ? cfg->stpiConfig(stpiName) : nullptr;
   StpiConfigSm::Ptr follower = stpiConfigSm(stpiName);
   if (follower && (follower->stpiConfig() != stpiConfig || follower->config() != cfg)) {
      follower = nullptr;
      doStpiConfigSmDel(stpiName);
   }
   if (!stpiConfig) return;
   STP_PROTO_TRACE(7, "Creating StpiConfigSm for StpiConfig ", stpiName);
   stpiConfigSmIs(nullptr, stpiName, stpiConfig, cfg);
}

// The follower of an instance set that left the configuration goes; its enabled trees
// are taken down first.
void ProtocolSm::doStpiConfigSmDel(const Kiv::String8& stpiName) {
   STP_PROTO_TRACE(7, "Deleting StpiConfigSm for StpiConfig ", stpiName);
   StpiConfigSm::Ptr former = stpiConfigSmDel(stpiName);
   Kiv::Ptr<const StpiConfig> stpi = former ? former->stpiConfig() : nullptr;
   if (!stpi) return;
   for (auto it = former->mstiConfigSmIterator(); it; ++it) {
      Kiv::Ptr<const MstiConfig> msti = it.value()->mstiConfig();
      if (msti && msti->enabled()) handleMstiConfigRemoved(stpi, msti);
   }
}

// Removes every configuration follower, those below before those above.
void ProtocolSm::doDeleteConfigSm() {
   STP_PROTO_TRACE_SIGNATURE(1);
   for (auto s = stpiConfigSm_.iterator(); s; ++s) {
      for (auto m = s.value()->mstiConfigSmIterator(); m; ++m) {
         for (auto p = m.value()->mstiPortConfigSmIterator(); p; ++p) {
            m.value()->mstiPortConfigSmDel(p);
         }
         s.value()->mstiConfigSmDel(m);
      }
      stpiConfigSmDel(s);
   }
   STP_PROTO_TRACE_SIGNATURE(1, ": Done");
}

// Instance-set follower.

StpiConfigSm::StpiConfigSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
                           const Kiv::Ptr<const Config>& config, ProtocolSm* protocolSm)
    : EngineMachine(activity), name_(name), config_(config), protocolSm_(protocolSm) {
   ++FollowerCounts::stpiConfigSms;
}

StpiConfigSm::Ptr StpiConfigSm::StpiConfigSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                               const Kiv::String8& name,
                                               const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                               const Kiv::Ptr<const Config>& config,
                                               ProtocolSm* protocolSm) {
   Ptr sm = Kiv::adopt(new StpiConfigSm(activity, name, config, protocolSm));
   if (stpiConfig) sm->kivStpiConfig_ = sm->newStpiConfig(stpiConfig);
   sm->handleInitialized();
   sm->hasNotificationActiveIs(true);
   return Kiv::ValidPtr<StpiConfigSm>(sm);
}

StpiConfigSm::~StpiConfigSm() {
   kivReactorsDetach();
   mstiConfigSmDelAll();
   --FollowerCounts::stpiConfigSms;
}

STP_REACTOR_INPUT(StpiConfigSm, StpiConfig, stpiConfig)

void StpiConfigSm::childNotificationActiveIs(bool active) {
   for (auto it = mstiConfigSm_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
}

void StpiConfigSm::handleInitialized() {
   initialized_ = true;
   handleMstiConfig();
}

void StpiConfigSm::handleMstiConfig() {
   Kiv::Ptr<const StpiConfig> stpi = stpiConfig();
   if (!stpi) return;
   for (auto it = stpi->mstiConfigIter(); it; ++it) handleMstiConfig(it.key());
   for (auto it = mstiConfigSm_.iterator(); it; ++it) {
      if (!stpi->mstiConfig(it.key())) handleMstiConfig(it.key());
   }
}

void StpiConfigSm::handleMstiConfig(Kiv::Name mstiName) {
   if (!initialized_) return;
   Kiv::Ptr<const StpiConfig> stpi = stpiConfig();
   Kiv::Ptr<const MstiConfig> msti = stpi ? stpi->mstiConfig(mstiName) : nullptr;
   MstiConfigSm::Ptr follower = mstiConfigSm(mstiName);
   if (follower && (follower->mstiConfig() != msti || follower->config() != config_)) {
      // The tree's former entity no longer stands for the tree: what ran on it stops.
      Kiv::Ptr<const MstiConfig> former = follower->mstiConfig();
      STP_PROTO_TRACE(7, "Deleting MstiConfigSm for MstiConfig ", mstiName);
      mstiConfigSmDel(mstiName);
      if (former && former->enabled() && protocolSm_) {
         protocolSm_->handleMstiConfigRemoved(stpi, former);
      }
   }
   if (!msti) return;
   STP_PROTO_TRACE(7, "Creating MstiConfigSm for MstiConfig ", mstiName);
   mstiConfigSmIs(nullptr, mstiName, config_, msti);
}

MstiConfigSm::Ptr StpiConfigSm::newMstiConfigSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                                const Kiv::String8& name,
                                                const Kiv::Ptr<const Config>& config,
                                                const Kiv::Ptr<const MstiConfig>& mstiConfig) {
   MstiConfigSm::Ptr sm = MstiConfigSm::MstiConfigSmIs(activity, name, config, mstiConfig, this);
   mstiConfigSm_.insert(name, sm);
   return sm;
}

MstiConfigSm::Ptr StpiConfigSm::mstiConfigSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                               const Kiv::String8& name,
                                               const Kiv::Ptr<const Config>& config,
                                               const Kiv::Ptr<const MstiConfig>& mstiConfig) {
   if (MstiConfigSm::Ptr sm = mstiConfigSm_.find(name)) {
      sm->kivFwkActivityIs(activity);
      Kiv::constructorArgumentCheck("config", sm->config(), config);
      Kiv::constructorArgumentCheck("mstiConfig", sm->mstiConfig(), mstiConfig);
      return sm;
   }
   MstiConfigSm::Ptr sm = newMstiConfigSm(activity, name, config, mstiConfig);
   sm->hasNotificationActiveIs(true);
   return sm;
}

void StpiConfigSm::handleMstiPortConfigEnabled(
    const Kiv::Ptr<const MstiConfig>& mstiConfig,
    const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig) {
   STP_PROTO_ASSERT(initialized());
   if (protocolSm_ && stpiConfig()) {
      protocolSm_->handleMstiPortConfigEnabled(stpiConfig(), mstiConfig, mstiPortConfig);
   }
}

void StpiConfigSm::handleMstiConfigEnabled(const Kiv::Ptr<const MstiConfig>& mstiConfig) {
   STP_PROTO_ASSERT(initialized());
   STP_PROTO_TRACE_ENTRY();
   if (protocolSm_ && stpiConfig()) protocolSm_->handleMstiConfigEnabled(stpiConfig(), mstiConfig);
}

// Tree follower.

MstiConfigSm::MstiConfigSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
                           const Kiv::Ptr<const Config>& config, StpiConfigSm* stpiConfigSm)
    : EngineMachine(activity), name_(name), config_(config), stpiConfigSm_(stpiConfigSm) {
   ++FollowerCounts::mstiConfigSms;
}

MstiConfigSm::Ptr MstiConfigSm::MstiConfigSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                               const Kiv::String8& name,
                                               const Kiv::Ptr<const Config>& config,
                                               const Kiv::Ptr<const MstiConfig>& mstiConfig,
                                               StpiConfigSm* stpiConfigSm) {
   Ptr sm = Kiv::adopt(new MstiConfigSm(activity, name, config, stpiConfigSm));
   if (mstiConfig) sm->kivMstiConfig_ = sm->newMstiConfig(mstiConfig);
   sm->handleInitialized();
   sm->hasNotificationActiveIs(true);
   return Kiv::ValidPtr<MstiConfigSm>(sm);
}

MstiConfigSm::~MstiConfigSm() {
   kivReactorsDetach();
   mstiPortConfigSmDelAll();
   enabledMstiPortConfigDelAll();
   --FollowerCounts::mstiConfigSms;
}

STP_REACTOR_INPUT(MstiConfigSm, MstiConfig, mstiConfig)

void MstiConfigSm::childNotificationActiveIs(bool active) {
   for (auto it = mstiPortConfigSm_.iterator(); it; ++it) {
      it.value()->hasNotificationActiveIs(active);
   }
}

void MstiConfigSm::handleInitialized() {
   initialized_ = true;
   handleEnabled();
   handleMstiPortConfig();
}

void MstiConfigSm::handleEnabled() {
   if (!initialized_) return;
   Kiv::Ptr<const MstiConfig> msti = mstiConfig();
   if (!msti || !stpiConfigSm_) return;
   STP_PROTO_TRACE(7, "MstiConfigSm::handleEnabled: ", config_ ? config_->bridgeName() : "", ":",
                   name_, " enabled is ", msti->enabled() ? "1" : "0");
   stpiConfigSm_->handleMstiConfigEnabled(msti);
}

void MstiConfigSm::handleMstiPortConfig() {
   Kiv::Ptr<const MstiConfig> msti = mstiConfig();
   if (!msti) return;
   for (auto it = msti->mstiPortConfigIter(); it; ++it) handleMstiPortConfig(it.key());
   for (auto it = mstiPortConfigSm_.iterator(); it; ++it) {
      if (!msti->mstiPortConfig(it.key())) handleMstiPortConfig(it.key());
   }
}

void MstiConfigSm::handleMstiPortConfig(Kiv::Name portName) {
   if (!initialized_) return;
   Kiv::Ptr<const MstiConfig> msti = mstiConfig();
   Kiv::Ptr<const MstiPortConfig> port = msti ? msti->mstiPortConfig(portName) : nullptr;
   MstiPortConfigSm::Ptr follower = mstiPortConfigSm(portName);
   if (follower && (follower->mstiPortConfig() != port || follower->config() != config_)) {
      mstiPortConfigSmDel(portName);
      enabledMstiPortConfigDel(portName);
   }
   if (!port) return;
   STP_PROTO_TRACE(7, "MstiConfigSm::handleMstiPortConfig ", config_ ? config_->bridgeName() : "",
                   ":", name_, " creating MstiPortConfigSm for ", portName);
   mstiPortConfigSmIs(nullptr, portName, config_, port);
}

MstiPortConfigSm::Ptr MstiConfigSm::newMstiPortConfigSm(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
    const Kiv::Ptr<const Config>& config, const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig) {
   MstiPortConfigSm::Ptr sm =
       MstiPortConfigSm::MstiPortConfigSmIs(activity, name, config, mstiPortConfig, this);
   mstiPortConfigSm_.insert(name, sm);
   return sm;
}

MstiPortConfigSm::Ptr MstiConfigSm::mstiPortConfigSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
    const Kiv::Ptr<const Config>& config, const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig) {
   if (MstiPortConfigSm::Ptr sm = mstiPortConfigSm_.find(name)) {
      sm->kivFwkActivityIs(activity);
      Kiv::constructorArgumentCheck("config", sm->config(), config);
      Kiv::constructorArgumentCheck("mstiPortConfig", sm->mstiPortConfig(), mstiPortConfig);
      return sm;
   }
   MstiPortConfigSm::Ptr sm = newMstiPortConfigSm(activity, name, config, mstiPortConfig);
   sm->hasNotificationActiveIs(true);
   return sm;
}

void MstiConfigSm::enabledMstiPortConfigIs(const Kiv::String8& port,
                                           const Kiv::Ptr<const MstiPortConfig>& v) {
   if (!v) enabledMstiPortConfig_.remove(port);
   else enabledMstiPortConfig_.assign(port, v);
}

void MstiConfigSm::handleMstiPortConfigEnabled(
    const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig) {
   STP_PROTO_ASSERT(initialized());
   if (mstiPortConfig->enabled()) enabledMstiPortConfigIs(mstiPortConfig->name(), mstiPortConfig);
   else enabledMstiPortConfigDel(mstiPortConfig->name());
   if (stpiConfigSm_) stpiConfigSm_->handleMstiPortConfigEnabled(mstiConfig(), mstiPortConfig);
}

// Tree-port follower.

MstiPortConfigSm::MstiPortConfigSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                   const Kiv::String8& name, const Kiv::Ptr<const Config>& config,
                                   MstiConfigSm* mstiConfigSm)
    : EngineMachine(activity), name_(name), config_(config), mstiConfigSm_(mstiConfigSm) {
   ++FollowerCounts::mstiPortConfigSms;
}

MstiPortConfigSm::Ptr MstiPortConfigSm::MstiPortConfigSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
    const Kiv::Ptr<const Config>& config, const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig,
    MstiConfigSm* mstiConfigSm) {
   Ptr sm = Kiv::adopt(new MstiPortConfigSm(activity, name, config, mstiConfigSm));
   if (mstiPortConfig) sm->kivMstiPortConfig_ = sm->newMstiPortConfig(mstiPortConfig);
   sm->handleInitialized();
   sm->hasNotificationActiveIs(true);
   return Kiv::ValidPtr<MstiPortConfigSm>(sm);
}

MstiPortConfigSm::~MstiPortConfigSm() {
   kivReactorsDetach();
   --FollowerCounts::mstiPortConfigSms;
}

STP_REACTOR_INPUT(MstiPortConfigSm, MstiPortConfig, mstiPortConfig)

void MstiPortConfigSm::handleInitialized() {
   initialized_ = true;
   handleEnabled();
}

void MstiPortConfigSm::handleEnabled() {
   if (!initialized_) return;
   Kiv::Ptr<const MstiPortConfig> port = mstiPortConfig();
   if (!port || !mstiConfigSm_) return;
   STP_PROTO_TRACE(7, "MstiPortConfig::enabled is ", port->enabled() ? "1" : "0", " for ",
                   config_ ? config_->bridgeName() : "", " ", name_);
   mstiConfigSm_->handleMstiPortConfigEnabled(port);
}

// The supervisor's side of the status followers.

void ProtocolSm::handleStpiStatus() {
   Kiv::Ptr<Status> s = status();
   if (!s) return;
   for (auto it = s->stpiStatusIter(); it; ++it) handleStpiStatus(it.key());
   for (auto it = stpiStatusSm_.iterator(); it; ++it) {
      if (!s->stpiStatus(it.key())) handleStpiStatus(it.key());
   }
}

void ProtocolSm::handleStpiStatus(Kiv::Name stpiName) {
   Kiv::Ptr<Status> s = status();
   Kiv::Ptr<const StpiStatus> stpiStatus = s ? s->stpiStatus(stpiName) : nullptr;
   StpiStatusSm::Ptr follower = stpiStatusSm(stpiName);
   if (!stpiStatus) {
      if (follower) {
         STP_PROTO_TRACE(7, "Deleting StpiStatusSm for StpiStatus ", stpiName);
         stpiStatusSmDel(stpiName);
      }
      return;
   }
   if (!mstInfo(stpiName)) {
      STP_PROTO_TRACE(7, "mstInfo doesn't exist for StpiStatus ", stpiName);
      return;
   }
   // An instance set's status made again under the same name has a follower of its own.
   if (follower && (follower->stpiStatus() != stpiStatus || follower->status() != s)) {
      STP_PROTO_TRACE(7, "Deleting StpiStatusSm for StpiStatus ", stpiName);
      stpiStatusSmDel(stpiName);
   }
   STP_PROTO_TRACE(7, "Creating StpiStatusSm for StpiStatus ", stpiName);
   stpiStatusSmIs(s, stpiStatus);
}

void ProtocolSm::doDeleteStatusSm() {
   STP_PROTO_TRACE_SIGNATURE(1);
   for (auto it = stpiStatusSm_.iterator(); it; ++it) stpiStatusSmDel(it);
   STP_PROTO_TRACE_SIGNATURE(1, ": Done");
}

// Instance-set status follower.

StpiStatusSm::StpiStatusSm(const Kiv::Ptr<const Status>& status,
                           const Kiv::Ptr<const StpiStatus>& stpiStatus, ProtocolSm* protocolSm)
    : EngineMachine(nullptr), protocolSm_(protocolSm) {
   ++FollowerCounts::stpiStatusSms;
   if (status) kivStatus_ = newReactor<KivStatus>(this, status);
   if (stpiStatus) kivStpiStatus_ = newReactor<KivStpiStatus>(this, stpiStatus);
}

StpiStatusSm::~StpiStatusSm() {
   handleDestroyed();
   kivReactorsDetach();
   mstiStatusSmDelAll();
   --FollowerCounts::stpiStatusSms;
}

Kiv::Ptr<const Status> StpiStatusSm::status() const { return reactorNotifier(kivStatus_); }
Kiv::Ptr<const StpiStatus> StpiStatusSm::stpiStatus() const {
   return reactorNotifier(kivStpiStatus_);
}
Kiv::Name StpiStatusSm::name() const {
   return kivStpiStatus_ && kivStpiStatus_->watched() ? kivStpiStatus_->watched()->name()
                                                      : Kiv::Name();
}

void StpiStatusSm::childNotificationActiveIs(bool active) {
   for (auto it = mstiStatusSm_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
}

void StpiStatusSm::handleInitialized() {
   initialized_ = true;
   handleMstiStatus();
}

void StpiStatusSm::handleDestroyed() {
   STP_PROTO_TRACE_ENTRY();
   for (auto it = mstiStatusSm_.iterator(); it; ++it) mstiStatusSmDel(it);
}

void StpiStatusSm::handleMstiStatus() {
   Kiv::Ptr<const StpiStatus> stpi = stpiStatus();
   if (!stpi) return;
   for (auto it = stpi->mstiStatusIter(); it; ++it) handleMstiStatus(it.key());
   for (auto it = mstiStatusSm_.iterator(); it; ++it) {
      if (!stpi->mstiStatus(it.key())) handleMstiStatus(it.key());
   }
}

void StpiStatusSm::handleMstiStatus(Kiv::Name mstiName) {
   Kiv::Ptr<const StpiStatus> stpi = stpiStatus();
   Kiv::Ptr<const MstiStatus> msti = stpi ? stpi->mstiStatus(mstiName) : nullptr;
   MstiStatusSm::Ptr follower = mstiStatusSm(mstiName);
   if (follower && follower->mstiStatus() != msti) {
      STP_PROTO_TRACE(7, "Deleting MstiStatusSm for ", mstiName);
      mstiStatusSmDel(mstiName);
   }
   if (!msti) return;
   STP_PROTO_TRACE(7, "Creating MstiStatusSm for ", mstiName);
   mstiStatusSmIs(protocolSm_, status(), msti);
}

void StpiStatusSm::handleStpiPortStatus() {
   Kiv::Ptr<const StpiStatus> stpi = stpiStatus();
   if (!stpi) return;
   for (auto it = stpi->stpiPortStatusIter(); it; ++it) handleStpiPortStatus(it.key());
}

void StpiStatusSm::handleStpiPortStatus(Kiv::Name portName) {
   Kiv::Ptr<const StpiStatus> stpi = stpiStatus();
   const bool present = stpi && stpi->stpiPortStatus(portName);
   for (auto it = mstiStatusSm_.iterator(); it; ++it) {
      MstiStatusSm* tree = it.value().ptr();
      Kiv::Ptr<const MstiStatus> msti = tree->mstiStatus();
      Kiv::Ptr<const MstiPortStatus> port = msti ? msti->mstiPortStatus(portName) : nullptr;
      if (present && port) tree->handleMstiPortStatusCreate(port);
      else if (!present) tree->handleMstiPortStatusDelete(portName);
   }
}

MstiStatusSm::Ptr StpiStatusSm::newMstiStatusSm(ProtocolSm* protocolSm,
                                                const Kiv::Ptr<const Status>& status,
                                                const Kiv::Ptr<const MstiStatus>& mstiStatus) {
   MstiStatusSm::Ptr sm = Kiv::adopt(new MstiStatusSm(protocolSm, status, mstiStatus, this));
   sm->handleInitialized();
   sm->hasNotificationActiveIs(true);
   mstiStatusSm_.insert(sm->name(), sm);
   return Kiv::ValidPtr<MstiStatusSm>(sm);
}

MstiStatusSm::Ptr StpiStatusSm::mstiStatusSmIs(ProtocolSm* protocolSm,
                                               const Kiv::Ptr<const Status>& status,
                                               const Kiv::Ptr<const MstiStatus>& mstiStatus) {
   const Kiv::Name name = mstiStatus ? mstiStatus->name() : Kiv::Name();
   if (MstiStatusSm::Ptr sm = mstiStatusSm_.find(name)) {
      Kiv::constructorArgumentCheck("protocolSm", sm->protocolSm(), protocolSm);
      Kiv::constructorArgumentCheck("status", sm->status(), status);
      Kiv::constructorArgumentCheck("mstiStatus", sm->mstiStatus(), mstiStatus);
      return sm;
   }
   MstiStatusSm::Ptr sm = newMstiStatusSm(protocolSm, status, mstiStatus);
   sm->hasNotificationActiveIs(true);
   return sm;
}

// Tree status follower.

MstiStatusSm::MstiStatusSm(ProtocolSm* protocolSm, const Kiv::Ptr<const Status>& status,
                           const Kiv::Ptr<const MstiStatus>& mstiStatus, StpiStatusSm* stpiStatusSm)
    : EngineMachine(nullptr), protocolSm_(protocolSm), stpiStatusSm_(stpiStatusSm) {
   ++FollowerCounts::mstiStatusSms;
   if (status) kivStatus_ = newReactor<KivStatus>(this, status);
   if (mstiStatus) kivMstiStatus_ = newReactor<KivMstiStatus>(this, mstiStatus);
}

MstiStatusSm::~MstiStatusSm() {
   handleDestroyed();
   kivReactorsDetach();
   mstiPortStatusDelAll();
   --FollowerCounts::mstiStatusSms;
}

Kiv::Ptr<const Status> MstiStatusSm::status() const { return reactorNotifier(kivStatus_); }
Kiv::Ptr<const MstiStatus> MstiStatusSm::mstiStatus() const {
   return reactorNotifier(kivMstiStatus_);
}
Kiv::Name MstiStatusSm::name() const {
   return kivMstiStatus_ && kivMstiStatus_->watched() ? kivMstiStatus_->watched()->name()
                                                      : Kiv::Name();
}

void MstiStatusSm::handleInitialized() {
   initialized_ = true;
   STP_PROTO_TRACE(7, "Creating MstiInfo for MstiStatus ", name());
   if (protocolSm_ && stpiStatusSm_) protocolSm_->handleMstiStatus(stpiStatusSm_->name(), name());
   handleMstiPortStatus();
}

void MstiStatusSm::handleDestroyed() {
   for (auto it = mstiPortStatus_.iterator(); it; ++it) {
      const Kiv::String8 port = it.key();
      handleMstiPortStatusDelete(port);
      mstiPortStatusDel(port);
   }
   const Kiv::Name stpiName = stpiStatusSm_ ? stpiStatusSm_->name() : Kiv::Name();
   STP_PROTO_TRACE(7, "Deleting MstiInfo for stpi ", stpiName, " MstiStatus ", name());
   if (protocolSm_ && protocolSm_->mstInfo(stpiName))
      protocolSm_->doRemoveMstiInfo(stpiName, name());
}

void MstiStatusSm::handleMstiPortStatus() {
   Kiv::Ptr<const MstiStatus> msti = mstiStatus();
   if (!msti) return;
   for (auto it = msti->mstiPortStatusIter(); it; ++it) handleMstiPortStatus(it.key());
   for (auto it = mstiPortStatus_.iterator(); it; ++it) {
      if (!msti->mstiPortStatus(it.key())) handleMstiPortStatus(it.key());
   }
}

void MstiStatusSm::handleMstiPortStatus(Kiv::Name portName) {
   Kiv::Ptr<const MstiStatus> msti = mstiStatus();
   Kiv::Ptr<const MstiPortStatus> port = msti ? msti->mstiPortStatus(portName) : nullptr;
   if (port) {
      STP_PROTO_TRACE(7, "MstiStatusSm::handleMstiPortStatus", " create for ", portName);
      handleMstiPortStatusCreate(port);
      return;
   }
   STP_PROTO_TRACE(7, "MstiStatusSm::handleMstiPortStatus", " deleting for ", portName);
   handleMstiPortStatusDelete(portName);
   mstiPortStatusDel(portName);
}

void MstiStatusSm::mstiPortStatusIs(const Kiv::String8& port,
                                    const Kiv::Ptr<const MstiPortStatus>& v) {
   if (!v) mstiPortStatus_.remove(port);
   else mstiPortStatus_.assign(port, v);
}

// Recording the tree port; wiring it into the port machine's mirrors, and starting the
// port from the status in standby, come with the port runs.
void MstiStatusSm::handleMstiPortStatusCreate(const Kiv::Ptr<const MstiPortStatus>& port) {
   Kiv::Ptr<const MstiPortStatus> recorded = mstiPortStatus(port->name());
   if (recorded && recorded != port) handleMstiPortStatusDelete(port->name());
   mstiPortStatusIs(port->name(), port);
}

void MstiStatusSm::handleMstiPortStatusDelete(const Kiv::String8& portName) {
   const Kiv::Name stpiName = stpiStatusSm_ ? stpiStatusSm_->name() : Kiv::Name();
   Kiv::Ptr<MstInfo> mstInfo = protocolSm_ ? protocolSm_->mstInfo(stpiName) : nullptr;
   Kiv::Ptr<MstiInfo> mstiInfo = mstInfo ? mstInfo->mstiInfo(name()) : nullptr;
   if (mstiInfo && mstiInfo->mstiPortInfo(portName)) {
      delMstiPortInfo(protocolSm_, stpiName, name(), portName);
   }
}

template class EngineMachine<MstiPortConfigSm>;
template class EngineMachine<MstiConfigSm>;
template class EngineMachine<StpiConfigSm>;
template class EngineMachine<MstiStatusSm>;
template class EngineMachine<StpiStatusSm>;

} // namespace Stp
