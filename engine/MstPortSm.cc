// The port machine's object model: what 802.1Q-2005 keeps per port rather than per tree.
// It owns the port's five timers and its BPDU counters, watches the port's configuration
// and status, holds the port's tree-port machines and mirror objects, and runs the port's
// Protocol Migration and Bridge Detection in its run step; it wakes the port's tree-port
// machines and the bridge machine's epoch. The machines it drives are in their own files:
// PortReceive.cc, PortProtocolMigration.cc, BridgeDetection.cc, PortTransmit.cc,
// PortInformation.cc (the receive half) and MstPvstBorder.cc.
#include "engine/MstPortSm.h"

#include <iterator>

#include "brel/TimerWheel.h"
#include "engine/MachineInputs.h"
#include "engine/MstSm.h"
#include "engine/MstiSm.h"
#include "engine/Reactor.h"
#include "engine/RunBound.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

namespace Stp {

class MstPortSm::KivPortConfig
    : public Reactor<MstPortSm::KivPortConfig, MstPortSm, const PortConfig, inOwner> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {PortConfig::adminPointToPointMacAttrId, &MstPortSm::handleAdminPointToPoint},
       {PortConfig::autoEdgePortAttrId, &MstPortSm::handleAutoEdge},
       {PortConfig::mcheckVerAttrId, &MstPortSm::handleMcheckVer},
   };
   static constexpr Handler repointOrder[] = {&MstPortSm::handleMcheckVer,
                                              &MstPortSm::handleAdminPointToPoint,
                                              &MstPortSm::handleAutoEdge};
   void onAdminPointToPointMac() override { enter(PortConfig::adminPointToPointMacAttrId); }
   void onAutoEdgePort() override { enter(PortConfig::autoEdgePortAttrId); }
   void onMcheckVer() override { enter(PortConfig::mcheckVerAttrId); }
};

class MstPortSm::KivPortStatus : public KeyedReactor<MstPortSm::KivPortStatus, MstPortSm,
                                                     StpiPortStatus, InstanceId, inOwner> {
public:
   using KeyedReactor::KeyedReactor;
   static constexpr Kiv::AttributeId keyedId = StpiPortStatus::helloWhenRequestAttrId;
   static constexpr KeyedHandler keyedHandler = &MstPortSm::handleHelloWhenRequest;
   static constexpr Handler wholeHandler = &MstPortSm::handleHelloWhenRequest;
   static constexpr Entry entries[] = {
       {StpiPortStatus::helloWhenRequestAttrId, nullptr},
       {StpiPortStatus::mstpRegionPvstBorderAttrId, &MstPortSm::handleMstpRegionPvstBorder},
   };
   static constexpr Handler repointOrder[] = {wholeHandler, &MstPortSm::handleMstpRegionPvstBorder};
   void onHelloWhenRequest(InstanceId id) override { enterKeyed(id); }
   void onHelloWhenRequest() override { enterWhole(); }
   void onMstpRegionPvstBorder() override { enter(StpiPortStatus::mstpRegionPvstBorderAttrId); }
};

struct MstPortSm::Reactors {
   explicit Reactors(MstPortSm* sm)
       : kivPortConfig(sm), kivPortStatus(sm), timers(Timers::reactorsFor(sm)) {}
   Embedded<KivPortConfig> kivPortConfig;
   Embedded<KivPortStatus> kivPortStatus;
   Timers::Reactors timers;
};

MstPortSm::MstPortSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
                     const Inputs& inputs, MstSm* mstSm)
    : EngineMachine(activity), name_(name), reactors_(this), portSm_(inputs.portSm),
      stpiPortConfig_(inputs.stpiPortConfig), mstSm_(mstSm), smRunMode_(inputs.smRunMode),
      vlanId_(inputs.vlanId), stableInit_(inputs.stableInit) {
   Reactors& r = *reactors_;
   reactorAttach(r.kivPortConfig, inputs.portConfig);
   reactorAttach(r.kivPortStatus, inputs.portStatus);
   portStatus_ = reactorNotifier(r.kivPortStatus);
   timers_.reactorsIs(&r.timers);
   timers_.attach<edgeDelayWhileId>(inputs.edgeDelayWhile);
   timers_.attach<helloWhenId>(inputs.helloWhen);
   timers_.attach<mDelayWhileId>(inputs.mDelayWhile);
   timers_.attach<mstPvstBorderInconWhileId>(inputs.mstPvstBorderInconWhile);
   timers_.attach<mstPvstTxTimerId>(inputs.mstPvstTxTimer);
   timers_.attach<txHoldReleaseSlot>(inputs.helloWhen);
}

