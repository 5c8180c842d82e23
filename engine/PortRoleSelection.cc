// Port Role Selection (802.1Q-2005 13.33), one machine per tree. It owns the tree's
// root priority vector, root port and root times and every port's designated priority
// vector, designated times and selectedRole, recomputed from the ports' status on each
// run; it keeps nothing of its own. It watches the tree's reselect, set by Port
// Information, a changed bridge identifier or time, or a port facing another region;
// it runs inside the epoch, sets selected on every port, runs Port Information's UPDATE
// for a port with updtInfo, and wakes the tree ports' role transitions.
#include "engine/MstiSm.h"

#include <vector>

#include "engine/MstPortSm.h"
#include "engine/MstSm.h"
#include "engine/MstiPortSm.h"
#include "engine/TreePortHelpers.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

namespace Stp {

namespace {

// A port of the tree being selected, with its status. The tree holds both for the whole
// step: role selection and UPDATE neither add nor remove ports.
struct TreePort {
   MstiPortSm* sm;
   MstiPortStatus* status;
};
using TreePorts = std::vector<TreePort>;

// The tree's ports in its order, walked once for the step's several passes.
TreePorts treePortsOf(const MstiSm* mstiSm) {
   TreePorts ports;
   ports.reserve(mstiSm->mstiPortSms());
   forEachTreePort(mstiSm, [&](MstiPortSm* port) {
      ports.push_back({port, port->mstiPortStatus().ptr()});
   });
   return ports;
}

// A port role selection gives updtInfo, with what UPDATE asks of its vectors: whether
// the designated priority vector is not worse than the port's. Selection compared the
// two already; nothing changes either before UPDATE, in the same step.
struct HandedPort {
   MstiPortSm* sm;
   bool designatedNotWorse;
};
using HandedPorts = std::vector<HandedPort>;

// updtRolesTree over `ports`, handing each port it gives updtInfo to `updtInfoPorts` (in
// the tree's order) instead of writing it, when given.
void selectRoles(MstiSm* mstiSm, const TreePorts& ports, HandedPorts* updtInfoPorts);

// setSelectedTree (802.1Q-2005 13.26): every port takes the role just selected.
void setSelectedTree(MstiSm* mstiSm, const TreePorts& ports) {
   KIV_ASSERT(!mstiSm->msti()->reselect());
   for (const TreePort& p : ports) {
      p.status->selectedIs(true);
      p.sm->epochInc(1);
   }
}

} // namespace

U32 processReselect(MstiSm* mstiSm) {
   MstiStatus* msti = mstiSm->msti().ptr();
   if (!msti->reselect()) return 0;
   msti->reselectIs(false);
   const TreePorts ports = treePortsOf(mstiSm);
   // The ports role selection gives updtInfo, in the tree's order. UPDATE follows in this
   // same step and clears it again, so it is handed over here rather than written and
   // heard twice; a port that UPDATE does not take (not selected) keeps it written.
   HandedPorts updtInfoPorts;
   updtInfoPorts.reserve(ports.size());
   selectRoles(mstiSm, ports, &updtInfoPorts);
   // Every port is listed now; UPDATE only changes what their run will find.
   setSelectedTree(mstiSm, ports);
   auto pending = updtInfoPorts.begin();
   for (const TreePort& p : ports) {
      MstiPortStatus* s = p.status;
      const bool handed = pending != updtInfoPorts.end() && pending->sm == p.sm;
      const bool designatedNotWorse = handed && pending->designatedNotWorse;
      if (handed) ++pending;
      if (s->selected() && handed) {
         updateInfo(p.sm, designatedNotWorse);
      } else if (s->selected() && s->updtInfo()) {
         updateInfo(p.sm);
      } else if (handed) {
         s->updtInfoIs(true);
      }
   }
   for (auto it = mstiSm->outOfDatePortIterator(); it; ++it) {
      Kiv::Ptr<MstiPortSm> port = it.value();
      KIV_TRACE(stpEpochTrace, 5, "Calling doRunSm on MstiPortSm ",
                mstiPortSmTraceName(port.ptr()));
      port->doRunSm();
   }
   return 1;
}

// updtRolesTree (802.1Q-2005 13.26), the ROLE_SELECTION step. It keeps nothing of its own:
// every run recomputes the tree's root, designated information and selected roles from
// the ports' status.

namespace {

using Role = MstiPortStatus::Role;

constexpr U32 maxPathCost = 0xFFFFFFFFu;

// Not in the standard: the sum saturates. A received cost may lie near the top of the
// 32-bit range; a wrapped sum would make a far root look near.
PathCost pathCostSum(PathCost a, PathCost b) {
   U64 sum = U64(a.value()) + b.value();
   return PathCost(sum > maxPathCost ? maxPathCost : U32(sum));
}

// Message age plus one second, rounded to the nearest second, halves up. It saturates:
// wrapping would make nearly expired information look fresh.
TimerVal rootMessageAge(TimerVal age) {
   unsigned seconds = age.seconds() + 1u + (age.fraction() >= 128 ? 1u : 0u);
   return TimerVal(U8(seconds > 255 ? 255 : seconds), 0);
}

// The root's address as published: the CIST root for the CIST, the regional root for an
// MSTI.
Weln::EthAddr publishedRootAddr(const MstiSm* tree) {
   if (!tree->cist()) return tree->msti()->designatedRoot().addr();
   const StpiStatus* stpi = tree->mstSm()->stpiStatus().ptr();
   return stpi ? stpi->cistRoot().addr() : Weln::EthAddr();
}

// The MSTI boundary rule: a port whose CIST information comes from outside the region
// takes, in every MSTI, the role its CIST port has already taken: master for root,
// alternate for alternate. Disabled when the rule does not decide.
Role boundaryRole(const MstiPortSm* port) {
   // The port's tree port in the CIST, as its port machine holds it: the one the CIST
   // lists under the port's name, without a lookup per port and run.
   const MstiPortSm* cistPortSm =
       port->mstPortSm() ? port->mstPortSm()->cistMstiPortSm().ptr() : nullptr;
   KIV_ASSERT(cistPortSm != 0);
   const MstiPortStatus& cist = *cistPortSm->mstiPortStatus();
   if (cist.infoIs() != MstiPortStatus::infoReceived_ || cist.infoInternal()) {
      return MstiPortStatus::disabled_;
   }
   if (cist.role() == MstiPortStatus::root_) return MstiPortStatus::master_;
   if (cist.role() == MstiPortStatus::alternate_) return MstiPortStatus::alternate_;
   return MstiPortStatus::disabled_;
}

PriorityVector rootPathPriorityVector(const MstiSm* tree, const MstiPortSm* port,
                                      const MstiPortStatus& status, const BridgeId& bridgeId) {
   PriorityVector r = status.portPriority();
   if (status.infoInternal()) {
      r.intRootPathCostIs(pathCostSum(r.intRootPathCost(), status.operIntPathCost()));
      return r;
   }
   if (!tree->cist()) return r;
   if (Kiv::Ptr<StpiPortStatus> portStatus = port->portStatus()) {
      r.extRootPathCostIs(pathCostSum(r.extRootPathCost(), portStatus->operExtPathCost()));
   }
   // Seen from outside the region this bridge is the regional root.
   r.regionalRootBridgeIdIs(bridgeId);
   // An MST BPDU from another region carries that region's internal cost, which means
   // nothing here; a received frame must never stop the agent.
   if (r.intRootPathCost() != PathCost(0)) {
      KIV_TRACE(stpTraceHandle(), 2, "Ignoring internal root path cost ", r.intRootPathCost(),
                " from outside the region on ", mstiPortSmTraceName(port));
      r.intRootPathCostIs(PathCost(0));
   }
   return r;
}

// syncMaster (802.1Q-2005 13.26), here over every port of every tree.
void syncAllTrees(MstSm* mstSm) {
   for (auto tree = mstSm->mstiSmIterator(); tree; ++tree) {
      forEachTreePort(tree.value().ptr(), [](MstiPortSm* port) {
         MstiPortStatus* s = port->mstiPortStatus().ptr();
         port->unstableGenIdInc(1);
         s->agreeIs(false);
         s->agreedIs(false);
         s->syncedIs(false);
         s->syncIs(true);
         port->epochInc(1);
      });
   }
}

// "SPANTREE_ROOTCHANGE" when the run moves the root port or changes the root's address.
// The root port compared is the one this run records: a chosen root port that the
// boundary rule makes master or alternate leaves rootPort as it was, and is no move
// (comparing the chosen port instead would report the same change on every run).
void rootChangeLogIfChanged(MstiSm* tree, MstiPortSm* rootPort,
                            const Weln::EthAddr& previousRootAddr) {
   MstiStatus* msti = tree->msti().ptr();
   Kiv::Ptr<MstiPortStatus> previousRootPort = msti->rootPort();
   Kiv::Ptr<MstiPortStatus> recordedRootPort;
   if (rootPort) {
      bool takesRootRole = tree->cist() || boundaryRole(rootPort) == MstiPortStatus::disabled_;
      recordedRootPort = takesRootRole ? rootPort->mstiPortStatus() : previousRootPort;
   }
   Weln::EthAddr rootAddr = publishedRootAddr(tree);
   if (recordedRootPort == previousRootPort && rootAddr == previousRootAddr) return;
   Kiv::log(rootChangeLog, instanceIdToCliName(tree->name(), msti->instanceId()),
            rootPort ? Kiv::String8(rootPort->name()) : Kiv::String8("(none)"),
            rootAddr.stringValue(), Kiv::String8(rootPort ? "" : "(this switch)"));
}

// The bridge's own times as the bridge machine publishes them, checked against the
// standard's limits; without its status, as the configuration gives them.
TimesVector ownBridgeTimes(const MstiSm* tree, const Config& config) {
   const StpiStatus* stpi = tree->mstSm()->stpiStatus().ptr();
   return stpi ? stpi->bridgeTimes() : bridgeTimesOf(config);
}

TimesVector rootTimes(const MstiSm* tree, const MstiPortSm* rootPort, const Config& config) {
   TimesVector t;
   if (!rootPort) {
      if (tree->cist()) {
         TimesVector own = ownBridgeTimes(tree, config);
         t.maxAgeIs(own.maxAge());
         t.forwardDelayIs(own.forwardDelay());
         t.helloTimeIs(own.helloTime());
      }
      t.remainingHopsIs(config.maxHops());
      return t;
   }
   t = rootPort->mstiPortStatus()->portTimes();
   if (tree->cist()) t.messageAgeIs(rootMessageAge(t.messageAge()));
   if (t.remainingHops() > 0) {
      t.remainingHopsIs(U8(t.remainingHops() - 1));
   } else {
      // An MST BPDU from another region brings its own CIST hop count, 0 included, and
      // is recorded as it came; the count stays at 0 instead of wrapping.
      KIV_TRACE(stpTraceHandle(), 2, "No remaining hops on root port ",
                mstiPortSmTraceName(rootPort));
   }
   return t;
}

// Where role selection sets updtInfo: written, or handed to the UPDATE that follows.
// `designatedNotWorse` matters only to a port whose information is its own.
struct UpdtInfoSet {
   HandedPorts* handedTo;
   void operator()(MstiPortSm* port, MstiPortStatus* s, bool designatedNotWorse) const {
      if (!handedTo) {
         s->updtInfoIs(true);
      } else if (handedTo->empty() || handedTo->back().sm != port) {
         handedTo->push_back({port, designatedNotWorse});
      }
   }
};

// Never clears updtInfo.
void setUpdtInfoIfChanged(MstiPortSm* port, MstiPortStatus* s, const UpdtInfoSet& updtInfoSet) {
   const VectorCmpResult cmp = priorityVectorCmp(s->portPriority(), s->designatedPriority());
   if (cmp != vectorCmpEqual || !(s->portTimes() == s->designatedTimes())) {
      updtInfoSet(port, s, cmp != vectorCmpBetter);
   }
}

// The role a port's own information gives it, with its updtInfo.
Role roleOfInfo(MstiSm* tree, MstiPortSm* port, const MstiPortSm* rootPort, MstiPortStatus* s,
                const BridgeId& bridgeId, const UpdtInfoSet& updtInfoSet) {
   // clang-format off
   switch (s->infoIs()) {
   case MstiPortStatus::infoDisabled_:
      return MstiPortStatus::disabled_;
   case MstiPortStatus::infoAged_:
      updtInfoSet(port, s, false);
      return MstiPortStatus::designated_;
   case MstiPortStatus::infoMine_:
      setUpdtInfoIfChanged(port, s, updtInfoSet);
      return MstiPortStatus::designated_;
   case MstiPortStatus::infoReceived_:
      break;
   }
   // clang-format on
   if (port == rootPort) {
      s->updtInfoIs(false);
      tree->msti()->rootPortIs(Kiv::Ptr<MstiPortStatus>(s));
      return MstiPortStatus::root_;
   }
   if (priorityVectorCmp(s->designatedPriority(), s->portPriority()) == vectorCmpBetter) {
      updtInfoSet(port, s, true);
      return MstiPortStatus::designated_;
   }
   s->updtInfoIs(false);
   // Information this very bridge sent through another of its ports makes a backup port.
   return s->portPriority().bridgeId().addr() != bridgeId.addr() ? MstiPortStatus::alternate_
                                                                 : MstiPortStatus::backup_;
}

void selectRoles(MstiSm* mstiSm, const TreePorts& ports, HandedPorts* updtInfoPorts) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   const UpdtInfoSet updtInfoSet{updtInfoPorts};
   MstiStatus* msti = mstiSm->msti().ptr();
   MstSm* mstSm = mstiSm->mstSm();
   Kiv::Ptr<const Config> config = mstSm->config();
   // The supervisor gives every bridge machine its configuration.
   KIV_ASSERT(config != 0);
   StpiStatus* stpiStatus = mstSm->stpiStatus().ptr();
   const bool cist = mstiSm->cist();
   const BridgeId bridgeId = msti->bridgeId();
   KIV_TRACE(stpTraceHandle(), 7, "Running role selection for bridge ", bridgeId, " ",
             mstiSm->name());
   const Weln::EthAddr previousRootAddr = publishedRootAddr(mstiSm);

