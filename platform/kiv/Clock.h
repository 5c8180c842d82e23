// Time in seconds, from a monotonic clock or from a fake clock driven by tests.
#pragma once
#include <limits>

#include "kiv/Ptr.h"

namespace Kiv {

typedef double Seconds;
constexpr Seconds infiniteSeconds = std::numeric_limits<double>::infinity();

class Clock : public PtrInterface {
public:
   virtual Seconds now() const = 0;
};

class MonotonicClock : public Clock {
public:
   Seconds now() const override;
};

// Stands still until advanced. It starts far from 0 so that nothing can rely on small
// absolute times.
class FakeClock : public Clock {
public:
   static constexpr Seconds startTime = 1000000.0;
   Seconds now() const override { return now_; }
   void nowIs(Seconds t) { now_ = t; }

private:
   Seconds now_ = startTime;
};

// The current time on the activity manager's clock.
Seconds now();

} // namespace Kiv
