// The agent tree: the root "Stp" holds the creator, which owns the packet-access chain,
// the stable-file controller, the protocol supervisor, the hardware follower and the
// err-disable cause machines; beside it the run-mode entity "Stp" says whether the agent
// is standby or active. The redundancy follower writes that entity and drives a staged
// switchover; the override forwarder hands the status-override count to the creator.
#pragma once
#include <map>

#include "agent/BpduCaptureFilter.h"
#include "errdisable/CauseAgentSm.h"
#include "hardware/StpHwSm.h"
#include "interface/EthBridgeIntfFilter.h"
#include "interface/EthDevPamManager.h"
#include "interface/IntfStatusManager.h"
#include "model/BridgingTopology.h"
#include "model/BridgingTopologyConfig.h"
#include "model/Redundancy.h"
#include "model/Stage.h"
#include "plugin/StpPluginContext.h"
#include "redundancy/RedundancyStatusManager.h"
#include "supervisor/StpProtocolSm.h"

namespace Stp::Agent {

// Declares the objects that decide whether the agent drives or follows, and what they own. A Root
// holds at most one AgentCreator and swaps it when the wanted inputs differ. The creator keeps its
// supervisor, hardware follower and collections in references that are null until an Is method
// fills them and again after a Del method. RedundancySm and StatusOverrideSm hold counted
// references to a creator, so they can keep it alive after Root has let it go. The mode is stored
// twice, in AgentRunMode for its notifiees and in the creator for its own decisions, and both
// copies start as standby.
class AgentRunMode : public Kiv::Entity {
public:
   typedef Kiv::Ptr<AgentRunMode> Ptr;
   typedef Kiv::Ptr<const AgentRunMode> PtrConst;
   // Attribute ids are scoped to their class: Root uses 4 for its own attribute too, so an id has
   // a meaning only together with its type.
   static constexpr Kiv::AttributeId standbyModeAttrId = 4;

   class NotifieeConst : public Kiv::Entity::NotifieeConst {
   public:
      // Typed view of the raw notifier. It can be null, so check it before reading the mode
      // through it.
      Kiv::Ptr<const AgentRunMode> notifier() const;
      // Carries no value. The entity has already stored the new mode when this runs, so read it
      // from notifier().
      virtual void onStandbyMode() {}
   };
   class Notifiee : public NotifieeConst {};

   explicit AgentRunMode(const Kiv::Name& name) : Kiv::Entity(name) {}
   const char* fwkType() const override { return "Stp::Agent::AgentRunMode"; }
   static const char* attributeString(Kiv::AttributeId id);

   // True: the agent runs as the standby agent.
   bool standbyMode() const { return standbyMode_; }
   // Notifies on a change only: a new entity told true stays silent, and told false it calls
   // onStandbyMode on its notifiees.
   void standbyModeIs(bool standbyMode);

private:
   // Standby until told otherwise, so a new entity does not report an active agent before anything
   // has set the mode.
   bool standbyMode_ = true;
};

// The entity it returns is in standby mode, whatever its name.
AgentRunMode::Ptr agentRunModeFactory(const Kiv::Name& name);

// The creator's fourteen constructor inputs, in order; compared references by identity.
struct AgentCreatorInputs {
   // Const, so the supervisor that receives it can read the configuration but not change it
   // through this reference.
   Kiv::Ptr<const Config> config;
   // May be null: handleStandbyMode tests it, and then skips the counter syncer and treats the
   // agent as not overridden.
   Kiv::Ptr<Status> status;
   // Shared: the supervisor and the hardware follower are both built on this same object.
   Kiv::Ptr<Hw> hw;
   Kiv::Ptr<Errdisable::CauseStatus> bpduguardCause;
   Kiv::Ptr<Errdisable::CauseStatus> portchannelguardCause;
   // Goes to the hardware follower, while brTopoConfig goes to the supervisor.
   Kiv::Ptr<const Bridging::Topology::Status> topoStatus;
   Kiv::Ptr<const Interface::AllIntfStatusDir> allIntfStatusDir;
   Kiv::Ptr<const Interface::AllIntfStatusLocalDir> allIntfStatusLocalDir;
   // Held, never read by the creator.
   Kiv::Ptr<const Interface::AllIntfConfigDir> allIntfConfigDir;
   // False makes handleInitialized skip doSetUpPacketAccess; the directories and the collection
   // are created all the same.
   bool enablePamMan = true;
   Kiv::Ptr<ProtoStatus> protoStatus;
   Kiv::Ptr<RuxState> ruxState;
   // Held, never read by the creator.
   Kiv::Ptr<const AgentRunMode> arm;
   Kiv::Ptr<const Bridging::Topology::Config> brTopoConfig;

