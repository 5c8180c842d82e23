/*
 * Runs the spanning tree agent on a host and carries its decisions into a Linux bridge.
 * Configuration and link state flow in, written to the agent's entities as bridge, tree, port and
 * interface settings. Port states flow out: scanTreePorts() programs the tree ports that changed
 * into the gate and the bridge, then acknowledges them to the agent. How far a port's gate opens
 * follows from its counts of forwarding and learning trees, which must be changed before the port
 * is programmed. startLinks() has to come before configIs(), which starts the agent; reloadIs()
 * and afterTurn() follow.
 */
#include "host/HostSwitch.h"

#include <net/if.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "agentbase/Cell.h"
#include "interface/EthDevPamManager.h"
#include "kiv/Activity.h"
#include "kiv/Log.h"
#include "model/InstanceNames.h"

namespace Host {

namespace {

// Shared by the whole process: set by logToSyslogIs(), read at each logEvent().
bool useSyslog = false;

Stp::Version agentVersion(Protocol p) {
   switch (p) {
   case Protocol::stp: return Stp::stpVersion_;
   case Protocol::rstp: return Stp::rstpVersion_;
   case Protocol::mstp: return Stp::mstpVersion_;
   case Protocol::pvst: return Stp::pvstVersion_;
   }
   // Reached only by a value outside the enumeration, which then runs as RSTP.
   return Stp::rstpVersion_;
}

// Discarding is the bridge's listening: a blocking port of a bridge without STP is made
// forwarding by the kernel at once, a listening one stays, learns nothing and forwards
// nothing.
BridgePortState bridgeState(U8 agentState) {
   switch (agentState) {
   case Stp::learning_: return BridgePortState::learning;
   case Stp::forwarding_: return BridgePortState::forwarding;
   default: return BridgePortState::listening;
   }
}

// The state as it is acknowledged to the agent. Unlike the bridge's, it has a discarding of its
// own, so the listening detour of bridgeState() is not needed.
Bridging::Topology::PortState topologyState(U8 agentState) {
   switch (agentState) {
   case Stp::learning_: return Bridging::Topology::learning_;
   case Stp::forwarding_: return Bridging::Topology::forwarding_;
   default: return Bridging::Topology::discarding_;
   }
}

// One tree to run, found in the agent's configuration by the pair of instance set and name.
struct TreeSpec {
   Kiv::String8 stpi; // its instance set
   Kiv::String8 name;
   U16 instance;
   U16 priority;
};

// The trees of the configuration: the CIST and in MSTP the instances of the VLAN map, all
// in the instance set "Mst"; in PVST one instance set and tree per VLAN, its instance id
// the VLAN.
std::vector<TreeSpec> treesOf(const HostConfig& config) {
   auto priority = [&](U16 id) {
      auto p = config.treePriority.find(id);
      return p == config.treePriority.end() ? config.bridge.priority : p->second;
   };
   std::vector<TreeSpec> trees;
   if (config.bridge.protocol == Protocol::pvst) {
      for (U16 vlan : config.trees()) {
         // The same name serves the set and its tree: VLANs 1 and 10 give two sets with one tree
         // each, of instances 1 and 10.
         Kiv::String8 name = Stp::pvstInstanceName(Bridging::VlanId(vlan));
         trees.push_back({name, name, vlan, priority(vlan)});
      }
      return trees;
   }
   trees.push_back({Stp::mstStpiName, Stp::cistInstanceName, 0, config.bridge.priority});
   for (U16 id : config.trees()) {
      // An MSTI without a priority of its own gets 32768, not the bridge's: with bridge priority
      // 4096 and nothing set for MSTI 1, the CIST runs at 4096 and MSTI 1 at 32768. In PVST, by
      // contrast, the bridge's priority is the fallback.
      auto p = config.treePriority.find(id);
      trees.push_back({Stp::mstStpiName, Stp::instanceIdToMstiName(Stp::InstanceId(id)), id,
                       p == config.treePriority.end() ? U16(32768) : p->second});
   }
   return trees;
}

// Adds `by` to the count that belongs to `state`; discarding is not counted. To take a tree out,
// pass -1 with the very state it was counted under, or the counts drift and the gate with them.
void countTree(HostSwitch::PortRuntime& port, U8 state, int by) {
   if (state == Stp::forwarding_) port.treesForwarding += by;
   else if (state == Stp::learning_) port.treesLearning += by;
}

// Whether the Linux bridge filters VLANs (its own setting, as sysfs shows it).
bool vlanFiltering(const std::string& bridge) {
   std::ifstream in("/sys/class/net/" + bridge + "/bridge/vlan_filtering");
   int on = 0;
   // A file that cannot be opened fails the read, so a bridge that is gone counts as not
   // filtering.
   return in >> on && on == 1;
}

} // namespace

void logToSyslogIs(bool syslog) {
   useSyslog = syslog;
   if (!syslog) {
      Kiv::logSinkIs(nullptr);
      return;
   }
   // openlog() keeps the pointer and not a copy, so the name has to outlive all logging, as a
   // literal does.
   openlog("stp-host", LOG_PID, LOG_DAEMON);
   // The agent's own messages (SPANTREE_...) go the same way, at their severity.
   Kiv::logSinkIs(
       [](const Kiv::LogHandle& handle, const Kiv::String8& text, const std::vector<Kiv::LogArg>&) {
          // Severities 0 to 7 pass as they are; one outside the syslog range is logged as a
          // notice.
          int level = handle.severity() < LOG_EMERG || handle.severity() > LOG_DEBUG
                          ? LOG_NOTICE
                          : handle.severity();
          ::syslog(level, "%s: %s", handle.id(), text.c_str());
       });
}

void logEvent(const std::string& text) {
   // The text goes in as an argument, never as the format: a percent sign in it is printed as it
   // stands.
   if (useSyslog) syslog(LOG_NOTICE, "%s", text.c_str());
   else fprintf(stderr, "stp-host: %s\n", text.c_str());
}

// The timer's callback holds `this`, so the object must stay at its address.
HostSwitch::HostSwitch() : recoveryTimer_([this] { scanErrdisabled(); }) {}

// The factory goes first, since its callback holds `this` and must not be called for a switch
// being taken down. The ports' packet access is closed before the agent stops.
HostSwitch::~HostSwitch() {
   Interface::ethDevPamFactoryIs(nullptr);
   for (auto& [name, port] : ports_) {
      if (port.pam) port.pam->close();
   }
   agent_.stop();
}

// Makes `links_`, which bridgeAddress(), startBridge() and configIs() use without a test.
bool HostSwitch::startLinks() {
   links_ = std::make_unique<LinkMonitor>([this](const LinkStatus& l) { onLink(l); },
                                          [this](const LinkStatus& l) { onLinkGone(l); });
   // Set before start(), so that the handler is in place for the first messages.
   links_->bridgePortStateHandlerIs(
       [this](int ifindex, U8 state) { onBridgePortState(ifindex, BridgePortState(state)); });
   if (!links_->start()) {
      error_ = "rtnetlink is not available";
      return false;
   }
   return true;
}

// May be asked before startLinks() too: without a monitor, as for an unknown name, the answer is
// `none`.
InterfaceKind HostSwitch::interfaceKind(const std::string& name) const {
   const LinkStatus* link = links_ ? links_->link(name) : nullptr;
   if (!link) return InterfaceKind::none;
   return link->isBridge ? InterfaceKind::bridge : InterfaceKind::other;
}

// The pointer stays good while other ports come and go, since map entries do not move; it ends
// when reloadIs() erases this port.
HostSwitch::PortRuntime* HostSwitch::portByName(const std::string& name) {
   auto it = ports_.find(name);
   return it == ports_.end() ? nullptr : &it->second;
}

// The first address found counts: the configured one, the Linux bridge's, the first port's, and
// last the fixed, locally administered 02:00:00:00:00:01. The configuration must have at least one
// port, as front() is called on the list.
U64 HostSwitch::bridgeAddress() const {
   if (config_.bridge.address) return *config_.bridge.address;
   if (!config_.bridge.linuxBridge.empty()) {
      if (const LinkStatus* l = links_->link(config_.bridge.linuxBridge)) return l->address;
   }
   const LinkStatus* first = links_->link(config_.ports.front().name);
   return first ? first->address : 0x020000000001ull;
}

Kiv::Ptr<Stp::Status> HostSwitch::status() const {
   const auto& db = agent_.stateDatabase();
   return db ? db->entity<Stp::Status>("stp/status") : nullptr;
}

// First start. The bridge is taken and the ports are blocked before the agent runs, so that
// nothing is forwarded on a state no tree has chosen. On false, `error_` tells why.
bool HostSwitch::configIs(const HostConfig& config) {
   config_ = config;
   error_.clear();
   if (!startBridge()) return false;
   for (const PortSettings& s : config_.ports) {
      PortRuntime& port = ports_[s.name];
      port.name = s.name;
      // A port whose interface is not there yet keeps ifindex 0, and blockPort() passes over it;
      // onLink() takes it when it appears.
      if (const LinkStatus* l = links_->link(s.name)) linkTaken(port, *l);
      // The kernel makes a port of a bridge without STP forwarding: blocked until its
      // trees say otherwise.
      blockPort(port);
   }
   // In place before the agent starts, so that the packet access it asks for is made by newPam().
   Interface::ethDevPamFactoryIs(
       [this](const Weln::IntfId& id, const Kiv::String8& device,
              const Interface::EthCaptureSettings& settings) -> Interface::CaptureEthDevPam::Ptr {
          return newPam(id, device, settings);
       });
   // The callback makes the entities, registers them under their paths and fills them last, as
   // publish() writes to them. Until then `stpConfig_` is null, which onLink() and
   // treePortsEnabledIs() take as nothing to tell the agent.
   bool started = agent_.start(agentLibrary_, [this](Kovra::EntityManager& db) {
      stpConfig_ = Kiv::make<Stp::Config>("config");
      allIntfStatus_ = Kiv::make<Interface::AllIntfStatusDir>("all");
      localIntfStatus_ = Kiv::make<Interface::AllIntfStatusLocalDir>("local");
      topoStatus_ = Kiv::make<Bridging::Topology::Status>("status");
      db.entityIs("stp/config", stpConfig_);
      db.entityIs("interface/status/all", allIntfStatus_);
      db.entityIs(Cell::path("interface/status/local", 0), localIntfStatus_);
      db.entityIs("bridging/topology/status", topoStatus_);
      publish();
   });
   if (!started) {
      error_ = agent_.error();
      return false;
   }
   logEvent("spanning tree " + std::string(protocolName(config_.bridge.protocol)) + " running on " +
            std::to_string(config_.ports.size()) + " ports, bridge address " +
            macText(bridgeAddress()) + ", agent " + agentLibrary_);
   return true;
}

bool HostSwitch::startBridge() {
   // Stays 0 when no Linux bridge is configured. The methods that program the bridge return at
   // once on 0, and the agent runs without it.
   bridgeIfindex_ = 0;
   if (config_.bridge.linuxBridge.empty()) return true;
   const LinkStatus* br = links_->link(config_.bridge.linuxBridge);
   if (!br || !br->isBridge) {
      error_ = config_.source + ": key 'bridge': '" + config_.bridge.linuxBridge +
               "' is not a Linux bridge";
      return false;
   }
   bridgeIfindex_ = br->ifindex;
   // The kernel refuses port states set from outside while it runs its own STP on the bridge.
   if (int err = netlink_.bridgeStpOff(bridgeIfindex_)) {
      error_ =
          "cannot turn the kernel STP of " + config_.bridge.linuxBridge + " off: " + strerror(err);
      return false;
   }
   // `names` has the configured ports, present or not; `guarded` has the interfaces that exist
   // now, the bridge's unconfigured ones included.
   std::vector<std::string> names;
   std::vector<int> guarded;
   for (const PortSettings& p : config_.ports) {
      names.push_back(p.name);
      if (const LinkStatus* l = links_->link(p.name)) guarded.push_back(l->ifindex);
   }
   unmanaged_.clear();
   for (const auto& [ifindex, link] : links_->links()) {
      if (link.master == bridgeIfindex_) guarded.push_back(ifindex);
   }
   if (!guard_.startIs(config_.bridge.linuxBridge, guarded, names, error_)) return false;
   // After the guard has started, because guardUnmanaged() sets gates in it.
   for (const auto& [ifindex, link] : links_->links()) {
      if (!config_.port(link.name)) guardUnmanaged(link);
   }
   mstVlansIs();
   return true;
}

// Chooses how the states of single trees reach the bridge: filter rules in PVST, nothing more in
// STP and RSTP, and in MSTP the kernel's MST mode or else filter rules. Reloads call it again, so
// it leaves alone what already matches.
void HostSwitch::mstVlansIs() {
   if (!bridgeIfindex_) return;
   if (config_.bridge.protocol == Protocol::pvst) {
      // Each VLAN its own tree; the native VLAN's carries the untagged frames.
      std::map<U16, U16> vlanToTree;
      for (U16 vlan : config_.bridge.pvstVlans) vlanToTree[vlan] = vlan;
      if (treeFilter_.started() && filteredVlans_ == vlanToTree &&
          filteredUntagged_ == config_.bridge.nativeVlan) {
         return;
      }
      // Without the filter, programBridge() sets a port's own state for instance 0 only. PVST
      // trees have their VLAN as instance, so no port would be opened.
      std::string why;
      if (!treeFilter_.startIs(config_.bridge.linuxBridge, vlanToTree, config_.bridge.nativeVlan,
                               why)) {
         logEvent("warning: " + why + "; the ports stay blocked in the bridge");
         return;
      }
      // Recorded only after success: a start that failed is tried again at the next reload.
      filteredVlans_ = vlanToTree;
      filteredUntagged_ = config_.bridge.nativeVlan;
      return;
   }
   // A single tree holds all VLANs here, so the port's own state says everything and rules are not
   // needed.
   if (config_.bridge.protocol != Protocol::mstp) {
      treeFilter_.removeFrom(config_.bridge.linuxBridge);
      return;
   }
   if (treeFilter_.started() || (!mst_ && !mstUnavailable_)) {
      // The kernel's MST mode needs VLAN filtering, which changes what the bridge forwards:
      // used only on a bridge that filters VLANs already.
      int err = mst_                                        ? 0
                : vlanFiltering(config_.bridge.linuxBridge) ? netlink_.bridgeMstOn(bridgeIfindex_)
                                                            : EOPNOTSUPP;
      // Zero when the mode is on already or was turned on now. EOPNOTSUPP also stands for a bridge
      // that does not filter VLANs, which the kernel is not asked about.
      if (err) {
         if (!mstUnavailable_) {
            logEvent(config_.bridge.linuxBridge + ": no MST mode (" +
                     (err == EOPNOTSUPP ? std::string("no VLAN filtering") : strerror(err)) +
                     "); the MSTIs' states are kept by nftables rules per VLAN");
         }
         mstUnavailable_ = true;
      } else {
         mst_ = true;
         treeFilter_.removeFrom(config_.bridge.linuxBridge);
         logEvent(config_.bridge.linuxBridge +
                  ": VLAN filtering and per-VLAN (MST) port states on");
      }
   }
   if (mstUnavailable_) {
      // The untagged value is compared too: rules made for PVST over the same VLANs, but with a
      // native VLAN, are made again.
      if (treeFilter_.started() && filteredVlans_ == config_.region.vlanToInstance &&
          filteredUntagged_ == 0) {
         return;
      }
      std::string why;
      if (!treeFilter_.startIs(config_.bridge.linuxBridge, config_.region.vlanToInstance, 0, why)) {
         logEvent("warning: " + why + "; only the CIST's port states are programmed");
         return;
      }
      filteredVlans_ = config_.region.vlanToInstance;
      filteredUntagged_ = 0;
      return;
   }
   if (!mst_) return;
   // Every VLAN of the map in its MSTI; a VLAN that left the map goes back to the CIST.
   std::map<U16, U16> wanted = config_.region.vlanToInstance;
   // With 10 in MSTI 1 and 20 in MSTI 2 so far, and a new map of 10 to 1 and 30 to 2, `wanted`
   // gains 20 to 0. The loop below then skips 10, sends 20 back to the CIST and puts 30 in MSTI 2.
   for (const auto& [vlan, msti] : mappedVlans_) {
      if (!wanted.count(vlan)) wanted[vlan] = 0;
   }
   for (const auto& [vlan, msti] : wanted) {
      auto was = mappedVlans_.find(vlan);
      if (was != mappedVlans_.end() && was->second == msti) continue;
      // A VLAN the kernel refuses is not recorded, so the next call tries it again; the others go
      // on.
      if (int err = netlink_.vlanMstiIs(bridgeIfindex_, vlan, msti)) {
         logEvent("cannot put VLAN " + std::to_string(vlan) + " in MSTI " + std::to_string(msti) +
                  ": " + strerror(err));
         continue;
      }
      // Holds what the kernel has accepted, and only VLANs outside the CIST.
      if (msti) mappedVlans_[vlan] = msti;
      else mappedVlans_.erase(vlan);
   }
}

bool HostSwitch::reloadIs(const HostConfig& config) {
   const std::string& newBridge = config.bridge.linuxBridge;
   bool bridgeChanges = newBridge != config_.bridge.linuxBridge;
   // Checked before anything is changed: a refusal here leaves the running configuration as it
   // was.
   if (bridgeChanges && !newBridge.empty()) {
      const LinkStatus* br = links_->link(newBridge);
      if (!br || !br->isBridge) {
         error_ = config.source + ": key 'bridge': '" + newBridge + "' is not a Linux bridge";
         return false;
      }
   }
   std::vector<std::string> before, after;
   for (const PortSettings& p : config_.ports) before.push_back(p.name);
   for (const PortSettings& p : config.ports) after.push_back(p.name);
   if (bridgeChanges) {
      // The former bridge is let go; the new one is taken as at the start, and every tree
      // port's state is programmed there again.
      logEvent("reload: the ports' Linux bridge is now '" + newBridge + "'");
      // While `config_` still names the former bridge.
      if (bridgeIfindex_) treeFilter_.removeFrom(config_.bridge.linuxBridge);
      mst_ = mstUnavailable_ = false;
      mappedVlans_.clear();
      filteredVlans_.clear();
      // Puts the tree ports back on the list with their counts taken out, so the next scan
      // programs them in the new bridge even where their state is unchanged.
      for (auto& [name, port] : ports_) treePortsAfresh(name, false);
      config_ = config;
      if (!startBridge()) return false;
      before = after;
      for (auto& [name, port] : ports_) blockPort(port);
   }
   config_ = config;
   for (const PortSettings& s : config_.ports) {
      // Ports that stay keep their runtime entry, with its counts and open packet access.
      if (ports_.count(s.name)) continue;
      PortRuntime& port = ports_[s.name];
      port.name = s.name;
      if (const LinkStatus* l = links_->link(s.name)) linkTaken(port, *l);
      treePortsAfresh(s.name, false);
      blockPort(port);
   }
   if (bridgeIfindex_) guard_.bpduPortsIs(after);
   mstVlansIs();
   // Before the removed ports are erased below: publish() first disables them in their trees and
   // takes them out of the agent's configuration.
   publish();
   // Ports no longer configured: out of the agent, their packet access closed.
   for (auto it = ports_.begin(); it != ports_.end();) {
      if (config_.port(it->first)) {
         ++it;
         continue;
      }
      logEvent("reload: port " + it->first + " removed");
      allIntfStatus_->intfStatusDel(Weln::IntfId(it->first));
      localIntfStatus_->intfStatusDel(Weln::IntfId(it->first));
      // While the runtime entry still exists, since its counts are changed.
      treePortsAfresh(it->first, false);
      it = ports_.erase(it);
   }
   // What left the configuration but not the bridge stays blocked there.
   for (const auto& [ifindex, link] : links_->links()) {
      if (!config_.port(link.name)) guardUnmanaged(link);
   }
   return true;
}

// Writes the whole configuration, at the start and at each reload. The order matters:
// publishPort() uses the instance sets and trees without a test, so publishTrees() must have made
// them.
void HostSwitch::publish() {
   publishBridge();
   publishTrees();
   // A port's number is its place in the file, from 1. Taking a port out of the file moves the
   // numbers of those after it.
   for (size_t i = 0; i < config_.ports.size(); ++i) {
      publishPort(config_.ports[i], unsigned(i + 1));
   }
   // Ports no longer configured leave every tree, then the configuration.
   std::vector<Kiv::Name> gone;
   // Names are gathered first and deleted after, so that the iteration does not run over a
   // directory being changed.
   for (auto it = stpConfig_->portConfigIter(); it; ++it) {
      if (!config_.port(std::string(it.key()))) gone.push_back(it.key());
   }
   for (const Kiv::Name& name : gone) {
      // Disabled in all trees before it is deleted from any.
      for (auto set = stpConfig_->stpiConfigIter(); set; ++set) {
         for (auto t = set.value()->mstiConfigIter(); t; ++t) {
            if (auto mpc = t.value()->mstiPortConfig(name)) mpc->enabledIs(false);
         }
      }
      for (auto set = stpConfig_->stpiConfigIter(); set; ++set) {
         for (auto t = set.value()->mstiConfigIter(); t; ++t) t.value()->mstiPortConfigDel(name);
         set.value()->stpiPortConfigDel(name);
      }
      stpConfig_->portConfigDel(name);
   }
   for (auto& [name, port] : ports_) {
      if (config_.port(name)) publishInterface(port);
   }
}

void HostSwitch::publishBridge() {
   Stp::Config& c = *stpConfig_;
   const BridgeSettings& b = config_.bridge;
   c.bridgeNameIs(b.linuxBridge.empty() ? Kiv::String8("stp-host") : Kiv::String8(b.linuxBridge));
   c.bridgeAddrIs(Weln::EthAddr::fromU64(bridgeAddress()));
   c.maxAgeIs(b.maxAge);
   c.bridgeForwardDelayIs(b.forwardDelay);
   // In milliseconds, unlike the other times: a hello time of 2 s is written as 2000.
   c.bridgeHelloTimeIs(b.helloTime * 1000);
   c.txHoldCountIs(Stp::PacketsPerSecond(U8(b.txHoldCount)));
   c.maxHopsIs(U8(b.maxHops));
   c.loopGuardEnabledIs(b.loopGuard);
   c.bridgeAssuranceIs(b.bridgeAssurance);
   c.portfastBpduguardIs(b.bpduGuard);
   c.portfastBpdufilterIs(b.bpduFilter);
   c.rateLimitEnabledIs(b.rateLimit);
   c.rateLimitIntervalIs(b.rateLimitInterval);
   c.rateLimitMaxCountIs(b.rateLimitMaxCount);
   // The region counts in MSTP only. The empty one written otherwise also clears what an earlier
   // configuration left.
   if (b.protocol == Protocol::mstp) {
      c.mstConfigSpecIs(Stp::MstConfigSpec(
          config_.region.name, config_.region.revision,
          Stp::MstConfigSpec::vlanToInstanceRecords(config_.region.vlanToInstance)));
   } else {
      c.mstConfigSpecIs(Stp::MstConfigSpec());
   }
   c.versionIs(agentVersion(b.protocol));
   c.forceProtocolVersionIs(agentVersion(b.protocol));
}

void HostSwitch::publishTrees() {
   std::vector<TreeSpec> trees = treesOf(config_);
   // Trees that go, first: the family that stays (or comes) then runs alone.
   std::set<std::pair<Kiv::Name, Kiv::Name>> wanted;
   // Keyed by set and name together. Going from MSTP to PVST, no tree in the set "Mst" is wanted
   // any more, so the CIST and all MSTIs go.
   for (const TreeSpec& t : trees) wanted.insert({t.stpi, t.name});
   std::vector<std::pair<Kiv::Ptr<Stp::StpiConfig>, Kiv::Ptr<Stp::MstiConfig>>> gone;
   for (auto set = stpConfig_->stpiConfigIter(); set; ++set) {
      for (auto it = set.value()->mstiConfigIter(); it; ++it) {
         if (!wanted.count({set.key(), it.key()})) gone.push_back({set.value(), it.value()});
      }
   }
   for (const auto& [stpi, tree] : gone) {
      logEvent("reload: tree " + std::string(tree->name()) + " removed");
      tree->enabledIs(false);
      // publishPort() enters a tree's port settings in two places, under the tree and under the
      // port in the instance set; this removes the second.
      for (auto it = stpi->stpiPortConfigIter(); it; ++it) {
         it.value()->mstiPortConfigDel(tree->instanceId());
      }
      stpi->mstiConfigDel(tree->name());
   }
   std::vector<Kiv::Name> emptySets;
   for (auto set = stpConfig_->stpiConfigIter(); set; ++set) {
      if (!set.value()->mstiConfigIter()) emptySets.push_back(set.key());
   }
   for (const Kiv::Name& name : emptySets) stpConfig_->stpiConfigDel(name);
   for (const TreeSpec& t : trees) {
      Kiv::Ptr<Stp::StpiConfig> stpi = stpConfig_->stpiConfigIs(t.stpi);
      Kiv::Ptr<Stp::MstiConfig> tree = stpi->mstiConfigIs(t.name, Stp::InstanceId(t.instance));
      // Set before the tree is enabled, so that it starts with its priority.
      tree->bridgePriorityIs(Stp::BridgePriority(t.priority));
      tree->enabledIs(true);
   }
}

void HostSwitch::publishPort(const PortSettings& s, unsigned number) {
   PortRuntime& port = ports_[s.name];
   Kiv::Ptr<Stp::PortConfig> pc = stpConfig_->portConfigIs(s.name);
   pc->portNumberIs(U16(number));
   // The interface's own address, or a locally administered one made from the bridge's.
   U64 address = port.address ? port.address
                              : (U64(0x02) << 40) | ((bridgeAddress() & 0xFFFFFF) << 16) | number;
   // Bridge address bytes 0A:0B:0C at the end and port number 3 make 02:0A:0B:0C:00:03. The number
   // keeps the made-up addresses of the ports apart.
   pc->addrIs(Weln::EthAddr::fromU64(address));
   pc->linkPathCostIs(Stp::PathCost(port.linkCost));
   pc->extPathCostIs(Stp::PathCost(s.cost));
   pc->portPriorityIs(Stp::PortPriority(U8(s.priority)));
   pc->adminEdgePortIs(s.edge);
   pc->autoEdgePortIs(s.autoEdge);
   // Automatic detection is settled here from the duplex, and the agent is told a forced yes or
   // no: full duplex means point to point.
   bool p2p = s.pointToPoint == PointToPoint::yes ||
              (s.pointToPoint == PointToPoint::autoDetect && port.fullDuplex);
   pc->adminPointToPointMacIs(p2p ? Stp::PortConfig::pointToPointForceTrue_
                                  : Stp::PortConfig::pointToPointForceFalse_);
   pc->bpduguardIs(s.bpduGuard ? 1 : 0);
   pc->bpdufilterIs(s.bpduFilter ? 1 : 0);
   // One field for both guards: root guard wins when both are configured.
   pc->guardIs(s.rootGuard ? 3 : s.loopGuard ? 2 : 0);
   pc->networkPortIs(s.networkPort);

   bool pvst = config_.bridge.protocol == Protocol::pvst;
   for (const TreeSpec& t : treesOf(config_)) {
      Kiv::Ptr<Stp::StpiConfig> stpi = stpConfig_->stpiConfig(t.stpi);
      Kiv::Ptr<Stp::StpiPortConfig> spc = stpi->stpiPortConfigIs(s.name);
      // A PVST port carries every VLAN of the trees, tagged but for the native one; the
      // tree of VLAN 1 takes IEEE BPDUs too, as PVST peers send them for it.
      spc->useIeeeBpdusIs(!pvst || t.instance == 1);
      spc->usePvstBpdusIs(pvst);
      // With native VLAN 1, the tree of VLAN 10 gets VLAN 10 and tagged, the tree of VLAN 1 gets
      // VLAN 1 and untagged. Outside PVST there is no VLAN.
      spc->vlanIdIs(Bridging::VlanIdOrNone(pvst ? t.instance : 0));
      spc->untaggedIs(pvst && t.instance == config_.bridge.nativeVlan);
      spc->extPathCostIs(Stp::PathCost(s.cost));
      // One object reached by two ways: by port name from the tree, by instance from the port.
      // Later changes are therefore made once.
      Kiv::Ptr<Stp::MstiPortConfig> mpc = stpi->mstiConfig(t.name)->mstiPortConfigIs(s.name);
      spc->mstiPortConfigIs(Stp::InstanceId(t.instance), mpc);
      auto tree = s.trees.find(t.instance);
      TreePortSettings ts = tree == s.trees.end() ? TreePortSettings() : tree->second;
      mpc->intPathCostIs(Stp::PathCost(ts.cost));
      // A negative priority, as when the tree has no setting for this port, is passed as 255.
      mpc->portPriorityIs(Stp::PortPriority(U8(ts.priority < 0 ? 255 : ts.priority)));
   }
   // Last, so that a tree port starts with its costs and priorities in place.
   treePortsEnabledIs(port);
}

// A port takes part in its trees only when all of this holds. Open packet access is part of it, so
// newPam() and onLink() have the tree ports enabled again after opening it.
bool HostSwitch::portRuns(const PortRuntime& port) const {
   const PortSettings* s = config_.port(port.name);
   return s && s->enabled && port.up && !port.errdisabled && port.ifindex != 0 && port.pam &&
          port.pam->isOpen();
}

void HostSwitch::treePortsEnabledIs(const PortRuntime& port) {
   if (!stpConfig_) return;
   const PortSettings* s = config_.port(port.name);
   if (!s) return;
   bool runs = portRuns(port);
   for (auto set = stpConfig_->stpiConfigIter(); set; ++set) {
      for (auto it = set.value()->mstiConfigIter(); it; ++it) {
         Kiv::Ptr<Stp::MstiPortConfig> mpc = it.value()->mstiPortConfig(port.name);
         if (!mpc) continue;
         auto t = s->trees.find(it.value()->instanceId());
         // A tree without settings for this port counts as enabled; a setting can only take the
         // port out of that tree.
         bool enabled = runs && (t == s->trees.end() || t->second.enabled);
         // Raised only on the way from disabled to enabled, and before the flag itself. Repeated
         // calls on a running port leave it alone.
         if (enabled && !mpc->enabled()) mpc->enabledNonceIs(mpc->enabledNonce() + 1);
         mpc->enabledIs(enabled);
      }
   }
}

void HostSwitch::publishInterface(const PortRuntime& port) {
   // An interface that is not there has ifindex 0 and is not published, so portGone() has to
   // report it down before it clears the index.
   if (!allIntfStatus_ || !port.ifindex) return;
   Weln::IntfId id(port.name);
   auto oper = port.up ? Interface::operUp_ : Interface::operDown_;
   Kiv::Ptr<Interface::IntfStatus> local = localIntfStatus_->intfStatusIs(id);
   local->deviceNameIs(port.name);
   local->operStatusIs(oper);
   Kiv::Ptr<Interface::IntfStatus> all = allIntfStatus_->intfStatusIs(id);
   all->deviceNameIs(port.name);
   all->operStatusIs(oper);
}

// A failed open is logged but the object is still kept and returned: portRuns() holds the port
// back, and onLink() opens it again when the interface is made anew.
PacketPam::Ptr HostSwitch::newPam(const Weln::IntfId& id, const Kiv::String8& device,
                                  const Interface::EthCaptureSettings& settings) {
   auto pam = Kiv::make<PacketPam>(id, device, settings);
   PortRuntime* port = portByName(std::string(id.stringValue()));
   if (!pam->open()) logEvent(pam->error());
   if (port) {
      if (port->pam && port->pam != pam) port->pam->close();
      port->pam = pam;
      // With the packet access open the port may now run, so its tree ports are looked at again.
      treePortsEnabledIs(*port);
   }
   return pam;
}

void HostSwitch::linkTaken(PortRuntime& port, const LinkStatus& link) {
   // A port again (renamed back, or added to the file): no longer held blocked.
   unmanaged_.erase(link.ifindex);
   port.ifindex = link.ifindex;
   port.address = link.address;
   // Speed and duplex are read only while the link is up; when it goes down the last values stay,
   // and with them the cost.
   if (link.operUp) {
      port.linkCost = pathCostForSpeed(link.speedMbps);
      port.fullDuplex = link.fullDuplex;
   }
   port.up = link.operUp;
}

void HostSwitch::onLink(const LinkStatus& link) {
   PortRuntime* port = portByName(link.name);
   if (!port) {
      // An interface that was renamed away keeps no port, and no state it had.
      for (auto& [name, p] : ports_) {
         // A rename keeps the ifindex: eth1 with index 5, now reported as lan1 with index 5, is
         // found here. It may still be in the bridge, so it is blocked rather than let go.
         if (p.ifindex != link.ifindex) continue;
         logEvent("interface " + p.name + " was renamed " + link.name);
         portGone(p, true);
      }
      guardUnmanaged(link);
      return;
   }
   // Read before linkTaken() overwrites both. The index differs when the interface first appears,
   // from 0, and when one was deleted and made again under the same name.
   bool recreated = port->ifindex != link.ifindex;
   bool wasUp = port->up;
   linkTaken(*port, link);
   if (recreated) {
      logEvent("interface " + port->name + " appeared");
      // The packet access belonged to the former interface and has to be opened on the new one.
      if (port->pam && !port->pam->open()) logEvent(port->pam->error());
   }
   if (port->up && (!wasUp || recreated) && bridgeIfindex_) {
      // The kernel makes a port of a bridge without STP forwarding as its link comes
      // up: block it before anything else.
      blockPort(*port);
   }
   // Before the agent has its configuration the link is only remembered in the port; publish()
   // passes it on.
   if (!stpConfig_) return;
   if (const PortSettings* s = config_.port(port->name)) {
      Kiv::Ptr<Stp::PortConfig> pc = stpConfig_->portConfig(s->name);
      if (pc) pc->linkPathCostIs(Stp::PathCost(port->linkCost));
   }
   publishInterface(*port);
   treePortsEnabledIs(*port);
   if (port->up != wasUp) logEvent("interface " + port->name + (port->up ? " up" : " down"));
}

void HostSwitch::onLinkGone(const LinkStatus& link) {
   if (bridgeIfindex_ && link.ifindex == bridgeIfindex_) {
      // The kernel let its ports go: they bridge nothing, and there is no state to set.
      logEvent("the Linux bridge " + config_.bridge.linuxBridge +
               " was removed; its ports are no longer bridged");
      // From here on the calls that program the bridge do nothing.
      bridgeIfindex_ = 0;
   }
   for (auto& [name, port] : ports_) {
      if (port.ifindex != link.ifindex) continue;
      logEvent("interface " + port.name + " removed");
      portGone(port, false);
   }
   // The gate is kept by ifindex, so the entry must not outlive its interface.
   if (unmanaged_.erase(link.ifindex)) guard_.portDel(link.ifindex);
}

// `stays` tells whether the interface still exists under another name. The index is cleared last:
// blocking, the guard and publishInterface() all need it.
void HostSwitch::portGone(PortRuntime& port, bool stays) {
   if (stays) blockPort(port);
   else guard_.portDel(port.ifindex);
   treePortsAfresh(port.name, false);
   port.up = false;
   publishInterface(port);
   treePortsEnabledIs(port);
   if (port.pam) port.pam->close();
   port.ifindex = 0;
}

// Keeps an interface of the bridge that is not configured blocked, and lets go of one that has
// left the bridge. Called again for the same interface it logs nothing new but sets the state and
// gate once more.
void HostSwitch::guardUnmanaged(const LinkStatus& link) {
   if (!bridgeIfindex_ || config_.port(link.name)) return;
   if (link.master != bridgeIfindex_) {
      if (unmanaged_.erase(link.ifindex)) guard_.portDel(link.ifindex);
      return;
   }
   if (unmanaged_.insert(link.ifindex).second) {
      logEvent("interface " + link.name + " of " + config_.bridge.linuxBridge +
               " is no port of the configuration: kept blocked");
   }
   netlink_.portStateIs(link.ifindex, BridgePortState::listening);
   guard_.portIs(link.ifindex, GateState::shut);
}

// The most open tree decides: one forwarding and two learning give forwarding, none of either
// gives shut.
GateState HostSwitch::gateOf(const PortRuntime& port) const {
   if (port.treesForwarding) return GateState::forwarding;
   return port.treesLearning ? GateState::learning : GateState::shut;
}

void HostSwitch::onBridgePortState(int ifindex, BridgePortState state) {
   // A port whose link is down is reported as disabled by the kernel; there is nothing to put
   // back.
   if (!bridgeIfindex_ || state == BridgePortState::disabled) return;
   if (unmanaged_.count(ifindex) && state != BridgePortState::listening) {
      netlink_.portStateIs(ifindex, BridgePortState::listening);
   }
   for (auto& [name, port] : ports_) {
      if (port.ifindex != ifindex) continue;
      const TreePortFollower::TreePort* cist = treePorts_.treePort(Stp::cistInstanceName, name);
      bool cistProgrammed = cist && cist->programmed;
      BridgePortState programmed =
          cistProgrammed ? bridgeState(cist->state) : BridgePortState::listening;
      // With the filter running, the port's own state is that of its most open tree, kept in
      // `kernelState`, and not the CIST's.
      if (treeFilter_.started()) programmed = port.kernelState;
      // The kernel makes a port of a bridge without STP forwarding whenever its link
      // comes up, after the link event we acted on: the trees' states are put back.
      if (state == programmed) continue;
      // If this write is reported back, the state equals `programmed` and the test above ends it.
      netlink_.portStateIs(ifindex, programmed);
      if (!mst_) continue;
      treePorts_.forEach([&, &name = name](TreePortFollower::TreePort& tree) {
         if (tree.port == name && tree.programmed)
            netlink_.portMstiStateIs(ifindex, tree.instance, bridgeState(tree.state));
      });
      // The loop passed over a CIST not programmed yet, so its instance is set to listening here.
      if (!cistProgrammed) netlink_.portMstiStateIs(ifindex, 0, programmed);
   }
}

void HostSwitch::blockPort(PortRuntime& port) {
   if (!bridgeIfindex_ || !port.ifindex) return;
   // Takes the acknowledgements back and empties the counts. The next scan then finds the tree
   // ports not programmed and opens them again only as their states say.
   treePortsAfresh(port.name, true);
   port.kernelState = BridgePortState::listening;
   netlink_.portStateIs(port.ifindex, BridgePortState::listening);
   guard_.portIs(port.ifindex, GateState::shut);
   if (treeFilter_.started()) {
      // The port's own state alone would not last: once one tree opens the port, these rules keep
      // the others closed.
      for (const TreeSpec& t : treesOf(config_)) treeFilter_.blockedIs(port.name, t.instance, true);
      return;
   }
   if (!mst_) return;
   for (const TreeSpec& t : treesOf(config_)) {
      netlink_.portMstiStateIs(port.ifindex, t.instance, BridgePortState::listening);
   }
}

// The gate opens before the bridge's states do, and shuts after them.
void HostSwitch::program(U16 instance, PortRuntime& port, U8 state) {
   // The caller has already counted `state`, as gateOf() reads the counts and not the argument.
   if (!bridgeIfindex_ || !port.ifindex) return;
   GateState gate = gateOf(port);
   // Relies on the order shut, learning, forwarding of GateState. When one tree starts discarding
   // while another still forwards, the gate does not change.
   bool opens = gate > guard_.state(port.ifindex);
   if (opens) guard_.portIs(port.ifindex, gate);
   programBridge(instance, port, state);
   if (!opens) guard_.portIs(port.ifindex, gate);
}

void HostSwitch::programBridge(U16 instance, PortRuntime& port, U8 state) {
   if (treeFilter_.started()) {
      // A learning tree is still blocked here; only forwarding lifts the rule.
      treeFilter_.blockedIs(port.name, instance, state != Stp::forwarding_);
      // The port itself as open as its most open tree; the rules close the others.
      BridgePortState open = port.treesForwarding ? BridgePortState::forwarding
                             : port.treesLearning ? BridgePortState::learning
                                                  : BridgePortState::listening;
      // Written only on a change. With tree 10 forwarding and tree 20 discarding the port is
      // forwarding and the rule holds back VLANs of tree 20.
      if (open != port.kernelState) {
         port.kernelState = open;
         netlink_.portStateIs(port.ifindex, open);
      }
      return;
   }
   // The port's own state is the CIST's; with MST on, each tree's VLANs take the tree's.
   if (instance == 0) {
      if (int err = netlink_.portStateIs(port.ifindex, bridgeState(state))) {
         logEvent("cannot set the state of " + port.name + ": " + strerror(err));
      }
   }
   // Without MST mode an MSTI's state ends here, with nothing programmed for it.
   if (!mst_) return;
   if (int err = netlink_.portMstiStateIs(port.ifindex, instance, bridgeState(state))) {
      logEvent("cannot set the state of " + port.name + " in MSTI " + std::to_string(instance) +
               ": " + strerror(err));
   }
}

void HostSwitch::errdisable(PortRuntime& port) {
   // Set first, because portRuns() reads it: the tree ports are then disabled before the link is
   // taken down.
   port.errdisabled = true;
   logEvent("interface " + port.name + " err-disabled; taking it down");
   treePortsEnabledIs(port);
   if (port.ifindex) netlink_.linkAdminIs(port.ifindex, false);
}

// Forgets what was programmed for the port's trees and lists them for the next scan, which treats
// them as new. With `unacknowledge` the topology status loses their entries too, so the agent no
// longer sees the old state as in force.
void HostSwitch::treePortsAfresh(const std::string& name, bool unacknowledge) {
   PortRuntime* port = portByName(name);
   treePorts_.forEach([&](TreePortFollower::TreePort& tree) {
      if (tree.port != name) return;
      if (tree.programmed) {
         if (unacknowledge && topoStatus_) {
            if (auto topo = topoStatus_->topoStatus(tree.tree)) {
               topo->topoPortStatusDel(Weln::IntfId(name));
            }
         }
         // Taken out under the state it was counted with, and only if it was programmed, so
         // nothing is subtracted twice. A tree port without a runtime entry has no counts.
         if (port) countTree(*port, tree.state, -1);
         tree.programmed = false;
      }
      treePorts_.listedIs(tree);
   });
}

// Works on the tree ports listed since the last call. States are programmed and copied into lists
// during the walk; stopped tree ports and acknowledgements come after it. Returns whether a role,
// a state or the set of tree ports changed.
bool HostSwitch::scanTreePorts() {
   Kiv::Ptr<Stp::Status> s = status();
   if (!s || !topoStatus_) return false;
   treePorts_.statusIs(s);
   bool changed = false;
   struct Acknowledgement {
      Kiv::String8 tree;
      std::string port;
      U8 state;
   };
   std::vector<Acknowledgement> acknowledged;
   struct Stopped {
      Kiv::String8 tree;
      std::string port;
      U16 instance;
      U8 state;
   };
   std::vector<Stopped> stopped;
   treePorts_.listedTake([&](TreePortFollower::TreePort& tree) {
      PortRuntime* port = portByName(tree.port);
      if (!tree.status) {
         // Copied by value, as the entry is not used after the walk.
         if (tree.programmed) stopped.push_back({tree.tree, tree.port, tree.instance, tree.state});
         tree.programmed = false;
         return;
      }
      // No runtime entry for this name: passed over. When a reload adds the port,
      // treePortsAfresh() lists it again.
      if (!port) return;
      const Stp::MstiPortStatus& ps = *tree.status;
      U8 state = U8(ps.state());
      if (tree.role != U8(ps.role())) {
         tree.role = U8(ps.role());
         changed = true;
      }
      // A new tree port is programmed even if its state equals the remembered one, which may never
      // have reached this bridge.
      bool added = !tree.programmed;
      if (added || tree.state != state) {
         // The counts move before program() reads them: from learning to forwarding, learning
         // drops by one, forwarding rises by one, and the gate opens in the same step.
         if (!added) countTree(*port, tree.state, -1);
         tree.state = state;
         tree.programmed = true;
         countTree(*port, state, 1);
         program(tree.instance, *port, state);
         acknowledged.push_back({tree.tree, port->name, state});
         changed = true;
      }
      // Any difference in the counter asks for a flush. A tree port just added only takes the
      // value as its starting point.
      if (!added && ps.fdbFlush() != tree.flushSeen && bridgeIfindex_ && port->ifindex) {
         netlink_.portFlush(port->ifindex);
      }
      tree.flushSeen = ps.fdbFlush();
   });
   // The flush covers the whole interface, so one is enough when several trees stop on the same
   // port.
   std::set<int> flushed;
   for (const Stopped& gone : stopped) {
      // A tree port that stopped: its acknowledgement goes, so that a later one starts
      // from discarding, and the port is blocked.
      if (auto topo = topoStatus_->topoStatus(gone.tree)) {
         topo->topoPortStatusDel(Weln::IntfId(gone.port));
      }
      changed = true;
      PortRuntime* port = portByName(gone.port);
      if (!port) continue;
      // The state saved in the walk is taken out first, so the gate follows the trees that are
      // left: it stays open if another one still forwards.
      countTree(*port, gone.state, -1);
      program(gone.instance, *port, Stp::discarding_);
      // What was learned there is flushed now, not in the flush window of the tree,
      // which no longer has the port: the addresses behind a failed link move at once.
      if (bridgeIfindex_ && port->ifindex && flushed.insert(port->ifindex).second) {
         netlink_.portFlush(port->ifindex);
      }
   }
   // Before the acknowledgements, so that the agent is not told of a state whose rules are still
   // waiting.
   std::string why;
   if (!treeFilter_.flush(why)) logEvent("cannot update the per-VLAN rules: " + why);
   // Programmed, then acknowledged: the hardware follower hands each to its tree port.
   for (const Acknowledgement& a : acknowledged) {
      topoStatus_->topoStatusIs(a.tree)
          ->topoPortStatusIs(Weln::IntfId(a.port))
          ->stateIs(topologyState(a.state));
   }
   return changed;
}

// Work to do after a turn of the loop. The result tells whether there is news in the status;
// flushes alone do not count.
bool HostSwitch::afterTurn() {
   if (!agent_.started()) return false;
   scanErrdisabled();
   return scanTreePorts();
}

} // namespace Host
