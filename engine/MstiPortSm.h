// The tree-port machine of one port in one tree, the object model of the per-tree-port
// machines of 802.1Q-2005: Port Information (13.32), Port Role Transitions (13.34), Port
// State Transition (13.35) and Topology Change (13.36). Its protocol variables live in the
// port's MstiPortStatus; the machine holds its inputs
// (bridge, port and port-in-tree configuration, the port's and the port-in-tree's status,
// the flush request counter, the hardware feedback, the mirror object), the seven
// per-tree-port timers with their states and the stored topology-change state. It is
// owned by its tree machine and listed by its port machine.
#pragma once
#include <memory>
#include <utility>

#include "engine/EngineMachine.h"
#include "engine/MachineName.h"
#include "engine/MstCommon.h"
#include "engine/TimerSet.h"
#include "engine/WorkList.h"
#include "kiv/Activity.h"
#include "model/FdbFlush.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"
#include "model/StpValueTypes.h"

namespace Stp {


// The fixed inputs of a tree-port machine, as its tree's factory gives them.
struct MstiPortSmInputs {
   Kiv::Ptr<const Config> stpConfig;
   Kiv::Ptr<const PortConfig> portConfig;
   Kiv::Ptr<const StpiPortConfig> stpiPortConfig;
   Kiv::Ptr<StpiPortStatus> portStatus;
   Kiv::Ptr<const MstiPortConfig> mstiPortConfig;
   Kiv::Ptr<MstiPortStatus> mstiPortStatus;
   Kiv::Ptr<FdbFlushIn> fdbFlushIn;
   Kiv::Ptr<MstiPortHw> mstiPortHw;
   Kiv::Ptr<MstiPortInfo> mstiPortInfo;
   MstPortSm* mstPortSm = nullptr;
   Kiv::Ptr<const Brel::TimerWheel> rrWhile;
   Kiv::Ptr<const Brel::TimerWheel> tcWhile;
   Kiv::Ptr<Brel::TimerWheel> fdWhile;
   Kiv::Ptr<const Brel::TimerWheel> rbWhile;
   Kiv::Ptr<const Brel::TimerWheel> rcvdInfoWhile;
   Kiv::Ptr<const Brel::TimerWheel> rootGuardInfoWhile;
   Kiv::Ptr<const Brel::TimerWheel> bridgeAssuranceTimer;
   bool stableInit = false;
};

class MstiPortSm final : public EngineMachine<MstiPortSm> {
public:
   class KivPortConfig;
   class KivStpiPortConfig;
   class KivPortStatus;
   class KivMstiPortConfig;
   class KivMstiPortStatus;
   class KivMstiPortHw;

   enum TimerId : S32 {
      rrWhileId = 0,
      tcWhileId = 1,
      fdWhileId = 2,
      rbWhileId = 3,
      rcvdInfoWhileId = 4,
      rootGuardInfoWhileId = 5,
      bridgeAssuranceTimerId = 6,
   };
   static TimerId TimerIdInstance(U32 number);
   static TimerId TimerIdInstance(const Kiv::String8& name);

   // The stored state of the topology change machine (802.1Q-2005 13.36).
   enum TcSmState : S32 {
      tcBegin = 0,
      tcInactive = 1,
      tcLearning = 2,
      tcActive = 3,
   };
   static TcSmState TcSmStateInstance(U32 number);
   static TcSmState TcSmStateInstance(const Kiv::String8& name);

   using Inputs = MstiPortSmInputs;

   MstiPortSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
              const Inputs& inputs, MstiSm* mstiSm);
   // Made only by new, with its reactor block after it (see the destructor).
   static void* operator new(size_t size);
   static void operator delete(void* p);

   // The make-or-check rule for a tree-port machine its tree finds already made: every
   // input must be the one the machine holds (stableInit only matters to a new machine).
   void inputsIs(const Inputs& inputs);

   const Kiv::String8& name() const { return name_.get(); }

