// The protocol supervisor of the bridge: the one object below the agent shell that owns
// everything the protocol runs on. It follows the configuration (version, MST-PVST
// border, port-channel guard, instance sets), the status (instance sets, stable flag,
// stable-counter syncers) and the interfaces' Ethernet packet access; it owns the timer
// wheel, the configuration and status followers, one bridge machine and one mirror root
// per running instance set and one packet-port machine per interface. It decides which
// protocol family runs from the enabled trees (the MSTP instance set first, else the PVST
// instance sets) and brings instance sets and trees up and down with their status and
// hardware-feedback entities.
#pragma once
#include "brel/TimerWheel.h"
#include "engine/MstCommon.h"
#include "engine/MstInfo.h"
#include "engine/MstSm.h"
#include "kiv/Collections.h"
#include "kiv/HashTreeMap.h"
#include "kiv/String.h"
#include "kiv/Trace.h"
#include "model/BridgingTopologyConfig.h"
#include "model/EnumText.h"
#include "model/ErrdisableCause.h"
#include "model/EthDevPam.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpProtoStatus.h"
#include "model/StpRux.h"
#include "model/StpStable.h"
#include "model/StpStatus.h"
#include "port/StpPortSm.h"
#include "supervisor/StpProtocolSmFollowers.h"
#include "weln/Bridging.h"
#include "weln/IntfId.h"
#include "weln/Pam.h"

