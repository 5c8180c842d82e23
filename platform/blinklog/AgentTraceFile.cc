/*
 * Turns an agent's name into a trace file name, puts the process id into it and opens the file for
 * Blinklog's initialize. agentTraceFileName builds the name and expandedAgentTraceFileName takes
 * it apart again, checking the agent's part a second time, because initializeAgentTraceFile
 * accepts any string. An existing file is examined through its open descriptor before it is
 * truncated.
 */
#include "blinklog/AgentTraceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
      // Bytes outside ASCII are refused whether char is signed or not: they are either negative,
      // hence below the space, or above '~'.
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
   // For process 42, "Stp-%d.bl" loses its extension, then the suffix, and "Stp" becomes
   // "Stp-42.bl"; "Stp.bl" comes back unchanged.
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

bool initializeAgentTraceFile(std::string_view fileName, Kiv::String8& error) {
   Kiv::String8 name = expandedAgentTraceFileName(fileName);
   if (name.empty()) {
      error = Kiv::String8(fileName) + ": not a trace file name";
      return false;
   }
   const Kiv::String8& dir = agentTraceDirectory();
   Kiv::String8 path = dir + "/" + name;
   int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (dirFd < 0) {
      error = dir + ": " + strerror(errno);
      return false;
   }
   // O_NONBLOCK keeps the open from waiting on a FIFO of that name. O_TRUNC is left out because an
   // existing file has not been checked yet.
   const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
   int fd = openat(dirFd, name.c_str(), flags | O_CREAT | O_EXCL, 0640);
   if (fd < 0 && errno == EEXIST) fd = openat(dirFd, name.c_str(), flags);
   // Saved at once, since close may change errno.
   int openError = errno;
   ::close(dirFd);
   if (fd < 0) {
      error = path + ": " + (openError == ELOOP ? "a symbolic link" : strerror(openError));
      return false;
   }
   // What was opened is checked, not the name, which another user may change meanwhile.
   struct stat st;
   const char* refusal = nullptr;
   if (fstat(fd, &st) != 0) refusal = "cannot be examined";
   else if (!S_ISREG(st.st_mode)) refusal = "not a regular file";
   else if (st.st_uid != geteuid()) refusal = "owned by another user";
   else if (st.st_nlink != 1) refusal = "has another link";
   // The process's umask may have narrowed the mode; the file is always 0640.
   else if (ftruncate(fd, 0) != 0 || fchmod(fd, 0640) != 0) refusal = "cannot be written";
   // From here the stream owns the descriptor; only when there is no stream is it closed by hand.
   FILE* out = refusal ? nullptr : fdopen(fd, "wb");
   if (!out) {
      error = path + ": " + (refusal ? refusal : "cannot be written");
      ::close(fd);
      return false;
   }
   // Failures up to here leave the current trace file open; initialize closes it.
   return initialize(std::make_unique<TraceFile>(path, out, defaultRingCapacity));
}

} // namespace Blinklog
