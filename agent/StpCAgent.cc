// The agent object: initialisation with its mounts, the start-up sequence once they
// complete, the run-mode distributor and the reaction to leaving standby.
#include "agent/StpCAgent.h"

#include <sys/resource.h>

#include <cstdlib>

#include "agentbase/Cell.h"
#include "blinklog/AgentTraceFile.h"
#include "kiv/TypeRegistry.h"

namespace Stp::CAgent {

namespace {

// Runs the agent from process set-up to loaded plugins. doInit prepares the process and requests
// the mounts; doMountsComplete checks the outcome, looks up the entities and builds the run-mode,
// redundancy and override machines around one creator, stopping with a recorded error if something
// is absent. AgentRunModeSm then spreads standbyMode to the plugin context, the creator and the
// agent, which installs its errdisable machines on leaving standby. The setters in the second half
// keep, replace or release the held objects, and their order in doMountsComplete matters because
// several read members set earlier.
constexpr rlim_t openFileLimit = 5120;
constexpr U32 hitlessRuxState = 1;
// Appended to cellPath() in the mount table and again in the lookup; both have to yield the same
// path.
const Kiv::String8 startupStatusSuffix = "/agent/startupStatus/Stp";

// Registers a maker under the type name while static objects are initialised. agentFactory returns
// a plain pointer, and adopt takes over its ownership.
Kiv::TypeRegistration<Agent> agentType("Stp::CAgent::Agent", [](const Kiv::Name& name) {
   return Kiv::Ptr<Kiv::Entity>(Kiv::adopt(agentFactory(name)));
});

} // namespace

// AgentRunModeSm

class AgentRunModeSm::KivAgentRunMode : public Stp::Agent::AgentRunMode::NotifieeConst {
public:
   KivAgentRunMode(AgentRunModeSm* owner, const Kiv::Ptr<const Stp::Agent::AgentRunMode>& runMode)
       : owner_(owner) {
      notifierIs(runMode);
      isRegisteredNotifieeIs(true);
   }
   void ownerIs(AgentRunModeSm* owner) { owner_ = owner; }
   void onStandbyMode() override {
      // Passes no value: the owner reads the current mode itself, so an outdated notification
      // cannot spread an old one.
      if (owner_ && !kivMarkedForDeletion()) owner_->doDistributeStandbyMode();
   }

private:
   AgentRunModeSm* owner_;
};

AgentRunModeSm::AgentRunModeSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                               const Kiv::Ptr<const Stp::Agent::AgentRunMode>& agentRunMode,
                               const Kiv::Ptr<PluginContext>& ctx,
                               const Stp::Agent::AgentCreator::Ptr& agent, Agent* cAgent)
    : activity_(activity), ctx_(ctx), agent_(agent), cAgent_(cAgent) {
   if (agentRunMode) kivAgentRunMode_ = Kiv::adopt(new KivAgentRunMode(this, agentRunMode));
   // Distributes once during construction, so the receivers match the run mode before a change
   // arrives. This reaches the Agent while its agentRunModeSm_ member is not yet assigned;
   // Agent::standbyModeIs does not depend on it.
   doDistributeStandbyMode();
}

AgentRunModeSm::~AgentRunModeSm() {
   if (!kivAgentRunMode_) return;
   // Cleared first, because the reactor may outlive this machine and would otherwise call through
   // a dangling pointer.
   kivAgentRunMode_->ownerIs(nullptr);
   kivAgentRunMode_->isRegisteredNotifieeIs(false);
}

AgentRunModeSm::Ptr agentRunModeSmFactory(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity,
    const Kiv::Ptr<const Stp::Agent::AgentRunMode>& agentRunMode,
    const Kiv::Ptr<PluginContext>& ctx, const Stp::Agent::AgentCreator::Ptr& agent, Agent* cAgent) {
   auto sm = Kiv::make<AgentRunModeSm>(activity, agentRunMode, ctx, agent, cAgent);
   // The starting value was distributed by the constructor; from here on changes are followed.
   sm->hasNotificationActiveIs(true);
   return sm;
}

