// The supervisor's followers of the configuration tree (one per instance set, tree and
// tree port) and of the status tree (one per instance set and tree). Each watches its one
// entity and turns the appearance of entries and the changes of `enabled` into calls on
// its parent and, at the top, on the protocol supervisor. The configuration followers run
// on the activity they are given; the status followers never defer a notification.
#pragma once
#include "engine/EngineMachine.h"
#include "engine/Reactor.h"
#include "kiv/Collections.h"
#include "kiv/String.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

namespace Stp {

class ProtocolSm;
class StpiConfigSm;
class MstiConfigSm;

// How many followers of each class are alive; a released supervisor leaves none.
struct FollowerCounts {
   static U32 stpiConfigSms;
   static U32 mstiConfigSms;
   static U32 mstiPortConfigSms;
   static U32 stpiStatusSms;
   static U32 mstiStatusSms;
};

// One tree port of the configuration.
class MstiPortConfigSm : public EngineMachine<MstiPortConfigSm> {
public:
   typedef Kiv::Ptr<MstiPortConfigSm> Ptr;

   // Builds, initialises and switches on a follower of the tree port's entry of that name;
   // the parent inserts it.
   static Ptr MstiPortConfigSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                 const Kiv::String8& name, const Kiv::Ptr<const Config>& config,
                                 const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig,
                                 MstiConfigSm* mstiConfigSm);
   ~MstiPortConfigSm() override;

   // The port's name, as the followed entry has it.
   const Kiv::String8& name() const { return kivMstiPortConfig_.watched()->name(); }
   // Its place in a name map, as the configuration's (Kiv::NameMap).
   U16 kivNameOrderPrefix() const { return kivMstiPortConfig_.watched()->kivNameOrderPrefix(); }
   const Kiv::Ptr<const Config>& config() const { return config_; }
   // The entry the follower was built on, for its lifetime.
   Kiv::Ptr<const MstiPortConfig> mstiPortConfig() const {
      return reactorNotifier(kivMstiPortConfig_);
   }
   MstiConfigSm* mstiConfigSm() const { return mstiConfigSm_; }

   void handleEnabled();
   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }
   void handleInitialized();

private:
   friend class EngineMachine<MstiPortConfigSm>;
   MstiPortConfigSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                    const Kiv::Ptr<const Config>& config, MstiConfigSm* mstiConfigSm);
   template <class F> void forEachReactor(F&& f) { f(kivMstiPortConfig_); }

   Kiv::Ptr<const Config> config_;
   bool initialized_ = false;
   MstiConfigSm* mstiConfigSm_;
   // Held in the follower: one of these per tree port.
   class KivMstiPortConfig
       : public Reactor<KivMstiPortConfig, MstiPortConfigSm, const MstiPortConfig> {
   public:
      using Reactor::Reactor;
      static constexpr Entry entries[] = {
          {MstiPortConfig::enabledAttrId, &MstiPortConfigSm::handleEnabled}};
      static constexpr Handler repointOrder[] = {&MstiPortConfigSm::handleEnabled};
      void onEnabled() override { enter(MstiPortConfig::enabledAttrId); }
   };
   Embedded<KivMstiPortConfig> kivMstiPortConfig_{this};
};

// One tree of the configuration, with its tree ports.
class MstiConfigSm : public EngineMachine<MstiConfigSm> {
public:
   class KivMstiConfig;
   typedef Kiv::Ptr<MstiConfigSm> Ptr;

