// The port machine of one port of a bridge machine: what all trees of the port share.
// It holds BPDU transmit bookkeeping, the five per-port timers, the MST-PVST border
// transmit cursor, the port's BPDU counters, and the port's tree-port machines and mirror
// objects (the CIST's apart, the MSTIs' by tree name and by instance id). It watches the
// port's configuration and its status in the instance set. Its machines: Port Receive
// (802.1Q-2005 13.28), Port Protocol Migration (13.29), Bridge Detection (13.30) and Port
// Transmit (13.31).
#pragma once
#include <memory>
#include <optional>

#include "Stp/StpBpdu.h"
#include "engine/EngineMachine.h"
#include "engine/InstanceOrderedMap.h"
#include "engine/MachineName.h"
#include "engine/MstCommon.h"
#include "engine/MstInfo.h"
#include "engine/MstiPortSm.h"
#include "engine/TimerSet.h"
#include "engine/TransmitImage.h"
#include "engine/WorkList.h"
#include "kiv/Activity.h"
#include "kiv/Collections.h"
#include "model/FdbFlush.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"
#include "model/StpValueTypes.h"
#include "weln/Bridging.h"
#include "weln/Pkt.h"

namespace Stp {


// The fixed inputs of a port machine, as its bridge's factory gives them.
struct MstPortSmInputs {
   SmRunMode smRunMode = smRunModeStandby;
   Kiv::Ptr<const PortConfig> portConfig;
   Kiv::Ptr<StpiPortStatus> portStatus;
   PortSm* portSm = nullptr;
   Bridging::VlanIdOrNone vlanId;
   Kiv::Ptr<const StpiPortConfig> stpiPortConfig;
   Kiv::Ptr<const Brel::TimerWheel> edgeDelayWhile;
   Kiv::Ptr<const Brel::TimerWheel> helloWhen;
   Kiv::Ptr<const Brel::TimerWheel> mDelayWhile;
   Kiv::Ptr<const Brel::TimerWheel> mstPvstBorderInconWhile;
   Kiv::Ptr<const Brel::TimerWheel> mstPvstTxTimer;
   bool stableInit = false;
};

class MstPortSm final : public EngineMachine<MstPortSm> {
public:
   class KivPortConfig;
   class KivPortStatus;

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

   using Inputs = MstPortSmInputs;

   MstPortSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::String8& name,
             const Inputs& inputs, MstSm* mstSm);
   // Made only by new, with its reactor block after it (see the destructor).
   static void* operator new(size_t size);
   static void operator delete(void* p);

   // The make-or-check rule for a port machine its bridge finds already made: the run
   // mode and the port status are applied, every other input must be the one it holds.
   void inputsIs(const Inputs& inputs);

   const Kiv::String8& name() const { return name_.get(); }

   SmRunMode smRunMode() const { return smRunMode_; }
   // A changed mode is stored and applied with the machine's stableInit.
   void smRunModeIs(SmRunMode mode);

   Kiv::Ptr<const PortConfig> portConfig() const;
   // The same without a reference taken, for the transmit path.
   const PortConfig* portConfigRaw() const;
   void portConfigIs(const Kiv::Ptr<const PortConfig>& config);
   Kiv::Ptr<const PortConfig> portConfigDel();

   // Kept beside its reactor: read on every BPDU and hello, by reference.
   const Kiv::Ptr<StpiPortStatus>& portStatus() const { return portStatus_; }
   void portStatusIs(const Kiv::Ptr<StpiPortStatus>& status);
   Kiv::Ptr<StpiPortStatus> portStatusDel();

   // The interface's packet-port machine (not owned, never read here).
   PortSm* portSm() const { return portSm_; }
   Bridging::VlanIdOrNone vlanId() const { return vlanId_; }
   const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig() const { return stpiPortConfig_; }

   // The CIST's tree-port machine, held only here.
   const Kiv::Ptr<MstiPortSm>& cistMstiPortSm() const { return cistMstiPortSm_; }
   void cistMstiPortSmIs(const Kiv::Ptr<MstiPortSm>& sm) { cistMstiPortSm_ = sm; }

