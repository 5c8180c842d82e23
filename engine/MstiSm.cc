// The tree machine: its work lists, its configuration reactor, its flush objects, the
// factory of its tree-port machines and teardown; its set-up and bridge priority; and its
// part of the epoch, the run of its listed tree ports. Role selection over the tree is in
// engine/PortRoleSelection.cc.
#include "engine/MstiSm.h"

#include "Stp/StpBpdu.h"
#include "brel/TimerWheel.h"
#include "engine/MachineInputs.h"
#include "engine/MstPortSm.h"
#include "engine/MstSm.h"
#include "engine/MstiPortSm.h"
#include "engine/Reactor.h"
#include "engine/RunBound.h"
#include "flush/FdbFlushCodef.h"
#include "kiv/EntityHelpers.h"
#include "model/FdbFlush.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"

namespace Stp {

class MstiSm::KivMstiConfig : public Reactor<MstiSm::KivMstiConfig, MstiSm, const MstiConfig> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {MstiConfig::bridgePriorityAttrId, &MstiSm::handleMstiConfigBridgePriority},
   };
   static constexpr Handler repointOrder[] = {&MstiSm::handleMstiConfigBridgePriority};
   void onBridgePriority() override { enter(MstiConfig::bridgePriorityAttrId); }
};

// Not a reactor: a status reselect set by anyone (the supervisor, role selection, a test)
// must list the tree at once, whatever the machine's notification switch or deferral.
class MstiSm::ReselectWatch : public MstiStatus::NotifieeConst {
public:
   ReselectWatch(const Kiv::Ptr<MstiStatus>& msti, MstiSm* tree) : tree_(tree) {
      kivInterestIs(Kiv::attributeBit(MstiStatus::reselectAttrId));
      notifierIs(Kiv::Ptr<const Kiv::PtrInterface>(msti));
      isRegisteredNotifieeIs(true);
   }
   void detach() {
      tree_ = nullptr;
      isRegisteredNotifieeIs(false);
   }
   void onReselect() override {
      if (tree_) tree_->handleReselect();
   }

private:
   MstiSm* tree_;
};

MstiSm::MstiSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
               const Inputs& inputs, MstSm* mstSm)
    : EngineMachine(activity), name_(name), msti_(inputs.msti), mstiHw_(inputs.mstiHw),
      cist_(inputs.cist), mstSm_(mstSm) {
   if (inputs.mstiConfig) kivMstiConfig_ = newMstiConfig(inputs.mstiConfig);
   if (msti_ && mstSm_) reselectWatch_ = Kiv::make<ReselectWatch>(msti_, this);
}

// The flush collection is detached first and the coalescer silenced second; then the
// tree-port machines go.
MstiSm::~MstiSm() {
   if (reselectWatch_) reselectWatch_->detach();
   kivReactorsDetach();
   fdbFlushInCollectionDel();
   fdbFlushCodefDel();
   mstiPortSmDelAll();
}

void MstiSm::inputsIs(const Inputs& inputs) {
   using I = Inputs;
   static constexpr auto fields = std::tuple{
       checkedInput("msti", &I::msti, &MstiSm::msti),
       appliedInput(&I::mstiConfig, &MstiSm::mstiConfigIs),
       checkedInput("mstiHw", &I::mstiHw, &MstiSm::mstiHw),
       checkedInput("cist", &I::cist, &MstiSm::cist),
   };
   meetInputs(*this, inputs, fields);
}

template <class F> void MstiSm::forEachReactor(F&& f) { f(kivMstiConfig_); }

