/*
 * Runs queued notifications, timers and descriptor callbacks on one loop. Time sources sit in a
 * heap ordered by dueFrom_, a lower bound on their real deadline that is corrected when a source
 * is asked. runPending empties the deferred queue first, then makes a turn over the due sources in
 * registration order, and repeats until neither has work. advance drives this with a fake clock,
 * and runOnce with a real wait between two runs. Handlers may register, remove or destroy sources
 * in mid-turn, so the turn state is linked from turn_ and updated by timeSourceIs and
 * earlierDeadlineIs.
 */
#include "kiv/Activity.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kiv/Heap.h"

namespace Kiv {

Seconds now() { return activityManager()->clock()->now(); }

void ActivitySm::deferredIs(const Ptr<PtrInterface::NotifieeConst>& notifiee) {
   deferred_.push_back(notifiee);
}

void ActivitySm::clear() {
   // Releasing a dropped notifiee can run a destructor that queues another one: that
   // goes into the emptied queue and is dropped on the next round.
   while (!deferred_.empty()) {
      std::deque<Ptr<PtrInterface::NotifieeConst>> dropped;
      dropped.swap(deferred_);
      for (auto& n : dropped) n->kivDropPending();
   }
}

size_t ActivitySm::runDeferred() {
   // The count is fixed on entry: with three queued and the first one queuing a fourth, three are
   // delivered and the fourth waits.
   const size_t due = deferred_.size();
   size_t delivered = 0;
   while (delivered < due) {
      Ptr<PtrInterface::NotifieeConst> n = std::move(deferred_.front());
      deferred_.pop_front();
      n->kivDeliver(nullptr);
      ++delivered;
   }
   return delivered;
}

ActivityManager::ActivityManager()
    : clock_(adopt<Clock>(new MonotonicClock)), defaultSm_(adopt(new ActivitySm)) {}

ActivityManager::~ActivityManager() {
   if (epollFd_ >= 0) close(epollFd_);
}

FakeClock* ActivityManager::fakeClockIs() {
   if (!fakeClock_) {
      auto fake = adopt(new FakeClock);
      fakeClock_ = fake.ptr();
      clock_ = fake;
   }
   return fakeClock_;
}

void ActivityManager::timeSourceIs(TimeSource* source, bool registered) {
   const bool known = source->heapIndex_ != TimeSource::notRegistered;
   if (registered == known) return;
   if (registered) {
      source->registration_ = nextRegistration_++;
      // Nothing is known of its deadlines: the next look finds them.
      source->dueFrom_ = -infiniteSeconds;
      source->heapIndex_ = byDue_.size();
      byDue_.push_back(source);
      siftUp(source->heapIndex_);
      for (Turn* turn = turn_; turn; turn = turn->outer) aheadIs(*turn, source);
      return;
   }
   const size_t index = source->heapIndex_;
   TimeSource* last = byDue_.back();
   byDue_.pop_back();
   if (last != source) {
      byDue_[index] = last;
      last->heapIndex_ = index;
      heapMoved(index);
   }
   source->heapIndex_ = TimeSource::notRegistered;
   source->dueFrom_ = -infiniteSeconds;
   // A source that leaves may be about to be destroyed, so no turn, outer ones included, may keep
   // a pointer to it.
   for (Turn* turn = turn_; turn; turn = turn->outer) {
      std::erase_if(turn->ahead, [source](const auto& entry) { return entry.second == source; });
   }
   // Remembers the place for a source that leaves and returns within the turn. Number 3 that comes
   // back as 6 keeps place 3: it can rejoin if the turn has reached 2, and waits if it has reached
   // 4.
   if (turn_ && source->registration_ < turn_->registeredBefore) {
      source->turnLeft_ = turn_->id;
      source->placeLeft_ = source->registration_;
   }
}

void TimeSource::earlierDeadlineIs(Seconds time) const {
   // Only the manager's bookkeeping changes: the source itself is not touched.
   activityManager()->earlierDeadlineIs(const_cast<TimeSource*>(this), time);
}

TimeSource::~TimeSource() {
   if (heapIndex_ != notRegistered) activityManager()->timeSourceIs(this, false);
}

void ActivityManager::earlierDeadlineIs(TimeSource* source, Seconds time) {
   if (source->heapIndex_ == TimeSource::notRegistered) return;
   source->dueFrom_ = time;
   siftUp(source->heapIndex_);
   for (Turn* turn = turn_; turn; turn = turn->outer) {
      if (time <= turn->now) aheadIs(*turn, source);
   }
}

U64 ActivityManager::placeIn(const TimeSource* source, const Turn& turn) {
   // Registered since before the turn began; else it left during the turn and came back.
   if (source->registration_ < turn.registeredBefore) return source->registration_;
   return source->turnLeft_ == turn.id ? source->placeLeft_ : 0;
}

void ActivityManager::aheadIs(Turn& turn, TimeSource* source) {
   const U64 place = placeIn(source, turn);
   if (place == 0 || place <= turn.reached) return;
   auto it = std::lower_bound(turn.ahead.begin(), turn.ahead.end(), place,
                              [](const auto& entry, U64 p) { return entry.first > p; });
   if (it != turn.ahead.end() && it->first == place) return;
   turn.ahead.insert(it, {place, source});
}

Seconds ActivityManager::nextDeadline() const {
   while (!byDue_.empty()) {
      TimeSource* top = byDue_.front();
      const Seconds next = top->nextDeadline();
      // Asking a source may change the heap; if another is on top now, its bound has to be looked
      // at first.
      if (byDue_.empty() || byDue_.front() != top) continue;
      // The answer is no later than the bound and the others' bounds are no earlier, so nothing
      // can beat it. With bounds 1 and 3, a first source answering 5 sinks to 5, and the second,
      // answering 3, gives the result.
      if (next <= top->dueFrom_) {
         top->dueFrom_ = next;
         return next;
      }
      top->dueFrom_ = next;
      siftDown(0);
   }
   return infiniteSeconds;
}

void ActivityManager::dueSourcesTo(size_t index, Seconds now,
                                   std::vector<std::pair<U64, TimeSource*>>* out) const {
   // Children are never due from earlier than their parent, so a parent that is not due rules out
   // its whole subtree.
   if (index >= byDue_.size() || byDue_[index]->dueFrom_ > now) return;
   out->emplace_back(byDue_[index]->registration_, byDue_[index]);
   dueSourcesTo(2 * index + 1, now, out);
   dueSourcesTo(2 * index + 2, now, out);
}

void ActivityManager::heapMoved(size_t index) const {
   if (index > 0 && byDue_[index]->dueFrom_ < byDue_[(index - 1) / 2]->dueFrom_) siftUp(index);
   else siftDown(index);
}

bool ActivityManager::dueEarlier(const TimeSource* a, const TimeSource* b) {
   return a->dueFrom_ < b->dueFrom_;
}

void ActivityManager::heapPlaced(TimeSource* source, size_t index) { source->heapIndex_ = index; }

void ActivityManager::siftUp(size_t index) const {
   heapSiftUp(byDue_, index, dueEarlier, heapPlaced);
}

void ActivityManager::siftDown(size_t index) const {
   heapSiftDown(byDue_, index, dueEarlier, heapPlaced);
}

bool ActivityManager::runPending() {
   for (int turn = 0; turn < turnLimit; ++turn) {
      // Deferred work first, one batch a turn, so that notifiees waking each other
      // forever are bounded like timers re-arming forever.
      if (defaultSm_->deferredCount() != 0) {
         defaultSm_->runDeferred();
         continue;
      }
      const Seconds t = clock_->now();
      if (nextDeadline() > t) return true;
      // Only the sources whose deadline may have come are looked at, in the order they
      // registered; one that leaves (or is destroyed) meanwhile is dropped from the turn,
      // and one whose deadline comes meanwhile joins it, unless the turn is past its place.
      Turn current{t, nextTurn_++, nextRegistration_, 0, std::move(spareAhead_), turn_};
      current.ahead.clear();
      dueSourcesTo(0, t, &current.ahead);
      if (current.ahead.size() > 1) {
         std::sort(current.ahead.begin(), current.ahead.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
      }
      turn_ = &current;
      // Runs also when a handler throws, so turn_ cannot be left pointing at a dead stack object.
      struct Closing {
         ActivityManager& manager;
         Turn& turn;
         ~Closing() {
            manager.turn_ = turn.outer;
            if (turn.ahead.capacity() > manager.spareAhead_.capacity()) {
               manager.spareAhead_ = std::move(turn.ahead);
            }
         }
      } closing{*this, current};
      while (!current.ahead.empty()) {
         const auto [place, source] = current.ahead.back();
         current.ahead.pop_back();
         // Set before the source runs: one that disarms and re-arms in its own handler is then
         // past its place and waits for the next turn.
         current.reached = place;
         const Seconds next = source->nextDeadline();
         if (source->heapIndex_ != TimeSource::notRegistered && next > source->dueFrom_) {
            source->dueFrom_ = next;
            siftDown(source->heapIndex_);
         }
         // The source may be destroyed by its handler, so nothing here touches it afterwards.
         if (next <= t) source->timeIs(t);
      }
   }
   ++turnLimitHits_;
   fprintf(stderr, "activity loop: still busy after %d turns at time %.6f; giving up this run\n",
           turnLimit, clock_->now());
   return false;
}

void ActivityManager::advance(Seconds delta) {
   FakeClock* fake = fakeClockIs();
   const Seconds target = fake->now() + delta;
   if (!runPending()) return;
   // From 10 with a delta of 5 and timers at 12 and 14, the clock stops at 12, 14 and 15.
   for (;;) {
      Seconds next = nextDeadline();
      if (next > target + advanceTolerance) break;
      // Each timer sees the clock at its own deadline; the clock never goes back.
      if (next > fake->now()) fake->nowIs(next);
      if (!runPending()) return;
   }
   if (target > fake->now()) fake->nowIs(target);
   runPending();
}

bool ActivityManager::advanceUntil(const std::function<bool()>& done, Seconds limit, Seconds step) {
   FakeClock* fake = fakeClockIs();
   Seconds end = fake->now() + limit;
   runPending();
   // step must be positive or the clock would stand still. With a limit of 0.12 and a step of 0.05
   // the clock moves by 0.05, 0.05 and 0.02, and done is asked after each.
   while (!done()) {
      if (fake->now() >= end) return false;
      advance(std::min(step, end - fake->now()));
   }
   return true;
}

bool ActivityManager::fdReaderIs(int fd, std::function<void()> onReadable) {
   if (epollFd_ < 0) epollFd_ = epoll_create1(EPOLL_CLOEXEC);
   if (epollFd_ < 0) {
      fprintf(stderr, "activity: epoll_create1 failed: %s\n", strerror(errno));
      return false;
   }
   epoll_event ev{};
   ev.events = EPOLLIN;
   ev.data.fd = fd;
   // A closed descriptor normally leaves epoll by itself but stays in readers_, so the reader is
   // to be deleted before the descriptor is closed.
   bool known = readers_.count(fd) != 0;
   // A descriptor epoll refuses would never be read: say so rather than keep a reader
   // that can never run.
   if (epoll_ctl(epollFd_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) {
      fprintf(stderr, "activity: cannot watch descriptor %d: %s\n", fd, strerror(errno));
      if (known) fdReaderDel(fd);
      return false;
   }
   readers_[fd] = std::move(onReadable);
   return true;
}

void ActivityManager::fdReaderDel(int fd) {
   if (readers_.erase(fd) && epollFd_ >= 0) epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

void ActivityManager::runOnce(Seconds maxWait) {
   runPending();
   Seconds wait = std::min(maxWait, nextDeadline() - clock_->now());
   // Rounding up avoids waking just before the deadline and spinning: 0.0004 s becomes 1 ms. The
   // cap of 3600 s keeps the microseconds passed to usleep at 3.6e9, within 32 unsigned bits.
   int timeoutMs = wait <= 0 ? 0 : int(std::ceil(std::min(wait, 3600.0) * 1000));
   if (epollFd_ >= 0 && !readers_.empty()) {
      epoll_event events[32];
      int n = epoll_wait(epollFd_, events, 32, timeoutMs);
      for (int i = 0; i < n; ++i) {
         // An earlier callback of this batch may have removed this reader, hence the fresh lookup.
         auto it = readers_.find(events[i].data.fd);
         if (it != readers_.end()) {
            // The copy keeps the function alive if it deletes or replaces its own reader while
            // running.
            auto callback = it->second;
            callback();
         }
      }
   } else if (timeoutMs > 0) {
      usleep(useconds_t(timeoutMs) * 1000);
   }
   runPending();
}

void ActivityManager::run() {
   stop_ = false;
   while (!stop_) runOnce(1.0);
}

void ActivityManager::reset() {
   defaultSm_->clear();
   // A source left holding deadlines would never register again, and so never fire.
   auto sources = std::move(byDue_);
   byDue_.clear();
   for (Turn* turn = turn_; turn; turn = turn->outer) turn->ahead.clear();
   // The sources are all marked as unregistered before the first one drops its deadlines, so code
   // run by that cannot use an index into the emptied heap.
   for (TimeSource* s : sources) {
      s->heapIndex_ = TimeSource::notRegistered;
      s->dueFrom_ = -infiniteSeconds;
   }
   for (TimeSource* s : sources) s->deadlineDelAll();
   for (auto& [fd, cb] : readers_) {
      if (epollFd_ >= 0) epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
   }
   readers_.clear();
   clock_ = adopt<Clock>(new MonotonicClock);
   fakeClock_ = nullptr;
   deferAllNotificationsIs(false);
   stop_ = false;
   turnLimitHits_ = 0;
}

ActivityManager* activityManager() {
   // Not being destroyed lets time sources that go away at process exit still unregister.
   static ActivityManager* manager = new ActivityManager; // lives for the process
   return manager;
}

} // namespace Kiv
