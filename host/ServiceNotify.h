// The service manager's readiness and watchdog protocol (systemd's sd_notify, on the
// datagram socket $NOTIFY_SOCKET names): the host says it is ready once it runs, and
// keeps the watchdog ($WATCHDOG_USEC) fed from its loop, so that a host whose loop
// stalls is killed, which also ends its nft session (see host/BridgeGuard.h).
#pragma once
#include <string>

namespace Host {

class ServiceNotify {
public:
   // Reads the environment; does nothing without $NOTIFY_SOCKET.
   ServiceNotify();
   void ready() { send("READY=1"); }
   // From every loop turn: feeds the watchdog at half its interval.
   void turned();

private:
   void send(const char* state);
   std::string socket_;
   double watchdogInterval_ = 0;
   double lastFed_ = 0;
};

} // namespace Host