   // Compares member by member, so a field added to this struct joins the test in Root::agentIs by
   // itself. One differing reference, or enablePamMan changing from true to false, is enough to
   // replace the whole creator.
   bool operator==(const AgentCreatorInputs&) const = default;
};

// Owns the working objects of one agent for one fixed set of inputs. There is no setter for the
// inputs, so changing one means a new creator through Root::agentIs. Callers drive it with
// standbyModeIs and overrideIs, which decide when a supervisor is built, moved to another mode or
// removed.
class AgentCreator : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<AgentCreator> Ptr;

   // An err-disable cause machine the agent parks here.
   class KivErrdisableSm : public Kiv::PtrInterface {
   public:
      // Takes a null machine as it is; errdisableSmIs is the caller that keeps null out of the
      // map.
      KivErrdisableSm(const Kiv::String8& key, const ErrdisableLib::CauseAgentSM::Ptr& machine)
          : key_(key), machine_(machine) {}
      const Kiv::String8& key() const { return key_; }
      const ErrdisableLib::CauseAgentSM::Ptr& machine() const { return machine_; }
      // Swaps the machine inside the same entry, so whoever holds the entry sees the new one.
      void machineIs(const ErrdisableLib::CauseAgentSM::Ptr& machine) { machine_ = machine; }

   private:
      Kiv::String8 key_;
      ErrdisableLib::CauseAgentSM::Ptr machine_;
   };
   // Holds counted entries, so an entry taken from newErrdisableSm outlives its removal from the
   // map.
   typedef std::map<Kiv::String8, Kiv::Ptr<KivErrdisableSm>> ErrdisableSmMap;
   // Erasing one entry of a std::map leaves iterators to the other entries valid.
   typedef ErrdisableSmMap::iterator ErrdisableSmIterator;
   typedef ErrdisableSmMap::const_iterator ErrdisableSmIteratorConst;

   // Constructs only: Root::newAgent runs handleInitialized.
   explicit AgentCreator(const AgentCreatorInputs& inputs);
   // Releases the members in an explicit order, the supervisor first, instead of leaving it to
   // member destruction.
   ~AgentCreator() override;
   const char* fwkType() const { return "Stp::Agent::AgentCreator"; }

   // What Root::agentIs compares with the wanted inputs to decide whether this creator can stay.
   const AgentCreatorInputs& inputs() const { return inputs_; }
   const Kiv::Ptr<const Config>& config() const { return inputs_.config; }
   const Kiv::Ptr<Status>& status() const { return inputs_.status; }
   const Kiv::Ptr<Hw>& hw() const { return inputs_.hw; }
   const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause() const {
      return inputs_.bpduguardCause;
   }
   const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause() const {
      return inputs_.portchannelguardCause;
   }
   const Kiv::Ptr<const Bridging::Topology::Status>& topoStatus() const {
      return inputs_.topoStatus;
   }
   const Kiv::Ptr<const Interface::AllIntfStatusDir>& allIntfStatusDir() const {
      return inputs_.allIntfStatusDir;
   }
   const Kiv::Ptr<const Interface::AllIntfStatusLocalDir>& allIntfStatusLocalDir() const {
      return inputs_.allIntfStatusLocalDir;
   }
   const Kiv::Ptr<const Interface::AllIntfConfigDir>& allIntfConfigDir() const {
      return inputs_.allIntfConfigDir;
   }
   bool enablePamMan() const { return inputs_.enablePamMan; }
   const Kiv::Ptr<ProtoStatus>& protoStatus() const { return inputs_.protoStatus; }
   const Kiv::Ptr<RuxState>& ruxState() const { return inputs_.ruxState; }
   const Kiv::Ptr<const AgentRunMode>& arm() const { return inputs_.arm; }
   const Kiv::Ptr<const Bridging::Topology::Config>& brTopoConfig() const {
      return inputs_.brTopoConfig;
   }

