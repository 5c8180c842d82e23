// Err-disabled interfaces: the agent's err-disable causes say which interfaces they
// hold; the host takes those down, and brings one back when an operator recovers it or its
// cause's recovery interval from the file has passed. A port that comes back starts as
// any port whose link comes up: discarding, until the protocol decides.
#include "host/HostSwitch.h"
#include "kiv/Activity.h"

namespace Host {

namespace {

Kiv::Ptr<Errdisable::CauseStatus> causeStatus(const AgentLoader& agent, const std::string& cause) {
   const auto& db = agent.stateDatabase();
   return db ? db->entity<Errdisable::CauseStatus>("interface/errdisable/cause/" + cause) : nullptr;
}

// Every cause lets the interface go, so that none takes it down again until it errs again.
void releaseFromCauses(const AgentLoader& agent, const std::string& name) {
   for (const char* cause : errdisableCauses) {
      if (auto status = causeStatus(agent, cause)) status->intfStatusDel(Weln::IntfId(name));
   }
}

} // namespace

void HostSwitch::scanErrdisabled() {
   if (!agent_.started()) return;
   struct Hold {
      std::string cause;
      Kiv::Seconds since;
   };
   std::map<std::string, Hold> held; // by port: the cause that took it first
   for (const char* cause : errdisableCauses) {
      auto status = causeStatus(agent_, cause);
      if (!status) continue;
      for (auto it = status->intfStatusIter(); it; ++it) {
         std::string name(it.key().stringValue());
         auto [hold, fresh] = held.try_emplace(name, Hold{cause, it.value()});
         if (!fresh && it.value() < hold->second.since) hold->second = {cause, it.value()};
      }
   }
   Kiv::Seconds now = Kiv::now(), next = Kiv::infiniteSeconds;
   for (auto& [name, port] : ports_) {
      auto hold = held.find(name);
      if (hold == held.end()) {
         if (port.errdisabled) recoverPort(port, "its cause let it go");
         continue;
      }
      if (!port.errdisabled) errdisable(port);
      auto interval = config_.errdisableRecovery.find(hold->second.cause);
      if (interval == config_.errdisableRecovery.end()) continue;
      Kiv::Seconds due = hold->second.since + interval->second;
      if (due > now) {
         next = std::min(next, due);
         continue;
      }
      releaseFromCauses(agent_, name);
      recoverPort(port, "the " + hold->second.cause + " recovery interval of " +
                            std::to_string(interval->second) + " s passed");
   }
   recoveryTimer_.timeIs(next);
}

std::string HostSwitch::recover(const std::string& name) {
   PortRuntime* port = portByName(name);
   if (!port) return "error: " + name + " is not a port\n";
   if (!port->errdisabled) return "error: " + name + " is not err-disabled\n";
   releaseFromCauses(agent_, name);
   recoverPort(*port, "recovered by the operator");
   return name + ": recovered; its ports start discarding\n";
}

void HostSwitch::recoverPort(PortRuntime& port, const std::string& how) {
   port.errdisabled = false;
   logEvent("interface " + port.name + " no longer err-disabled (" + how + "); bringing it up");
   // Its link coming up blocks it in the bridge and starts its tree ports, as for any link.
   if (port.ifindex) netlink_.linkAdminIs(port.ifindex, true);
   treePortsEnabledIs(port);
}

} // namespace Host