// The coalescer first, then the tree-port machines; the flush request collection is not
// told.
void MstiSm::childNotificationActiveIs(bool active) {
   if (fdbFlushCodef_) fdbFlushCodef_->hasNotificationActiveIs(active);
   for (auto it = mstiPortSm_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
}

STP_REACTOR_INPUT(MstiSm, MstiConfig, mstiConfig)

// The flush objects (created by the tree's set-up).

Kiv::Ptr<FdbFlushInCollection> MstiSm::newFdbFlushInCollection(const Kiv::Name& name) {
   return Kiv::make<FdbFlushInCollection>(name);
}

Kiv::Ptr<FdbFlushInCollection> MstiSm::fdbFlushInCollectionIs(const Kiv::Name& name) {
   if (fdbFlushInCollection_) {
      if (fdbFlushInCollection_->name() == name) return fdbFlushInCollection_;
      fdbFlushInCollection_->parentIs(nullptr);
   }
   fdbFlushInCollection_ = Kiv::ValidPtr<FdbFlushInCollection>(newFdbFlushInCollection(name));
   return fdbFlushInCollection_;
}

Kiv::Ptr<FdbFlushInCollection> MstiSm::fdbFlushInCollectionDel() {
   Kiv::Ptr<FdbFlushInCollection> collection = std::move(fdbFlushInCollection_);
   fdbFlushInCollection_ = nullptr;
   if (collection) collection->parentIs(nullptr);
   return collection;
}

Kiv::Ptr<FdbFlushCodef> MstiSm::newFdbFlushCodef(const Kiv::Ptr<const Kiv::Clock>& clock,
                                                 const Kiv::Ptr<FdbFlushInCollection>& collection,
                                                 const Kiv::Ptr<MstiStatus>& msti) {
   // Its constructor initialises it.
   Kiv::Ptr<FdbFlushCodef> codef = Kiv::make<FdbFlushCodef>(clock, collection, msti);
   codef->hasNotificationActiveIs(true);
   return codef;
}

Kiv::Ptr<FdbFlushCodef> MstiSm::fdbFlushCodefIs(const Kiv::Ptr<const Kiv::Clock>& clock,
                                                const Kiv::Ptr<FdbFlushInCollection>& collection,
                                                const Kiv::Ptr<MstiStatus>& msti) {
   if (fdbFlushCodef_ && fdbFlushCodef_->clock() == clock &&
       fdbFlushCodef_->fdbFlushInCollection() == collection &&
       fdbFlushCodef_->mstiStatus() == msti) {
      return fdbFlushCodef_;
   }
   fdbFlushCodef_ = Kiv::ValidPtr<FdbFlushCodef>(newFdbFlushCodef(clock, collection, msti));
   fdbFlushCodef_->hasNotificationActiveIs(true);
   return fdbFlushCodef_;
}

Kiv::Ptr<FdbFlushCodef> MstiSm::fdbFlushCodefDel() {
   Kiv::Ptr<FdbFlushCodef> codef = std::move(fdbFlushCodef_);
   fdbFlushCodef_ = nullptr;
   if (codef) codef->hasNotificationActiveIs(false);
   return codef;
}

// Tree-port machines.

Kiv::Ptr<MstiPortSm> MstiSm::mstiPortSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
    const Kiv::Ptr<const Config>& stpConfig, const Kiv::Ptr<const PortConfig>& portConfig,
    const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig,
    const Kiv::Ptr<StpiPortStatus>& portStatus,
    const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig,
    const Kiv::Ptr<MstiPortStatus>& mstiPortStatus, const Kiv::Ptr<FdbFlushIn>& fdbFlushIn,
    const Kiv::Ptr<MstiPortHw>& mstiPortHw, const Kiv::Ptr<MstiPortInfo>& mstiPortInfo,
    MstPortSm* mstPortSm, const Kiv::Ptr<const Brel::TimerWheel>& rrWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& tcWhile, const Kiv::Ptr<Brel::TimerWheel>& fdWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& rbWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& rcvdInfoWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& rootGuardInfoWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& bridgeAssuranceTimer, bool stableInit) {
   return mstiPortSmIs(
       activity, name,
       MstiPortSmInputs{stpConfig, portConfig, stpiPortConfig, portStatus, mstiPortConfig,
                        mstiPortStatus, fdbFlushIn, mstiPortHw, mstiPortInfo, mstPortSm, rrWhile,
                        tcWhile, fdWhile, rbWhile, rcvdInfoWhile, rootGuardInfoWhile,
                        bridgeAssuranceTimer, stableInit});
}

Kiv::Ptr<MstiPortSm> MstiSm::newMstiPortSm(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
    const Kiv::Ptr<const Config>& stpConfig, const Kiv::Ptr<const PortConfig>& portConfig,
    const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig,
    const Kiv::Ptr<StpiPortStatus>& portStatus,
    const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig,
    const Kiv::Ptr<MstiPortStatus>& mstiPortStatus, const Kiv::Ptr<FdbFlushIn>& fdbFlushIn,
    const Kiv::Ptr<MstiPortHw>& mstiPortHw, const Kiv::Ptr<MstiPortInfo>& mstiPortInfo,
    MstPortSm* mstPortSm, const Kiv::Ptr<const Brel::TimerWheel>& rrWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& tcWhile, const Kiv::Ptr<Brel::TimerWheel>& fdWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& rbWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& rcvdInfoWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& rootGuardInfoWhile,
    const Kiv::Ptr<const Brel::TimerWheel>& bridgeAssuranceTimer, bool stableInit) {
   return newMstiPortSm(
       activity, name,
       MstiPortSmInputs{stpConfig, portConfig, stpiPortConfig, portStatus, mstiPortConfig,
                        mstiPortStatus, fdbFlushIn, mstiPortHw, mstiPortInfo, mstPortSm, rrWhile,
                        tcWhile, fdWhile, rbWhile, rcvdInfoWhile, rootGuardInfoWhile,
                        bridgeAssuranceTimer, stableInit});
}

