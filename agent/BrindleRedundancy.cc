// The redundancy follower (standby or active from the supervisor redundancy status, the
// staged switchover, the syncer names mirrored into the status) and the override
// forwarder.
#include <optional>

#include "agent/AgentTrace.h"
#include "agent/Brindle.h"

namespace Stp::Agent {

namespace {

// Turns supervisor redundancy state and override counts into calls on the agent creator and its
// run mode. Nested reactors watch the source objects and call back into their owning machine,
// which reads the current state again instead of trusting the notification. RedundancySm sets
// standbyMode, moves the supervisor through a staged switchover, and then mirrors the syncer
// names, which are written while the agent is out of standby. Its decisions wait for
// handleInitialized, which the constructor calls last. StatusOverrideSm is independent of this and
// passes the override count to overrideIs, where a changed count triggers handleOverride.
constexpr U32 followedRedundancyProtocol = 3;
// These two names serve both as keys into switchoverStage and as event names for the recorded
// completion, so one spelling has to suit both sides.
const Kiv::String8 criticalServicesStage = "CriticalServices";
const Kiv::String8 timeCriticalServicesStage = "TimeCriticalServices";
const Kiv::String8 completionKey = "default";

} // namespace

// A reactor whose keyed entry is offered to the framework first. A deferred delivery of
// exactly one pending key reaches the keyed handler with that key; several keys, or other
// attributes, reach the whole handler.
template <class NotifieeBase, class Key> class OfferedKeyedReactor : public NotifieeBase {
protected:
   // True when the notification was deferred.
   bool offerKey(Kiv::AttributeId id, const Key& key) {
      // Stored before the offer, because a deferred notification carries no key of its own and
      // takePendingKey has nothing else to return.
      lastKey_ = key;
      if (this->kivOnAttribute(id, &pendingKeys_)) return true;
      // Delivered at once, so nothing waits; a later deferral has to count from zero.
      pendingKeys_ = 0;
      return false;
   }
   // The key, when exactly one notification of `id` waited.
   std::optional<Key> takePendingKey(Kiv::AttributeId id) {
      Kiv::AttributeId pending = this->kivPendingAttributeIdTake();
      // Copied and cleared before the decision, so the next batch starts from zero whichever way
      // this one is delivered.
      U8 keys = pendingKeys_;
      pendingKeys_ = 0;
      // If "A" and then "B" waited, lastKey_ holds just "B"; the count is then not 1 and the
      // caller falls back to its whole handler instead of losing "A".
      if (pending == id && keys == 1) return lastKey_;
      return std::nullopt;
   }

private:
   // Meaningful for a deferred delivery only while pendingKeys_ is 1.
   Key lastKey_{};
   U8 pendingKeys_ = 0;
};

// Brings protocol, mode and stage changes together in one decision, handleRedundancyMode. The
// owner is a plain pointer, so RedundancySm clears it before letting the reactor go, and the
// handlers test live() before using it.
class RedundancySm::KivRedundancyStatus
    : public OfferedKeyedReactor<Redundancy::RedundancyStatus::NotifieeConst, Kiv::String8> {
public:
   KivRedundancyStatus(RedundancySm* owner,
                       const Kiv::Ptr<const Redundancy::RedundancyStatus>& status)
       : owner_(owner) {
      notifierIs(status);
      // Registered last, when the owner and the notifier are both in place, because callbacks can
      // arrive from here on.
      isRegisteredNotifieeIs(true);
   }
   void ownerIs(RedundancySm* owner) { owner_ = owner; }

   void onProtocol() override { enter(Redundancy::RedundancyStatus::protocolAttrId); }
   void onMode() override { enter(Redundancy::RedundancyStatus::modeAttrId); }
   void onSwitchoverStage(Kiv::String8 stage) override {
      if (offerKey(Redundancy::RedundancyStatus::switchoverStageAttrId, stage)) return;
      if (live()) owner_->handleRedundancyMode(stage);
   }
   // Several stage changes delivered at once: deciding again keeps a deferred switchover
   // moving, where doing nothing would wait for an unrelated notification.
   void onSwitchoverStage() override {
      if (live()) owner_->handleRedundancyMode();
   }
   void handleNotification(Kiv::ActivityConfig*) override {
      // Taken before the live() test, so the pending state is cleared even when the owner is
      // already gone.
      auto stage = takePendingKey(Redundancy::RedundancyStatus::switchoverStageAttrId);
      if (!live()) return;
      if (stage) owner_->handleRedundancyMode(*stage);
      else owner_->handleRedundancyMode();
   }

private:
   bool live() const { return owner_ && !kivMarkedForDeletion(); }
   // Protocol and mode have no key. If the framework defers one, handleNotification finds no
   // single stage and decides from the whole status.
   void enter(Kiv::AttributeId id) {
      if (kivOnAttribute(id)) return;
      if (live()) owner_->handleRedundancyMode();
   }
   RedundancySm* owner_;
};

// Same offer scheme with the syncer name as key: one waiting name is mirrored alone, several lead
// to a walk over the collection.
class RedundancySm::KivStableCounterSyncerCollection
    : public OfferedKeyedReactor<StableCounterSyncerCollection::NotifieeConst, Kiv::Name> {
public:
   KivStableCounterSyncerCollection(RedundancySm* owner,
                                    const Kiv::Ptr<const StableCounterSyncerCollection>& c)
       : owner_(owner) {
      notifierIs(c);
      isRegisteredNotifieeIs(true);
   }
   void ownerIs(RedundancySm* owner) { owner_ = owner; }

   void onStableCounterSyncer(Kiv::Name name) override {
      if (offerKey(StableCounterSyncerCollection::stableCounterSyncerAttrId, name)) return;
      if (live()) owner_->handleStableCounterSyncer(name);
   }
   void onStableCounterSyncer() override {
      if (live()) owner_->handleStableCounterSyncer();
   }
   void handleNotification(Kiv::ActivityConfig*) override {
      auto name = takePendingKey(StableCounterSyncerCollection::stableCounterSyncerAttrId);
      if (!live()) return;
      if (name) owner_->handleStableCounterSyncer(*name);
      else owner_->handleStableCounterSyncer();
   }

private:
   bool live() const { return owner_ && !kivMarkedForDeletion(); }
   RedundancySm* owner_;
};

RedundancySm::RedundancySm(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity,
    const Kiv::Ptr<Stage::AgentConfig>& switchoverAgentConfig,
    const Kiv::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus,
    const Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager>& redundancyStatusMgr,
    const Kiv::Ptr<const StableCounterSyncerCollection>& stableCounterSyncerCollection,
    const Kiv::Ptr<Status>& stpStatus, const Kiv::Ptr<AgentRunMode>& agentRunMode,
    const AgentCreator::Ptr& agent)
    : activity_(activity), switchoverAgentConfig_(switchoverAgentConfig),
      redundancyStatusMgr_(redundancyStatusMgr), stpStatus_(stpStatus), agentRunMode_(agentRunMode),
      agent_(agent) {
   // The reactor is also where the status is kept: without one, redundancyStatus() is null and
   // handleRedundancyMode decides nothing.
   if (redundancyStatus)
      kivRedundancyStatus_ = Kiv::adopt(new KivRedundancyStatus(this, redundancyStatus));
   if (stableCounterSyncerCollection) {
      kivStableCounterSyncerCollection_ =
          Kiv::adopt(new KivStableCounterSyncerCollection(this, stableCounterSyncerCollection));
   }
   // Returns at once while initialized_ is unset; the first effective decision is made inside
   // handleInitialized.
   handleRedundancyMode();
   handleStableCounterSyncer();
   handleInitialized();
}

RedundancySm::~RedundancySm() {
   // Marking comes first, so live() already fails while the reactors are being taken apart. They
   // are reference counted and may outlive this object, hence the cleared owner pointers.
   kivDoZombieReactors(true);
   if (kivRedundancyStatus_) {
      kivRedundancyStatus_->ownerIs(nullptr);
      kivRedundancyStatus_->isRegisteredNotifieeIs(false);
   }
   if (kivStableCounterSyncerCollection_) {
      kivStableCounterSyncerCollection_->ownerIs(nullptr);
      kivStableCounterSyncerCollection_->isRegisteredNotifieeIs(false);
   }
}

RedundancySm::Ptr redundancySmFactory(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity,
    const Kiv::Ptr<Stage::AgentConfig>& switchoverAgentConfig,
    const Kiv::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus,
    const Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager>& redundancyStatusMgr,
    const Kiv::Ptr<const StableCounterSyncerCollection>& stableCounterSyncerCollection,
    const Kiv::Ptr<Status>& stpStatus, const Kiv::Ptr<AgentRunMode>& agentRunMode,
    const AgentCreator::Ptr& agent) {
   auto sm = Kiv::make<RedundancySm>(activity, switchoverAgentConfig, redundancyStatus,
                                     redundancyStatusMgr, stableCounterSyncerCollection, stpStatus,
                                     agentRunMode, agent);
   // The constructor has already acted on the current state; this lets later changes through.
   sm->hasNotificationActiveIs(true);
   return sm;
}

void RedundancySm::hasNotificationActiveIs(bool active) {
   if (active == hasNotificationActive()) return;
   Kiv::PtrInterface::hasNotificationActiveIs(active);
   // The reactors are separate notifiees, so the switch has to reach them as well as this object.
   if (kivRedundancyStatus_) kivRedundancyStatus_->hasNotificationActiveIs(active);
   if (kivStableCounterSyncerCollection_)
      kivStableCounterSyncerCollection_->hasNotificationActiveIs(active);
}

void RedundancySm::kivFwkActivityIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity) {
   activity_ = activity;
}

