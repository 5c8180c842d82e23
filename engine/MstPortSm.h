// The port machine of one port of a bridge machine: what all trees of the port share.
// It holds BPDU transmit bookkeeping, the five per-port timers, the MST-PVST border
// transmit cursor, the port's BPDU counters, and the port's tree-port machines and mirror
// objects (the CIST's apart, the MSTIs' by tree name and by instance id). It watches the
// port's configuration and its status in the instance set (802.1Q-2005 13.25, 13.29).
#pragma once
#include "engine/EngineMachine.h"
#include "engine/MstCommon.h"
#include "kiv/Activity.h"
#include "kiv/Collections.h"
#include "model/FdbFlush.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"
#include "model/StpValueTypes.h"
#include "weln/Bridging.h"

namespace Stp {


class MstPortSm : public EngineMachine<MstPortSm> {
public:
   class KivPortConfig;
   class KivPortStatus;
   class KivEdgeDelayWhile;
   class KivHelloWhen;
   class KivMDelayWhile;
   class KivMstPvstBorderInconWhile;
   class KivMstPvstTxTimer;

   enum TimerState : S32 {
      timerDisabled = 0,
      timerRunning = 1,
      timerExpired = 2,
   };
   static TimerState TimerStateInstance(U32 number);
   static TimerState TimerStateInstance(const Kiv::String8& name);

   enum TimerId : S32 {
      edgeDelayWhileId = 0,
      helloWhenId = 1,
      mDelayWhileId = 2,
      mstPvstBorderInconWhileId = 3,
      mstPvstTxTimerId = 4,
   };
   static TimerId TimerIdInstance(U32 number);
   static TimerId TimerIdInstance(const Kiv::String8& name);

   MstPortSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
             SmRunMode smRunMode, const Kiv::Ptr<const PortConfig>& portConfig,
             const Kiv::Ptr<StpiPortStatus>& portStatus, PortSm* portSm,
             Bridging::VlanIdOrNone vlanId, const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig,
             const Kiv::Ptr<const Brel::TimerWheel>& edgeDelayWhile,
             const Kiv::Ptr<const Brel::TimerWheel>& helloWhen,
             const Kiv::Ptr<const Brel::TimerWheel>& mDelayWhile,
             const Kiv::Ptr<const Brel::TimerWheel>& mstPvstBorderInconWhile,
             const Kiv::Ptr<const Brel::TimerWheel>& mstPvstTxTimer, bool stableInit,
             MstSm* mstSm);
   ~MstPortSm() override;

   const Kiv::String8& name() const { return name_; }

   SmRunMode smRunMode() const { return smRunMode_; }
   // A changed mode is stored and applied with the machine's stableInit.
   void smRunModeIs(SmRunMode mode);

   Kiv::Ptr<const PortConfig> portConfig() const;
   Kiv::Ptr<KivPortConfig> newPortConfig(const Kiv::Ptr<const PortConfig>& config);
   void portConfigIs(const Kiv::Ptr<const PortConfig>& config);
   Kiv::Ptr<const PortConfig> portConfigDel();

   Kiv::Ptr<StpiPortStatus> portStatus() const;
   Kiv::Ptr<KivPortStatus> newPortStatus(const Kiv::Ptr<StpiPortStatus>& status);
   void portStatusIs(const Kiv::Ptr<StpiPortStatus>& status);
   Kiv::Ptr<StpiPortStatus> portStatusDel();

   // The interface's packet-port machine (not owned, never read here).
   PortSm* portSm() const { return portSm_; }
   Bridging::VlanIdOrNone vlanId() const { return vlanId_; }
   const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig() const { return stpiPortConfig_; }

   // The CIST's tree-port machine, held only here.
   const Kiv::Ptr<MstiPortSm>& cistMstiPortSm() const { return cistMstiPortSm_; }
   void cistMstiPortSmIs(const Kiv::Ptr<MstiPortSm>& sm) { cistMstiPortSm_ = sm; }

   // The MSTIs' tree-port machines by tree name, and the same in ascending instance id.
   STP_KEYED_REFERENCES(MstiPortSm, mstiPortSm, Kiv::HashMap, Kiv::String8, MstiPortSm)
   STP_KEYED_REFERENCES(SortedMstiPortSm, sortedMstiPortSm, Kiv::RbTreeMap, InstanceId,
                        MstiPortSm)

   // The CIST's mirror object, held only here.
   const Kiv::Ptr<MstiPortInfo>& cistMstiPortInfo() const { return cistMstiPortInfo_; }
   void cistMstiPortInfoIs(const Kiv::Ptr<MstiPortInfo>& info) { cistMstiPortInfo_ = info; }

