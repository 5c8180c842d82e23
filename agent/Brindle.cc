// The agent tree: the root, the run-mode entity and the creator's object model, its
// standby handling and the supervisor and hardware follower it builds. The packet-access
// chain is in BrindlePacketAccess.cc, the override evaluation in BrindleOverride.cc, the
// two followers in BrindleRedundancy.cc.
#include "agent/Brindle.h"

#include "agent/AgentTrace.h"
#include "kiv/TypeRegistry.h"

namespace Stp::Agent {

namespace {

// Builds and tears down the agent's objects with a common pattern: an Is method keeps the held
// object when its inputs match and otherwise builds and stores another, a new method builds, and a
// Del method hands the held object back and leaves the field null. Root::agentIs makes a creator,
// whose handleInitialized prepares the collections; the supervisor and the hardware follower come
// later, when a mode change calls for them. A supervisor is built from the stored inputs plus
// those collections, so initialisation has to come first. AgentCreator::standbyModeIs then
// switches between following and driving.
Kiv::TypeRegistration<AgentRunMode> agentRunModeType("Stp::Agent::AgentRunMode");
Kiv::TypeRegistration<Root> rootType("Stp::Agent::Root");

} // namespace

// AgentRunMode

Kiv::Ptr<const AgentRunMode> AgentRunMode::NotifieeConst::notifier() const {
   // Null when the raw notifier is null or is not an AgentRunMode, because dynamic_cast on a
   // pointer yields null in both cases.
   return Kiv::Ptr<const AgentRunMode>(dynamic_cast<const AgentRunMode*>(notifierRaw()));
}

// Names this class's own id and hands other ids to the entity lookup, so inherited attributes go
// through the same call.
const char* AgentRunMode::attributeString(Kiv::AttributeId id) {
   if (id == standbyModeAttrId) return "standbyMode";
   return Kiv::entityAttributeName(id);
}

// The value is stored before the notifiees run, so onStandbyMode reads the new mode from the
// entity. Setting the mode it already has notifies nobody.
void AgentRunMode::standbyModeIs(bool standbyMode) {
   if (standbyMode_ == standbyMode) return;
   standbyMode_ = standbyMode;
   kivNotify<NotifieeConst>([](NotifieeConst* n) { n->onStandbyMode(); });
}

AgentRunMode::Ptr agentRunModeFactory(const Kiv::Name& name) {
   return Kiv::make<AgentRunMode>(name);
}

// Root

Root::~Root() { agentDel(); }

const char* Root::attributeString(Kiv::AttributeId id) {
   if (id == agentAttrId) return "agent";
   return Kiv::entityAttributeName(id);
}

void Root::doNotifyAgent() {
   kivNotify<NotifieeConst>([](NotifieeConst* n) { n->onAgent(); });
}

AgentCreator::Ptr Root::agentIs(const AgentCreatorInputs& inputs) {
   // Equal inputs keep the creator together with its running supervisor, and no onAgent is sent.
   if (agent_ && agent_->inputs() == inputs) return agent_;
   // The replacement is fully initialised before the held creator is let go. Both exist for a
   // moment, and agent_ passes from one to the other without being null in between.
   AgentCreator::Ptr created = newAgent(inputs);
   // The replaced creator is torn down here, when its last reference goes.
   agent_ = created;
   doNotifyAgent();
   return created;
}

AgentCreator::Ptr Root::newAgent(const AgentCreatorInputs& inputs) {
   // The creator already has an owner when handleInitialized runs on it. Its constructor stores
   // the inputs and nothing else, so without the next call it would have no collections to give a
   // supervisor.
   auto creator = Kiv::make<AgentCreator>(inputs);
   creator->handleInitialized();
   return creator;
}

AgentCreator::Ptr Root::agentDel() {
   // This reference keeps the creator alive while onAgent runs with agent_ already null. The
   // creator is destroyed once the caller drops the result, unless another holder remains.
   AgentCreator::Ptr held = std::move(agent_);
   agent_ = nullptr;
   if (held) doNotifyAgent();
   return held;
}

Root::Ptr rootFactory(const Kiv::Name& name) { return Kiv::make<Root>(name); }

// AgentCreator

AgentCreator::AgentCreator(const AgentCreatorInputs& inputs) : inputs_(inputs) {}

AgentCreator::~AgentCreator() {
   // The supervisor and the hardware follower go first and have their notifications switched off,
   // so they do not react while the objects below are released. Implicit destruction would run in
   // reverse declaration order and drop the packet-access objects before the supervisor.
   protocolSmDel();
   hwSmDel();
   stableFileControllerDel();
   deviceIntfStatusDirDel();
   pamDesiredIntfDirDel();
   ethDevPamCollectionDel();
   ethBridgeIntfFilterDel();
   intfStatusManagerDel();
   ethDevPamManagerDel();
   inputs_.brTopoConfig = nullptr;
   stableCounterSyncerCollection_ = nullptr;
   pluginContext_ = nullptr;
   inputs_.arm = nullptr;
   inputs_.ruxState = nullptr;
   inputs_.protoStatus = nullptr;
   errdisableSmDelAll();
   inputs_.allIntfConfigDir = nullptr;
   inputs_.allIntfStatusLocalDir = nullptr;
   inputs_.allIntfStatusDir = nullptr;
   inputs_.topoStatus = nullptr;
   inputs_.portchannelguardCause = nullptr;
   inputs_.bpduguardCause = nullptr;
   inputs_.hw = nullptr;
   inputs_.status = nullptr;
   inputs_.config = nullptr;
}

ErrdisableLib::CauseAgentSM::Ptr AgentCreator::errdisableSm(const Kiv::String8& key) const {
   auto it = errdisableSm_.find(key);
   return it == errdisableSm_.end() ? nullptr : it->second->machine();
}

// The machine decides what happens: a null one removes the key's entry, if there is one; an
// unknown key gets a new entry; a known key keeps its entry object and has the machine swapped
// inside it.
void AgentCreator::errdisableSmIs(const Kiv::String8& key,
                                  const ErrdisableLib::CauseAgentSM::Ptr& machine) {
   auto it = errdisableSm_.find(key);
   if (it == errdisableSm_.end()) {
      if (machine) newErrdisableSm(key, machine);
      return;
   }
   if (!machine) {
      errdisableSm_.erase(it);
      return;
   }
   if (it->second->machine() != machine) it->second->machineIs(machine);
}

// Stores without checking: an entry already under the key is replaced by a new object.
// errdisableSmIs comes here just for an unknown key and a non-null machine.
Kiv::Ptr<AgentCreator::KivErrdisableSm> AgentCreator::newErrdisableSm(
    const Kiv::String8& key, const ErrdisableLib::CauseAgentSM::Ptr& machine) {
   auto entry = Kiv::make<KivErrdisableSm>(key, machine);
   errdisableSm_[key] = entry;
   return entry;
}

ErrdisableLib::CauseAgentSM::Ptr AgentCreator::errdisableSmDel(const Kiv::String8& key) {
   auto it = errdisableSm_.find(key);
   if (it == errdisableSm_.end()) return nullptr;
   // Copied out before the erase, which may destroy the entry that holds it.
   auto machine = it->second->machine();
   errdisableSm_.erase(it);
   return machine;
}

// The end iterator is accepted and ignored. Any other iterator must point into this map, and it is
// invalid after the call.
void AgentCreator::errdisableSmDel(ErrdisableSmIterator it) {
   if (it != errdisableSm_.end()) errdisableSm_.erase(it);
}

void AgentCreator::errdisableSmDelAll() { errdisableSm_.clear(); }

ProtocolSm::Ptr AgentCreator::protocolSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, SmRunMode smRunMode,
    const Kiv::Ptr<const Config>& config, const Kiv::Ptr<Status>& status, const Kiv::Ptr<Hw>& hw,
    const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
    const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause,
    const Kiv::Ptr<Interface::EthDevPamCollection>& pamColl,
    const Kiv::Ptr<ProtoStatus>& protoStatus,
    const Kiv::Ptr<const StableFileController>& stableFileController,
    const Kiv::Ptr<RuxState>& ruxState,
    const Kiv::Ptr<const Bridging::Topology::Config>& brTopoConfig) {
   if (protocolSm_) {
      ProtocolSm::Ptr held = protocolSm_;
      // Activity and run mode are changed in place and play no part in the comparison below. Going
      // from standby to active with the same references therefore keeps the supervisor and its
      // state, and protocolSmBuilds_ does not move.
      held->kivFwkActivityIs(activity);
      held->smRunModeIs(smRunMode);
      if (held->config() == config && held->status() == status && held->hw() == hw &&
          held->bpduguardCause() == bpduguardCause &&
          held->portchannelguardCause() == portchannelguardCause && held->pamColl() == pamColl &&
          held->protoStatus() == protoStatus &&
          held->stableFileController() == stableFileController && held->ruxState() == ruxState &&
          held->brTopoConfig() == brTopoConfig) {
         return held;
      }
   }
   ProtocolSm::Ptr created =
       newProtocolSm(activity, smRunMode, config, status, hw, bpduguardCause, portchannelguardCause,
                     pamColl, protoStatus, stableFileController, ruxState, brTopoConfig);
   protocolSm_ = created;
   // Switched on after the store, so code that reacts to a notification finds this supervisor
   // through protocolSm().
   created->hasNotificationActiveIs(true);
   return created;
}

