/*
 * Drives one simulated bridge through the protocol supervisor, using only configuration, status
 * and hardware-feedback entities. Calls from the network change the spec and the configuration;
 * the supervisor reacts by publishing status, which a chain of watches follows from the bridge
 * down to single tree ports. Those watches count changes and queue published states, and
 * hardwareTurn() later writes the states into the topology entities, which closes the loop back to
 * the supervisor. The bridge owns the shared entities, so a supervisor can be stopped, restarted
 * or replaced by a standby over the same state. start() has to run before frames, version changes
 * or migration checks are given to the bridge.
 */
#include "sim/SupervisedBridge.h"

#include <algorithm>

#include "model/InstanceNames.h"
#include "sim/EngineBridge.h"

namespace Sim {

// One tree port's status seen from outside: its role and state changes are counted, and
// each published state is programmed by the stand-in hardware on the loop's next turn,
// into the topology port the hardware side holds for it then.
class SupervisedBridge::TreePortWatch : public Stp::MstiPortStatus::NotifieeConst {
public:
   // Keeps a plain pointer to the bridge, which therefore has to outlive the watch. The status
   // entity is held as well, so that treePortStatusIs() can tell a repeated report from a
   // replacement.
   TreePortWatch(SupervisedBridge* bridge, const Kiv::String8& tree, const Kiv::String8& port,
                 const Kiv::Ptr<Stp::MstiPortStatus>& status)
       : bridge_(bridge), tree_(tree), port_(port), status_(status) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   ~TreePortWatch() override { isRegisteredNotifieeIs(false); }
   void onRole() override { bridge_->changed(); }
   // A role change is only counted; a state change also needs the hardware's answer, which is
   // queued here and not given inside the notification.
   void onState() override {
      bridge_->changed();
      bridge_->acknowledgeLater(this);
   }
   // Clears the flag before programming, so that a state published in response can queue the watch
   // again. The topology port is looked up by name at this moment, and nothing is programmed if
   // the tree or the port has gone. The value written is the state held now, not the one that
   // caused the queueing.
   void acknowledge() {
      due = false;
      Kiv::Ptr<Bridging::Topology::TopoStatus> topo = bridge_->brTopoStatus_->topoStatus(tree_);
      Kiv::Ptr<Bridging::Topology::TopoPortStatus> programmed =
          topo ? topo->topoPortStatus(Weln::IntfId(port_)) : nullptr;
      if (programmed) programmed->stateIs(programmedState(status_->state()));
   }
   const Kiv::Ptr<Stp::MstiPortStatus>& status() const { return status_; }
   bool due = false; // a published state waits for the hardware

private:
   SupervisedBridge* bridge_;
   Kiv::String8 tree_;
   Kiv::String8 port_;
   Kiv::Ptr<Stp::MstiPortStatus> status_;
};

// The status side, from the bridge's status down to every tree port's status entity.
class SupervisedBridge::TreeStatusWatch : public Stp::MstiStatus::NotifieeConst {
public:
   // The walk picks up port statuses that exist before the watch does. One reported both by the
   // walk and by a notification does no harm, because treePortStatusIs() ignores an entity it
   // already watches.
   TreeStatusWatch(SupervisedBridge* bridge, const Kiv::Ptr<Stp::MstiStatus>& status)
       : bridge_(bridge) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
      for (auto it = status->mstiPortStatusIter(); it; ++it) onMstiPortStatus(it.key());
   }
   ~TreeStatusWatch() override { isRegisteredNotifieeIs(false); }
   void onMstiPortStatus(Kiv::Name port) override {
      bridge_->treePortStatusIs(notifier()->name(), port, notifier()->mstiPortStatus(port));
   }

private:
   SupervisedBridge* bridge_;
};

// The middle level of the chain: one set holds all trees of an MST bridge, but a single VLAN's
// tree on a PVST bridge.
class SupervisedBridge::SetStatusWatch : public Stp::StpiStatus::NotifieeConst {
public:
   SetStatusWatch(SupervisedBridge* bridge, const Kiv::Ptr<Stp::StpiStatus>& status)
       : bridge_(bridge) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
      for (auto it = status->mstiStatusIter(); it; ++it) onMstiStatus(it.key());
   }
   ~SetStatusWatch() override { isRegisteredNotifieeIs(false); }
   void onMstiStatus(Kiv::Name tree) override {
      bridge_->treeStatusIs(tree, notifier()->mstiStatus(tree));
   }

