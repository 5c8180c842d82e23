// The bridge machine of one running instance set (the MSTP/RSTP/STP set, or one PVST
// instance): it owns the set's tree machines and port machines, keeps the two work lists
// through which an epoch finds out-of-date trees and ports, watches the bridge-wide
// attributes of the configuration and forwards every instability increment of the
// machines below it to the protocol supervisor.
#pragma once
#include "engine/EngineMachine.h"
#include "engine/MstCommon.h"
#include "engine/MstPortSm.h"
#include "engine/MstiSm.h"
#include "engine/WorkList.h"
#include "kiv/Activity.h"
#include "kiv/Collections.h"
#include "model/FdbFlush.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"
#include "model/StpValueTypes.h"
#include "weln/Bridging.h"

namespace Stp {

// The fixed inputs of a bridge machine, as the supervisor gives them.
struct MstSmInputs {
   SmRunMode smRunMode = smRunModeStandby;
   Kiv::Ptr<const Config> config;
   Kiv::Ptr<Status> status;
   ProtocolSm* protocolSm = nullptr;
   Kiv::Ptr<const Brel::TimerWheel> unstableTimeCheckClock;
   bool stableInit = false;
};

class MstSm : public EngineMachine<MstSm> {
public:
   class KivConfig;
   class KivUnstableTimeCheckClock;
   class KivLoopTurn;

   using Inputs = MstSmInputs;

   MstSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
         const Inputs& inputs);
   ~MstSm() override;

   // The make-or-check rule for a bridge machine found already made: the run mode is
   // applied, every other input must be the one the machine holds.
   void inputsIs(const Inputs& inputs);

   const Kiv::Name& name() const { return name_; }

   SmRunMode smRunMode() const { return smRunMode_; }
   // A changed mode is stored and applied.
   void smRunModeIs(SmRunMode mode);