namespace Stp {

// A keyed set of names (the running and the enabled PVST instance sets): the lookup and
// the removal answer false for a name without entry.
#define STP_PROTO_NAME_SET(Name, name)                                        \
   typedef Kiv::HashTreeMap<Kiv::String8, bool> Name##Map;                    \
   typedef Name##Map::Iterator Name##Iterator;                                \
   typedef Name##Map::Iterator Name##IteratorConst;                           \
   bool name(const Kiv::String8& key) const { return name##_.find(key); }     \
   void name##Is(const Kiv::String8& key, bool v) { name##_.assign(key, v); } \
   bool name##Del(const Kiv::String8& key) { return name##_.remove(key); }    \
   bool name##Del(Name##Iterator& it) { return name##_.remove(it.key()); }    \
   void name##DelAll() { name##_.clear(); }                                   \
   Name##Iterator name##Iterator() const { return name##_.iterator(); }       \
   size_t name##s() const { return name##_.size(); }                          \
   void name##Notify(const Kiv::String8&) {}

// What a port's start in one instance set reads of the configuration: looked up once for
// the port machine and its tree port.
struct PortStartEntries {
   Kiv::Ptr<const Config> config;
   Kiv::Ptr<const PortConfig> portConfig;
   Kiv::Ptr<const StpiConfig> stpiConfig;
   Kiv::Ptr<const StpiPortConfig> stpiPortConfig;
};

class ProtocolSm : public Kiv::PtrInterface {
public:
   class KivConfig;
   class KivPortConfigs;
   class KivStatus;
   class KivPamColl;
   class KivTimerWheel;
   class KivMstiSmProcessWhile;
   class KivStableCounterSyncer;
   class KivMstInfo;
   typedef Kiv::Ptr<ProtocolSm> Ptr;

   enum ProtocolRunMode : S32 {
      protocolRunModeNone = 0,
      protocolRunModeMstp = 1,
      protocolRunModePvst = 2,
   };
   static ProtocolRunMode ProtocolRunModeInstance(U32 number);
   static ProtocolRunMode ProtocolRunModeInstance(const Kiv::String8& name);

   enum TimerId : S32 {
      stableDelayWhileId = 0,
      mstiSmProcessWhileId = 1,
   };
   static TimerId TimerIdInstance(U32 number);
   static TimerId TimerIdInstance(const Kiv::String8& name);

   enum TimerState : S32 {
      timerDisabled = 0,
      timerRunning = 1,
      timerExpired = 2,
   };
   static TimerState TimerStateInstance(U32 number);
   static TimerState TimerStateInstance(const Kiv::String8& name);

   // Construction ends with handleInitialized; the creator then switches notification on.
   ProtocolSm(const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity, SmRunMode smRunMode,
              const Kiv::Ptr<const Config>& config, const Kiv::Ptr<Status>& status,
              const Kiv::Ptr<Hw>& hw, const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
              const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause,
              const Kiv::Ptr<Interface::EthDevPamCollection>& pamColl,
              const Kiv::Ptr<ProtoStatus>& protoStatus,
              const Kiv::Ptr<const StableFileController>& stableFileController,
              const Kiv::Ptr<RuxState>& ruxState,
              const Kiv::Ptr<const Bridging::Topology::Config>& brTopoConfig);
   // A standby supervisor without entities: what the engine's machines need of one
   // (instability, the fast-upgrade state), for the engine's tests and the simulator.
   ProtocolSm();
   ~ProtocolSm() override;

   const char* fwkType() const { return "Stp::ProtocolSm"; }
   void hasNotificationActiveIs(bool active) override;
   virtual void kivFwkActivityIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity);
   virtual void kivDoZombieReactors(bool marked);

   // Constructor parameters.
   const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity() const { return kivFwkActivity_; }
   SmRunMode smRunMode() const { return smRunMode_; }
   // A changed mode is stored and applied (handleRunMode).
   void smRunModeIs(SmRunMode mode);

   Kiv::Ptr<const Config> config() const;
   Kiv::Ptr<KivConfig> newConfig(const Kiv::Ptr<const Config>& config);
   void configIs(const Kiv::Ptr<const Config>& config);
   Kiv::Ptr<const Config> configDel();

   Kiv::Ptr<Status> status() const;
   Kiv::Ptr<KivStatus> newStatus(const Kiv::Ptr<Status>& status);
   void statusIs(const Kiv::Ptr<Status>& status);
   Kiv::Ptr<Status> statusDel();

   const Kiv::Ptr<Hw>& hw() const { return hw_; }
   const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause() const { return bpduguardCause_; }
   const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause() const {
      return portchannelguardCause_;
   }

   Kiv::Ptr<Interface::EthDevPamCollection> pamColl() const;
   Kiv::Ptr<KivPamColl> newPamColl(const Kiv::Ptr<Interface::EthDevPamCollection>& pamColl);
   void pamCollIs(const Kiv::Ptr<Interface::EthDevPamCollection>& pamColl);
   Kiv::Ptr<Interface::EthDevPamCollection> pamCollDel();

   const Kiv::Ptr<ProtoStatus>& protoStatus() const { return protoStatus_; }
   const Kiv::Ptr<const StableFileController>& stableFileController() const {
      return stableFileController_;
   }
   const Kiv::Ptr<RuxState>& ruxState() const { return ruxState_; }
   // For the engine's tests, which give the stand-in supervisor a fast-upgrade state.
   void ruxStateIs(const Kiv::Ptr<RuxState>& ruxState) { ruxState_ = ruxState; }
   const Kiv::Ptr<const Bridging::Topology::Config>& brTopoConfig() const { return brTopoConfig_; }
   // For the engine's tests and the simulator, whose stand-in supervisor has no mounts.
   void brTopoConfigIs(const Kiv::Ptr<const Bridging::Topology::Config>& c) { brTopoConfig_ = c; }

   // The timer wheel every machine below the supervisor runs on; its reactor is the
   // stable-delay timer.
   Kiv::Ptr<Brel::TimerWheel> timerWheel() const;
   Kiv::Ptr<KivTimerWheel> newTimerWheel(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                         const Kiv::Ptr<const Kiv::Clock>& clock, U32 tickMsecs,
                                         U32 initialMaxTicks, bool preserveOrder, U32 bucketSize);
   // Makes the wheel once; later calls return it unchanged.
   Kiv::Ptr<Brel::TimerWheel> timerWheelIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                           const Kiv::Ptr<const Kiv::Clock>& clock, U32 tickMsecs,
                                           U32 initialMaxTicks, bool preserveOrder, U32 bucketSize);
   Kiv::Ptr<Brel::TimerWheel> timerWheelDel();