private:
   SupervisedBridge* bridge_;
};

// The top of the chain. It walks no existing sets, because start() attaches it to a newly made
// status before the supervisor runs.
class SupervisedBridge::StatusWatch : public Stp::Status::NotifieeConst {
public:
   StatusWatch(SupervisedBridge* bridge, const Kiv::Ptr<Stp::Status>& status) : bridge_(bridge) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   ~StatusWatch() override { isRegisteredNotifieeIs(false); }
   void onStpiStatus(Kiv::Name set) override {
      bridge_->setStatusIs(set, notifier()->stpiStatus(set));
   }

private:
   SupervisedBridge* bridge_;
};

// The hardware side of a tree follows its feedback entries: a port the supervisor gives
// one joins the topology, discarding; a port whose entry goes leaves it.
class SupervisedBridge::TreeHwWatch : public Stp::MstiHw::NotifieeConst {
public:
   TreeHwWatch(SupervisedBridge* bridge, const Kiv::Ptr<Stp::MstiHw>& hw) : bridge_(bridge) {
      notifierIs(hw);
      isRegisteredNotifieeIs(true);
   }
   ~TreeHwWatch() override { isRegisteredNotifieeIs(false); }
   void onMstiPortHw(Kiv::Name port) override {
      bridge_->treePortHwIs(notifier()->name(), port, bool(notifier()->mstiPortHw(port)));
   }

private:
   SupervisedBridge* bridge_;
};

// Reduces a tree's feedback entry to present or absent; treeHwIs() then creates or removes the
// matching topology and the watch below it.
class SupervisedBridge::HwWatch : public Stp::Hw::NotifieeConst {
public:
   HwWatch(SupervisedBridge* bridge, const Kiv::Ptr<Stp::Hw>& hw) : bridge_(bridge) {
      notifierIs(hw);
      isRegisteredNotifieeIs(true);
   }
   ~HwWatch() override { isRegisteredNotifieeIs(false); }
   void onMstiHw(Kiv::Name tree) override {
      bridge_->treeHwIs(tree, bool(notifier()->mstiHw(tree)));
   }

private:
   SupervisedBridge* bridge_;
};

// Only records its inputs and works out the list of trees; the entities and the supervisor are
// made in start().
SupervisedBridge::SupervisedBridge(const BridgeSpec& spec, const Topology& topo, Transmit tx,
                                   TreeProcessing processing)
    : spec_(spec), topo_(topo), tx_(std::move(tx)), processing_(processing), trees_(treesOf(spec)) {
}

// The supervisor goes first, while the watches on its entities still exist. The queue is emptied
// next because it holds references that would keep tree port watches alive after their map is
// cleared. The watches then go while the bridge they point to is still whole.
SupervisedBridge::~SupervisedBridge() {
   supervisorStop();
   unacknowledged_.clear();
   treePortWatches_.clear();
   treeStatusWatches_.clear();
   setStatusWatches_.clear();
   statusWatch_ = nullptr;
   treeHwWatches_.clear();
   hwWatch_ = nullptr;
}

// On a PVST bridge each VLAN becomes a set of its own with one tree of the same name: VLANs 10 and
// 20 give two sets, with keys and ids 10 and 20. Otherwise the trees share one set, and the key is
// the instance id. The order matters, since view() reports in it and treePortsRefresh() takes tree
// ports away in reverse.
std::vector<SupervisedBridge::Tree> SupervisedBridge::treesOf(const BridgeSpec& spec) {
   std::vector<Tree> out;
   if (spec.pvst) {
      for (U16 vlan : spec.vlans) {
         Kiv::String8 name = Stp::pvstInstanceName(Bridging::VlanId(vlan));
         out.push_back({name, name, vlan, vlan});
      }
      return out;
   }
   for (U16 id : spec.trees()) {
      out.push_back({Stp::mstStpiName, Stp::instanceIdToMstiName(id), id, id});
   }
   return out;
}

