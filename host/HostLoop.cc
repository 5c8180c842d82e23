#include "host/HostLoop.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cmath>

#include "kiv/Activity.h"

namespace Host {

HostLoop::HostLoop() {
   sigset_t signals;
   sigemptyset(&signals);
   for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
   // Blocked, so that they wait in the signalfd instead of interrupting the loop.
   sigprocmask(SIG_BLOCK, &signals, nullptr);
   signal(SIGPIPE, SIG_IGN);
   signalFd_ = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
   if (signalFd_ < 0) error_ = "signalfd failed";
   // The platform's monotonic clock is CLOCK_MONOTONIC, so its deadlines are absolute
   // times on this timer.
   timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
   if (timerFd_ < 0) error_ = "timerfd_create failed";
   if (!ok()) return;
   Kiv::ActivityManager* am = Kiv::activityManager();
   am->fdReaderIs(signalFd_, [this] { onSignal(); });
   am->fdReaderIs(timerFd_, [this] {
      U64 expirations;
      while (read(timerFd_, &expirations, sizeof expirations) > 0) {
      }
   });
}

HostLoop::~HostLoop() {
   Kiv::ActivityManager* am = Kiv::activityManager();
   for (int fd : {timerFd_, signalFd_}) {
      if (fd < 0) continue;
      am->fdReaderDel(fd);
      close(fd);
   }
}

void HostLoop::armTimer() {
   Kiv::Seconds next = Kiv::activityManager()->nextDeadline();
   itimerspec spec{};
   if (next != Kiv::infiniteSeconds) {
      // 0 disarms: a deadline already passed still needs a wake-up.
      if (next <= 0) next = 1e-9;
      spec.it_value.tv_sec = time_t(next);
      spec.it_value.tv_nsec = long((next - std::floor(next)) * 1e9);
      if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
   }
   timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void HostLoop::onSignal() {
   signalfd_siginfo info;
   while (read(signalFd_, &info, sizeof info) == ssize_t(sizeof info)) {
      if (info.ssi_signo == SIGHUP) {
         if (onReload_) onReload_();
      } else {
         stopSignal_ = int(info.ssi_signo);
         stopped_ = true;
      }
   }
}

void HostLoop::turn(double maxWaitSeconds) {
   Kiv::ActivityManager* am = Kiv::activityManager();
   am->runPending();
   armTimer();
   am->runOnce(maxWaitSeconds);
   if (afterTurn_) afterTurn_();
}

int HostLoop::run() {
   stopped_ = false;
   stopSignal_ = 0;
   // The timerfd wakes the wait at the next deadline; the bound only covers a deadline
   // that moves earlier while a descriptor's callback runs outside the loop.
   while (!stopped_) turn(1.0);
   return stopSignal_;
}

} // namespace Host