void RedundancySm::kivDoZombieReactors(bool marked) {
   if (kivRedundancyStatus_) kivRedundancyStatus_->kivMarkedForDeletionIs(marked);
   if (kivStableCounterSyncerCollection_)
      kivStableCounterSyncerCollection_->kivMarkedForDeletionIs(marked);
   kivMarkedForDeletionIs(marked);
}

Kiv::Ptr<const Redundancy::RedundancyStatus> RedundancySm::redundancyStatus() const {
   return kivRedundancyStatus_ ? kivRedundancyStatus_->notifier() : nullptr;
}

// Replaces the reactor rather than retargeting it. A null status leaves the follower without a
// source and the last standbyMode in force; a new one is evaluated at once, unless this machine is
// marked for deletion.
void RedundancySm::redundancyStatusIs(const Kiv::Ptr<const Redundancy::RedundancyStatus>& status) {
   if (status == redundancyStatus()) return;
   if (kivRedundancyStatus_) {
      kivRedundancyStatus_->ownerIs(nullptr);
      kivRedundancyStatus_->isRegisteredNotifieeIs(false);
      kivRedundancyStatus_ = nullptr;
   }
   if (!status) return;
   kivRedundancyStatus_ = Kiv::adopt(new KivRedundancyStatus(this, status));
   // The new reactor inherits the deletion mark, so a machine being torn down does not become
   // responsive again.
   kivRedundancyStatus_->kivMarkedForDeletionIs(kivMarkedForDeletion());
   if (!kivMarkedForDeletion()) handleRedundancyMode();
}

