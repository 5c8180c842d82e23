/*
 * Sends each state as one datagram to the socket the environment names. The constructor reads the
 * environment once; without a usable path the socket name stays empty and the interval zero, so
 * later calls do nothing.
 */
#include "host/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kiv/Clock.h"

namespace Host {

ServiceNotify::ServiceNotify() {
   const char* path = getenv("NOTIFY_SOCKET");
   if (!path || (path[0] != '/' && path[0] != '@')) return;
   socket_ = path;
   const char* usec = getenv("WATCHDOG_USEC");
   const char* pid = getenv("WATCHDOG_PID");
   // The watchdog is this process's unless it names another.
   if (usec && (!pid || atol(pid) == long(getpid()))) watchdogInterval_ = atof(usec) / 1e6;
}

void ServiceNotify::turned() {
   if (watchdogInterval_ <= 0) return;
   double now = Kiv::now();
   // With WATCHDOG_USEC=30000000 the interval is 30 s, so a message goes out once 15 s have
   // passed.
   if (now - lastFed_ < watchdogInterval_ / 2) return;
   lastFed_ = now;
   send("WATCHDOG=1");
}

void ServiceNotify::send(const char* state) {
   if (socket_.empty() || socket_.size() >= sizeof(sockaddr_un::sun_path)) return;
   sockaddr_un address{};
   address.sun_family = AF_UNIX;
   memcpy(address.sun_path, socket_.data(), socket_.size());
   // An abstract socket's name starts with a NUL byte.
   if (address.sun_path[0] == '@') address.sun_path[0] = 0;
   int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
   if (fd < 0) return;
   // The length stops at the name's last byte, because trailing zeros would count as part of an
   // abstract name.
   sendto(fd, state, strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
          socklen_t(offsetof(sockaddr_un, sun_path) + socket_.size()));
   close(fd);
}

} // namespace Host
