#include "sim/Reference.h"

#include <compare>
#include <vector>

namespace Sim {

U64 referenceBridgeId(const BridgeSpec& b, U16 instance) {
   if (isPvstTree(instance)) {
      // A VLAN's tree: the VLAN's priority, the VLAN id as system id.
      U16 vlan = viewTree(instance);
      auto p = b.vlanPriority.find(vlan);
      return bridgeIdValue(U16((p != b.vlanPriority.end() ? p->second : b.priority) + vlan),
                           b.address);
   }
   return bridgeIdValue(U16(b.instancePriority(instance) + instance), b.address);
}

namespace {

// Components in comparison order (802.1Q-2005 13.10); an MSTI leaves root and
// external cost at 0.
struct Vector {
   U64 root = 0;
   U32 extCost = 0;
   U64 regionalRoot = 0;
   U32 intCost = 0;
   U64 designatedBridge = 0;
   U16 designatedPort = 0;
   U16 receivingPort = 0;
   unsigned via = 0; // the receiving port's number, 0 for the bridge's own vector

   auto operator<=>(const Vector& o) const {
      // clang-format off
      return std::tie(root, extCost, regionalRoot, intCost, designatedBridge, designatedPort,
                      receivingPort) <=>
             std::tie(o.root, o.extCost, o.regionalRoot, o.intCost, o.designatedBridge,
                      o.designatedPort, o.receivingPort);
      // clang-format on
   }
};

struct Edge {
   size_t from; // the neighbour offering its vector
   unsigned fromPort;
   size_t to; // the receiving bridge
   unsigned toPort;
   U32 cost;
   bool internal; // both ends in one MST region
};

std::vector<Edge> edges(const Topology& topo, U16 tree) {
   std::vector<Edge> out;
   auto index = [&](const std::string& name) {
      for (size_t i = 0; i < topo.bridges.size(); ++i) {
         if (topo.bridges[i].name == name) return i;
      }
      return topo.bridges.size();
   };
   for (const auto& l : topo.links) {
      if (!topo.carriesTree(l, tree)) continue;
      size_t a = index(l.a.bridge), b = index(l.b.bridge);
      bool internal = topo.bridges[a].sameRegion(topo.bridges[b]);
      out.push_back({a, l.a.port, b, l.b.port, l.cost, internal});
      out.push_back({b, l.b.port, a, l.a.port, l.cost, internal});
   }
   return out;
}

// The fixed point of the bridges' root vectors; `instance` 0 is the CIST, and a VLAN's
// tree of PVST bridges is solved as a CIST whose every bridge is a region of its own.
std::vector<Vector> solve(const Topology& topo, const std::vector<Edge>& links, U16 instance,
                          const std::vector<bool>& member) {
   size_t n = topo.bridges.size();
   std::vector<U64> id(n);
   std::vector<Vector> best(n);
   const bool cist = instance == 0 || isPvstTree(instance);
   for (size_t i = 0; i < n; ++i) {
      id[i] = referenceBridgeId(topo.bridges[i], instance);
      Vector& own = best[i];
      own.root = cist ? id[i] : 0;
      own.regionalRoot = id[i];
      own.designatedBridge = id[i];
   }
   // Each pass settles at least one more bridge for good; n + 1 passes always suffice.
   for (size_t pass = 0; pass <= n; ++pass) {
      bool changed = false;
      std::vector<Vector> next(n);
      for (size_t i = 0; i < n; ++i) {
         next[i] = Vector{cist ? id[i] : 0, 0, id[i], 0, id[i], 0, 0, 0};
      }
      for (const Edge& e : links) {
         if (!member[e.from] || !member[e.to]) continue;
         if (!cist && !e.internal) continue;
         Vector v = best[e.from];
         v.designatedBridge = id[e.from];
         v.designatedPort = referencePortId(e.fromPort);
         if (e.internal) {
            v.intCost += e.cost;
         } else {
            v.extCost += e.cost;
            v.regionalRoot = id[e.to];
            v.intCost = 0;
         }
         v.receivingPort = referencePortId(e.toPort);
         v.via = e.toPort;
         if (v < next[e.to]) next[e.to] = v;
      }
      for (size_t i = 0; i < n; ++i) {
         if ((next[i] <=> best[i]) != 0 || next[i].via != best[i].via) changed = true;
      }
      best = next;
      if (!changed) break;
   }
   return best;
}

} // namespace

Reference computeReference(const Topology& topo) {
   Reference ref;
   size_t n = topo.bridges.size();
   // An MSTI lives in the bridges of one region; different regions with the same MSTI
   // id are separate trees, solved together since no internal link joins them. A
   // silent bridge still counts here: its links carry no tree, so it stands alone.
   std::map<U16, std::vector<bool>> members;
   for (size_t i = 0; i < n; ++i) {
      const BridgeSpec& b = topo.bridges[i];
      for (U16 tree : b.trees()) {
         U16 key = b.pvst ? pvstTree(tree) : tree;
         if (!b.inTree(key)) continue;
         auto& m = members[key];
         m.resize(n, false);
         m[i] = true;
      }
   }
   for (const auto& [key, member] : members) {
      auto tree = solve(topo, edges(topo, key), key, member);
      const bool cist = key == 0 || isPvstTree(key);
      for (size_t i = 0; i < n; ++i) {
         if (!member[i]) continue;
         ReferenceBridge& r = ref[key][topo.bridges[i].name];
         r.root = cist ? tree[i].root : tree[i].regionalRoot;
         r.regionalRoot = tree[i].regionalRoot;
         r.rootPathCost = cist ? tree[i].extCost : tree[i].intCost;
         r.rootPort = tree[i].via;
      }
   }
   return ref;
}

} // namespace Sim
