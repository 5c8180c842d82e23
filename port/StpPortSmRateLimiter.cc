// The BPDU input rate limiter of the packet-port machine: how many BPDUs the interface
// may deliver in one interval, derived from the port's and the bridge's settings, the
// port's per-VLAN engine machines and its MST-PVST border; and the interval timer that
// starts each count afresh. The counting itself is on the receive path (bpduOverflow).
#include <cmath>

#include "engine/MstPortSm.h"
#include "engine/StpTrace.h"
#include "port/StpPortSm.h"
#include "port/StpPortSmReactors.h"

namespace Stp {

namespace {

constexpr Kiv::Seconds helloTimesPerInterval = 5.0;
constexpr U64 bpdusPerSecondPerMachine = 40;

bool usableInterval(Kiv::Seconds s) {
   return std::isfinite(s) && s > 0.0 && s <= PortSm::maxRateLimitInterval;
}

} // namespace

void PortSm::handleRateLimitConfig() {
   KIV_TRACE(stpPktTrace, 8, "void Stp::PortSm::handleRateLimitConfig()");
   if (!initialized_) return;
   doDeriveRateLimits();
   handleRateLimitTimer();
}

void PortSm::doDeriveRateLimits() {
   const PortConfig* portConfig = kivPortConfig_ ? kivPortConfig_->watched() : nullptr;
   const Config* config = kivConfig_ ? kivConfig_->watched() : nullptr;
   U32 portEnabled = portConfig ? portConfig->rateLimitEnabled() : 0;
   rateLimitEnabledIs(portEnabled == 1   ? true
                      : portEnabled == 0 ? config && config->rateLimitEnabled()
                                         : false);
   rateLimitIntervalIs(derivedRateLimitInterval());
   rateLimitMaxCountIs(derivedRateLimitMaxCount());
   KIV_TRACE(stpPktTrace, 9, "rateLimitInterval for ", traceName(),
             " is set to: ", rateLimitMaxCount_);
}

// The port's interval, else the bridge's, else five hello times. One that is not a
// positive finite number of seconds that fits the count's arithmetic (or five hello times
// of 0) is refused: the interval in force stays, or the fallback when there is none, so
// that the timer never re-arms at once over and over.
Kiv::Seconds PortSm::derivedRateLimitInterval() {
   const PortConfig* portConfig = kivPortConfig_ ? kivPortConfig_->watched() : nullptr;
   const Config* config = kivConfig_ ? kivConfig_->watched() : nullptr;
   Kiv::Seconds interval;
   if (portConfig && portConfig->rateLimitInterval() != 0.0) {
      interval = portConfig->rateLimitInterval();
   } else if (config && config->rateLimitInterval() != 0.0) {
      interval = config->rateLimitInterval();
   } else {
      U32 helloMs = config ? config->bridgeHelloTime() : 0;
      interval = Kiv::Seconds(helloMs) * helloTimesPerInterval / 1000.0;
   }
   if (usableInterval(interval)) return interval;
   // A machine without configuration (a test's) has nothing to refuse.
   if (!config) return fallbackRateLimitInterval;
   Kiv::Seconds kept =
       usableInterval(rateLimitInterval_) ? rateLimitInterval_ : fallbackRateLimitInterval;
   KIV_TRACE(stpPktTrace, 3, "Refusing rateLimitInterval ", interval, " for ", traceName(),
             ", keeping ", kept);
   return kept;
}

// The port's maximum, else the bridge's, else 40 BPDUs a second for each engine machine
// of the port (the per-VLAN ones and one more; on a border port as many as the PVST
// VLANs it may face). An interval under a second still lets 40 a second through, at
// least one BPDU an interval; a maximum past 32 bits is refused and the one in force
// kept.
U32 PortSm::derivedRateLimitMaxCount() {
   const PortConfig* portConfig = kivPortConfig_ ? kivPortConfig_->watched() : nullptr;
   const Config* config = kivConfig_ ? kivConfig_->watched() : nullptr;
   if (portConfig && portConfig->rateLimitMaxCount() != 0) return portConfig->rateLimitMaxCount();
   if (config && config->rateLimitMaxCount() != 0) return config->rateLimitMaxCount();
   U64 borderVlans = 0;
   if (untaggedIeeeMstPortSm_) {
      Kiv::Ptr<StpiPortStatus> ps = untaggedIeeeMstPortSm_->portStatus();
      if (ps && ps->mstpRegionPvstBorder()) {
         borderVlans = U64(config ? config->maxPvstPerPort() : 0) + 1;
         KIV_TRACE(stpPktTrace, 9, "handleRateLimitConfig: mstpRegionPvstBorder numVlans ",
                   borderVlans);
      }
   }
   U64 machines = std::max<U64>(mstPortSm_.size() + 1, borderVlans);
   U64 wholeSeconds = U64(rateLimitInterval_);
   U64 maxCount =
       wholeSeconds != 0
           ? wholeSeconds * bpdusPerSecondPerMachine * machines
           : U64(std::ceil(rateLimitInterval_ * double(bpdusPerSecondPerMachine * machines)));
   if (maxCount <= ~U32(0)) return U32(maxCount);
   U32 kept = rateLimitMaxCount_ != 0 ? rateLimitMaxCount_ : ~U32(0);
   KIV_TRACE(stpPktTrace, 3, "Refusing rateLimitMaxCount ", maxCount, " for ", traceName(),
             ", keeping ", kept);
   return kept;
}

void PortSm::handleRateLimitTimer() {
   KIV_TRACE(stpPktTrace, 8, "void Stp::PortSm::handleRateLimitTimer()");
   if (!initialized_) return;
   bpduCountIs(0);
   doSetTimer(rateLimitTimerId, rateLimitInterval_);
}

void PortSm::doSetTimer(TimerId id, const Kiv::Seconds& duration) {
   KIV_TRACE(stpPktTrace, 8,
             "void Stp::PortSm::doSetTimer(Stp::PortSm::TimerId, const Kiv::Seconds&)");
   KIV_TRACE(stpPktTrace, 9, "Setting ", id, " to expire in ", duration);
   bool running = timerArm(kivRateLimitTimer_, duration);
   rateLimitTimerState_ = running ? timerRunning : timerDisabled;
}

} // namespace Stp