   // Configuration followers by instance-set name.
   STP_KEYED_COLLECTION(StpiConfigSm, stpiConfigSm, Kiv::HashTreeMap, Kiv::String8, StpiConfigSm)
   StpiConfigSm::Ptr newStpiConfigSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                     const Kiv::String8& name,
                                     const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                     const Kiv::Ptr<const Config>& config);
   StpiConfigSm::Ptr stpiConfigSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                    const Kiv::String8& name,
                                    const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                    const Kiv::Ptr<const Config>& config);

   // Status followers by instance-set name.
   STP_KEYED_COLLECTION(StpiStatusSm, stpiStatusSm, Kiv::HashMap, Kiv::Name, StpiStatusSm)
   StpiStatusSm::Ptr newStpiStatusSm(const Kiv::Ptr<const Status>& status,
                                     const Kiv::Ptr<const StpiStatus>& stpiStatus);
   StpiStatusSm::Ptr stpiStatusSmIs(const Kiv::Ptr<const Status>& status,
                                    const Kiv::Ptr<const StpiStatus>& stpiStatus);

   // Mirror roots by instance-set name, each in its holder.
   typedef Kiv::HashTreeMap<Kiv::String8, Kiv::Ptr<KivMstInfo>> MstInfoMap;
   typedef MstInfoMap::Iterator MstInfoIterator;
   typedef MstInfoMap::Iterator MstInfoIteratorConst;
   Kiv::Ptr<MstInfo> mstInfo(const Kiv::String8& name) const;
   // The root held under that name, whatever the other values; else a new one.
   Kiv::Ptr<MstInfo> mstInfoIs(const Kiv::String8& name, const Kiv::Ptr<const Config>& config,
                               const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm);
   Kiv::Ptr<KivMstInfo> newMstInfo(const Kiv::String8& name, const Kiv::Ptr<const Config>& config,
                                   const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm);
   Kiv::Ptr<MstInfo> mstInfoDel(const Kiv::String8& name);
   Kiv::Ptr<MstInfo> mstInfoDel(MstInfoIterator& it);
   void mstInfoDelAll();
   MstInfoIterator mstInfoIterator() const;
   size_t mstInfos() const { return mstInfo_.size(); }
   void mstInfoNotify(const Kiv::String8&) {}

   // Bridge machines by instance-set name.
   STP_KEYED_COLLECTION(MstSm, mstSm, Kiv::HashMap, Kiv::Name, MstSm)
   Kiv::Ptr<MstSm> mstSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                           SmRunMode smRunMode, const Kiv::Ptr<const Config>& config,
                           const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm,
                           const Kiv::Ptr<const Brel::TimerWheel>& unstableTimeCheckClock,
                           bool stableInit);
   Kiv::Ptr<MstSm> newMstSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                            SmRunMode smRunMode, const Kiv::Ptr<const Config>& config,
                            const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm,
                            const Kiv::Ptr<const Brel::TimerWheel>& unstableTimeCheckClock,
                            bool stableInit);
   // mstSmIs for the reconciliation after a restart: a machine left with other fixed
   // inputs is refused with a trace instead of an exception; null then.
   Kiv::Ptr<MstSm> doReconcileMstSm(const Kiv::Name& name, bool stableInit);

   // Enabled MST instances of the MSTP instance set, by tree name (the CIST never).
   STP_KEYED_REFERENCES(EnabledMstiConfig, enabledMstiConfig, Kiv::HashMap, Kiv::String8,
                        const MstiConfig)
   bool cistMstiConfigEnabled() const { return cistMstiConfigEnabled_; }
   void cistMstiConfigEnabledIs(bool v) { cistMstiConfigEnabled_ = v; }
   // PVST instance sets that run, and those whose tree is enabled.
   STP_PROTO_NAME_SET(RunningPvsti, runningPvsti)
   STP_PROTO_NAME_SET(EnabledPvsti, enabledPvsti)

   ProtocolRunMode protocolRunMode() const { return protocolRunMode_; }
   void protocolRunModeIs(ProtocolRunMode mode) { protocolRunMode_ = mode; }

   // Packet-port machines by interface name.
   typedef PortSmMap::Iterator PortSmIterator;
   typedef PortSmMap::Iterator PortSmIteratorConst;
   Kiv::Ptr<PortSm> portSm(const Kiv::String8& name) const { return portSm_.find(name); }
   Kiv::Ptr<PortSm> portSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity,
                             SmRunMode smRunMode,
                             const Kiv::Ptr<const Brel::TimerWheel>& rateLimitTimer,
                             const Kiv::String8& name, const Kiv::Ptr<const Config>& config,
                             const Kiv::Ptr<Status>& status,
                             const Kiv::Ptr<const PortConfig>& portConfig,
                             const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
                             const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause);
   Kiv::Ptr<PortSm> newPortSm(const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity,
                              SmRunMode smRunMode,
                              const Kiv::Ptr<const Brel::TimerWheel>& rateLimitTimer,
                              const Kiv::String8& name, const Kiv::Ptr<const Config>& config,
                              const Kiv::Ptr<Status>& status,
                              const Kiv::Ptr<const PortConfig>& portConfig,
                              const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
                              const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause);
   Kiv::Ptr<PortSm> portSmDel(const Kiv::String8& name) { return portSm_.remove(name); }
   Kiv::Ptr<PortSm> portSmDel(PortSmIterator& it) { return portSm_.remove(it.key()); }
   void portSmDelAll();
   PortSmIterator portSmIterator() const { return portSm_.iterator(); }
   size_t portSms() const { return portSm_.size(); }
   void portSmNotify(const Kiv::String8&) {}

   // Timers.
   TimerState stableDelayWhileState() const { return stableDelayWhileState_; }
   void stableDelayWhileStateIs(TimerState s) { stableDelayWhileState_ = s; }
   Kiv::Ptr<const Brel::TimerWheel> mstiSmProcessWhile() const;
   Kiv::Ptr<KivMstiSmProcessWhile> newMstiSmProcessWhile(
       const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   void mstiSmProcessWhileIs(const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   Kiv::Ptr<const Brel::TimerWheel> mstiSmProcessWhileDel();
   TimerState mstiSmProcessWhileState() const { return mstiSmProcessWhileState_; }
   void mstiSmProcessWhileStateIs(TimerState s) { mstiSmProcessWhileState_ = s; }
   // Arms a timer `offset` seconds from now; an infinite offset disarms it.
   void doSetTimer(TimerId id, Kiv::Seconds offset);
   void handleStableDelayWhile();

   // Trees waiting for deferred processing.
   STP_KEYED_REFERENCES(MstiSmProcess, mstiSmProcess, Kiv::HashTreeMap, Kiv::String8, MstiSm)
   const Kiv::String8& mstiSmProcessBookmark() const { return mstiSmProcessBookmark_; }
   void mstiSmProcessBookmarkIs(const Kiv::String8& b) { mstiSmProcessBookmark_ = b; }
   Kiv::Seconds mstiSmProcessDelay() const { return mstiSmProcessDelay_; }
   void mstiSmProcessDelayIs(Kiv::Seconds s) { mstiSmProcessDelay_ = s; }
   Kiv::Seconds mstiSmProcessBatchDelay() const { return mstiSmProcessBatchDelay_; }
   void mstiSmProcessBatchDelayIs(Kiv::Seconds s) { mstiSmProcessBatchDelay_ = s; }
   U16 mstiSmProcessBatch() const { return mstiSmProcessBatch_; }
   void mstiSmProcessBatchIs(U16 n) { mstiSmProcessBatch_ = n; }
   void handleMstiSmProcessWhile();
   // Queues a tree for an epoch run from the deferred-processing timer.
   void doDeferMstiSmProcessing(const Kiv::Ptr<MstiSm>& mstiSm);

   // Stability.
   U32 unstableGenId() const { return unstableGenId_; }
   // Adds `amount` (wrapping at 32 bits) and returns the new value; a change clears
   // Status::stable and restarts the stable delay once the supervisor runs.
   U32 unstableGenIdInc(U32 amount);
   void unstableGenIdIs(U32 id);
   void handleUnstableGenId();
   bool stableInit() const { return stableInit_; }
   void stableInitIs(bool v) { stableInit_ = v; }
   void handleStable();
   // Status::stableDelay, or the default where it is no time (NaN, negative).
   Kiv::Seconds stableDelayInForce() const;

   // Reactors on the status's stable-counter syncers, by syncer name; the lookup gives
   // the syncer itself.
   typedef Kiv::HashMap<Kiv::Name, Kiv::Ptr<KivStableCounterSyncer>> StableCounterSyncerMap;
   typedef StableCounterSyncerMap::Iterator StableCounterSyncerIterator;
   typedef StableCounterSyncerMap::Iterator StableCounterSyncerIteratorConst;
   Kiv::Ptr<const StableCounterSyncer> stableCounterSyncer(const Kiv::Name& name) const;
   void stableCounterSyncerIs(const Kiv::Ptr<const StableCounterSyncer>& syncer);
   Kiv::Ptr<KivStableCounterSyncer> newStableCounterSyncer(
       const Kiv::Ptr<const StableCounterSyncer>& syncer);
   Kiv::Ptr<const StableCounterSyncer> stableCounterSyncerDel(const Kiv::Name& name);
   Kiv::Ptr<const StableCounterSyncer> stableCounterSyncerDel(StableCounterSyncerIterator& it);
   void stableCounterSyncerDelAll();
   StableCounterSyncerIterator stableCounterSyncerIterator() const;
   size_t stableCounterSyncers() const { return stableCounterSyncer_.size(); }
   void stableCounterSyncerNotify(const Kiv::Name&) {}
   // The status's syncers mirrored into stableCounterSyncer: additions, then removals.
   void doMirrorStableCounterSyncers();
   void handleStableCounterSynced();
   // The bridge name the stable file was last made under, so that a renamed bridge
   // leaves no file of its old name behind.
   bool stableFileMade() const { return stableFileMade_; }
   const Kiv::String8& stableFileBridgeName() const { return stableFileBridgeName_; }
   void stableFileMadeIs(bool made, const Kiv::String8& bridgeName) {
      stableFileMade_ = made;
      stableFileBridgeName_ = bridgeName;
   }

   bool switchoverInProgress() const { return switchoverInProgress_; }
   void switchoverInProgressIs(bool v) { switchoverInProgress_ = v; }
   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }

   // Life cycle.
   void handleInitialized();
   // On entry into active mode: keeps the stored status (pruned) when the stable file
   // vouches for it, else wipes it with every machine built on it.
   void doDeleteUnstableStatus();
   // After a stateful switchover: every tree and tree port mirrored in standby started
   // on the kept status, then the machines set right where the configuration disagrees.
   void doRestartAllMstiSm();
   void doDetectInconsistentConfigStatus();
   void handleRunMode();
   void handleDestroyed();

   // Bridge-wide configuration.
   void handleVersion();
   void evalMstPvstBorderEffective();
   void handlePortChannelGuardEnabled();
   void handleCounterUpdateRequest();
   // A port entry came, went or was made again under its name: a port whose entry went
   // stops in every instance set, one made again is followed by its machines, one that
   // comes (back) starts the tree ports its configuration enables.
   void handlePortConfig(Kiv::Name portName);
   void handlePortConfig();
   // The same for one instance set's per-port entry.
   void handleStpiPortConfig(const Kiv::String8& stpiName, Kiv::Name portName);
   void handleStpiPortConfig(const Kiv::String8& stpiName);

   // Followers.
   void handleStpiConfig(Kiv::Name stpiName);
   void handleStpiConfig();
   void handleStpiStatus(Kiv::Name stpiName);
   void handleStpiStatus();
   void doDeleteConfigSm();
   void doDeleteStatusSm();
   void doDeleteMstInfo();
   void doDeleteMstSm();

   // Run mode of the protocol and the enabling of trees and tree ports.
   void handleMstiConfigEnabled(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                const Kiv::Ptr<const MstiConfig>& mstiConfig);
   // A tree's configuration entity left the configuration (or was replaced under its
   // name): an enabled tree is taken as disabled.
   void handleMstiConfigRemoved(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                const Kiv::Ptr<const MstiConfig>& mstiConfig);
   void handleMstiPortConfigEnabled(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                    const Kiv::Ptr<const MstiConfig>& mstiConfig,
                                    const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig);
   // A tree port's configuration entity left the configuration (or was replaced under its
   // name by one that is not enabled): taken as disabled.
   void handleMstiPortConfigRemoved(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                    const Kiv::Ptr<const MstiConfig>& mstiConfig,
                                    const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig);
   // Starts every tree port of the tree whose configuration is enabled, as if each had
   // just been enabled: a tree that starts (again) starts with its ports.
   void doRunEnabledMstiPorts(const Kiv::String8& stpiName, const Kiv::String8& mstiName);
   // Stops every port machine of the instance set with no enabled tree port left.
   void doShutdownIdleMstPorts(const Kiv::String8& stpiName);

   // Instance sets.
   void doRunMstp(const Kiv::String8& stpiName);
   void doShutdownMstp(const Kiv::String8& stpiName);
   void doRunPvsti(const Kiv::String8& stpiName);
   void doShutdownPvsti(const Kiv::String8& stpiName);
   void doRunAllPvsti();
   void doShutdownAllPvsti();
   void doShutdownInstanceSet(const Kiv::String8& stpiName, const Kiv::String8& commonTree);

   // Trees.
   void doRunMsti(const Kiv::String8& stpiName, const Kiv::String8& mstiName, InstanceId instanceId,
                  bool cist);
   void doShutdownMsti(const Kiv::String8& stpiName, const Kiv::String8& mstiName);
   void doSetupMstiInfo(const Kiv::String8& stpiName, const Kiv::String8& mstiName, bool cist);
   void handleMstiStatus(const Kiv::String8& stpiName, const Kiv::String8& mstiName);
   void doRemoveMstiInfo(const Kiv::String8& stpiName, const Kiv::String8& mstiName);

   // Ports and tree ports.
   void doRunMstPort(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                     const Kiv::String8& portName);
   void doShutdownMstPort(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                          const Kiv::String8& portName);
   void doRunMstiPort(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                      const Kiv::String8& portName);
   // The same, given what the caller looked up already.
   void doRunMstiPort(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                      const Kiv::String8& portName, const PortStartEntries& entries,
                      const Kiv::Ptr<MstSm>& mstSm, const Kiv::Ptr<StpiStatus>& stpiStatus);
   PortStartEntries portStartEntries(const Kiv::String8& stpiName,
                                     const Kiv::String8& portName) const;
   void doShutdownMstiPort(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                           const Kiv::String8& portName);
   void doDetachMstiPortSms(const Kiv::String8& stpiName, const Kiv::String8& portName);

   // Packet access.
   void handlePam(Weln::IntfId portId);
   void handlePam();
   void doDeletePortSm();

private:
   friend class KivStatus;
   template <class F> void forEachReactor(F&& f);
   void doBindPam(const Kiv::Ptr<PortSm>& portSm, const Kiv::Ptr<Weln::Pam>& pam);
   void doFollowPortEntries(const Kiv::String8& stpiName, const Kiv::String8& portName);
   void doMstiPortConfigEnabled(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                const Kiv::Ptr<const MstiConfig>& mstiConfig,
                                const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig, bool enabled);
   void doMstiConfigEnabled(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                            const Kiv::Ptr<const MstiConfig>& mstiConfig, bool enabled,
                            bool removed);
   void doStpiConfigSmDel(const Kiv::String8& stpiName);
   void doRefuseMstiConfig(const Kiv::Ptr<const MstiConfig>& mstiConfig, const char* why);
   void doRestartMstiPorts(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                           const Kiv::Ptr<MstiInfo>& tree);
   void doDropMstiPortInfo(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                           const Kiv::String8& portName);
   Kiv::Ptr<MstSm> doRestartMstSm(const Kiv::String8& stpiName);
   void doDetectInconsistentMsti(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                 const Kiv::Ptr<const MstiConfig>& mstiConfig);

   Kiv::Ptr<Kiv::ActivityConfig> kivFwkActivity_;
   SmRunMode smRunMode_;
   Kiv::Ptr<KivConfig> kivConfig_;
   Kiv::Ptr<KivPortConfigs> kivPortConfigs_;
   Kiv::Ptr<KivStatus> kivStatus_;
   Kiv::Ptr<Hw> hw_;
   Kiv::Ptr<Errdisable::CauseStatus> bpduguardCause_;
   Kiv::Ptr<Errdisable::CauseStatus> portchannelguardCause_;
   Kiv::Ptr<KivPamColl> kivPamColl_;
   Kiv::Ptr<ProtoStatus> protoStatus_;
   Kiv::Ptr<const StableFileController> stableFileController_;
   Kiv::Ptr<RuxState> ruxState_;
   Kiv::Ptr<const Bridging::Topology::Config> brTopoConfig_;
   Kiv::Ptr<KivTimerWheel> kivTimerWheel_;
   StpiConfigSmMap stpiConfigSm_;
   StpiStatusSmMap stpiStatusSm_;
   MstInfoMap mstInfo_;
   MstSmMap mstSm_;
   EnabledMstiConfigMap enabledMstiConfig_;
   bool cistMstiConfigEnabled_ = false;
   RunningPvstiMap runningPvsti_;
   EnabledPvstiMap enabledPvsti_;
   ProtocolRunMode protocolRunMode_ = protocolRunModeNone;
   PortSmMap portSm_;
   TimerState stableDelayWhileState_ = timerDisabled;
   Kiv::Ptr<KivMstiSmProcessWhile> kivMstiSmProcessWhile_;
   TimerState mstiSmProcessWhileState_ = timerDisabled;
   MstiSmProcessMap mstiSmProcess_;
   Kiv::String8 mstiSmProcessBookmark_;
   Kiv::Seconds mstiSmProcessDelay_ = 0.2;
   Kiv::Seconds mstiSmProcessBatchDelay_ = 0.01;
   U16 mstiSmProcessBatch_ = 10;
   // When the last batch ran while trees stayed queued; negative when none did.
   Kiv::Seconds mstiSmProcessLastBatch_ = -1;
   U32 unstableGenId_ = 0;
   bool stableInit_ = false;
   StableCounterSyncerMap stableCounterSyncer_;
   bool stableFileMade_ = false;
   Kiv::String8 stableFileBridgeName_;
   bool switchoverInProgress_ = false;
   bool initialized_ = false;

public:
   // Supervisors alive; a released one leaves nothing behind.
   static U32 liveCount;
};