ProtocolSm::Ptr AgentCreator::newProtocolSm(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, SmRunMode smRunMode,
    const Kiv::Ptr<const Config>& config, const Kiv::Ptr<Status>& status, const Kiv::Ptr<Hw>& hw,
    const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
    const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause,
    const Kiv::Ptr<Interface::EthDevPamCollection>& pamColl,
    const Kiv::Ptr<ProtoStatus>& protoStatus,
    const Kiv::Ptr<const StableFileController>& stableFileController,
    const Kiv::Ptr<RuxState>& ruxState,
    const Kiv::Ptr<const Bridging::Topology::Config>& brTopoConfig) {
   // Counted here, so a kept supervisor leaves the number unchanged. Storing and activating are
   // left to protocolSmIs.
   ++protocolSmBuilds_;
   return Kiv::adopt(new ProtocolSm(activity, smRunMode, config, status, hw, bpduguardCause,
                                    portchannelguardCause, pamColl, protoStatus,
                                    stableFileController, ruxState, brTopoConfig));
}

ProtocolSm::Ptr AgentCreator::protocolSmDel() {
   ProtocolSm::Ptr held = std::move(protocolSm_);
   // The field is null before notifications are switched off, so anything that runs during that
   // step sees no supervisor. A second call returns null.
   protocolSm_ = nullptr;
   if (held) held->hasNotificationActiveIs(false);
   return held;
}