   // The bridge's configuration is only read here, never watched: a plain reference.
   const Kiv::Ptr<const Config>& stpConfig() const { return stpConfig_; }
   void stpConfigIs(const Kiv::Ptr<const Config>& v) { stpConfig_ = v; }
   Kiv::Ptr<const Config> stpConfigDel() { return std::exchange(stpConfig_, nullptr); }

   // The other inputs, each held by its reactor; the accessor is the reactor's notifier.
   Kiv::Ptr<const PortConfig> portConfig() const;
   void portConfigIs(const Kiv::Ptr<const PortConfig>& v);
   Kiv::Ptr<const PortConfig> portConfigDel();

   Kiv::Ptr<const StpiPortConfig> stpiPortConfig() const;
   void stpiPortConfigIs(const Kiv::Ptr<const StpiPortConfig>& v);
   Kiv::Ptr<const StpiPortConfig> stpiPortConfigDel();

   // The status inputs and the hardware feedback are read at every step of the receive
   // path: each keeps a typed pointer beside its reactor, handed out by reference.
   const Kiv::Ptr<StpiPortStatus>& portStatus() const { return portStatus_; }
   void portStatusIs(const Kiv::Ptr<StpiPortStatus>& v);
   Kiv::Ptr<StpiPortStatus> portStatusDel();

   Kiv::Ptr<const MstiPortConfig> mstiPortConfig() const;
   void mstiPortConfigIs(const Kiv::Ptr<const MstiPortConfig>& v);
   Kiv::Ptr<const MstiPortConfig> mstiPortConfigDel();

   const Kiv::Ptr<MstiPortStatus>& mstiPortStatus() const { return mstiPortStatus_; }
   void mstiPortStatusIs(const Kiv::Ptr<MstiPortStatus>& v);
   Kiv::Ptr<MstiPortStatus> mstiPortStatusDel();

   // The flush request counter is only written here, never watched: a plain reference.
   const Kiv::Ptr<FdbFlushIn>& fdbFlushIn() const { return fdbFlushIn_; }
   void fdbFlushInIs(const Kiv::Ptr<FdbFlushIn>& v) { fdbFlushIn_ = v; }
   Kiv::Ptr<FdbFlushIn> fdbFlushInDel() { return std::exchange(fdbFlushIn_, nullptr); }

   const Kiv::Ptr<MstiPortHw>& mstiPortHw() const { return mstiPortHw_; }
   void mstiPortHwIs(const Kiv::Ptr<MstiPortHw>& v);
   Kiv::Ptr<MstiPortHw> mstiPortHwDel();

   // The port-in-tree's mirror object (owned reference).
   const Kiv::Ptr<MstiPortInfo>& mstiPortInfo() const { return mstiPortInfo_; }
   MstPortSm* mstPortSm() const { return mstPortSm_; }

   // The seven timers, numbered by TimerId: each a deadline on its timer wheel whose
   // expiry runs the timer's handler, with its state. fdWhile holds its wheel writable.
   // rbWhile runs only on a backup port, the last two only under their guards.
   using TimerState = MstiPortTimerState;
   void handleRrWhile();
   void handleTcWhile();
   void handleFdWhile();
   void handleRbWhile();
   void handleRcvdInfoWhile();
   void handleRootGuardInfoWhile();
   void handleBridgeAssuranceTimer();
   using Timers = TimerSet<
       TimerState, TimerSlot<MstiPortSm, const Brel::TimerWheel, &MstiPortSm::handleRrWhile>,
       TimerSlot<MstiPortSm, const Brel::TimerWheel, &MstiPortSm::handleTcWhile>,
       TimerSlot<MstiPortSm, Brel::TimerWheel, &MstiPortSm::handleFdWhile>,
       TimerSlot<MstiPortSm, const Brel::TimerWheel, &MstiPortSm::handleRbWhile, seldomArmed>,
       TimerSlot<MstiPortSm, const Brel::TimerWheel, &MstiPortSm::handleRcvdInfoWhile>,
       TimerSlot<MstiPortSm, const Brel::TimerWheel, &MstiPortSm::handleRootGuardInfoWhile,
                 seldomArmed>,
       TimerSlot<MstiPortSm, const Brel::TimerWheel, &MstiPortSm::handleBridgeAssuranceTimer,
                 seldomArmed>>;
   STP_TIMER(rrWhile, rrWhileId)
   STP_TIMER(tcWhile, tcWhileId)
   STP_TIMER(fdWhile, fdWhileId)
   STP_TIMER(rbWhile, rbWhileId)
   STP_TIMER(rcvdInfoWhile, rcvdInfoWhileId)
   STP_TIMER(rootGuardInfoWhile, rootGuardInfoWhileId)
   STP_TIMER(bridgeAssuranceTimer, bridgeAssuranceTimerId)
   // A changed tcWhile state is copied into the mirror object, where port transmit reads
   // it.
   void timerStateIs(TimerId id, TimerState s);

