/*
 * Runs one simulated bridge with a separate spanning tree for each VLAN, by wiring the engine's
 * state machines to configuration, status and hardware trees that it creates itself. start() makes
 * those shared trees, then each VLAN's objects, then the ports whose links are up; linkIs() later
 * adds or removes ports the same way. Received frames go into a port's packet access and sent ones
 * leave through the transmit callback, while view() only reads the status tree. A VLAN's set and
 * its single tree share one name, so the string from setName() serves at both levels. Ports must
 * go before the VLAN machines they hang on, which is the order the destructor keeps.
 */
#include "sim/EnginePvstBridge.h"

#include <map>

#include "brel/TimerWheel.h"
#include "engine/MstInfo.h"
#include "engine/MstPortSm.h"
#include "engine/MstSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "model/ErrdisableCause.h"
#include "model/InstanceNames.h"
#include "port/StpPortSm.h"
#include "sim/EngineBridge.h"
#include "supervisor/StpProtocolSm.h"
#include "weln/FramePam.h"

namespace Sim {

namespace {

// Priority and system id are added to form the upper part of the identifier: priority 32768 with
// system id 10 gives 32778. The sum fits 16 bits up to 61440 + 4095 = 65535.
U64 bridgeIdOf(const Stp::BridgeId& id) {
   return bridgeIdValue(U16(id.priority().value() + id.systemId().value()), id.addr().toU64());
}

// Counts the role and state changes of one tree port.
class ChangeWatch : public Stp::MstiPortStatus::NotifieeConst {
public:
   // The counter is borrowed, not owned, so the watch must not outlive the bridge whose counter it
   // is.
   ChangeWatch(U64* changes, const Kiv::Ptr<Stp::MstiPortStatus>& status) : changes_(changes) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   // Deregisters first, so that no notification arrives while the object is being destroyed.
   ~ChangeWatch() override { isRegisteredNotifieeIs(false); }
   // Role and state share one counter: a port that changes both adds 2.
   void onRole() override { ++*changes_; }
   void onState() override { ++*changes_; }

private:
   U64* changes_;
};

// Owns the engine objects of one bridge. A port is up exactly while it has an entry in portSms_;
// the per-VLAN objects exist from start() to the destructor.
class PvstBridge : public SimBridge {
public:
   PvstBridge(const BridgeSpec& spec, const Topology& topo, Transmit tx)
       : spec_(spec), topo_(topo), tx_(std::move(tx)) {}
   ~PvstBridge() override;

   void start() override;
   void linkIs(unsigned port, bool up) override;
   void priorityIs(U16 instance, U16 priority) override;
   void frameIs(unsigned port, const Frame& frame) override;
   BridgeView view() const override;
   U64 changes() const override { return changes_; }

private:
   // An instance set per VLAN, named as its single tree.
   static Kiv::String8 setName(U16 vlan) { return Stp::pvstInstanceName(Bridging::VlanId(vlan)); }
   // The pointer is borrowed from bridges_ and is good until the destructor removes the VLAN's
   // entry.
   Stp::MstSm* mstSm(U16 vlan) const { return bridges_.find(Kiv::Name(setName(vlan))).ptr(); }
   void vlanUp(U16 vlan);
   void portUp(unsigned port);
   void vlanPortUp(U16 vlan, unsigned port);
   void portDown(unsigned port);
   void vlanPortDown(U16 vlan, unsigned port);
   void reselect(U16 vlan);

