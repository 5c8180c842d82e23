#include "host/AgentLoader.h"

#include <dlfcn.h>

#include <cstdlib>

#include "agentbase/Cell.h"
#include "kiv/Activity.h"
#include "model/StpProtoStatus.h"

namespace Host {

AgentLoader::~AgentLoader() {
   agent_ = nullptr;
   // The library stays loaded: objects it made may outlive the agent in the database.
}

bool AgentLoader::start(const std::string& library) {
   // The agent keeps a trace file only where one is asked for.
   if (!getenv("BLINKLOGDIR")) setenv("BLINKLOG_DISABLE", "", 0);
   library_ = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
   if (!library_) {
      error_ = std::string("cannot load the agent: ") + dlerror();
      return false;
   }
   auto factory = reinterpret_cast<AgentBase::AgentFactory>(dlsym(library_, "agentFactory"));
   if (!factory) {
      error_ = library + ": no agentFactory";
      return false;
   }
   database_ = Kiv::make<Kovra::EntityManager>();
   redundancy_ = Kiv::make<Redundancy::RedundancyStatus>("redundancy");
   // One supervisor on one machine: active from the start.
   redundancy_->protocolIs(1);
   redundancyManager_ = Kiv::make<Redundancy::Agent::RedundancyStatusManager>(redundancy_);
   agent_ = Kiv::adopt(factory("Stp"));
   if (!agent_) {
      error_ = library + ": the factory made no agent";
      return false;
   }
   agent_->entityManagerIs(database_);
   agent_->cellIdIs(Cell::cellId());
   agent_->cellPathIs(Kiv::format("cell/%u", unsigned(Cell::cellId())));
   agent_->redundancyStatusIs(redundancy_);
   agent_->redundancyStatusMgrIs(redundancyManager_);
   agent_->doInit();
   Kiv::activityManager()->runPending();
   if (!agent_->startupError().empty()) {
      error_ = "the agent stopped its start-up: " + agent_->startupError();
      return false;
   }
   return true;
}

bool AgentLoader::active() const {
   if (!database_) return false;
   auto proto = database_->entity<Stp::ProtoStatus>("stp/protoStatus");
   return proto && proto->runMode() != Stp::ProtoStatus::runModeNone_;
}

} // namespace Host