// Returns null for a key the bridge has no tree for, which callers have to test. The pointer
// refers into trees_.
const SupervisedBridge::Tree* SupervisedBridge::tree(U16 key) const {
   for (const Tree& t : trees_) {
      if (t.key == key) return &t;
   }
   return nullptr;
}

// The order carries the design: entities first, then the hardware side and the watches, then
// bridge-wide and port settings, then the supervisor, and last the trees and their ports. The
// supervisor thus finds its global settings in place, while the trees reach it as changes to a
// running configuration.
void SupervisedBridge::start() {
   config_ = Kiv::make<Stp::Config>("config");
   status_ = Kiv::make<Stp::Status>("status");
   hw_ = Kiv::make<Stp::Hw>("hw");
   bpduguardCause_ = Kiv::make<Errdisable::CauseStatus>("bpduguard");
   portchannelguardCause_ = Kiv::make<Errdisable::CauseStatus>("portchannelguard");
   pamColl_ = Kiv::make<Interface::EthDevPamCollection>("pamColl");
   protoStatus_ = Kiv::make<Stp::ProtoStatus>("protoStatus");
   stableFiles_ = Kiv::make<Stp::StableFileController>("stableFiles");
   rux_ = Kiv::make<Stp::RuxState>("rux");
   brTopoConfig_ = Kiv::make<Bridging::Topology::Config>("topology");
   brTopoStatus_ = Kiv::make<Bridging::Topology::Status>("status");
   // As the agent builds it once it is active.
   hwSm_ = Kiv::make<Stp::HwSm>(nullptr, hw_, brTopoStatus_);
   hwSm_->handleInitialized();
   hwSm_->hasNotificationActiveIs(true);
   // Both watches are attached before the supervisor starts, so that its first feedback and status
   // entries are already followed.
   hwWatch_ = Kiv::make<HwWatch>(this, hw_);
   statusWatch_ = Kiv::make<StatusWatch>(this, status_);
   // One activity serves both kinds of deferred work, err-disabled ports and state
   // acknowledgements; hardwareTurn() fixes their order.
   hardware_ = Kiv::make<LoopTurn>([this] { hardwareTurn(); });
   for (const auto& cause : {bpduguardCause_, portchannelguardCause_}) {
      // A port it disables goes down on the loop's next turn, not inside the receive path.
      causeWatches_.push_back(
          Kiv::make<CauseWatch>(cause, [this](unsigned port) { errdisabledIs(port); }));
   }

   // The bridge-wide settings the supervisor finds when it starts.
   engineBridgeConfigIs(*config_, spec_, topo_.timers);
   // A PVST bridge runs the PVST version whatever the spec's version says, and gets no MST region
   // settings below.
   Stp::Version version = spec_.pvst ? Stp::pvstVersion_ : engineVersion(spec_.version);
   config_->versionIs(version);
   config_->forceProtocolVersionIs(version);
   if (!spec_.pvst) {
      config_->mstConfigSpecIs(
          Stp::MstConfigSpec(spec_.region, spec_.revision,
                             Stp::MstConfigSpec::vlanToInstanceRecords(spec_.vlanToInstance)));
   }
   if (spec_.pvstBorder) {
      // The bridging side names each VLAN's topology after the tree the VLAN map gives it.
      config_->mstPvstBorderIs(true);
      for (U16 vlan : spec_.vlans) {
         auto mapped = spec_.vlanToInstance.find(vlan);
         // A VLAN missing from the map belongs to instance 0. With the map {20: 2} and VLANs 10
         // and 20, VLAN 10 is put in the topology of instance 0 and VLAN 20 in that of instance 2.
         U16 id = mapped == spec_.vlanToInstance.end() ? 0 : mapped->second;
         brTopoConfig_->topoConfigIs(Stp::instanceIdToMstiName(id))->vlanIs(vlan, true);
      }
   }
   // Ports are configured whether or not their link is up; link state decides only about tree
   // ports, further down.
   for (unsigned port : topo_.ports(spec_.name)) portConfigIs(port);
   supervisorStart(Stp::smRunModeActive);

   // Then what the followers build the engine from: the trees, then the tree ports of
   // every up link.
   for (const Tree& t : trees_) treeConfigIs(t);
   for (unsigned port : topo_.ports(spec_.name)) {
      if (topo_.links[topo_.linkAt(PortRef{spec_.name, port})].up) up_.insert(port);
      treePortsRefresh(port);
   }
   treesRun();
}