void AgentRunModeSm::hasNotificationActiveIs(bool active) {
   if (active == hasNotificationActive()) return;
   Kiv::PtrInterface::hasNotificationActiveIs(active);
   if (kivAgentRunMode_) kivAgentRunMode_->hasNotificationActiveIs(active);
}

void AgentRunModeSm::kivDoZombieReactors(bool marked) {
   // The reactor checks this mark before calling its owner, so a change arriving during teardown
   // is ignored.
   if (kivAgentRunMode_) kivAgentRunMode_->kivMarkedForDeletionIs(marked);
   kivMarkedForDeletionIs(marked);
}

Kiv::Ptr<const Stp::Agent::AgentRunMode> AgentRunModeSm::agentRunMode() const {
   return kivAgentRunMode_ ? kivAgentRunMode_->notifier() : nullptr;
}

// A new run mode is distributed at once. With null the method returns before distributing, so the
// receivers keep the last value they were given.
void AgentRunModeSm::agentRunModeIs(const Kiv::Ptr<const Stp::Agent::AgentRunMode>& agentRunMode) {
   if (agentRunMode == this->agentRunMode()) return;
   if (kivAgentRunMode_) {
      kivAgentRunMode_->ownerIs(nullptr);
      kivAgentRunMode_->isRegisteredNotifieeIs(false);
      kivAgentRunMode_ = nullptr;
   }
   if (!agentRunMode) return;
   kivAgentRunMode_ = Kiv::adopt(new KivAgentRunMode(this, agentRunMode));
   doDistributeStandbyMode();
}

Kiv::Ptr<const Stp::Agent::AgentRunMode> AgentRunModeSm::agentRunModeDel() {
   auto held = agentRunMode();
   agentRunModeIs(nullptr);
   return held;
}

void AgentRunModeSm::doDistributeStandbyMode() {
   auto runMode = agentRunMode();
   // A missing run mode counts as active: standby comes out false rather than undecided.
   bool standby = runMode && runMode->standbyMode();
   if (ctx_) ctx_->standbyModeIs(standby);
   if (agent_) agent_->standbyModeIs(standby);
   // The agent comes last, so the creator already has the new mode when handleStandbyMode adds
   // errdisable machines to it.
   if (cAgent_) cAgent_->standbyModeIs(standby);
}

// Agent

extern "C" Agent* agentFactory(const Kiv::Name& name) { return new Agent(name); }

Agent::Agent(const Kiv::Name& name) : AgentBase::CAgent(name) {}

// The releases run in the body, while the members still exist. AgentRunModeSm holds a plain
// pointer back to this agent, and removing it here also turns its notifications off.
// startupStatus_ is merely dropped, because it is a mounted entity and not a child.
Agent::~Agent() {
   rootDel();
   statusOverrideSmDel();
   agentRunModeDel();
   agentRunModeSmDel();
   redundancySmDel();
   ruxStateDel();
   ruxSmDel();
   startupModeConfigDel();
   startupModeStatusDel();
   startupModeSmDel();
   startupStatus_ = nullptr;
}

// Names are found by distance from blockingAttrId, so this array has to follow the attribute ids
// without gaps: blockingAttrId + 2 gives "root". A new attribute needs its name at the matching
// position. Ids outside the range go to the base class.
const char* Agent::attributeString(Kiv::AttributeId id) const {
   static const char* const names[] = {
       "blocking",          "enablePamMan",      "root",
       "statusOverrideSm",  "agentRunMode",      "agentRunModeSm",
       "redundancySm",      "ruxState",          "ruxSm",
       "startupModeConfig", "startupModeStatus", "startupStatus",
       "startupModeSm",     "standbyMode",       "handleStandbyMode",
   };
   if (id >= blockingAttrId && id <= handleStandbyModeAttrId) return names[id - blockingAttrId];
   return AgentBase::CAgent::attributeString(id);
}