const EnumText& enumText(ProtocolSm::ProtocolRunMode);
const EnumText& enumText(ProtocolSm::TimerId);
const EnumText& enumText(ProtocolSm::TimerState);

// Builds a supervisor and switches its notification on.
ProtocolSm::Ptr protocolSmFactory(const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity,
                                  SmRunMode smRunMode, const Kiv::Ptr<const Config>& config,
                                  const Kiv::Ptr<Status>& status, const Kiv::Ptr<Hw>& hw,
                                  const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
                                  const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause,
                                  const Kiv::Ptr<Interface::EthDevPamCollection>& pamColl,
                                  const Kiv::Ptr<ProtoStatus>& protoStatus,
                                  const Kiv::Ptr<const StableFileController>& stableFileController,
                                  const Kiv::Ptr<RuxState>& ruxState,
                                  const Kiv::Ptr<const Bridging::Topology::Config>& brTopoConfig);

// The supervisor's trace facility, "StpProto".
Kiv::TraceHandle& protocolSmTraceHandle();

// The VLAN of a PVST instance-set name, read strictly: "Vl" and the VLAN id 1 to 4094 in
// decimal as pvstInstanceName writes it (no sign, no leading zero, nothing after it).
// None for any other text: configuration text never reaches the parse invariant.
Bridging::VlanIdOrNone pvstInstanceVlanId(const Kiv::String8& name);
// True when an MST instance's tree name is "Mst" and its instance id (1 to 4094).
bool mstInstanceNameMatches(const Kiv::String8& name, InstanceId instanceId);

