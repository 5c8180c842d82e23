/*
 * Judges a simulated network by comparing what its bridges report with the topology, with a
 * computed reference and with written expectations, and returns one line of text per disagreement.
 * For the structural checks, scope() picks the bridges and links of a tree, a union-find groups
 * the bridges that links join, and forwardingLoops() adds the forwarding links one at a time to
 * catch loops. The reference and expectation checks compare reported values directly. In all of
 * them views[i] must be the view of topo.bridges[i], so the caller passes one view per bridge in
 * the same order.
 */
#include "sim/Invariants.h"

#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>

namespace Sim {

// Instance 0 gives "Cist", instance 3 gives "Mst3", and the PVST tree of VLAN 10 gives "Vl10".
std::string treeName(U16 instance) {
   if (isPvstTree(instance)) return "Vl" + std::to_string(viewTree(instance));
   return instance == 0 ? "Cist" : "Mst" + std::to_string(instance);
}

// Returns the first root port, or 0 for none, so 0 cannot serve as a real port number. A tree with
// two root ports still yields one; checkInvariants() counts them itself.
unsigned TreeView::rootPort() const {
   for (const auto& p : ports) {
      if (p.role == Role::root) return p.port;
   }
   return 0;
}

// Null when the view lists no such port. The pointer leads into the view's own vector and holds
// only while that is unchanged.
const PortView* TreeView::port(unsigned number) const {
   for (const auto& p : ports) {
      if (p.port == number) return &p;
   }
   return nullptr;
}

const TreeView* BridgeView::tree(U16 instance) const {
   for (const auto& t : trees) {
      if (t.instance == instance) return &t;
   }
   return nullptr;
}

namespace {

// Groups bridge indexes into joined sets. A representative can change with any join(), so compare
// find() results only when no join comes between them.
class UnionFind {
public:
   explicit UnionFind(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
   // Follows parents to the representative and shortens the chain on the way. With 3 -> 2 -> 1 ->
   // 0, find(3) points 3 at 1, steps to 1, then reaches 0.
   size_t find(size_t i) {
      while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
      return i;
   }
   // False when a and b were joined already.
   bool join(size_t a, size_t b) {
      a = find(a);
      b = find(b);
      if (a == b) return false;
      parent_[a] = b;
      return true;
   }

private:
   // An element that is its own parent represents its set.
   std::vector<size_t> parent_;
};

std::string portText(const std::string& bridge, unsigned port) {
   return bridge + "." + std::to_string(port);
}

// The bridges of one tree and the links the tree spans.
struct TreeScope {
   // By bridge index. Silent bridges are left out even when configured for the tree.
   std::vector<bool> member;
   std::vector<size_t> links; // indexes into topo.links: up, both ends members
};

TreeScope scope(const Topology& topo, U16 instance) {
   TreeScope s;
   size_t n = topo.bridges.size();
   s.member.assign(n, false);
   for (size_t i = 0; i < n; ++i) {
      s.member[i] = topo.bridges[i].inTree(instance) && !topo.bridges[i].silent;
   }
   for (size_t l = 0; l < topo.links.size(); ++l) {
      if (topo.carriesTree(topo.links[l], instance)) s.links.push_back(l);
   }
   return s;
}

// Gives bridges.size() for an unknown name. Callers here use the result as an index, so the names
// they pass must be those of bridges in the topology.
size_t bridgeIndex(const Topology& topo, const std::string& name) {
   for (size_t i = 0; i < topo.bridges.size(); ++i) {
      if (topo.bridges[i].name == name) return i;
   }
   return topo.bridges.size();
}

// A missing tree or port counts as not forwarding, so callers may pass null.
bool forwarding(const TreeView* tree, unsigned port) {
   const PortView* p = tree ? tree->port(port) : nullptr;
   return p && p->state == PortState::forwarding;
}

// Joins the bridges of every link forwarding at both ends; a link whose ends are
// joined already closes a loop. With `cause`, each loop is labelled by what keeps it.
void forwardingLoops(const Topology& topo, const std::string& tree, const TreeScope& s,
                     const std::vector<const TreeView*>& trees, UnionFind& parts, Findings& out,
                     const std::function<std::string(size_t)>& cause = {}) {
   for (size_t l : s.links) {
      const LinkSpec& link = topo.links[l];
      size_t a = bridgeIndex(topo, link.a.bridge), b = bridgeIndex(topo, link.b.bridge);
      // One end that does not forward is enough to break a loop, so such a link joins nothing.
      if (!forwarding(trees[a], link.a.port) || !forwarding(trees[b], link.b.port)) continue;
      // In a triangle A-B, B-C, C-A with every port forwarding, the first two links join all three
      // bridges and C-A is reported. Which link gets the blame depends on the order in the
      // topology.
      if (!parts.join(a, b)) {
         std::string finding =
             tree + ": forwarding link " + link.a.text() + "-" + link.b.text() + " closes a loop";
         if (cause) finding.append(" ").append(cause(l));
         out.push_back(std::move(finding));
      }
   }
}

// The bridges of the loop that the forwarding link `closing` closes: its ends and the
// path between them over the other links forwarding at both ends.
std::vector<size_t> loopBridges(const Topology& topo, const TreeScope& s,
                                const std::vector<const TreeView*>& trees, size_t closing) {
   // A breadth-first search from one end of the closing link to the other. In `from`, n means not
   // reached yet; otherwise it holds the bridge the search came from.
   size_t n = topo.bridges.size();
   size_t a = bridgeIndex(topo, topo.links[closing].a.bridge);
   size_t b = bridgeIndex(topo, topo.links[closing].b.bridge);
   std::vector<size_t> from(n, n);
   std::vector<size_t> queue{a};
   // The start is its own predecessor, which marks it as reached.
   from[a] = a;
   // The vector grows while `at` walks it, and the search ends as soon as the far end is reached.
   for (size_t at = 0; at < queue.size() && from[b] == n; ++at) {
      for (size_t l : s.links) {
         // Without this the search would cross the closing link itself and miss the rest of the
         // loop.
         if (l == closing) continue;
         const LinkSpec& link = topo.links[l];
         size_t x = bridgeIndex(topo, link.a.bridge), y = bridgeIndex(topo, link.b.bridge);
         if (!forwarding(trees[x], link.a.port) || !forwarding(trees[y], link.b.port)) continue;
         // Links may be written in either direction: turn this one so that x is the bridge being
         // expanded. If x still differs, the link does not touch that bridge.
         if (x != queue[at]) std::swap(x, y);
         if (x != queue[at] || from[y] != n) continue;
         from[y] = x;
         queue.push_back(y);
      }
   }
   std::vector<size_t> path;
   // Walks back from the far end to the start. For the triangle above, closing C-A starts at C and
   // yields A, B, C. The path is empty if the far end was never reached.
   for (size_t i = b; from[i] != n; i = from[i]) {
      path.push_back(i);
      if (i == a) break;
   }
   return path;
}

} // namespace

// Left without its closing bracket because loopCause() appends the details and the bracket.
// staleRootLoop() recognizes a finding by this text, so both must use the same constant.
const char* const staleRootLabel = "(stale root: count to infinity";

bool staleRootLoop(const std::string& finding) {
   return finding.find(staleRootLabel) != std::string::npos;
}

namespace {

// A loop is one of stale root information counting to infinity when a bridge on it
// still knows as its root a bridge identifier that no bridge it can reach holds (the
// root left, or changed its priority), or knows the root it should at a lower cost than
// any path there is (information from before a link failed, going round); any other loop
// is labelled "other".
std::string loopCause(const Topology& topo, const TreeScope& s,
                      const std::vector<const TreeView*>& trees, U16 instance, size_t closing) {
   size_t n = topo.bridges.size();
   // Reach follows the tree's links whatever the port states, since information can travel over
   // blocked ports too.
   UnionFind reach(n);
   for (size_t l : s.links) {
      reach.join(bridgeIndex(topo, topo.links[l].a.bridge),
                 bridgeIndex(topo, topo.links[l].b.bridge));
   }
   std::optional<Reference> ref;
   for (size_t i : loopBridges(topo, s, trees, closing)) {
      const std::string& name = topo.bridges[i].name;
      // The view is not null here: a bridge gets on the loop only through a forwarding port, which
      // needs a tree.
      U64 root = trees[i]->root;
      bool held = false;
      for (size_t j = 0; j < n && !held; ++j) {
         // A silent bridge does not count as holder of the root, since it is no member of the
         // tree.
         held = s.member[j] && reach.find(j) == reach.find(i) &&
                referenceBridgeId(topo.bridges[j], instance) == root;
      }
      if (!held) {
         return std::string(staleRootLabel) + ": " + name + " knows root " + bridgeIdText(root) +
                ")";
      }
      // Computed at most once, and only when a bridge's root does have a holder.
      if (!ref) ref = computeReference(topo);
      auto tree = ref->find(instance);
      if (tree == ref->end()) continue;
      auto want = tree->second.find(name);
      // Costs are compared only toward the same root; toward different roots they say nothing
      // about age.
      if (want == tree->second.end() || want->second.root != root) continue;
      // A cost below the shortest path cannot come from the present links: 20000 known where the
      // reference has 40000 is left over from before. A higher cost is not taken as a sign.
      if (trees[i]->rootPathCost < want->second.rootPathCost) {
         return std::string(staleRootLabel) + ": " + name + " knows root " + bridgeIdText(root) +
                " at cost " + std::to_string(trees[i]->rootPathCost) + ", the shortest path is " +
                std::to_string(want->second.rootPathCost) + ")";
      }
   }
   return "(other)";
}

// PVST VLANs go through pvstTree(), so VLAN 10 and MST instance 10 remain two trees. The set
// removes duplicates among the bridges.
std::set<U16> instancesOf(const Topology& topo) {
   std::set<U16> ids;
   for (const auto& b : topo.bridges) {
      for (U16 k : b.trees()) ids.insert(b.pvst ? pvstTree(k) : k);
   }
   return ids;
}

} // namespace

Findings checkInvariants(const Topology& topo, const std::vector<BridgeView>& views) {
   Findings out;
   size_t n = topo.bridges.size();
   for (U16 instance : instancesOf(topo)) {
      const std::string tree = treeName(instance);
      TreeScope s = scope(topo, instance);
      std::vector<const TreeView*> trees(n, nullptr);
      for (size_t i = 0; i < n; ++i) {
         if (!s.member[i]) continue;
         trees[i] = views[i].tree(viewTree(instance));
         // Reported once here; the bridge is then left out of the parts, so it causes no further
         // root or joining findings.
         if (!trees[i]) out.push_back(tree + ": " + topo.bridges[i].name + " has no such tree");
      }

      // The parts of the network the tree must span.
      UnionFind reach(n);
      for (size_t l : s.links) {
         reach.join(bridgeIndex(topo, topo.links[l].a.bridge),
                    bridgeIndex(topo, topo.links[l].b.bridge));
      }
      // Keyed by representative, which is settled because all joins are done. A bridge with no
      // links in the tree forms a part of its own and is expected to be its own root.
      std::map<size_t, std::vector<size_t>> parts;
      for (size_t i = 0; i < n; ++i) {
         if (s.member[i] && trees[i]) parts[reach.find(i)].push_back(i);
      }

      for (const auto& [key, part] : parts) {
         // The first bridge of the part is the yardstick. A finding shows that two bridges
         // disagree, not which is right: if the first of four is the odd one, the other three are
         // reported.
         U64 root = trees[part.front()]->root;
         for (size_t i : part) {
            if (trees[i]->root != root) {
               out.push_back(tree + ": " + topo.bridges[i].name + " knows root " +
                             bridgeIdText(trees[i]->root) + ", " + topo.bridges[part.front()].name +
                             " knows " + bridgeIdText(root));
            }
         }
         for (size_t i : part) {
            // The root must have no root port and every other bridge exactly one.
            bool isRoot = referenceBridgeId(topo.bridges[i], instance) == root;
            size_t rootPorts = 0;
            for (const auto& p : trees[i]->ports) rootPorts += p.role == Role::root;
            if (isRoot && rootPorts != 0) {
               out.push_back(tree + ": root bridge " + topo.bridges[i].name + " has root port " +
                             portText(topo.bridges[i].name, trees[i]->rootPort()));
            } else if (!isRoot && rootPorts != 1) {
               out.push_back(tree + ": " + topo.bridges[i].name + " has " +
                             std::to_string(rootPorts) + " root ports, expected 1");
            }
         }
      }

      UnionFind forwardingParts(n);
      // Besides reporting loops, this fills forwardingParts, which the next loop reads, so it has
      // to run first.
      forwardingLoops(topo, tree, s, trees, forwardingParts, out);
      for (const auto& [key, part] : parts) {
         for (size_t i : part) {
            // Together with the loop check this asks for a spanning tree in each part. If only A-B
            // forwards among A, B and C, then C is reported.
            if (forwardingParts.find(i) != forwardingParts.find(part.front())) {
               out.push_back(tree + ": forwarding ports do not join " + topo.bridges[i].name +
                             " to " + topo.bridges[part.front()].name);
            }
         }
      }
   }
   return out;
}

// Asks less than checkInvariants(): differing roots, wrong root port counts and unjoined bridges
// are no findings here, and each loop gets its cause.
Findings checkNoForwardingLoop(const Topology& topo, const std::vector<BridgeView>& views) {
   Findings out;
   size_t n = topo.bridges.size();
   for (U16 instance : instancesOf(topo)) {
      TreeScope s = scope(topo, instance);
      std::vector<const TreeView*> trees(n, nullptr);
      for (size_t i = 0; i < n; ++i) {
         // A missing tree stays null and counts as not forwarding, without a finding.
         if (s.member[i]) trees[i] = views[i].tree(viewTree(instance));
      }
      UnionFind parts(n);
      forwardingLoops(topo, treeName(instance), s, trees, parts, out,
                      [&](size_t closing) { return loopCause(topo, s, trees, instance, closing); });
   }
   return out;
}

Findings checkReference(const Topology& topo, const Reference& ref,
                        const std::vector<BridgeView>& views) {
   Findings out;
   for (const auto& [instance, bridges] : ref) {
      const std::string tree = treeName(instance);
      for (size_t i = 0; i < topo.bridges.size(); ++i) {
         auto it = bridges.find(topo.bridges[i].name);
         // Bridges for which the reference has no entry in this tree are skipped, as are silent
         // ones.
         if (it == bridges.end() || topo.bridges[i].silent) continue;
         const ReferenceBridge& want = it->second;
         const TreeView* got = views[i].tree(viewTree(instance));
         const std::string& name = topo.bridges[i].name;
         if (!got) {
            out.push_back(tree + ": " + name + " has no such tree");
            continue;
         }
         if (got->root != want.root) {
            out.push_back(tree + ": " + name + " root expected " + bridgeIdText(want.root) +
                          ", actual " + bridgeIdText(got->root));
         }
         // The regional root is compared only in the CIST of MSTP bridges; elsewhere a difference
         // is not reported.
         if (instance == 0 && topo.bridges[i].version == Version::mstp &&
             got->regionalRoot != want.regionalRoot) {
            out.push_back(tree + ": " + name + " regional root expected " +
                          bridgeIdText(want.regionalRoot) + ", actual " +
                          bridgeIdText(got->regionalRoot));
         }
         if (got->rootPort() != want.rootPort) {
            // Port 0 prints as "none", so an unexpected root port 2 on bridge B reads "expected
            // none, actual B.2".
            auto text = [&](unsigned p) { return p ? portText(name, p) : std::string("none"); };
            out.push_back(tree + ": " + name + " root port expected " + text(want.rootPort) +
                          ", actual " + text(got->rootPort()));
         }
      }
   }
   return out;
}

Findings checkExpectations(const Topology& topo, size_t phase, Version version,
                           const std::vector<BridgeView>& views, double convergedAfter) {
   Findings out;
   for (const auto& x : topo.expectations) {
      // An expectation without `only` applies to every version.
      if (x.phase != phase || (x.only && *x.only != version)) continue;
      std::string where = topo.source + ":" + std::to_string(x.line) + ": ";
      if (x.kind == Expectation::Kind::convergeWithin) {
         // The limit itself passes: converging after exactly 2 s meets "within 2 s".
         if (convergedAfter > x.seconds) {
            std::ostringstream s;
            s << where << "converged after " << convergedAfter << " s, expected within "
              << x.seconds << " s";
            out.push_back(s.str());
         }
         // A time limit concerns the whole network, so the port checks below do not apply to it.
         continue;
      }
      const BridgeSpec* b = topo.bridge(x.port.bridge);
      if (!b->inTree(x.instance)) continue; // an expectation on a bridge not running the tree
      size_t i = bridgeIndex(topo, x.port.bridge);
      const TreeView* t = views[i].tree(viewTree(x.instance));
      // A missing tree and a missing port both end as null and share the "port not found" text.
      const PortView* p = t ? t->port(x.port.port) : nullptr;
      std::string tree = treeName(x.instance);
      if (!p) {
         out.push_back(where + tree + ": " + x.port.text() + " expected " + roleName(x.role) +
                       ", port not found");
      } else if (p->role != x.role) {
         out.push_back(where + tree + ": " + x.port.text() + " role expected " + roleName(x.role) +
                       ", actual " + roleName(p->role));
      }
   }
   return out;
}

} // namespace Sim