   // The bridge priority vector; an MSTI's CIST components hold the fixed MSTI values.
   PriorityVector best =
       cist ? PriorityVector(bridgeId, PathCost(0), bridgeId, PathCost(0), bridgeId, PortId())
            : PriorityVector(BridgeId(), PathCost(1), bridgeId, PathCost(0), bridgeId, PortId());
   MstiPortSm* rootPort = nullptr;
   const MstiPortStatus* rootPortStatus = nullptr;
   for (const TreePort& p : ports) {
      MstiPortSm* port = p.sm;
      const MstiPortStatus& s = *p.status;
      KIV_TRACE(stpTraceHandle(), 7, "port priority for interface ", mstiPortSmTraceName(port),
                " is ", s.portPriority(), " infoIs ", s.infoIs());
      // Information this bridge sent is never a way to the root. 802.1Q-2005 13.26.23
      // compares the designated bridge's address alone: a BPDU still in flight from
      // before a priority change carries the old priority, and must not make a port
      // looped back to another of this bridge's ports its root port. Guards, disputed
      // and agree take no part.
      if (s.infoIs() != MstiPortStatus::infoReceived_ ||
          s.portPriority().bridgeId().addr() == bridgeId.addr()) {
         continue;
      }
      PriorityVector r = rootPathPriorityVector(mstiSm, port, s, bridgeId);
      KIV_TRACE(stpTraceHandle(), 7, " root path priority vector for interface ",
                mstiPortSmTraceName(port), " is ", r);
      VectorCmpResult cmp = priorityVectorCmp(r, best);
      // Among equal vectors the lowest own port identifier wins, whatever the visit order.
      if (cmp == vectorCmpBetter ||
          (cmp == vectorCmpEqual && rootPort && s.portId() < rootPortStatus->portId())) {
         best = r;
         rootPort = port;
         rootPortStatus = &s;
      }
   }

