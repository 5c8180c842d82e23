// The tree machine: its work lists, its configuration reactor, its flush objects, the
// factory of its tree-port machines and teardown; its set-up and bridge priority; its
// part of the epoch (processReselect: role selection, setSelectedTree and UPDATE); and
// port role selection over the tree (802.1Q-2005 13.26.23).
#include "engine/MstiSm.h"

#include <vector>

#include "Stp/StpBpdu.h"
#include "brel/TimerWheel.h"
#include "engine/MstPortSm.h"
#include "engine/MstSm.h"
#include "engine/MstiPortSm.h"
#include "engine/Reactor.h"
#include "engine/TreePortHelpers.h"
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

MstiSm::MstiSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
               const Kiv::Ptr<MstiStatus>& msti, const Kiv::Ptr<const MstiConfig>& mstiConfig,
               const Kiv::Ptr<MstiHw>& mstiHw, bool cist, MstSm* mstSm)
    : EngineMachine(activity), name_(name), msti_(msti), mstiHw_(mstiHw), cist_(cist),
      mstSm_(mstSm) {
   if (mstiConfig) kivMstiConfig_ = newMstiConfig(mstiConfig);
}

// The flush collection is detached first and the coalescer silenced second; then the
// tree-port machines go.
MstiSm::~MstiSm() {
   kivReactorsDetach();
   fdbFlushInCollectionDel();
   fdbFlushCodefDel();
   mstiPortSmDelAll();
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
   Kiv::Ptr<FdbFlushCodef> codef = Kiv::make<FdbFlushCodef>(clock, collection, msti);
   codef->handleInitialized();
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
   if (Kiv::Ptr<MstiPortSm> sm = mstiPortSm_.find(name)) {
      sm->kivFwkActivityIs(activity);
      Kiv::constructorArgumentCheck("stpConfig", sm->stpConfig(), stpConfig);
      Kiv::constructorArgumentCheck("portConfig", sm->portConfig(), portConfig);
      Kiv::constructorArgumentCheck("stpiPortConfig", sm->stpiPortConfig(), stpiPortConfig);
      Kiv::constructorArgumentCheck("portStatus", sm->portStatus(), portStatus);
      Kiv::constructorArgumentCheck("mstiPortConfig", sm->mstiPortConfig(), mstiPortConfig);
      Kiv::constructorArgumentCheck("mstiPortStatus", sm->mstiPortStatus(), mstiPortStatus);
      Kiv::constructorArgumentCheck("fdbFlushIn", sm->fdbFlushIn(), fdbFlushIn);
      Kiv::constructorArgumentCheck("mstiPortHw", sm->mstiPortHw(), mstiPortHw);
      Kiv::constructorArgumentCheck("mstiPortInfo", sm->mstiPortInfo(), mstiPortInfo);
      Kiv::constructorArgumentCheck("mstPortSm", sm->mstPortSm(), mstPortSm);
      Kiv::constructorArgumentCheck("rrWhile", sm->rrWhile(), rrWhile);
      Kiv::constructorArgumentCheck("tcWhile", sm->tcWhile(), tcWhile);
      Kiv::constructorArgumentCheck("fdWhile", sm->fdWhile(), fdWhile);
      Kiv::constructorArgumentCheck("rbWhile", sm->rbWhile(), rbWhile);
      Kiv::constructorArgumentCheck("rcvdInfoWhile", sm->rcvdInfoWhile(), rcvdInfoWhile);
      Kiv::constructorArgumentCheck("rootGuardInfoWhile", sm->rootGuardInfoWhile(),
                                    rootGuardInfoWhile);
      Kiv::constructorArgumentCheck("bridgeAssuranceTimer", sm->bridgeAssuranceTimer(),
                                    bridgeAssuranceTimer);
      return sm;
   }
   return newMstiPortSm(activity, name, stpConfig, portConfig, stpiPortConfig, portStatus,
                        mstiPortConfig, mstiPortStatus, fdbFlushIn, mstiPortHw, mstiPortInfo,
                        mstPortSm, rrWhile, tcWhile, fdWhile, rbWhile, rcvdInfoWhile,
                        rootGuardInfoWhile, bridgeAssuranceTimer, stableInit);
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
   Kiv::Ptr<MstiPortSm> sm = Kiv::adopt(new MstiPortSm(
       activity, name, stpConfig, portConfig, stpiPortConfig, portStatus, mstiPortConfig,
       mstiPortStatus, fdbFlushIn, mstiPortHw, mstiPortInfo, mstPortSm, rrWhile, tcWhile,
       fdWhile, rbWhile, rcvdInfoWhile, rootGuardInfoWhile, bridgeAssuranceTimer, this));
   // Not yet listed while it initialises.
   sm->handleInitialized(stableInit);
   sm->hasNotificationActiveIs(true);
   mstiPortSm_.insert(name, sm);
   return Kiv::ValidPtr<MstiPortSm>(sm);
}