// Row order matters: doInit takes the switchover input directory from index 10, so a row inserted
// above it shifts that lookup. The paths and types also have to agree with those used in
// doMountsComplete. For cell 1, row 10 is "cell/1/stage/switchover/config/inputDir/Stp".
std::vector<MountRow> Agent::mountTable() const {
   return {
       {"stp/config", "Stp::Config", "r"},
       {"stp/status", "Stp::Status", "w"},
       {"stp/protoStatus", "Stp::ProtoStatus", "w"},
       {"interface/status/all", "Interface::AllIntfStatusDir", "r"},
       {Cell::path("interface/status/local", 0), "Interface::AllIntfStatusLocalDir", "r"},
       {"bridging/topology/status", "Bridging::Topology::Status", "r"},
       {"interface/config/all", "Interface::AllIntfConfigDir", "r"},
       {"interface/errdisable/cause/bpduguard", "Errdisable::CauseStatus", "w"},
       {"interface/errdisable/cause/portchannelguard", "Errdisable::CauseStatus", "w"},
       {"stp/hw", "Stp::Hw", "w"},
       {Kiv::format("cell/%d/stage/switchover/config/inputDir/%s", int(cellId()), "Stp"),
        "Stage::AgentConfig", "wcf"},
       {"rux/hardware/status", "Rux::RuxStatus", "r"},
       {Cell::path("stage/boot/status", 0), "Stage::Status", "r"},
       {cellPath() + startupStatusSuffix, "Agent::StartupStatus", "wf"},
       {"bridging/topology/config", "Bridging::Topology::Config", "r"},
   };
}

void Agent::doInit() {
   // Sets the soft and the hard limit together. The result is discarded, so a refusal leaves the
   // old limits and start-up goes on.
   struct rlimit limit = {openFileLimit, openFileLimit};
   (void)setrlimit(RLIMIT_NOFILE, &limit);
   // The activity loop waits on epoll already: there is nothing to switch.
   if (!getenv("BLINKLOG_DISABLE")) {
      // Both variables are tested for presence, not content: BLINKLOG_DISABLE set to an empty
      // value still turns tracing off.
      Kiv::String8 fileName =
          Blinklog::agentTraceFileName(name(), getenv("BLINKLOGDIR") != nullptr);
      Kiv::String8 why;
      if (!fileName.empty() && !Blinklog::initializeAgentTraceFile(fileName, why)) {
         // A trace file that cannot be opened is reported without stopping start-up.
         fprintf(stderr, "%s: no trace file: %s\n", name().c_str(), why.c_str());
      }
   }
   // Without an entity manager there is nothing to mount, so the sequence ends here and no
   // completion is requested.
   if (!entityManager()) {
      doFailStartup("no state database");
      return;
   }
   Kovra::MountGroup::Ptr group = entityManager()->getMountGroup(this);
   std::vector<MountRow> rows = mountTable();
   // Kept for doMountsComplete, which looks the entity up by this same string instead of
   // formatting it again.
   switchoverInputDirPath_ = rows[10].path;
   for (const MountRow& row : rows) group->doMount({row.path, row.typeName, row.mode});
   // Closes the group after the last row is added; the outcome comes back through
   // doMountsComplete.
   group->doClose(blocking_, "", 0.0);
}

// Records and prints the reason but does not end the process or unwind anything: callers have to
// return themselves.
void Agent::doFailStartup(const Kiv::String8& reason) {
   startupErrorIs(reason);
   fprintf(stderr, "%s: start-up stopped: %s\n", name().c_str(), reason.c_str());
}

