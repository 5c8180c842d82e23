// The supervisor's configuration followers, which report each tree's and tree port's
// `enabled` up to the supervisor. A follower whose entity is replaced under the same
// name, or removed, goes; the new entity gets a follower of its own. The status
// followers are in supervisor/StpProtocolSmStatusFollowers.cc.
#include "engine/MstPortSm.h"
#include "engine/Reactor.h"
#include "kiv/EntityHelpers.h"
#include "model/InstanceNames.h"
#include "supervisor/StpProtocolSmInternal.h"

namespace Stp {

// Builds and takes down a chain of followers that mirrors the configuration: instance set, then
// tree, then tree port. Reconciliation runs downwards: a method without a name walks the
// configured names and the followed names, and its overload with a name compares the follower's
// entity with the current one and drops, keeps or creates the follower. Reports run upwards: a
// change of `enabled` goes from port to tree to instance set to the supervisor through raw parent
// pointers. The followers share the `initialized_` gate: a factory attaches the reactors first,
// then handleInitialized() opens the gate and catches up on what the entity already holds.
U32 FollowerCounts::stpiConfigSms = 0;
U32 FollowerCounts::mstiConfigSms = 0;
U32 FollowerCounts::mstiPortConfigSms = 0;
// The two status counts are defined here with the others, but nothing below changes them.
U32 FollowerCounts::stpiStatusSms = 0;
U32 FollowerCounts::mstiStatusSms = 0;

// Reactors.

class MstiConfigSm::KivMstiConfig
    : public KeyedReactor<MstiConfigSm::KivMstiConfig, MstiConfigSm, const MstiConfig, Kiv::Name> {
public:
   using KeyedReactor::KeyedReactor;
   // The port collection has no handler in this table because it is served by the keyed and whole
   // handlers named further down; `enabled` is a plain attribute and has its handler here.
   static constexpr Entry entries[] = {
       {MstiConfig::enabledAttrId, &MstiConfigSm::handleEnabled},
       {MstiConfig::mstiPortConfigAttrId, nullptr},
   };
   // The tree's own `enabled` comes before its ports, the same order handleInitialized() uses, so
   // the supervisor hears of the tree before it hears of the tree's ports.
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

// A second reactor on the same StpiConfig entity. A reactor class names a single keyedId, so the
// tree collection and the port collection each take a reactor of their own.
class StpiConfigSm::KivStpiPortConfigs
    : public KeyedReactor<StpiConfigSm::KivStpiPortConfigs, StpiConfigSm, const StpiConfig,
                          Kiv::Name> {
public:
   using KeyedReactor::KeyedReactor;
   static constexpr Entry entries[] = {{StpiConfig::stpiPortConfigAttrId, nullptr}};
   static constexpr Handler repointOrder[] = {&StpiConfigSm::handleStpiPortConfig};
   static constexpr Kiv::AttributeId keyedId = StpiConfig::stpiPortConfigAttrId;
   static constexpr KeyedHandler keyedHandler = &StpiConfigSm::handleStpiPortConfig;
   static constexpr Handler wholeHandler = &StpiConfigSm::handleStpiPortConfig;
   void onStpiPortConfig(Kiv::Name name) override { enterKeyed(name); }
   void onStpiPortConfig() override { enterWhole(); }
};

// The supervisor's side of the configuration followers.

void ProtocolSm::handleStpiConfig() {
   Kiv::Ptr<const Config> cfg = config();
   if (!cfg) return;
   // Two passes are needed because neither set of names covers the other. With A and B configured
   // and B and C followed, the first pass visits A and B and creates A's follower, and the second
   // finds that C is no longer configured and removes its follower.
   for (auto it = cfg->stpiConfigIter(); it; ++it) handleStpiConfig(it.key());
   // Followers of instance sets that left the configuration go as well.
   for (auto it = stpiConfigSm_.iterator(); it; ++it) {
      // The overload may remove the entry the iterator stands on, so this loop depends on an
      // iterator that survives removal of its current entry.
      if (!cfg->stpiConfig(it.key())) handleStpiConfig(it.key());
   }
}

void ProtocolSm::handleStpiConfig(Kiv::Name stpiName) {
   if (!initialized_) return;
   Kiv::Ptr<const Config> cfg = config();
   Kiv::Ptr<const StpiConfig> stpiConfig = cfg ? cfg->stpiConfig(stpiName) : nullptr;
   StpiConfigSm::Ptr follower = stpiConfigSm(stpiName);
   // Entities are compared by pointer, not by name, so an entity made again under the same name
   // counts as a different one. A changed root configuration also retires the follower, since the
   // follower keeps the configuration it was built with.
   if (follower && (follower->stpiConfig() != stpiConfig || follower->config() != cfg)) {
      // The local reference is dropped first so that it does not keep the old follower alive
      // through the deletion.
      follower = nullptr;
      doStpiConfigSmDel(stpiName);
   }
   if (!stpiConfig) return;
   STP_PROTO_TRACE(7, "Creating StpiConfigSm for StpiConfig ", stpiName);
   // Also reached when the existing follower still matches and was kept, not just when there is
   // none.
   stpiConfigSmIs(nullptr, stpiName, stpiConfig, cfg);
}

// The follower of an instance set that left the configuration goes; its enabled trees
// are taken down first.
void ProtocolSm::doStpiConfigSmDel(const Kiv::String8& stpiName) {
   STP_PROTO_TRACE(7, "Deleting StpiConfigSm for StpiConfig ", stpiName);
   // The returned pointer keeps the removed follower alive while its trees are walked below. It is
   // null when no follower had that name, and the method then ends at the check on `stpi`.
   StpiConfigSm::Ptr former = stpiConfigSmDel(stpiName);
   Kiv::Ptr<const StpiConfig> stpi = former ? former->stpiConfig() : nullptr;
   if (!stpi) return;
   for (auto it = former->mstiConfigSmIterator(); it; ++it) {
      Kiv::Ptr<const MstiConfig> msti = it.value()->mstiConfig();
      // The supervisor is given the entities the follower was built on, not ones looked up by
      // name, because the configuration may by now hold a replacement or nothing under that name.
      // Trees that were not enabled are passed over.
      if (msti && msti->enabled()) handleMstiConfigRemoved(stpi, msti);
   }
}

// Removes every configuration follower, those below before those above.
void ProtocolSm::doDeleteConfigSm() {
   STP_PROTO_TRACE_SIGNATURE(1);
   // Children are removed explicitly, ports first, then trees, then the instance set. These loops
   // make no handleMstiConfigRemoved or handleMstiPortConfigRemoved calls, unlike the removal of a
   // single entry.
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
   // The new machine starts with `initialized_` false, so a notification that arrives while the
   // reactors are being attached does nothing. handleInitialized() then reads the entity's present
   // content, and nothing is missed.
   Ptr sm = Kiv::adopt(new StpiConfigSm(activity, name, config, protocolSm));
   if (stpiConfig) {
      sm->kivStpiConfig_ = sm->newStpiConfig(stpiConfig);
      sm->kivStpiPortConfigs_ = newReactor<KivStpiPortConfigs>(sm.ptr(), stpiConfig);
   }
   sm->handleInitialized();
   sm->hasNotificationActiveIs(true);
   return Kiv::ValidPtr<StpiConfigSm>(sm);
}

StpiConfigSm::~StpiConfigSm() {
   // The reactors are detached before the children go, so that no change of the entity is handled
   // by a follower whose collections are being emptied.
   kivReactorsDetach();
   mstiConfigSmDelAll();
   --FollowerCounts::stpiConfigSms;
}

STP_REACTOR_INPUT(StpiConfigSm, StpiConfig, stpiConfig)

void StpiConfigSm::childNotificationActiveIs(bool active) {
   for (auto it = mstiConfigSm_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
}

void StpiConfigSm::handleInitialized() {
   // The flag must be set before the walk: handleMstiConfig(name) returns at once without it, and
   // the trees created by the walk report back immediately into methods that assert it.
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
   // The same pointer test as for instance sets, here against the configuration this follower was
   // built with.
   if (follower && (follower->mstiConfig() != msti || follower->config() != config_)) {
      // The tree's former entity no longer stands for the tree: what ran on it stops.
      Kiv::Ptr<const MstiConfig> former = follower->mstiConfig();
      STP_PROTO_TRACE(7, "Deleting MstiConfigSm for MstiConfig ", mstiName);
      mstiConfigSmDel(mstiName);
      // `former` was read before the follower was deleted and keeps the old entity usable here. A
      // replaced tree is reported as removed too: if E1, enabled, gives way to E2, the supervisor
      // first hears that E1 is gone, and then E2's new follower reports E2's own `enabled`.
      if (former && former->enabled() && protocolSm_) {
         protocolSm_->handleMstiConfigRemoved(stpi, former);
      }
   }
   if (!msti) return;
   STP_PROTO_TRACE(7, "Creating MstiConfigSm for MstiConfig ", mstiName);
   mstiConfigSmIs(nullptr, mstiName, config_, msti);
}

void StpiConfigSm::handleStpiPortConfig(Kiv::Name portName) {
   // Port entries of the instance set have no follower at this level; the change is passed on by
   // name, and the supervisor has to look up the entry itself.
   if (initialized_ && protocolSm_) protocolSm_->handleStpiPortConfig(name_, portName);
}

void StpiConfigSm::handleStpiPortConfig() {
   if (initialized_ && protocolSm_) protocolSm_->handleStpiPortConfig(name_);
}

MstiConfigSm::Ptr StpiConfigSm::newMstiConfigSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                                const Kiv::String8& name,
                                                const Kiv::Ptr<const Config>& config,
                                                const Kiv::Ptr<const MstiConfig>& mstiConfig) {
   // The factory initialises the follower before returning it, so the first reports of the tree
   // and its ports reach the supervisor before the insertion below puts the follower in the map.
   // Code run by those reports cannot count on finding it there.
   MstiConfigSm::Ptr sm = MstiConfigSm::MstiConfigSmIs(activity, name, config, mstiConfig, this);
   mstiConfigSm_.insert(name, sm);
   return sm;
}

MstiConfigSm::Ptr StpiConfigSm::mstiConfigSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                               const Kiv::String8& name,
                                               const Kiv::Ptr<const Config>& config,
                                               const Kiv::Ptr<const MstiConfig>& mstiConfig) {
   // An existing follower is returned only after its configuration and entity are checked against
   // the arguments. When called from handleMstiConfig(name) they agree, because a follower that
   // differs has just been deleted.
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
   // Holds even for reports made while this follower is being built, because handleInitialized()
   // sets the flag before it creates any tree follower.
   STP_PROTO_ASSERT(initialized());
   if (protocolSm_ && stpiConfig()) {
      protocolSm_->handleMstiPortConfigEnabled(stpiConfig(), mstiConfig, mstiPortConfig);
   }
}

void StpiConfigSm::handleMstiPortConfigRemoved(
    const Kiv::Ptr<const MstiConfig>& mstiConfig,
    const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig) {
   if (protocolSm_ && stpiConfig()) {
      protocolSm_->handleMstiPortConfigRemoved(stpiConfig(), mstiConfig, mstiPortConfig);
   }
}

// Called for both values of `enabled`, despite the name; the entity is passed on and the receiver
// reads the value from it.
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
   // The enabled map holds references to configuration entries, which are released here along with
   // the port followers.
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
   // The tree reports first, while it has no port followers yet, so the enabled-port map is still
   // empty during that report. The ports fill it as they are created by the next call.
   handleEnabled();
   handleMstiPortConfig();
}