HwSm::Ptr AgentCreator::hwSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                               const Kiv::Ptr<Hw>& hw,
                               const Kiv::Ptr<const Bridging::Topology::Status>& brTopoStatus) {
   if (hwSm_) {
      hwSm_->kivFwkActivityIs(activity);
      // Identity of both references decides, so handleStandbyMode can ask again at every change to
      // active without a rebuild.
      if (hwSm_->hw() == hw && hwSm_->brTopoStatus() == brTopoStatus) return hwSm_;
   }
   HwSm::Ptr created = newHwSm(activity, hw, brTopoStatus);
   hwSm_ = created;
   created->hasNotificationActiveIs(true);
   return created;
}

HwSm::Ptr AgentCreator::newHwSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                const Kiv::Ptr<Hw>& hw,
                                const Kiv::Ptr<const Bridging::Topology::Status>& brTopoStatus) {
   ++hwSmBuilds_;
   auto follower = Kiv::make<HwSm>(activity, hw, brTopoStatus);
   // Initialised before hwSmIs stores the follower and switches its notifications on.
   follower->handleInitialized();
   return follower;
}

HwSm::Ptr AgentCreator::hwSmDel() {
   HwSm::Ptr held = std::move(hwSm_);
   hwSm_ = nullptr;
   if (held) held->hasNotificationActiveIs(false);
   return held;
}

