// A one-shot timer on the activity loop's clock: `onTime` runs on the loop once its time
// has passed. The host's loop wakes at the clock's next deadline, so nothing polls.
#pragma once
#include <functional>

#include "kiv/Clock.h"

namespace Host {

class HostTimer {
public:
   explicit HostTimer(std::function<void()> onTime);
   ~HostTimer();
   HostTimer(const HostTimer&) = delete;
   HostTimer& operator=(const HostTimer&) = delete;

   // Arms at an absolute time on Kiv::now()'s clock, replacing an earlier one;
   // Kiv::infiniteSeconds disarms.
   void timeIs(Kiv::Seconds time);
   Kiv::Seconds time() const;

private:
   class Reactor;
   Kiv::Ptr<Reactor> reactor_;
};

} // namespace Host