   // Err-disable cause machines, by key.
   ErrdisableLib::CauseAgentSM::Ptr errdisableSm(const Kiv::String8& key) const;
   void errdisableSmIs(const Kiv::String8& key, const ErrdisableLib::CauseAgentSM::Ptr& machine);
   // Replaces any entry under the key. Use errdisableSmIs to keep the entry and change just its
   // machine.
   Kiv::Ptr<KivErrdisableSm> newErrdisableSm(const Kiv::String8& key,
                                             const ErrdisableLib::CauseAgentSM::Ptr& machine);
   // Returns the removed machine so that the caller can go on using it, or null for an unknown
   // key.
   ErrdisableLib::CauseAgentSM::Ptr errdisableSmDel(const Kiv::String8& key);
   void errdisableSmDel(ErrdisableSmIterator it);
   void errdisableSmDelAll();
   size_t errdisableSmSize() const { return errdisableSm_.size(); }

   // The protocol supervisor.
   const ProtocolSm::Ptr& protocolSm() const { return protocolSm_; }
   // Identity rests on the ten references from config to brTopoConfig. Another activity or run
   // mode is applied to the held supervisor, while another object in any of the ten places leads
   // to a new supervisor. The result is stored and has its notifications on.
   ProtocolSm::Ptr protocolSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity, SmRunMode smRunMode,
                                const Kiv::Ptr<const Config>& config,
                                const Kiv::Ptr<Status>& status, const Kiv::Ptr<Hw>& hw,
                                const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
                                const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause,
                                const Kiv::Ptr<Interface::EthDevPamCollection>& pamColl,
                                const Kiv::Ptr<ProtoStatus>& protoStatus,
                                const Kiv::Ptr<const StableFileController>& stableFileController,
                                const Kiv::Ptr<RuxState>& ruxState,
                                const Kiv::Ptr<const Bridging::Topology::Config>& brTopoConfig);
   // The result is neither stored nor active: a caller other than protocolSmIs has to do both, and
   // would still raise protocolSmBuilds.
   ProtocolSm::Ptr newProtocolSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, SmRunMode smRunMode,
                                 const Kiv::Ptr<const Config>& config,
                                 const Kiv::Ptr<Status>& status, const Kiv::Ptr<Hw>& hw,
                                 const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
                                 const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause,
                                 const Kiv::Ptr<Interface::EthDevPamCollection>& pamColl,
                                 const Kiv::Ptr<ProtoStatus>& protoStatus,
                                 const Kiv::Ptr<const StableFileController>& stableFileController,
                                 const Kiv::Ptr<RuxState>& ruxState,
                                 const Kiv::Ptr<const Bridging::Topology::Config>& brTopoConfig);
   // Switches the supervisor's notifications off before returning it, so a caller that keeps the
   // result holds an inactive one.
   ProtocolSm::Ptr protocolSmDel();
   // Supervisors built so far (tests tell a replaced supervisor from a kept one).
   U32 protocolSmBuilds() const { return protocolSmBuilds_; }

   // The hardware follower.
   const HwSm::Ptr& hwSm() const { return hwSm_; }
   // Keeps the held follower when hw and brTopoStatus are the same objects, handing it the new
   // activity; otherwise builds, stores and activates another.
   HwSm::Ptr hwSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<Hw>& hw,
                    const Kiv::Ptr<const Bridging::Topology::Status>& brTopoStatus);
   // The result is initialised and counted, but not stored, and its notifications are not switched
   // on here.
   HwSm::Ptr newHwSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<Hw>& hw,
                     const Kiv::Ptr<const Bridging::Topology::Status>& brTopoStatus);
   // The follower comes back with its notifications off; null when none was held.
   HwSm::Ptr hwSmDel();
   // Goes up with each follower built, so two changes to active with the same inputs leave it at
   // 1.
   U32 hwSmBuilds() const { return hwSmBuilds_; }

   const Kiv::Ptr<StableFileController>& stableFileController() const {
      return stableFileController_;
   }
   // Builds on the first call and returns the same controller afterwards. The supervisor compares
   // this reference, so a controller rebuilt after a delete makes the next protocolSmIs build a
   // new supervisor.
   Kiv::Ptr<StableFileController> stableFileControllerIs();
   Kiv::Ptr<StableFileController> newStableFileController();
   // Clears the creator's reference only; a supervisor built with the controller may still hold
   // its own.
   Kiv::Ptr<StableFileController> stableFileControllerDel();

   U32 override() const { return override_; }
   // A changed count runs the override evaluation.
   void overrideIs(U32 count);
   bool standbyMode() const { return standbyMode_; }
   // A changed value runs handleStandbyMode.
   void standbyModeIs(bool standbyMode);

   const Kiv::Ptr<PluginContext>& pluginContext() const { return pluginContext_; }
   // Stores the reference and does nothing more; passing null lets the context go.
   void pluginContextIs(const Kiv::Ptr<PluginContext>& ctx) { pluginContext_ = ctx; }
   const Kiv::Ptr<StableCounterSyncerCollection>& stableCounterSyncerCollection() const {
      return stableCounterSyncerCollection_;
   }
   // Stores only, with no reaction in the creator. RedundancySm gets its collection through its
   // own constructor and setter, not from here.
   void stableCounterSyncerCollectionIs(const Kiv::Ptr<StableCounterSyncerCollection>& c) {
      stableCounterSyncerCollection_ = c;
   }

   // The packet-access chain.
   const Kiv::Ptr<Interface::DeviceIntfStatusDir>& deviceIntfStatusDir() const {
      return deviceIntfStatusDir_;
   }
   // handleInitialized calls this with "disd", before any packet-access setup.
   Kiv::Ptr<Interface::DeviceIntfStatusDir> deviceIntfStatusDirIs(const Kiv::Name& name);
   Kiv::Ptr<Interface::DeviceIntfStatusDir> newDeviceIntfStatusDir(const Kiv::Name& name);
   Kiv::Ptr<Interface::DeviceIntfStatusDir> deviceIntfStatusDirDel();
   const Kiv::Ptr<Interface::PamDesiredIntfDir>& pamDesiredIntfDir() const {
      return pamDesiredIntfDir_;
   }
   // Called with "pdid" during initialisation, so the directory is there when doSetUpPacketAccess
   // runs.
   Kiv::Ptr<Interface::PamDesiredIntfDir> pamDesiredIntfDirIs(const Kiv::Name& name);
   Kiv::Ptr<Interface::PamDesiredIntfDir> newPamDesiredIntfDir(const Kiv::Name& name);
   Kiv::Ptr<Interface::PamDesiredIntfDir> pamDesiredIntfDirDel();
   const Kiv::Ptr<Interface::EthDevPamCollection>& ethDevPamCollection() const {
      return ethDevPamCollection_;
   }
   // The collection is one of the references the supervisor is compared by, so it has to exist
   // before createProtocolSm and stay the same object for a supervisor to be kept.
   Kiv::Ptr<Interface::EthDevPamCollection> ethDevPamCollectionIs(const Kiv::Name& name);
   Kiv::Ptr<Interface::EthDevPamCollection> newEthDevPamCollection(const Kiv::Name& name);
   Kiv::Ptr<Interface::EthDevPamCollection> ethDevPamCollectionDel();
   const Kiv::Ptr<Interface::EthBridgeIntfFilter>& ethBridgeIntfFilter() const {
      return ethBridgeIntfFilter_;
   }
   // Constness shows the direction: the filter can read the device status directory and change the
   // desired-interface directory.
   Kiv::Ptr<Interface::EthBridgeIntfFilter> ethBridgeIntfFilterIs(
       const Kiv::Ptr<Kiv::ActivityConfig>& activity,
       const Kiv::Ptr<const Interface::DeviceIntfStatusDir>& deviceIntfStatusDir,
       const Kiv::Ptr<Interface::PamDesiredIntfDir>& pamDesiredIntfDir);
   Kiv::Ptr<Interface::EthBridgeIntfFilter> ethBridgeIntfFilterDel();
   const Kiv::Ptr<Interface::IntfStatusManager>& intfStatusManager() const {
      return intfStatusManager_;
   }
   // Takes the two interface status directories as const and the device status directory as
   // mutable, which places it ahead of the filter in the chain.
   Kiv::Ptr<Interface::IntfStatusManager> intfStatusManagerIs(
       const Kiv::Ptr<Kiv::ActivityConfig>& activity,
       const Kiv::Ptr<const Interface::AllIntfStatusDir>& allIntfStatusDir,
       const Kiv::Ptr<const Interface::AllIntfStatusLocalDir>& allIntfStatusLocalDir,
       const Kiv::Ptr<Interface::DeviceIntfStatusDir>& deviceIntfStatusDir,
       const Kiv::Ptr<Arp::NeighborDir>& neighborDir,
       const Kiv::Ptr<KernelNetworkInfo::ArpNeighborSharedData>& neighborSharedData);
   Kiv::Ptr<Interface::IntfStatusManager> intfStatusManagerDel();
   const Kiv::Ptr<Interface::EthDevPamManager>& ethDevPamManager() const {
      return ethDevPamManager_;
   }
   // The last link: it takes the desired interfaces and device status as const and the collection
   // as mutable. That collection is the one createProtocolSm hands to the supervisor.
   Kiv::Ptr<Interface::EthDevPamManager> ethDevPamManagerIs(
       const Kiv::Ptr<const Interface::PamDesiredIntfDir>& pamDesiredIntfDir,
       const Kiv::Ptr<Interface::EthDevPamCollection>& ethDevPamCollection,
       const Kiv::Ptr<const Interface::DeviceIntfStatusDir>& deviceIntfStatusDir);
   Kiv::Ptr<Interface::EthDevPamManager> ethDevPamManagerDel();

   bool initialized() const { return initialized_; }
   // A plain setter: true set beforehand turns handleInitialized into a no-op, and false lets it
   // run its steps again.
   void initializedIs(bool initialized) { initialized_ = initialized; }

   // Builds with the creator's own inputs and collections. With a matching supervisor held it
   // changes the mode instead; delete first when a new one is wanted.
   void createProtocolSm(SmRunMode mode);
   // Until this evaluation has run once, an agent that becomes active gets its hardware follower
   // but no supervisor.
   void handleOverride();
   // Acts on standbyMode_ as it stands, so the field must be set before the call, as standbyModeIs
   // does.
   void handleStandbyMode();
   // Runs once; further calls return at once while initialized_ is true.
   void handleInitialized();

