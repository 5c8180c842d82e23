/*
 * Translates between the simulator's values and the engine's, and turns textual port options into
 * configuration writes. The functions keep no state of their own; CauseWatch holds the callback it
 * runs when an err-disabled interface maps to a bridge port.
 */
#include "sim/BridgeParts.h"

#include <algorithm>

#include "sim/EngineBridge.h"

namespace Sim {

// The priority and the system ID are added into one 16-bit number, so priority 4096 with system ID
// 10 gives 4106.
U64 bridgeIdOf(const Stp::BridgeId& id) {
   return bridgeIdValue(U16(id.priority().value() + id.systemId().value()), id.addr().toU64());
}

Stp::Version engineVersion(Version v) {
   switch (v) {
   case Version::stp: return Stp::stpVersion_;
   case Version::rstp: return Stp::rstpVersion_;
   case Version::mstp: return Stp::mstpVersion_;
   }
   return Stp::mstpVersion_;
}

Bridging::Topology::PortState programmedState(Stp::PortState state) {
   switch (state) {
   case Stp::learning_: return Bridging::Topology::learning_;
   case Stp::forwarding_: return Bridging::Topology::forwarding_;
   default: return Bridging::Topology::discarding_;
   }
}

CauseWatch::CauseWatch(const Kiv::Ptr<Errdisable::CauseStatus>& cause,
                       std::function<void(unsigned port)> disabled)
    : disabled_(std::move(disabled)) {
   notifierIs(Kiv::Ptr<const Kiv::PtrInterface>(cause));
   isRegisteredNotifieeIs(true);
}

void CauseWatch::onIntfStatus(Weln::IntfId intf) {
   // A port number of 0 means the interface is no bridge port, and the notification is dropped.
   if (unsigned port = enginePortNumber(intf.stringValue())) disabled_(port);
}

U32 rootPathCostOf(const Stp::MstiPortStatus& port, bool cist) {
   const Stp::PriorityVector& d = port.designatedPriority();
   return cist ? U32(d.extRootPathCost().value()) : U32(d.intRootPathCost().value());
}

void portOptionIs(std::vector<std::string>& options, const std::string& option, Stp::PortConfig* pc,
                  Stp::Config* bridge) {
   // Filter on and off: the last one stands.
   if (option == "bpdufilter" || option == "nobpdufilter") {
      // The opposite option is erased first, so the list holds at most one of the pair and
      // replaying it cannot undo the latest choice.
      const char* other = option == "bpdufilter" ? "nobpdufilter" : "bpdufilter";
      options.erase(std::remove(options.begin(), options.end(), other), options.end());
   }
   if (std::find(options.begin(), options.end(), option) == options.end()) {
      options.push_back(option);
   }
   if (!pc) return;
   if (option == "bpduguard") pc->bpduguardIs(1);
   if (option == "edge") pc->adminEdgePortIs(true);
   if (option == "ratelimit") pc->rateLimitEnabledIs(1);
   if (option == "bpdufilter") pc->bpdufilterIs(1);
   if (option == "nobpdufilter") pc->bpdufilterIs(0);
   if (option == "rootguard") pc->guardIs(3);
   if (option.rfind("priority=", 0) == 0) {
      // Nine is the length of "priority=", so "priority=128" yields 128; std::stoul throws when no
      // number follows.
      pc->portPriorityIs(Stp::PortPriority(U8(std::stoul(option.substr(9)))));
   }
   if (option == "network") {
      pc->networkPortIs(true);
      if (bridge) bridge->bridgeAssuranceIs(true);
   }
}

} // namespace Sim
