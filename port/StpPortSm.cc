// The packet-port machine's object model: construction, the reactors and what each of
// their notifications runs, the per-VLAN registry of engine port machines, the packet
// access binding, the hand-off of sent frames, and teardown.
#include "port/StpPortSm.h"

#include "port/StpPortSmReactors.h"

#include "engine/MstPortSm.h"
#include "engine/PacketPort.h"
#include "engine/StpTrace.h"
#include "kiv/EntityHelpers.h"

namespace Stp {

// Stores the inputs and creates reactors only for the entities given. The rate limits and guard
// record are not set up here, and no packet access is bound; newPortSm runs handleInitialized
// afterwards for the first two.
PortSm::PortSm(const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity, SmRunMode smRunMode,
               const Kiv::Ptr<const Brel::TimerWheel>& rateLimitTimer, const Kiv::String8& name,
               const Kiv::Ptr<const Config>& config, const Kiv::Ptr<Status>& status,
               const Kiv::Ptr<const PortConfig>& portConfig,
               const Kiv::Ptr<Errdisable::CauseStatus>& bpduguardCause,
               const Kiv::Ptr<Errdisable::CauseStatus>& portchannelguardCause)
    : EngineMachine(kivFwkActivity), smRunMode_(smRunMode), name_(name),
      bpduguardCause_(bpduguardCause), portchannelguardCause_(portchannelguardCause) {
   if (rateLimitTimer) kivRateLimitTimer_ = newRateLimitTimer(rateLimitTimer);
   if (config) kivConfig_ = newConfig(config);
   if (status) kivStatus_ = newStatus(status);
   if (portConfig) kivPortConfig_ = newPortConfig(portConfig);
}

// No handler runs during teardown; the engine port machines belong to their bridge
// machine and are only released here.
PortSm::~PortSm() {
   // Detached first, so that no notification reaches the machine while the members below are being
   // released.
   kivReactorsDetach();
   pcGuardStatusDel();
   untaggedPvstMstPortSm_ = nullptr;
   untaggedIeeeMstPortSm_ = nullptr;
   // Clears the map directly, since mstPortSmDelAll would derive the rate limits again for each
   // removed VLAN.
   mstPortSm_.clear();
}

// Passes every reactor handle to f, null ones included, so f must cope with null: an input may
// have been left out, and kivPam_ stays empty until an access is bound.
template <class F> void PortSm::forEachReactor(F&& f) {
   f(kivRateLimitTimer_);
   f(kivConfig_);
   f(kivStatus_);
   f(kivPortConfig_);
   f(kivPam_);
}

STP_REACTOR_INPUT(PortSm, RateLimitTimer, rateLimitTimer)
STP_REACTOR_INPUT(PortSm, Config, config)
STP_REACTOR_INPUT(PortSm, Status, status)
STP_REACTOR_INPUT(PortSm, PortConfig, portConfig)
STP_REACTOR_INPUT(PortSm, Pam, pam)
bool PortSm::hasPam() const { return kivPam_ && kivPam_->watched(); }

// Called by newPortSm before notifications are turned on. The flag is set first, so both handlers
// already see an initialised machine.
void PortSm::handleInitialized() {
   KIV_TRACE(stpPktTrace, 9, "in hanleInitialized");
   initializedIs(true);
   handleRateLimitConfig();
   handlePortChannelGuardEnabled();
}

// Bridge "br1" and port "Ethernet1" give "br1 Ethernet1"; without a config or bridge name the
// result is just "Ethernet1".
Kiv::String8 PortSm::traceName() const {
   Kiv::Ptr<const Config> c = config();
   if (!c || c->bridgeName().empty()) return name_;
   return c->bridgeName() + " " + name_;
}

MstPortSm* PortSm::mstPortSmOfRawVlan(U16 vlanId) const {
   // The range is checked before a VlanId is built from the raw number. The pointer returned below
   // is borrowed from the map, so it is only good while the machine is held there or elsewhere.
   if (vlanId < Bridging::VlanId::minVlanId || vlanId > Bridging::VlanId::maxVlanId) {
      return nullptr;
   }
   const Kiv::Ptr<MstPortSm>* sm = mstPortSm_.findPtr(Bridging::VlanId(vlanId));
   return sm ? sm->ptr() : nullptr;
}

void PortSm::mstPortSmIs(Bridging::VlanId vlanId, const Kiv::Ptr<MstPortSm>& sm) {
   const Kiv::Ptr<MstPortSm>* listed = mstPortSm_.findPtr(vlanId);
   // Setting the same machine again, or null for an unlisted VLAN, changes nothing and so skips
   // the derivation. Null is never stored as an entry: it means removal.
   if (listed && *listed == sm) return;
   if (!listed && !sm) return;
   if (sm) mstPortSm_.insert(vlanId, sm);
   else mstPortSm_.remove(vlanId);
   // Runs after the map has changed, so that the limits are derived from the new set of machines.
   handleRateLimitVlanConfig(vlanId);
}

// Hands the removed machine back to the caller, or null when the VLAN had none, in which case the
// limits are left alone.
Kiv::Ptr<MstPortSm> PortSm::mstPortSmDel(Bridging::VlanId vlanId) {
   Kiv::Ptr<MstPortSm> sm = mstPortSm_.remove(vlanId);
   if (sm) handleRateLimitVlanConfig(vlanId);
   return sm;
}

Kiv::Ptr<MstPortSm> PortSm::mstPortSmDel(MstPortSmIterator& it) {
   // The key is saved and the iterator moved on before the removal, so it does not stand on the
   // entry being erased and the caller can continue with the next VLAN.
   Bridging::VlanId vlanId = it.key();
   ++it;
   return mstPortSmDel(vlanId);
}

void PortSm::mstPortSmDelAll() {
   // Takes a fresh iterator each round and removes one entry, so three VLANs mean three removals
   // and three derivations of the limits.
   while (mstPortSms() != 0) {
      MstPortSmIterator it = mstPortSmIterator();
      mstPortSmDel(it);
   }
}

void PortSm::txPktIs(const Kiv::Ptr<Weln::Pkt>& pkt) {
   // Two things can be absent: the reactor itself, or the access it watches. Either way the frame
   // is only traced and dropped, and the caller gets no result to tell it so.
   if (Weln::Pam* p = kivPam_ ? kivPam_->watched() : nullptr) {
      p->txPktIs(pkt);
      return;
   }
   KIV_TRACE(stpPktTrace, 1, "PortSm::txPktIs: no pam ", traceName());
}

const EnumText& enumText(PortSm::TimerId) {
   // Built on the first call and kept for the life of the program, so the returned reference stays
   // valid. The unnamed parameter only selects the overload.
   static const EnumName names[] = {
       {"rateLimitTimerId", PortSm::rateLimitTimerId},
   };
   static const EnumText text{"PortSm::TimerId", names};
   return text;
}
PortSm::TimerId PortSm::TimerIdInstance(U32 number) { return enumFromNumber<TimerId>(number); }
PortSm::TimerId PortSm::TimerIdInstance(const Kiv::String8& name) {
   return enumFromName<TimerId>(name);
}

const EnumText& enumText(PortSm::TimerState) {
   static const EnumName names[] = {
       {"timerDisabled", PortSm::timerDisabled},
       {"timerRunning", PortSm::timerRunning},
       {"timerExpired", PortSm::timerExpired},
   };
   static const EnumText text{"PortSm::TimerState", names};
   return text;
}
PortSm::TimerState PortSm::TimerStateInstance(U32 number) {
   return enumFromNumber<TimerState>(number);
}
PortSm::TimerState PortSm::TimerStateInstance(const Kiv::String8& name) {
   return enumFromName<TimerState>(name);
}

Kiv::Ptr<PortSm> newPortSm(const PortSmInputs& in) {
   Kiv::Ptr<PortSm> sm = Kiv::adopt(new PortSm(in.kivFwkActivity, in.smRunMode, in.rateLimitTimer,
                                               in.name, in.config, in.status, in.portConfig,
                                               in.bpduguardCause, in.portchannelguardCause));
   // Initialisation comes before notifications are enabled, so that the first one delivered finds
   // the limits and guard record in place.
   sm->handleInitialized();
   sm->hasNotificationActiveIs(true);
   return sm;
}

Kiv::Ptr<PortSm> portSmIsIn(PortSmMap& collection, const PortSmInputs& in) {
   if (Kiv::Ptr<PortSm> sm = collection.find(Kiv::Name(in.name))) {
      // What is applied before a refusal stays applied.
      sm->kivFwkActivityIs(in.kivFwkActivity);
      sm->smRunModeIs(in.smRunMode);
      // From here on the inputs are only compared, never applied. The packet access is not among
      // them, so a binding made earlier is kept.
      Kiv::constructorArgumentCheck("rateLimitTimer", sm->rateLimitTimer(), in.rateLimitTimer);
      Kiv::constructorArgumentCheck("config", sm->config(), in.config);
      Kiv::constructorArgumentCheck("status", sm->status(), in.status);
      Kiv::constructorArgumentCheck("portConfig", sm->portConfig(), in.portConfig);
      Kiv::constructorArgumentCheck("bpduguardCause", sm->bpduguardCause(), in.bpduguardCause);
      Kiv::constructorArgumentCheck("portchannelguardCause", sm->portchannelguardCause(),
                                    in.portchannelguardCause);
      return sm;
   }
   // Inserted only after newPortSm returns, so a failure while building leaves the collection as
   // it was.
   Kiv::Ptr<PortSm> sm = newPortSm(in);
   collection.insert(Kiv::Name(in.name), sm);
   return sm;
}

// This and portSmTxPkt dereference portSm unchecked, so callers must pass a non-null machine.
bool portSmHasPam(const PortSm* portSm) { return portSm->hasPam(); }

void portSmTxPkt(PortSm* portSm, const Kiv::Ptr<Weln::Pkt>& pkt) { portSm->txPktIs(pkt); }

// Pairs with the extern template declaration in the header: the base class's members are
// instantiated here, where the body of forEachReactor is visible.
template class EngineMachine<PortSm>;

} // namespace Stp