// The tree's status entity in the instance set's status, found or made.
Kiv::Ptr<MstiStatus> newMstiStatusForInstance(const Kiv::Ptr<StpiStatus>& stpiStatus,
                                              const Kiv::String8& mstiName, InstanceId instanceId);
// The enabled trees of an instance set that may run.
int validEnabledMstiConfigs(const Kiv::Ptr<const StpiConfig>& stpiConfig);
// The enabled per-tree configurations of one port in an instance set.
int enabledMstiPortConfigs(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                           const Kiv::String8& portName);
// Whether an enabled tree of the instance set may run: its name and instance id agree.
bool treeConfigMayRun(const Kiv::String8& stpiName, const MstiConfig& mstiConfig);
// Whether the port has an enabled tree port in a tree that may run: a port machine runs
// for as long as it has one, and only then.
bool portHasEnabledTreePort(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                            const Kiv::String8& portName);
// The port's status in the instance set, found or made.
Kiv::Ptr<StpiPortStatus> newPortStatus(const Kiv::Ptr<StpiStatus>& stpiStatus,
                                       const Kiv::String8& portName,
                                       const Kiv::String8& bridgeName);
// Removes one tree port's hardware-feedback entry, marking it inactive first.
Kiv::Ptr<MstiPortHw> delMstiPortHw(const Kiv::Ptr<Hw>& hw, const Kiv::String8& mstiName,
                                   const Kiv::String8& portName, const Kiv::String8& bridgeName);

