#include "kiv/Clock.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "kiv/Activity.h"

namespace Kiv {

Seconds MonotonicClock::now() const {
   timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return Seconds(ts.tv_sec) + Seconds(ts.tv_nsec) * 1e-9;
}

TimerQueue::~TimerQueue() {
   for (const Entry& e : heap_) {
      e.timer->heapIndex_ = notQueued;
      e.timer->queue_ = nullptr;
   }
   heap_.clear();
   activityManager()->timeSourceIs(this, false);
}

void TimerQueue::notifieeIs(PtrInterface::NotifieeConst* notifiee, bool registered) {
   // Null while the notifiee is past its own TimerNotifiee part in destruction.
   auto* timer = dynamic_cast<TimerNotifiee*>(notifiee);
   if (!timer) return;
   if (registered) {
      if (timer->queue_ == this) return;
      timer->queue_ = this;
      if (timer->timeMin_ != infiniteSeconds) armedIs(timer);
   } else if (timer->queue_ == this) {
      remove(timer);
      timer->queue_ = nullptr;
   }
}

Seconds TimerQueue::nextDeadline() const {
   settleFront();
   return heap_.empty() ? infiniteSeconds : heap_.front().time;
}

void TimerQueue::timeIs(Seconds now) {
   if (heap_.empty()) return;
   Ptr<PtrInterface> keepOwner(owner_);
   const U64 armedBeforeThisTurn = nextArming_;
   const bool limited = processTimeLimit_ > 0;
   const Seconds started = limited ? Kiv::now() : 0;
   for (;;) {
      settleFront();
      if (heap_.empty()) break;
      TimerNotifiee* timer = heap_.front().timer;
      if (timer->timeMin_ > now || timer->arming_ >= armedBeforeThisTurn) break;
      Ptr<TimerNotifiee> keep(timer);
      remove(timer);
      timer->timeMin_ = infiniteSeconds;
      try {
         timer->onTime();
      } catch (const std::exception& e) {
         timer->onNotificationException(e);
      }
      if (limited && Kiv::now() - started >= processTimeLimit_) break;
   }
}

void TimerQueue::deadlineDelAll() {
   for (const Entry& e : heap_) {
      e.timer->heapIndex_ = notQueued;
      e.timer->timeMin_ = infiniteSeconds;
   }
   heap_.clear();
}

Seconds TimerQueue::nextTickAfter(Seconds now) const {
   if (tick_ <= 0) return now;
   Seconds boundary = (std::floor(now / tick_) + 1) * tick_;
   if (boundary - now < tickTolerance) boundary += tick_;
   return boundary;
}

void TimerQueue::armedIs(TimerNotifiee* timer) {
   // Without the tick, a timer re-armed for the present from its own expiry would fire on
   // every turn of the loop and never let time pass.
   // The next boundary is at most a tick (and the tolerance) away: a later time, the common
   // case, needs no division.
   if (tick_ > 0) {
      const Seconds now = Kiv::now();
      if (timer->timeMin_ <= now + tick_ + tickTolerance) {
         timer->timeMin_ = std::max(timer->timeMin_, nextTickAfter(now));
      }
   }
   timer->arming_ = nextArming_++;
   const Entry entry{timer->timeMin_, timer->arming_, timer};
   if (timer->heapIndex_ == notQueued) {
      if (heap_.empty()) activityManager()->timeSourceIs(this, true);
      heap_.push_back(entry);
      timer->heapIndex_ = heap_.size() - 1;
      siftUp(timer->heapIndex_);
   } else if (earlier(entry, heap_[timer->heapIndex_])) {
      heap_[timer->heapIndex_] = entry;
      siftUp(timer->heapIndex_);
   }
   // Otherwise the entry keeps its earlier key until settleFront reaches it.
}

void TimerQueue::remove(TimerNotifiee* timer) {
   size_t index = timer->heapIndex_;
   if (index == notQueued) return;
   timer->heapIndex_ = notQueued;
   const Entry last = heap_.back();
   heap_.pop_back();
   if (last.timer != timer) {
      place(index, last);
      siftUp(index);
      siftDown(last.timer->heapIndex_);
   }
   if (heap_.empty()) activityManager()->timeSourceIs(this, false);
}

void TimerQueue::settleFront() const {
   while (!heap_.empty()) {
      Entry& front = heap_.front();
      TimerNotifiee* timer = front.timer;
      if (front.arming == timer->arming_) return;
      front.time = timer->timeMin_;
      front.arming = timer->arming_;
      siftDown(0);
   }
}

void TimerQueue::place(size_t index, const Entry& entry) const {
   heap_[index] = entry;
   entry.timer->heapIndex_ = index;
}

void TimerQueue::siftUp(size_t index) {
   const Entry entry = heap_[index];
   while (index > 0) {
      size_t parent = (index - 1) / 2;
      if (!earlier(entry, heap_[parent])) break;
      place(index, heap_[parent]);
      index = parent;
   }
   place(index, entry);
}

void TimerQueue::siftDown(size_t index) const {
   const Entry entry = heap_[index];
   const size_t size = heap_.size();
   for (;;) {
      size_t child = 2 * index + 1;
      if (child >= size) break;
      if (child + 1 < size && earlier(heap_[child + 1], heap_[child])) ++child;
      if (!earlier(heap_[child], entry)) break;
      place(index, heap_[child]);
      index = child;
   }
   place(index, entry);
}

TimerNotifiee::~TimerNotifiee() {
   // Leave the queue while this is still a TimerNotifiee; the base's destructor would
   // unregister too late to be recognised.
   isRegisteredNotifieeIs(false);
   if (queue_) queue_->remove(this);
   queue_ = nullptr;
}

void TimerNotifiee::timeMinIs(Seconds time) {
   if (std::isnan(time)) time = infiniteSeconds;
   timeMin_ = time;
   if (!queue_) return;
   if (time == infiniteSeconds) queue_->remove(this);
   else queue_->armedIs(this);
}

} // namespace Kiv