// Makes the supervisor's pending tree work happen now in prompt mode. In deferred mode it returns
// at once and leaves the work to the supervisor's own schedule. It also does nothing while no
// supervisor exists, so it may be called between a stop and a start.
void SupervisedBridge::treesRun() {
   if (processing_ != TreeProcessing::prompt || !supervisor_) return;
   // Each call is one drain of at most a batch of trees.
   while (supervisor_->mstiSmProcesss() != 0) supervisor_->handleMstiSmProcessWhile();
}

// The supervisor is handed the bridge's entities instead of making its own, so configuration,
// status and hardware feedback remain when it is released.
void SupervisedBridge::supervisorStart(Stp::SmRunMode mode) {
   supervisor_ = Stp::protocolSmFactory(nullptr, mode, config_, status_, hw_, bpduguardCause_,
                                        portchannelguardCause_, pamColl_, protoStatus_,
                                        stableFiles_, rux_, brTopoConfig_);
}

// As the agent shell releases it: notifications off, then the last reference.
void SupervisedBridge::supervisorStop() {
   // Allows a stop when nothing runs, as in the destructor of a bridge that was not started.
   if (!supervisor_) return;
   supervisor_->hasNotificationActiveIs(false);
   supervisor_ = nullptr;
}

// `between` runs while there is no supervisor, so changes it makes to the entities are met by the
// new one as existing state, not as notifications. It may be empty.
void SupervisedBridge::supervisorRestartIs(Stp::SmRunMode mode,
                                           const std::function<void()>& between) {
   supervisorStop();
   if (between) between();
   supervisorStart(mode);
   treesRun();
}

// The twin shares the configuration, status and feedback entities with the running supervisor, but
// gets an empty packet-access collection of its own, so the bridge's interfaces stay with the
// active one. The caller holds the only reference made here.
Stp::ProtocolSm::Ptr SupervisedBridge::standbyTwin() const {
   return Stp::protocolSmFactory(nullptr, Stp::smRunModeStandby, config_, status_, hw_,
                                 bpduguardCause_, portchannelguardCause_,
                                 Kiv::make<Interface::EthDevPamCollection>("standbyTwinPams"),
                                 protoStatus_, stableFiles_, rux_, brTopoConfig_);
}

// Expects a twin made by standbyTwin() of this same bridge. The old supervisor is stopped before
// the twin gets the real packet access, so the two do not share the interfaces. The collection is
// set before the mode changes, and the mode passes through switchover on its way to active.
void SupervisedBridge::twinTakesOver(const Stp::ProtocolSm::Ptr& twin) {
   supervisorStop();
   supervisor_ = twin;
   supervisor_->pamCollIs(pamColl_);
   supervisor_->smRunModeIs(Stp::smRunModeSwitchover);
   supervisor_->smRunModeIs(Stp::smRunModeActive);
   treesRun();
}

// On a PVST bridge the VLAN's own priority wins over the bridge's: with priority 32768 and
// vlanPriority {20: 4096}, VLAN 10 gets 32768 and VLAN 20 gets 4096. The tree is enabled last,
// once its priority is set, and stays disabled if the spec has it switched off.
void SupervisedBridge::treeConfigIs(const Tree& t) {
   Kiv::Ptr<Stp::StpiConfig> set = config_->stpiConfigIs(t.set);
   Kiv::Ptr<Stp::MstiConfig> c = set->mstiConfigIs(t.name, Stp::InstanceId(t.id));
   U16 priority = spec_.instancePriority(t.id);
   if (spec_.pvst) {
      auto p = spec_.vlanPriority.find(t.id);
      priority = p != spec_.vlanPriority.end() ? p->second : spec_.priority;
   }
   c->bridgePriorityIs(Stp::BridgePriority(priority));
   c->enabledIs(spec_.treeOn(t.key));
}