   // The MSTIs' tree-port machines by tree name, and the same in ascending instance id,
   // also as a plain array for the receive path.
   STP_KEYED_REFERENCES(MstiPortSm, mstiPortSm, Kiv::HashMap, Kiv::String8, MstiPortSm)
   STP_KEYED_REFERENCES(SortedMstiPortSm, sortedMstiPortSm, InstanceOrderedMap, InstanceId,
                        MstiPortSm)
   const auto& sortedMstiPortSmEntries() const { return sortedMstiPortSm_.entries(); }

   // The CIST's mirror object, held only here (in the transmit image).
   const Kiv::Ptr<MstiPortInfo>& cistMstiPortInfo() const { return sortedMstiPortInfo_.cist(); }
   void cistMstiPortInfoIs(const Kiv::Ptr<MstiPortInfo>& info) { sortedMstiPortInfo_.cistIs(info); }

   // The MSTIs' mirror objects by tree name and in ascending instance id (the order in
   // which an MST BPDU carries the MSTI configuration messages), also as a plain array.
   // The ordered ones, with the CIST's, are the port's transmit image.
   STP_KEYED_REFERENCES(MstiPortInfo, mstiPortInfo, Kiv::HashMap, Kiv::String8, MstiPortInfo)
   STP_KEYED_REFERENCES(SortedMstiPortInfo, sortedMstiPortInfo, TransmitImageMap, InstanceId,
                        MstiPortInfo)
   const auto& sortedMstiPortInfoEntries() const { return sortedMstiPortInfo_.entries(); }
   TransmitImage& txImage() { return sortedMstiPortInfo_; }

   U32 epochInc(U32 amount);
   U32 epochIs(U32 amount) { return epochInc(amount); }
   // The same for a timer expiry: listed now, run in the bridge's one epoch of the loop's
   // next turn.
   void epochIncNextTurn();
   U32 unstableGenIdInc(U32 amount);
   void unstableGenIdIs(U32 value);

   // The five timers, numbered by TimerId: each a deadline on its timer wheel whose expiry
   // runs the timer's handler, with its state. The set's last slot is not one of them: the
   // transmit hold's end, on the hello timer's wheel. The border's timers run only on a
   // border port, the hold's end only while the hold keeps a BPDU back.
   void handleEdgeDelayWhile();
   void handleHelloWhen();
   void handleMDelayWhile();
   void handleMstPvstBorderInconWhile();
   void doMstPvstTx();
   // The transmit hold lets a BPDU through again that it kept back.
   void handleTxHoldRelease();
   using Timers = TimerSet<
       TimerState, TimerSlot<MstPortSm, const Brel::TimerWheel, &MstPortSm::handleEdgeDelayWhile>,
       TimerSlot<MstPortSm, const Brel::TimerWheel, &MstPortSm::handleHelloWhen>,
       TimerSlot<MstPortSm, const Brel::TimerWheel, &MstPortSm::handleMDelayWhile>,
       TimerSlot<MstPortSm, const Brel::TimerWheel, &MstPortSm::handleMstPvstBorderInconWhile,
                 seldomArmed>,
       TimerSlot<MstPortSm, const Brel::TimerWheel, &MstPortSm::doMstPvstTx, seldomArmed>,
       TimerSlot<MstPortSm, const Brel::TimerWheel, &MstPortSm::handleTxHoldRelease, seldomArmed>>;
   static constexpr size_t txHoldReleaseSlot = mstPvstTxTimerId + 1;
   STP_TIMER(edgeDelayWhile, edgeDelayWhileId)
   STP_TIMER(helloWhen, helloWhenId)
   STP_TIMER(mDelayWhile, mDelayWhileId)
   STP_TIMER(mstPvstBorderInconWhile, mstPvstBorderInconWhileId)
   STP_TIMER(mstPvstTxTimer, mstPvstTxTimerId)
   void timerStateIs(TimerId id, TimerState s) { timers_.stateIs(id, s); }