Kiv::Ptr<StableFileController> AgentCreator::stableFileControllerIs() {
   // No inputs are compared, so a held controller stays until stableFileControllerDel.
   if (!stableFileController_) stableFileController_ = newStableFileController();
   return stableFileController_;
}

Kiv::Ptr<StableFileController> AgentCreator::newStableFileController() {
   return Kiv::make<StableFileController>(Kiv::Name());
}

Kiv::Ptr<StableFileController> AgentCreator::stableFileControllerDel() {
   auto held = std::move(stableFileController_);
   stableFileController_ = nullptr;
   return held;
}

void AgentCreator::standbyModeIs(bool standbyMode) {
   // standbyMode_ starts true: on a new creator, setting true does nothing and the first false
   // runs the active branch.
   if (standbyMode_ == standbyMode) return;
   standbyMode_ = standbyMode;
   handleStandbyMode();
}

void AgentCreator::handleStandbyMode() {
   if (standbyMode_) {
      STP_AGENT_TRACE_SIGNATURE(1, " Stp Agent in Standby mode.");
      // An active supervisor left running on a standby agent would drive the ports
      // beside the new active agent: it is replaced by one that only follows. Its
      // teardown publishes run mode none.
      if (protocolSm_ && protocolSm_->smRunMode() != smRunModeStandby) {
         // The delete must come first. With the inputs unchanged, protocolSmIs would keep the held
         // supervisor and merely change its mode.
         protocolSmDel();
         createProtocolSm(smRunModeStandby);
      }
      return;
   }
   STP_AGENT_TRACE_SIGNATURE(1, " Stp Agent in Active mode.");
   if (inputs_.status) inputs_.status->stableCounterSyncerIs("stpTopo");
   // Done before the override tests below, so the hardware follower exists on an active agent even
   // when no supervisor is built or moved.
   hwSmIs(nullptr, inputs_.hw, inputs_.topoStatus);
   // The agent can become active without a staged switchover (the redundancy mode going
   // from standby to active, or another protocol): the supervisor must follow it there,
   // as it does when an override ends. Before the first override evaluation there is no
   // supervisor yet, and that evaluation builds it active.
   if (!overrideEvaluated_) return;
   // While overriddenBy has entries, the supervisor is left as it is, absent or in its present
   // mode. A null status counts as not overridden.
   bool overridden = inputs_.status && !inputs_.status->overriddenBy().empty();
   if (overridden) return;
   if (!protocolSm_) {
      createProtocolSm(smRunModeActive);
   } else if (protocolSm_->smRunMode() != smRunModeActive) {
      // A standby supervisor takes two steps, standby to switchover to active. One already in
      // switchover skips this line and goes straight to active.
      if (protocolSm_->smRunMode() == smRunModeStandby)
         protocolSm_->smRunModeIs(smRunModeSwitchover);
      protocolSm_->smRunModeIs(smRunModeActive);
   }
}

// Reads the collections from the fields, so handleInitialized must have run. If a supervisor with
// the same references is held, this changes its mode and builds nothing.
void AgentCreator::createProtocolSm(SmRunMode mode) {
   STP_AGENT_TRACE_ENTRY();
   protocolSmIs(nullptr, mode, inputs_.config, inputs_.status, inputs_.hw, inputs_.bpduguardCause,
                inputs_.portchannelguardCause, ethDevPamCollection_, inputs_.protoStatus,
                stableFileController_, inputs_.ruxState, inputs_.brTopoConfig);
}

void AgentCreator::handleInitialized() {
   // A second call must not repeat the packet-access setup.
   if (initialized_) return;
   STP_AGENT_TRACE_ENTRY();
   deviceIntfStatusDirIs("disd");
   pamDesiredIntfDirIs("pdid");
   ethDevPamCollectionIs("edpc");
   stableFileControllerIs();
   // Runs after the directories and the collection exist. With enablePamMan false they are still
   // created, so a supervisor gets a collection in either case.
   if (inputs_.enablePamMan) doSetUpPacketAccess();
   initializedIs(true);
}

} // namespace Stp::Agent