// Works in stages: check the mount result, look up the entities, settle the start-up mode, then
// build the creator and the machines. Checks that can fail come before the first member is set, so
// a failed start leaves no half-built chain.
void Agent::doMountsComplete(Kovra::MountStatus status,
                             const Kiv::Ptr<Kovra::EntityManager>& mountGroup) {
   if (status != Kovra::mountSuccess()) {
      Kiv::String8 reason = Kiv::String8("mounts completed with ") + Kovra::mountStatusText(status);
      if (mountGroup) {
         auto group = mountGroup->getMountGroup(this);
         // The group's own reason, when it has one, follows the general status text after a colon.
         if (group && !group->failureReason().empty()) reason += ": " + group->failureReason();
      }
      doFailStartup(reason);
      return;
   }
   if (!mountGroup) {
      doFailStartup("mounts completed without a state database");
      return;
   }
   // Every entity the sequence hands on must be there: a missing one stops here rather
   // than surface as a null input deep inside a machine.
   Kiv::String8 missing;
   // The second argument carries a type and no data: type_identity lets the lambda deduce which
   // entity class to ask for.
   auto lookUp = [&](const Kiv::String8& path, auto typed) {
      using T = typename decltype(typed)::type;
      Kiv::Ptr<T> entity = mountGroup->entity<T>(path);
      // Keeps the first failing path alone. If "stp/hw" and "rux/hardware/status" are both absent,
      // the error names "stp/hw".
      if (!entity && missing.empty()) missing = path;
      return entity;
   };
   auto config = lookUp("stp/config", std::type_identity<Config>{});
   auto stpStatus = lookUp("stp/status", std::type_identity<Status>{});
   auto protoStatus = lookUp("stp/protoStatus", std::type_identity<ProtoStatus>{});
   auto allIntfConfigDir =
       lookUp("interface/config/all", std::type_identity<Interface::AllIntfConfigDir>{});
   auto topoStatus =
       lookUp("bridging/topology/status", std::type_identity<Bridging::Topology::Status>{});
   auto bpduguardCause = lookUp("interface/errdisable/cause/bpduguard",
                                std::type_identity<Errdisable::CauseStatus>{});
   auto portchannelguardCause = lookUp("interface/errdisable/cause/portchannelguard",
                                       std::type_identity<Errdisable::CauseStatus>{});
   auto hw = lookUp("stp/hw", std::type_identity<Hw>{});
   auto allIntfStatusDir =
       lookUp("interface/status/all", std::type_identity<Interface::AllIntfStatusDir>{});
   auto allIntfStatusLocalDir = lookUp(Cell::path("interface/status/local", 0),
                                       std::type_identity<Interface::AllIntfStatusLocalDir>{});
   auto switchoverAgentConfig =
       lookUp(switchoverInputDirPath_, std::type_identity<Stage::AgentConfig>{});
   auto ruxStatus = lookUp("rux/hardware/status", std::type_identity<Rux::RuxStatus>{});
   auto startupStatus =
       lookUp(cellPath() + startupStatusSuffix, std::type_identity<::Agent::StartupStatus>{});
   auto brTopoConfig =
       lookUp("bridging/topology/config", std::type_identity<Bridging::Topology::Config>{});
   auto bootStatus =
       lookUp(Cell::path("stage/boot/status", 0), std::type_identity<Stage::Status>{});
   // One test covers the lookups above, so from here on the pointers they returned are not null.
   if (!missing.empty()) {
      doFailStartup("no entity of the expected type at \"" + missing + "\"");
      return;
   }
   // These come from the host rather than from the mounts, so the lookup test does not cover them.
   if (!redundancyStatus() || !redundancyStatusMgr()) {
      doFailStartup("the host gave no redundancy status");
      return;
   }
   // Has to precede startupModeSmIs, which hands startupStatus_ to the new machine.
   startupStatusIs(startupStatus);

   // Both conditions are needed: enabled with state 1 gives true, enabled with state 0 or disabled
   // with state 1 gives false.
   bool hitlessReload = ruxStatus->ruxEnabled() && ruxStatus->ruxState() == hitlessRuxState;
   startupModeConfigIs(false, hitlessReload);
   startupModeStatusIs();
   // Takes the config and the status made just above from their members, so these three calls
   // cannot be reordered.
   startupModeSmIs(::Agent::nullStartupConfigFactory());
   // Made in either start-up mode, because the creator receives ruxState_ below regardless.
   ruxStateIs(Kiv::Name());
   // Read after the start-up machine exists, since that machine was given this status object.
   if (startupModeStatus_->startupMode() == ::Agent::StartupModeStatus::startupModeHitless_) {
      ruxState_->startupModeConfigIs(startupModeConfig_);
      // The state is filled in before ruxSmIs, so the machine starts with the reload already
      // marked as in progress.
      ruxState_->ruxInProgressIs(true);
      ruxSmIs(ruxState_, bootStatus);
   }
   // The root has to exist to make the creator, and agentRunMode_ is among the creator's inputs.
   rootIs("Stp");
   agentRunModeIs("Stp");
   Stp::Agent::AgentCreator::Ptr creator =
       root_->agentIs({config, stpStatus, hw, bpduguardCause, portchannelguardCause, topoStatus,
                       allIntfStatusDir, allIntfStatusLocalDir, allIntfConfigDir, enablePamMan_,
                       protoStatus, ruxState_, agentRunMode_, brTopoConfig});
   // One collection is shared by the creator, the plugin context and the redundancy follower, so a
   // name entered through one is seen by the others.
   auto syncers = Kiv::make<StableCounterSyncerCollection>("stableCounterSyncerCollection");
   creator->stableCounterSyncerCollectionIs(syncers);
   auto ctx = Kiv::make<PluginContext>();
   creator->pluginContextIs(ctx);
   ctx->entityManagerIs(entityManager());
   ctx->redundancyStatusIs(redundancyStatus());
   ctx->stpConfigIs(creator->config());
   ctx->stpStatusIs(creator->status());
   ctx->stableFileControllerIs(creator->stableFileController());
   ctx->stableCounterSyncerCollectionIs(syncers);
   // Comes before the redundancy follower, whose constructor decides standby and then calls
   // handleOverride: the distributor has to be there to carry that decision to the creator.
   agentRunModeSmIs(nullptr, agentRunMode_, ctx, creator, this);
   redundancySmIs(nullptr, switchoverAgentConfig, redundancyStatus(), redundancyStatusMgr(),
                  syncers, stpStatus, agentRunMode_, creator);
   statusOverrideSmIs(nullptr, creator->status(), creator);
   // Plugins come last, when the context is filled and the machines are running, so they do not
   // meet a half-set context.
   PluginLoader& loader = DefaultPluginLoader();
   loader.contextIs(ctx.ptr());
   loader.loadPlugins("StpPlugin", "", "");
}

