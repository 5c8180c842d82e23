#include "blinklog/AgentTraceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "blinklog/Blinklog.h"

namespace Blinklog {

namespace {

constexpr std::string_view pidSuffix = "-%d";
constexpr std::string_view extension = ".bl";

std::optional<Kiv::String8>& hostDirectory() {
   static std::optional<Kiv::String8> dir;
   return dir;
}

} // namespace

bool validAgentName(std::string_view agentName) {
   if (agentName.empty() || agentName.front() == '.') return false;
   for (char c : agentName) {
      if (c == '/' || c == '%' || c <= ' ' || c > '~') return false;
   }
   return true;
}

Kiv::String8 agentTraceFileName(std::string_view agentName, bool blinklogDirSet) {
   if (!validAgentName(agentName)) return Kiv::String8();
   Kiv::String8 name(agentName);
   if (!blinklogDirSet) name += Kiv::String8(pidSuffix);
   name += Kiv::String8(extension);
   return name;
}

Kiv::String8 expandedAgentTraceFileName(std::string_view fileName) {
   if (fileName.size() < extension.size() || !fileName.ends_with(extension)) return Kiv::String8();
   std::string_view stem = fileName.substr(0, fileName.size() - extension.size());
   bool pid = stem.ends_with(pidSuffix);
   if (pid) stem = stem.substr(0, stem.size() - pidSuffix.size());
   if (!validAgentName(stem)) return Kiv::String8();
   Kiv::String8 name(stem);
   if (pid) name += Kiv::format("-%d", int(getpid()));
   name += Kiv::String8(extension);
   return name;
}

const Kiv::String8& agentTraceDirectory() {
   if (hostDirectory()) return *hostDirectory();
   return directory();
}

void agentTraceDirectoryIs(const Kiv::String8& dir) { hostDirectory() = dir; }

bool initializeAgentTraceFile(std::string_view fileName) {
   Kiv::String8 name = expandedAgentTraceFileName(fileName);
   if (name.empty()) return false;
   const Kiv::String8& dir = agentTraceDirectory();
   int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (dirFd < 0) return false;
   int fd =
       openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
   ::close(dirFd);
   if (fd < 0) return false;
   // The process's umask may have narrowed the mode; the file is always 0640.
   struct stat st;
   if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, 0640) != 0) {
      ::close(fd);
      return false;
   }
   FILE* out = fdopen(fd, "wb");
   if (!out) {
      ::close(fd);
      return false;
   }
   return initialize(std::make_unique<TraceFile>(dir + "/" + name, out, defaultRingCapacity));
}

} // namespace Blinklog