void SupervisedBridge::portConfigIs(unsigned port) {
   const LinkSpec& link = topo_.links[topo_.linkAt(PortRef{spec_.name, port})];
   Kiv::Ptr<Stp::PortConfig> pc = enginePortConfigIs(*config_, spec_, port, link.cost);
   if (auto guard = spec_.guards.find(port); guard != spec_.guards.end()) {
      pc->guardIs(guard->second);
   }
   // Applies options that were stored before the configuration existed. The loop walks a copy
   // because portOptionIs() hands the stored list itself on for updating.
   std::vector<std::string> options = portOptions_[port];
   for (const std::string& option : options) portOptionIs(port, option);
   Kiv::String8 name = enginePortName(port);
   for (U16 vlan : spec_.vlans) status_->vlanMembershipIs(Weln::IntfId(name))->vidsIs(vlan, true);
   // The interface's packet access over a frame queue: every frame it sends goes on the
   // wire, every frame that arrives takes the whole receive path.
   Kiv::Ptr<Weln::FramePam> pam = enginePam(port, tx_);
   // The same packet access is kept twice: here for frameIs() to find by port number, and in the
   // collection for the supervisor to find by interface.
   pams_[port] = pam;
   pamColl_->intfPamIs(Weln::IntfId(name), pam);
}

// The single test for whether a tree port should be enabled. It is worked out afresh from link
// state, err-disabling and the spec, so callers change one of these first and then call
// treePortsRefresh().
bool SupervisedBridge::treePortWanted(unsigned port, const Tree& t) const {
   return up_.count(port) && !errdisabled_.count(port) && spec_.treeOnPort(port, t.key);
}

// Finds or creates the tree port's configuration. It needs the set and the tree to exist already,
// as treeConfigIs() leaves them. A port has one entry in the set, which selects the BPDU format,
// and one in each tree it joins.
Kiv::Ptr<Stp::MstiPortConfig> SupervisedBridge::treePortConfig(unsigned port, const Tree& t) {
   Kiv::String8 name = enginePortName(port);
   Kiv::Ptr<Stp::StpiConfig> set = config_->stpiConfig(t.set);
   Kiv::Ptr<Stp::StpiPortConfig> spc = set->stpiPortConfig(name);
   if (!spc) {
      spc = set->stpiPortConfigIs(name);
      if (spec_.pvst) {
         // Tagged PVST BPDUs of the set's VLAN only.
         spc->useIeeeBpdusIs(false);
         spc->usePvstBpdusIs(true);
         spc->vlanIdIs(Bridging::VlanIdOrNone(t.id));
         spc->untaggedIs(false);
      } else {
         spc->useIeeeBpdusIs(true);
      }
   }
   Kiv::Ptr<Stp::MstiConfig> c = set->mstiConfig(t.name);
   Kiv::Ptr<Stp::MstiPortConfig> mpc = c->mstiPortConfig(name);
   if (!mpc) {
      mpc = c->mstiPortConfigIs(name);
      // The tree's entry is also linked into the set's port entry under the instance id; this is
      // done once, when the entry is new.
      spc->mstiPortConfigIs(Stp::InstanceId(t.id), mpc);
   }
   return mpc;
}

// Brings the configuration of one port into line with treePortWanted(). It writes only where the
// enabled flag differs, so repeating it changes nothing. Before start() it does nothing, and the
// caller's change waits in the bridge's own records.
void SupervisedBridge::treePortsRefresh(unsigned port) {
   if (!config_) return;
   const std::vector<Tree>& all = trees_;
   for (const Tree& t : all) {
      if (treePortWanted(port, t) && !treePortConfig(port, t)->enabled()) {
         treePortConfig(port, t)->enabledIs(true);
      }
   }
   // The MSTIs go first: the port goes with its CIST, its last tree port.
   for (auto t = all.rbegin(); t != all.rend(); ++t) {
      // This pass only looks entries up and creates none: a tree port that was not configured
      // needs no disabling.
      if (treePortWanted(port, *t)) continue;
      Kiv::Ptr<Stp::StpiConfig> set = config_->stpiConfig(t->set);
      Kiv::Ptr<Stp::MstiConfig> c = set ? set->mstiConfig(t->name) : nullptr;
      Kiv::Ptr<Stp::MstiPortConfig> mpc = c ? c->mstiPortConfig(enginePortName(port)) : nullptr;
      if (mpc && mpc->enabled()) mpc->enabledIs(false);
   }
}