Kiv::Ptr<const Redundancy::RedundancyStatus> RedundancySm::redundancyStatusDel() {
   // Fetched before the setter runs, since the status is reached through the reactor that the
   // setter drops.
   auto held = redundancyStatus();
   redundancyStatusIs(nullptr);
   return held;
}

Kiv::Ptr<const StableCounterSyncerCollection> RedundancySm::stableCounterSyncerCollection() const {
   return kivStableCounterSyncerCollection_ ? kivStableCounterSyncerCollection_->notifier()
                                            : nullptr;
}

void RedundancySm::stableCounterSyncerCollectionIs(
    const Kiv::Ptr<const StableCounterSyncerCollection>& collection) {
   if (collection == stableCounterSyncerCollection()) return;
   if (kivStableCounterSyncerCollection_) {
      kivStableCounterSyncerCollection_->ownerIs(nullptr);
      kivStableCounterSyncerCollection_->isRegisteredNotifieeIs(false);
      kivStableCounterSyncerCollection_ = nullptr;
   }
   if (!collection) return;
   kivStableCounterSyncerCollection_ =
       Kiv::adopt(new KivStableCounterSyncerCollection(this, collection));
   kivStableCounterSyncerCollection_->kivMarkedForDeletionIs(kivMarkedForDeletion());
   // The names already in the new collection produce no notification, so they are mirrored here.
   if (!kivMarkedForDeletion()) handleStableCounterSyncer();
}