   // Port machines by interface name, and the same in their order.
   STP_KEYED_MACHINES(MstPortSm, mstPortSm, MstPortSm)
   const WorkList<MstPortSm>& ports() const { return ports_; }
   // Finds the port machine of that name, checking its fixed inputs, or creates it.
   Kiv::Ptr<MstPortSm> mstPortSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                   const Kiv::String8& name, SmRunMode smRunMode,
                                   const Kiv::Ptr<const PortConfig>& portConfig,
                                   const Kiv::Ptr<StpiPortStatus>& portStatus, PortSm* portSm,
                                   Bridging::VlanIdOrNone vlanId,
                                   const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig,
                                   const Kiv::Ptr<const Brel::TimerWheel>& edgeDelayWhile,
                                   const Kiv::Ptr<const Brel::TimerWheel>& helloWhen,
                                   const Kiv::Ptr<const Brel::TimerWheel>& mDelayWhile,
                                   const Kiv::Ptr<const Brel::TimerWheel>& mstPvstBorderInconWhile,
                                   const Kiv::Ptr<const Brel::TimerWheel>& mstPvstTxTimer,
                                   bool stableInit);
   Kiv::Ptr<MstPortSm> newMstPortSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                    const Kiv::String8& name, SmRunMode smRunMode,
                                    const Kiv::Ptr<const PortConfig>& portConfig,
                                    const Kiv::Ptr<StpiPortStatus>& portStatus, PortSm* portSm,
                                    Bridging::VlanIdOrNone vlanId,
                                    const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig,
                                    const Kiv::Ptr<const Brel::TimerWheel>& edgeDelayWhile,
                                    const Kiv::Ptr<const Brel::TimerWheel>& helloWhen,
                                    const Kiv::Ptr<const Brel::TimerWheel>& mDelayWhile,
                                    const Kiv::Ptr<const Brel::TimerWheel>& mstPvstBorderInconWhile,
                                    const Kiv::Ptr<const Brel::TimerWheel>& mstPvstTxTimer,
                                    bool stableInit);
   // The same with the inputs in one struct; the long forms above forward to these.
   Kiv::Ptr<MstPortSm> mstPortSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                   const Kiv::String8& name, const MstPortSmInputs& inputs);
   Kiv::Ptr<MstPortSm> newMstPortSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                                    const Kiv::String8& name, const MstPortSmInputs& inputs);

   // Tree machines by tree name, the CIST's included.
   STP_KEYED_MACHINES(MstiSm, mstiSm, MstiSm)
   // Finds the tree machine of that name (re-homing it, checking msti, mstiHw and cist
   // and replacing its configuration) or creates it.
   Kiv::Ptr<MstiSm> mstiSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                             const Kiv::String8& name, const Kiv::Ptr<MstiStatus>& msti,
                             const Kiv::Ptr<const MstiConfig>& mstiConfig,
                             const Kiv::Ptr<MstiHw>& mstiHw, bool cist, bool stableInit);
   Kiv::Ptr<MstiSm> newMstiSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                              const Kiv::String8& name, const Kiv::Ptr<MstiStatus>& msti,
                              const Kiv::Ptr<const MstiConfig>& mstiConfig,
                              const Kiv::Ptr<MstiHw>& mstiHw, bool cist, bool stableInit);
   // The same with the inputs in one struct; the long forms above forward to these.
   Kiv::Ptr<MstiSm> mstiSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                             const Kiv::String8& name, const MstiSmInputs& inputs);
   Kiv::Ptr<MstiSm> newMstiSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                              const Kiv::String8& name, const MstiSmInputs& inputs);

   // The CIST's tree machine, also a member of mstiSm; set by the supervisor.
   const Kiv::Ptr<MstiSm>& cistSm() const { return cistSm_; }
   void cistSmIs(const Kiv::Ptr<MstiSm>& sm) { cistSm_ = sm; }

   Kiv::Ptr<const Config> config() const;
   // The same without a reference taken, for the transmit path.
   const Config* configRaw() const;
   Kiv::Ptr<KivConfig> newConfig(const Kiv::Ptr<const Config>& config);
   void configIs(const Kiv::Ptr<const Config>& config);
   Kiv::Ptr<const Config> configDel();

   const Kiv::Ptr<Status>& status() const { return status_; }
   const Kiv::Ptr<StpiStatus>& stpiStatus() const { return stpiStatus_; }
   void stpiStatusIs(const Kiv::Ptr<StpiStatus>& s) { stpiStatus_ = s; }
   ProtocolSm* protocolSm() const { return protocolSm_; }

   // Handlers of the watched bridge-wide configuration.
   void handleConfigMaxAge();
   void handleConfigBridgeHelloTime();
   void handleConfigBridgeForwardDelay();
   void handleConfigTxHoldCount();
   void handleLoopGuardConfig();
   void handleBridgeAssuranceConfig();

   // Instability of this set, passed to the supervisor; there is no stored value.
   U32 unstableGenIdInc(U32 amount);
   void unstableGenIdIs(U32 value);

   Kiv::Ptr<const Brel::TimerWheel> unstableTimeCheckClock() const;
   Kiv::Ptr<KivUnstableTimeCheckClock> newUnstableTimeCheckClock(
       const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   void unstableTimeCheckClockIs(const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   Kiv::Ptr<const Brel::TimerWheel> unstableTimeCheckClockDel();

   // Runs the epoch; there is no stored value.
   U32 epochInc(U32 amount);
   U32 epochIs(U32 amount) { return epochInc(amount); }
   // One epoch on the activity loop's next turn, at the same instant, for the work that
   // timer expiries and hardware acknowledgements list meanwhile: each lists its machine
   // and asks for this instead of running an epoch of its own. Inside a running epoch it
   // only lists, as epochInc does.
   void epochIncNextTurn();
   bool epochIncNextTurnDue() const;
   // Port Transmit of the ports with a BPDU due, once on the loop's next turn: the
   // transmit requests of the epochs, hello timers and hold ends of one turn go as one
   // BPDU per port, with the state the last of them left.
   // `port` is listed in txDuePort.
   void transmitNextTurn(MstPortSm* port);
   bool transmitNextTurnDue() const;
   // How often a loop of this bridge's machines stopped at its run bound.
   U32 runBoundHits() const { return runBoundHits_; }
   void runBoundHitsInc() { ++runBoundHits_; }
   // Every tree, the CIST included, selects its port roles again.
   void reselectAllTrees();
   // The configured bridge name (empty without a configuration), as traces print it.
   Kiv::String8 bridgeName() const;

   // Trees and ports with work for the current or next epoch, in the order of mstiSm
   // and mstPortSm.
   STP_WORK_LIST(OutOfDateMsti, outOfDateMsti, MstiSm)
   STP_WORK_LIST(OutOfDatePort, outOfDatePort, MstPortSm)
   // The MSTIs whose reselect is set, for the MSTI phase: each tree lists itself when its
   // reselect becomes set, the phase unlists what it visits.
   STP_WORK_LIST(ReselectMsti, reselectMsti, MstiSm)
   // The ports whose newInfo is set, for the end of the epoch: a port lists itself when its
   // newInfo becomes set, the end of an epoch unlists those it finds clear.
   STP_WORK_LIST(NewInfoPort, newInfoPort, MstPortSm)
   // The ports with a BPDU due on the transmit turn.
   STP_WORK_LIST(TxDuePort, txDuePort, MstPortSm)
   // Lists a port machine of this bridge in newInfoPort; one already dropped is not.
   void newInfoPortIs(MstPortSm* port);

   bool epochIncRunning() const { return epochIncRunning_; }
   void epochIncRunningIs(bool v) { epochIncRunning_ = v; }
   bool epochIncCistOnly() const { return epochIncCistOnly_; }
   void epochIncCistOnlyIs(bool v) { epochIncCistOnly_ = v; }

   void doDetectConfigChanges();
   // Hooks the supervisor calls after removing a port or tree machine; nothing to do.
   void doPostMstPortSmDeleteTasks() {}
   void doPostMstiSmDeleteTasks() {}

   bool stableInit() const { return stableInit_; }
   void handleRunMode(bool stableInit);

   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }
   void handleInitialized(bool stableInit);
   // The transmit hold count in force: the configured one when it is within 1 to 10,
   // else the last one that was.
   U32 txHoldCount() const;

private:
   friend class EngineMachine<MstSm>;
   template <class F> void forEachReactor(F&& f);
   void childNotificationActiveIs(bool active);
   void runCistPhase(MstiSm* cist);
   void runMstiPhase(const MstiSm* cist);
   void handleEpochTurn();
   void handleTransmitTurn();
   void publishBridgeConfig();
   template <class OnChange>
   void bridgeTimeIs(TimerVal (TimesVector::*field)() const, void (TimesVector::*fieldIs)(TimerVal),
                     OnChange onChange);
   void txHoldRestartAt(bool resetCount);
   void txHoldRebaseFrom(U32 oldHelloTimeMs);
   void globalGuardDefaultIs(void (MstiPortSm::*treePortHandler)());

   Kiv::Name name_;
   U32 txHoldCountInForce_ = 6; // 802.1Q-2005 Table 13-5's default
   SmRunMode smRunMode_;
   MstPortSmMap mstPortSm_;
   WorkList<MstPortSm> ports_;
   MstiSmMap mstiSm_;
   Kiv::Ptr<MstiSm> cistSm_;
   Kiv::Ptr<KivConfig> kivConfig_;
   Kiv::Ptr<Status> status_;
   Kiv::Ptr<StpiStatus> stpiStatus_;
   ProtocolSm* protocolSm_;
   Kiv::Ptr<KivUnstableTimeCheckClock> kivUnstableTimeCheckClock_;
   Kiv::Ptr<KivLoopTurn> kivEpochTurn_;
   Kiv::Ptr<KivLoopTurn> kivTransmitTurn_;
   OutOfDateMstiList outOfDateMsti_;
   OutOfDatePortList outOfDatePort_;
   ReselectMstiList reselectMsti_;
   NewInfoPortList newInfoPort_;
   TxDuePortList txDuePort_;
   bool epochIncRunning_ = false;
   bool epochIncCistOnly_ = false;
   bool stableInit_;
   bool initialized_ = false;
   U32 runBoundHits_ = 0;
};

