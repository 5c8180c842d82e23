// The reactors of the packet-port machine: which handler each watched attribute runs,
// and what a re-point runs. For the machine's own units only.
#pragma once
#include "engine/Reactor.h"
#include "port/StpPortSm.h"

namespace Stp {

// Each expiry runs handleRateLimitTimer, which zeroes the BPDU count and arms the timer again with
// the interval then in force. That re-arming is what makes it periodic, and before initialized_ is
// set the handler does neither.
class PortSm::KivRateLimitTimer
    : public TimerReactor<KivRateLimitTimer, PortSm, const Brel::TimerWheel,
                          &PortSm::handleRateLimitTimer> {
public:
   using TimerReactor::TimerReactor;
};

// To watch another attribute, add its row to entries and an override that enters with the same id;
// a handler not yet in repointOrder goes there too, or a re-point will not run it. The hello time
// is watched because the default interval is five of them (2000 ms gives 10 s), and maxPvstPerPort
// because it sizes the default maximum on a border port.
class PortSm::KivConfig : public Reactor<PortSm::KivConfig, PortSm, const Config> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {Config::portChannelGuardEnabledAttrId, &PortSm::handlePortChannelGuardEnabled},
       {Config::bridgeHelloTimeAttrId, &PortSm::handleRateLimitConfig},
       {Config::rateLimitIntervalAttrId, &PortSm::handleRateLimitConfig},
       {Config::rateLimitMaxCountAttrId, &PortSm::handleRateLimitConfig},
       {Config::rateLimitEnabledAttrId, &PortSm::handleRateLimitConfig},
       {Config::maxPvstPerPortAttrId, &PortSm::handleRateLimitConfig},
   };
   // Five attributes share handleRateLimitConfig, but it is listed once here: one run derives
   // everything from the new object, and each run also restarts the count and the timer.
   static constexpr Handler repointOrder[] = {&PortSm::handlePortChannelGuardEnabled,
                                              &PortSm::handleRateLimitConfig};
   void onPortChannelGuardEnabled() override { enter(Config::portChannelGuardEnabledAttrId); }
   void onBridgeHelloTime() override { enter(Config::bridgeHelloTimeAttrId); }
   void onRateLimitInterval() override { enter(Config::rateLimitIntervalAttrId); }
   void onRateLimitMaxCount() override { enter(Config::rateLimitMaxCountAttrId); }
   void onRateLimitEnabled() override { enter(Config::rateLimitEnabledAttrId); }
   void onMaxPvstPerPort() override { enter(Config::maxPvstPerPortAttrId); }
};

// The handler acts only when interoperation is no longer in effect, by clearing the border. When
// it comes into effect nothing changes here; the next PVST BPDU on the receive path sets the
// border.
class PortSm::KivStatus : public Reactor<PortSm::KivStatus, PortSm, Status> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {Status::mstPvstBorderEffectiveAttrId, &PortSm::handleMstPvstBorderEffective},
   };
   static constexpr Handler repointOrder[] = {&PortSm::handleMstPvstBorderEffective};
   void onMstPvstBorderEffective() override { enter(Status::mstPvstBorderEffectiveAttrId); }
};

// The port's settings lead to the same handlers as the bridge's, since each handler reads both
// objects and lets the port's nonzero values win for the rate limits.
class PortSm::KivPortConfig : public Reactor<PortSm::KivPortConfig, PortSm, const PortConfig> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {PortConfig::rateLimitEnabledAttrId, &PortSm::handleRateLimitConfig},
       {PortConfig::rateLimitIntervalAttrId, &PortSm::handleRateLimitConfig},
       {PortConfig::rateLimitMaxCountAttrId, &PortSm::handleRateLimitConfig},
       {PortConfig::portChannelGuardEligibleAttrId, &PortSm::handlePortChannelGuardEnabled},
   };
   static constexpr Handler repointOrder[] = {&PortSm::handlePortChannelGuardEnabled,
                                              &PortSm::handleRateLimitConfig};
   void onRateLimitEnabled() override { enter(PortConfig::rateLimitEnabledAttrId); }
   void onRateLimitInterval() override { enter(PortConfig::rateLimitIntervalAttrId); }
   void onRateLimitMaxCount() override { enter(PortConfig::rateLimitMaxCountAttrId); }
   void onPortChannelGuardEligible() override { enter(PortConfig::portChannelGuardEligibleAttrId); }
};

class PortSm::KivPam : public Reactor<PortSm::KivPam, PortSm, Weln::Pam> {
public:
   using Reactor::Reactor;
   static constexpr Entry entries[] = {
       {Weln::Pam::readableCountAttrId, &PortSm::handlePamReadable},
   };
   // Running the handler on a re-point takes a frame that was already waiting when the watch
   // began. With none waiting it returns without touching the BPDU count.
   static constexpr Handler repointOrder[] = {&PortSm::handlePamReadable};
   void onReadableCount() override { enter(Weln::Pam::readableCountAttrId); }
};

} // namespace Stp