   static Ptr MstiConfigSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                             const Kiv::String8& name, const Kiv::Ptr<const Config>& config,
                             const Kiv::Ptr<const MstiConfig>& mstiConfig,
                             StpiConfigSm* stpiConfigSm);
   ~MstiConfigSm() override;

   const Kiv::String8& name() const { return name_; }
   const Kiv::Ptr<const Config>& config() const { return config_; }
   Kiv::Ptr<const MstiConfig> mstiConfig() const;
   Kiv::Ptr<KivMstiConfig> newMstiConfig(const Kiv::Ptr<const MstiConfig>& v);
   void mstiConfigIs(const Kiv::Ptr<const MstiConfig>& v);
   Kiv::Ptr<const MstiConfig> mstiConfigDel();
   StpiConfigSm* stpiConfigSm() const { return stpiConfigSm_; }

   void handleEnabled();
   void handleMstiPortConfig(Kiv::Name portName);
   void handleMstiPortConfig();

   // A follower removed is torn down at once: a delivery still waiting for it runs nothing.
   STP_OWNED_MACHINES(MstiPortConfigSm, mstiPortConfigSm, Kiv::NameMap, Kiv::String8,
                      MstiPortConfigSm)
   MstiPortConfigSm::Ptr newMstiPortConfigSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                             const Kiv::String8& name,
                                             const Kiv::Ptr<const Config>& config,
                                             const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig);
   // The follower of that name, when its parameters are the given ones (else the
   // name-in-use error), or a new one.
   MstiPortConfigSm::Ptr mstiPortConfigSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                            const Kiv::String8& name,
                                            const Kiv::Ptr<const Config>& config,
                                            const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig);

   // The tree ports whose `enabled` is set.
   typedef Kiv::NameMap<Kiv::String8, Kiv::Ptr<const MstiPortConfig>> EnabledMstiPortConfigMap;
   typedef EnabledMstiPortConfigMap::Iterator EnabledMstiPortConfigIterator;
   Kiv::Ptr<const MstiPortConfig> enabledMstiPortConfig(const Kiv::String8& port) const {
      return enabledMstiPortConfig_.find(port);
   }
   void enabledMstiPortConfigIs(const Kiv::String8& port, const Kiv::Ptr<const MstiPortConfig>& v);
   void newEnabledMstiPortConfig(const Kiv::String8& port,
                                 const Kiv::Ptr<const MstiPortConfig>& v) {
      enabledMstiPortConfig_.insert(port, v);
   }
   Kiv::Ptr<const MstiPortConfig> enabledMstiPortConfigDel(const Kiv::String8& port) {
      return enabledMstiPortConfig_.remove(port);
   }
   Kiv::Ptr<const MstiPortConfig> enabledMstiPortConfigDel(EnabledMstiPortConfigIterator& it) {
      return enabledMstiPortConfig_.remove(it.key());
   }
   void enabledMstiPortConfigDelAll() { enabledMstiPortConfig_.clear(); }
   EnabledMstiPortConfigIterator enabledMstiPortConfigIterator() const {
      return enabledMstiPortConfig_.iterator();
   }
   size_t enabledMstiPortConfigs() const { return enabledMstiPortConfig_.size(); }
   void enabledMstiPortConfigNotify(const Kiv::String8&) {}
   void handleMstiPortConfigEnabled(const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig);

   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }
   void handleInitialized();

private:
   friend class EngineMachine<MstiConfigSm>;
   MstiConfigSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
                const Kiv::Ptr<const Config>& config, StpiConfigSm* stpiConfigSm);
   template <class F> void forEachReactor(F&& f) { f(kivMstiConfig_); }
   void childNotificationActiveIs(bool active);

   Kiv::String8 name_;
   Kiv::Ptr<const Config> config_;
   Kiv::Ptr<KivMstiConfig> kivMstiConfig_;
   MstiPortConfigSmMap mstiPortConfigSm_;
   EnabledMstiPortConfigMap enabledMstiPortConfig_;
   bool initialized_ = false;
   StpiConfigSm* stpiConfigSm_;
};

// One instance set of the configuration, with its trees.
class StpiConfigSm : public EngineMachine<StpiConfigSm> {
public:
   class KivStpiConfig;
   class KivStpiPortConfigs;
   typedef Kiv::Ptr<StpiConfigSm> Ptr;

