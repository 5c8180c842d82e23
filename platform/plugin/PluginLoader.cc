/*
 * Starts the plug-ins of one category, first the entries registered in this process, then the
 * shared objects found in a configured directory. Both kinds run in name order and receive the
 * same context pointer. A file or directory that fails a check is recorded and traced instead of
 * raising an error, and the remaining files are still tried. The registry and the directory are
 * process-wide, so both must be set before loadPlugins is called.
 */
#include "plugin/PluginLoader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "kiv/Trace.h"

namespace Plugin {

namespace {

Kiv::TraceHandle& pluginTrace() {
   static Kiv::TraceHandle handle("Plugin", false);
   // Every load and refusal is written, whatever else is traced.
   handle.levelEnabledIs(0, true);
   return handle;
}

// Built on first use, so registration from another unit's static initializer finds a constructed
// map.
std::map<Kiv::String8, std::map<Kiv::String8, Entry>>& registry() {
   static std::map<Kiv::String8, std::map<Kiv::String8, Entry>> plugins;
   return plugins;
}

Kiv::String8& theTrustedDirectory() {
   static Kiv::String8 dir;
   return dir;
}

// Owned by root and writable by nobody else.
bool safelyOwned(const struct stat& st) {
   return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The category becomes both a file name prefix and part of a symbol name, so only ASCII letters
// and digits pass.
bool validCategory(const Kiv::String8& category) {
   if (category.empty()) return false;
   return std::all_of(category.begin(), category.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
   });
}

} // namespace

void registeredPluginIs(const Kiv::String8& category, const Kiv::String8& name, Entry entry) {
   if (!entry) {
      registeredPluginDel(category, name);
      return;
   }
   registry()[category][name] = std::move(entry);
}

void registeredPluginDel(const Kiv::String8& category, const Kiv::String8& name) {
   auto it = registry().find(category);
   if (it == registry().end()) return;
   it->second.erase(name);
   // Drops the category with its last entry, so no empty inner map stays behind.
   if (it->second.empty()) registry().erase(it);
}

const Kiv::String8& trustedDirectory() { return theTrustedDirectory(); }
void trustedDirectoryIs(const Kiv::String8& directory) { theTrustedDirectory() = directory; }

// Returns the reason for refusal, or an empty string if the directory is acceptable. "/a/../b" and
// "/a/.." are refused, while "/a..b" passes this test.
Kiv::String8 trustedDirectoryProblem(const Kiv::String8& directory) {
   if (directory.empty() || directory.front() != '/') return "not an absolute path";
   if (directory.find("/../") != std::string::npos || directory.ends_with("/..")) {
      return "has a \"..\" component";
   }
   struct stat st;
   if (lstat(directory.c_str(), &st) != 0) return "cannot be read";
   if (!S_ISDIR(st.st_mode)) return "not a directory";
   if (!safelyOwned(st)) return "not owned by root or writable by group or others";
   return Kiv::String8();
}

namespace Impl {

void LoaderImpl::refusedIs(const Kiv::String8& what) {
   refused_.push_back(what);
   KIV_TRACE(pluginTrace(), 0, "Plug-in refused: ", what);
}

// Returns how many plug-ins were started, of both kinds. The second and third arguments are
// ignored.
size_t LoaderImpl::loadPlugins(const Kiv::String8& category, const Kiv::String8&,
                               const Kiv::String8&) {
   size_t started = 0;
   auto it = registry().find(category);
   if (it != registry().end()) {
      // A copy: a plug-in may register or remove others while it starts.
      auto plugins = it->second;
      // Not a structured binding: clang 14 cannot capture one in the trace's lambdas.
      for (auto& registered : plugins) {
         const auto& name = registered.first;
         auto& entry = registered.second;
         KIV_TRACE(pluginTrace(), 0, "Loading plug-in ", category, " ", name, " (registered)");
         // The prefix tells these entries from shared objects, which are listed by absolute path.
         loaded_.push_back("registered:" + name);
         entry(contextRaw());
         ++started;
      }
   }
   return started + loadSharedObjects(category);
}

size_t LoaderImpl::loadSharedObjects(const Kiv::String8& category) {
   const Kiv::String8& dir = trustedDirectory();
   // No directory means shared objects are switched off, which is not recorded as a refusal.
   if (dir.empty()) return 0;
   if (!validCategory(category)) {
      refusedIs("category \"" + category + "\": not a plain name");
      return 0;
   }
   // Tested on each load, because trustedDirectoryIs stores any text unchecked.
   Kiv::String8 problem = trustedDirectoryProblem(dir);
   if (!problem.empty()) {
      refusedIs(dir + ": " + problem);
      return 0;
   }
   std::vector<Kiv::String8> names;
   if (DIR* d = opendir(dir.c_str())) {
      Kiv::String8 prefix = category + "-";
      while (struct dirent* e = readdir(d)) {
         Kiv::String8 name(e->d_name);
         // The 3 is the length of ".so": for category "Stp", "Stp-.so" has 7 characters and is
         // skipped, "Stp-x.so" has 8 and is kept.
         if (name.starts_with(prefix) && name.ends_with(".so") && name.size() > prefix.size() + 3) {
            names.push_back(name);
         }
      }
      closedir(d);
   }
   // readdir gives no fixed order. Sorting makes the start order repeatable, but by character:
   // "Stp-10.so" comes before "Stp-9.so".
   std::sort(names.begin(), names.end());
   size_t started = 0;
   Kiv::String8 symbol = category + "Init";
   for (const Kiv::String8& name : names) {
      Kiv::String8 path = dir + "/" + name;
      struct stat st;
      // lstat does not follow links, so a symbolic link to a plug-in is refused too.
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
         refusedIs(path + ": not a regular file");
         continue;
      }
      if (!safelyOwned(st)) {
         refusedIs(path + ": not owned by root or writable by group or others");
         continue;
      }
      // An absolute path: the loader searches nothing.
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      // RTLD_NOW makes an unresolved function fail here, not at its first call.
      if (!handle) {
         const char* error = dlerror();
         refusedIs(path + ": " + (error ? error : "cannot be loaded"));
         continue;
      }
      // Looked up through this handle, and loaded with RTLD_LOCAL, so several plug-ins can each
      // export the same name, "StpInit" for category "Stp". The name must be unmangled, as extern
      // "C" gives.
      auto init = reinterpret_cast<void (*)(void*)>(dlsym(handle, symbol.c_str()));
      if (!init) {
         refusedIs(path + ": no " + symbol);
         dlclose(handle);
         continue;
      }
      KIV_TRACE(pluginTrace(), 0, "Loading plug-in ", category, " ", path);
      loaded_.push_back(path);
      // The plug-in stays loaded for the life of the process: its code may be referenced.
      init(contextRaw());
      ++started;
   }
   return started;
}

} // namespace Impl
} // namespace Plugin