// A link that comes up on an err-disabled port is dropped before anything is recorded; going down
// is still recorded for such a port.
void SupervisedBridge::linkIs(unsigned port, bool up) {
   if (up && errdisabled(port)) return;
   if (up) up_.insert(port);
   else up_.erase(port);
   treePortsRefresh(port);
   treesRun();
}

// The spec takes the value even if no configuration exists yet, because treeConfigIs() reads
// priorities from it. Key 0 sets the bridge's own priority, which PVST VLANs without an entry of
// their own fall back on when their trees are configured.
void SupervisedBridge::priorityIs(U16 key, U16 priority) {
   if (key == 0) spec_.priority = priority;
   else if (spec_.pvst) spec_.vlanPriority[key] = priority;
   else spec_.mstiPriority[key] = priority;
   const Tree* t = tree(key);
   if (!t || !config_) return;
   Kiv::Ptr<Stp::StpiConfig> set = config_->stpiConfig(t->set);
   if (Kiv::Ptr<Stp::MstiConfig> c = set ? set->mstiConfig(t->name) : nullptr) {
      c->bridgePriorityIs(Stp::BridgePriority(priority));
   }
}

void SupervisedBridge::costIs(unsigned port, U32 cost) {
   Kiv::Ptr<Stp::PortConfig> pc = config_ ? config_->portConfig(enginePortName(port)) : nullptr;
   if (pc) pc->linkPathCostIs(Stp::PathCost(cost));
}

// A tree goes with its tree ports first, and comes back before them: the configuration
// enables a tree port only while its tree is enabled.
void SupervisedBridge::treeIs(U16 key, bool enabled) {
   // The spec has to change before the refresh below, since that is where the decision about each
   // tree port comes from.
   if (enabled) spec_.treesOff.erase(key);
   else spec_.treesOff.insert(key);
   const Tree* found = tree(key);
   if (!found || !config_) return;
   Tree t = *found;
   Kiv::Ptr<Stp::MstiConfig> c = config_->stpiConfig(t.set)->mstiConfig(t.name);
   if (enabled) c->enabledIs(true);
   for (unsigned port : topo_.ports(spec_.name)) treePortsRefresh(port);
   if (!enabled) c->enabledIs(false);
   treesRun();
}

// The pair is remembered in the spec, so a tree port switched off stays off when its link goes
// down and comes back.
void SupervisedBridge::treePortIs(unsigned port, U16 key, bool enabled) {
   if (enabled) spec_.treePortsOff.erase({port, key});
   else spec_.treePortsOff.insert({port, key});
   treePortsRefresh(port);
   treesRun();
}

// A frame for an unknown port or for a link that is down is dropped here, so the supervisor does
// not see it.
void SupervisedBridge::frameIs(unsigned port, const Frame& frame) {
   auto pam = pams_.find(port);
   if (pam == pams_.end() || !up_.count(port)) return;
   pam->second->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
}

void SupervisedBridge::portOptionIs(unsigned port, const std::string& option) {
   // Before start() both configuration pointers are null. The port's option list is passed along
   // too, and portConfigIs() goes through that list once there is a configuration.
   Sim::portOptionIs(portOptions_[port], option,
                     config_ ? config_->portConfigIs(enginePortName(port)).ptr() : nullptr,
                     config_.ptr());
}

// The request is signalled by a changed number, not by its value: 4 becomes 5, and 65535 wraps to
// 0, which is still a change. It needs the configuration that start() makes.
void SupervisedBridge::mcheck(unsigned port) {
   Kiv::Ptr<Stp::PortConfig> pc = config_->portConfig(enginePortName(port));
   if (pc) pc->mcheckVerIs(U16(pc->mcheckVer() + 1));
}

void SupervisedBridge::versionIs(Version version) {
   if (spec_.pvst) return;
   // view() derives what the ports send from the spec, so the spec has to follow the engine's
   // version.
   spec_.version = version;
   config_->versionIs(engineVersion(version));
   config_->forceProtocolVersionIs(engineVersion(version));
}

