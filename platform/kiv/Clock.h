// Time in seconds, from a monotonic clock or from a fake clock driven by tests, and the
// deadline queue behind every timer notifiee (clock notifiees here, the timer wheel's in
// brel/TimerWheel.h).
//
// A timer notifiee is armed with an absolute time (`timeMinIs`); once the activity
// loop's time reaches it, its notifier calls `onTime` once. Only a notifiee registered
// with its notifier sits in the notifier's queue: unregistering (or switching
// notification off) takes it out and keeps its time, registering again puts it back.
// Arming never calls `onTime` at once, even for a time in the past: on a clock that fires
// on the next turn of the activity loop, on a ticking queue (the timer wheel) at the next
// tick.
#pragma once
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "kiv/Notifiee.h"

namespace Kiv {

typedef double Seconds;
constexpr Seconds infiniteSeconds = std::numeric_limits<double>::infinity();

// Something with deadlines on the activity loop's time (a timer queue).
//
// The activity manager looks at a registered source only when it may have something due:
// it keeps, for each, a time no later than its next deadline. A source's next deadline
// may grow at any time, but when it may become earlier (a deadline added) the source
// says so with `deadlineAdded`, else the manager would not see it.
class TimeSource {
public:
   virtual ~TimeSource();
   virtual Seconds nextDeadline() const = 0;
   // Runs everything due at or before `now`.
   virtual void timeIs(Seconds now) = 0;
   // The activity manager forgets this source (a test fixture's reset): every deadline
   // goes, so that the source registers afresh when it is given a new one.
   virtual void deadlineDelAll() = 0;

protected:
   void deadlineAdded(Seconds time) const {
      if (time < dueFrom_) earlierDeadlineIs(time);
   }

private:
   friend class ActivityManager;
   static constexpr size_t notRegistered = ~size_t(0);
   void earlierDeadlineIs(Seconds time) const;

   // The activity manager's own: while registered, no later than nextDeadline(); minus
   // infinity while not, so that nothing is reported.
   mutable Seconds dueFrom_ = -infiniteSeconds;
   // The place in the manager's heap of sources, or notRegistered.
   size_t heapIndex_ = notRegistered;
   // The order of registration, which is the order a turn runs the due sources in.
   U64 registration_ = 0;
   // A source that unregisters during a turn keeps its place in that turn, should it
   // register again before the turn reaches it.
   U64 turnLeft_ = 0;
   U64 placeLeft_ = 0;
};

class TimerNotifiee;

// The armed notifiees in (time, arming order), so equal times fire in the order they were
// armed. It is a time source of the activity manager while it holds at least one armed
// notifiee.
//
// Each notifiee has at most one entry, in one of a few runs: lists in ascending order,
// appended at the back and taken from the front, with a min-heap over their fronts. An
// arming goes to the back of the run whose last key is the latest one before its own (a
// new run when there is none), so the timers of one period or duration, armed as time
// goes on, make one run between them, and expiring and re-arming one of them costs no
// sifting among the others, however many are armed.
//
// Re-arming for a time that is not earlier (a protocol timer restarted on every received
// BPDU), and disarming, leave the notifiee's entry where it is, under its earlier key:
// the entry moves to the notifiee's own key, or goes, only when it reaches the front. An
// entry's key is never later than its notifiee's, so what fires, and in which order, is
// as if every arming had moved it at once.
class TimerQueue : public TimeSource {
public:
   // `owner` is the notifier; it is kept alive while its notifiees run.
   explicit TimerQueue(PtrInterface* owner) : owner_(owner) {}
   TimerQueue(const TimerQueue&) = delete;
   TimerQueue& operator=(const TimerQueue&) = delete;
   ~TimerQueue() override;

   // The owner's registration hook: a registered timer notifiee enters the queue when it
   // is armed, an unregistered one leaves it.
   void notifieeIs(PtrInterface::NotifieeConst* notifiee, bool registered);

   size_t armedCount() const { return armed_; }
   // Seconds of processing after which a run stops and leaves the rest due for the next
   // turn; 0 (or less) means no limit.
   Seconds processTimeLimit() const { return processTimeLimit_; }
   void processTimeLimitIs(Seconds limit) { processTimeLimit_ = limit; }

