// Checks of a converged network. Each returns one line per finding, naming the tree, the
// bridge and port, what was expected and what was found; no finding means it holds.
#pragma once
#include <string>
#include <vector>

#include "sim/Reference.h"
#include "sim/SimBridge.h"
#include "sim/Topology.h"

namespace Sim {

typedef std::vector<std::string> Findings;

// In every tree, within each part of the network its bridges can reach over up links (for
// an MSTI: inside its region): all bridges know one root; every bridge but that root has
// exactly one root port and the root none; the links forwarding at both ends form no
// loop and join all those bridges.
Findings checkInvariants(const Topology& topo, const std::vector<BridgeView>& views);

// The part of the invariants that must hold at every instant, converged or not: no
// tree forwards around a loop. Each loop is labelled with its cause: stale root
// information counting to infinity (a bridge on the loop knows a root that no bridge it
// reaches holds), or other.
Findings checkNoForwardingLoop(const Topology& topo, const std::vector<BridgeView>& views);
// The loop of the finding is one of stale root information counting to infinity.
bool staleRootLoop(const std::string& finding);

// Every bridge's root (and, on an MSTP bridge, its CIST regional root) and root port are
// those of the reference computation.
Findings checkReference(const Topology& topo, const Reference& ref,
                        const std::vector<BridgeView>& views);

// The `expect` lines of one phase; `version` is what the bridges were told to run.
Findings checkExpectations(const Topology& topo, size_t phase, Version version,
                           const std::vector<BridgeView>& views, double convergedAfter);

std::string treeName(U16 instance);

} // namespace Sim