// No handler runs during teardown; the tree-port machines and mirror objects live on as
// long as their trees hold them.
MstPortSm::~MstPortSm() { kivReactorsDetach(); }

void* MstPortSm::operator new(size_t size) { return TrailingBlock<Reactors>::allocate(size); }
void MstPortSm::operator delete(void* p) { TrailingBlock<Reactors>::release(p); }

void MstPortSm::inputsIs(const Inputs& inputs) {
   using I = Inputs;
   static constexpr auto fields = std::tuple{
       appliedInput(&I::smRunMode, &MstPortSm::smRunModeIs),
       checkedInput("portConfig", &I::portConfig, &MstPortSm::portConfig),
       appliedInput(&I::portStatus, &MstPortSm::portStatusIs),
       checkedInput("portSm", &I::portSm, &MstPortSm::portSm),
       checkedInput("vlanId", &I::vlanId, &MstPortSm::vlanId,
                    [](Bridging::VlanIdOrNone v) { return v.value(); }),
       checkedInput("stpiPortConfig", &I::stpiPortConfig, &MstPortSm::stpiPortConfig),
       checkedInput("edgeDelayWhile", &I::edgeDelayWhile, &MstPortSm::edgeDelayWhile),
       checkedInput("helloWhen", &I::helloWhen, &MstPortSm::helloWhen),
       checkedInput("mDelayWhile", &I::mDelayWhile, &MstPortSm::mDelayWhile),
       checkedInput("mstPvstBorderInconWhile", &I::mstPvstBorderInconWhile,
                    &MstPortSm::mstPvstBorderInconWhile),
       checkedInput("mstPvstTxTimer", &I::mstPvstTxTimer, &MstPortSm::mstPvstTxTimer),
       checkedInput("stableInit", &I::stableInit, &MstPortSm::stableInit),
   };
   meetInputs(*this, inputs, fields);
}

template <class F> void MstPortSm::forEachReactor(F&& f) {
   Reactors& r = *reactors_;
   f(r.kivPortConfig);
   f(r.kivPortStatus);
   timers_.forEach(f);
}

STP_EMBEDDED_REACTOR_INPUT(MstPortSm, PortConfig, portConfig)
const PortConfig* MstPortSm::portConfigRaw() const { return reactors_->kivPortConfig.watched(); }
STP_TIMER_INPUT(MstPortSm, edgeDelayWhile, edgeDelayWhileId)
STP_TIMER_INPUT(MstPortSm, helloWhen, helloWhenId)
STP_TIMER_INPUT(MstPortSm, mDelayWhile, mDelayWhileId)
STP_TIMER_INPUT(MstPortSm, mstPvstBorderInconWhile, mstPvstBorderInconWhileId)
STP_TIMER_INPUT(MstPortSm, mstPvstTxTimer, mstPvstTxTimerId)

// A port bound to its status late (after a switchover) catches up with it at once: the
// status handlers run on the first attachment as on a re-point.
// The handlers that catch up read the new status through portStatus().
void MstPortSm::portStatusIs(const Kiv::Ptr<StpiPortStatus>& v) {
   portStatus_ = v;
   reactorInputIs(this, reactors_->kivPortStatus, v, true);
   portStatus_ = reactorNotifier(reactors_->kivPortStatus);
}
Kiv::Ptr<StpiPortStatus> MstPortSm::portStatusDel() {
   Kiv::Ptr<StpiPortStatus> old = reactorInputDel(reactors_->kivPortStatus);
   portStatus_ = nullptr;
   return old;
}

void MstPortSm::smRunModeIs(SmRunMode mode) {
   if (mode == smRunMode_) return;
   smRunMode_ = mode;
   kiv_handleSmRunMode();
}

void MstPortSm::kiv_handleSmRunMode() { handleRunMode(stableInit_); }

U32 MstPortSm::unstableGenIdInc(U32 amount) {
   if (mstSm_) mstSm_->unstableGenIdInc(amount);
   return 0;
}

// Only increments exist.
void MstPortSm::unstableGenIdIs(U32) { KIV_ASSERT(0); }

Kiv::Seconds configMaxAge(const MstSm* mstSm) {
   Kiv::Ptr<const Config> config = mstSm ? mstSm->config() : nullptr;
   return config ? Kiv::Seconds(config->maxAge()) : 0.0;
}