// The registries that hold a machine besides its owner, written in one place: a tree
// port in its port machine (the CIST's slot, or an MSTI's by name and instance id); a
// tree port's mirror in its port machine; a port machine in its interface's packet-port
// machine (untagged IEEE, untagged PVST, by VLAN). unregisterTreePort also takes the
// tree port out of its tree and the tree's work lists; a slot of the port machine that
// another machine of the same tree holds is cleared as well.
void registerTreePort(MstPortSm& port, const MstiSm& tree, const Kiv::Ptr<MstiPortSm>& treePort);
void unregisterTreePort(MstiSm& tree, MstPortSm* port, const Kiv::String8& portName);
void registerMstiPortInfo(MstPortSm& port, const MstiInfo& mstiInfo, const Kiv::String8& mstiName,
                          const Kiv::Ptr<MstiPortInfo>& info);
// False when the port machine did not hold this mirror.
bool unregisterMstiPortInfo(MstPortSm& port, const MstiInfo& mstiInfo, const Kiv::String8& mstiName,
                            const Kiv::Ptr<MstiPortInfo>& info);
void registerPortMachine(PortSm& portSm, const Kiv::Ptr<MstPortSm>& port,
                         const StpiPortConfig& stpiPortConfig);
void unregisterPortMachine(PortSm& portSm, const MstPortSm* port);

