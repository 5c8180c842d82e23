// The agent as the host loads it: libstp.so opened with dlopen, the agent made by its
// exported factory ("agentFactory"), given the in-process state database, the cell and
// an active redundancy status, and started with doInit; its fifteen mounts complete on
// the activity loop. The host publishes nothing into the database yet: the agent comes up
// active with an empty configuration, and the ports are driven by the host's own engine.
#pragma once
#include <string>

#include "agentbase/AgentBase.h"
#include "kovra/Kovra.h"
#include "redundancy/RedundancyStatusManager.h"

namespace Host {

class AgentLoader {
public:
   AgentLoader() = default;
   ~AgentLoader();
   AgentLoader(const AgentLoader&) = delete;
   AgentLoader& operator=(const AgentLoader&) = delete;

   // Loads `library` and starts the agent; false with `error()` when the library, its
   // factory or the agent's start-up fails.
   bool start(const std::string& library);
   const std::string& error() const { return error_; }

   const AgentBase::CAgent::Ptr& agent() const { return agent_; }
   const Kiv::Ptr<Kovra::EntityManager>& stateDatabase() const { return database_; }
   // The supervisor publishes a run mode once it is active.
   bool active() const;

private:
   void* library_ = nullptr;
   AgentBase::CAgent::Ptr agent_;
   Kiv::Ptr<Kovra::EntityManager> database_;
   Kiv::Ptr<Redundancy::RedundancyStatus> redundancy_;
   Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager> redundancyManager_;
   std::string error_;
};

} // namespace Host
