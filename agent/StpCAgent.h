// The agent object a host loads: built by the exported factory, it requests its fifteen
// mounts in doInit and builds the agent tree, the followers and the plug-ins once they
// complete (doMountsComplete). The run-mode distributor carries every change of standby
// or active to the plug-in context, the creator and the agent.
#pragma once
#include "agent/Brindle.h"
#include "agent/StpRux.h"
#include "agentbase/AgentBase.h"
#include "model/RuxStatus.h"
#include "startup/StartupModeSm.h"

namespace Stp::CAgent {

// Declared ahead because the two classes refer to each other: AgentRunModeSm stores a plain Agent
// pointer, and Agent names AgentRunModeSm::Ptr in its own interface.
class Agent;

// Keeps counted references to the activity, the plug-in context and the creator, so those stay
// alive as long as the machine does. The run mode has no field of its own and is reached through
// the reactor kivAgentRunMode_.
class AgentRunModeSm : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<AgentRunModeSm> Ptr;
   // Only declared here, which is enough to name it in the Ptr member below; code that creates or
   // releases the reactor needs the full definition.
   class KivAgentRunMode;

   // Passes the current standbyMode on once.
   AgentRunModeSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                  const Kiv::Ptr<const Stp::Agent::AgentRunMode>& agentRunMode,
                  const Kiv::Ptr<PluginContext>& ctx, const Stp::Agent::AgentCreator::Ptr& agent,
                  Agent* cAgent);
   // Kept out of line because destroying the machine releases kivAgentRunMode_, whose class is
   // incomplete in this header.
   ~AgentRunModeSm() override;
   const char* fwkType() const { return "Stp::CAgent::AgentRunModeSm"; }
   void hasNotificationActiveIs(bool active) override;
   // Swaps the stored pointer and nothing more: no reactor is registered again and no standby mode
   // is passed on.
   void kivFwkActivityIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity) { activity_ = activity; }
   void kivDoZombieReactors(bool marked);

   const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity() const { return activity_; }
   // Returned by value, unlike the references below, because no member holds this pointer. The
   // const type lets a caller read the run mode but not change it through this machine.
   Kiv::Ptr<const Stp::Agent::AgentRunMode> agentRunMode() const;
   void agentRunModeIs(const Kiv::Ptr<const Stp::Agent::AgentRunMode>& agentRunMode);
   Kiv::Ptr<const Stp::Agent::AgentRunMode> agentRunModeDel();
   const Kiv::Ptr<PluginContext>& ctx() const { return ctx_; }
   const Stp::Agent::AgentCreator::Ptr& agent() const { return agent_; }
   Agent* cAgent() const { return cAgent_; }

   void doDistributeStandbyMode();

private:
   Kiv::Ptr<Kiv::ActivityConfig> activity_;
   Kiv::Ptr<KivAgentRunMode> kivAgentRunMode_;
   Kiv::Ptr<PluginContext> ctx_;
   Stp::Agent::AgentCreator::Ptr agent_;
   // The agent owns this machine: no reference.
   Agent* cAgent_;
};

AgentRunModeSm::Ptr agentRunModeSmFactory(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity,
    const Kiv::Ptr<const Stp::Agent::AgentRunMode>& agentRunMode,
    const Kiv::Ptr<PluginContext>& ctx, const Stp::Agent::AgentCreator::Ptr& agent, Agent* cAgent);

// One row of the mount table.
struct MountRow {
   // The row owns its path, so a path can be composed at run time. The type name and the mode are
   // bare pointers, so the text behind them must outlive the row, as a string literal does.
   Kiv::String8 path;
   const char* typeName;
   const char* mode;
};

// The objects the agent builds and keeps follow one pattern: a getter, a creator starting with
// "new", a form ending in "Is" and one ending in "Del". The getters return a reference to the
// member itself, so a caller that needs the object beyond a later replacement or removal must copy
// the Ptr.
class Agent : public AgentBase::CAgent {
public:
   typedef Kiv::Ptr<Agent> Ptr;
   // attributeString() takes an id of this type, so the two values must stay different for one id
   // to mean one attribute.
   static constexpr Kiv::AttributeId blockingAttrId = 514;
   static constexpr Kiv::AttributeId handleStandbyModeAttrId = 528;

   explicit Agent(const Kiv::Name& name);
   ~Agent() override;
   const char* fwkType() const override { return "Stp::CAgent::Agent"; }
   const char* attributeString(Kiv::AttributeId id) const override;

   void doInit() override;
   void doMountsComplete(Kovra::MountStatus status,
                         const Kiv::Ptr<Kovra::EntityManager>& mountGroup) override;