   // Arms the timer `duration` seconds from now (infinity disarms it).
   void doSetTimer(TimerId id, Kiv::Seconds duration);
   // Arms the transmit hold's end `wait` seconds from now.
   void doSetTxHoldRelease(Kiv::Seconds wait);

   // MST-PVST border transmit cursor and burst parameters.
   bool mstPvstSchedTcn() const { return mstPvstSchedTcn_; }
   void mstPvstSchedTcnIs(bool v) { mstPvstSchedTcn_ = v; }
   Bridging::VlanIdOrNone vidBookmark() const { return vidBookmark_; }
   void vidBookmarkIs(Bridging::VlanIdOrNone v) { vidBookmark_ = v; }
   // The burst parameters are fixed: nothing configures them per port.
   static constexpr U32 mstPvstTxBurstSz() { return 125; }
   static constexpr Kiv::Seconds mstPvstTxBurstDurationMax() { return 0.0; }
   static constexpr Kiv::Seconds mstPvstTxBurstGap() { return 0.01; }

   // BPDU counts not yet published; writers replace the whole value.
   const PortCounters& counters() const { return counters_; }
   void countersIs(const PortCounters& c) { counters_ = c; }

   // Port Transmit bookkeeping (802.1Q-2005 13.31).
   bool newInfo() const { return newInfo_; }
   // A newInfo that becomes set lists the port for the end of the bridge's epoch.
   void newInfoIs(bool v);
   // A BPDU is due on the bridge's transmit turn (newInfo, the hello timer or the end of
   // the transmit hold asked for one).
   bool txDue() const { return txDue_; }
   void txDueIs(bool v) { txDue_ = v; }
   // Listed among its bridge's ports, which only the bridge changes: one it dropped is
   // listed for no work, and a BPDU's requests ask no lookup of it.
   bool heldByBridge() const { return heldByBridge_; }
   void heldByBridgeIs(bool v) { heldByBridge_ = v; }
   // Listed in its bridge's newInfo ports, which only the bridge changes: a newInfo set
   // again before the list's next walk needs no search of it.
   bool newInfoListed() const { return newInfoListed_; }
   void newInfoListedIs(bool v) { newInfoListed_ = v; }
   void txNextTurn();
   // Reading ahead on the transmit turn, where each port's BPDU reads objects no other
   // port touched lately: the machine's own memory, and (once that is in) the status and
   // configuration a BPDU reads through it.
   void prefetchForTransmit() const;
   void prefetchTransmitInputs() const;
   U32 txCount() const { return txCount_; }
   void txCountIs(U32 v) { txCount_ = v; }
   double lastTxTime() const { return lastTxTime_; }
   void lastTxTimeIs(double v) { lastTxTime_ = v; }
   Kiv::Seconds initHelloTime() const { return initHelloTime_; }
   void initHelloTimeIs(Kiv::Seconds v) { initHelloTime_ = v; }

   // Listed in the bridge machine's outOfDatePort work list.
   bool outOfDate() const { return outOfDate_; }
   // The machine's place in its bridge's work lists.
   U64 workOrder() const { return workOrder_; }
   void outOfDateIs(bool v) { outOfDate_ = v; }

