/*
 * Answers one-line requests on a Unix socket from the activity loop without blocking on a client,
 * and holds the blocking client side that asks them. open() claims the path and registers two
 * readers, one for new connections and one for an epoll set that gathers the clients. serve()
 * collects a request up to its newline, gets one answer and sends it as the socket takes it; then
 * the connection closes. One timer, set to the earliest client deadline, drops those that take too
 * long.
 */
#include "host/ControlSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "kiv/Activity.h"

namespace Host {

namespace {

bool addressOf(const std::string& path, sockaddr_un& addr) {
   addr = sockaddr_un{};
   addr.sun_family = AF_UNIX;
   // An equal length is refused too, because the terminating zero needs a byte: a 108-byte
   // sun_path takes a path of at most 107.
   if (path.size() >= sizeof addr.sun_path) return false;
   memcpy(addr.sun_path, path.c_str(), path.size() + 1);
   return true;
}

// Reads until end of file, waiting at most `timeoutMs` for each part; false when it
// stopped before (no more came, or the read failed). For the client side only: it blocks.
bool readToEnd(int fd, int timeoutMs, std::string& text) {
   char buffer[65536];
   for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return false;
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n == 0) return true;
      if (n < 0) {
         if (errno == EINTR) continue;
         return false;
      }
      text.append(buffer, size_t(n));
   }
}

void writeAll(int fd, const std::string& text) {
   size_t done = 0;
   while (done < text.size()) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += size_t(n);
   }
}

} // namespace

ControlSocket::ControlSocket(std::string path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)), deadline_([this] { onDeadline(); }) {}

// Clients go first, while drop() can still take them out of the epoll set.
ControlSocket::~ControlSocket() {
   while (!clients_.empty()) drop(clients_.begin()->first);
   Kiv::ActivityManager* am = Kiv::activityManager();
   if (clientsFd_ >= 0) {
      am->fdReaderDel(clientsFd_);
      close(clientsFd_);
   }
   if (fd_ < 0) return;
   am->fdReaderDel(fd_);
   close(fd_);
   unlink(path_.c_str());
}

bool ControlSocket::open() {
   sockaddr_un addr;
   if (!addressOf(path_, addr)) {
      error_ = path_ + ": path too long for a socket";
      return false;
   }
   fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
   // An epoll descriptor becomes readable when one of its members is ready, so a single reader on
   // the loop covers all the clients.
   clientsFd_ = epoll_create1(EPOLL_CLOEXEC);
   if (fd_ < 0 || clientsFd_ < 0) {
      error_ = path_ + ": " + strerror(errno);
      return false;
   }
   // A socket left by a host that died is replaced; one a live host answers on is not.
   std::string ignored;
   // Without `cut`, controlRequest() returns true once it has connected, whatever came back, so
   // even a host too busy to answer keeps its socket.
   if (controlRequest(path_, "ping", ignored)) {
      error_ = path_ + ": another stp-host answers there";
      return false;
   }
   unlink(path_.c_str());
   // The mask denies group and others from the moment bind creates the file, before chmod runs. It
   // belongs to the whole process, so it is put back at once.
   mode_t old = umask(077);
   int bound = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
   umask(old);
   if (bound != 0 || chmod(path_.c_str(), 0600) != 0 || listen(fd_, int(maxClients)) != 0) {
      error_ = path_ + ": " + strerror(errno);
      return false;
   }
   Kiv::ActivityManager* am = Kiv::activityManager();
   return am->fdReaderIs(fd_, [this] { onConnection(); }) &&
          am->fdReaderIs(clientsFd_, [this] { onClientEvents(); });
}

void ControlSocket::onConnection() {
   for (;;) {
      int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      // Only root may read the status, whatever the socket file's mode says. The error
      // line fits any socket buffer: a write that does not go through is no loss.
      ucred cred{};
      socklen_t length = sizeof cred;
      const char* refusal = nullptr;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != 0) {
         refusal = "error: only root may ask\n";
      } else if (clients_.size() >= maxClients) {
         refusal = "error: too many clients, try again\n";
      }
      if (refusal) {
         ssize_t ignored = write(fd, refusal, strlen(refusal));
         (void)ignored;
         close(fd);
         continue;
      }
      Client& client = clients_[fd];
      // Set once and not extended by traffic, so a client that trickles bytes cannot hold its
      // place for longer.
      client.deadline = Kiv::now() + clientDeadline;
      watch(fd, false);
      armDeadline();
   }
}

void ControlSocket::watch(int fd, bool writing) {
   epoll_event ev{};
   ev.events = writing ? EPOLLOUT : EPOLLIN;
   ev.data.fd = fd;
   // A new client is not in the set yet, so the modification fails and it is added; later calls
   // only switch the direction.
   if (epoll_ctl(clientsFd_, EPOLL_CTL_MOD, fd, &ev) != 0) {
      epoll_ctl(clientsFd_, EPOLL_CTL_ADD, fd, &ev);
   }
}

