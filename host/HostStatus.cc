// What "show" prints: per tree the root, root port and cost and the bridge's own
// identifier and times; per port the role, state, cost, port identifier, link type, edge,
// the guards' inconsistencies, the BPDU counters and the last topology change.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

#include "host/HostSwitch.h"
#include "kiv/Activity.h"
#include "model/InstanceNames.h"
#include "sim/Json.h"
#include "sim/Topology.h"

namespace Host {

namespace {

// Written into `out`, whose room is kept from one tree to the next.
void idTextIs(const Stp::BridgeId& id, std::string& out) {
   // The priority and the system id are added, as one 16-bit field of the bridge id carries both:
   // 32768 with system id 10 prints as "32778.". The MAC text then starts at text + n, over the
   // terminating zero.
   char text[16 + macTextSize];
   int n = snprintf(text, 16, "%u.", unsigned(id.priority().value() + id.systemId().value()));
   out.assign(text, macTextAt(id.addr().toU64(), text + n));
}

void portIdTextIs(const Stp::PortId& id, std::string& out) {
   // Priority and number with a dot between, so priority 128 and port 3 give "128.3".
   char text[16];
   snprintf(text, sizeof text, "%u.%u", unsigned(id.priority().value()),
            unsigned(id.number().value()));
   out = text;
}

// One line of a tree's port table. The name is borrowed from the port's runtime entry and the
// strings of the other pointers are not owned either, so a row is good only while the callback
// that gets it runs.
struct PortRow {
   const std::string* name = nullptr;
   const char* role = "";
   const char* state = "";
   const char* link = "";
   std::string portId;
   U32 cost = 0;
   bool edge = false;
   std::vector<std::string> inconsistent;
   // What the port's socket carried since the link came up: its filter passes only
   // frames to the BPDU group addresses.
   U64 framesRx = 0, framesTx = 0;
   bool errdisabled = false;
};

// `root` is the root of the whole network and `regionalRoot` the one inside the region; they
// differ only for the CIST. An empty `rootPort` means that the tree has none.
struct TreeRow {
   U16 instance = 0;
   std::string root, bridge, regionalRoot, rootPort;
   U32 rootCost = 0, internalCost = 0;
   U32 topologyChanges = 0;
   // In seconds. Negative means that no change is known: the text then leaves the part out and the
   // JSON writes null.
   double lastChangeAgo = -1;
   std::string lastChangePort;
   std::vector<PortRow> ports;
};

} // namespace

// Every tree of every instance set, the CIST first, then the MSTIs (or VLANs) ascending
// whatever order the status keeps them in, each with the configured ports in file order.
// One row is filled again for each tree: the status of thousands of trees is made often
// (the status file), and its strings keep their room.
static void forEachTree(const Stp::Status* status, const HostConfig& config,
                        const std::map<std::string, HostSwitch::PortRuntime>& ports,
                        const std::function<void(const TreeRow&)>& show) {
   // Without a status `show` is never called: the text ends after its heading line and the JSON
   // has an empty array of trees.
   if (!status) return;
   // Borrowed pointers into the status, collected first because the iteration order is not the
   // order to show.
   struct Tree {
      U16 instance;
      const Stp::StpiStatus* stpi;
      const Stp::MstiStatus* tree;
      bool cist;
   };
   std::vector<Tree> trees;
   for (auto set = status->stpiStatusIter(); set; ++set) {
      const Stp::StpiStatus* stpi = set.value().ptr();
      // Each PVST tree is the CIST of its own instance set.
      bool pvst = set.key() != Kiv::Name(Stp::mstStpiName);
      for (auto it = stpi->mstiStatusIter(); it; ++it) {
         U16 instance = it.value()->instanceId();
         trees.push_back({instance, stpi, it.value().ptr(), instance == 0 || pvst});
      }
   }
   // Instances met as 10, 0, 2 are shown as 0, 2, 10.
   std::stable_sort(trees.begin(), trees.end(),
                    [](const Tree& a, const Tree& b) { return a.instance < b.instance; });
   // Looked up once rather than for each tree. A configured port without a runtime entry is left
   // out.
   std::vector<const HostSwitch::PortRuntime*> configured;
   for (const PortSettings& settings : config.ports) {
      auto runtime = ports.find(settings.name);
      if (runtime != ports.end()) configured.push_back(&runtime->second);
   }
   TreeRow row;
   // Row i stands for configured[i] in all trees, so each field has to be set again below or it
   // would show the value of the tree before.
   row.ports.resize(configured.size());
   for (const Tree& tree : trees) {
      const Stp::StpiStatus* stpi = tree.stpi;
      const Stp::MstiStatus* t = tree.tree;
      row.instance = tree.instance;
      // The CIST's root lies possibly outside the region and is kept by the instance set; the
      // tree's own designated root is then the regional one. For an MSTI both strings come out the
      // same.
      idTextIs(tree.cist ? stpi->cistRoot() : t->designatedRoot(), row.root);
      idTextIs(t->designatedRoot(), row.regionalRoot);
      idTextIs(t->bridgeId(), row.bridge);
      // The same split for the cost: external for the CIST, internal for an MSTI.
      row.rootCost = tree.cist ? stpi->cistPathCost().value() : t->rootPathCost().value();
      row.internalCost = t->rootPathCost().value();
      row.rootPort.clear();
      if (t->rootPort()) row.rootPort = t->rootPort()->name();
      row.topologyChanges = t->tcnCount();
      // Both times are of the Kiv::now() clock: a change at 100.0 seen at 112.5 gives 12.5. A time
      // of zero is taken as no change.
      row.lastChangeAgo = t->lastTopologyChange() > 0 ? Kiv::now() - t->lastTopologyChange() : -1;
      row.lastChangePort = t->lastTopologyChangePort();
      for (size_t i = 0; i < configured.size(); ++i) {
         const HostSwitch::PortRuntime& p = *configured[i];
         PortRow& pr = row.ports[i];
         pr.name = &p.name;
         pr.errdisabled = p.errdisabled;
         pr.framesRx = p.pam ? p.pam->rxFrames() : 0;
         pr.framesTx = p.pam ? p.pam->txFrames() : 0;
         // Cleared before the early `continue` below, which sets only role and state.
         pr.link = "";
         pr.portId.clear();
         pr.cost = 0;
         pr.edge = false;
         pr.inconsistent.clear();
         auto s = t->mstiPortStatus(p.name);
         // The port takes no part in this tree, so its role and state are made up from the runtime
         // entry: link up gives "discarding", link down "down".
         if (!s) {
            pr.role = p.errdisabled ? "err-disabled" : "disabled";
            pr.state = p.up ? "discarding" : "down";
            continue;
         }
         auto sp = stpi->stpiPortStatus(p.name);
         pr.role = Sim::roleName(Sim::Role(U8(s->role())));
         pr.state = Sim::portStateName(Sim::PortState(U8(s->state())));
         portIdTextIs(s->portId(), pr.portId);
         // The external cost belongs to the port in the instance set. If that entry is missing,
         // the internal cost stands in, and edge and link keep the blanks set above.
         pr.cost = tree.cist && sp ? sp->operExtPathCost().value() : s->operIntPathCost().value();
         if (sp) {
            pr.edge = sp->operEdgePort();
            pr.link = sp->operPointToPointMac() ? "p2p" : "shared";
            if (sp->mstPvstBorderIncon()) pr.inconsistent.push_back("pvst-border");
         }
         if (s->rootGuardInconsistent()) pr.inconsistent.push_back("root");
         if (s->loopGuardInconsistent()) pr.inconsistent.push_back("loop");
         if (s->bridgeAssureInconsistent()) pr.inconsistent.push_back("bridge-assurance");
      }
      show(row);
   }
}

std::string HostSwitch::showText() const {
   std::ostringstream out;
   const BridgeSettings& b = config_.bridge;
   out << "Spanning tree protocol " << protocolName(b.protocol) << ", hello time " << b.helloTime
       << " s, max age " << b.maxAge << " s, forward delay " << b.forwardDelay
       << " s, transmit hold count " << b.txHoldCount << "\n";
   // The pointer returned by status() lives until the end of this whole statement, thus through
   // all the callbacks.
   forEachTree(status().ptr(), config_, ports_, [&](const TreeRow& t) {
      out << "\n"
          << (b.protocol == Protocol::pvst ? "VLAN" + std::to_string(t.instance)
              : t.instance == 0            ? std::string("CIST")
                                           : "MST" + std::to_string(t.instance))
          << "\n";
      out << "  Root ID       " << t.root;
      // Both texts come from idTextIs(), so equal texts mean equal priority sum and MAC.
      if (t.root == t.bridge) out << "  (this bridge is the root)";
      out << "\n";
      out << "  Root port     " << (t.rootPort.empty() ? "none" : t.rootPort) << ", root cost "
          << t.rootCost << "\n";
      if (t.instance == 0 && b.protocol == Protocol::mstp) {
         out << "  Regional root " << t.regionalRoot << ", internal cost " << t.internalCost
             << "\n";
      }
      out << "  Bridge ID     " << t.bridge << "\n";
      out << "  Topology changes " << t.topologyChanges;
      if (t.lastChangeAgo >= 0) {
         char ago[32];
         snprintf(ago, sizeof ago, "%.1f", t.lastChangeAgo);
         out << ", last " << ago << " s ago";
         if (!t.lastChangePort.empty()) out << " on " << t.lastChangePort;
      }
      out << "\n\n";
      char line[256];
      // The widths have to match those of the row format below. They pad but do not cut: an
      // interface name of 15 characters pushes the rest of its line to the right.
      snprintf(line, sizeof line, "  %-12s %-11s %-11s %10s %-8s %-7s %-5s %-14s %s\n", "Interface",
               "Role", "State", "Cost", "Port ID", "Link", "Edge", "Inconsistent", "BPDUs tx/rx");
      out << line;
      for (const PortRow& p : t.ports) {
         std::string inconsistent;
         // "root" and "loop" become "root,loop"; no comma goes before the first.
         for (const auto& i : p.inconsistent) inconsistent += (inconsistent.empty() ? "" : ",") + i;
         snprintf(line, sizeof line, "  %-12s %-11s %-11s %10u %-8s %-7s %-5s %-14s %u/%u\n",
                  p.name->c_str(), p.role, p.state, p.cost, p.portId.c_str(), p.link,
                  p.edge ? "yes" : "no", inconsistent.empty() ? "-" : inconsistent.c_str(),
                  unsigned(p.framesTx), unsigned(p.framesRx));
         out << line;
      }
   });
   return out.str();
}

// Fills the same rows as showText() but keeps numbers as numbers. The regional root is given for
// instance 0 under any protocol, while the text prints it for MSTP only.
std::string HostSwitch::showJson() const {
   Sim::Json j;
   const BridgeSettings& b = config_.bridge;
   j.beginObject();
   j.key("protocol").value(protocolName(b.protocol));
   j.key("helloTime").value(U64(b.helloTime));
   j.key("maxAge").value(U64(b.maxAge));
   j.key("forwardDelay").value(U64(b.forwardDelay));
   j.key("txHoldCount").value(U64(b.txHoldCount));
   j.key("trees").beginArray();
   forEachTree(status().ptr(), config_, ports_, [&](const TreeRow& t) {
      j.beginObject();
      j.key("instance").value(U64(t.instance));
      j.key("root").value(t.root);
      j.key("bridge").value(t.bridge);
      if (t.instance == 0) j.key("regionalRoot").value(t.regionalRoot);
      // The key is already written here, so both branches have to write exactly one value.
      j.key("rootPort");
      if (t.rootPort.empty()) j.null();
      else j.value(t.rootPort);
      j.key("rootCost").value(U64(t.rootCost));
      j.key("topologyChanges").value(U64(t.topologyChanges));
      j.key("lastTopologyChangeAgo");
      if (t.lastChangeAgo < 0) j.null();
      else j.value(t.lastChangeAgo);
      j.key("ports").beginArray();
      for (const PortRow& p : t.ports) {
         j.beginObject();
         j.key("name").value(*p.name);
         j.key("role").value(p.role);
         j.key("state").value(p.state);
         j.key("cost").value(U64(p.cost));
         j.key("portId").value(p.portId);
         j.key("link").value(p.link);
         j.key("edge").value(p.edge);
         j.key("errdisabled").value(p.errdisabled);
         // A port without inconsistencies gives an empty array, where the text has "-".
         j.key("inconsistent").strings(p.inconsistent);
         j.key("bpduTx").value(p.framesTx);
         j.key("bpduRx").value(p.framesRx);
         j.endObject();
      }
      j.endArray();
      j.endObject();
   });
   j.endArray();
   j.endObject();
   return j.text();
}

} // namespace Host
