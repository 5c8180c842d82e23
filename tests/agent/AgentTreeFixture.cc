/*
 * Gives each test its own agent tree: SetUp makes the entities and the root, buildCreator gets a
 * creator from that root, and buildRedundancySm puts a mode distributor and the redundancy
 * follower on top. No creator exists after SetUp, so a test can change the entities first.
 * buildRedundancySm uses the creator and therefore has to come after buildCreator.
 */
#include "AgentTreeFixture.h"

namespace Testing {

void AgentTreeFixture::SetUp() {
   PlatformFixture::SetUp();
   config = Kiv::make<Stp::Config>("config");
   status = Kiv::make<Stp::Status>("status");
   hw = Kiv::make<Stp::Hw>("hw");
   bpduguard = Kiv::make<Errdisable::CauseStatus>("bpduguard");
   portchannelguard = Kiv::make<Errdisable::CauseStatus>("portchannelguard");
   topoStatus = Kiv::make<Bridging::Topology::Status>("status");
   allIntfStatus = Kiv::make<Interface::AllIntfStatusDir>("all");
   localIntfStatus = Kiv::make<Interface::AllIntfStatusLocalDir>("local");
   intfConfig = Kiv::make<Interface::AllIntfConfigDir>("all");
   protoStatus = Kiv::make<Stp::ProtoStatus>("protoStatus");
   ruxState = Stp::ruxStateFactory("");
   runMode = Stp::Agent::agentRunModeFactory("Stp");
   topoConfig = Kiv::make<Bridging::Topology::Config>("config");
   switchoverConfig = Kiv::make<Stage::AgentConfig>("Stp");
   redundancy = Kiv::make<Redundancy::RedundancyStatus>("redundancy");
   redundancyMgr = Kiv::make<Redundancy::Agent::RedundancyStatusManager>(redundancy);
   syncers = Kiv::make<Stp::StableCounterSyncerCollection>("stableCounterSyncerCollection");
   root = Stp::Agent::rootFactory("Stp");
}

// Users go before what they use: the distributor has a plain pointer to the creator and must not
// outlive it.
void AgentTreeFixture::TearDown() {
   redundancySm = nullptr;
   distributorKeep_ = nullptr;
   creator = nullptr;
   root = nullptr;
   PlatformFixture::TearDown();
}

Stp::Agent::AgentCreator::Ptr AgentTreeFixture::buildCreator(bool enablePamMan) {
   creator = root->agentIs(inputs(enablePamMan));
   // The syncers are not part of the inputs, so they are handed over here, before a test can turn
   // the creator active.
   creator->stableCounterSyncerCollectionIs(syncers);
   return creator;
}

Stp::Agent::AgentCreatorInputs AgentTreeFixture::inputs(bool enablePamMan) const {
   return {config,        status,          hw,         bpduguard,    portchannelguard, topoStatus,
           allIntfStatus, localIntfStatus, intfConfig, enablePamMan, protoStatus,      ruxState,
           runMode,       topoConfig};
}

Stp::Agent::RedundancySm::Ptr AgentTreeFixture::buildRedundancySm() {
   // What the run-mode distributor does for the creator.
   struct Distributor : Stp::Agent::AgentRunMode::NotifieeConst {
      Stp::Agent::AgentCreator* creator;
      void onStandbyMode() override { creator->standbyModeIs(notifier()->standbyMode()); }
   };
   auto distributor = Kiv::make<Distributor>();
   distributor->creator = creator.ptr();
   distributor->notifierIs(runMode);
   // Registered last, so a callback finds both the creator and the notifier set.
   distributor->isRegisteredNotifieeIs(true);
   // The local pointer ends with this call, so the fixture keeps the distributor alive to go on
   // passing mode changes.
   distributorKeep_ = distributor;
   redundancySm = Stp::Agent::redundancySmFactory(nullptr, switchoverConfig, redundancy,
                                                  redundancyMgr, syncers, status, runMode, creator);
   return redundancySm;
}

} // namespace Testing
