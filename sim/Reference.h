// What the spanning trees of a topology must come to, computed without the engine: for
// every tree, the root each bridge must know and the port it must reach it through.
//
// A bridge's root priority vector is the best of its own vector and of what each
// neighbour offers over an up link: the neighbour's root vector, named after the
// neighbour and its port, plus the receiving port's cost, and last the receiving port
// itself. Within an MST region the cost is internal; crossing into another region (an
// RSTP or STP bridge is a region of its own) it is external, and the receiving bridge
// becomes the regional root of what it passes on. Each MSTI is computed the same way
// over the links inside its region only. Every derived vector is strictly worse than
// the one it came from, so iterating from the bridges' own vectors reaches the one
// fixed point.
#pragma once
#include <map>
#include <string>

#include "sim/Topology.h"

namespace Sim {

struct ReferenceBridge {
   U64 root = 0;          // the CIST root, or an MSTI's regional root
   U64 regionalRoot = 0;  // CIST only: the root of the bridge's region
   U32 rootPathCost = 0;  // external for the CIST, internal for an MSTI
   unsigned rootPort = 0; // 0 when the bridge is the root (of its region, on the CIST)
};

// Per tree of the checks (0 the CIST, an MSTI id, pvstTree(vlan)), per bridge. A VLAN's
// tree of PVST bridges is computed as the CIST of bridges that are each a region of
// their own, with the VLAN's priority and the VLAN id as system id. Only links whose
// two ends run a tree carry it.
typedef std::map<U16, std::map<std::string, ReferenceBridge>> Reference;

Reference computeReference(const Topology& topo);

// The identifier of a bridge in a tree: its priority for the tree, the tree's id as
// system id, its address.
U64 referenceBridgeId(const BridgeSpec& b, U16 instance);
// The port identifier: default port priority 128, then the port number.
inline U16 referencePortId(unsigned port) { return U16(0x8000 | (port & 0x0FFF)); }

} // namespace Sim