void MstiConfigSm::handleEnabled() {
   if (!initialized_) return;
   Kiv::Ptr<const MstiConfig> msti = mstiConfig();
   // Without an entity there is no value to report, and without a parent there is nobody to report
   // to.
   if (!msti || !stpiConfigSm_) return;
   STP_PROTO_TRACE(7, "MstiConfigSm::handleEnabled: ", config_ ? config_->bridgeName() : "", ":",
                   name_, " enabled is ", msti->enabled() ? "1" : "0");
   stpiConfigSm_->handleMstiConfigEnabled(msti);
}

void MstiConfigSm::handleMstiPortConfig() {
   Kiv::Ptr<const MstiConfig> msti = mstiConfig();
   if (!msti) return;
   for (auto it = msti->mstiPortConfigIter(); it; ++it) handleMstiPortConfig(it.key());
   // This pass finds ports that are followed but no longer configured; the overload sees a null
   // entry for them and removes the follower.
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
      // A removed entry is a disabled one; one made again under the name reports itself.
      Kiv::Ptr<const MstiPortConfig> former = follower->mstiPortConfig();
      mstiPortConfigSmDel(portName);
      // The old entry leaves the enabled map along with its follower, or the map would go on
      // holding an entry that has been replaced or removed.
      enabledMstiPortConfigDel(portName);
      // Unlike a tree, a replaced port is not reported as removed. Its new follower reports the
      // new entry at once, whether enabled or not, and that covers the change; with no new entry
      // there would be no such report, so the removal is reported here.
      if (former && former->enabled() && !port && stpiConfigSm_ && msti) {
         stpiConfigSm_->handleMstiPortConfigRemoved(msti, former);
      }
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

// A null entry means removal, so the map never gets a null value through this method.
void MstiConfigSm::enabledMstiPortConfigIs(const Kiv::String8& port,
                                           const Kiv::Ptr<const MstiPortConfig>& v) {
   if (!v) enabledMstiPortConfig_.remove(port);
   else enabledMstiPortConfig_.assign(port, v);
}

void MstiConfigSm::handleMstiPortConfigEnabled(
    const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig) {
   STP_PROTO_ASSERT(initialized());
   // The map is updated before the report goes up, so the supervisor already finds the new state
   // in it. If P1 is switched on, it is in the map when the supervisor is called; if it is
   // switched off, it is already gone, and the call is still made.
   if (mstiPortConfig->enabled()) enabledMstiPortConfigIs(mstiPortConfig->name(), mstiPortConfig);
   else enabledMstiPortConfigDel(mstiPortConfig->name());
   if (stpiConfigSm_) stpiConfigSm_->handleMstiPortConfigEnabled(mstiConfig(), mstiPortConfig);
}

// Tree-port follower.

MstiPortConfigSm::MstiPortConfigSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                   const Kiv::Ptr<const Config>& config, MstiConfigSm* mstiConfigSm)
    : EngineMachine(activity), config_(config), mstiConfigSm_(mstiConfigSm) {
   ++FollowerCounts::mstiPortConfigSms;
}

