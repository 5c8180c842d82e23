// The agent as the host loads it: libstp.so opened with dlopen, the agent made by its
// exported factory ("agentFactory"), given the in-process state database, the cell and
// an active redundancy status, and started with doInit; its fifteen mounts complete on
// the activity loop. What the host publishes before the start (the configuration, the
// interface status, the hardware's topology status) is in the database when the agent
// mounts it.
#pragma once
#include <functional>
#include <string>

#include "agentbase/AgentBase.h"
#include "kovra/Kovra.h"
#include "redundancy/RedundancyStatusManager.h"

namespace Host {

// The library a user expects: libstp.so next to the running program, else in
// `libDirFromProgram` (the library directory, relative to the program's, where both are
// installed), else `builtPath` (where the build made it), else the name alone for the
// dynamic loader to find.
std::string defaultAgentLibrary(const std::string& builtPath, const std::string& libDirFromProgram);

class AgentLoader {
public:
   typedef std::function<void(Kovra::EntityManager& database)> Publish;

   AgentLoader() = default;
   ~AgentLoader();
   AgentLoader(const AgentLoader&) = delete;
   AgentLoader& operator=(const AgentLoader&) = delete;

   // Loads `library` and starts the agent, after `publish` has put the host's entities in
   // the database; false with `error()` when the library, its factory or the agent's
   // start-up fails.
   bool start(const std::string& library, const Publish& publish = {});
   const std::string& error() const { return error_; }
   bool started() const { return bool(agent_); }
   // Stops the agent: it lets go of what it built; the database stays.
   void stop();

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