   bool stableInit() const { return stableInit_; }
   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }
   void handleInitialized(bool stableInit);

   MstSm* mstSm() const { return mstSm_; }

   // The bridge's configured maximum age, in seconds.
   Kiv::Seconds configMaxAge() const;

   // Behaviour of per-port receive and transmit.
   // The run mode changed: applies it with the constructor's stableInit.
   void kiv_handleSmRunMode();
   void handleRunMode(bool stableInit);
   void handleAdminPointToPoint();
   void handleAutoEdge();
   void handleMcheckVer();
   void handleHelloWhenRequest();
   void handleHelloWhenRequest(InstanceId id);
   void handleMstpRegionPvstBorder();

   // The frame: the bridge machine's work list and the port's run step.
   void doSetOutOfDate();
   void doRunSm();
   void doPostInitTasks();
   void doDetectConfigChanges();

   // BPDU receive: a whole frame, its headers still in front of the BPDU, chosen by the
   // packet access by BPDU type and version. Each holds the bridge's epoch while it
   // applies the BPDU and ends with at most one epoch (two for an MST BPDU).
   void handleStpConfigBpdu(const Kiv::Ptr<Weln::Pkt>& pkt);
   void handleStpTcnBpdu(const Kiv::Ptr<Weln::Pkt>& pkt);
   void handleRstBpdu(const Kiv::Ptr<Weln::Pkt>& pkt);
   void handleMstBpdu(const Kiv::Ptr<Weln::Pkt>& pkt);
   void countBpduRx();
   // The header checks of a received frame for a body of at least `minBodyLen` bytes;
   // a refusal is traced with `action` and `protocol`, and counted when `countFailure`.
   bool checkHeaderSize(const Kiv::Ptr<Weln::Pkt>& pkt, U32 minBodyLen, bool countFailure,
                        size_t* headerLen, bool* pvst, const char* protocol, const char* action,
                        Bridging::VlanIdOrNone* vlanId);
   // The same, counting refusals; on success the packet starts at the BPDU.
   bool checkAndStripHeaders(const Kiv::Ptr<Weln::Pkt>& pkt, U32 minBodyLen, const char* protocol,
                             bool* pvst, Bridging::VlanIdOrNone* vlanId);

   // Port Transmit: the decision, and each BPDU type in the framings the port uses.
   void doTxBpdu();
   void doTxConfig();
   void doTxTcn();
   void doTxRstp();
   void doTxMstp();

   // Port protocol migration (802.1Q-2005 13.29): the start in CHECKING.
   void initProtocolMigration();

   // The MST-PVST border's entry points from the receive handlers.
   bool handleMstPvstTc(Bridging::VlanId vlanId, bool tcn);
   void handleMstPvstTcAck(Bridging::VlanId vlanId);
   void setMstPvstBorderInconWhile(const Kiv::Seconds& offset);

   // Passes of one run step after which the port's machines count as not settling.
   static constexpr unsigned maxRunSmPasses = 16;

private:
   // Only its last reference destroys it: a machine made elsewhere than by new has no
   // room for its reactor block.
   ~MstPortSm() override;
   friend class EngineMachine<MstPortSm>;
   template <class F> void forEachReactor(F&& f);
   // Notification on again: the tree ports may have changed unheard meanwhile, so the
   // transmit image is packed anew.
   void childNotificationActiveIs(bool active) {
      if (active) sortedMstiPortInfo_.layoutStaleIs();
   }
   bool designatedInSomeTree() const;
   bool receiving(const char* protocol) const;
   bool doEndOfBpdu(bool changed);
   bool receiveMstiMessages(const MstpBpdu* bpdu, size_t bpduLen);
   void countHeaderDrop();
   std::optional<Bridging::VlanId> mstPvstBorderVlan(Bridging::VlanIdOrNone tagged,
                                                     int traceLevel) const;
   bool mstPvstBorderVlanMember(Bridging::VlanId vlanId) const;
   void doMstPvstBorderConfigBpdu(const StpConfigBpdu& bpdu, Bridging::VlanIdOrNone tagged);
   void doMstPvstBorderTcnBpdu(Bridging::VlanIdOrNone tagged);
   // Starts or stops the hello timer as the trees' requests and bridge assurance say.
   void doHelloWhenRequest();

   // Kept once for every machine of the name.
   MachineName name_;
   U64 workOrder_ = workOrderOf(name_.get());
   // The reactors and the timers' reactors, in one block made with the machine, in its
   // allocation.
   struct Reactors;
   [[no_unique_address]] TrailingBlock<Reactors> reactors_;
   PortSm* portSm_;
   Kiv::Ptr<const StpiPortConfig> stpiPortConfig_;
   Kiv::Ptr<MstiPortSm> cistMstiPortSm_;
   // The MSTIs' collections are made with their first entry: a PVST VLAN's port machine
   // and an RSTP bridge's have the CIST only (the instance-ordered ones are so by make).
   LazyMap<MstiPortSmMap> mstiPortSm_;
   SortedMstiPortSmMap sortedMstiPortSm_;
   LazyMap<MstiPortInfoMap> mstiPortInfo_;
   SortedMstiPortInfoMap sortedMstiPortInfo_;
   Kiv::Ptr<StpiPortStatus> portStatus_;
   Timers timers_;
   PortCounters counters_;
   double lastTxTime_ = 0.0;
   Kiv::Seconds initHelloTime_ = 0.01;
   MstSm* mstSm_;
   // The narrow fields together, one of these per VLAN and port.
   SmRunMode smRunMode_;
   U32 txCount_ = 0;
   Bridging::VlanIdOrNone vlanId_;
   Bridging::VlanIdOrNone vidBookmark_;
   // The border this machine last began, so that only a border that began can end.
   bool mstPvstBorderBegun_ = false;
   bool mstPvstSchedTcn_ = false;
   bool newInfo_ = false;
   bool txDue_ = false;
   bool heldByBridge_ = false;
   bool newInfoListed_ = false;
   bool outOfDate_ = false;
   bool stableInit_;
   bool initialized_ = false;
};