Kiv::Ptr<const StableCounterSyncerCollection> RedundancySm::stableCounterSyncerCollectionDel() {
   auto held = stableCounterSyncerCollection();
   stableCounterSyncerCollectionIs(nullptr);
   return held;
}

// Runs its body once. The flag has to be set before handleRedundancyMode, which otherwise returns
// at once, and the standby decision comes before handleOverride, which chooses the supervisor's
// run mode by it.
void RedundancySm::handleInitialized() {
   if (initialized_) return;
   STP_AGENT_TRACE_ENTRY();
   auto status = redundancyStatus();
   if (status && status->protocol() == followedRedundancyProtocol && redundancyStatusMgr_) {
      redundancyStatusMgr_->kovraIndependentIs(timeCriticalServicesStage, true);
   }
   initialized_ = true;
   handleRedundancyMode();
   if (agent_) agent_->handleOverride();
}

// The stage goes to the trace alone; the decision reads the status afresh, so a stage being set
// and a stage being removed take the same path.
void RedundancySm::handleRedundancyMode(Kiv::String8 stage) {
   STP_AGENT_TRACE_ENTRY(" stage: ", stage);
   handleRedundancyMode();
}

void RedundancySm::doMarkEventComplete(const Kiv::String8& stage) {
   if (!switchoverAgentConfig_) return;
   // The configuration is the agent's own ("wcf"): a stage without its event
   // configuration gets one, so the completion is recorded rather than lost.
   switchoverAgentConfig_->eventConfigIs(stage)->completeIs(completionKey, true);
}

void RedundancySm::handleRedundancyMode() {
   if (!initialized_) return;
   auto status = redundancyStatus();
   // The agent always passes all three; a follower built without them decides nothing.
   if (!status || !agentRunMode_ || !agent_) return;
   Redundancy::RedundancyMode mode = status->mode();
   STP_AGENT_TRACE_ENTRY(" mode: ", mode);
   // Tested before the mode: with protocol 2, even modeStandby_ gives standbyModeIs(false),
   // because modes count under protocol 3 alone.
   if (status->protocol() != followedRedundancyProtocol) {
      agentRunMode_->standbyModeIs(false);
   } else if (mode == Redundancy::modeStandby_) {
      agentRunMode_->standbyModeIs(true);
   } else if (mode == Redundancy::modeActive_) {
      agentRunMode_->standbyModeIs(false);
   } else if (mode == Redundancy::modeSwitchover_) {
      // May be null when the agent holds no supervisor; the stage is then still marked complete.
      const ProtocolSm::Ptr& supervisor = agent_->protocolSm();
      // Tested first: if both stages are set, the supervisor goes to active rather than back to
      // switchover.
      if (status->switchoverStage(criticalServicesStage)) {
         // The supervisor is active before standby is cleared, so whatever reacts to leaving
         // standby finds it so. Completion is reported after both.
         if (supervisor) supervisor->smRunModeIs(smRunModeActive);
         agentRunMode_->standbyModeIs(false);
         doMarkEventComplete(criticalServicesStage);
         STP_AGENT_TRACE_ENTRY(" Marking event CriticalServices complete...");
      } else if (status->switchoverStage(timeCriticalServicesStage)) {
         // standbyMode is left alone here: the supervisor is in switchover while the agent still
         // counts as standby.
         if (supervisor) supervisor->smRunModeIs(smRunModeSwitchover);
         STP_AGENT_TRACE_ENTRY(" Marking event TimeCriticalServices complete...");
         doMarkEventComplete(timeCriticalServicesStage);
      }
   } else {
      STP_AGENT_TRACE(1, "Unexpected redundancy mode");
      // An unknown mode keeps the previous standbyMode and skips the mirroring.
      return;
   }
   // Names that were passed over in standby are picked up here once the agent has left it.
   handleStableCounterSyncer();
}