// Uses the same pending count that treesRun() drains to zero, so in prompt mode a drained bridge
// is settled; a bridge without a supervisor counts as settled too.
bool SupervisedBridge::settled() const {
   return !supervisor_ || supervisor_->mstiSmProcesss() == 0;
}

// The set makes a second report for the same port do nothing. From the insertion on,
// treePortWanted() refuses the port, but the configuration is normally changed only in
// hardwareTurn().
void SupervisedBridge::errdisabledIs(unsigned port) {
   if (!errdisabled_.insert(port).second) return;
   disableDue_.push_back(port);
   hardware_->timeMinIs(Kiv::now());
}

// The flag keeps a watch from being queued twice. If a port publishes learning and then forwarding
// before the turn comes, there is one entry and the hardware goes straight to forwarding. The
// queued reference keeps the watch alive even if its map entry is erased meanwhile.
void SupervisedBridge::acknowledgeLater(TreePortWatch* watch) {
   if (watch->due) return;
   watch->due = true;
   unacknowledged_.push_back(Kiv::Ptr<TreePortWatch>(watch));
   hardware_->timeMinIs(Kiv::now());
}

// Both queues are swapped into locals, so work added during a loop cannot disturb it. Ports are
// taken down first: a status removed by that clears its watch's flag, and the acknowledgement is
// skipped below. Acknowledgements queued by the treesRun() here are still handled in this turn,
// while those queued during the last loop wait for another.
void SupervisedBridge::hardwareTurn() {
   std::vector<unsigned> disable;
   disable.swap(disableDue_);
   for (unsigned port : disable) treePortsRefresh(port);
   if (!disable.empty()) treesRun();
   // An acknowledgement may start an epoch that publishes the next state.
   std::vector<Kiv::Ptr<TreePortWatch>> due;
   due.swap(unacknowledged_);
   for (const auto& w : due) {
      if (w->due) w->acknowledge();
   }
}

// The topology is made before the watch on the tree's feedback, because treePortHwIs() ignores
// ports of a tree that has no topology. A repeated report keeps the existing watch.
void SupervisedBridge::treeHwIs(const Kiv::String8& name, bool up) {
   if (!up) {
      treeHwWatches_.erase(name);
      brTopoStatus_->topoStatusDel(name);
      return;
   }
   // The bridging side names its topology after the tree.
   brTopoStatus_->topoStatusIs(name);
   if (!treeHwWatches_.count(name)) {
      treeHwWatches_[name] = Kiv::make<TreeHwWatch>(this, hw_->mstiHw(name));
   }
}

// A port already in the topology keeps its programmed state when its feedback entry is reported
// again; only a new one is set to discarding.
void SupervisedBridge::treePortHwIs(const Kiv::String8& tree, const Kiv::String8& port, bool up) {
   Kiv::Ptr<Bridging::Topology::TopoStatus> topo = brTopoStatus_->topoStatus(tree);
   if (!topo) return;
   if (!up) {
      topo->topoPortStatusDel(Weln::IntfId(port));
      return;
   }
   // A port joins the topology discarding; the follower pairs it with the feedback entry.
   if (!topo->topoPortStatus(Weln::IntfId(port))) {
      topo->topoPortStatusIs(Weln::IntfId(port))->stateIs(Bridging::Topology::discarding_);
   }
}

// A null status just ends the watch. A new watch walks the set's trees, and those walk their
// ports, so replacing a set reconnects everything beneath it.
void SupervisedBridge::setStatusIs(const Kiv::String8& set,
                                   const Kiv::Ptr<Stp::StpiStatus>& status) {
   setStatusWatches_.erase(set);
   if (status) setStatusWatches_[set] = Kiv::make<SetStatusWatch>(this, status);
}

void SupervisedBridge::treeStatusIs(const Kiv::String8& tree,
                                    const Kiv::Ptr<Stp::MstiStatus>& status) {
   treeStatusWatches_.erase(tree);
   if (status) treeStatusWatches_[tree] = Kiv::make<TreeStatusWatch>(this, status);
}