Kiv::Ptr<MstiPortSm> MstiSm::mstiPortSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                          const Kiv::String8& name,
                                          const MstiPortSmInputs& inputs) {
   return machineIsIn(mstiPortSm_, activity, name, inputs,
                      [&] { return newMstiPortSm(activity, name, inputs); });
}

Kiv::Ptr<MstiPortSm> MstiSm::newMstiPortSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                           const Kiv::String8& name,
                                           const MstiPortSmInputs& inputs) {
   if (MstiPortSm* replaced = mstiPortSm(name).ptr()) treePortUnlisted(replaced);
   Kiv::Ptr<MstiPortSm> sm = newMachineIn(
       mstiPortSm_, name, new MstiPortSm(activity, name, inputs, this), inputs.stableInit);
   // A machine it replaced may be the one rootPortSm kept.
   rootPortSm_ = nullptr;
   treePorts_.insert(sm.ptr());
   return sm;
}

// Asked again for every port that retires from re-rooting: the last answer is kept while
// the machine is still the one listed and holds that status.
MstiPortSm* MstiSm::rootPortSm(const Kiv::Ptr<MstiPortStatus>& rootPort) {
   if (!rootPort) return nullptr;
   if (rootPortSm_ && rootPortSm_->mstiPortStatus() == rootPort) return rootPortSm_;
   rootPortSm_ = mstiPortSm(rootPort->name()).ptr();
   return rootPortSm_;
}

// A machine that leaves the tree leaves its lists: a mark must never outlive it.
void MstiSm::treePortUnlisted(MstiPortSm* sm) {
   outOfDatePort_.remove(sm);
   outOfSyncPort_.remove(sm);
   alsoOutOfSyncPort_.remove(sm);
   reRootPort_.remove(sm);
}

// A tree-port machine its tree drops is torn down at once (machineTornDown).
Kiv::Ptr<MstiPortSm> MstiSm::mstiPortSmDel(const Kiv::String8& key) {
   rootPortSm_ = nullptr;
   if (MstiPortSm* sm = mstiPortSm(key).ptr()) treePortUnlisted(sm);
   treePorts_.remove(key);
   return machineTornDown(mstiPortSm_.remove(key));
}

void MstiSm::mstiPortSmDelAll() {
   rootPortSm_ = nullptr;
   for (auto it = mstiPortSm_.iterator(); it; ++it) treePortUnlisted(it.value().ptr());
   treePorts_.clear();
   for (auto it = mstiPortSm_.iterator(); it; ++it) machineTornDown(it.value());
   mstiPortSm_.clear();
}

void MstiSm::inBridgeIs(bool v) {
   inBridge_ = v;
   if (v) handleReselect();
   else mstSm_->reselectMstiDel(this);
}

void MstiSm::handleReselect() {
   if (inBridge_ && msti_->reselect()) mstSm_->reselectMstiAdd(this);
}

bool MstiSm::noOtherReRootPort(const MstiPortSm* sm) const {
   if (reRootPort_.empty()) return true;
   return reRootPort_.size() == 1 && reRootPort_.contains(sm);
}

U32 MstiSm::unstableGenIdInc(U32 amount) {
   if (mstSm_) mstSm_->unstableGenIdInc(amount);
   return 0;
}

// Only increments exist.
void MstiSm::unstableGenIdIs(U32) { KIV_ASSERT(0); }

// Set-up and bridge priority.

namespace {

// The instance id the tree's configuration holds; only the CIST may have none.
BridgeSystemId mstiConfigInstanceId(const MstiSm* sm) {
   Kiv::Ptr<const MstiConfig> config = sm->mstiConfig();
   if (!config) {
      KIV_ASSERT(sm->name() == "Cist");
      return BridgeSystemId(0);
   }
   return BridgeSystemId(config->instanceId());
}

} // namespace

namespace {

// A BPDU carries the bridge priority in four bits (802.1Q-2005 13.23.2, steps of 4096):
// the bridge's own identifier takes the value its BPDUs carry, so that it recognises
// them when they come back through another of its ports.
BridgePriority operBridgePriority(const MstiSm* sm, BridgePriority configured) {
   U16 masked = U16(configured.value() & 0xF000);
   if (masked != configured.value()) {
      KIV_TRACE(stpTraceHandle(), 0, "Bridge priority ", configured.value(), " of ", sm->name(),
                " is not a multiple of 4096; using ", masked);
   }
   return BridgePriority(masked);
}

} // namespace

