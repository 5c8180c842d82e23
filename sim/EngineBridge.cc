/*
 * Builds a simulated bridge from the engine's own state machines by creating the config, status
 * and hardware entries they work on and wiring them together per tree, per port and per tree port.
 * An arriving frame is queued on the port's FramePam and handled by its PortSm. A state that a
 * tree port publishes is noted by a TreePortWatch, programmed on the next loop turn and carried
 * back by the hardware follower. start() must run before links, frames, priorities or versions are
 * touched. Trees come up before ports, and teardown runs the other way, so that no machine
 * outlives what it points to.
 */
#include "sim/EngineBridge.h"

#include <algorithm>
#include <set>

#include "brel/TimerWheel.h"
#include "engine/MstInfo.h"
#include "engine/MstPortSm.h"
#include "engine/MstSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "hardware/StpHwSm.h"
#include "model/BridgingTopology.h"
#include "model/BridgingTopologyConfig.h"
#include "model/ErrdisableCause.h"
#include "port/StpPortSm.h"
#include "sim/BridgeParts.h"
#include "supervisor/StpProtocolSm.h"
#include "weln/FramePam.h"

namespace Sim {

std::string enginePortName(unsigned port) { return "Ethernet" + std::to_string(port); }

// Reverses enginePortName: "Ethernet7" gives 7, and a name without the prefix gives 0. Digits must
// follow the prefix, because std::stoul throws when it finds no number.
unsigned enginePortNumber(const std::string& name) {
   const std::string prefix = "Ethernet";
   if (name.compare(0, prefix.size(), prefix) != 0) return 0;
   return unsigned(std::stoul(name.substr(prefix.size())));
}

namespace {

using Stp::InstanceId;

// The key under which the config, the status and the bridge machine are each stored; mstSm(),
// stpiConfig() and stpiStatus() look them up by it.
constexpr const char* stpiName = "Mst";

class EngineBridge;

// One tree port seen from outside: its role and state changes are counted, and each
// published state is programmed by the stand-in hardware on the activity loop's next
// turn, which reports it in the bridging topology status; the hardware follower carries
// it back to the tree-port machine.
class TreePortWatch : public Stp::MstiPortStatus::NotifieeConst {
public:
   // Registration comes last, once the members are set, because a notification uses bridge_ and
   // status_.
   TreePortWatch(EngineBridge* bridge, const Kiv::Ptr<Stp::MstiPortStatus>& status,
                 const Kiv::Ptr<Bridging::Topology::TopoPortStatus>& programmed)
       : bridge_(bridge), status_(status), programmed_(programmed) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   // Unregisters first, while the members that the callbacks read still exist.
   ~TreePortWatch() override { isRegisteredNotifieeIs(false); }

   void onRole() override;
   void onState() override;
   void acknowledge();
   // It is set when the watch is queued and cleared when the state is programmed or the tree port
   // goes, so a watch waits at most once in the queue and a stale entry is skipped.
   bool due = false; // a published state waits for the hardware
   InstanceId id = 0;
   unsigned port = 0;

private:
   // A plain pointer back: the bridge holds the watches, in watches_ and in the queue.
   EngineBridge* bridge_;
   Kiv::Ptr<Stp::MstiPortStatus> status_;
   Kiv::Ptr<Bridging::Topology::TopoPortStatus> programmed_;
};

class EngineBridge : public SimBridge {
public:
   EngineBridge(const BridgeSpec& spec, const Topology& topo, Transmit tx)
       : spec_(spec), topo_(topo), tx_(std::move(tx)) {}
   ~EngineBridge() override;

   void start() override;
   void linkIs(unsigned port, bool up) override;
   void priorityIs(U16 instance, U16 priority) override;
   void frameIs(unsigned port, const Frame& frame) override;
   BridgeView view() const override;
   U64 changes() const override { return changes_; }
   bool countsChanges() const override { return true; }
   void portOptionIs(unsigned port, const std::string& option) override;
   void mcheck(unsigned port) override;
   void versionIs(Version version) override;
   bool errdisabled(unsigned port) const override { return errdisabled_.count(port) != 0; }
   void errdisabledIs(unsigned port);