// Acts on identity: the same entity again is ignored, a different one replaces the watch, and null
// removes it.
void SupervisedBridge::treePortStatusIs(const Kiv::String8& tree, const Kiv::String8& port,
                                        const Kiv::Ptr<Stp::MstiPortStatus>& status) {
   auto key = std::make_pair(tree, port);
   auto w = treePortWatches_.find(key);
   if (w != treePortWatches_.end()) {
      if (w->second->status() == status) return;
      // The queue may still hold the old watch, so clearing the flag cancels its acknowledgement;
      // otherwise a replaced status would program the port.
      w->second->due = false;
      treePortWatches_.erase(w);
   }
   if (!status) return;
   Kiv::Ptr<TreePortWatch> watch = Kiv::make<TreePortWatch>(this, tree, port, status);
   treePortWatches_[key] = watch;
   // The hardware programs what the new status entity holds, as for any published state:
   // a status made again over feedback entries that outlived it (a restart) starts
   // discarding while the hardware still forwards.
   acknowledgeLater(watch.ptr());
}

// Builds the picture from published status, not from configuration. Trees that are switched off or
// have no status yet are left out, and so are ports without a status in the tree.
BridgeView SupervisedBridge::view() const {
   BridgeView b;
   b.name = spec_.name;
   for (const Tree& t : trees_) {
      if (!spec_.treeOn(t.key)) continue;
      Kiv::Ptr<Stp::StpiStatus> set = status_->stpiStatus(t.set);
      Kiv::Ptr<Stp::MstiStatus> msti = set ? set->mstiStatus(t.name) : nullptr;
      if (!msti) continue;
      TreeView v;
      v.instance = t.key;
      // The CIST and PVST trees take their root from the set and report the tree's designated root
      // as the regional one. For an MSTI the designated root fills both fields.
      if (t.name == Stp::cistInstanceName || spec_.pvst) {
         v.root = bridgeIdOf(set->cistRoot());
         v.regionalRoot = bridgeIdOf(msti->designatedRoot());
      } else {
         v.root = v.regionalRoot = bridgeIdOf(msti->designatedRoot());
      }
      for (unsigned port : topo_.ports(spec_.name)) {
         Kiv::String8 name = enginePortName(port);
         Kiv::Ptr<Stp::MstiPortStatus> s = msti->mstiPortStatus(name);
         if (!s) continue;
         // The bridge's path cost is read from a port's status, so the first port found supplies
         // it; a tree without ports keeps the default of 0.
         if (v.ports.empty()) {
            v.rootPathCost = rootPathCostOf(*s, t.name == Stp::cistInstanceName || spec_.pvst);
         }
         // Role and state are converted by number, so the simulator's enumerations have to keep
         // the same values as the engine's.
         PortView p{port, Role(U8(s->role())), PortState(U8(s->state())), s->fdbFlush()};
         Kiv::Ptr<Stp::StpiPortStatus> ps = set->stpiPortStatus(name);
         p.edge = ps && ps->operEdgePort();
         Version sends = spec_.pvst ? Version::rstp : spec_.version;
         // A port whose status says it does not send RSTP is shown as sending STP, even on an MSTP
         // bridge. Otherwise, or without a port status in the set, the bridge's version is shown,
         // which is RSTP for PVST.
         p.sends = ps && !ps->sendRstp() ? Version::stp : sends;
         v.ports.push_back(p);
      }
      b.trees.push_back(v);
   }
   return b;
}

std::unique_ptr<SimBridge> newSupervisedBridge(const BridgeSpec& spec, const Topology& topo,
                                               SimBridge::Transmit tx) {
   return std::make_unique<SupervisedBridge>(spec, topo, std::move(tx));
}

// The mode is captured by value, so the factory stays usable after this call and gives the bridges
// it makes the same mode.
BridgeFactory supervisedBridges(TreeProcessing processing) {
   return [processing](const BridgeSpec& spec, const Topology& topo, SimBridge::Transmit tx) {
      return std::make_unique<SupervisedBridge>(spec, topo, std::move(tx), processing);
   };
}

// Gives null when the bridge is of another kind or the pointer is null, so callers have to test
// the result.
SupervisedBridge* supervisedBridge(SimBridge* bridge) {
   return dynamic_cast<SupervisedBridge*>(bridge);
}

} // namespace Sim