// The passes one phase of an epoch, or one run of a tree, may make before it stops with
// its work still listed: a machine that never settles must not hang the agent.
constexpr U32 epochPassLimit = 1000;

// Sets one of the epoch's flags while it lives and clears it however the holder leaves,
// an exception included.
template <void (MstSm::*flagIs)(bool)> class EpochFlagScope {
public:
   explicit EpochFlagScope(MstSm* mstSm) : mstSm_(mstSm) { (mstSm_->*flagIs)(true); }
   ~EpochFlagScope() { release(); }
   // Clears the flag now, before the scope ends.
   void release() {
      if (mstSm_) (mstSm_->*flagIs)(false);
      mstSm_ = nullptr;
   }
   EpochFlagScope(const EpochFlagScope&) = delete;
   EpochFlagScope& operator=(const EpochFlagScope&) = delete;

private:
   MstSm* mstSm_;
};
// Holds the epoch closed: epochInc calls made meanwhile only list work.
using EpochHold = EpochFlagScope<&MstSm::epochIncRunningIs>;
// The epochs started meanwhile stop after the CIST phase.
using CistOnlyEpochs = EpochFlagScope<&MstSm::epochIncCistOnlyIs>;

// Runs `apply` with the epoch held, so that everything it changes waits for one epoch;
// returns what `apply` returns (true: it changed something).
template <class Apply> bool withEpochHeld(MstSm* mstSm, Apply&& apply) {
   EpochHold hold(mstSm);
   return apply();
}