   // The count rises before changeCounted() runs, so that code reached from there already sees the
   // new value.
   void changed() {
      ++changes_;
      changeCounted();
   }
   Kiv::Ptr<Stp::Config> config() const { return config_; }
   Kiv::Ptr<Stp::Status> status() const { return status_; }
   void hardwareIs(EngineHardware hardware) { hardwareProgram_ = std::move(hardware); }
   const EngineHardware& hardwareProgram() const { return hardwareProgram_; }
   void acknowledgeLater(TreePortWatch* watch);
   void acknowledgeAll();

private:
   // Null until start() has made the bridge machine, which is how the destructor recognises a
   // bridge that never ran.
   Stp::MstSm* mstSm() const { return bridges_.find(Kiv::Name(stpiName)).ptr(); }
   Kiv::Ptr<Stp::StpiConfig> stpiConfig() const { return config_->stpiConfig(stpiName); }
   Kiv::Ptr<Stp::StpiStatus> stpiStatus() const { return status_->stpiStatus(stpiName); }
   std::vector<InstanceId> trees() const;
   void treeUp(InstanceId id);
   void pvstBorderUp();
   void portUp(unsigned port);
   void treePortUp(InstanceId id, unsigned port);
   void portDown(unsigned port);
   void treePortDown(InstanceId id, unsigned port);
   void reselectAllTrees();