private:
   // Reached from handleInitialized when enablePamMan is true, after the directories and the
   // collection have been created.
   void doSetUpPacketAccess();

   // Holds counted references, so the input objects live at least as long as the creator needs
   // them. The destructor clears them after the supervisor and the hardware follower have gone.
   AgentCreatorInputs inputs_;
   ErrdisableSmMap errdisableSm_;
   // Null before the first build, after protocolSmDel, and briefly while a standby supervisor
   // takes the place of an active one.
   ProtocolSm::Ptr protocolSm_;
   HwSm::Ptr hwSm_;
   Kiv::Ptr<StableFileController> stableFileController_;
   U32 override_ = 0;
   // Starts as the run-mode entity does, so a new creator and a new entity agree before the first
   // change.
   bool standbyMode_ = true;
   Kiv::Ptr<PluginContext> pluginContext_;
   Kiv::Ptr<Interface::DeviceIntfStatusDir> deviceIntfStatusDir_;
   Kiv::Ptr<Interface::PamDesiredIntfDir> pamDesiredIntfDir_;
   Kiv::Ptr<Interface::EthDevPamCollection> ethDevPamCollection_;
   Kiv::Ptr<Interface::EthBridgeIntfFilter> ethBridgeIntfFilter_;
   Kiv::Ptr<Interface::IntfStatusManager> intfStatusManager_;
   Kiv::Ptr<Interface::EthDevPamManager> ethDevPamManager_;
   Kiv::Ptr<StableCounterSyncerCollection> stableCounterSyncerCollection_;
   // Becomes true at the end of handleInitialized, so true means its steps are done.
   bool initialized_ = false;
   // The first override evaluation has run: from then on a supervisor may be built.
   bool overrideEvaluated_ = false;
   // Never goes down: replacing an active supervisor by a standby one takes it from 1 to 2.
   U32 protocolSmBuilds_ = 0;
   U32 hwSmBuilds_ = 0;
};