// Repeated values stop here, so handleStandbyMode runs once for a change and not for each
// distribution.
void Agent::standbyModeIs(bool standbyMode) {
   if (standbyMode_ == standbyMode) return;
   standbyMode_ = standbyMode;
   handleStandbyMode();
}

void Agent::handleStandbyMode() {
   // Entering standby does nothing here: errdisable machines made earlier stay with the creator. A
   // missing run mode also stops the method.
   if (!agentRunMode_ || agentRunMode_->standbyMode()) return;
   // The first distribution may come before there is a root or a creator; nothing can be installed
   // then.
   Stp::Agent::AgentCreator::Ptr creator = root_ ? root_->agent() : nullptr;
   if (!creator) return;
   auto em = entityManager();
   // Looked up again because doMountsComplete holds the causes in local variables and passes them
   // on without keeping them in the agent.
   auto bpduguard =
       em ? em->entity<Errdisable::CauseStatus>("interface/errdisable/cause/bpduguard") : nullptr;
   auto portchannelguard =
       em ? em->entity<Errdisable::CauseStatus>("interface/errdisable/cause/portchannelguard")
          : nullptr;
   // The first argument is the key under which the creator holds the machine, so the two guards
   // need different ones.
   creator->errdisableSmIs(
       "bpduguardCause",
       ErrdisableLib::CauseSMInit(this, em, "bpduguard", "bpduguard", bpduguard, nullptr, nullptr));
   creator->errdisableSmIs(
       "portchannelguardCause",
       ErrdisableLib::CauseSMInit(this, em, "portchannelguard", "portchannelguard",
                                  portchannelguard, nullptr, nullptr));
}

// The instantiating attributes: the setter keeps a held object made with the same
// parameters, else replaces it; an entity is a child of the agent while held.

template <class E> static void adoptChild(Agent* agent, const Kiv::Ptr<E>& entity) {
   if (entity) entity->parentIs(agent);
}
// Clears the member before detaching, so the agent no longer shows the child while parentIs runs.
// The caller gets the last held reference, or null if there was none.
template <class E> static Kiv::Ptr<E> releaseChild(Kiv::Ptr<E>& held) {
   Kiv::Ptr<E> removed = std::move(held);
   held = nullptr;
   if (removed) removed->parentIs(nullptr);
   return removed;
}
// Keeps the held child when it already has the name, else replaces it with a new one.
template <class E, class Make>
static Kiv::Ptr<E> namedChildIs(Kiv::Ptr<E>& held, const Kiv::Name& name, Make&& make) {
   if (held && held->name() == name) return held;
   // Detached before make runs, because make attaches the replacement to the agent; the two are
   // thus not its children at the same time.
   if (held) held->parentIs(nullptr);
   held = make(name);
   return held;
}

