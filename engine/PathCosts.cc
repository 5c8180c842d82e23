// Path costs and port priority of one tree port (802.1Q-2005 13.24 port path cost,
// 13.25.8 port priority; the MSTP per-tree values of 13.24.11 and 13.24.12): each value
// resolved from the configuration's levels, published in the status, and, when a source
// changes, the tree's roles selected again in one epoch. The first set source wins:
//
//   internal cost (each tree)  intPathCost of the tree's port, extPathCost of the
//                              port in the instance, extPathCost of the port, linkPathCost
//   external cost (the port)   extPathCost of the port in the instance, extPathCost of
//                              the port, linkPathCost
//   port priority (each tree)  portPriority of the tree's port (255: none), of the port
//
// Also the one-time comparison of configuration with the status kept across a restart
// (doDetectConfigChanges).
#include "engine/MstPortSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "engine/StpTrace.h"
#include "engine/TreePortHelpers.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

namespace Stp {

namespace {

bool configuredCost(PathCost c) { return c.value() != PathCost::invalidConfigurablePathCost(); }

bool legalCost(PathCost c) {
   return c.value() >= PathCost::minConfigurablePathCost() &&
          c.value() <= PathCost::maxConfigurablePathCost();
}

PathCost firstConfigured(std::initializer_list<PathCost> sources) {
   for (PathCost c : sources) {
      if (configuredCost(c)) return c;
   }
   return PathCost(PathCost::invalidConfigurablePathCost());
}

PathCost portExtPathCost(const MstiPortSm* sm) {
   Kiv::Ptr<const PortConfig> port = sm->portConfig();
   return port ? port->extPathCost() : PathCost(PathCost::invalidConfigurablePathCost());
}

PathCost stpiPortExtPathCost(const MstiPortSm* sm) {
   Kiv::Ptr<const StpiPortConfig> stpiPort = sm->stpiPortConfig();
   return stpiPort ? stpiPort->extPathCost() : PathCost(PathCost::invalidConfigurablePathCost());
}

PathCost linkPathCost(const MstiPortSm* sm) {
   Kiv::Ptr<const PortConfig> port = sm->portConfig();
   return port ? port->linkPathCost() : PathCost(PathCost::invalidConfigurablePathCost());
}

// The configured internal and external costs without the link's.
PathCost configuredIntPathCost(const MstiPortSm* sm) {
   return firstConfigured(
       {sm->mstiPortConfigPathCost(), stpiPortExtPathCost(sm), portExtPathCost(sm)});
}

PathCost configuredExtPathCost(const MstiPortSm* sm) {
   return firstConfigured({stpiPortExtPathCost(sm), portExtPathCost(sm)});
}

// A resolved cost of 0 (nothing set, the link's cost included) or one above 200,000,000
// can reach here from a fallback source that no change handler checks; it is refused as
// an illegal configured cost is, and the cost in use stays.
bool acceptResolvedCost(const MstiPortSm* sm, PathCost cost, const char* which) {
   if (legalCost(cost)) return true;
   KIV_TRACE(stpTraceHandle(), 3, "Illegal resolved ", which, " ", cost.value(), " for port ",
             mstiPortSmTraceName(sm), "; keeping the cost in use");
   return false;
}

// Recompute and reselect: the new value takes part in the next role selection.
void reselectForNewValue(MstiPortSm* sm) {
   sm->mstiSm()->msti()->reselectIs(true);
   sm->mstiPortStatus()->selectedIs(false);
   sm->epochInc(1);
}

PortPriority resolvedPortPriority(const MstiPortSm* sm) {
   PortPriority priority = sm->mstiPortConfigPortPriority();
   if (priority.value() != PortPriority::notConfigured) return priority;
   Kiv::Ptr<const PortConfig> port = sm->portConfig();
   return port ? port->portPriority() : priority;
}

} // namespace

bool isDefaultPathCostValue(PathCost cost) {
   switch (U64(cost.value()) + 1) {
   case 200:
   case 500:
   case 2000:
   case 20000:
   case 200000:
   case 2000000: return true;
   default: return false;
   }
}

void MstiPortSm::updateIntPathCostWithoutEpoch() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   PathCost cost = firstConfigured({configuredIntPathCost(this), linkPathCost(this)});
   if (!acceptResolvedCost(this, cost, "intPathCost")) return;
   mstiPortStatus()->operIntPathCostIs(cost);
}