   if (cist && stpiStatus) {
      if (best.regionalRootBridgeId() != msti->designatedRoot() &&
          (stpiStatus->cistPathCost() != PathCost(0) || best.extRootPathCost() != PathCost(0))) {
         syncAllTrees(mstSm);
      }
      stpiStatus->cistRootIs(best.cistRootBridgeId());
      stpiStatus->cistPathCostIs(best.extRootPathCost());
   }
   msti->designatedRootIs(best.regionalRootBridgeId());
   msti->rootPathCostIs(best.intRootPathCost());
   rootChangeLogIfChanged(mstiSm, rootPort, previousRootAddr);
   KIV_TRACE(stpTraceHandle(), 7, "Calculated root priority vector is ", best);

   const TimesVector times = rootTimes(mstiSm, rootPort, *config);
   msti->rootTimesIs(times);
   TimesVector designatedTimes = times;
   if (cist) designatedTimes.helloTimeIs(ownBridgeTimes(mstiSm, *config).helloTime());
   for (const TreePort& p : ports) {
      MstiPortStatus* s = p.status;
      PriorityVector designated = best;
      designated.bridgeIdIs(bridgeId);
      designated.portIdIs(s->portId());
      if (!cist) {
         designated.cistRootBridgeIdIs(BridgeId());
         designated.extRootPathCostIs(PathCost(1));
      }
      s->designatedPriorityIs(designated);
      s->designatedTimesIs(designatedTimes);
   }
   if (!rootPort) msti->rootPortIs(nullptr);

