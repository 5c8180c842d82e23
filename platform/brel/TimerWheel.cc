/*
 * Sets up the wheel as a shell around its timer queue, which does the actual timing.
 */
#include "brel/TimerWheel.h"

namespace Brel {

TimerWheel::TimerWheel(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                       const Kiv::Ptr<const Kiv::Clock>& clock, U32 tickMsecs, U32 initialMaxTicks,
                       bool preserveOrder, U32 defaultBucketSize)
    : activity_(activity), clock_(clock), tickMsecs_(tickMsecs), initialMaxTicks_(initialMaxTicks),
      preserveOrder_(preserveOrder), defaultBucketSize_(defaultBucketSize), timers_(this) {
   // The queue takes its tick in seconds: 50 ms become 0.05.
   timers_.tickIs(Kiv::Seconds(tickMsecs) / 1000.0);
}

} // namespace Brel