// One value serves the port in every tree: only the CIST's tree port writes it.
void MstiPortSm::updateExtPathCostWithoutEpoch() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   KIV_ASSERT(mstiSm()->cist());
   PathCost cost = firstConfigured({configuredExtPathCost(this), linkPathCost(this)});
   if (!acceptResolvedCost(this, cost, "extPathCost")) return;
   portStatus()->operExtPathCostIs(cost);
}

void MstiPortSm::handleIntPathCost() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   // A tree port without a configuration of its own counts as one without a cost of its
   // own, so that an external cost reaches the CIST's internal cost too.
   PathCost cost = mstiPortConfigPathCost();
   // A published cost is never 0, so a tree without its own cost always goes on.
   if (cost == mstiPortStatus()->operIntPathCost()) return;
   if (configuredCost(cost) && !legalCost(cost)) {
      KIV_TRACE(stpTraceHandle(), 7, "Illegal intPathCost ", cost.value(), " set on MstiPort ",
                name());
      return;
   }
   KIV_TRACE(stpTraceHandle(), 7, "New internal path cost ", cost.value(), " for MstiPort ",
             name());
   unstableGenIdInc(1);
   updateIntPathCostWithoutEpoch();
   reselectForNewValue(this);
}

void MstiPortSm::handleExtPathCost() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   // An external cost may be the source of this tree's internal cost.
   handleIntPathCost();
   if (!mstiSm()->cist()) return;
   PathCost cost = configuredExtPathCost(this);
   if (cost == portStatus()->operExtPathCost()) return;
   if (configuredCost(cost) && !legalCost(cost)) {
      KIV_TRACE(stpTraceHandle(), 7, "Illegal extPathCost ", cost.value(), " set on port ",
                mstiPortSmTraceName(this));
      return;
   }
   KIV_TRACE(stpTraceHandle(), 7, "New external path cost ", cost.value(), " for port ",
             mstiPortSmTraceName(this));
   unstableGenIdInc(1);
   updateExtPathCostWithoutEpoch();
   reselectForNewValue(this);
}

// The link's cost matters only where nothing is configured.
void MstiPortSm::handleLinkPathCost() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   PathCost link = linkPathCost(this);
   bool cist = mstiSm()->cist();
   bool extAffected = cist && !configuredCost(stpiPortExtPathCost(this)) &&
                      !configuredCost(portExtPathCost(this)) &&
                      portStatus()->operExtPathCost() != link;
   bool intAffected =
       !configuredCost(mstiPortConfigPathCost()) && mstiPortStatus()->operIntPathCost() != link;
   if (!extAffected && !intAffected) return;
   KIV_TRACE(stpTraceHandle(), 7, "New link path cost ", link.value(), " for port ", name());
   unstableGenIdInc(1);
   updateIntPathCostWithoutEpoch();
   if (cist) updateExtPathCostWithoutEpoch();
   reselectForNewValue(this);
}

// The port number stays; only the priority part of the port identifier changes.
void MstiPortSm::handlePortPriority() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized()) return;
   Kiv::Ptr<MstiPortStatus> status = mstiPortStatus();
   PortPriority priority = resolvedPortPriority(this);
   if (priority == status->portId().priority()) return;
   KIV_TRACE(stpTraceHandle(), 7, "New port priority ", unsigned(priority.value()),
             " for MstiPort ", name());
   unstableGenIdInc(1);
   status->portIdIs(PortId(priority, status->portId().number()));
   reselectForNewValue(this);
}

// After a stateful restart the kept costs and port identifier stay unless the
// configuration now says otherwise. A kept cost one below a standard default, with
// nothing configured, is kept even when the link's cost has changed.
void MstiPortSm::doDetectConfigChanges() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   handleGuardIntfConfig();
   handleBridgeAssuranceIntfConfig();
   handlePortPriority();
   auto differs = [this](PathCost configured, PathCost kept) {
      bool keptDefault = false;
      if (!configuredCost(configured)) {
         configured = linkPathCost(this);
         keptDefault = isDefaultPathCostValue(kept);
      }
      return configured != kept && !keptDefault;
   };
   if (differs(configuredIntPathCost(this), mstiPortStatus()->operIntPathCost())) {
      handleIntPathCost();
   }
   if (!mstiSm()->cist()) return;
   if (differs(configuredExtPathCost(this), portStatus()->operExtPathCost())) {
      handleExtPathCost();
   }
}

} // namespace Stp
