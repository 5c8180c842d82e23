/*
 * Finds the agent's shared library, loads it into this process and brings the agent up. start()
 * goes in a fixed order: load, look up the factory, fill the database, make the agent, hand it
 * what it depends on, run its init and drain the pending activities. A step that fails leaves its
 * reason in error_. The database and the redundancy objects are held here too, so stop() lets go
 * of the agent alone.
 */
#include "host/AgentLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "agentbase/Cell.h"
#include "kiv/Activity.h"
#include "model/StpProtoStatus.h"

namespace Host {

std::string defaultAgentLibrary(const std::string& builtPath,
                                const std::string& libDirFromProgram) {
   char self[PATH_MAX];
   // readlink writes no terminating zero, so the string below is built from the returned length.
   ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
   if (n > 0) {
      std::string dir(self, size_t(n));
      // The last slash stays: /usr/bin/host becomes /usr/bin/, ready for a name to be appended.
      dir.erase(dir.find_last_of('/') + 1);
      for (const std::string& candidate :
           {dir + "libstp.so", dir + libDirFromProgram + "/libstp.so"}) {
         char resolved[PATH_MAX];
         if (access(candidate.c_str(), R_OK) == 0 && realpath(candidate.c_str(), resolved)) {
            return resolved;
         }
      }
   }
   if (!builtPath.empty() && access(builtPath.c_str(), R_OK) == 0) return builtPath;
   // A name without a slash makes dlopen search its usual library paths.
   return "libstp.so";
}

AgentLoader::~AgentLoader() { stop(); }

void AgentLoader::stop() {
   agent_ = nullptr;
   Kiv::activityManager()->runPending();
   // The library stays loaded: objects it made may outlive the agent in the database.
}

bool AgentLoader::start(const std::string& library, const Publish& publish) {
   // The agent keeps a trace file only where one is asked for.
   if (!getenv("BLINKLOGDIR")) setenv("BLINKLOG_DISABLE", "", 0);
   // RTLD_NOW makes an unresolved symbol fail here, where dlerror can report it, and not at some
   // later call. RTLD_GLOBAL offers the library's symbols to libraries loaded after it.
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
   if (publish) publish(*database_);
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
   // Work that doInit left pending runs before startupError is read, so a failure that shows up
   // there still makes start() return false.
   Kiv::activityManager()->runPending();
   if (!agent_->startupError().empty()) {
      error_ = "the agent stopped its start-up: " + agent_->startupError();
      agent_ = nullptr;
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