   // Arms the timer `duration` seconds from now (infinity disarms it); `now`, the present
   // as already read for this event (a received BPDU's time), spares the clock reading.
   // Disarming a disabled timer, as most runs do, changes nothing and costs a test.
   void doSetTimer(TimerId id, Kiv::Seconds duration) {
      if (!disarmsDisabled(id, duration)) setTimer(id, duration, nullptr);
   }
   void doSetTimer(TimerId id, Kiv::Seconds duration, Kiv::Seconds now) {
      if (!disarmsDisabled(id, duration)) setTimer(id, duration, &now);
   }
   // rcvdInfoWhile runs `duration` (finite) from `now`, a received BPDU's time. A repeated
   // BPDU only moves the time on: the running timer keeps its earlier expiry, which arms
   // it again for the time the last BPDU gave (handleRcvdInfoWhile).
   void rcvdInfoWhileRestart(Kiv::Seconds duration, Kiv::Seconds now);

   // Listed in the tree's outOfDatePort.
   bool outOfDate() const { return outOfDate_; }
   // The marks of the tree's lists (MstiSm::TreePortMarks), set by the tree only.
   bool outOfDateListed() const { return outOfDateListed_; }
   void outOfDateListedIs(bool v) { outOfDateListed_ = v; }
   bool outOfSync() const { return outOfSync_; }
   void outOfSyncIs(bool v) { outOfSync_ = v; }
   bool alsoOutOfSync() const { return alsoOutOfSync_; }
   void alsoOutOfSyncIs(bool v) { alsoOutOfSync_ = v; }
   bool reRootListed() const { return reRootListed_; }
   void reRootListedIs(bool v) { reRootListed_ = v; }
   // The machine's place in its tree's work lists.
   U64 workOrder() const { return workOrder_; }
   void outOfDateIs(bool v) { outOfDate_ = v; }
   bool smReadyToRun() const { return smReadyToRun_; }
   void smReadyToRunIs(bool v) { smReadyToRun_ = v; }
   TcSmState tcSmState() const { return tcSmState_; }
   void tcSmStateIs(TcSmState s) { tcSmState_ = s; }
   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }
   void handleInitialized(bool stableInit);
   // When designated information was last recorded from a received BPDU.
   double lastDesignatedInfoTime() const { return lastDesignatedInfoTime_; }
   void lastDesignatedInfoTimeIs(double t) { lastDesignatedInfoTime_ = t; }
   // UPDATE's proposing = FALSE, held here until the end of the run that follows it
   // (doRunSm), which DESIGNATED_PROPOSE mostly makes propose again: a flag that ends the
   // run as it began is never written. Nothing reads another port's proposing meanwhile.
   void proposingWithdraw() { proposingWithdrawn_ = mstiPortStatus_->proposing(); }
   // proposing as the port's own machines see it.
   bool proposing() const { return mstiPortStatus_->proposing() && !proposingWithdrawn_; }
   void proposingIs(bool v) {
      proposingWithdrawn_ = false;
      mstiPortStatus_->proposingIs(v);
   }
   // UPDATE's synced = FALSE, held the same way: DESIGNATED_SYNCED mostly makes the port
   // synced again in that run. The tree's out-of-sync list takes the port at once, as the
   // write's notification would, so that allSynced is what the write would make it.
   void syncedWithdraw();
   // synced as the port's own machines see it.
   bool synced() const { return mstiPortStatus_->synced() && !syncedWithdrawn_; }
   void syncedIs(bool v);

   // A change this machine must react to: list it in its tree's outOfDatePort and
   // request the tree's epoch.
   U32 epochInc(U32 amount);
   U32 epochIs(U32 amount) { return epochInc(amount); }
   // The same for a timer expiry or a hardware acknowledgement: listed now, run in the
   // bridge's one epoch of the loop's next turn, with everything else that arrives at
   // this instant.
   void epochIncNextTurn();
   void doSetOutOfDate();
   // The epoch's run step: role transitions and topology change to a fixed point.
   void doRunSm();
   U32 unstableGenIdInc(U32 amount);
   void unstableGenIdIs(U32 value);

   MstiSm* mstiSm() const { return mstiSm_; }

   // The tree's own port priority (255: none configured for the tree).
   PortPriority mstiPortConfigPortPriority() const;
   // The tree's own internal path cost (0: none configured for the tree).
   PathCost mstiPortConfigPathCost() const;
   // The hardware has acknowledged forwarding.
   bool hwForwarding() const;

   // 802.1Q-2005 allSynced for this port in its tree, from the tree's out-of-sync lists.
   bool allSynced() const;
   // Runs the ports that may be waiting for allSynced once it may hold.
   void doWakeAllSyncedWaiters();
   // Publishes the port state that learn and forward give, once the hardware has
   // acknowledged the previous one.
   void doSetPortState();
   // The operational costs from the configuration's levels, published without an epoch;
   // the external one by the CIST's tree port only.
   void updateExtPathCostWithoutEpoch();
   void updateIntPathCostWithoutEpoch();
   // After a restart over kept status: guard, bridge assurance, port priority and costs
   // as the configuration now has them.
   void doDetectConfigChanges();

   // Handlers of the watched inputs, in the order a re-point runs them.
   void handleAdminEdgePortIntfConfig();
   void handleGuardIntfConfig();
   void handleBridgeAssuranceIntfConfig();
   void handlePortPriority();
   void handleExtPathCost();
   void handleLinkPathCost();
   void handleMstPvstBorderIncon();
   // A PVST topology change for one of the tree's VLANs on a border port; true when the
   // port's topology change flags changed. Only while the bridge's epoch is held.
   bool handleMstPvstTc(bool tcn);
   void handleIntPathCost();
   void handleReRoot();
   void handleSynced();
   void handleAlsoOutOfSyncAttrs();
   void handleGuardIntfStatus();
   void handleLoopGuardInconsistent();
   void handleRootGuardInconsistent();
   void handleBridgeAssuranceInconsistent();
   void handleBridgeAssuranceIntfStatus();
   void handleMstiPortHwPortState();
   void handleMstiPortHwActive();