// The owner of the current creator and the place to learn that it was replaced. agentIs and
// agentDel update agent_ first and notify afterwards, so a notifiee reads the new state.
class Root : public Kiv::Entity {
public:
   typedef Kiv::Ptr<Root> Ptr;
   static constexpr Kiv::AttributeId agentAttrId = 4;

   class NotifieeConst : public Kiv::Entity::NotifieeConst {
   public:
      // Sent for a new creator and for a removed one alike. Read agent() to tell them apart: it is
      // null after a removal.
      virtual void onAgent() {}
   };
   class Notifiee : public NotifieeConst {};

   explicit Root(const Kiv::Name& name) : Kiv::Entity(name) {}
   ~Root() override;
   const char* fwkType() const override { return "Stp::Agent::Root"; }
   static const char* attributeString(Kiv::AttributeId id);

   // Null before the first agentIs and after agentDel, so test it before use.
   const AgentCreator::Ptr& agent() const { return agent_; }
   // The held creator when it was made with these inputs, else a new one in its place.
   AgentCreator::Ptr agentIs(const AgentCreatorInputs& inputs);
   // A new creator, initialised, not stored.
   AgentCreator::Ptr newAgent(const AgentCreatorInputs& inputs);
   // Returns the creator, or null if there was none. Ignoring the result drops this reference and
   // destroys the creator if no follower still holds it.
   AgentCreator::Ptr agentDel();

private:
   // Call after agent_ has its new value, because onAgent carries no argument.
   void doNotifyAgent();
   AgentCreator::Ptr agent_;
};