   static Ptr StpiConfigSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                             const Kiv::String8& name, const Kiv::Ptr<const StpiConfig>& stpiConfig,
                             const Kiv::Ptr<const Config>& config, ProtocolSm* protocolSm);
   ~StpiConfigSm() override;

   const Kiv::String8& name() const { return name_; }
   Kiv::Ptr<const StpiConfig> stpiConfig() const;
   Kiv::Ptr<KivStpiConfig> newStpiConfig(const Kiv::Ptr<const StpiConfig>& v);
   void stpiConfigIs(const Kiv::Ptr<const StpiConfig>& v);
   Kiv::Ptr<const StpiConfig> stpiConfigDel();
   const Kiv::Ptr<const Config>& config() const { return config_; }
   ProtocolSm* protocolSm() const { return protocolSm_; }

   void handleMstiConfig(Kiv::Name mstiName);
   void handleMstiConfig();
   // A port's entry in the instance set came, went or was made again.
   void handleStpiPortConfig(Kiv::Name portName);
   void handleStpiPortConfig();

   STP_KEYED_COLLECTION(MstiConfigSm, mstiConfigSm, Kiv::HashMap, Kiv::String8, MstiConfigSm)
   MstiConfigSm::Ptr newMstiConfigSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                     const Kiv::String8& name, const Kiv::Ptr<const Config>& config,
                                     const Kiv::Ptr<const MstiConfig>& mstiConfig);
   MstiConfigSm::Ptr mstiConfigSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                    const Kiv::String8& name, const Kiv::Ptr<const Config>& config,
                                    const Kiv::Ptr<const MstiConfig>& mstiConfig);

   void handleMstiPortConfigEnabled(const Kiv::Ptr<const MstiConfig>& mstiConfig,
                                    const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig);
   void handleMstiPortConfigRemoved(const Kiv::Ptr<const MstiConfig>& mstiConfig,
                                    const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig);
   void handleMstiConfigEnabled(const Kiv::Ptr<const MstiConfig>& mstiConfig);

   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }
   void handleInitialized();

private:
   friend class EngineMachine<StpiConfigSm>;
   StpiConfigSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
                const Kiv::Ptr<const Config>& config, ProtocolSm* protocolSm);
   template <class F> void forEachReactor(F&& f) {
      f(kivStpiConfig_);
      f(kivStpiPortConfigs_);
   }
   void childNotificationActiveIs(bool active);

   Kiv::String8 name_;
   Kiv::Ptr<KivStpiConfig> kivStpiConfig_;
   Kiv::Ptr<KivStpiPortConfigs> kivStpiPortConfigs_;
   Kiv::Ptr<const Config> config_;
   MstiConfigSmMap mstiConfigSm_;
   bool initialized_ = false;
   ProtocolSm* protocolSm_;
};

class StpiStatusSm;

// One tree of the status: it has the supervisor mirror the tree and records the tree
// ports it wired in.
class MstiStatusSm : public EngineMachine<MstiStatusSm> {
public:
   class KivStatus;
   class KivMstiStatus;
   typedef Kiv::Ptr<MstiStatusSm> Ptr;

   ~MstiStatusSm() override;

   ProtocolSm* protocolSm() const { return protocolSm_; }
   Kiv::Ptr<const Status> status() const;
   Kiv::Ptr<const MstiStatus> mstiStatus() const;
   // The followed tree status's name; empty without one.
   Kiv::Name name() const;
   // The owning instance-set follower's name; empty without one.
   Kiv::Name stpiName() const;
   StpiStatusSm* stpiStatusSm() const { return stpiStatusSm_; }

   void handleMstiPortStatus(Kiv::Name portName);
   void handleMstiPortStatus();

   typedef Kiv::HashMap<Kiv::String8, Kiv::Ptr<const MstiPortStatus>> MstiPortStatusMap;
   typedef MstiPortStatusMap::Iterator MstiPortStatusIterator;
   Kiv::Ptr<const MstiPortStatus> mstiPortStatus(const Kiv::String8& port) const {
      return mstiPortStatus_.find(port);
   }
   void mstiPortStatusIs(const Kiv::String8& port, const Kiv::Ptr<const MstiPortStatus>& v);
   void newMstiPortStatus(const Kiv::String8& port, const Kiv::Ptr<const MstiPortStatus>& v) {
      mstiPortStatus_.insert(port, v);
   }
   Kiv::Ptr<const MstiPortStatus> mstiPortStatusDel(const Kiv::String8& port) {
      return mstiPortStatus_.remove(port);
   }
   Kiv::Ptr<const MstiPortStatus> mstiPortStatusDel(MstiPortStatusIterator& it) {
      return mstiPortStatus_.remove(it.key());
   }
   void mstiPortStatusDelAll() { mstiPortStatus_.clear(); }
   MstiPortStatusIterator mstiPortStatusIterator() const { return mstiPortStatus_.iterator(); }
   size_t mstiPortStatuss() const { return mstiPortStatus_.size(); }
   void mstiPortStatusNotify(const Kiv::String8&) {}