MstiPortConfigSm::Ptr MstiPortConfigSm::MstiPortConfigSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
    const Kiv::Ptr<const Config>& config, const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig,
    MstiConfigSm* mstiConfigSm) {
   // The follower stores no name of its own: name() and the name-order prefix are read from the
   // watched entry. The entry must therefore exist and carry the name under which the parent
   // inserts the follower.
   KIV_ASSERT(mstiPortConfig && mstiPortConfig->name() == name);
   Ptr sm = Kiv::adopt(new MstiPortConfigSm(activity, config, mstiConfigSm));
   // This reactor is embedded in the follower rather than allocated, so it is attached in place.
   reactorAttach(sm->kivMstiPortConfig_, mstiPortConfig);
   sm->handleInitialized();
   sm->hasNotificationActiveIs(true);
   return Kiv::ValidPtr<MstiPortConfigSm>(sm);
}

MstiPortConfigSm::~MstiPortConfigSm() {
   kivReactorsDetach();
   --FollowerCounts::mstiPortConfigSms;
}

void MstiPortConfigSm::handleInitialized() {
   // Set first, because handleEnabled() does nothing without it. The call then reports the value
   // the entry already has, with no change needed to trigger it.
   initialized_ = true;
   handleEnabled();
}

void MstiPortConfigSm::handleEnabled() {
   if (!initialized_) return;
   Kiv::Ptr<const MstiPortConfig> port = mstiPortConfig();
   // Must come before the trace, since name() reads through the watched entry.
   if (!port || !mstiConfigSm_) return;
   STP_PROTO_TRACE(7, "MstiPortConfig::enabled is ", port->enabled() ? "1" : "0", " for ",
                   config_ ? config_->bridgeName() : "", " ", name());
   mstiConfigSm_->handleMstiPortConfigEnabled(port);
}

// These match the extern template declarations in the header. The instantiations belong here
// because the reactor classes of the tree and instance-set followers are complete only in this
// source file.
template class EngineMachine<MstiPortConfigSm>;
template class EngineMachine<MstiConfigSm>;
template class EngineMachine<StpiConfigSm>;

} // namespace Stp