void ControlSocket::onClientEvents() {
   epoll_event events[16];
   // The zero timeout collects what is ready and returns. Clients beyond the 16 stay ready in the
   // set for a later call.
   int n = epoll_wait(clientsFd_, events, 16, 0);
   for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      auto it = clients_.find(fd);
      if (it == clients_.end()) continue;
      if (!serve(fd, it->second)) drop(fd);
   }
}

// True keeps the client for another event; false has the caller drop it, after a full answer as
// well as after a failure.
bool ControlSocket::serve(int fd, Client& client) {
   if (!client.answering) {
      char buffer[maxRequest];
      // The length read is the room left, so a request cannot outgrow maxRequest. It is not zero
      // here, as a full request has already been answered; a zero-length read would look like end
      // of file.
      ssize_t n = read(fd, buffer, maxRequest - client.request.size());
      if (n == 0) return false;
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      client.request.append(buffer, size_t(n));
      size_t nl = client.request.find('\n');
      if (nl == std::string::npos) {
         if (client.request.size() < maxRequest) return true;
         // The newline takes one of the maxRequest bytes, hence the limit of one less in the
         // message.
         client.answer =
             "error: request longer than " + std::to_string(maxRequest - 1) + " bytes\n";
      } else {
         // What follows the newline is discarded: a connection carries one request.
         client.request.resize(nl);
         client.answer = client.request == "ping" ? "pong\n" : handler_(client.request);
      }
      client.answering = true;
      // From now on the client waits for room to write. The first send is tried right below,
      // without waiting for that event.
      watch(fd, true);
   }
   while (client.sent < client.answer.size()) {
      // MSG_NOSIGNAL turns a client that has gone into an error here, where SIGPIPE could end the
      // whole host. `sent` keeps the place between events.
      ssize_t n = send(fd, client.answer.data() + client.sent, client.answer.size() - client.sent,
                       MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      client.sent += size_t(n);
   }
   return false;
}

void ControlSocket::drop(int fd) {
   epoll_ctl(clientsFd_, EPOLL_CTL_DEL, fd, nullptr);
   close(fd);
   clients_.erase(fd);
}

void ControlSocket::onDeadline() {
   Kiv::Seconds now = Kiv::now();
   for (auto it = clients_.begin(); it != clients_.end();) {
      int fd = it->first;
      bool late = it->second.deadline <= now;
      // Moves on before drop() erases the element; erasing from a map leaves its other iterators
      // valid.
      ++it;
      if (late) drop(fd);
   }
   armDeadline();
}

void ControlSocket::armDeadline() {
   // With no client left the time stays infinite. With deadlines 12 and 15 the timer is set to 12,
   // and to 15 once the first client has gone.
   Kiv::Seconds first = Kiv::infiniteSeconds;
   for (const auto& [fd, client] : clients_) first = std::min(first, client.deadline);
   deadline_.timeIs(first);
}

// False means that no connection was made, with the reason in `answer`. After a true result, a
// non-empty `cut` says why the answer may be incomplete.
bool controlRequest(const std::string& path, const std::string& request, std::string& answer,
                    std::string* cut) {
   answer.clear();
   if (cut) cut->clear();
   sockaddr_un addr;
   if (!addressOf(path, addr)) {
      answer = path + ": path too long for a socket";
      return false;
   }
   int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      answer = path + ": " + strerror(errno);
      if (fd >= 0) close(fd);
      return false;
   }
   // A steady clock, so that setting the system's time cannot distort the duration measured below.
   auto connected = std::chrono::steady_clock::now();
   writeAll(fd, request + "\n");
   bool ended = readToEnd(fd, int(ControlSocket::clientDeadline * 1000), answer);
   close(fd);
   if (!cut) return true;
   // The host ends every answer with a line's end, and drops a client it has not answered
   // in full by its deadline: an answer without one, or ended that late, may be a part.
   std::chrono::duration<double> took = std::chrono::steady_clock::now() - connected;
   if (!ended)
      *cut = "no more came for " + std::to_string(int(ControlSocket::clientDeadline)) + " s";
   else if (!answer.empty() && answer.back() != '\n') *cut = "it stops within a line";
   else if (took.count() >= ControlSocket::clientDeadline) {
      *cut = "it ended " + std::to_string(int(ControlSocket::clientDeadline)) +
             " s after the request, when the host drops a client it has not answered in full";
   }
   return true;
}

bool writeFileAtomically(const std::string& path, const std::string& text) {
   // The suffix keeps the temporary file in the same directory, since rename cannot move a file to
   // another filesystem.
   std::string temporary = path + ".tmp";
   int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
   if (fd < 0) return false;
   writeAll(fd, text);
   close(fd);
   return rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace Host