Root::Ptr rootFactory(const Kiv::Name& name);

// Follows the supervisor redundancy status: standby or active, and a staged switchover.
class RedundancySm : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<RedundancySm> Ptr;
   // Incomplete in this header, so code that looks inside it needs the full definition;
   // redundancyStatus() is therefore not inline like its neighbours.
   class KivRedundancyStatus;
   class KivStableCounterSyncerCollection;

   // Takes the run-mode entity and the creator separately, because each keeps its own copy of the
   // mode and setting one does not set the other. The redundancy status and the counter-syncer
   // collection are const: the follower can read them, not change them.
   RedundancySm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                const Kiv::Ptr<Stage::AgentConfig>& switchoverAgentConfig,
                const Kiv::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus,
                const Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager>& redundancyStatusMgr,
                const Kiv::Ptr<const StableCounterSyncerCollection>& stableCounterSyncerCollection,
                const Kiv::Ptr<Status>& stpStatus, const Kiv::Ptr<AgentRunMode>& agentRunMode,
                const AgentCreator::Ptr& agent);
   ~RedundancySm() override;
   const char* fwkType() const { return "Stp::Agent::RedundancySm"; }
   void hasNotificationActiveIs(bool active) override;
   void kivFwkActivityIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity);
   void kivDoZombieReactors(bool marked);

   const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity() const { return activity_; }
   const Kiv::Ptr<Stage::AgentConfig>& switchoverAgentConfig() const {
      return switchoverAgentConfig_;
   }
   // Returns a counted reference by value, so the status stays alive for the caller even if
   // redundancyStatusIs replaces it meanwhile.
   Kiv::Ptr<const Redundancy::RedundancyStatus> redundancyStatus() const;
   void redundancyStatusIs(const Kiv::Ptr<const Redundancy::RedundancyStatus>& status);
   Kiv::Ptr<const Redundancy::RedundancyStatus> redundancyStatusDel();
   const Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager>& redundancyStatusMgr() const {
      return redundancyStatusMgr_;
   }
   Kiv::Ptr<const StableCounterSyncerCollection> stableCounterSyncerCollection() const;
   void stableCounterSyncerCollectionIs(
       const Kiv::Ptr<const StableCounterSyncerCollection>& collection);
   Kiv::Ptr<const StableCounterSyncerCollection> stableCounterSyncerCollectionDel();
   const Kiv::Ptr<Status>& stpStatus() const { return stpStatus_; }
   const Kiv::Ptr<AgentRunMode>& agentRunMode() const { return agentRunMode_; }
   const AgentCreator::Ptr& agent() const { return agent_; }

   bool initialized() const { return initialized_; }
   void handleInitialized();
   void handleRedundancyMode();
   // The stage comes by value, so the handler works on its own copy of the name.
   void handleRedundancyMode(Kiv::String8 stage);
   void handleStableCounterSyncer();
   void handleStableCounterSyncer(Kiv::String8 name);