extern template class EngineMachine<MstPortSm>;

const EnumText& enumText(MstPortSm::TimerState);
const EnumText& enumText(MstPortSm::TimerId);

// The bridge's configured maximum age (whole seconds of Config::maxAge), in seconds.
Kiv::Seconds configMaxAge(const MstSm* mstSm);

// The rapid protocols are allowed: forceProtocolVersion above 1.
bool rstpVersion(const Kiv::Ptr<const Config>& config);

// A hello time in seconds; below one second it counts as one, as the CIST stores a
// received one, so that no timer armed from it expires at once.
inline Kiv::Seconds helloTimeSeconds(TimerVal hello) {
   return hello.seconds() == 0 ? 1.0 : hello.inSeconds();
}

// The port receive step (802.1Q-2005 13.28): the neighbour's protocol, the MST region
// border, the end of an edge port. `bpdu` is the MST BPDU, or null for other types.
// True when it changed rcvdRstp, rcvdStp, rcvdInternal or operEdgePort.
bool portReceive(MstPortSm* sm, const MstpBpdu* bpdu, bool rstp);

// What every message of one received BPDU reads alike, taken once for the BPDU after the
// port receive step: nothing a message's handling changes.
struct BpduReceipt {
   Kiv::Seconds now = 0.0;
   // An RST or MST BPDU, not an 802.1D one.
   bool rstpBpdu = true;
   // The port's rcvdInternal and operPointToPointMac.
   bool rcvdInternal = false;
   bool operPointToPointMac = false;
   // The rapid protocols are allowed (rstpVersion of the bridge's configuration).
   bool rstpVersion = false;
};
// The receipt as the tree port's port status and configuration now are.
BpduReceipt bpduReceipt(const MstiPortSm* sm, bool rstpBpdu);

// Per-tree information receive, the receive half of the Port Information machine
// (802.1Q-2005 13.32) for one message; only while the bridge's epoch is held. True when
// the tree port changed anything an epoch must act on.
// `cist`: `sm` is the CIST's tree port (its port's cistMstiPortSm), not an MSTI's.
bool handleConfigBpdu(MstiPortSm* sm, const MstiBpduInfo& info, const BpduReceipt& receipt,
                      bool cist);
bool handleConfigBpdu(MstiPortSm* sm, const MstiBpduInfo& info, bool rstpBpdu);

enum VectorSuperiorResult {
   vectorBetter = 0,
   vectorWorse = 1,
   vectorWorseSameDesignatedPort = 2,
   vectorSame = 3,
};
enum RcvInfoType {
   SuperiorDesignatedInfo = 0,
   RepeatedDesignatedInfo = 1,
   InferiorDesignatedInfo = 2,
   InferiorRootAlternateInfo = 3,
   OtherInfo = 4,
};
const char* rcvInfoTypeName(RcvInfoType type);