   BridgeSpec spec_;
   // Held by reference, so the topology must outlive the bridge; the spec above is a copy.
   const Topology& topo_;
   Transmit tx_;
   Kiv::Ptr<Stp::Config> config_;
   Kiv::Ptr<Stp::Status> status_;
   Kiv::Ptr<Stp::Hw> hw_;
   Kiv::Ptr<Brel::TimerWheel> wheel_;
   Kiv::Ptr<Stp::ProtocolSm> supervisor_;
   Kiv::HashMap<Kiv::Name, Kiv::Ptr<Stp::MstSm>> bridges_;
   std::map<U16, Kiv::Ptr<Stp::MstInfo>> mstInfo_;
   std::map<unsigned, Kiv::Ptr<Stp::PortSm>> portSms_;
   // Filled and erased together with portSms_, so both have the same keys.
   std::map<unsigned, Kiv::Ptr<Weln::FramePam>> pams_;
   // One watch per VLAN and up port: 2 VLANs on 3 up ports make 6.
   std::map<std::pair<U16, unsigned>, Kiv::Ptr<ChangeWatch>> watches_;
   Kiv::Ptr<Errdisable::CauseStatus> bpduguardCause_;
   Kiv::Ptr<Errdisable::CauseStatus> portchannelguardCause_;
   // Summed over all VLANs and ports and not reset when a link goes down.
   U64 changes_ = 0;
   // Set only by the destructor; it turns reselect() into a no-op.
   bool tearingDown_ = false;
};

PvstBridge::~PvstBridge() {
   // Without start(), or with no VLANs, there is no machine to take apart.
   if (bridges_.size() == 0) return;
   tearingDown_ = true;
   // Ports go first because vlanPortDown() still looks up the VLAN's machine, tree and info.
   for (unsigned port : topo_.ports(spec_.name)) {
      if (portSms_.count(port)) portDown(port);
   }
   for (U16 vlan : spec_.vlans) {
      Kiv::String8 name = setName(vlan);
      Stp::MstSm* sm = mstSm(vlan);
      // The tree is held both as the CIST and under its name, in the machine and in its info
      // mirror, so each of the two needs both references cleared.
      sm->cistSmIs(nullptr);
      sm->mstiSmDel(name);
      mstInfo_[vlan]->mstiInfoDel(name);
      mstInfo_[vlan]->cistInfoIs(nullptr);
      bridges_.remove(name);
   }
}

void PvstBridge::start() {
   config_ = Kiv::make<Stp::Config>("config");
   status_ = Kiv::make<Stp::Status>("status");
   hw_ = Kiv::make<Stp::Hw>("hw");
   // The supervisor's wheel: 50 ms tick, 2000 ticks, no order preservation, buckets of 1024.
   wheel_ = Kiv::make<Brel::TimerWheel>(
       nullptr, Kiv::Ptr<const Kiv::Clock>(Kiv::activityManager()->clock()), 50, 2000, false, 1024);
   wheel_->processTimeLimitIs(0);
   supervisor_ = Kiv::make<Stp::ProtocolSm>();
   bpduguardCause_ = Kiv::make<Errdisable::CauseStatus>("bpduguard");
   portchannelguardCause_ = Kiv::make<Errdisable::CauseStatus>("portchannelguard");

   // The bridge-wide settings and the PVST version are in place before the first machine is built.
   engineBridgeConfigIs(*config_, spec_, topo_.timers);
   config_->versionIs(Stp::pvstVersion_);
   config_->forceProtocolVersionIs(Stp::pvstVersion_);
   // VLANs come before ports: vlanPortUp() looks up the VLAN's machine, configuration, status and
   // info and expects to find them.
   for (U16 vlan : spec_.vlans) vlanUp(vlan);
   for (unsigned port : topo_.ports(spec_.name)) {
      int link = topo_.linkAt(PortRef{spec_.name, port});
      // A port whose link is down gets no machines here; linkIs() builds them when the link comes
      // up.
      if (topo_.links[link].up) portUp(port);
   }
}

// As the supervisor runs a PVST instance: the set, its mirror, its bridge machine, and
// its one tree, named as the set, whose instance id is the VLAN id.
void PvstBridge::vlanUp(U16 vlan) {
   Kiv::String8 name = setName(vlan);
   // The set must exist in both trees before the info mirror and the machine are made on them by
   // name.
   config_->stpiConfigIs(name);
   status_->stpiStatusIs(name);
   Kiv::Ptr<Stp::MstInfo> info = Kiv::make<Stp::MstInfo>(name, config_, status_, supervisor_.ptr());
   mstInfo_[vlan] = info;
   // Puts the new machine into bridges_, where mstSm() finds it from here on.
   Stp::mstSmIsIn(bridges_, nullptr, name, Stp::smRunModeActive, config_, status_,
                  supervisor_.ptr(), wheel_, false);
   Kiv::Ptr<Stp::MstiConfig> treeConfig = config_->stpiConfig(name)->mstiConfigIs(name, vlan);
   // The VLAN's own priority wins over the bridge's. With priority 32768 and an entry of 4096 for
   // VLAN 10, VLAN 10 gets 4096 and VLAN 20 gets 32768.
   auto priority = spec_.vlanPriority.find(vlan);
   treeConfig->bridgePriorityIs(Stp::BridgePriority(
       priority != spec_.vlanPriority.end() ? priority->second : spec_.priority));
   treeConfig->enabledIs(true);
   Kiv::Ptr<Stp::StpiStatus> stpi = status_->stpiStatus(name);
   Kiv::Ptr<Stp::MstiStatus> msti = stpi->mstiStatusIs(name, vlan);
   Kiv::Ptr<Stp::MstiHw> treeHw = hw_->mstiHwIs(name);
   Kiv::Ptr<Stp::MstiSm> sm =
       mstSm(vlan)->mstiSmIs(nullptr, name, msti, treeConfig, treeHw, true, false);
   // The only tree of the set also takes the CIST's place, here and in the info mirror below.
   mstSm(vlan)->cistSmIs(sm);
   sm->fdbFlushInCollectionIs(name);
   Kiv::Ptr<Stp::MstiInfo> treeInfo = info->mstiInfoIs(name, stpi, msti, true);
   info->cistInfoIs(treeInfo);
   // Comes last, when the tree is in place as the CIST and has its info.
   sm->doPostMstiInitTasks();
}

void PvstBridge::portUp(unsigned port) {
   Kiv::String8 name = enginePortName(port);
   const LinkSpec& link = topo_.links[topo_.linkAt(PortRef{spec_.name, port})];
   // portDown() leaves the port's configuration in the tree, so this runs again for the same port
   // when its link returns, with the link cost read anew.
   Kiv::Ptr<Stp::PortConfig> pc = enginePortConfigIs(*config_, spec_, port, link.cost);
   Kiv::Ptr<Stp::PortSm> portSm =
       Stp::newPortSm({nullptr, Stp::smRunModeActive, wheel_, name, config_, status_, pc,
                       bpduguardCause_, portchannelguardCause_});
   Kiv::Ptr<Weln::FramePam> pam = enginePam(port, tx_);
   portSm->pamIs(pam);
   pams_[port] = pam;
   // Must be stored before the loop, since vlanPortUp() fetches the port machine from this map.
   portSms_[port] = portSm;
   for (U16 vlan : spec_.vlans) {
      status_->vlanMembershipIs(Weln::IntfId(name))->vidsIs(vlan, true);
      vlanPortUp(vlan, port);
   }
}

// The port of one VLAN: tagged PVST BPDUs only, taken by the VLAN's machine.
void PvstBridge::vlanPortUp(U16 vlan, unsigned port) {
   Kiv::String8 name = enginePortName(port);
   Kiv::String8 tree = setName(vlan);
   Stp::MstSm* bridge = mstSm(vlan);
   Kiv::Ptr<Stp::StpiPortConfig> spc = config_->stpiConfig(tree)->stpiPortConfigIs(name);
   spc->vlanIdIs(vlan);
   spc->useIeeeBpdusIs(false);
   spc->usePvstBpdusIs(true);
   spc->untaggedIs(false);
   Kiv::Ptr<Stp::StpiStatus> stpi = status_->stpiStatus(tree);
   Kiv::Ptr<Stp::StpiPortStatus> ps = stpi->stpiPortStatusIs(name, Kiv::now());
   Stp::PortSm* portSm = portSms_[port].ptr();
   Kiv::Ptr<Stp::PortConfig> pc = config_->portConfig(name);
   Kiv::Ptr<Stp::MstPortSm> sm =
       bridge->mstPortSmIs(nullptr, name, Stp::smRunModeActive, pc, ps, portSm, spc->vlanId(), spc,
                           wheel_, wheel_, wheel_, wheel_, wheel_, false);
   // Registers the VLAN's port under its VLAN id with the port machine; vlanPortDown() removes it
   // by the same id.
   portSm->mstPortSmIs(Bridging::VlanId(vlan), sm);

   Stp::MstiSm* t = bridge->mstiSm(tree).ptr();
   Kiv::Ptr<Stp::MstiPortStatus> mps = stpi->mstiStatus(tree)->mstiPortStatusIs(name, 0);
   // No information yet: aged, so that role selection makes it designated (802.1Q-2005
   // 13.27, DISABLED to AGED once the port is enabled).
   if (mps->infoIs() == Stp::MstiPortStatus::infoDisabled_) {
      mps->infoIsIs(Stp::MstiPortStatus::infoAged_);
   }
   Kiv::Ptr<Stp::MstiPortHw> mph = hw_->mstiHw(tree)->mstiPortHwIs(name);
   Kiv::Ptr<Stp::FdbFlushIn> flush = t->fdbFlushInCollection()->fdbFlushInIs(name);
   Kiv::Ptr<Stp::MstiPortInfo> info = mstInfo_[vlan]->mstiInfo(tree)->mstiPortInfoIs(name, mps);
   sm->cistMstiPortInfoIs(info);
   // The watch is registered before the tree port's machine exists, so the machine's first role
   // and state changes are counted too.
   watches_[{vlan, port}] = Kiv::make<ChangeWatch>(&changes_, mps);
   Kiv::Ptr<Stp::MstiPortSm> treePort =
       t->mstiPortSmIs(nullptr, name, config_, pc, spc, ps, nullptr, mps, flush, mph, info,
                       sm.ptr(), wheel_, wheel_, wheel_, wheel_, wheel_, wheel_, wheel_, false);
   // As with the bridge machine, the single tree's port stands in as the CIST port, and must be
   // set before the post-init tasks run.
   sm->cistMstiPortSmIs(treePort);
   sm->doPostInitTasks();
   reselect(vlan);
}

// Does nothing for a port that is not up, so a repeated link-down is harmless.
void PvstBridge::portDown(unsigned port) {
   if (!portSms_.count(port)) return;
   // The VLAN ports go while the port machine is still in portSms_, because each has to be
   // detached from it.
   for (U16 vlan : spec_.vlans) vlanPortDown(vlan, port);
   portSms_.erase(port);
   pams_.erase(port);
}

// Takes apart what vlanPortUp() built, users before the objects they use: machine references, then
// the tree port, then its info, watch, hardware and status entries.
void PvstBridge::vlanPortDown(U16 vlan, unsigned port) {
   Kiv::String8 name = enginePortName(port);
   Kiv::String8 tree = setName(vlan);
   Stp::MstSm* bridge = mstSm(vlan);
   Stp::MstiSm* t = bridge->mstiSm(tree).ptr();
   if (Stp::PortSm* portSm = portSms_[port].ptr()) portSm->mstPortSmDel(Bridging::VlanId(vlan));
   if (t->mstiPortSm(name)) {
      // The tree keeps ports by name in these four collections; without this they would still name
      // the port after it is deleted.
      t->alsoOutOfSyncPortDel(name);
      t->outOfSyncPortDel(name);
      t->reRootPortDel(name);
      t->outOfDatePortDel(name);
      if (Stp::MstPortSm* p = bridge->mstPortSm(name).ptr()) {
         p->cistMstiPortSmIs(nullptr);
         p->cistMstiPortInfoIs(nullptr);
      }
      t->mstiPortSmDel(name);
      t->fdbFlushInCollection()->fdbFlushInDel(name);
      mstInfo_[vlan]->mstiInfo(tree)->mstiPortInfoDel(name);
      // Drops the watch, and with it its registration, before the status it listens to leaves the
      // tree.
      watches_.erase({vlan, port});
      hw_->mstiHw(tree)->mstiPortHwDel(name);
      status_->stpiStatus(tree)->mstiStatus(tree)->mstiPortStatusDel(name);
   }
   bridge->mstPortSmDel(name);
   bridge->doPostMstPortSmDeleteTasks();
   status_->stpiStatus(tree)->stpiPortStatusDel(name);
   // The ports that remain may need new roles, for instance when the lost port was the root port.
   reselect(vlan);
}

void PvstBridge::reselect(U16 vlan) {
   // While the bridge is being destroyed, choosing roles again would be work on trees about to be
   // deleted.
   if (tearingDown_) return;
   Stp::MstiSm* t = mstSm(vlan)->mstiSm(setName(vlan)).ptr();
   t->msti()->reselectIs(true);
   t->epochInc(1);
}

void PvstBridge::linkIs(unsigned port, bool up) {
   if (up) {
      // A second link-up for a port that is already up is ignored, so its machines are not built
      // twice.
      if (!portSms_.count(port)) portUp(port);
   } else {
      portDown(port);
   }
}

// `instance` is a VLAN id here.
void PvstBridge::priorityIs(U16 instance, U16 priority) {
   Kiv::String8 name = setName(instance);
   Kiv::Ptr<Stp::StpiConfig> set = config_->stpiConfig(name);
   // A VLAN this bridge does not run has no set, and the call has no effect.
   if (!set) return;
   if (Kiv::Ptr<Stp::MstiConfig> c = set->mstiConfig(name)) {
      c->bridgePriorityIs(Stp::BridgePriority(priority));
   }
}

void PvstBridge::frameIs(unsigned port, const Frame& frame) {
   auto pam = pams_.find(port);
   // Frames for a port that is not up are dropped.
   if (pam == pams_.end()) return;
   pam->second->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
}

BridgeView PvstBridge::view() const {
   BridgeView b;
   b.name = spec_.name;
   for (U16 vlan : spec_.vlans) {
      Kiv::String8 name = setName(vlan);
      Kiv::Ptr<Stp::StpiStatus> stpi = status_->stpiStatus(name);
      Kiv::Ptr<Stp::MstiStatus> msti = stpi->mstiStatus(name);
      TreeView t;
      t.instance = vlan;
      t.root = bridgeIdOf(stpi->cistRoot());
      t.regionalRoot = bridgeIdOf(msti->designatedRoot());
      // Only up ports are listed, in rising port number, as the map is ordered by it.
      for (const auto& [port, portSm] : portSms_) {
         Kiv::Ptr<Stp::MstiPortStatus> s = msti->mstiPortStatus(enginePortName(port));
         if (!s) continue;
         // Role and state are converted by number, so the simulator's enums must keep the same
         // values as the engine's codes.
         PortView v{port, Role(U8(s->role())), PortState(U8(s->state())), s->fdbFlush()};
         Kiv::Ptr<Stp::StpiPortStatus> ps = stpi->stpiPortStatus(enginePortName(port));
         v.edge = ps && ps->operEdgePort();
         // Only a port status that says RSTP is not sent yields stp; a missing status reads as
         // rstp and not edge.
         v.sends = ps && !ps->sendRstp() ? Version::stp : Version::rstp;
         t.ports.push_back(v);
      }
      b.trees.push_back(t);
   }
   return b;
}

} // namespace

// The bridge returned has no machines until start() is called, and `topo` must stay alive as long
// as it does.
std::unique_ptr<SimBridge> newPvstBridge(const BridgeSpec& spec, const Topology& topo,
                                         SimBridge::Transmit tx) {
   return std::make_unique<PvstBridge>(spec, topo, std::move(tx));
}

std::unique_ptr<SimBridge> newMixedBridge(const BridgeSpec& spec, const Topology& topo,
                                          SimBridge::Transmit tx) {
   if (spec.pvst) return newPvstBridge(spec, topo, std::move(tx));
   return newEngineBridge(spec, topo, std::move(tx));
}

} // namespace Sim
