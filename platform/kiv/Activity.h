// The single activity loop: deferred notifications, time sources (timer wheels) and
// readable file descriptors (epoll). Everything the agent does runs from here.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "kiv/Clock.h"
#include "kiv/Notifiee.h"

namespace Kiv {

class ActivityConfig : public PtrInterface {};

// Runs deferred deliveries for notifiees of one activity.
class ActivitySm : public PtrInterface {
public:
   void deferredIs(const Ptr<PtrInterface::NotifieeConst>& notifiee);
   size_t deferredCount() const { return deferred_.size(); }
   // Delivers what is queued now; what those deliveries queue waits for the next call.
   // Returns how many were delivered.
   size_t runDeferred();
   // Drops everything queued, also what the drop itself makes others queue.
   void clear();

private:
   std::deque<Ptr<PtrInterface::NotifieeConst>> deferred_;
};

class ActivityManager : public PtrInterface {
public:
   ActivityManager();
   ~ActivityManager() override;

   Clock* clock() const { return clock_.ptr(); }
   // Switches to a fake clock (tests); returns it.
   FakeClock* fakeClockIs();
   FakeClock* fakeClock() const { return fakeClock_; }

   ActivitySm* defaultActivitySm() const { return defaultSm_.ptr(); }

   // Tests switch deferral of every deferrable notification on; the default delivers at once.
   bool deferAllNotifications() const { return deferAll_; }
   void deferAllNotificationsIs(bool defer) {
      deferAll_ = defer;
      PtrInterface::NotifieeConst::kivDeferringIs(defer);
   }

   // Timer queues (clocks, timer wheels) register while they hold armed timers.
   void timeSourceIs(TimeSource* source, bool registered);
   // The earliest deadline of every source. It asks only the sources whose deadline may
   // be the earliest, not every registered one.
   Seconds nextDeadline() const;

   // Turns of the loop, each delivering the deferred notifications queued so far or, when
   // there are none, firing the timers due now, until nothing is deferred or due. Returns
   // false when it gave up after `turnLimit` turns (work that keeps re-arming itself at
   // the present time, or notifiees that keep waking each other).
   bool runPending();
   static constexpr int turnLimit = 100000;
   // How often runPending gave up; each time is also reported on stderr.
   U64 turnLimitHits() const { return turnLimitHits_; }

   // Fake clock: moves time forward deadline by deadline up to now + `delta`, firing each
   // timer at its own time and delivering deferred work after each. A deadline within
   // `advanceTolerance` after the target counts as reached: sums of decimal steps round
   // differently from one sum (1e6 + 0.05 + 0.05 != 1e6 + 0.1).
   void advance(Seconds delta);
   static constexpr Seconds advanceTolerance = 1e-6;
   // Fake clock: runs until `done` holds or `limit` seconds have passed; returns `done()`.
   bool advanceUntil(const std::function<bool()>& done, Seconds limit, Seconds step = 0.05);

   // epoll: call `onReadable` whenever `fd` is readable.
   // False (and nothing registered) when epoll refuses the descriptor.
   bool fdReaderIs(int fd, std::function<void()> onReadable);
   void fdReaderDel(int fd);
   // Real clock: waits for the next deadline or readable descriptor, runs it.
   void runOnce(Seconds maxWait);
   void stopIs(bool stop) { stop_ = stop; }
   void run();

   // Forgets every deferred notification, time source and reader; back to the real clock
   // with immediate delivery. For test fixtures.
   void reset();

private:
   friend class TimeSource;
   // A turn of the loop over the sources due at `now`: the sources that were registered
   // when it began, in registration order, each looked at once when the turn reaches it,
   // and run when it has something due then. Sources registered since wait for the next
   // turn.
   struct Turn {
      Seconds now;
      U64 id;
      U64 registeredBefore; // the sources of the turn are those registered before
      U64 reached = 0;      // the place of the last source looked at
      // The sources that may be due and that the turn has not reached, by descending
      // place, each with its place.
      std::vector<std::pair<U64, TimeSource*>> ahead;
      Turn* outer;
   };
   // `source` has a deadline as early as `time`, earlier than its dueFrom_.
   void earlierDeadlineIs(TimeSource* source, Seconds time);
   // The place of `source` in `turn`, 0 when it is not one of the turn's.
   static U64 placeIn(const TimeSource* source, const Turn& turn);
   // Adds `source` to what `turn` has ahead, unless it is there or the turn is past it.
   static void aheadIs(Turn& turn, TimeSource* source);
   // The sources under `index` in the heap whose dueFrom_ has come by `now`.
   void dueSourcesTo(size_t index, Seconds now,
                     std::vector<std::pair<U64, TimeSource*>>* out) const;
   // The heap of sources: a source moved to `index` (dropped from elsewhere) goes up or
   // down to its place, which the source keeps.
   void heapMoved(size_t index) const;
   static bool dueEarlier(const TimeSource* a, const TimeSource* b);
   static void heapPlaced(TimeSource* source, size_t index);
   void siftUp(size_t index) const;
   void siftDown(size_t index) const;

   Ptr<Clock> clock_;
   FakeClock* fakeClock_ = nullptr;
   Ptr<ActivitySm> defaultSm_;
   // The registered sources, a min-heap on their dueFrom_: only a source at the top can
   // have the earliest deadline, and only those with a dueFrom_ that has come can be due.
   mutable std::vector<TimeSource*> byDue_;
   U64 nextRegistration_ = 1;
   U64 nextTurn_ = 1;
   Turn* turn_ = nullptr; // the innermost turn in progress
   // The storage of the last turn's sources, kept for the next turn: a turn with one
   // timer due (each BPDU's epoch) would otherwise allocate.
   std::vector<std::pair<U64, TimeSource*>> spareAhead_;
   std::map<int, std::function<void()>> readers_;
   int epollFd_ = -1;
   bool deferAll_ = false;
   bool stop_ = false;
   U64 turnLimitHits_ = 0;
};

ActivityManager* activityManager();

} // namespace Kiv
