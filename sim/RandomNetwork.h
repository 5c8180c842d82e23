// Seeded random networks for the simulator, as a user would build them: 6 to 30
// bridges on a random tree of links with extra links that close loops, parallel links,
// cables looped back into the same bridge, unequal link costs, and phases that fail and
// restore links, cut the root off and change bridge priorities. The same seed and shape
// give the same network everywhere: the generator draws from its own sequence, not from
// the standard library's distributions, whose results differ between libraries.
#pragma once
#include <string>
#include <vector>

#include "sim/Network.h"
#include "sim/Topology.h"

namespace Sim {

// What a network may hold. Each switch turns one kind of link or event on.
struct RandomShape {
   unsigned minBridges = 6;
   unsigned maxBridges = 30;
   bool unequalCosts = true;
   bool parallelLinks = true;
   bool loopedBackCables = true;
   bool linkFailures = true;
   bool partitions = true; // a failed link may split the network
   bool rootLoss = true;
   bool priorityChanges = true;
   bool regions = true; // MSTP: some bridges in a second region

   // "costs,parallel,loopback,failures,partitions,root-loss,priorities,regions" or "all"; a "-"
   // before a name turns it off. Throws TopologyError on an unknown name.
   static RandomShape parse(const std::string& features);
   std::string text() const;
};

Topology randomNetwork(U64 seed, Version version, const RandomShape& shape = {});

// The topology as a file `parseTopology` reads back to the same network.
std::string topologyText(const Topology& topo);

// Which forwarding loops at some instant of a phase count as failures: every one, every
// one but those of stale root information counting to infinity, or none (only the trees
// each phase ends on are checked).
enum class LoopCheck { every, otherThanStaleRoot, finalOnly };

// One random network run through every phase, with the forwarding-loop check at every
// change.
struct RandomRun {
   Topology topo;
   std::vector<PhaseResult> phases;
   bool ok(LoopCheck loops = LoopCheck::every) const;
   // "phase 3 (link-down B4.2): Cist: B7 root port expected B7.2, actual B7.1", or empty.
   std::string firstFailure(LoopCheck loops = LoopCheck::every) const;
};
RandomRun runRandomNetwork(U64 seed, Version version, const RandomShape& shape,
                           const BridgeFactory& factory);

} // namespace Sim