bool MstiSm::noOtherReRootPort(const MstiPortSm* sm) const {
   if (reRootPort_.empty()) return true;
   return reRootPort_.size() == 1 && reRootPort_.contains(sm->name());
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

void MstiSm::handleInitialized(bool stableInit) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " stableInit ", stableInit);
   initialized_ = true;
   Kiv::Ptr<FdbFlushInCollection> collection = fdbFlushInCollectionIs(Kiv::Name(name_));
   fdbFlushCodefIs(Kiv::Ptr<const Kiv::Clock>(Kiv::activityManager()->clock()), collection,
                   msti_);
   // Over kept status the bridge identifier of the previous run stays.
   if (stableInit) return;
   Kiv::Ptr<const MstiConfig> config = mstiConfig();
   BridgePriority priority =
       config ? config->bridgePriority() : BridgePriority(BridgePriority::defaultBridgePriority);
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
   if (bridgeId.priority() == config->bridgePriority()) return;
   KIV_TRACE(stpTraceHandle(), 7, "Msti bridgePriority value for ", name_, " changed to ",
             config->bridgePriority());
   unstableGenIdInc(1);
   // The system id and address stay, also when they came from a previous run.
   bridgeId.priorityIs(config->bridgePriority());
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
   if (!outOfDate_) {
      KIV_TRACE(stpEpochTrace, 6, "Setting outofDateMsti on MstiSm ", mstiSmTraceName(this));
      mstSm_->outOfDateMstiIs(name_, Kiv::Ptr<MstiSm>(this));
      outOfDate_ = true;
   }
   mstSm_->epochInc(1);
   return 0;
}

void MstiSm::doRunSm() {
   KIV_ASSERT(initialized());
   KIV_TRACE(stpEpochTrace, 5, "Starting MstiSm::doRunSm for ", mstiSmTraceName(this));
   KIV_TRACE(stpEpochTrace, 7, "Removing MstiSm ", name_, "from outofDateMsti on ",
             mstSm_->bridgeName());
   // The list entry may hold the last reference to a tree its bridge has dropped.
   Kiv::Ptr<MstiSm> self(this);
   // Off the list before any port runs: an epochInc they make lists the tree again.
   mstSm_->outOfDateMstiDel(name_);
   outOfDate_ = false;
   for (U32 pass = 0; !outOfDatePort_.empty(); ++pass) {
      if (pass == epochPassLimit) {
         mstSm_->epochPassLimitHitIs("the run of tree", mstiSmTraceName(this));
         break;
      }
      for (auto it = outOfDatePort_.iterator(); it; ++it) {
         Kiv::Ptr<MstiPortSm> port = it.value();
         KIV_TRACE(stpEpochTrace, 5, "Calling doRunSm on MstiPortSm ",
                   mstiPortSmTraceName(port.ptr()));
         port->doRunSm();
         KIV_TRACE(stpEpochTrace, 7, "Back from doRunSm on MstiPortSm ",
                   mstiPortSmTraceName(port.ptr()));
      }
   }
   KIV_TRACE(stpEpochTrace, 7, "Ending MstiSm::doRunSm for ", mstiSmTraceName(this));
}