   // With a tick, nothing fires before the first tick boundary (a multiple of the tick on
   // the activity loop's time) strictly after the instant it is armed: an earlier time,
   // also one at or before that instant, fires at that boundary. Later times are kept
   // exactly. 0 (the default) keeps every time exactly.
   Seconds tick() const { return tick_; }
   void tickIs(Seconds tick) { tick_ = tick > 0 ? tick : 0; }
   // The first tick boundary strictly after `now`. An instant within `tickTolerance` of a
   // boundary is on it: sums of decimal steps miss a boundary by rounding.
   Seconds nextTickAfter(Seconds now) const;
   static constexpr Seconds tickTolerance = 1e-6;

   Seconds nextDeadline() const override;
   // Fires, in time order, every notifiee due at `now` that was armed before this call;
   // those armed meanwhile wait for the next turn, so a timer re-armed in its own
   // `onTime` cannot run twice in one turn.
   void timeIs(Seconds now) override;
   // Disarms every notifiee; they stay registered.
   void deadlineDelAll() override;

   // The queue's own upkeep, for its tests: entries held (also those left behind by a
   // later arming or a disarming, and those of notifiees that left), and runs in use.
   size_t entryCount() const { return entryCount_; }
   size_t runCount() const { return fronts_.size(); }

private:
   friend class TimerNotifiee;

   struct Key {
      Seconds time;
      U64 arming;
   };
   static bool earlier(const Key& a, const Key& b) {
      return a.time < b.time || (a.time == b.time && a.arming < b.arming);
   }
   // A notifiee under the key it was placed with, at most its own key; no notifiee once
   // it has left the queue or moved to an earlier key. Entries never move, so a notifiee
   // keeps the address of its own.
   struct Entry {
      Key key;
      TimerNotifiee* timer;
   };
   struct Block {
      static constexpr size_t capacity = 42; // about a kilobyte
      Entry entries[capacity];
      Block* next;
   };
   // A list of blocks, taken from `head` in `first` up to `end` in `last`.
   struct Run {
      Block* first = nullptr;
      size_t head = 0;
      Block* last = nullptr;
      size_t end = 0;
      // The key of the last entry appended, not earlier than any entry's key: the run's
      // place among the others, also while it is empty.
      Key tail{};
      bool empty() const { return first == nullptr; }
      const Entry& front() const { return first->entries[head]; }
   };

   // Timers due together lie mostly side by side in one run, and each expiry begins by
   // reading its timer, which lies elsewhere in memory (in its machine): the one a few
   // places on is fetched meanwhile.
   static constexpr size_t prefetchDistance = 4;
   static void prefetchAhead(const Run& run);

   // `now`: the present as the caller has read it, or null to read the clock.
   void armedIs(TimerNotifiee* notifiee, bool wasArmed, const Seconds* now);
   // The time a notifiee armed now for `time` fires at (the tick applied).
   Seconds tickedTime(Seconds time, const Seconds* now) const;
   // Puts an armed notifiee under its key.
   void placed(TimerNotifiee* notifiee, bool wasArmed);
   // A notifiee's deadline (TimerNotifiee::deadlineIs) moved, or went.
   void deadlineMoved(TimerNotifiee* notifiee, bool wasArmed);
   void disarmed();
   void remove(TimerNotifiee* notifiee);
   void dropEntry(TimerNotifiee* notifiee);
   void append(TimerNotifiee* notifiee) const;
   // Takes the front entry of the run at the front of the heap.
   void takeFront() const;
   // Moves entries left behind by a later arming, and drops those of notifiees that were
   // disarmed or left, until the front is a notifiee under its own key. The order of the
   // entries is not visible, so a reader may do it.
   void settleFront() const;
   Block* newBlock() const;
   void emptyRun(Run* run) const;
   void forEachEntry(const std::function<void(Entry&)>& f) const;
   void siftUp(size_t index) const;
   void siftDown(size_t index) const;
   // Removes the entries of notifiees that left once they are the larger part, and the
   // empty runs once they are.
   void compactIfMostlyLeft();

   // Every run, by descending tail: a new run, made for a key before every tail, goes
   // last. Empty runs stay, ready for an arming after their tail, until they are most.
   mutable std::vector<std::unique_ptr<Run>> byTail_;
   // The runs that are not empty, a min-heap on their front keys.
   mutable std::vector<Run*> fronts_;
   mutable std::vector<std::unique_ptr<Block>> blocks_;
   mutable std::vector<Block*> freeBlocks_;
   mutable size_t entryCount_ = 0;
   mutable size_t leftCount_ = 0;
   size_t armed_ = 0;
   PtrInterface* owner_;
   U64 nextArming_ = 1;
   Seconds processTimeLimit_ = 0;
   Seconds tick_ = 0;
};

class TimerNotifiee : public PtrInterface::NotifieeConst {
public:
   // The one notifiable attribute of a time notifier; timer reactors pass it to
   // kivOnAttribute.
   static constexpr AttributeId timeAttrId = 1;

