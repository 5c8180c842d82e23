// The control socket: a Unix stream socket readable only by root (mode 0600), one
// request line per connection ("show", "show json", "recover IFACE"), answered with the
// text and closed.
//
// It never makes the loop that sends the BPDUs wait for a client: every descriptor is
// non-blocking, a request line is at most `maxRequest` bytes, the answer goes out as fast
// as the client reads it, and a client that has not sent its line and read the whole
// answer within `clientDeadline` of connecting is dropped. At most `maxClients` are
// served at once; one more is turned away with an error line.
#pragma once
#include <functional>
#include <map>
#include <string>

#include "host/HostTimer.h"

namespace Host {

class ControlSocket {
public:
   typedef std::function<std::string(const std::string& request)> Handler;
   static constexpr Kiv::Seconds clientDeadline = 5;
   static constexpr size_t maxRequest = 256;
   static constexpr size_t maxClients = 16;

   ControlSocket(std::string path, Handler handler);
   ~ControlSocket();
   ControlSocket(const ControlSocket&) = delete;
   ControlSocket& operator=(const ControlSocket&) = delete;

   // False with `error()` when the socket cannot be made.
   bool open();
   const std::string& error() const { return error_; }
   // The clients being served (connected, not yet answered in full nor dropped).
   size_t clients() const { return clients_.size(); }

private:
   struct Client {
      std::string request;
      std::string answer;
      size_t sent = 0;
      bool answering = false;
      Kiv::Seconds deadline = 0;
   };

   void onConnection();
   void onClientEvents();
   // False once the client is done with, answered or not.
   bool serve(int fd, Client& client);
   void watch(int fd, bool writing);
   void drop(int fd);
   void onDeadline();
   void armDeadline();

   std::string path_;
   Handler handler_;
   int fd_ = -1;
   // The clients' own epoll set, readable on the loop's when one of them is ready.
   int clientsFd_ = -1;
   std::map<int, Client> clients_;
   HostTimer deadline_;
   std::string error_;
};

// Sends one request to the socket at `path` and reads the answer to its end, however long;
// false with the reason in `answer` when no host answers. `cut`, when given, says why the
// answer may be only a part of one (empty when it is whole).
bool controlRequest(const std::string& path, const std::string& request, std::string& answer,
                    std::string* cut = nullptr);

// Writes `text` to `path` through a temporary file and a rename, so that a reader sees
// the old or the new contents, never a part.
bool writeFileAtomically(const std::string& path, const std::string& text);

} // namespace Host