U32 MstiSm::doPostMstiInitTasks() {
   KIV_ASSERT(initialized());
   msti_->reselectIs(true);
   return epochInc(1);
}

// setSelectedTree (802.1Q-2005 13.26.21): every port takes the role just selected.
static void setSelectedTree(MstiSm* mstiSm) {
   KIV_ASSERT(!mstiSm->msti()->reselect());
   for (auto it = mstiSm->mstiPortSmIterator(); it; ++it) {
      it.value()->mstiPortStatus()->selectedIs(true);
      it.value()->epochInc(1);
   }
}

U32 processReselect(MstiSm* mstiSm) {
   MstiStatus* msti = mstiSm->msti().ptr();
   if (!msti->reselect()) return 0;
   msti->reselectIs(false);
   updtRolesTree(mstiSm);
   setSelectedTree(mstiSm);
   for (auto it = mstiSm->mstiPortSmIterator(); it; ++it) {
      const MstiPortStatus& s = *it.value()->mstiPortStatus();
      if (s.selected() && s.updtInfo()) updateInfo(it.value().ptr());
      it.value()->epochInc(1);
   }
   for (auto it = mstiSm->outOfDatePortIterator(); it; ++it) {
      Kiv::Ptr<MstiPortSm> port = it.value();
      KIV_TRACE(stpEpochTrace, 5, "Calling doRunSm on MstiPortSm ", mstiPortSmTraceName(port.ptr()));
      port->doRunSm();
   }
   return 1;
}

// Port role selection (802.1Q-2005 13.26.23 updtRolesTree). It keeps nothing of its own:
// every run recomputes the tree's root, designated information and selected roles from
// the ports' status.