Kiv::Seconds MstPortSm::configMaxAge() const { return Stp::configMaxAge(mstSm_); }

void MstPortSm::doSetTimer(TimerId id, Kiv::Seconds timeExpiry) {
   KIV_ASSERT(id >= edgeDelayWhileId && id <= mstPvstTxTimerId);
   timerStateIs(id, timers_.arm(this, id, timeExpiry) ? timerRunning : timerDisabled);
   KIV_TRACE(stpTraceHandle(), 9, "Setting ", id, " for ", name(), " to expire in ", timeExpiry);
}

void MstPortSm::doSetTxHoldRelease(Kiv::Seconds wait) {
   timers_.arm(this, txHoldReleaseSlot, wait);
}

void MstPortSm::handleInitialized(bool stableInit) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " stableInit ", stableInit);
   initialized_ = true;
   handleRunMode(stableInit);
   handleAdminPointToPoint();
}

bool rstpVersion(const Kiv::Ptr<const Config>& config) {
   return U8(config->forceProtocolVersion()) > 1;
}

// ---------------------------------------------------------------------------------
// The frame: the work list, the run step and the run modes.

U32 MstPortSm::epochInc(U32) {
   if (!initialized_) return 0;
   KIV_TRACE(stpEpochTrace, 7, "New epoch for MstPortSm ", name());
   doSetOutOfDate();
   mstSm_->epochInc(1);
   return 0;
}

void MstPortSm::epochIncNextTurn() {
   if (!initialized_) return;
   doSetOutOfDate();
   mstSm_->epochIncNextTurn();
}

void MstPortSm::newInfoIs(bool v) {
   if (v && !newInfo_) mstSm_->newInfoPortIs(this);
   newInfo_ = v;
}

void MstPortSm::doSetOutOfDate() {
   if (outOfDate_) return;
   KIV_TRACE(stpEpochTrace, 6, "Setting outofDatePort on MstPortSm ", name());
   mstSm_->outOfDatePortAdd(this);
   outOfDate_ = true;
}

constexpr RunBound portRunBound{"the port machines' run", MstPortSm::maxRunSmPasses};

void MstPortSm::doRunSm() {
   KIV_TRACE(stpEpochTrace, 9, "Removing MstPortSm ", name(), " from outofDatePorts on MstSm");
   // The work list may hold the last reference to a machine already removed.
   Kiv::Ptr<MstPortSm> self(this);
   // Off the list before running, so that a change made in the run lists it again.
   mstSm_->outOfDatePortDel(this);
   outOfDate_ = false;
   KIV_TRACE(stpEpochTrace, 5, "Running port state machines for MstPortSm ", name());
   runPasses(portRunBound, this, [this] {
      bool migrated = runProtocolMigration(this);
      bool detected = runBridgeDetection(this);
      return migrated || detected ? Pass::again : Pass::quiet;
   });
   KIV_TRACE(stpEpochTrace, 7, "Done running port state machines for MstPortSm ", name());
}

void MstPortSm::doPostInitTasks() { epochInc(1); }

// Designated in the CIST, or failing that in the first MSTI that is.
bool MstPortSm::designatedInSomeTree() const {
   auto designated = [](const Kiv::Ptr<MstiPortInfo>& info) {
      return info && info->mstiPortStatus()->role() == MstiPortStatus::designated_;
   };
   if (designated(cistMstiPortInfo())) return true;
   for (auto it = sortedMstiPortInfo_.iterator(); it; ++it) {
      if (designated(it.value())) return true;
   }
   return false;
}

