#include "host/ControlSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kiv/Activity.h"

namespace Host {

namespace {

bool addressOf(const std::string& path, sockaddr_un& addr) {
   addr = sockaddr_un{};
   addr.sun_family = AF_UNIX;
   if (path.size() >= sizeof addr.sun_path) return false;
   memcpy(addr.sun_path, path.c_str(), path.size() + 1);
   return true;
}

// Reads until end of file (or the first line), at most `limit` bytes, waiting at most
// `timeoutMs` for each part.
std::string readAll(int fd, size_t limit, int timeoutMs, bool lineOnly) {
   std::string text;
   char buffer[4096];
   while (text.size() < limit) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) break;
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, size_t(n));
      if (lineOnly && text.find('\n') != std::string::npos) break;
   }
   return text;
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
    : path_(std::move(path)), handler_(std::move(handler)) {}

ControlSocket::~ControlSocket() {
   if (fd_ < 0) return;
   Kiv::activityManager()->fdReaderDel(fd_);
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
   if (fd_ < 0) {
      error_ = path_ + ": " + strerror(errno);
      return false;
   }
   // A socket left by a host that died is replaced; one a live host answers on is not.
   std::string ignored;
   if (controlRequest(path_, "ping", ignored)) {
      error_ = path_ + ": another stp-host answers there";
      return false;
   }
   unlink(path_.c_str());
   mode_t old = umask(077);
   int bound = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
   umask(old);
   if (bound != 0 || chmod(path_.c_str(), 0600) != 0 || listen(fd_, 8) != 0) {
      error_ = path_ + ": " + strerror(errno);
      return false;
   }
   return Kiv::activityManager()->fdReaderIs(fd_, [this] { onConnection(); });
}

void ControlSocket::onConnection() {
   for (;;) {
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      // Only root may read the status, whatever the socket file's mode says.
      ucred cred{};
      socklen_t length = sizeof cred;
      if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != 0) {
         writeAll(client, "error: only root may ask\n");
         close(client);
         continue;
      }
      std::string request = readAll(client, 256, 1000, true);
      if (size_t nl = request.find('\n'); nl != std::string::npos) request.resize(nl);
      writeAll(client, request == "ping" ? "pong\n" : handler_(request));
      close(client);
   }
}

bool controlRequest(const std::string& path, const std::string& request, std::string& answer) {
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
   writeAll(fd, request + "\n");
   answer = readAll(fd, 1 << 24, 5000, false);
   close(fd);
   return true;
}

bool writeFileAtomically(const std::string& path, const std::string& text) {
   std::string temporary = path + ".tmp";
   int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
   if (fd < 0) return false;
   writeAll(fd, text);
   close(fd);
   return rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace Host
