/*
 * Keeps a yes-or-no fact on disk as the presence of a file. A bridge name is first encoded by
 * stableFileNameOf, and the create, remove and exists calls then build their path through
 * stableFilePath. The directory is looked up on each call, so changing it affects later calls and
 * leaves earlier files where they are.
 */
#include "model/StableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "kiv/Exception.h"

namespace Stp {

namespace {

// A fixed prefix keeps every file name, the empty bridge name included, an ordinary
// visible name.
constexpr const char* stableFilePrefix = "stable-";

Kiv::String8& configuredDirectory() {
   // The environment is read once, on first use; a variable that is set but empty counts as unset.
   static Kiv::String8 dir = [] {
      const char* env = getenv("STP_STABLE_FILE_DIR");
      return Kiv::String8(env && *env ? env : defaultStableFileDirectory);
   }();
   return dir;
}

} // namespace

void stableFileDirectoryIs(const Kiv::String8& dir) { configuredDirectory() = dir; }

Kiv::String8 stableFileDirectory() { return configuredDirectory(); }

Kiv::String8 stableFilePath(const Kiv::String8& name) {
   if (name.size() > maxStableFileNameLength) {
      Kiv::throwRangeException(Kiv::format(
          "stable file name longer than %zu characters not allowed", maxStableFileNameLength));
   }
   if (name.find('/') != Kiv::String8::npos || name.find('\0') != Kiv::String8::npos ||
       name == "." || name == "..") {
      Kiv::throwRangeException("stable file name '" + name + "' not allowed");
   }
   return stableFileDirectory() + "/" + stableFilePrefix + name;
}

bool createStableFile(const Kiv::String8& name) {
   Kiv::String8 path = stableFilePath(name);
   mkdir(stableFileDirectory().c_str(), 0755); // fails harmlessly when it exists
   // O_NOFOLLOW: a link planted under the name is not followed out of the directory.
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
   if (fd < 0) return false;
   close(fd);
   return true;
}

bool removeStableFile(const Kiv::String8& name) {
   Kiv::String8 path = stableFilePath(name);
   // A file that is already gone counts as removed, since absence is the goal.
   return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool stableFileExists(const Kiv::String8& name) {
   struct stat st;
   // lstat does not follow a symbolic link, so a link under this name counts as no file, in line
   // with O_NOFOLLOW above.
   return lstat(stableFilePath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Kiv::String8 stableFileNameOf(const Kiv::String8& bridgeName) {
   static const char hex[] = "0123456789ABCDEF";
   Kiv::String8 encoded;
   for (unsigned char c : bridgeName) {
      // '%' is itself encoded, as %25, which keeps the encoding unambiguous: "br 1" becomes
      // "br%201".
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_') {
         encoded += char(c);
      } else {
         encoded += '%';
         encoded += hex[c >> 4];
         encoded += hex[c & 0xf];
      }
   }
   if (encoded.size() <= maxStableFileNameLength) return encoded;
   // FNV-1a over the whole bridge name.
   U64 hash = 0xcbf29ce484222325ull;
   for (unsigned char c : bridgeName) hash = (hash ^ c) * 0x100000001b3ull;
   Kiv::String8 tail = Kiv::format("~%016llx", (unsigned long long)hash);
   // The tail is '~' and 16 digits, 17 characters, so 183 of the encoding are kept and the total
   // is exactly 200. The encoding never produces '~', so a shortened name cannot equal an
   // unshortened one.
   Kiv::String8 kept(encoded.substr(0, maxStableFileNameLength - tail.size()));
   return kept + tail;
}

} // namespace Stp