// One call covers adding and removing: a name found in the collection is set in the status, and
// one not found, or any name when there is no collection, is deleted. In standby the status is
// left untouched.
void RedundancySm::handleStableCounterSyncer(Kiv::String8 name) {
   STP_AGENT_TRACE_ENTRY("(", name, ")");
   if (!agent_ || agent_->standbyMode() || !stpStatus_) return;
   auto collection = stableCounterSyncerCollection();
   if (collection && collection->stableCounterSyncer(name)) stpStatus_->stableCounterSyncerIs(name);
   else stpStatus_->stableCounterSyncerDel(name);
}

void RedundancySm::handleStableCounterSyncer() {
   STP_AGENT_TRACE_ENTRY();
   if (!agent_ || agent_->standbyMode()) return;
   auto collection = stableCounterSyncerCollection();
   if (!collection) return;
   // The names are copied first, so that the per-name handler does not run while an iterator is
   // open on the collection.
   std::vector<Kiv::Name> names;
   for (auto it = collection->stableCounterSyncerIter(); it; ++it) names.push_back(it.key());
   for (const Kiv::Name& name : names) handleStableCounterSyncer(name);
}

// StatusOverrideSm

class StatusOverrideSm::KivStatus : public Status::NotifieeConst {
public:
   KivStatus(StatusOverrideSm* owner, const Kiv::Ptr<const Status>& status) : owner_(owner) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   void ownerIs(StatusOverrideSm* owner) { owner_ = owner; }
   void onOverrideCount() override {
      // Handled directly, without an offer to the framework, so there is no deferred path here.
      if (owner_ && !kivMarkedForDeletion()) owner_->doForwardOverrideCount();
   }

private:
   StatusOverrideSm* owner_;
};

StatusOverrideSm::StatusOverrideSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                   const Kiv::Ptr<const Status>& status,
                                   const AgentCreator::Ptr& agent)
    : activity_(activity), agent_(agent) {
   // Listens without forwarding the count already there; the first evaluation of the override
   // comes from RedundancySm::handleInitialized.
   if (status) kivStatus_ = Kiv::adopt(new KivStatus(this, status));
}

StatusOverrideSm::~StatusOverrideSm() {
   if (!kivStatus_) return;
   // The reactor may be held elsewhere, so its plain pointer to this object is cleared before it
   // is unregistered.
   kivStatus_->ownerIs(nullptr);
   kivStatus_->isRegisteredNotifieeIs(false);
}

StatusOverrideSm::Ptr statusOverrideSmFactory(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                              const Kiv::Ptr<const Status>& status,
                                              const AgentCreator::Ptr& agent) {
   auto sm = Kiv::make<StatusOverrideSm>(activity, status, agent);
   sm->hasNotificationActiveIs(true);
   return sm;
}

void StatusOverrideSm::hasNotificationActiveIs(bool active) {
   if (active == hasNotificationActive()) return;
   Kiv::PtrInterface::hasNotificationActiveIs(active);
   if (kivStatus_) kivStatus_->hasNotificationActiveIs(active);
}

void StatusOverrideSm::kivDoZombieReactors(bool marked) {
   if (kivStatus_) kivStatus_->kivMarkedForDeletionIs(marked);
   kivMarkedForDeletionIs(marked);
}

Kiv::Ptr<const Status> StatusOverrideSm::status() const {
   return kivStatus_ ? kivStatus_->notifier() : nullptr;
}

// Unlike the constructor, this forwards the new status's count at once. A null status stops the
// forwarding and leaves the creator's last count in place.
void StatusOverrideSm::statusIs(const Kiv::Ptr<const Status>& status) {
   if (status == this->status()) return;
   if (kivStatus_) {
      kivStatus_->ownerIs(nullptr);
      kivStatus_->isRegisteredNotifieeIs(false);
      kivStatus_ = nullptr;
   }
   if (!status) return;
   kivStatus_ = Kiv::adopt(new KivStatus(this, status));
   doForwardOverrideCount();
}

Kiv::Ptr<const Status> StatusOverrideSm::statusDel() {
   auto held = status();
   statusIs(nullptr);
   return held;
}

// The count acts as a change signal: 2 after 2 is dropped by overrideIs, while 3 makes
// handleOverride run and read overriddenBy for itself.
void StatusOverrideSm::doForwardOverrideCount() {
   auto s = status();
   if (s && agent_) agent_->overrideIs(s->overrideCount());
}

} // namespace Stp::Agent