   BridgeSpec spec_;
   // Held by reference, so the topology must outlive the bridge. Link costs are read from it each
   // time a port comes up, not just at start.
   const Topology& topo_;
   Transmit tx_;
   Kiv::Ptr<Stp::Config> config_;
   Kiv::Ptr<Stp::Status> status_;
   Kiv::Ptr<Stp::Hw> hw_;
   // What the stand-in hardware has programmed, per tree and port.
   Kiv::Ptr<Bridging::Topology::Status> brTopoStatus_;
   // Declared after both trees it follows, so that it goes first.
   Kiv::Ptr<Stp::HwSm> hwSm_;
   Kiv::Ptr<Brel::TimerWheel> wheel_;
   Kiv::Ptr<Stp::ProtocolSm> supervisor_;
   Kiv::HashMap<Kiv::Name, Kiv::Ptr<Stp::MstSm>> bridges_;
   Kiv::Ptr<Stp::MstInfo> mstInfo_;
   // A port has an entry here exactly while it is up; linkIs, view and the destructor go by that.
   std::map<unsigned, Kiv::Ptr<Stp::PortSm>> portSms_;
   std::map<std::pair<InstanceId, unsigned>, Kiv::Ptr<TreePortWatch>> watches_;
   // In the order the states were published, so that every run is the same.
   std::vector<Kiv::Ptr<TreePortWatch>> unacknowledged_;
   Kiv::Ptr<LoopTurn> hardware_;
   Kiv::Ptr<Errdisable::CauseStatus> bpduguardCause_;
   Kiv::Ptr<Errdisable::CauseStatus> portchannelguardCause_;
   std::vector<Kiv::Ptr<CauseWatch>> causeWatches_;
   std::map<unsigned, Kiv::Ptr<Weln::FramePam>> pams_;
   // Kept across link changes: portUp applies a port's list again after its config entry has been
   // made.
   std::map<unsigned, std::vector<std::string>> portOptions_;
   // Ports are added and not taken out again, so linkIs refuses to bring an err-disabled port back
   // up.
   std::set<unsigned> errdisabled_;
   // Err-disabled ports still to take down, in the order disabled.
   std::vector<unsigned> disableDue_;
   U64 changes_ = 0;
   // Set during destruction so that portDown does not ask for new role selection in trees that are
   // about to be removed.
   bool tearingDown_ = false;
   EngineHardware hardwareProgram_;
};

// A role has nothing to program in hardware, so it is counted but not queued.
void TreePortWatch::onRole() { bridge_->changed(); }

void TreePortWatch::onState() {
   bridge_->changed();
   bridge_->acknowledgeLater(this);
}

// The state is read now, not when it was published. If a port goes from discarding to learning to
// forwarding before the loop turns, forwarding alone is programmed. The flag is cleared first, so
// that a state published as a result of stateIs is queued for another turn instead of being lost.
void TreePortWatch::acknowledge() {
   due = false;
   if (bridge_->hardwareProgram()) bridge_->hardwareProgram()(id, port, U8(status_->state()));
   programmed_->stateIs(programmedState(status_->state()));
}

// Takes the bridge apart in the reverse of the build order: ports, then trees with the CIST last,
// then the bridge machine. The separate CIST references are cleared as well, since removing a tree
// by name does not clear them here.
EngineBridge::~EngineBridge() {
   if (!mstSm()) return;
   tearingDown_ = true;
   for (unsigned port : topo_.ports(spec_.name)) {
      if (portSms_.count(port)) portDown(port);
   }
   std::vector<InstanceId> ids = trees();
   for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      Kiv::String8 name = Stp::instanceIdToMstiName(*it);
      if (*it == Stp::cistInstanceId) mstSm()->cistSmIs(nullptr);
      mstSm()->mstiSmDel(name);
      mstInfo_->mstiInfoDel(name);
   }
   mstInfo_->cistInfoIs(nullptr);
   bridges_.remove(stpiName);
}

// The CIST comes first, followed by the instances of the spec. Bring-up relies on this order and
// teardown walks it backwards: with instances 1 and 2, trees start as CIST, 1, 2 and stop as 2, 1,
// CIST.
std::vector<InstanceId> EngineBridge::trees() const {
   std::vector<InstanceId> ids = {Stp::cistInstanceId};
   for (U16 id : spec_.instances()) ids.push_back(id);
   return ids;
}

void EngineBridge::start() {
   config_ = Kiv::make<Stp::Config>("config");
   config_->stpiConfigIs(stpiName);
   status_ = Kiv::make<Stp::Status>("status");
   status_->stpiStatusIs(stpiName);
   hw_ = Kiv::make<Stp::Hw>("hw");
   brTopoStatus_ = Kiv::make<Bridging::Topology::Status>("status");
   // As the agent builds it once it is active.
   hwSm_ = Kiv::make<Stp::HwSm>(nullptr, hw_, brTopoStatus_);
   hwSm_->handleInitialized();
   hwSm_->hasNotificationActiveIs(true);
   // The supervisor's wheel: 50 ms tick, 2000 ticks, no order preservation, buckets of 1024.
   wheel_ = Kiv::make<Brel::TimerWheel>(
       nullptr, Kiv::Ptr<const Kiv::Clock>(Kiv::activityManager()->clock()), 50, 2000, false, 1024);
   wheel_->processTimeLimitIs(0);
   supervisor_ = Kiv::make<Stp::ProtocolSm>();
   // Work put off by acknowledgeLater and errdisabledIs runs here, once they have asked for a turn
   // with timeMinIs.
   hardware_ = Kiv::make<LoopTurn>([this] { acknowledgeAll(); });
   bpduguardCause_ = Kiv::make<Errdisable::CauseStatus>("bpduguard");
   portchannelguardCause_ = Kiv::make<Errdisable::CauseStatus>("portchannelguard");
   for (const auto& cause : {bpduguardCause_, portchannelguardCause_}) {
      // A port it disables goes down on the loop's next turn, not inside the receive path.
      causeWatches_.push_back(
          Kiv::make<CauseWatch>(cause, [this](unsigned port) { errdisabledIs(port); }));
   }

   // The bridge-wide settings are written before the first machine is made, so the machines start
   // on the final values.
   engineBridgeConfigIs(*config_, spec_, topo_.timers);
   config_->versionIs(engineVersion(spec_.version));
   config_->forceProtocolVersionIs(engineVersion(spec_.version));
   config_->mstConfigSpecIs(
       Stp::MstConfigSpec(spec_.region, spec_.revision,
                          Stp::MstConfigSpec::vlanToInstanceRecords(spec_.vlanToInstance)));

   if (spec_.pvstBorder) pvstBorderUp();
   // Made before the trees, because treeUp adds an entry to it for each of them.
   mstInfo_ = Kiv::make<Stp::MstInfo>(stpiName, config_, status_, supervisor_.ptr());
   // Stores the new machine in bridges_. From here on mstSm() finds it, and treeUp and portUp use
   // the result without a null check.
   Stp::mstSmIsIn(bridges_, nullptr, stpiName, Stp::smRunModeActive, config_, status_,
                  supervisor_.ptr(), wheel_, false);
   // Trees before ports: treePortUp looks up each tree's machine and status and expects both to
   // exist. A port whose link is down now is built later by linkIs.
   for (InstanceId id : trees()) treeUp(id);
   for (unsigned port : topo_.ports(spec_.name)) {
      int link = topo_.linkAt(PortRef{spec_.name, port});
      if (topo_.links[link].up) portUp(port);
   }
}

// MST-PVST interoperation, in effect as the supervisor would keep it; the bridging side
// names each VLAN's topology after the tree the VLAN map gives it.
void EngineBridge::pvstBorderUp() {
   config_->mstPvstBorderIs(true);
   status_->mstPvstBorderEffectiveIs(true);
   Kiv::Ptr<Bridging::Topology::Config> topo = Kiv::make<Bridging::Topology::Config>("topology");
   // A VLAN missing from the map belongs to the CIST. If VLAN 10 is mapped to instance 1 and VLAN
   // 20 is not mapped, 10 joins the topology of instance 1 and 20 that of the CIST.
   for (U16 vlan : spec_.vlans) {
      auto mapped = spec_.vlanToInstance.find(vlan);
      InstanceId id = mapped == spec_.vlanToInstance.end() ? Stp::cistInstanceId : mapped->second;
      topo->topoConfigIs(Stp::instanceIdToMstiName(id))->vlanIs(vlan, true);
   }
   supervisor_->brTopoConfigIs(topo);
}

// Creates a tree's config, status and hardware entries first, then the machine that takes them,
// then the port information. The CIST is registered a second time through its own setters, because
// other code reaches it without a name. The post-init tasks come last, when both machine and
// information are in place.
void EngineBridge::treeUp(InstanceId id) {
   Kiv::String8 name = Stp::instanceIdToMstiName(id);
   bool cist = id == Stp::cistInstanceId;
   Kiv::Ptr<Stp::MstiConfig> treeConfig = stpiConfig()->mstiConfigIs(name, id);
   treeConfig->bridgePriorityIs(Stp::BridgePriority(spec_.instancePriority(id)));
   treeConfig->enabledIs(true);
   Kiv::Ptr<Stp::MstiStatus> msti = stpiStatus()->mstiStatusIs(name, id);
   Kiv::Ptr<Stp::MstiHw> treeHw = hw_->mstiHwIs(name);
   // The bridging side names its topology after the tree.
   brTopoStatus_->topoStatusIs(name);
   Kiv::Ptr<Stp::MstiSm> sm =
       mstSm()->mstiSmIs(nullptr, name, msti, treeConfig, treeHw, cist, false);
   if (cist) mstSm()->cistSmIs(sm);
   sm->fdbFlushInCollectionIs(name);
   Kiv::Ptr<Stp::MstiInfo> info = mstInfo_->mstiInfoIs(name, stpiStatus(), msti, cist);
   if (cist) mstInfo_->cistInfoIs(info);
   sm->doPostMstiInitTasks();
}

// Builds a port from the outside in: config and status, the packet machine with its frame queue,
// the MST port machine, then one tree port per tree. The caller must make sure that the port is
// not up already; linkIs checks portSms_ for this.
void EngineBridge::portUp(unsigned port) {
   Kiv::String8 name = enginePortName(port);
   const LinkSpec& link = topo_.links[topo_.linkAt(PortRef{spec_.name, port})];
   Kiv::Ptr<Stp::PortConfig> pc = enginePortConfigIs(*config_, spec_, port, link.cost);
   if (auto guard = spec_.guards.find(port); guard != spec_.guards.end()) {
      pc->guardIs(guard->second);
   }
   Kiv::Ptr<Stp::StpiPortConfig> spc = stpiConfig()->stpiPortConfigIs(name);
   Kiv::Ptr<Stp::StpiPortStatus> ps = stpiStatus()->stpiPortStatusIs(name, Kiv::now());
   for (U16 vlan : spec_.vlans) status_->vlanMembershipIs(Weln::IntfId(name))->vidsIs(vlan, true);
   for (const std::string& option : portOptions_[port]) portOptionIs(port, option);
   // The interface's packet-port machine over a frame queue: every frame it sends goes on
   // the wire, every frame that arrives takes the whole receive path.
   Kiv::Ptr<Stp::PortSm> portSm =
       Stp::newPortSm({nullptr, Stp::smRunModeActive, wheel_, name, config_, status_, pc,
                       bpduguardCause_, portchannelguardCause_});
   Kiv::Ptr<Weln::FramePam> pam = enginePam(port, tx_);
   portSm->pamIs(pam);
   pams_[port] = pam;
   portSms_[port] = portSm;
   Kiv::Ptr<Stp::MstPortSm> sm =
       mstSm()->mstPortSmIs(nullptr, name, Stp::smRunModeActive, pc, ps, portSm.ptr(),
                            spc->vlanId(), spc, wheel_, wheel_, wheel_, wheel_, wheel_, false);
   // Links the two machines in the receive direction; the MST port machine was given portSm when
   // it was made.
   portSm->untaggedIeeeMstPortSmIs(sm);
   // The port starts in the CIST first.
   for (InstanceId id : trees()) treePortUp(id, port);
   // Runs after the loop above, so the port machine already has its tree ports. The reselection
   // that follows then takes the new port into account in each tree.
   sm->doPostInitTasks();
   reselectAllTrees();
}

// Makes everything that belongs to one port in one tree. An MSTI has a port config of its own; the
// CIST has none, so mpc stays null, the nonce is 0 and the machine works from the general port
// config. The tree, its information and the MST port machine must exist already.
void EngineBridge::treePortUp(InstanceId id, unsigned port) {
   Kiv::String8 name = enginePortName(port);
   Kiv::String8 tree = Stp::instanceIdToMstiName(id);
   bool cist = id == Stp::cistInstanceId;
   Stp::MstiSm* t = mstSm()->mstiSm(tree).ptr();
   Stp::MstPortSm* p = mstSm()->mstPortSm(name).ptr();
   Kiv::Ptr<Stp::MstiPortConfig> mpc;
   if (!cist) {
      mpc = stpiConfig()->mstiConfig(tree)->mstiPortConfigIs(name);
      mpc->enabledIs(true);
      // The same object is also filed under the port by instance id, so that it can be reached
      // from the tree or from the port.
      stpiConfig()->stpiPortConfig(name)->mstiPortConfigIs(id, mpc);
   }
   Kiv::Ptr<Stp::MstiPortStatus> mps =
       stpiStatus()->mstiStatus(tree)->mstiPortStatusIs(name, mpc ? mpc->enabledNonce() : 0);
   // A port that starts has no information yet: aged, so that role selection makes it
   // designated (802.1Q-2005 13.27, DISABLED to AGED once the port is enabled).
   if (mps->infoIs() == Stp::MstiPortStatus::infoDisabled_) {
      mps->infoIsIs(Stp::MstiPortStatus::infoAged_);
   }
   Kiv::Ptr<Stp::MstiPortHw> mph = hw_->mstiHw(tree)->mstiPortHwIs(name);
   // The port joins the topology discarding; the follower pairs it with mph, marks mph
   // active and copies the state.
   Kiv::Ptr<Bridging::Topology::TopoPortStatus> programmed =
       brTopoStatus_->topoStatus(tree)->topoPortStatusIs(Weln::IntfId(name));
   programmed->stateIs(Bridging::Topology::discarding_);
   Kiv::Ptr<Stp::FdbFlushIn> flush = t->fdbFlushInCollection()->fdbFlushInIs(name);
   Kiv::Ptr<Stp::MstiPortInfo> info = mstInfo_->mstiInfo(tree)->mstiPortInfoIs(name, mps);
   // MSTI entries go into two collections, one keyed by name and one by id. treePortDown has to
   // remove both.
   if (cist) {
      p->cistMstiPortInfoIs(info);
   } else {
      p->mstiPortInfoIs(tree, info);
      p->sortedMstiPortInfoIs(id, info);
   }
   // The watch is in place, with its id and port set, before the tree-port machine exists, so the
   // first role and state which that machine publishes are counted and programmed too.
   Kiv::Ptr<TreePortWatch> watch = Kiv::make<TreePortWatch>(this, mps, programmed);
   watch->id = id;
   watch->port = port;
   watches_[{id, port}] = watch;
   Kiv::Ptr<Stp::MstiPortSm> sm = t->mstiPortSmIs(
       nullptr, name, config_, config_->portConfig(name), stpiConfig()->stpiPortConfig(name),
       stpiStatus()->stpiPortStatus(name), mpc, mps, flush, mph, info, p, wheel_, wheel_, wheel_,
       wheel_, wheel_, wheel_, wheel_, false);
   if (cist) {
      p->cistMstiPortSmIs(sm);
   } else {
      p->mstiPortSmIs(tree, sm);
      p->sortedMstiPortSmIs(id, sm);
   }
}

// Does nothing for a port that is not up, so a link loss and an err-disable may both ask for it.
// Status and machines go, but the port's config entry stays and is found again at the next portUp.
void EngineBridge::portDown(unsigned port) {
   Kiv::String8 name = enginePortName(port);
   if (!mstSm()->mstPortSm(name)) return;
   std::vector<InstanceId> ids = trees();
   // The MSTIs first, the CIST last.
   for (auto it = ids.rbegin(); it != ids.rend(); ++it) treePortDown(*it, port);
   // The packet machine must let go of the MST port machine before that one is deleted.
   if (Stp::PortSm* portSm = portSms_[port].ptr()) portSm->untaggedIeeeMstPortSmIs(nullptr);
   mstSm()->mstPortSmDel(name);
   mstSm()->doPostMstPortSmDeleteTasks();
   stpiStatus()->stpiPortStatusDel(name);
   portSms_.erase(port);
   pams_.erase(port);
   reselectAllTrees();
}

// Undoes treePortUp for one port in one tree; a tree port without a machine is left alone.
// References are dropped before the objects they lead to: the tree's port sets, the port machine's
// links, the machine itself, and at the end the hardware and status entries.
void EngineBridge::treePortDown(InstanceId id, unsigned port) {
   Kiv::String8 name = enginePortName(port);
   Kiv::String8 tree = Stp::instanceIdToMstiName(id);
   Stp::MstiSm* t = mstSm()->mstiSm(tree).ptr();
   if (!t || !t->mstiPortSm(name)) return;
   // Takes the port out of the sets in which the tree tracks ports with pending work, so that no
   // entry there names a port that has gone.
   t->alsoOutOfSyncPortDel(name);
   t->outOfSyncPortDel(name);
   t->reRootPortDel(name);
   t->outOfDatePortDel(name);
   if (Stp::MstPortSm* p = mstSm()->mstPortSm(name).ptr()) {
      if (id == Stp::cistInstanceId) {
         p->cistMstiPortSmIs(nullptr);
         p->cistMstiPortInfoIs(nullptr);
      } else {
         p->mstiPortSmDel(tree);
         p->sortedMstiPortSmDel(id);
         p->mstiPortInfoDel(tree);
         p->sortedMstiPortInfoDel(id);
      }
   }
   t->mstiPortSmDel(name);
   t->fdbFlushInCollection()->fdbFlushInDel(name);
   mstInfo_->mstiInfo(tree)->mstiPortInfoDel(name);
   auto watch = watches_.find({id, port});
   if (watch != watches_.end()) {
      // The queue may still hold this watch and keep it alive. Clearing the flag makes
      // acknowledgeAll pass over it, so nothing is programmed for the removed port.
      watch->second->due = false;
      watches_.erase(watch);
   }
   // The follower lets go of the entry (marking it inactive) as it goes.
   hw_->mstiHw(tree)->mstiPortHwDel(name);
   brTopoStatus_->topoStatus(tree)->topoPortStatusDel(Weln::IntfId(name));
   stpiStatus()->mstiStatus(tree)->mstiPortStatusDel(name);
   // The lost port may have been the root port, so the tree must choose its roles again.
   t->msti()->reselectIs(true);
}

// What the supervisor's deferred tree processing does after a port starts or stops.
void EngineBridge::reselectAllTrees() {
   if (tearingDown_) return;
   for (InstanceId id : trees()) {
      Stp::MstiSm* t = mstSm()->mstiSm(Stp::instanceIdToMstiName(id)).ptr();
      // The request is set before the epoch moves on, so that the new epoch finds it.
      t->msti()->reselectIs(true);
      t->epochInc(1);
   }
}

// Repeated events are harmless: a port that is up is not built twice, and portDown ignores one
// that is down.
void EngineBridge::linkIs(unsigned port, bool up) {
   if (up && errdisabled(port)) return;
   if (up) {
      if (!portSms_.count(port)) portUp(port);
   } else {
      portDown(port);
   }
}

// An instance without a config entry is ignored.
void EngineBridge::priorityIs(U16 instance, U16 priority) {
   Kiv::Ptr<Stp::MstiConfig> c = stpiConfig()->mstiConfig(Stp::instanceIdToMstiName(instance));
   if (c) c->bridgePriorityIs(Stp::BridgePriority(priority));
}

// A frame for a port that is down is dropped, as its queue went with the port.
void EngineBridge::frameIs(unsigned port, const Frame& frame) {
   auto pam = pams_.find(port);
   if (pam == pams_.end()) return;
   pam->second->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
}

// May be called before start(): config_ is still null then, and just the stored list is passed on,
// for portUp to apply later.
void EngineBridge::portOptionIs(unsigned port, const std::string& option) {
   Sim::portOptionIs(portOptions_[port], option,
                     config_ ? config_->portConfigIs(enginePortName(port)).ptr() : nullptr,
                     config_.ptr());
}

// A changed number is the request, not its value, so the wrap from 65535 to 0 still counts as one.
void EngineBridge::mcheck(unsigned port) {
   Kiv::Ptr<Stp::PortConfig> pc = config_->portConfig(enginePortName(port));
   if (pc) pc->mcheckVerIs(U16(pc->mcheckVer() + 1));
}

// The spec is updated along with the config because view() reports spec_.version as the version a
// port sends.
void EngineBridge::versionIs(Version version) {
   spec_.version = version;
   config_->versionIs(engineVersion(version));
   config_->forceProtocolVersionIs(engineVersion(version));
}

// The port counts as err-disabled at once but is taken down on the next loop turn, since the call
// can come from that port's own receive path. A second call for the same port has no effect.
void EngineBridge::errdisabledIs(unsigned port) {
   if (!errdisabled_.insert(port).second) return;
   disableDue_.push_back(port);
   hardware_->timeMinIs(Kiv::now());
}

void EngineBridge::acknowledgeLater(TreePortWatch* watch) {
   if (watch->due) return;
   watch->due = true;
   // The queue holds a counted pointer, so the watch survives if its tree port is removed before
   // the turn comes.
   unacknowledged_.push_back(Kiv::Ptr<TreePortWatch>(watch));
   hardware_->timeMinIs(Kiv::now());
}

// Both lists are swapped out before they are walked, so entries added meanwhile wait for the next
// turn and do not disturb the loop. Ports to disable go first; this clears the flags of their
// watches, and states still waiting for them are not programmed.
void EngineBridge::acknowledgeAll() {
   std::vector<unsigned> disable;
   disable.swap(disableDue_);
   for (unsigned port : disable) portDown(port);
   // An acknowledgement may start an epoch that publishes the next state.
   std::vector<Kiv::Ptr<TreePortWatch>> due;
   due.swap(unacknowledged_);
   for (const auto& w : due) {
      if (w->due) w->acknowledge();
   }
}

// Shows the ports that are up, in rising number because portSms_ is sorted. The CIST has a root
// for the whole network and one for the region, while an MSTI knows only a regional root, which
// fills both fields.
BridgeView EngineBridge::view() const {
   BridgeView b;
   b.name = spec_.name;
   for (InstanceId id : trees()) {
      Kiv::String8 tree = Stp::instanceIdToMstiName(id);
      Kiv::Ptr<Stp::MstiStatus> msti = stpiStatus()->mstiStatus(tree);
      TreeView t;
      t.instance = id;
      if (id == Stp::cistInstanceId) {
         t.root = bridgeIdOf(stpiStatus()->cistRoot());
         t.regionalRoot = bridgeIdOf(msti->designatedRoot());
      } else {
         t.root = t.regionalRoot = bridgeIdOf(msti->designatedRoot());
      }
      for (const auto& [port, portSm] : portSms_) {
         Kiv::Ptr<Stp::MstiPortStatus> s = msti->mstiPortStatus(enginePortName(port));
         if (!s) continue;
         // Taken once per tree, from the lowest-numbered port that has a status there. A tree
         // without such a port keeps the default cost.
         if (t.ports.empty()) t.rootPathCost = rootPathCostOf(*s, id == Stp::cistInstanceId);
         // The casts go through the plain number, so the engine's role and state enums must have
         // the same values as those of the simulation.
         PortView v{port, Role(U8(s->role())), PortState(U8(s->state())), s->fdbFlush()};
         Kiv::Ptr<Stp::StpiPortStatus> ps = stpiStatus()->stpiPortStatus(enginePortName(port));
         v.edge = ps && ps->operEdgePort();
         // A port that has fallen back from RSTP is shown as sending STP, whatever version is
         // configured.
         v.sends = ps && !ps->sendRstp() ? Version::stp : spec_.version;
         t.ports.push_back(v);
      }
      b.trees.push_back(t);
   }
   return b;
}

} // namespace

