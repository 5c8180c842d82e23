// The packet-port machine of one interface: it stands between the interface's packet
// access and the engine's port machines of the interface. It takes each received frame,
// checks it (run mode, BPDU rate limiter, IEEE or PVST framing and 802.1Q tag, BPDU guard
// and filter, port-channel guard, protocol identifier), hands it to the engine port
// machine of its encapsulation and VLAN by BPDU type and version, turns the port's
// MST-PVST border on and off, and sends the frames the engine builds. It watches the
// bridge and port configuration, the status (MST-PVST interoperation), the packet access
// and its rate-limit interval timer, and err-disables the interface through the
// "bpduguard" and "portchannelguard" causes.
#pragma once
#include "brel/TimerWheel.h"
#include "engine/EngineMachine.h"
#include "engine/MstCommon.h"
#include "engine/MstPortSm.h"
#include "kiv/Collections.h"
#include "kiv/Log.h"
#include "kiv/String.h"
#include "model/EnumText.h"
#include "model/ErrdisableCause.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"
#include "weln/Bridging.h"
#include "weln/EthAddr.h"
#include "weln/Pam.h"
#include "weln/Pkt.h"

namespace Stp {

// The port-channel guard's record of the BPDUs one port received: who sent the last one,
// and the current run of BPDUs whose source changed from one to the next.
class PortChannelGuardStatus : public Kiv::PtrInterface {
public:
   static constexpr U16 maxConsistentBpdu = 5;
   static constexpr U16 maxInconsistentBpdu = 75;
   static constexpr Kiv::Seconds maxStaleBpduTime = 30.0;
   static constexpr Kiv::Seconds maxInconsistentBpduTime = 30.0;

   const char* fwkType() const { return "Stp::PortChannelGuardStatus"; }

   // The source of the last BPDU; meaningful only while peerMacAddressKnown (an
   // all-zero source is an address like any other).
   const Weln::EthAddr& peerMacAddress() const { return peerMacAddress_; }
   void peerMacAddressIs(const Weln::EthAddr& a) { peerMacAddress_ = a; }
   bool peerMacAddressKnown() const { return peerMacAddressKnown_; }
   void peerMacAddressKnownIs(bool known) { peerMacAddressKnown_ = known; }
   Kiv::Seconds timeFirstInconsistentBpduRcv() const { return timeFirstInconsistentBpduRcv_; }
   void timeFirstInconsistentBpduRcvIs(Kiv::Seconds t) { timeFirstInconsistentBpduRcv_ = t; }
   Kiv::Seconds timeLastBpduRcv() const { return timeLastBpduRcv_; }
   void timeLastBpduRcvIs(Kiv::Seconds t) { timeLastBpduRcv_ = t; }
   U32 consistentBpduCount() const { return consistentBpduCount_; }
   void consistentBpduCountIs(U32 n) { consistentBpduCount_ = n; }
   void consistentBpduCountInc(U32 n) { consistentBpduCount_ += n; }
   U32 inconsistentBpduCount() const { return inconsistentBpduCount_; }
   void inconsistentBpduCountIs(U32 n) { inconsistentBpduCount_ = n; }
   void inconsistentBpduCountInc(U32 n) { inconsistentBpduCount_ += n; }

private:
   Weln::EthAddr peerMacAddress_;
   bool peerMacAddressKnown_ = false;
   Kiv::Seconds timeFirstInconsistentBpduRcv_ = 0.0;
   Kiv::Seconds timeLastBpduRcv_ = 0.0;
   U32 consistentBpduCount_ = 0;
   U32 inconsistentBpduCount_ = 0;
};

class PortSm : public EngineMachine<PortSm> {
public:
   class KivRateLimitTimer;
   class KivConfig;
   class KivStatus;
   class KivPortConfig;
   class KivPam;

   enum TimerId : S32 {
      rateLimitTimerId = 0,
   };
   static TimerId TimerIdInstance(U32 number);
   static TimerId TimerIdInstance(const Kiv::String8& name);

   enum TimerState : S32 {
      timerDisabled = 0,
      timerRunning = 1,
      timerExpired = 2,
   };
   static TimerState TimerStateInstance(U32 number);
   static TimerState TimerStateInstance(const Kiv::String8& name);