   TimerNotifiee() { kivIsTimerNotifieeIs(true); }
   ~TimerNotifiee() override;

   Seconds timeMin() const { return timeMin_; }
   // Arms at an absolute time, replacing an earlier one; +infinity (or NaN) disarms.
   void timeMinIs(Seconds time) { timeMinIs(time, nullptr); }
   // The same, with the present as the caller read it at this turn (a received frame's
   // time), so that arming many timers for one event reads the clock once.
   void timeMinIs(Seconds time, Seconds now) { timeMinIs(time, &now); }

   // The time has passed; `timeMin` already reads +infinity, so re-arming here works.
   virtual void onTime() {}

   // For a notifiee that stands for several deadlines of its own and sits in the queue
   // under the earliest of them (Stp::TimerSet): a deadline is the key an arming gives.
   struct Deadline {
      Seconds time = infiniteSeconds;
      U64 arming = 0;
      bool armed() const { return time != infiniteSeconds; }
      bool before(const Deadline& o) const {
         return time < o.time || (time == o.time && arming < o.arming);
      }
   };

protected:
   bool inQueue() const { return queue_ != nullptr; }
   // The deadline an arming for `time` gets now, as if this notifiee were armed for it:
   // the tick applied and the next arming number taken. Outside a queue only the time.
   Deadline deadlineFor(Seconds time, const Seconds* now) {
      if (!queue_) return Deadline{time, 0};
      return Deadline{queue_->tickedTime(time, now), queue_->nextArming_++};
   }
   // The key this notifiee sits under: the earliest of its deadlines, made by
   // deadlineFor in this queue (not armed: out of the queue).
   Deadline deadline() const { return Deadline{timeMin_, arming_}; }
   void deadlineIs(const Deadline& d) {
      if (d.time == timeMin_ && d.arming == arming_) return;
      const bool wasArmed = timeMin_ != infiniteSeconds;
      timeMin_ = d.time;
      arming_ = d.arming;
      if (queue_ && (wasArmed || d.armed())) queue_->deadlineMoved(this, wasArmed);
   }
   // Joining a queue counts as arming again: the deadline to sit under, taken now. A
   // notifiee of several deadlines takes a new one for each (deadlineFor) and answers the
   // earliest.
   virtual Deadline deadlineOnJoining();
   // The queue forgets every deadline (TimeSource::deadlineDelAll).
   virtual void deadlinesDropped() { timeMin_ = infiniteSeconds; }

private:
   friend class TimerQueue;
   void timeMinIs(Seconds time, const Seconds* now);

   TimerQueue* queue_ = nullptr;
   Seconds timeMin_ = infiniteSeconds;
   U64 arming_ = 0;
   TimerQueue::Entry* entry_ = nullptr;
};

class Clock : public PtrInterface {
public:
   class NotifieeConst;
   class Notifiee;
   static constexpr AttributeId timeAttrId = TimerNotifiee::timeAttrId;

   Clock() : timers_(this) {}
   virtual Seconds now() const = 0;

   void kivNotifieeIs(PtrInterface::NotifieeConst* notifiee, bool registered) override {
      timers_.notifieeIs(notifiee, registered);
   }
   size_t armedNotifiees() const { return timers_.armedCount(); }

private:
   TimerQueue timers_;
};

// A reactor on a clock: `onTime` runs once the activity loop's time passes `timeMin`.
// Clock notifiees use the activity manager's time base, so their clock should be the
// manager's clock.
class Clock::NotifieeConst : public TimerNotifiee {
public:
   Ptr<const Clock> notifier() const {
      return Ptr<const Clock>(dynamic_cast<const Clock*>(notifierRaw()));
   }
};

class Clock::Notifiee : public Clock::NotifieeConst {
public:
   Ptr<Clock> notifier() const { return constPtrCast<Clock>(NotifieeConst::notifier()); }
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

// Without the tick, a timer re-armed for the present from its own expiry would fire on
// every turn of the loop and never let time pass. The next boundary is at most a tick (and
// the tolerance) away: a later time, the common case, needs no division.
inline Seconds TimerQueue::tickedTime(Seconds time, const Seconds* nowRead) const {
   if (tick_ > 0) {
      const Seconds now = nowRead ? *nowRead : Kiv::now();
      if (time <= now + tick_ + tickTolerance) time = std::max(time, nextTickAfter(now));
   }
   return time;
}

} // namespace Kiv
