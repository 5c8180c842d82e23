/*
 * Reads the monotonic clock and keeps armed timers in firing order. Timers lie in sorted runs made
 * of blocks, with a heap, fronts_, over the first entry of the non-empty runs. Re-arming a timer
 * for later or disarming it leaves its entry in place; settleFront takes such an entry out, or
 * places it again, once it reaches the front. An armed timer thus has an entry whose key is no
 * later than its own deadline. The queue is registered with the activity manager while it has
 * armed timers, and the manager calls nextDeadline and then timeIs.
 */
#include "kiv/Clock.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "kiv/Activity.h"
#include "kiv/Heap.h"

namespace Kiv {

Seconds MonotonicClock::now() const {
   timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return Seconds(ts.tv_sec) + Seconds(ts.tv_nsec) * 1e-9;
}

TimerQueue::~TimerQueue() {
   forEachEntry([](Entry& entry) {
      entry.timer->entry_ = nullptr;
      entry.timer->queue_ = nullptr;
   });
   activityManager()->timeSourceIs(this, false);
}

void TimerQueue::notifieeIs(PtrInterface::NotifieeConst* notifiee, bool registered) {
   // Null while the notifiee is past its own TimerNotifiee part in destruction.
   if (!notifiee->kivIsTimerNotifiee()) return;
   auto* timer = static_cast<TimerNotifiee*>(notifiee);
   if (registered) {
      if (timer->queue_ == this) return;
      timer->queue_ = this;
      // A time set before the timer had a queue was just stored; this turns it into a deadline.
      const TimerNotifiee::Deadline d = timer->deadlineOnJoining();
      timer->timeMin_ = d.time;
      timer->arming_ = d.arming;
      if (d.armed()) placed(timer, false);
   } else if (timer->queue_ == this) {
      remove(timer);
      timer->queue_ = nullptr;
   }
}

Seconds TimerQueue::nextDeadline() const {
   settleFront();
   return fronts_.empty() ? infiniteSeconds : fronts_.front()->front().key.time;
}

void TimerQueue::prefetchAhead(const Run& run) {
   const size_t ahead = run.head + prefetchDistance;
   const size_t end = run.first == run.last ? run.end : Block::capacity;
   const TimerNotifiee* timer = ahead < end ? run.first->entries[ahead].timer : nullptr;
   if (!timer) return;
   __builtin_prefetch(static_cast<const PtrInterface*>(timer));
   __builtin_prefetch(&timer->arming_);
}

void TimerQueue::timeIs(Seconds now) {
   if (armed_ == 0) return;
   Ptr<PtrInterface> keepOwner(owner_);
   // Timers armed by the handlers get this number or a higher one and wait for the next call, so a
   // timer re-arming itself for the present time cannot hold the loop here.
   const U64 armedBeforeThisTurn = nextArming_;
   const bool limited = processTimeLimit_ > 0;
   const Seconds started = limited ? Kiv::now() : 0;
   for (;;) {
      settleFront();
      if (fronts_.empty()) break;
      const Run* run = fronts_.front();
      const Entry front = run->front();
      if (front.key.time > now || front.key.arming >= armedBeforeThisTurn) break;
      prefetchAhead(*run);
      TimerNotifiee* timer = front.timer;
      Ptr<TimerNotifiee> keep(timer);
      takeFront();
      // The timer is fully disarmed before onTime, so the handler can arm it again like an idle
      // one.
      timer->entry_ = nullptr;
      timer->timeMin_ = infiniteSeconds;
      disarmed();
      try {
         timer->onTime();
      } catch (const std::exception& e) {
         timer->kivHandlerThrew(e);
      }
      // Checked after a handler has run, so a due timer fires even under a tiny limit.
      if (limited && Kiv::now() - started >= processTimeLimit_) break;
   }
}

void TimerQueue::deadlineDelAll() {
   forEachEntry([](Entry& entry) {
      entry.timer->entry_ = nullptr;
      entry.timer->deadlinesDropped();
   });
   for (Run* run : fronts_) emptyRun(run);
   fronts_.clear();
   entryCount_ = 0;
   leftCount_ = 0;
   // The manager is not told: reset, which calls this, has already taken the queue off its heap.
   armed_ = 0;
}

Seconds TimerQueue::nextTickAfter(Seconds now) const {
   if (tick_ <= 0) return now;
   Seconds boundary = (std::floor(now / tick_) + 1) * tick_;
   // Rounding can put now a hair before the boundary it stands for, so one that close is skipped.
   // With a tick of 0.5, 1.2 gives 1.5 and 1.5 gives 2.
   if (boundary - now < tickTolerance) boundary += tick_;
   return boundary;
}

inline void TimerQueue::placed(TimerNotifiee* timer, bool wasArmed) {
   if (!wasArmed && armed_++ == 0) activityManager()->timeSourceIs(this, true);
   // With an entry at 10, re-arming for 12 leaves it there, while re-arming for 8 drops it and
   // appends another.
   if (timer->entry_) {
      // Not earlier: the entry keeps its earlier key until settleFront reaches it.
      if (timer->entry_->key.time <= timer->timeMin_) return;
      dropEntry(timer);
   }
   append(timer);
   compactIfMostlyLeft();
}

void TimerQueue::armedIs(TimerNotifiee* timer, bool wasArmed, const Seconds* nowRead) {
   timer->timeMin_ = tickedTime(timer->timeMin_, nowRead);
   timer->arming_ = nextArming_++;
   placed(timer, wasArmed);
}

void TimerQueue::disarmed() {
   if (--armed_ == 0) activityManager()->timeSourceIs(this, false);
}

void TimerQueue::remove(TimerNotifiee* timer) {
   dropEntry(timer);
   if (timer->timeMin_ != infiniteSeconds) disarmed();
   compactIfMostlyLeft();
}

void TimerQueue::dropEntry(TimerNotifiee* timer) {
   if (!timer->entry_) return;
   timer->entry_->timer = nullptr;
   timer->entry_ = nullptr;
   ++leftCount_;
}

void TimerQueue::append(TimerNotifiee* timer) const {
   // Tails run from latest to earliest. With tails 9, 5 and 2, key 6 goes behind the 5, making 9,
   // 6, 2; key 1 fits no run and starts a new one at the end, so both orders hold.
   const Key key{timer->timeMin_, timer->arming_};
   deadlineAdded(key.time);
   // The run whose tail is the latest one before `key`: the first not after it.
   auto run =
       std::partition_point(byTail_.begin(), byTail_.end(),
                            [&](const std::unique_ptr<Run>& r) { return earlier(key, r->tail); });
   if (run == byTail_.end()) {
      // Empty runs go once they are most of the runs, before there is a new one.
      const size_t empty = byTail_.size() - fronts_.size();
      if (empty > 8 && empty > fronts_.size()) {
         std::erase_if(byTail_, [](const std::unique_ptr<Run>& r) { return r->empty(); });
      }
      byTail_.push_back(std::make_unique<Run>());
      run = byTail_.end() - 1;
   }
   Run* r = run->get();
   const bool wasEmpty = r->empty();
   if (wasEmpty) {
      r->first = r->last = newBlock();
      r->head = r->end = 0;
   } else if (r->end == Block::capacity) {
      Block* block = newBlock();
      r->last->next = block;
      r->last = block;
      r->end = 0;
   }
   Entry* entry = &r->last->entries[r->end++];
   *entry = Entry{key, timer};
   r->tail = key;
   timer->entry_ = entry;
   ++entryCount_;
   if (wasEmpty) {
      fronts_.push_back(r);
      siftUp(fronts_.size() - 1);
   }
}

void TimerQueue::takeFront() const {
   Run* run = fronts_.front();
   ++run->head;
   --entryCount_;
   if (run->first == run->last && run->head == run->end) {
      emptyRun(run);
      Run* last = fronts_.back();
      fronts_.pop_back();
      if (last == run) return;
      fronts_[0] = last;
   } else if (run->head == Block::capacity) {
      Block* taken = run->first;
      run->first = taken->next;
      run->head = 0;
      freeBlocks_.push_back(taken);
   }
   siftDown(0);
}

void TimerQueue::settleFront() const {
   while (!fronts_.empty()) {
      const Entry& front = fronts_.front()->front();
      TimerNotifiee* timer = front.timer;
      // The arming number tells whether the timer was armed again since the entry was written,
      // even for the same time.
      if (timer && timer->arming_ == front.key.arming && timer->timeMin_ != infiniteSeconds) {
         return;
      }
      takeFront();
      if (!timer) {
         --leftCount_;
         continue;
      }
      timer->entry_ = nullptr;
      if (timer->timeMin_ != infiniteSeconds) append(timer);
   }
}

// Blocks are reused and stay allocated for the life of the queue, so the entry_ pointers into them
// stay valid as blocks_ grows.
TimerQueue::Block* TimerQueue::newBlock() const {
   Block* block;
   if (freeBlocks_.empty()) {
      blocks_.push_back(std::make_unique<Block>());
      block = blocks_.back().get();
   } else {
      block = freeBlocks_.back();
      freeBlocks_.pop_back();
   }
   block->next = nullptr;
   return block;
}

void TimerQueue::emptyRun(Run* run) const {
   for (Block* block = run->first; block;) {
      // Stops at last rather than at a null next, because compaction can leave next of the last
      // block pointing at a recycled block.
      Block* next = block == run->last ? nullptr : block->next;
      freeBlocks_.push_back(block);
      block = next;
   }
   // tail is left as it was, so the empty run keeps its place in byTail_ and can be filled again
   // by append.
   run->first = run->last = nullptr;
   run->head = run->end = 0;
}

void TimerQueue::forEachEntry(const std::function<void(Entry&)>& f) const {
   for (Run* run : fronts_) {
      size_t i = run->head;
      for (Block* block = run->first;; block = block->next, i = 0) {
         const size_t end = block == run->last ? run->end : Block::capacity;
         for (; i < end; ++i) {
            if (block->entries[i].timer) f(block->entries[i]);
         }
         if (block == run->last) break;
      }
   }
}

void TimerQueue::compactIfMostlyLeft() {
   // With 3000 entries, 1024 left ones are tolerated and 1500 are not.
   if (leftCount_ < 1024 || 2 * leftCount_ < entryCount_) return;
   // Each run is written again from its front, without the entries that lost their
   // notifiee; the notifiees learn their entries' new places.
   std::vector<Run*> kept;
   for (Run* run : fronts_) {
      Block* to = run->first;
      size_t out = run->head;
      size_t i = run->head;
      for (Block* block = run->first;; block = block->next, i = 0) {
         const size_t end = block == run->last ? run->end : Block::capacity;
         for (; i < end; ++i) {
            const Entry entry = block->entries[i];
            if (!entry.timer) continue;
            // Writing stays at or behind reading, so the run can be packed in place.
            if (out == Block::capacity) {
               to = to->next;
               out = 0;
            }
            to->entries[out] = entry;
            entry.timer->entry_ = &to->entries[out++];
         }
         if (block == run->last) break;
      }
      if (to == run->first && out == run->head) {
         emptyRun(run);
         continue;
      }
      for (Block* block = to->next; to != run->last && block;) {
         Block* next = block == run->last ? nullptr : block->next;
         freeBlocks_.push_back(block);
         block = next;
      }
      // tail may now belong to a removed entry, yet it is still no earlier than the last kept one,
      // so appends stay in order.
      run->last = to;
      run->end = out;
      kept.push_back(run);
   }
   entryCount_ -= leftCount_;
   leftCount_ = 0;
   // The fronts moved: the heap is built again.
   fronts_.clear();
   for (Run* run : kept) {
      fronts_.push_back(run);
      siftUp(fronts_.size() - 1);
   }
}

void TimerQueue::siftUp(size_t index) const {
   heapSiftUp(fronts_, index,
              [](const Run* a, const Run* b) { return earlier(a->front().key, b->front().key); });
}

void TimerQueue::siftDown(size_t index) const {
   heapSiftDown(fronts_, index,
                [](const Run* a, const Run* b) { return earlier(a->front().key, b->front().key); });
}

TimerNotifiee::~TimerNotifiee() {
   // Leave the queue while this is still a TimerNotifiee; the base's destructor would
   // unregister too late to be recognised.
   isRegisteredNotifieeIs(false);
   if (queue_) queue_->remove(this);
   queue_ = nullptr;
   // From here on notifieeIs ignores this object, so the base destructor's unregistering cannot
   // cast it to a timer.
   kivIsTimerNotifieeIs(false);
}

// If the deadline is now infinite, the timer must have been armed before the move, or armed_ would
// be counted down once too often.
void TimerQueue::deadlineMoved(TimerNotifiee* timer, bool wasArmed) {
   if (timer->timeMin_ != infiniteSeconds) placed(timer, wasArmed);
   else disarmed();
}

TimerNotifiee::Deadline TimerNotifiee::deadlineOnJoining() {
   return timeMin_ == infiniteSeconds ? Deadline{} : deadlineFor(timeMin_, nullptr);
}

void TimerNotifiee::timeMinIs(Seconds time, const Seconds* now) {
   // NaN would pass as armed, since it differs from infinity, and would break the ordering of
   // keys.
   if (std::isnan(time)) time = infiniteSeconds;
   const bool wasArmed = timeMin_ != infiniteSeconds;
   timeMin_ = time;
   if (!queue_) return;
   if (time != infiniteSeconds) queue_->armedIs(this, wasArmed, now);
   else if (wasArmed) queue_->disarmed();
}

} // namespace Kiv