// The hello time alone is scaled, by 1000: a hello time of 2 is stored as 2000, while a maximum
// age of 20 stays 20.
void engineBridgeConfigIs(Stp::Config& config, const BridgeSpec& spec, const Timers& t) {
   config.bridgeNameIs(spec.name);
   config.bridgeAddrIs(Weln::EthAddr::fromU64(spec.address));
   config.maxAgeIs(U32(t.maxAge));
   config.bridgeForwardDelayIs(U32(t.forwardDelay));
   config.bridgeHelloTimeIs(U32(t.helloTime * 1000));
   config.txHoldCountIs(Stp::PacketsPerSecond(U8(t.txHoldCount)));
   config.maxHopsIs(U8(t.maxHops));
}

// The port's address is built from three parts: 0x02 in the top byte, the low 24 bits of the
// bridge address, and the port number in the low 16 bits. Bridge address 0x0A and port 3 give
// 0x0200000A0003. Addresses stay distinct as long as bridges differ in those 24 bits and port
// numbers fit in 16.
Kiv::Ptr<Stp::PortConfig> enginePortConfigIs(Stp::Config& config, const BridgeSpec& spec,
                                             unsigned port, U32 cost) {
   Kiv::Ptr<Stp::PortConfig> pc = config.portConfigIs(enginePortName(port));
   pc->portNumberIs(U16(port));
   // A locally administered address of its own for every port.
   pc->addrIs(Weln::EthAddr::fromU64((U64(0x02) << 40) | ((spec.address & 0xFFFFFF) << 16) | port));
   pc->linkPathCostIs(Stp::PathCost(cost));
   return pc;
}