   // The fifteen mounts, in the order they are requested.
   std::vector<MountRow> mountTable() const;
   const Kiv::String8& switchoverInputDirPath() const { return switchoverInputDirPath_; }

   bool blocking() const { return blocking_; }
   // A plain store with no follow-up, as is enablePamManIs(): code that has already read the flag
   // is not told of the change.
   void blockingIs(bool blocking) { blocking_ = blocking; }
   bool enablePamMan() const { return enablePamMan_; }
   void enablePamManIs(bool enablePamMan) { enablePamMan_ = enablePamMan; }

   const Stp::Agent::Root::Ptr& root() const { return root_; }
   Stp::Agent::Root::Ptr newRoot(const Kiv::Name& name);
   Stp::Agent::Root::Ptr rootIs(const Kiv::Name& name);
   Stp::Agent::Root::Ptr rootDel();

   const Stp::Agent::StatusOverrideSm::Ptr& statusOverrideSm() const { return statusOverrideSm_; }
   // The status arrives as const here but writable in newRedundancySm(), so of the two machines
   // this one is given read access only.
   Stp::Agent::StatusOverrideSm::Ptr newStatusOverrideSm(
       const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<const Status>& status,
       const Stp::Agent::AgentCreator::Ptr& agent);
   Stp::Agent::StatusOverrideSm::Ptr statusOverrideSmIs(
       const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<const Status>& status,
       const Stp::Agent::AgentCreator::Ptr& agent);
   Stp::Agent::StatusOverrideSm::Ptr statusOverrideSmDel();

   const Stp::Agent::AgentRunMode::Ptr& agentRunMode() const { return agentRunMode_; }
   Stp::Agent::AgentRunMode::Ptr newAgentRunMode(const Kiv::Name& name);
   Stp::Agent::AgentRunMode::Ptr agentRunModeIs(const Kiv::Name& name);
   Stp::Agent::AgentRunMode::Ptr agentRunModeDel();

   const AgentRunModeSm::Ptr& agentRunModeSm() const { return agentRunModeSm_; }
   // The machine keeps cAgent as a bare pointer. A copy of the returned Ptr prolongs the life of
   // the machine but not that of the agent, so such a copy must not be used once the agent is
   // gone.
   AgentRunModeSm::Ptr newAgentRunModeSm(
       const Kiv::Ptr<Kiv::ActivityConfig>& activity,
       const Kiv::Ptr<const Stp::Agent::AgentRunMode>& agentRunMode,
       const Kiv::Ptr<PluginContext>& ctx, const Stp::Agent::AgentCreator::Ptr& agent,
       Agent* cAgent);
   AgentRunModeSm::Ptr agentRunModeSmIs(
       const Kiv::Ptr<Kiv::ActivityConfig>& activity,
       const Kiv::Ptr<const Stp::Agent::AgentRunMode>& agentRunMode,
       const Kiv::Ptr<PluginContext>& ctx, const Stp::Agent::AgentCreator::Ptr& agent,
       Agent* cAgent);
   AgentRunModeSm::Ptr agentRunModeSmDel();

   const Stp::Agent::RedundancySm::Ptr& redundancySm() const { return redundancySm_; }
   // Takes the run mode as writable, whereas AgentRunModeSm takes it as const: the types let this
   // machine change the mode and the other one only follow it. Both need the run mode as an
   // argument, so it has to exist before either is built.
   Stp::Agent::RedundancySm::Ptr newRedundancySm(
       const Kiv::Ptr<Kiv::ActivityConfig>& activity,
       const Kiv::Ptr<Stage::AgentConfig>& switchoverAgentConfig,
       const Kiv::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus,
       const Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager>& redundancyStatusMgr,
       const Kiv::Ptr<const StableCounterSyncerCollection>& stableCounterSyncerCollection,
       const Kiv::Ptr<Status>& stpStatus, const Kiv::Ptr<Stp::Agent::AgentRunMode>& agentRunMode,
       const Stp::Agent::AgentCreator::Ptr& agent);
   Stp::Agent::RedundancySm::Ptr redundancySmIs(
       const Kiv::Ptr<Kiv::ActivityConfig>& activity,
       const Kiv::Ptr<Stage::AgentConfig>& switchoverAgentConfig,
       const Kiv::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus,
       const Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager>& redundancyStatusMgr,
       const Kiv::Ptr<const StableCounterSyncerCollection>& stableCounterSyncerCollection,
       const Kiv::Ptr<Status>& stpStatus, const Kiv::Ptr<Stp::Agent::AgentRunMode>& agentRunMode,
       const Stp::Agent::AgentCreator::Ptr& agent);
   Stp::Agent::RedundancySm::Ptr redundancySmDel();