private:
   void doMarkEventComplete(const Kiv::String8& stage);

   Kiv::Ptr<Kiv::ActivityConfig> activity_;
   Kiv::Ptr<Stage::AgentConfig> switchoverAgentConfig_;
   Kiv::Ptr<KivRedundancyStatus> kivRedundancyStatus_;
   Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager> redundancyStatusMgr_;
   Kiv::Ptr<KivStableCounterSyncerCollection> kivStableCounterSyncerCollection_;
   Kiv::Ptr<Status> stpStatus_;
   Kiv::Ptr<AgentRunMode> agentRunMode_;
   // Counted and without a setter: the follower stays with this creator after Root swaps in
   // another, and delays its destruction. Replacing the creator therefore also calls for a new
   // follower.
   AgentCreator::Ptr agent_;
   bool initialized_ = false;
};

// Takes the constructor's arguments in the same order. Several are references of similar shape, so
// check the order when adding one.
RedundancySm::Ptr redundancySmFactory(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity,
    const Kiv::Ptr<Stage::AgentConfig>& switchoverAgentConfig,
    const Kiv::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus,
    const Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager>& redundancyStatusMgr,
    const Kiv::Ptr<const StableCounterSyncerCollection>& stableCounterSyncerCollection,
    const Kiv::Ptr<Status>& stpStatus, const Kiv::Ptr<AgentRunMode>& agentRunMode,
    const AgentCreator::Ptr& agent);

// Hands every change of the status-override count to the creator.
class StatusOverrideSm : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<StatusOverrideSm> Ptr;
   class KivStatus;

   // Takes the status as const: the forwarder reads the count there and acts through the creator.
   StatusOverrideSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                    const Kiv::Ptr<const Status>& status, const AgentCreator::Ptr& agent);
   ~StatusOverrideSm() override;
   const char* fwkType() const { return "Stp::Agent::StatusOverrideSm"; }
   void hasNotificationActiveIs(bool active) override;
   // Replaces the stored activity and nothing else; the status and the creator stay as they are.
   void kivFwkActivityIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity) { activity_ = activity; }
   void kivDoZombieReactors(bool marked);

   const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity() const { return activity_; }
   // By value, like RedundancySm::redundancyStatus, so the caller holds its own reference to the
   // status.
   Kiv::Ptr<const Status> status() const;
   void statusIs(const Kiv::Ptr<const Status>& status);
   Kiv::Ptr<const Status> statusDel();
   const AgentCreator::Ptr& agent() const { return agent_; }

private:
   friend class KivStatus;
   void doForwardOverrideCount();

   Kiv::Ptr<Kiv::ActivityConfig> activity_;
   // Holds the watched status, which is why status() and statusIs go through it and there is no
   // separate status field.
   Kiv::Ptr<KivStatus> kivStatus_;
   // Keeps the creator alive as long as this forwarder exists, and cannot be pointed at another
   // one.
   AgentCreator::Ptr agent_;
};

// Pass the same status the creator was given in its inputs: handleStandbyMode reads overriddenBy
// from that object, so a different one would leave count and check disagreeing.
StatusOverrideSm::Ptr statusOverrideSmFactory(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                              const Kiv::Ptr<const Status>& status,
                                              const AgentCreator::Ptr& agent);

} // namespace Stp::Agent