// Port mirrors: made and registered with the port's engine machine, unregistered and
// removed; whether a tree port's machine runs; the CIST machine's configuration.
Kiv::Ptr<MstiPortInfo> newMstiPortInfo(ProtocolSm* protocolSm, const Kiv::String8& stpiName,
                                       const Kiv::String8& mstiName, const Kiv::String8& portName);
// The same, for a caller that holds what it looks up: the tree port's status (null when
// there is none), its port machine and whether the instance set's status was found.
Kiv::Ptr<MstiPortInfo> newMstiPortInfo(ProtocolSm* protocolSm, const Kiv::String8& stpiName,
                                       const Kiv::String8& mstiName, const Kiv::String8& portName,
                                       bool stpiStatusFound,
                                       const Kiv::Ptr<MstiPortStatus>& portStatus,
                                       MstPortSm* mstPortSm);
void delMstiPortInfo(ProtocolSm* protocolSm, const Kiv::String8& stpiName,
                     const Kiv::String8& mstiName, const Kiv::String8& portName);
bool mstiPortSmRunning(const ProtocolSm::Ptr& protocolSm, const Kiv::String8& stpiName,
                       const Kiv::String8& mstiName, const Kiv::String8& portName);
void maybeUpdateCistMstiConfig(ProtocolSm* protocolSm, const Kiv::Ptr<const StpiConfig>& stpiConfig,
                               const Kiv::Ptr<const MstiConfig>& mstiConfig);

