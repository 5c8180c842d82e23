// The host's activity loop: the platform's loop (deferred work, timer wheels, readable
// descriptors) woken by a timerfd at its next deadline, and the signals it handles as
// descriptors too (signalfd), so that they are taken between two turns, never inside one.
// SIGTERM and SIGINT stop the loop; SIGHUP asks for a reload.
#pragma once
#include <functional>

namespace Host {

class HostLoop {
public:
   HostLoop();
   ~HostLoop();
   HostLoop(const HostLoop&) = delete;
   HostLoop& operator=(const HostLoop&) = delete;

   // False when the descriptors could not be made; `error()` says why.
   bool ok() const { return timerFd_ >= 0 && signalFd_ >= 0; }
   const char* error() const { return error_; }

   void reloadHandlerIs(std::function<void()> handler) { onReload_ = std::move(handler); }
   // Runs after every turn (status writers, changes to push out).
   void afterTurnIs(std::function<void()> handler) { afterTurn_ = std::move(handler); }

   // Runs until a stop signal or stop(); returns the signal that stopped it (0 for stop()).
   int run();
   void stop() { stopped_ = true; }
   // One wait of at most `maxWaitSeconds`, then the work due.
   void turn(double maxWaitSeconds);

private:
   void armTimer();
   void onSignal();

   int timerFd_ = -1;
   int signalFd_ = -1;
   const char* error_ = "";
   bool stopped_ = false;
   int stopSignal_ = 0;
   std::function<void()> onReload_;
   std::function<void()> afterTurn_;
};

} // namespace Host