private:
   // Only its last reference destroys it: a machine made elsewhere than by new has no
   // room for its reactor block.
   ~MstiPortSm() override;
   void outOfSyncMarkIs(bool outOfSync);
   // With no active follower this machine is the one that writes the hardware state.
   void hwPortStateTakeOver(MstiPortHw* hw);

   friend class EngineMachine<MstiPortSm>;
   template <class F> void forEachReactor(F&& f);

   // Kept once for every machine of the name.
   MachineName name_;
   U64 workOrder_ = workOrderOf(name_.get());
   // The reactors and the timers' reactors, in one block made with the machine, in its
   // allocation.
   struct Reactors;
   [[no_unique_address]] TrailingBlock<Reactors> reactors_;
   Kiv::Ptr<const Config> stpConfig_;
   // What the reactors of the three kept inputs watch.
   Kiv::Ptr<StpiPortStatus> portStatus_;
   Kiv::Ptr<MstiPortStatus> mstiPortStatus_;
   Kiv::Ptr<MstiPortHw> mstiPortHw_;
   Kiv::Ptr<MstiPortInfo> mstiPortInfo_;
   Kiv::Ptr<FdbFlushIn> fdbFlushIn_;
   MstPortSm* mstPortSm_;
   void setTimer(TimerId id, Kiv::Seconds duration, const Kiv::Seconds* now);
   // Disarming a timer that is disabled and not armed: setTimer would change nothing.
   bool disarmsDisabled(TimerId id, Kiv::Seconds duration) const {
      return duration == Kiv::infiniteSeconds && timers_.state(id) == timerDisabled &&
             !((mayBeArmed_ >> id) & 1u);
   }
   bool rcvdInfoWhileMovedOn();

   Timers timers_;
   // The narrow fields together, one of these per VLAN and port.
   bool outOfDate_ = false;
   bool outOfDateListed_ = false;
   bool outOfSync_ = false;
   bool alsoOutOfSync_ = false;
   bool reRootListed_ = false;
   bool smReadyToRun_ = false;
   bool initialized_ = false;
   bool proposingWithdrawn_ = false;
   bool syncedWithdrawn_ = false;
   // A bit per timer that setTimer armed last, without a disarming since (an expiry leaves
   // it set): a timer without one is surely not armed, whatever its state says.
   U8 mayBeArmed_ = 0;
   TcSmState tcSmState_ = tcBegin;
   double lastDesignatedInfoTime_ = 0.0;
   // rcvdInfoWhile's expiry as armed, and the later one a repeated BPDU has given since
   // (infinity: none).
   Kiv::Seconds rcvdInfoArmedAt_ = Kiv::infiniteSeconds;
   Kiv::Seconds rcvdInfoUntil_ = Kiv::infiniteSeconds;
   MstiSm* mstiSm_;
};

