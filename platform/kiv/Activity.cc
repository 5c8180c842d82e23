#include "kiv/Activity.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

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
   auto it = std::find(timeSources_.begin(), timeSources_.end(), source);
   if (registered && it == timeSources_.end()) timeSources_.push_back(source);
   if (!registered && it != timeSources_.end()) {
      timeSources_.erase(it);
      ++timeSourcesLeft_;
   }
}

Seconds ActivityManager::nextDeadline() const {
   Seconds next = infiniteSeconds;
   for (TimeSource* s : timeSources_) next = std::min(next, s->nextDeadline());
   return next;
}

bool ActivityManager::runPending() {
   for (int turn = 0; turn < turnLimit; ++turn) {
      // Deferred work first, one batch a turn, so that notifiees waking each other
      // forever are bounded like timers re-arming forever.
      if (defaultSm_->deferredCount() != 0) {
         defaultSm_->runDeferred();
         continue;
      }
      Seconds t = clock_->now();
      if (nextDeadline() > t) return true;
      // A source may leave (or be destroyed) while another one runs: it is looked for
      // only then. One with nothing due has nothing to fire, so a turn costs one look at
      // each source rather than a search per source.
      auto sources = timeSources_;
      const U64 leftBefore = timeSourcesLeft_;
      for (TimeSource* s : sources) {
         if (timeSourcesLeft_ != leftBefore &&
             std::find(timeSources_.begin(), timeSources_.end(), s) == timeSources_.end()) {
            continue;
         }
         if (s->nextDeadline() <= t) s->timeIs(t);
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
   int timeoutMs = wait <= 0 ? 0 : int(std::ceil(std::min(wait, 3600.0) * 1000));
   if (epollFd_ >= 0 && !readers_.empty()) {
      epoll_event events[32];
      int n = epoll_wait(epollFd_, events, 32, timeoutMs);
      for (int i = 0; i < n; ++i) {
         auto it = readers_.find(events[i].data.fd);
         if (it != readers_.end()) {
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
   auto sources = std::move(timeSources_);
   timeSources_.clear();
   ++timeSourcesLeft_;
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
   static ActivityManager* manager = new ActivityManager; // lives for the process
   return manager;
}

} // namespace Kiv