// Attaches the new root but leaves root_ alone. A direct caller has to keep and detach the result,
// since rootDel acts on root_ only.
Stp::Agent::Root::Ptr Agent::newRoot(const Kiv::Name& name) {
   auto root = Stp::Agent::rootFactory(name);
   adoptChild(this, root);
   return root;
}
Stp::Agent::Root::Ptr Agent::rootIs(const Kiv::Name& name) {
   return namedChildIs(root_, name, [this](const Kiv::Name& n) { return newRoot(n); });
}
Stp::Agent::Root::Ptr Agent::rootDel() { return releaseChild(root_); }

Stp::Agent::AgentRunMode::Ptr Agent::newAgentRunMode(const Kiv::Name& name) {
   auto runMode = Stp::Agent::agentRunModeFactory(name);
   adoptChild(this, runMode);
   return runMode;
}
Stp::Agent::AgentRunMode::Ptr Agent::agentRunModeIs(const Kiv::Name& name) {
   // Goes through newAgentRunMode, so a replacement is attached to the agent before the member
   // takes it.
   return namedChildIs(agentRunMode_, name,
                       [this](const Kiv::Name& n) { return newAgentRunMode(n); });
}
Stp::Agent::AgentRunMode::Ptr Agent::agentRunModeDel() { return releaseChild(agentRunMode_); }

RuxState::Ptr Agent::newRuxState(const Kiv::Name& name) {
   auto state = ruxStateFactory(name);
   adoptChild(this, state);
   return state;
}
RuxState::Ptr Agent::ruxStateIs(const Kiv::Name& name) {
   // A repeated call with the same name keeps the state object, including the reload settings
   // already made on it.
   return namedChildIs(ruxState_, name, [this](const Kiv::Name& n) { return newRuxState(n); });
}
RuxState::Ptr Agent::ruxStateDel() { return releaseChild(ruxState_); }

Kiv::Ptr<::Agent::StartupModeConfig> Agent::newStartupModeConfig(bool forceCurrStartupHitfull,
                                                                 bool hitlessReload) {
   auto config =
       Kiv::make<::Agent::StartupModeConfig>(Kiv::Name(), forceCurrStartupHitfull, hitlessReload);
   adoptChild(this, config);
   return config;
}
Kiv::Ptr<::Agent::StartupModeConfig> Agent::startupModeConfigIs(bool forceCurrStartupHitfull,
                                                                bool hitlessReload) {
   // Compared by its two flags, not by name: with (false, true) held, the same pair returns the
   // held object and (false, false) replaces it.
   if (startupModeConfig_ &&
       startupModeConfig_->forceCurrStartupHitfull() == forceCurrStartupHitfull &&
       startupModeConfig_->hitlessReload() == hitlessReload) {
      return startupModeConfig_;
   }
   if (startupModeConfig_) startupModeConfig_->parentIs(nullptr);
   startupModeConfig_ = newStartupModeConfig(forceCurrStartupHitfull, hitlessReload);
   return startupModeConfig_;
}
Kiv::Ptr<::Agent::StartupModeConfig> Agent::startupModeConfigDel() {
   return releaseChild(startupModeConfig_);
}

// Not a child of the agent.
Kiv::Ptr<::Agent::StartupModeStatus> Agent::newStartupModeStatus() {
   return Kiv::make<::Agent::StartupModeStatus>(Kiv::Name());
}
Kiv::Ptr<::Agent::StartupModeStatus> Agent::startupModeStatusIs() {
   // There are no parameters to compare, so a held status is kept whatever it contains;
   // startupModeStatusDel is the way to start afresh.
   if (!startupModeStatus_) startupModeStatus_ = newStartupModeStatus();
   return startupModeStatus_;
}
Kiv::Ptr<::Agent::StartupModeStatus> Agent::startupModeStatusDel() {
   // No detaching is needed, because this object was not given a parent.
   auto held = std::move(startupModeStatus_);
   startupModeStatus_ = nullptr;
   return held;
}