namespace {

using Role = MstiPortStatus::Role;

// A port of the tree being selected, with its status. The tree holds both for the whole
// run: role selection neither adds nor removes ports.
struct TreePort {
   MstiPortSm* sm;
   MstiPortStatus* status;
};

constexpr U32 maxPathCost = 0xFFFFFFFFu;

// A received cost may lie near the top of the 32-bit range; a wrapped sum would make a
// far root look near.
PathCost pathCostSum(PathCost a, PathCost b) {
   U64 sum = U64(a.value()) + b.value();
   return PathCost(sum > maxPathCost ? maxPathCost : U32(sum));
}

TimerVal configHelloTime(const Config& config) {
   return TimerVal::fromMilliseconds(config.bridgeHelloTime());
}

// Message age plus one second, rounded to the nearest second, halves up. It saturates:
// wrapping would make nearly expired information look fresh.
TimerVal rootMessageAge(TimerVal age) {
   unsigned seconds = age.seconds() + 1u + (age.fraction() >= 128 ? 1u : 0u);
   return TimerVal(U8(seconds > 255 ? 255 : seconds), 0);
}

// The root's address as published: the CIST root for the CIST, the regional root for an
// MSTI.
Weln::EthAddr publishedRootAddr(const MstiSm* tree) {
   if (!tree->cist()) return tree->msti()->designatedRoot().addr();
   const StpiStatus* stpi = tree->mstSm()->stpiStatus().ptr();
   return stpi ? stpi->cistRoot().addr() : Weln::EthAddr();
}

// The MSTI boundary rule: a port whose CIST information comes from outside the region
// takes, in every MSTI, the role its CIST port has already taken: master for root,
// alternate for alternate. Disabled when the rule does not decide.
Role boundaryRole(const MstiPortSm* port) {
   // The port's tree port in the CIST, as its port machine holds it: the one the CIST
   // lists under the port's name, without a lookup per port and run.
   const MstiPortSm* cistPortSm =
       port->mstPortSm() ? port->mstPortSm()->cistMstiPortSm().ptr() : nullptr;
   KIV_ASSERT(cistPortSm != 0);
   const MstiPortStatus& cist = *cistPortSm->mstiPortStatus();
   if (cist.infoIs() != MstiPortStatus::infoReceived_ || cist.infoInternal()) {
      return MstiPortStatus::disabled_;
   }
   if (cist.role() == MstiPortStatus::root_) return MstiPortStatus::master_;
   if (cist.role() == MstiPortStatus::alternate_) return MstiPortStatus::alternate_;
   return MstiPortStatus::disabled_;
}

PriorityVector rootPathPriorityVector(const MstiSm* tree, const MstiPortSm* port,
                                      const MstiPortStatus& status, const BridgeId& bridgeId) {
   PriorityVector r = status.portPriority();
   if (status.infoInternal()) {
      r.intRootPathCostIs(pathCostSum(r.intRootPathCost(), status.operIntPathCost()));
      return r;
   }
   if (!tree->cist()) return r;
   if (Kiv::Ptr<StpiPortStatus> portStatus = port->portStatus()) {
      r.extRootPathCostIs(pathCostSum(r.extRootPathCost(), portStatus->operExtPathCost()));
   }
   // Seen from outside the region this bridge is the regional root.
   r.regionalRootBridgeIdIs(bridgeId);
   // An MST BPDU from another region carries that region's internal cost, which means
   // nothing here; a received frame must never stop the agent.
   if (r.intRootPathCost() != PathCost(0)) {
      KIV_TRACE(stpTraceHandle(), 2, "Ignoring internal root path cost ", r.intRootPathCost(),
                " from outside the region on ", mstiPortSmTraceName(port));
      r.intRootPathCostIs(PathCost(0));
   }
   return r;
}

// syncMaster (802.1Q-2005 13.26.16), here over every port of every tree.
void syncAllTrees(MstSm* mstSm) {
   for (auto tree = mstSm->mstiSmIterator(); tree; ++tree) {
      for (auto it = tree.value()->mstiPortSmIterator(); it; ++it) {
         MstiPortSm* port = it.value().ptr();
         MstiPortStatus* s = port->mstiPortStatus().ptr();
         port->unstableGenIdInc(1);
         s->agreeIs(false);
         s->agreedIs(false);
         s->syncedIs(false);
         s->syncIs(true);
         port->epochInc(1);
      }
   }
}

// "SPANTREE_ROOTCHANGE" when the run moves the root port or changes the root's address.
// The root port compared is the one this run records: a chosen root port that the
// boundary rule makes master or alternate leaves rootPort as it was, and is no move
// (comparing the chosen port instead would report the same change on every run).
void rootChangeLogIfChanged(MstiSm* tree, MstiPortSm* rootPort,
                            const Weln::EthAddr& previousRootAddr) {
   MstiStatus* msti = tree->msti().ptr();
   Kiv::Ptr<MstiPortStatus> previousRootPort = msti->rootPort();
   Kiv::Ptr<MstiPortStatus> recordedRootPort;
   if (rootPort) {
      bool takesRootRole = tree->cist() || boundaryRole(rootPort) == MstiPortStatus::disabled_;
      recordedRootPort = takesRootRole ? rootPort->mstiPortStatus() : previousRootPort;
   }
   Weln::EthAddr rootAddr = publishedRootAddr(tree);
   if (recordedRootPort == previousRootPort && rootAddr == previousRootAddr) return;
   Kiv::log(rootChangeLog, instanceIdToCliName(tree->name(), msti->instanceId()),
            rootPort ? Kiv::String8(rootPort->name()) : Kiv::String8("(none)"), rootAddr,
            Kiv::String8(rootPort ? "" : "(this switch)"));
}

TimesVector rootTimes(const MstiSm* tree, const MstiPortSm* rootPort, const Config& config) {
   TimesVector t;
   if (!rootPort) {
      if (tree->cist()) {
         t.maxAgeIs(TimerVal(U8(config.maxAge()), 0));
         t.forwardDelayIs(TimerVal(U8(config.bridgeForwardDelay()), 0));
         t.helloTimeIs(configHelloTime(config));
      }
      t.remainingHopsIs(config.maxHops());
      return t;
   }
   t = rootPort->mstiPortStatus()->portTimes();
   if (tree->cist()) t.messageAgeIs(rootMessageAge(t.messageAge()));
   if (t.remainingHops() > 0) {
      t.remainingHopsIs(U8(t.remainingHops() - 1));
   } else {
      // An MST BPDU from another region brings its own CIST hop count, 0 included, and
      // is recorded as it came; the count stays at 0 instead of wrapping.
      KIV_TRACE(stpTraceHandle(), 2, "No remaining hops on root port ",
                mstiPortSmTraceName(rootPort));
   }
   return t;
}

// Never clears updtInfo.
void setUpdtInfoIfChanged(MstiPortStatus* s) {
   if (priorityVectorCmp(s->portPriority(), s->designatedPriority()) != vectorCmpEqual ||
       !(s->portTimes() == s->designatedTimes())) {
      s->updtInfoIs(true);
   }
}

// The role a port's own information gives it, with its updtInfo.
Role roleOfInfo(MstiSm* tree, const MstiPortSm* port, const MstiPortSm* rootPort,
                MstiPortStatus* s, const BridgeId& bridgeId) {
   switch (s->infoIs()) {
   case MstiPortStatus::infoDisabled_:
      return MstiPortStatus::disabled_;
   case MstiPortStatus::infoAged_:
      s->updtInfoIs(true);
      return MstiPortStatus::designated_;
   case MstiPortStatus::infoMine_:
      setUpdtInfoIfChanged(s);
      return MstiPortStatus::designated_;
   case MstiPortStatus::infoReceived_:
      break;
   }
   if (port == rootPort) {
      s->updtInfoIs(false);
      tree->msti()->rootPortIs(Kiv::Ptr<MstiPortStatus>(s));
      return MstiPortStatus::root_;
   }
   if (priorityVectorCmp(s->designatedPriority(), s->portPriority()) == vectorCmpBetter) {
      s->updtInfoIs(true);
      return MstiPortStatus::designated_;
   }
   s->updtInfoIs(false);
   // Information this very bridge sent through another of its ports makes a backup port.
   return s->portPriority().bridgeId() != bridgeId ? MstiPortStatus::alternate_
                                                   : MstiPortStatus::backup_;
}

} // namespace