// The steps of handleConfigBpdu (802.1Q-2005 13.26).
VectorSuperiorResult compareNewMessagePriorityVec(MstiPortSm* sm, const PriorityVector& msg);
RcvInfoType rcvInfo(MstiPortSm* sm, const MstiBpduInfo& info, bool rstpBpdu,
                    const PriorityVector& msg, const TimesVector& times, bool* epochIncNeeded);
bool updtRcvdInfoWhile(MstiPortSm* sm);
bool recordDispute(MstiPortSm* sm, const RstpBpduFlags& flags);
bool recordProposal(MstiPortSm* sm, const RstpBpduFlags& flags);
bool recordAgreement(MstiPortSm* sm, const MstiBpduInfo& info);
bool setTcFlags(MstiPortSm* sm, const RstpBpduFlags& flags);

// Protocol migration and bridge detection, one evaluation each; true on a transition.
bool runProtocolMigration(MstPortSm* sm);
bool runBridgeDetection(MstPortSm* sm);
// The status of the port's CIST tree port, or null while it has none.
Kiv::Ptr<MstiPortStatus> cistMstiPortStatus(MstPortSm* sm);

// BPDU filter is in force on the port.
bool mstBpdufilterPkt(const PortConfig* portConfig, const StpiPortStatus* portStatus,
                      const Config* config);

// A new frame for the port with room for a body of `bodyLen` bytes, whose address goes
// to `bpdu`; null when no packet could be had. PVST frames are for `vlanId`, or the
// port's own VLAN when none.
Weln::Pkt::Ptr getPkt(MstPortSm* sm, U32 bodyLen, CommonBpdu** bpdu);
Weln::Pkt::Ptr getPvstPkt(MstPortSm* sm, U32 bodyLen, CommonBpdu** bpdu,
                          Bridging::VlanIdOrNone vlanId);
// One frame of each kind, in IEEE (`ieee`) or PVST framing.
void txConfigBpdu(MstPortSm* sm, bool ieee);
void txTcnBpdu(MstPortSm* sm, bool ieee);
void txRstpBpdu(MstPortSm* sm, bool ieee);
// The CIST priority vector and times of a tree port, into a BPDU whose version is set.
void fillConfigBpduPriority(const MstiPortInfo* info, StpConfigBpdu* bpdu);
// A tree port's flags byte as an RST or MST BPDU carries it.
RstpBpduFlags getRstpFlags(const MstiPortInfo* info);
// The body of the port's RST BPDU (`bodyLen` RstpBpdu::size) or MST BPDU with its first
// `mstis` messages, packed from the mirrors and their statuses, not the transmit image.
void packBpduFromMirrors(MstPortSm* sm, U8* body, size_t bodyLen, size_t mstis);
// With the check on, every RST and MST BPDU sent is also packed from the mirrors and
// compared with the one from the transmit image, and so is the hello time that re-arms
// the hello timer; a difference is counted and asserted.
void transmitImageCheckedIs(bool checked);
U64 transmitImageChecks();
U64 transmitImageMismatches();

// Role selection and Port Transmit inside the epoch.
// Every MSTI of the port selects its roles again.
void reselectMstiPorts(MstPortSm* sm);
// Port Transmit of one port machine on its bridge's transmit turn: the BPDU due, if any.
void runPortTransmitSm(MstPortSm* sm);
// The transmit hold's clock at `now`: half hello times since the clock's origin (whole
// seconds at 2000 ms); a hello time below 1 s, 0 included, counts as 1 s.
double txHoldPeriod(Kiv::Seconds now, U32 bridgeHelloTimeMs);
// How long from `now` until a port whose last counted BPDU left in hold period
// `lastTxTime`, with `txCount` then counted, is below `txHoldCount` (at least 1) again.
Kiv::Seconds txHoldReleaseWait(Kiv::Seconds now, double lastTxTime, U32 txCount, U32 txHoldCount,
                               U32 bridgeHelloTimeMs);

} // namespace Stp