void MstPortSm::handleRunMode(bool stableInit) {
   KIV_TRACE_ENTRY(stpTraceHandle(), " stableInit ", stableInit);
   if (!initialized_) return;
   KIV_TRACE(stpTraceHandle(), 8, "MstPortSm::", "handleRunMode", "(stableInit=", stableInit,
             ") SmRunMode is ", smRunMode_, " for ", name());
   switch (smRunMode_) {
   case smRunModeStandby: return;
   case smRunModeSwitchover:
      // A designated port of a settled bridge speaks at once, so that its neighbours
      // keep their agreements across the switchover.
      if (designatedInSomeTree() && mstSm_->status()->stable()) {
         doTxBpdu();
         handleHelloWhenRequest();
      }
      return;
   case smRunModeActive:
      doSetTimer(helloWhenId, Kiv::infiniteSeconds);
      // A machine made without its status (as in standby) has no protocol to start.
      if (!portStatus() || !portConfig()) {
         KIV_TRACE(stpTraceHandle(), 1, "MstPortSm::handleRunMode ", name(),
                   " active without port status or configuration");
         return;
      }
      if (!stableInit) {
         KIV_ASSERT(portStatus()->protocolMigrationState() == StpiPortStatus::checkingRstp_);
         KIV_ASSERT(portStatus()->mstpRegionPvstBorder() == false);
         KIV_ASSERT(portStatus()->mstPvstBorderIncon() == false);
         initProtocolMigration();
         doSetTimer(edgeDelayWhileId, configMaxAge());
         portStatus()->operEdgePortIs(portConfig()->adminEdgePort());
         portStatus()->mcheckVerIs(portConfig()->mcheckVer());
         portStatus()->autoEdgePortIs(portConfig()->autoEdgePort());
      } else {
         // The status of the previous run is taken over as it stands.
         if (portStatus()->protocolMigrationState() != StpiPortStatus::sensing_) {
            doSetTimer(mDelayWhileId, mstSm_->config()->migrateTime());
         }
         if (portStatus()->operEdgePort()) edgeDelayWhileStateIs(timerExpired);
         // The pending migration check is taken up by the next run step.
         if (portConfig()->mcheckVer() != portStatus()->mcheckVer()) unstableGenIdInc(1);
         handleHelloWhenRequest();
         if (portStatus()->mstPvstBorderIncon()) {
            KIV_ASSERT(portStatus()->mstpRegionPvstBorder());
            setMstPvstBorderInconWhile(8.0);
         }
      }
      return;
   }
   KIV_TRACE(stpTraceHandle(), 1, "MstPortSm::handleRunMode ", name(), " Unexpected SmRunMode");
   KIV_ASSERT(0);
}

void MstPortSm::doDetectConfigChanges() {
   KIV_TRACE_ENTRY(stpTraceHandle(), " ", name());
   if (!portStatus()->operEdgePort()) {
      auto heard = [](const Kiv::Ptr<MstiPortSm>& sm) {
         return sm && sm->mstiPortStatus()->infoIs() == MstiPortStatus::infoReceived_;
      };
      // The CIST counts too: an RSTP port has no other tree, and without it a port whose
      // neighbour was heard would become an edge port at the first run after a restart.
      bool received = heard(cistMstiPortSm_);
      for (auto it = mstiPortSm_.iterator(); it && !received; ++it) received = heard(it.value());
      // A neighbour was heard: wait a whole edge delay again before calling it an edge.
      if (received) doSetTimer(edgeDelayWhileId, configMaxAge());
      else edgeDelayWhileStateIs(timerExpired);
   }
   handleAdminPointToPoint();
   if (portStatus()->autoEdgePort() != portConfig()->autoEdgePort()) handleAutoEdge();
}

// Enumerations.

const EnumText& enumText(MstPortSm::TimerState) {
   static const EnumName names[] = {
       {"timerDisabled", MstPortSm::timerDisabled},
       {"timerRunning", MstPortSm::timerRunning},
       {"timerExpired", MstPortSm::timerExpired},
   };
   static const EnumText text{"MstPortSm::TimerState", names};
   return text;
}
MstPortSm::TimerState MstPortSm::TimerStateInstance(U32 number) {
   return enumFromNumber<TimerState>(number);
}
MstPortSm::TimerState MstPortSm::TimerStateInstance(const Kiv::String8& name) {
   return enumFromName<TimerState>(name);
}

const EnumText& enumText(MstPortSm::TimerId) {
   static const EnumName names[] = {
       {"edgeDelayWhileId", MstPortSm::edgeDelayWhileId},
       {"helloWhenId", MstPortSm::helloWhenId},
       {"mDelayWhileId", MstPortSm::mDelayWhileId},
       {"mstPvstBorderInconWhileId", MstPortSm::mstPvstBorderInconWhileId},
       {"mstPvstTxTimerId", MstPortSm::mstPvstTxTimerId},
   };
   static const EnumText text{"MstPortSm::TimerId", names};
   return text;
}
MstPortSm::TimerId MstPortSm::TimerIdInstance(U32 number) {
   return enumFromNumber<TimerId>(number);
}
MstPortSm::TimerId MstPortSm::TimerIdInstance(const Kiv::String8& name) {
   return enumFromName<TimerId>(name);
}

template class EngineMachine<MstPortSm>;

} // namespace Stp
