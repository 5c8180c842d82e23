// What the simulator's bridge adapters share: the engine's codes for the topology's
// values, the stand-in hardware's programmed state, the loop turn it acknowledges on,
// the watch on an err-disable cause, and the port options as configuration.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kiv/Activity.h"
#include "model/BridgingTopology.h"
#include "model/ErrdisableCause.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"
#include "sim/Topology.h"

namespace Sim {

// A bridge identifier as the simulator's views carry it.
U64 bridgeIdOf(const Stp::BridgeId& id);
Stp::Version engineVersion(Version v);
// The port state the stand-in hardware programs for a published one.
Bridging::Topology::PortState programmedState(Stp::PortState state);

// Runs `turn` once the activity loop passes the time it is armed for (timeMinIs).
class LoopTurn : public Kiv::Clock::NotifieeConst {
public:
   explicit LoopTurn(std::function<void()> turn) : turn_(std::move(turn)) {
      notifierIs(Kiv::Ptr<const Kiv::Clock>(Kiv::activityManager()->clock()));
      isRegisteredNotifieeIs(true);
   }
   ~LoopTurn() override { isRegisteredNotifieeIs(false); }
   void onTime() override { turn_(); }

private:
   std::function<void()> turn_;
};

// An err-disable cause: `disabled` hears the number of each bridge port it disables.
class CauseWatch : public Errdisable::CauseStatus::NotifieeConst {
public:
   CauseWatch(const Kiv::Ptr<Errdisable::CauseStatus>& cause,
              std::function<void(unsigned port)> disabled);
   ~CauseWatch() override { isRegisteredNotifieeIs(false); }
   void onIntfStatus(Weln::IntfId intf) override;

private:
   std::function<void(unsigned)> disabled_;
};

// The bridge's root path cost in a tree as its ports' designated priority vectors carry
// it: external for the CIST (and a PVST tree), internal for an MSTI.
U32 rootPathCostOf(const Stp::MstiPortStatus& port, bool cist);

// Remembers a port option ("bpdufilter" and "nobpdufilter" replace each other) and
// writes it into the port's configuration when there is one. "network" makes the port a
// network port and turns bridge assurance on in the bridge's configuration; "rootguard"
// turns root guard on; "priority=N" sets the port priority.
void portOptionIs(std::vector<std::string>& options, const std::string& option,
                  Stp::PortConfig* config, Stp::Config* bridge);

} // namespace Sim