// What a received BPDU changes, applied with the epoch held; then `machine` starts that
// one epoch when `apply` reports a change.
template <class Machine, class Apply> void applyInOneEpoch(Machine* machine, Apply&& apply) {
   if (withEpochHeld(machine->mstSm(), apply)) machine->epochInc(1);
}

// The bridge machine factory with the make-or-check rule, shared by the supervisor's
// collection and MstSmBogon: an existing machine of that name is moved to the activity and
// given the run mode, then its fixed inputs are compared; otherwise a new machine is built,
// initialised, switched on and inserted.
Kiv::Ptr<MstSm> mstSmIsIn(Kiv::HashMap<Kiv::Name, Kiv::Ptr<MstSm>>& collection,
                          const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                          SmRunMode smRunMode, const Kiv::Ptr<const Config>& config,
                          const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm,
                          const Kiv::Ptr<const Brel::TimerWheel>& unstableTimeCheckClock,
                          bool stableInit);
Kiv::Ptr<MstSm> newMstSmIn(Kiv::HashMap<Kiv::Name, Kiv::Ptr<MstSm>>& collection,
                           const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                           SmRunMode smRunMode, const Kiv::Ptr<const Config>& config,
                           const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm,
                           const Kiv::Ptr<const Brel::TimerWheel>& unstableTimeCheckClock,
                           bool stableInit);
// The same with the inputs in one struct; the long forms above forward to these.
Kiv::Ptr<MstSm> mstSmIsIn(Kiv::HashMap<Kiv::Name, Kiv::Ptr<MstSm>>& collection,
                          const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                          const MstSmInputs& inputs);
Kiv::Ptr<MstSm> newMstSmIn(Kiv::HashMap<Kiv::Name, Kiv::Ptr<MstSm>>& collection,
                           const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                           const MstSmInputs& inputs);

extern template class EngineMachine<MstSm>;

// 802.1Q-2005 13.25.3 limits on the bridge times (13.25.4, 13.25.7; hello time as
// 802.1D-2004 17.13.6 allows it): hello time 1 to 10 s, max age 6 to 40 s, forward
// delay 4 to 30 s, and 2 x (forward delay - 1) >= max age >= 2 x (hello time + 1).
bool bridgeTimesValid(U32 maxAge, U32 forwardDelay, U32 helloTimeMs);
// The bridge's own times from its configuration, or the standard's defaults (20 s,
// 15 s, 2 s) when the configuration breaks the limits.
TimesVector bridgeTimesOf(const Config& config);
constexpr U32 minTxHoldCount = 1;
constexpr U32 maxTxHoldCount = 10;

// A container of bridge machines reached only through generic attribute access.
class MstSmBogon : public Kiv::PtrInterface {
public:
   ~MstSmBogon() override;

   STP_KEYED_COLLECTION(MstSm, mstSm, Kiv::HashMap, Kiv::Name, MstSm)
   Kiv::Ptr<MstSm> mstSmIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                           SmRunMode smRunMode, const Kiv::Ptr<const Config>& config,
                           const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm,
                           const Kiv::Ptr<const Brel::TimerWheel>& unstableTimeCheckClock,
                           bool stableInit) {
      return mstSmIsIn(mstSm_, activity, name, smRunMode, config, status, protocolSm,
                       unstableTimeCheckClock, stableInit);
   }
   Kiv::Ptr<MstSm> newMstSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Name& name,
                            SmRunMode smRunMode, const Kiv::Ptr<const Config>& config,
                            const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm,
                            const Kiv::Ptr<const Brel::TimerWheel>& unstableTimeCheckClock,
                            bool stableInit) {
      return newMstSmIn(mstSm_, activity, name, smRunMode, config, status, protocolSm,
                        unstableTimeCheckClock, stableInit);
   }

private:
   MstSmMap mstSm_;
};

} // namespace Stp