   const RuxState::Ptr& ruxState() const { return ruxState_; }
   RuxState::Ptr newRuxState(const Kiv::Name& name);
   RuxState::Ptr ruxStateIs(const Kiv::Name& name);
   RuxState::Ptr ruxStateDel();

   const RuxSm::Ptr& ruxSm() const { return ruxSm_; }
   // Building the tracker can end the fast upgrade at once: its constructor evaluates the boot
   // stages that are already there. If one of them is complete, the state's startupModeConfig is
   // asserted, so set that on ruxState before calling this.
   RuxSm::Ptr newRuxSm(const RuxState::Ptr& ruxState,
                       const Kiv::Ptr<const Stage::Status>& bootStatus);
   RuxSm::Ptr ruxSmIs(const RuxState::Ptr& ruxState,
                      const Kiv::Ptr<const Stage::Status>& bootStatus);
   RuxSm::Ptr ruxSmDel();

   const Kiv::Ptr<::Agent::StartupModeConfig>& startupModeConfig() const {
      return startupModeConfig_;
   }
   // Both flags are neighbouring bools, so swapped arguments compile without a warning; check the
   // order at each call.
   Kiv::Ptr<::Agent::StartupModeConfig> newStartupModeConfig(bool forceCurrStartupHitfull,
                                                             bool hitlessReload);
   Kiv::Ptr<::Agent::StartupModeConfig> startupModeConfigIs(bool forceCurrStartupHitfull,
                                                            bool hitlessReload);
   Kiv::Ptr<::Agent::StartupModeConfig> startupModeConfigDel();

   const Kiv::Ptr<::Agent::StartupModeStatus>& startupModeStatus() const {
      return startupModeStatus_;
   }
   Kiv::Ptr<::Agent::StartupModeStatus> newStartupModeStatus();
   Kiv::Ptr<::Agent::StartupModeStatus> startupModeStatusIs();
   Kiv::Ptr<::Agent::StartupModeStatus> startupModeStatusDel();

   const Kiv::Ptr<::Agent::StartupStatus>& startupStatus() const { return startupStatus_; }
   // Unlike its neighbours this object is handed in from outside, so there is no creating or
   // deleting form. Passing null drops the agent's reference.
   void startupStatusIs(const Kiv::Ptr<::Agent::StartupStatus>& status) { startupStatus_ = status; }

   const ::Agent::StartupModeSm::Ptr& startupModeSm() const { return startupModeSm_; }
   ::Agent::StartupModeSm::Ptr newStartupModeSm(
       const Kiv::Ptr<const ::Agent::StartupConfig>& startupConfig);
   ::Agent::StartupModeSm::Ptr startupModeSmIs(
       const Kiv::Ptr<const ::Agent::StartupConfig>& startupConfig);
   ::Agent::StartupModeSm::Ptr startupModeSmDel();

   bool standbyMode() const { return standbyMode_; }
   void standbyModeIs(bool standbyMode);
   void handleStandbyMode();

private:
   // Stops the start-up: nothing further is built, and the host is told why.
   void doFailStartup(const Kiv::String8& reason);

   bool blocking_ = false;
   bool enablePamMan_ = true;
   // Members are destroyed in reverse order of declaration. References still held then go machine
   // first, watched object second: agentRunModeSm_ before agentRunMode_, and ruxSm_ before
   // ruxState_. Keep that order when adding a field.
   Stp::Agent::Root::Ptr root_;
   Stp::Agent::StatusOverrideSm::Ptr statusOverrideSm_;
   Stp::Agent::AgentRunMode::Ptr agentRunMode_;
   AgentRunModeSm::Ptr agentRunModeSm_;
   Stp::Agent::RedundancySm::Ptr redundancySm_;
   RuxState::Ptr ruxState_;
   RuxSm::Ptr ruxSm_;
   Kiv::Ptr<::Agent::StartupModeConfig> startupModeConfig_;
   Kiv::Ptr<::Agent::StartupModeStatus> startupModeStatus_;
   Kiv::Ptr<::Agent::StartupStatus> startupStatus_;
   ::Agent::StartupModeSm::Ptr startupModeSm_;
   // The agent counts as standby from construction until told otherwise, so code that reads the
   // mode early sees true.
   bool standbyMode_ = true;
   Kiv::String8 switchoverInputDirPath_;
};

// The host finds the factory by its unmangled name, "agentFactory". The new agent comes
// with its one reference, which the caller takes over (Kiv::adopt).
extern "C" Agent* agentFactory(const Kiv::Name& name);

} // namespace Stp::CAgent