::Agent::StartupModeSm::Ptr Agent::newStartupModeSm(
    const Kiv::Ptr<const ::Agent::StartupConfig>& startupConfig) {
   // Three of the inputs are the agent's current members, so they have to be set before this call.
   return Kiv::make<::Agent::StartupModeSm>(startupModeConfig_, startupModeStatus_, startupConfig,
                                            startupStatus_);
}
::Agent::StartupModeSm::Ptr Agent::startupModeSmIs(
    const Kiv::Ptr<const ::Agent::StartupConfig>& startupConfig) {
   // The start-up configuration alone is compared. Changing startupModeConfig_ or startupStatus_
   // afterwards does not rebuild a held machine, so set those first.
   if (startupModeSm_ && startupModeSm_->startupConfig() == startupConfig) return startupModeSm_;
   startupModeSm_ = newStartupModeSm(startupConfig);
   return startupModeSm_;
}
::Agent::StartupModeSm::Ptr Agent::startupModeSmDel() {
   auto held = std::move(startupModeSm_);
   startupModeSm_ = nullptr;
   return held;
}

RuxSm::Ptr Agent::newRuxSm(const RuxState::Ptr& ruxState,
                           const Kiv::Ptr<const Stage::Status>& bootStatus) {
   return ruxSmFactory(ruxState, bootStatus);
}
RuxSm::Ptr Agent::ruxSmIs(const RuxState::Ptr& ruxState,
                          const Kiv::Ptr<const Stage::Status>& bootStatus) {
   // Both inputs are compared by pointer; changes inside the same objects are left to the machine
   // itself.
   if (ruxSm_ && ruxSm_->ruxState() == ruxState && ruxSm_->bootStatus() == bootStatus)
      return ruxSm_;
   // The new machine is built before the assignment releases the old one, so the two exist
   // together for a moment.
   ruxSm_ = newRuxSm(ruxState, bootStatus);
   return ruxSm_;
}
RuxSm::Ptr Agent::ruxSmDel() {
   auto held = std::move(ruxSm_);
   ruxSm_ = nullptr;
   // Turned off explicitly, so the machine stops reacting even if the caller or someone else keeps
   // the reference.
   if (held) held->hasNotificationActiveIs(false);
   return held;
}

Stp::Agent::StatusOverrideSm::Ptr Agent::newStatusOverrideSm(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<const Status>& status,
    const Stp::Agent::AgentCreator::Ptr& agent) {
   return Stp::Agent::statusOverrideSmFactory(activity, status, agent);
}
Stp::Agent::StatusOverrideSm::Ptr Agent::statusOverrideSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<const Status>& status,
    const Stp::Agent::AgentCreator::Ptr& agent) {
   if (statusOverrideSm_) {
      // The activity is not part of the identity: a held machine takes the new one in place and is
      // kept when status and creator match.
      statusOverrideSm_->kivFwkActivityIs(activity);
      if (statusOverrideSm_->status() == status && statusOverrideSm_->agent() == agent)
         return statusOverrideSm_;
   }
   statusOverrideSm_ = newStatusOverrideSm(activity, status, agent);
   return statusOverrideSm_;
}
Stp::Agent::StatusOverrideSm::Ptr Agent::statusOverrideSmDel() {
   auto held = std::move(statusOverrideSm_);
   statusOverrideSm_ = nullptr;
   if (held) held->hasNotificationActiveIs(false);
   return held;
}