   // A null entity leaves its reactor out. Use newPortSmIn, which also initialises.
   PortSm(const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity, SmRunMode smRunMode,
          const Kiv::Ptr<const Brel::TimerWheel>& rateLimitTimer, const Kiv::String8& name,
          const Kiv::Ptr<const Config>& config, const Kiv::Ptr<Status>& status,
          const Kiv::Ptr<const PortConfig>& portConfig,
          const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
          const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause);
   ~PortSm() override;

   const Kiv::String8& name() const { return name_; }
   void nameIs(const Kiv::String8& name) { name_ = name; }
   // The interface name, after the bridge name and one blank when the bridge has one.
   Kiv::String8 traceName() const;

   SmRunMode smRunMode() const { return smRunMode_; }
   // Stored only: the receive path and the border read it when they run.
   void smRunModeIs(SmRunMode mode) { smRunMode_ = mode; }

   Kiv::Ptr<const Brel::TimerWheel> rateLimitTimer() const;
   Kiv::Ptr<KivRateLimitTimer> newRateLimitTimer(const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   void rateLimitTimerIs(const Kiv::Ptr<const Brel::TimerWheel>& wheel);
   Kiv::Ptr<const Brel::TimerWheel> rateLimitTimerDel();
   TimerState rateLimitTimerState() const { return rateLimitTimerState_; }

   Kiv::Ptr<const Config> config() const;
   Kiv::Ptr<KivConfig> newConfig(const Kiv::Ptr<const Config>& config);
   void configIs(const Kiv::Ptr<const Config>& config);
   Kiv::Ptr<const Config> configDel();

   Kiv::Ptr<Status> status() const;
   Kiv::Ptr<KivStatus> newStatus(const Kiv::Ptr<Status>& status);
   void statusIs(const Kiv::Ptr<Status>& status);
   Kiv::Ptr<Status> statusDel();

   Kiv::Ptr<const PortConfig> portConfig() const;
   Kiv::Ptr<KivPortConfig> newPortConfig(const Kiv::Ptr<const PortConfig>& portConfig);
   void portConfigIs(const Kiv::Ptr<const PortConfig>& portConfig);
   Kiv::Ptr<const PortConfig> portConfigDel();

   const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause() const { return bpduguardCause_; }
   void bpduguardCauseIs(const Kiv::Ptr<Errdisable::CauseStatus>& c) { bpduguardCause_ = c; }
   const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause() const {
      return portchannelguardCause_;
   }
   void portchannelguardCauseIs(const Kiv::Ptr<Errdisable::CauseStatus>& c) {
      portchannelguardCause_ = c;
   }

   // The interface's packet access; null while there is none.
   Kiv::Ptr<Weln::Pam> pam() const;
   bool hasPam() const;
   Kiv::Ptr<KivPam> newPam(const Kiv::Ptr<Weln::Pam>& pam);
   // Binds, re-points (taking one waiting frame at once) or, given null, releases it.
   void pamIs(const Kiv::Ptr<Weln::Pam>& pam);
   Kiv::Ptr<Weln::Pam> pamDel();

   // The engine port machines that receive this interface's BPDUs: IEEE ones (and, at an
   // MST-PVST border, PVST ones), untagged PVST ones, and tagged PVST ones by VLAN.
   const Kiv::Ptr<MstPortSm>& untaggedIeeeMstPortSm() const { return untaggedIeeeMstPortSm_; }
   void untaggedIeeeMstPortSmIs(const Kiv::Ptr<MstPortSm>& sm) { untaggedIeeeMstPortSm_ = sm; }
   const Kiv::Ptr<MstPortSm>& untaggedPvstMstPortSm() const { return untaggedPvstMstPortSm_; }
   void untaggedPvstMstPortSmIs(const Kiv::Ptr<MstPortSm>& sm) { untaggedPvstMstPortSm_ = sm; }

   // In VLAN order: the usual bring-up adds VLANs in rising order, each at the end, where a
   // hashed order would move half of the port's thousands of entries for each.
   typedef Kiv::RbTreeMap<Bridging::VlanId, Kiv::Ptr<MstPortSm>> MstPortSmMap;
   typedef MstPortSmMap::Iterator MstPortSmIterator;
   typedef MstPortSmMap::Iterator MstPortSmIteratorConst;
   Kiv::Ptr<MstPortSm> mstPortSm(Bridging::VlanId vlanId) const { return mstPortSm_.find(vlanId); }
   // The machine of a VLAN id as a frame carries it: none for 0 or 4095.
   MstPortSm* mstPortSmOfRawVlan(U16 vlanId) const;
   MstPortSmIterator mstPortSmIterator() const { return mstPortSm_.iterator(); }
   size_t mstPortSms() const { return mstPortSm_.size(); }
   // Registers, replaces or (given null) removes the machine of a VLAN. Each of these
   // changes, and each removal below, derives the rate limits again.
   void mstPortSmIs(Bridging::VlanId vlanId, const Kiv::Ptr<MstPortSm>& sm);
   Kiv::Ptr<MstPortSm> mstPortSmDel(Bridging::VlanId vlanId);
   Kiv::Ptr<MstPortSm> mstPortSmDel(MstPortSmIterator& it);
   void mstPortSmDelAll();
   void mstPortSmNotify(Bridging::VlanId) {}

   // BPDU rate limiter.
   U32 bpduCount() const { return bpduCount_; }
   void bpduCountIs(U32 n) { bpduCount_ = n; }
   Kiv::Seconds rateLimitInterval() const { return rateLimitInterval_; }
   void rateLimitIntervalIs(Kiv::Seconds s) { rateLimitInterval_ = s; }
   U32 rateLimitMaxCount() const { return rateLimitMaxCount_; }
   void rateLimitMaxCountIs(U32 n) { rateLimitMaxCount_ = n; }
   bool rateLimitEnabled() const { return rateLimitEnabled_; }
   void rateLimitEnabledIs(bool e) { rateLimitEnabled_ = e; }
   void handleRateLimitConfig();
   void handleRateLimitVlanConfig() { handleRateLimitConfig(); }
   void handleRateLimitVlanConfig(Bridging::VlanId) { handleRateLimitConfig(); }
   void handleRateLimitTimer();
   void doSetTimer(TimerId id, const Kiv::Seconds& duration);
   // The longest interval the limiter takes: its whole seconds must fit 32 bits.
   static constexpr Kiv::Seconds maxRateLimitInterval = 4294967295.0;
   // The interval when neither a setting nor the hello time gives one: five hello times
   // of 2 s, the 802.1Q-2005 default.
   static constexpr Kiv::Seconds fallbackRateLimitInterval = 10.0;

   Kiv::Seconds lastForceDowngradeTime() const { return lastForceDowngradeTime_; }
   void lastForceDowngradeTimeIs(Kiv::Seconds t) { lastForceDowngradeTime_ = t; }

   // Port-channel guard.
   const Kiv::Ptr<PortChannelGuardStatus>& pcGuardStatus() const { return pcGuardStatus_; }
   // The record, made fresh when there is none.
   const Kiv::Ptr<PortChannelGuardStatus>& pcGuardStatusIs();
   Kiv::Ptr<PortChannelGuardStatus> newPcGuardStatus();
   Kiv::Ptr<PortChannelGuardStatus> pcGuardStatusDel();
   void handlePortChannelGuardEnabled();
   // True when it err-disabled the interface: the frame is dropped.
   bool portChannelGuardCheck(const Weln::EthAddr& srcMacAddress);
   void clearPortChannelGuardStatus(bool resetAll);

   // MST-PVST border.
   void enableMstPvstBorder(bool enable);
   void handleMstPvstBorderEffective();

   // Receive: takes one frame from the packet access and runs it through the checks.
   void handlePamReadable();
   // Transmit: sends a finished frame, or drops it when there is no packet access.
   void txPktIs(const Kiv::Ptr<Weln::Pkt>& pkt);

   bool initialized() const { return initialized_; }
   void initializedIs(bool v) { initialized_ = v; }
   void handleInitialized();

   // Marks the interface err-disabled by a cause, now; traced when there is no cause.
   void doErrdisable(Errdisable::CauseStatus* cause);

private:
   friend class EngineMachine<PortSm>;
   struct RxContext;
   template <class F> void forEachReactor(F&& f);
   bool doCheckFraming(const Kiv::Ptr<Weln::Pkt>& pkt, RxContext* rx);
   void doTagPolicyDrop(const RxContext& rx, U16 pktVlanId);
   void doGuardAndDispatch(const RxContext& rx);
   // The three limits from the settings, the per-VLAN machines and the border state.
   void doDeriveRateLimits();
   Kiv::Seconds derivedRateLimitInterval();
   U32 derivedRateLimitMaxCount();

   SmRunMode smRunMode_;
   Kiv::Ptr<KivRateLimitTimer> kivRateLimitTimer_;
   TimerState rateLimitTimerState_ = timerDisabled;
   U32 bpduCount_ = 0;
   Kiv::Seconds rateLimitInterval_ = 0.0;
   U32 rateLimitMaxCount_ = 0;
   bool rateLimitEnabled_ = true;
   Kiv::Seconds lastForceDowngradeTime_ = 0.0;
   Kiv::String8 name_;
   Kiv::Ptr<KivConfig> kivConfig_;
   Kiv::Ptr<KivStatus> kivStatus_;
   Kiv::Ptr<KivPortConfig> kivPortConfig_;
   Kiv::Ptr<Errdisable::CauseStatus> bpduguardCause_;
   Kiv::Ptr<Errdisable::CauseStatus> portchannelguardCause_;
   Kiv::Ptr<KivPam> kivPam_;
   MstPortSmMap mstPortSm_;
   Kiv::Ptr<MstPortSm> untaggedIeeeMstPortSm_;
   Kiv::Ptr<MstPortSm> untaggedPvstMstPortSm_;
   Kiv::Ptr<PortChannelGuardStatus> pcGuardStatus_;
   bool initialized_ = false;
};

extern template class EngineMachine<PortSm>;

const EnumText& enumText(PortSm::TimerId);
const EnumText& enumText(PortSm::TimerState);

typedef Kiv::HashMap<Kiv::Name, Kiv::Ptr<PortSm>> PortSmMap;

// The nine constructor parameters of a port machine, in their order.
struct PortSmInputs {
   Kiv::Ptr<Kiv::ActivityConfig> kivFwkActivity = nullptr;
   SmRunMode smRunMode = smRunModeStandby;
   Kiv::Ptr<const Brel::TimerWheel> rateLimitTimer = nullptr;
   Kiv::String8 name = {};
   Kiv::Ptr<const Config> config = nullptr;
   Kiv::Ptr<Status> status = nullptr;
   Kiv::Ptr<const PortConfig> portConfig = nullptr;
   Kiv::Ptr<Errdisable::CauseStatus> bpduguardCause = nullptr;
   Kiv::Ptr<Errdisable::CauseStatus> portchannelguardCause = nullptr;
};

// A new port machine, initialised (its rate limits derived, its interval timer running,
// its guard record made when the guard applies) and with its notifications on.
Kiv::Ptr<PortSm> newPortSm(const PortSmInputs& inputs);
// The port machine of `inputs.name` in a supervisor's collection: the one there, given the
// activity and run mode, when the other inputs are its own (else the name-in-use error
// names the first that differs, and the activity and run mode stay given), or a new one,
// listed once it is initialised.
Kiv::Ptr<PortSm> portSmIsIn(PortSmMap& collection, const PortSmInputs& inputs);

// The rate-limit check of a received frame, with its overflow action; true when the frame
// is to be dropped.
bool bpduOverflow(PortSm* sm);

// The port's event-log messages.
extern Kiv::LogHandle rxDot1qPktLog;
extern Kiv::LogHandle blockRateLimiterLog;
extern Kiv::LogHandle blockBpduguardLog;
extern Kiv::LogHandle mstPvstBorderDetectedLog;
extern Kiv::LogHandle mstPvstBorderClearedLog;

} // namespace Stp