Kiv::Ptr<Weln::FramePam> enginePam(unsigned port, const SimBridge::Transmit& tx) {
   Kiv::Ptr<Weln::FramePam> pam = Kiv::make<Weln::FramePam>(enginePortName(port));
   // The callback is captured by copy, so the sink does not depend on the caller's reference
   // staying valid.
   pam->txSinkIs([tx, port](const Weln::Pkt::Ptr& pkt) {
      tx(port, Frame(pkt->data(), pkt->data() + pkt->len()));
   });
   return pam;
}

// The bridge is returned unstarted, and topo must stay alive as long as it does.
std::unique_ptr<SimBridge> newEngineBridge(const BridgeSpec& spec, const Topology& topo,
                                           SimBridge::Transmit tx) {
   return std::make_unique<EngineBridge>(spec, topo, std::move(tx));
}

// Null for a bridge of another kind, and also for an engine bridge before start().
Kiv::Ptr<Stp::Config> engineBridgeConfig(const SimBridge& bridge) {
   auto* b = dynamic_cast<const EngineBridge*>(&bridge);
   return b ? b->config() : nullptr;
}

Kiv::Ptr<Stp::Status> engineBridgeStatus(const SimBridge& bridge) {
   auto* b = dynamic_cast<const EngineBridge*>(&bridge);
   return b ? b->status() : nullptr;
}

// Has no effect on a bridge of another kind. The function is looked up at each acknowledgement, so
// it can be set or replaced while the bridge runs; an empty one is skipped.
void engineBridgeHardwareIs(SimBridge& bridge, EngineHardware hardware) {
   if (auto* b = dynamic_cast<EngineBridge*>(&bridge)) b->hardwareIs(std::move(hardware));
}

} // namespace Sim
