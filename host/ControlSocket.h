// The control socket: a Unix stream socket readable only by root (mode 0600), one
// request line per connection ("show" or "show json"), answered with the text and closed.
#pragma once
#include <functional>
#include <string>

namespace Host {

class ControlSocket {
public:
   typedef std::function<std::string(const std::string& request)> Handler;

   ControlSocket(std::string path, Handler handler);
   ~ControlSocket();
   ControlSocket(const ControlSocket&) = delete;
   ControlSocket& operator=(const ControlSocket&) = delete;

   // False with `error()` when the socket cannot be made.
   bool open();
   const std::string& error() const { return error_; }

private:
   void onConnection();

   std::string path_;
   Handler handler_;
   int fd_ = -1;
   std::string error_;
};

// Sends one request to the socket at `path` and returns the answer; false with the
// reason in `answer` when no host answers.
bool controlRequest(const std::string& path, const std::string& request, std::string& answer);

// Writes `text` to `path` through a temporary file and a rename, so that a reader sees
// the old or the new contents, never a part.
bool writeFileAtomically(const std::string& path, const std::string& text);

} // namespace Host