   void handleMstiPortStatusCreate(const Kiv::Ptr<const MstiPortStatus>& mstiPortStatus);
   void handleMstiPortStatusDelete(const Kiv::String8& portName);

   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }
   void handleInitialized();
   void handleDestroyed();

private:
   friend class EngineMachine<MstiStatusSm>;
   friend class StpiStatusSm;
   MstiStatusSm(ProtocolSm* protocolSm, const Kiv::Ptr<const Status>& status,
                const Kiv::Ptr<const MstiStatus>& mstiStatus, StpiStatusSm* stpiStatusSm);
   template <class F> void forEachReactor(F&& f) {
      f(kivStatus_);
      f(kivMstiStatus_);
   }

   ProtocolSm* protocolSm_;
   Kiv::Ptr<KivStatus> kivStatus_;
   Kiv::Ptr<KivMstiStatus> kivMstiStatus_;
   MstiPortStatusMap mstiPortStatus_;
   bool initialized_ = false;
   StpiStatusSm* stpiStatusSm_;
};

// One instance set of the status, with its trees.
class StpiStatusSm : public EngineMachine<StpiStatusSm> {
public:
   class KivStatus;
   class KivStpiStatus;
   typedef Kiv::Ptr<StpiStatusSm> Ptr;

   ~StpiStatusSm() override;

   Kiv::Ptr<const Status> status() const;
   Kiv::Ptr<const StpiStatus> stpiStatus() const;
   Kiv::Name name() const;
   ProtocolSm* protocolSm() const { return protocolSm_; }

   void handleMstiStatus(Kiv::Name mstiName);
   void handleMstiStatus();
   void handleStpiPortStatus(Kiv::Name portName);
   void handleStpiPortStatus();

   STP_KEYED_COLLECTION(MstiStatusSm, mstiStatusSm, Kiv::HashMap, Kiv::Name, MstiStatusSm)
   MstiStatusSm::Ptr newMstiStatusSm(ProtocolSm* protocolSm, const Kiv::Ptr<const Status>& status,
                                     const Kiv::Ptr<const MstiStatus>& mstiStatus);
   MstiStatusSm::Ptr mstiStatusSmIs(ProtocolSm* protocolSm, const Kiv::Ptr<const Status>& status,
                                    const Kiv::Ptr<const MstiStatus>& mstiStatus);

   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }
   void handleInitialized();
   void handleDestroyed();

private:
   friend class EngineMachine<StpiStatusSm>;
   friend class ProtocolSm;
   StpiStatusSm(const Kiv::Ptr<const Status>& status, const Kiv::Ptr<const StpiStatus>& stpiStatus,
                ProtocolSm* protocolSm);
   template <class F> void forEachReactor(F&& f) {
      f(kivStatus_);
      f(kivStpiStatus_);
   }
   void childNotificationActiveIs(bool active);

   Kiv::Ptr<KivStatus> kivStatus_;
   Kiv::Ptr<KivStpiStatus> kivStpiStatus_;
   MstiStatusSmMap mstiStatusSm_;
   bool initialized_ = false;
   ProtocolSm* protocolSm_;
};

extern template class EngineMachine<MstiPortConfigSm>;
extern template class EngineMachine<MstiConfigSm>;
extern template class EngineMachine<StpiConfigSm>;
extern template class EngineMachine<MstiStatusSm>;
extern template class EngineMachine<StpiStatusSm>;

} // namespace Stp