void MstiSm::handleInitialized(bool stableInit) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " stableInit ", stableInit);
   initialized_ = true;
   Kiv::Ptr<FdbFlushInCollection> collection = fdbFlushInCollectionIs(Kiv::Name(name()));
   fdbFlushCodefIs(Kiv::Ptr<const Kiv::Clock>(Kiv::activityManager()->clock()), collection, msti_);
   // Over kept status the bridge identifier of the previous run stays.
   if (stableInit) return;
   Kiv::Ptr<const MstiConfig> config = mstiConfig();
   BridgePriority priority = config ? operBridgePriority(this, config->bridgePriority())
                                    : BridgePriority(BridgePriority::defaultBridgePriority);
   Kiv::Ptr<const Config> bridgeConfig = mstSm_->config();
   Weln::EthAddr addr = bridgeConfig ? bridgeConfig->bridgeAddr() : Weln::EthAddr();
   msti_->bridgeIdIs(BridgeId(priority, mstiConfigInstanceId(this), addr));
}

void MstiSm::handleMstiConfigBridgePriority() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_) return;
   Kiv::Ptr<const MstiConfig> config = mstiConfig();
   if (!config) return;
   BridgeId bridgeId = msti_->bridgeId();
   BridgePriority priority = operBridgePriority(this, config->bridgePriority());
   if (bridgeId.priority() == priority) return;
   KIV_TRACE(stpTraceHandle(), 7, "Msti bridgePriority value for ", name(), " changed to ",
             config->bridgePriority());
   unstableGenIdInc(1);
   // The system id and address stay, also when they came from a previous run.
   bridgeId.priorityIs(priority);
   msti_->bridgeIdIs(bridgeId);
   msti_->reselectIs(true);
   epochInc(1);
}

void MstiSm::doDetectConfigChanges() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (mstiConfig()) handleMstiConfigBridgePriority();
}

// The epoch.

U32 MstiSm::epochInc(U32) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_) return 0;
   KIV_TRACE(stpEpochTrace, 7, "New epoch for MstiSm ", mstiSmTraceName(this));
   doSetOutOfDate();
   mstSm_->epochInc(1);
   return 0;
}

void MstiSm::doSetOutOfDate() {
   if (outOfDate_) return;
   KIV_TRACE(stpEpochTrace, 6, "Setting outofDateMsti on MstiSm ", mstiSmTraceName(this));
   mstSm_->outOfDateMstiAdd(this);
   outOfDate_ = true;
}

void MstiSm::epochIncNextTurn() {
   if (!initialized_) return;
   doSetOutOfDate();
   mstSm_->epochIncNextTurn();
}

constexpr RunBound treeRunBound{"the run of tree", epochPassLimit};

void MstiSm::doRunSm() {
   KIV_ASSERT(initialized());
   KIV_TRACE(stpEpochTrace, 5, "Starting MstiSm::doRunSm for ", mstiSmTraceName(this));
   KIV_TRACE(stpEpochTrace, 7, "Removing MstiSm ", name(), "from outofDateMsti on ",
             mstSm_->bridgeName());
   // The list entry may hold the last reference to a tree its bridge has dropped.
   Kiv::Ptr<MstiSm> self(this);
   // Off the list before any port runs: an epochInc they make lists the tree again.
   mstSm_->outOfDateMstiDel(this);
   outOfDate_ = false;
   for (U32 pass = 0; !outOfDatePort_.empty(); ++pass) {
      if (treeRunBound.hit(pass, this)) break;
      bool ran = false;
      for (auto it = outOfDatePortIterator(); it; ++it) {
         ran = true;
         Kiv::Ptr<MstiPortSm> port = it.value();
         KIV_TRACE(stpEpochTrace, 5, "Calling doRunSm on MstiPortSm ",
                   mstiPortSmTraceName(port.ptr()));
         port->doRunSm();
         KIV_TRACE(stpEpochTrace, 7, "Back from doRunSm on MstiPortSm ",
                   mstiPortSmTraceName(port.ptr()));
      }
      // A port listed before the tree holds it (while it is made) runs in a later epoch.
      if (!ran) break;
   }
   KIV_TRACE(stpEpochTrace, 7, "Ending MstiSm::doRunSm for ", mstiSmTraceName(this));
}

U32 MstiSm::doPostMstiInitTasks() {
   KIV_ASSERT(initialized());
   msti_->reselectIs(true);
   return epochInc(1);
}

// The top four bits of a received 16-bit priority field, as a bridge priority.
BridgePriority toBridgePriority(U8 priority) { return BridgePriority(U16(U16(priority) << 12)); }

template class EngineMachine<MstiSm>;

} // namespace Stp