extern template class EngineMachine<MstiPortSm>;

// Port Role Transitions (802.1Q-2005 13.34): the exit of the old role, then the
// transitions of the selected one; each returns whether it took a transition.
bool runPortRoleTransitions(MstiPortSm* sm);
bool portRoleTransitionsAlternateBackup(MstiPortSm* sm);
bool portRoleTransitionsRoot(MstiPortSm* sm);
bool portRoleTransitionsDesignated(MstiPortSm* sm);
bool portRoleTransitionsMaster(MstiPortSm* sm);
bool portRoleExitDisabled(MstiPortSm* sm);
bool portRoleExitRoot(MstiPortSm* sm);
bool portRoleExitAlternateBackup(MstiPortSm* sm);
// 802.1Q-2005 forwardDelay, from the port's CIST tree port.
Kiv::Seconds forwardDelay(const MstiPortSm* sm);
// The hardware has acknowledged learning or forwarding (802.1Q-2005 learning).
bool hwLearning(const MstiPortSm* sm);
// sync on every port of the tree, each marked out of date.
void setSyncTree(MstiSm* tree);

// Topology Change (802.1Q-2005 13.36): runs the machine to a fixed point; true when it
// took any transition.
bool runTopologyChangeSm(MstiPortSm* sm);
// Starts tcWhile for a topology change unless it is running.
void newTcWhile(MstiPortSm* sm);
// tcProp on every other port of the tree.
void setTcPropTree(MstiPortSm* sm);
void updateTopologyChangeStats(MstiPortSm* sm);

// A cost one below a standard default (199, 499, 1999, 19999, 199999, 1999999): a kept
// operational cost that a restart leaves as it is when nothing is configured.
bool isDefaultPathCostValue(PathCost cost);

const EnumText& enumText(MstiPortSm::TimerId);
const EnumText& enumText(MstiPortSm::TcSmState);

} // namespace Stp