   // The MSTIs' mirror objects by tree name and in ascending instance id (the order in
   // which an MST BPDU carries the MSTI configuration messages).
   STP_KEYED_REFERENCES(MstiPortInfo, mstiPortInfo, Kiv::HashMap, Kiv::String8, MstiPortInfo)
   STP_KEYED_REFERENCES(SortedMstiPortInfo, sortedMstiPortInfo, Kiv::RbTreeMap, InstanceId,
                        MstiPortInfo)

   U32 epochInc(U32 amount);
   U32 epochIs(U32 amount) { return epochInc(amount); }
   U32 unstableGenIdInc(U32 amount);
   void unstableGenIdIs(U32 value);

   // The five timers: each a reactor on the timer wheel, with its state.
   Kiv::Ptr<const Brel::TimerWheel> edgeDelayWhile() const;
   Kiv::Ptr<KivEdgeDelayWhile> newEdgeDelayWhile(const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   void edgeDelayWhileIs(const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   Kiv::Ptr<const Brel::TimerWheel> edgeDelayWhileDel();
   TimerState edgeDelayWhileState() const { return edgeDelayWhileState_; }
   void edgeDelayWhileStateIs(TimerState s) { edgeDelayWhileState_ = s; }

   Kiv::Ptr<const Brel::TimerWheel> helloWhen() const;
   Kiv::Ptr<KivHelloWhen> newHelloWhen(const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   void helloWhenIs(const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   Kiv::Ptr<const Brel::TimerWheel> helloWhenDel();
   TimerState helloWhenState() const { return helloWhenState_; }
   void helloWhenStateIs(TimerState s) { helloWhenState_ = s; }

   Kiv::Ptr<const Brel::TimerWheel> mDelayWhile() const;
   Kiv::Ptr<KivMDelayWhile> newMDelayWhile(const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   void mDelayWhileIs(const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   Kiv::Ptr<const Brel::TimerWheel> mDelayWhileDel();
   TimerState mDelayWhileState() const { return mDelayWhileState_; }
   void mDelayWhileStateIs(TimerState s) { mDelayWhileState_ = s; }

   Kiv::Ptr<const Brel::TimerWheel> mstPvstBorderInconWhile() const;
   Kiv::Ptr<KivMstPvstBorderInconWhile> newMstPvstBorderInconWhile(
       const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   void mstPvstBorderInconWhileIs(const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   Kiv::Ptr<const Brel::TimerWheel> mstPvstBorderInconWhileDel();
   TimerState mstPvstBorderInconWhileState() const { return mstPvstBorderInconWhileState_; }
   void mstPvstBorderInconWhileStateIs(TimerState s) { mstPvstBorderInconWhileState_ = s; }

   Kiv::Ptr<const Brel::TimerWheel> mstPvstTxTimer() const;
   Kiv::Ptr<KivMstPvstTxTimer> newMstPvstTxTimer(const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   void mstPvstTxTimerIs(const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   Kiv::Ptr<const Brel::TimerWheel> mstPvstTxTimerDel();
   TimerState mstPvstTxTimerState() const { return mstPvstTxTimerState_; }
   void mstPvstTxTimerStateIs(TimerState s) { mstPvstTxTimerState_ = s; }

   // Arms the timer `duration` seconds from now (infinity disarms it).
   void doSetTimer(TimerId id, Kiv::Seconds duration);

   // MST-PVST border transmit cursor and burst parameters.
   bool mstPvstSchedTcn() const { return mstPvstSchedTcn_; }
   void mstPvstSchedTcnIs(bool v) { mstPvstSchedTcn_ = v; }
   Bridging::VlanIdOrNone vidBookmark() const { return vidBookmark_; }
   void vidBookmarkIs(Bridging::VlanIdOrNone v) { vidBookmark_ = v; }
   U32 mstPvstTxBurstSz() const { return mstPvstTxBurstSz_; }
   void mstPvstTxBurstSzIs(U32 v) { mstPvstTxBurstSz_ = v; }
   Kiv::Seconds mstPvstTxBurstDurationMax() const { return mstPvstTxBurstDurationMax_; }
   void mstPvstTxBurstDurationMaxIs(Kiv::Seconds v) { mstPvstTxBurstDurationMax_ = v; }
   Kiv::Seconds mstPvstTxBurstGap() const { return mstPvstTxBurstGap_; }
   void mstPvstTxBurstGapIs(Kiv::Seconds v) { mstPvstTxBurstGap_ = v; }

   // BPDU counts not yet published; writers replace the whole value.
   const PortCounters& counters() const { return counters_; }
   void countersIs(const PortCounters& c) { counters_ = c; }

   // Port Transmit bookkeeping (802.1Q-2005 13.31).
   bool newInfo() const { return newInfo_; }
   void newInfoIs(bool v) { newInfo_ = v; }
   U32 txCount() const { return txCount_; }
   void txCountIs(U32 v) { txCount_ = v; }
   double lastTxTime() const { return lastTxTime_; }
   void lastTxTimeIs(double v) { lastTxTime_ = v; }
   Kiv::Seconds initHelloTime() const { return initHelloTime_; }
   void initHelloTimeIs(Kiv::Seconds v) { initHelloTime_ = v; }

   // Listed in the bridge machine's outOfDatePort work list.
   bool outOfDate() const { return outOfDate_; }
   void outOfDateIs(bool v) { outOfDate_ = v; }

   bool stableInit() const { return stableInit_; }
   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }
   void handleInitialized(bool stableInit);

   MstSm* mstSm() const { return mstSm_; }

   // The bridge's configured maximum age, in seconds.
   Kiv::Seconds configMaxAge() const;

   // Behaviour of per-port receive and transmit.
   void handleRunMode(bool stableInit);
   void handleAdminPointToPoint();
   void handleAutoEdge();
   void handleMcheckVer();
   void handleHelloWhenRequest();
   void handleHelloWhenRequest(InstanceId id);
   void handleMstpRegionPvstBorder();
   void handleEdgeDelayWhile();
   void handleHelloWhen();
   void handleMDelayWhile();
   void handleMstPvstBorderInconWhile();
   void doMstPvstTx();

private:
   friend class EngineMachine<MstPortSm>;
   template <class F> void forEachReactor(F&& f);

   Kiv::String8 name_;
   SmRunMode smRunMode_;
   Kiv::Ptr<KivPortConfig> kivPortConfig_;
   Kiv::Ptr<KivPortStatus> kivPortStatus_;
   PortSm* portSm_;
   Bridging::VlanIdOrNone vlanId_;
   Kiv::Ptr<const StpiPortConfig> stpiPortConfig_;
   Kiv::Ptr<MstiPortSm> cistMstiPortSm_;
   MstiPortSmMap mstiPortSm_;
   SortedMstiPortSmMap sortedMstiPortSm_;
   Kiv::Ptr<MstiPortInfo> cistMstiPortInfo_;
   MstiPortInfoMap mstiPortInfo_;
   SortedMstiPortInfoMap sortedMstiPortInfo_;
   Kiv::Ptr<KivEdgeDelayWhile> kivEdgeDelayWhile_;
   TimerState edgeDelayWhileState_ = timerDisabled;
   Kiv::Ptr<KivHelloWhen> kivHelloWhen_;
   TimerState helloWhenState_ = timerDisabled;
   Kiv::Ptr<KivMDelayWhile> kivMDelayWhile_;
   TimerState mDelayWhileState_ = timerDisabled;
   Kiv::Ptr<KivMstPvstBorderInconWhile> kivMstPvstBorderInconWhile_;
   TimerState mstPvstBorderInconWhileState_ = timerDisabled;
   Kiv::Ptr<KivMstPvstTxTimer> kivMstPvstTxTimer_;
   TimerState mstPvstTxTimerState_ = timerDisabled;
   bool mstPvstSchedTcn_ = false;
   Bridging::VlanIdOrNone vidBookmark_;
   U32 mstPvstTxBurstSz_ = 125;
   Kiv::Seconds mstPvstTxBurstDurationMax_ = 0.0;
   Kiv::Seconds mstPvstTxBurstGap_ = 0.01;
   PortCounters counters_;
   bool newInfo_ = false;
   U32 txCount_ = 0;
   double lastTxTime_ = 0.0;
   Kiv::Seconds initHelloTime_ = 0.01;
   bool outOfDate_ = false;
   bool stableInit_;
   bool initialized_ = false;
   MstSm* mstSm_;
};

extern template class EngineMachine<MstPortSm>;

const EnumInfo& engineEnumInfo(MstPortSm::TimerState);
const EnumInfo& engineEnumInfo(MstPortSm::TimerId);

// The bridge's configured maximum age (whole seconds of Config::maxAge), in seconds.
Kiv::Seconds configMaxAge(const MstSm* mstSm);

} // namespace Stp

// The machines this header's inline operations hand out by reference.
#include "engine/MstInfo.h"
#include "engine/MstiPortSm.h"