AgentRunModeSm::Ptr Agent::newAgentRunModeSm(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity,
    const Kiv::Ptr<const Stp::Agent::AgentRunMode>& agentRunMode,
    const Kiv::Ptr<PluginContext>& ctx, const Stp::Agent::AgentCreator::Ptr& agent, Agent* cAgent) {
   return agentRunModeSmFactory(activity, agentRunMode, ctx, agent, cAgent);
}
AgentRunModeSm::Ptr Agent::agentRunModeSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity,
    const Kiv::Ptr<const Stp::Agent::AgentRunMode>& agentRunMode,
    const Kiv::Ptr<PluginContext>& ctx, const Stp::Agent::AgentCreator::Ptr& agent, Agent* cAgent) {
   if (agentRunModeSm_) {
      agentRunModeSm_->kivFwkActivityIs(activity);
      // The agent pointer is compared as well, since the machine calls standbyModeIs on exactly
      // that object.
      if (agentRunModeSm_->agentRunMode() == agentRunMode && agentRunModeSm_->ctx() == ctx &&
          agentRunModeSm_->agent() == agent && agentRunModeSm_->cAgent() == cAgent) {
         return agentRunModeSm_;
      }
   }
   // A replacement distributes the standby mode while being built, so receivers may already have
   // reacted when the member is assigned.
   agentRunModeSm_ = newAgentRunModeSm(activity, agentRunMode, ctx, agent, cAgent);
   return agentRunModeSm_;
}
AgentRunModeSm::Ptr Agent::agentRunModeSmDel() {
   auto held = std::move(agentRunModeSm_);
   agentRunModeSm_ = nullptr;
   // Stops further standby changes from reaching the agent, whatever other references remain.
   if (held) held->hasNotificationActiveIs(false);
   return held;
}

Stp::Agent::RedundancySm::Ptr Agent::newRedundancySm(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity,
    const Kiv::Ptr<Stage::AgentConfig>& switchoverAgentConfig,
    const Kiv::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus,
    const Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager>& redundancyStatusMgr,
    const Kiv::Ptr<const StableCounterSyncerCollection>& stableCounterSyncerCollection,
    const Kiv::Ptr<Status>& stpStatus, const Kiv::Ptr<Stp::Agent::AgentRunMode>& agentRunMode,
    const Stp::Agent::AgentCreator::Ptr& agent) {
   return Stp::Agent::redundancySmFactory(activity, switchoverAgentConfig, redundancyStatus,
                                          redundancyStatusMgr, stableCounterSyncerCollection,
                                          stpStatus, agentRunMode, agent);
}
Stp::Agent::RedundancySm::Ptr Agent::redundancySmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity,
    const Kiv::Ptr<Stage::AgentConfig>& switchoverAgentConfig,
    const Kiv::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus,
    const Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager>& redundancyStatusMgr,
    const Kiv::Ptr<const StableCounterSyncerCollection>& stableCounterSyncerCollection,
    const Kiv::Ptr<Status>& stpStatus, const Kiv::Ptr<Stp::Agent::AgentRunMode>& agentRunMode,
    const Stp::Agent::AgentCreator::Ptr& agent) {
   if (redundancySm_) {
      redundancySm_->kivFwkActivityIs(activity);
      auto& r = *redundancySm_;
      // The seven inputs must match together; one different pointer is enough for a new follower.
      if (r.switchoverAgentConfig() == switchoverAgentConfig &&
          r.redundancyStatus() == redundancyStatus &&
          r.redundancyStatusMgr() == redundancyStatusMgr &&
          r.stableCounterSyncerCollection() == stableCounterSyncerCollection &&
          r.stpStatus() == stpStatus && r.agentRunMode() == agentRunMode && r.agent() == agent) {
         return redundancySm_;
      }
   }
   // Building a follower is not neutral: its constructor evaluates the redundancy mode, mirrors
   // the syncer names and calls handleOverride on the creator before the member is replaced.
   redundancySm_ =
       newRedundancySm(activity, switchoverAgentConfig, redundancyStatus, redundancyStatusMgr,
                       stableCounterSyncerCollection, stpStatus, agentRunMode, agent);
   return redundancySm_;
}
Stp::Agent::RedundancySm::Ptr Agent::redundancySmDel() {
   auto held = std::move(redundancySm_);
   redundancySm_ = nullptr;
   // The returned follower no longer reacts to redundancy changes; the run mode keeps the value it
   // last set.
   if (held) held->hasNotificationActiveIs(false);
   return held;
}

} // namespace Stp::CAgent