   for (const TreePort& p : ports) {
      MstiPortSm* port = p.sm;
      MstiPortStatus* s = p.status;
      Role selectedRole = MstiPortStatus::disabled_;
      if (!cist) {
         selectedRole = boundaryRole(port);
         if (selectedRole != MstiPortStatus::disabled_) setUpdtInfoIfChanged(port, s, updtInfoSet);
      }
      if (selectedRole == MstiPortStatus::disabled_) {
         selectedRole = roleOfInfo(mstiSm, port, rootPort, s, bridgeId, updtInfoSet);
      }
      if (selectedRole != s->selectedRole()) {
         KIV_TRACE(stpTraceHandle(), 5, "Transitioning from ", s->selectedRole(), " to ",
                   selectedRole, " for ", mstiPortSmTraceName(port));
         // A new CIST role of a port facing another region changes what every MSTI of
         // the port may be.
         if (cist && !s->infoInternal()) reselectMstiPorts(port->mstPortSm());
      } else {
         KIV_TRACE(stpTraceHandle(), 7, "Selecting role ", selectedRole, " for ",
                   mstiPortSmTraceName(port));
      }
      s->selectedRoleIs(selectedRole);
   }
}

} // namespace

void updtRolesTree(MstiSm* mstiSm) { selectRoles(mstiSm, treePortsOf(mstiSm), nullptr); }

void reselectMstiPorts(MstPortSm* sm) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!sm) return;
   for (auto it = sm->mstiPortSmIterator(); it; ++it) {
      MstiPortSm* port = it.value().ptr();
      KIV_TRACE(stpTraceHandle(), 5, "Reselecting ", port->mstiSm()->name(), " for ",
                mstiPortSmTraceName(port));
      port->unstableGenIdInc(1);
      port->mstiSm()->msti()->reselectIs(true);
      port->mstiPortStatus()->selectedIs(false);
      port->epochInc(1);
   }
}

} // namespace Stp