void updtRolesTree(MstiSm* mstiSm) {
   KIV_TRACE_ENTRY(stpTraceHandle());
   MstiStatus* msti = mstiSm->msti().ptr();
   MstSm* mstSm = mstiSm->mstSm();
   Kiv::Ptr<const Config> config = mstSm->config();
   // The supervisor gives every bridge machine its configuration.
   KIV_ASSERT(config != 0);
   StpiStatus* stpiStatus = mstSm->stpiStatus().ptr();
   const bool cist = mstiSm->cist();
   const BridgeId bridgeId = msti->bridgeId();
   KIV_TRACE(stpTraceHandle(), 7, "Running role selection for bridge ", bridgeId, " ",
             mstiSm->name());
   const Weln::EthAddr previousRootAddr = publishedRootAddr(mstiSm);

   // The bridge priority vector; an MSTI's CIST components hold the fixed MSTI values.
   PriorityVector best = cist ? PriorityVector(bridgeId, PathCost(0), bridgeId, PathCost(0),
                                               bridgeId, PortId())
                              : PriorityVector(BridgeId(), PathCost(1), bridgeId, PathCost(0),
                                               bridgeId, PortId());
   // The tree's ports with their status, walked three times.
   std::vector<TreePort> ports;
   ports.reserve(mstiSm->mstiPortSms());
   for (auto it = mstiSm->mstiPortSmIterator(); it; ++it) {
      ports.push_back({it.value().ptr(), it.value()->mstiPortStatus().ptr()});
   }
   MstiPortSm* rootPort = nullptr;
   const MstiPortStatus* rootPortStatus = nullptr;
   for (const TreePort& p : ports) {
      MstiPortSm* port = p.sm;
      const MstiPortStatus& s = *p.status;
      KIV_TRACE(stpTraceHandle(), 7, "port priority for interface ", mstiPortSmTraceName(port),
                " is ", s.portPriority(), " infoIs ", s.infoIs());
      // Only the bridge identifier decides; guards, disputed and agree take no part.
      if (s.infoIs() != MstiPortStatus::infoReceived_ || s.portPriority().bridgeId() == bridgeId) {
         continue;
      }
      PriorityVector r = rootPathPriorityVector(mstiSm, port, s, bridgeId);
      KIV_TRACE(stpTraceHandle(), 7, " root path priority vector for interface ",
                mstiPortSmTraceName(port), " is ", r);
      VectorCmpResult cmp = priorityVectorCmp(r, best);
      // Among equal vectors the lowest own port identifier wins, whatever the visit order.
      if (cmp == vectorCmpBetter ||
          (cmp == vectorCmpEqual && rootPort && s.portId() < rootPortStatus->portId())) {
         best = r;
         rootPort = port;
         rootPortStatus = &s;
      }
   }

   if (cist && stpiStatus) {
      if (best.regionalRootBridgeId() != msti->designatedRoot() &&
          (stpiStatus->cistPathCost() != PathCost(0) || best.extRootPathCost() != PathCost(0))) {
         syncAllTrees(mstSm);
      }
      stpiStatus->cistRootIs(best.cistRootBridgeId());
      stpiStatus->cistPathCostIs(best.extRootPathCost());
   }
   msti->designatedRootIs(best.regionalRootBridgeId());
   msti->rootPathCostIs(best.intRootPathCost());
   rootChangeLogIfChanged(mstiSm, rootPort, previousRootAddr);
   KIV_TRACE(stpTraceHandle(), 7, "Calculated root priority vector is ", best);

   const TimesVector times = rootTimes(mstiSm, rootPort, *config);
   msti->rootTimesIs(times);
   TimesVector designatedTimes = times;
   if (cist) designatedTimes.helloTimeIs(configHelloTime(*config));
   for (const TreePort& p : ports) {
      MstiPortStatus* s = p.status;
      PriorityVector designated = best;
      designated.bridgeIdIs(bridgeId);
      designated.portIdIs(s->portId());
      if (!cist) {
         designated.cistRootBridgeIdIs(BridgeId());
         designated.extRootPathCostIs(PathCost(1));
      }
      s->designatedPriorityIs(designated);
      s->designatedTimesIs(designatedTimes);
   }
   if (!rootPort) msti->rootPortIs(nullptr);

   for (const TreePort& p : ports) {
      MstiPortSm* port = p.sm;
      MstiPortStatus* s = p.status;
      Role selectedRole = MstiPortStatus::disabled_;
      if (!cist) {
         selectedRole = boundaryRole(port);
         if (selectedRole != MstiPortStatus::disabled_) setUpdtInfoIfChanged(s);
      }
      if (selectedRole == MstiPortStatus::disabled_) {
         selectedRole = roleOfInfo(mstiSm, port, rootPort, s, bridgeId);
      }
      if (selectedRole != s->selectedRole()) {
         KIV_TRACE(stpTraceHandle(), 5, "Transitioning from ", s->selectedRole(), " to ",
                   selectedRole, " for ", mstiPortSmTraceName(port));
         // A new CIST role of a port facing another region changes what every MSTI of
         // the port may be.
         if (cist && !s->infoInternal()) reselectMstiPorts(port->mstPortSm());
      } else {
         KIV_TRACE(stpTraceHandle(), 7, "Selecting role ", selectedRole, " for ",
                   mstiPortSmTraceName(port));
      }
      s->selectedRoleIs(selectedRole);
   }
}

// The top four bits of a received 16-bit priority field, as a bridge priority.
BridgePriority toBridgePriority(U8 priority) { return BridgePriority(U16(U16(priority) << 12)); }

template class EngineMachine<MstiSm>;

} // namespace Stp