// After a start on kept status: every machine re-reads its configuration, every tree
// reselects, every port is marked out of date and every bridge machine runs its epoch,
// one bridge machine after the other.
void doRunSmPostInit(ProtocolSm* protocolSm);

// The bridge's stable file: made once every stable-counter syncer acknowledged the
// current counter, removed when the status leaves stable; each stable-file control is
// told after either.
void doCreateStableFile(const ProtocolSm::Ptr& protocolSm);
void doRemoveStableFile(const ProtocolSm::Ptr& protocolSm);
// The stable file alone, under the bridge's name and the name it was made under.
void removeStableFiles(const ProtocolSm& protocolSm);

// Sets the spanning-tree mark of an Ethernet packet access; other kinds carry none.
void pamStpEnabledIs(const Kiv::Ptr<Weln::Pam>& pam, bool enabled);

// Whether the instance set's bridge machine has a port machine of the port.
bool mstPortSmRunning(const ProtocolSm::Ptr& protocolSm, const Kiv::String8& stpiName,
                      const Kiv::String8& portName);
// The port machine of a port with its interface machine, bound to the interface's
// packet access and attached after the port's configuration; none in standby while an
// entity of the port is missing.
Kiv::Ptr<MstPortSm> doRunMstPortInternal(ProtocolSm* protocolSm, const Kiv::String8& stpiName,
                                         const Kiv::String8& mstiName, const Kiv::String8& name,
                                         bool stableInit);
// The same, given the port's entries, the instance set's status and bridge machine.
Kiv::Ptr<MstPortSm> doRunMstPortInternal(ProtocolSm* protocolSm, const Kiv::String8& stpiName,
                                         const Kiv::String8& mstiName, const Kiv::String8& name,
                                         bool stableInit, const PortStartEntries& entries,
                                         const Kiv::Ptr<StpiStatus>& stpiStatus,
                                         const Kiv::Ptr<MstSm>& mstSm);
// In standby: asks the tree's status follower to make (create) or drop a tree port's
// mirror, when the tree port's status is published.
void updateMstiPortInfo(ProtocolSm* protocolSm, const Kiv::String8& stpiName,
                        const Kiv::String8& mstiName, const Kiv::String8& portName, bool create);

} // namespace Stp
