// The entities an agent tree is built from, as the state database would hand them, and
// the tree itself: root, run-mode entity, creator.
#pragma once
#include "agent/Brindle.h"
#include "agent/StpRux.h"
#include "testing/Captures.h"
#include "testing/PlatformFixture.h"

namespace Testing {

class AgentTreeFixture : public PlatformFixture {
protected:
   void SetUp() override;
   void TearDown() override;

   // The root's creator, built with the entities below.
   Stp::Agent::AgentCreator::Ptr buildCreator(bool enablePamMan = true);
   Stp::Agent::AgentCreatorInputs inputs(bool enablePamMan = true) const;
   // The redundancy follower over `redundancy`, which starts the first override evaluation.
   Stp::Agent::RedundancySm::Ptr buildRedundancySm();
   const Stp::ProtocolSm::Ptr& supervisor() const { return creator->protocolSm(); }

   Kiv::Ptr<Stp::Config> config;
   Kiv::Ptr<Stp::Status> status;
   Kiv::Ptr<Stp::Hw> hw;
   Kiv::Ptr<Errdisable::CauseStatus> bpduguard, portchannelguard;
   Kiv::Ptr<Bridging::Topology::Status> topoStatus;
   Kiv::Ptr<Interface::AllIntfStatusDir> allIntfStatus;
   Kiv::Ptr<Interface::AllIntfStatusLocalDir> localIntfStatus;
   Kiv::Ptr<Interface::AllIntfConfigDir> intfConfig;
   Kiv::Ptr<Stp::ProtoStatus> protoStatus;
   Kiv::Ptr<Stp::RuxState> ruxState;
   Kiv::Ptr<Stp::Agent::AgentRunMode> runMode;
   Kiv::Ptr<Bridging::Topology::Config> topoConfig;
   Kiv::Ptr<Stage::AgentConfig> switchoverConfig;
   Kiv::Ptr<Redundancy::RedundancyStatus> redundancy;
   Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager> redundancyMgr;
   Kiv::Ptr<Stp::StableCounterSyncerCollection> syncers;

   Stp::Agent::Root::Ptr root;
   Stp::Agent::AgentCreator::Ptr creator;
   Stp::Agent::RedundancySm::Ptr redundancySm;

private:
   Kiv::Ptr<Kiv::PtrInterface> distributorKeep_;
};

} // namespace Testing
