#include "host/HostSwitch.h"

#include <net/if.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "kiv/Activity.h"
#include "sim/EngineBridge.h"
#include "sim/Json.h"

namespace Host {

namespace {

bool useSyslog = false;

const char* engineName = "host";

Sim::Version simVersion(Protocol p) {
   switch (p) {
   case Protocol::stp: return Sim::Version::stp;
   case Protocol::mstp: return Sim::Version::mstp;
   default: return Sim::Version::rstp;
   }
}

// Discarding is the bridge's listening: a blocking port of a bridge without STP is made
// forwarding by the kernel at once, a listening one stays, learns nothing and forwards
// nothing.
BridgePortState bridgeState(U8 engineState) {
   switch (engineState) {
   case Stp::learning_: return BridgePortState::learning;
   case Stp::forwarding_: return BridgePortState::forwarding;
   default: return BridgePortState::listening;
   }
}

// Whether the two configurations differ only in what a running engine takes as it is.
bool sameEngineShape(const HostConfig& a, const HostConfig& b) {
   BridgeSettings x = a.bridge, y = b.bridge;
   // Taken live: the priorities, the guards and the rate limiter.
   for (BridgeSettings* s : {&x, &y}) {
      s->priority = 0;
      s->bpduGuard = s->bpduFilter = s->loopGuard = s->bridgeAssurance = s->rateLimit = false;
      s->rateLimitInterval = 0;
      s->rateLimitMaxCount = 0;
   }
   if (!(x == y) || !(a.region == b.region) || a.ports.size() != b.ports.size()) return false;
   for (size_t i = 0; i < a.ports.size(); ++i) {
      if (a.ports[i].name != b.ports[i].name) return false;
   }
   return true;
}

} // namespace

void logToSyslogIs(bool syslog) {
   useSyslog = syslog;
   if (syslog) openlog("stp-host", LOG_PID, LOG_DAEMON);
}

void logEvent(const std::string& text) {
   if (useSyslog) syslog(LOG_NOTICE, "%s", text.c_str());
   else fprintf(stderr, "stp-host: %s\n", text.c_str());
}

// Frames waiting on a port's socket go to the engine, one per notification.
class PortReader : public Weln::Pam::NotifieeConst {
public:
   PortReader(const PacketPam::Ptr& pam, HostSwitch* host, unsigned number)
       : pam_(pam), host_(host), number_(number) {
      notifierIs(Kiv::Ptr<const Kiv::PtrInterface>(pam));
      isRegisteredNotifieeIs(true);
   }
   ~PortReader() override { isRegisteredNotifieeIs(false); }
   void onReadableCount() override {
      Weln::Pkt::Ptr pkt = pam_->rxPkt();
      if (pkt) host_->frameIs(number_, pkt);
   }

private:
   PacketPam::Ptr pam_;
   HostSwitch* host_;
   unsigned number_;
};

HostSwitch::HostSwitch() = default;

HostSwitch::~HostSwitch() {
   stopEngine();
   if (bpduRuleInstalled_) {
      std::string ignored;
      bpduForwardingBlockIs(config_.bridge.linuxBridge, {}, false, ignored);
   }
}

bool HostSwitch::startLinks() {
   links_ = std::make_unique<LinkMonitor>([this](const LinkStatus& l) { onLink(l); },
                                          [this](const LinkStatus& l) { onLinkGone(l); });
   links_->bridgePortStateHandlerIs(
       [this](int ifindex, U8 state) { onBridgePortState(ifindex, BridgePortState(state)); });
   if (!links_->start()) {
      error_ = "rtnetlink is not available";
      return false;
   }
   return true;
}

bool HostSwitch::interfaceExists(const std::string& name) const {
   return links_ && links_->link(name) != nullptr;
}

HostSwitch::PortRuntime* HostSwitch::portByNumber(unsigned number) {
   return number >= 1 && number <= ports_.size() ? &ports_[number - 1] : nullptr;
}

HostSwitch::PortRuntime* HostSwitch::portByName(const std::string& name) {
   for (PortRuntime& p : ports_) {
      if (p.name == name) return &p;
   }
   return nullptr;
}

U64 HostSwitch::bridgeAddress() const {
   if (config_.bridge.address) return *config_.bridge.address;
   if (!config_.bridge.linuxBridge.empty()) {
      if (const LinkStatus* l = links_->link(config_.bridge.linuxBridge)) return l->address;
   }
   const LinkStatus* first = links_->link(config_.ports.front().name);
   return first ? first->address : 0x020000000001ull;
}

bool HostSwitch::configIs(const HostConfig& config) {
   if (config.bridge.protocol == Protocol::pvst) {
      error_ = config.source + ": key 'protocol': pvst is not supported by this host yet";
      return false;
   }
   config_ = config;
   return startEngine();
}

bool HostSwitch::reloadIs(const HostConfig& config) {
   if (config.bridge.protocol == Protocol::pvst) {
      error_ = config.source + ": key 'protocol': pvst is not supported by this host yet";
      return false;
   }
   if (config.bridge.linuxBridge != config_.bridge.linuxBridge ||
       !sameEngineShape(config, config_)) {
      logEvent("reload: bridge, region or port list changed; the spanning tree restarts");
      stopEngine();
      config_ = config;
      return startEngine();
   }
   HostConfig old = config_;
   config_ = config;
   if (old.bridge.priority != config.bridge.priority) {
      engine_->priorityIs(0, config.bridge.priority);
   }
   for (U16 tree : config.instances()) {
      auto was = old.treePriority.find(tree);
      auto now = config.treePriority.find(tree);
      U16 before = was == old.treePriority.end() ? 32768 : was->second;
      U16 after = now == config.treePriority.end() ? 32768 : now->second;
      if (before != after) engine_->priorityIs(tree, after);
   }
   if (!(old.bridge == config.bridge)) applyBridgeConfig();
   for (size_t i = 0; i < config.ports.size(); ++i) {
      if (old.ports[i] == config.ports[i]) continue;
      PortRuntime& port = ports_[i];
      logEvent("reload: port " + port.name + " changed");
      applyPortConfig(port);
      bool want = port.up && config.ports[i].enabled;
      if (want != port.inEngine) portLinkIs(port, port.up);
   }
   return true;
}

bool HostSwitch::startEngine() {
   error_.clear();
   bridgeIfindex_ = 0;
   if (!config_.bridge.linuxBridge.empty()) {
      const LinkStatus* br = links_->link(config_.bridge.linuxBridge);
      if (!br || !br->isBridge) {
         error_ = config_.source + ": key 'bridge': '" + config_.bridge.linuxBridge +
                  "' is not a Linux bridge";
         return false;
      }
      bridgeIfindex_ = br->ifindex;
      if (int err = netlink_.bridgeStpOff(bridgeIfindex_)) {
         error_ = "cannot turn the kernel STP of " + config_.bridge.linuxBridge +
                  " off: " + strerror(err);
         return false;
      }
      std::string why;
      std::vector<std::string> names;
      for (const PortSettings& p : config_.ports) names.push_back(p.name);
      bpduRuleInstalled_ = bpduForwardingBlockIs(config_.bridge.linuxBridge, names, true, why);
      if (!bpduRuleInstalled_) logEvent("warning: " + why + "; the bridge may forward BPDUs");
   }

   topology_ = Sim::Topology();
   topology_.source = config_.source;
   const BridgeSettings& b = config_.bridge;
   topology_.timers.helloTime = b.helloTime;
   topology_.timers.maxAge = b.maxAge;
   topology_.timers.forwardDelay = b.forwardDelay;
   topology_.timers.txHoldCount = b.txHoldCount;
   topology_.timers.maxHops = b.maxHops;
   Sim::BridgeSpec spec;
   spec.name = engineName;
   spec.address = bridgeAddress();
   spec.priority = b.priority;
   spec.version = simVersion(b.protocol);
   spec.versionPinned = true;
   if (b.protocol == Protocol::mstp) {
      spec.region = config_.region.name;
      spec.revision = config_.region.revision;
      spec.vlanToInstance = config_.region.vlanToInstance;
      spec.mstiPriority = config_.treePriority;
   }
   topology_.bridges.push_back(spec);
   topology_.version = spec.version;

   ports_.clear();
   for (size_t i = 0; i < config_.ports.size(); ++i) {
      PortRuntime p;
      p.name = config_.ports[i].name;
      p.number = unsigned(i + 1);
      if (const LinkStatus* l = links_->link(p.name)) {
         p.ifindex = l->ifindex;
         p.up = l->operUp;
         p.linkCost = pathCostForSpeed(l->speedMbps);
         p.fullDuplex = l->fullDuplex;
      }
      ports_.push_back(p);
      Sim::LinkSpec link;
      link.a = Sim::PortRef{engineName, p.number};
      link.b = Sim::PortRef{"wire", p.number};
      link.cost = p.linkCost;
      link.up = false; // each port comes up through portLinkIs
      topology_.links.push_back(link);
   }

   engine_ = Sim::newEngineBridge(spec, topology_, [this](unsigned number, Sim::Frame frame) {
      PortRuntime* port = portByNumber(number);
      if (!port || !port->pam) return;
      port->pam->txPktIs(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
   });
   Sim::engineBridgeHardwareIs(*engine_, [this](U16 instance, unsigned number, U8 state) {
      program(instance, number, state);
   });
   engine_->start();
   applyBridgeConfig();
   for (PortRuntime& port : ports_) {
      applyPortConfig(port);
      portLinkIs(port, port.up);
   }
   logEvent("spanning tree " + std::string(protocolName(b.protocol)) + " running on " +
            std::to_string(ports_.size()) + " ports, bridge address " + macText(spec.address));
   return true;
}

void HostSwitch::stopEngine() {
   for (PortRuntime& port : ports_) {
      port.reader = nullptr;
      if (port.pam) port.pam->close();
      port.pam = nullptr;
   }
   engine_.reset();
   ports_.clear();
}

void HostSwitch::applyBridgeConfig() {
   Kiv::Ptr<Stp::Config> c = Sim::engineBridgeConfig(*engine_);
   if (!c) return;
   const BridgeSettings& b = config_.bridge;
   c->loopGuardEnabledIs(b.loopGuard);
   c->bridgeAssuranceIs(b.bridgeAssurance);
   c->portfastBpduguardIs(b.bpduGuard);
   c->portfastBpdufilterIs(b.bpduFilter);
   c->rateLimitEnabledIs(b.rateLimit);
   c->rateLimitIntervalIs(b.rateLimitInterval);
   c->rateLimitMaxCountIs(b.rateLimitMaxCount);
}

void HostSwitch::applyPortConfig(PortRuntime& port) {
   Kiv::Ptr<Stp::Config> c = Sim::engineBridgeConfig(*engine_);
   const PortSettings* s = config_.port(port.name);
   if (!c || !s) return;
   std::string name = Sim::enginePortName(port.number);
   Kiv::Ptr<Stp::PortConfig> pc = c->portConfigIs(name);
   pc->extPathCostIs(Stp::PathCost(s->cost));
   pc->portPriorityIs(Stp::PortPriority(U8(s->priority)));
   pc->adminEdgePortIs(s->edge);
   pc->autoEdgePortIs(s->autoEdge);
   bool p2p = s->pointToPoint == PointToPoint::yes ||
              (s->pointToPoint == PointToPoint::autoDetect && port.fullDuplex);
   pc->adminPointToPointMacIs(p2p ? Stp::PortConfig::pointToPointForceTrue_
                                  : Stp::PortConfig::pointToPointForceFalse_);
   pc->bpduguardIs(s->bpduGuard ? 1 : 0);
   pc->bpdufilterIs(s->bpduFilter ? 1 : 0);
   pc->guardIs(s->rootGuard ? 3 : s->loopGuard ? 2 : 0);
   pc->networkPortIs(s->networkPort);
   Kiv::Ptr<Stp::StpiConfig> stpi = c->stpiConfig("Mst");
   for (const auto& [tree, t] : s->trees) {
      if (!stpi) break;
      Kiv::Ptr<Stp::MstiConfig> mc = stpi->mstiConfig(Stp::instanceIdToMstiName(tree));
      Kiv::Ptr<Stp::MstiPortConfig> mpc = mc ? mc->mstiPortConfig(name) : nullptr;
      if (!mpc) continue; // made when the port comes up; applied again then
      mpc->intPathCostIs(Stp::PathCost(t.cost));
      mpc->portPriorityIs(Stp::PortPriority(U8(t.priority < 0 ? 255 : t.priority)));
      if (mpc->enabled() != t.enabled) mpc->enabledIs(t.enabled);
   }
}

void HostSwitch::portLinkIs(PortRuntime& port, bool up) {
   const PortSettings* s = config_.port(port.name);
   bool want = up && s && s->enabled && !port.errdisabled && port.ifindex != 0;
   if (want == port.inEngine) return;
   if (want) {
      // The kernel makes a port of a bridge without STP forwarding as its link comes
      // up: block it before anything else.
      port.programmed = BridgePortState::listening;
      if (bridgeIfindex_) netlink_.portStateIs(port.ifindex, port.programmed);
      port.pam = Kiv::make<PacketPam>(port.name, bpduSocketSettings());
      if (!port.pam->open()) {
         logEvent(port.pam->error());
         port.pam = nullptr;
         return;
      }
      port.reader = Kiv::make<PortReader>(port.pam, this, port.number);
      topology_.links[port.number - 1].cost = port.linkCost;
      port.inEngine = true;
      engine_->linkIs(port.number, true);
      applyPortConfig(port);
      logEvent("interface " + port.name + " up");
   } else {
      port.inEngine = false;
      engine_->linkIs(port.number, false);
      port.reader = nullptr;
      if (port.pam) port.pam->close();
      port.pam = nullptr;
      port.programmed = BridgePortState::listening;
      if (bridgeIfindex_ && port.ifindex) netlink_.portStateIs(port.ifindex, port.programmed);
      logEvent("interface " + port.name + " down");
   }
}

void HostSwitch::onLink(const LinkStatus& link) {
   PortRuntime* port = portByName(link.name);
   if (!port) {
      // An interface that was renamed away keeps no port.
      for (PortRuntime& p : ports_) {
         if (p.ifindex == link.ifindex && p.name != link.name) onLinkGone(link);
      }
      return;
   }
   bool costChanged = port->linkCost != pathCostForSpeed(link.speedMbps) && link.operUp;
   bool recreated = port->ifindex != link.ifindex;
   if (recreated && port->inEngine) portLinkIs(*port, false);
   port->ifindex = link.ifindex;
   if (link.operUp) {
      port->linkCost = pathCostForSpeed(link.speedMbps);
      port->fullDuplex = link.fullDuplex;
   }
   port->up = link.operUp;
   // A new speed takes the port out and back so that its link cost is taken afresh.
   if (costChanged && port->inEngine) portLinkIs(*port, false);
   if (engine_) portLinkIs(*port, port->up);
}

void HostSwitch::onBridgePortState(int ifindex, BridgePortState state) {
   if (!bridgeIfindex_ || state == BridgePortState::disabled) return;
   for (PortRuntime& port : ports_) {
      if (port.ifindex != ifindex || state == port.programmed) continue;
      // The kernel makes a port of a bridge without STP forwarding whenever its link
      // comes up, after the link event we acted on: the tree's state is put back.
      netlink_.portStateIs(ifindex, port.programmed);
   }
}

void HostSwitch::onLinkGone(const LinkStatus& link) {
   for (PortRuntime& port : ports_) {
      if (port.ifindex != link.ifindex) continue;
      port.up = false;
      portLinkIs(port, false);
      port.ifindex = 0;
      logEvent("interface " + port.name + " removed");
   }
}

void HostSwitch::program(U16 instance, unsigned number, U8 state) {
   // The Linux bridge has one state per port: the CIST's.
   if (instance != 0 || !bridgeIfindex_) return;
   PortRuntime* port = portByNumber(number);
   if (!port || !port->ifindex) return;
   port->programmed = bridgeState(state);
   if (int err = netlink_.portStateIs(port->ifindex, port->programmed)) {
      logEvent("cannot set the state of " + port->name + ": " + strerror(err));
   }
}

void HostSwitch::frameIs(unsigned number, const Weln::Pkt::Ptr& pkt) {
   if (engine_) engine_->frameIs(number, Sim::Frame(pkt->data(), pkt->data() + pkt->len()));
}

bool HostSwitch::afterTurn() {
   if (!engine_) return false;
   for (PortRuntime& port : ports_) {
      if (port.errdisabled || !engine_->errdisabled(port.number)) continue;
      port.errdisabled = true;
      logEvent("interface " + port.name + " err-disabled; taking it down");
      portLinkIs(port, false);
      if (port.ifindex) netlink_.linkAdminIs(port.ifindex, false);
   }
   Kiv::Ptr<Stp::Status> status = Sim::engineBridgeStatus(*engine_);
   Kiv::Ptr<Stp::StpiStatus> stpi = status ? status->stpiStatus("Mst") : nullptr;
   if (stpi && bridgeIfindex_) {
      for (auto it = stpi->mstiStatusIter(); it; ++it) {
         Stp::MstiStatus* tree = it->ptr();
         for (PortRuntime& port : ports_) {
            auto ps = tree->mstiPortStatus(Sim::enginePortName(port.number));
            if (!ps || !port.ifindex) continue;
            U32& seen = port.flushSeen[tree->instanceId()];
            if (ps->fdbFlush() != seen) {
               seen = ps->fdbFlush();
               netlink_.portFlush(port.ifindex);
            }
         }
      }
   }
   U64 changes = engine_->changes();
   if (changes == seenChanges_) return false;
   seenChanges_ = changes;
   return true;
}

} // namespace Host
