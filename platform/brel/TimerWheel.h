// The timer wheel on which every protocol timer is a reactor.
//
// A timer reactor derives from TimerWheel::NotifieeConst (TimerWheel::Notifiee when it
// holds the wheel writable), attaches with `notifierIs(wheel)` and registers with
// `isRegisteredNotifieeIs(true)`; that does not arm it. `timeMinIs(absolute time)` arms
// it, replacing an earlier time, and +infinity disarms it. Once the activity loop's time
// reaches the time, the wheel calls the reactor's `onTime` once, on a later turn of the
// loop, never from within `timeMinIs`. Timers fire in time order, equal times in arming
// order. An unregistered reactor (also one whose notification was switched off) is not
// in the wheel and is never called; it keeps its time and is back in the wheel when it
// registers again, which counts as arming it. A reactor being destroyed leaves the wheel.
//
// The wheel honours its tick: nothing fires before the first tick boundary (a multiple of
// `tickMsecs` on the activity loop's time) strictly after the instant it is armed. A time
// at or before that boundary, also one at or before the present, fires at the boundary,
// so a timer re-armed for "now" from its own expiry fires once per tick instead of
// spinning the loop. Later times are kept exactly, not rounded to a tick. The initial tick
// count and the bucket size describe the sizing of a bucketed wheel and are only kept for
// the callers: the queue (Kiv::TimerQueue) sizes itself. Order is always preserved.
#pragma once
#include "kiv/Activity.h"

namespace Brel {

class TimerWheel : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<TimerWheel> Ptr;
   typedef Kiv::Ptr<const TimerWheel> PtrConst;

   class NotifieeConst : public Kiv::TimerNotifiee {
   public:
      PtrConst notifier() const { return PtrConst(dynamic_cast<const TimerWheel*>(notifierRaw())); }
   };
   class Notifiee : public NotifieeConst {
   public:
      Ptr notifier() const { return Kiv::constPtrCast<TimerWheel>(NotifieeConst::notifier()); }
   };

   static constexpr Kiv::AttributeId timeAttrId = Kiv::TimerNotifiee::timeAttrId;

   TimerWheel(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
              const Kiv::Ptr<const Kiv::Clock>& clock, U32 tickMsecs, U32 initialMaxTicks,
              bool preserveOrder, U32 defaultBucketSize);

   Kiv::Ptr<Kiv::ActivityConfig> activity() const { return activity_; }
   // The clock the wheel was given; expiries are on the activity manager's time, so this
   // should be the manager's clock.
   Kiv::Ptr<const Kiv::Clock> clock() const { return clock_; }
   U32 tickMsecs() const { return tickMsecs_; }
   // The first tick boundary strictly after `now`: where a timer armed at `now` for a time
   // up to that boundary fires.
   Kiv::Seconds nextTickAfter(Kiv::Seconds now) const { return timers_.nextTickAfter(now); }
   U32 initialMaxTicks() const { return initialMaxTicks_; }
   bool preserveOrder() const { return preserveOrder_; }
   U32 defaultBucketSize() const { return defaultBucketSize_; }

   // Seconds of expiry processing per turn of the loop before the rest waits for the next
   // turn; 0 means no limit.
   Kiv::Seconds processTimeLimit() const { return timers_.processTimeLimit(); }
   void processTimeLimitIs(Kiv::Seconds limit) { timers_.processTimeLimitIs(limit); }

   size_t armedTimers() const { return timers_.armedCount(); }
   const Kiv::TimerQueue& queue() const { return timers_; }
   // The earliest armed time, +infinity when nothing is armed.
   Kiv::Seconds nextTime() const { return timers_.nextDeadline(); }

   void kivNotifieeIs(Kiv::PtrInterface::NotifieeConst* notifiee, bool registered) override {
      timers_.notifieeIs(notifiee, registered);
   }

private:
   Kiv::Ptr<Kiv::ActivityConfig> activity_;
   Kiv::Ptr<const Kiv::Clock> clock_;
   U32 tickMsecs_;
   U32 initialMaxTicks_;
   bool preserveOrder_;
   U32 defaultBucketSize_;
   Kiv::TimerQueue timers_;
};

} // namespace Brel
