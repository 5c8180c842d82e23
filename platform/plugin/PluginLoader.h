// Plug-ins: code that runs inside an agent with full access to the state the agent
// hands it. They come from two places only: plug-ins registered by code already linked
// into the process, and shared objects in the one directory the host names as trusted
// (absolute, owned by root, not writable by group or others; each file owned by root,
// not writable by group or others, and not a symlink). Nothing is searched for through
// the environment or the loader's search path, and every load is logged.
//
// A shared object of category C is a file "<C>-<anything>.so" that exports
//    extern "C" void <C>Init(void* context);
// ("StpPluginInit"), called once with the loader's context.
#pragma once
#include <functional>
#include <vector>

#include "kiv/String.h"

namespace Plugin {

typedef std::function<void(void* context)> Entry;

// In-process plug-ins, by category and name.
void registeredPluginIs(const Kiv::String8& category, const Kiv::String8& name, Entry entry);
void registeredPluginDel(const Kiv::String8& category, const Kiv::String8& name);

// The host's trusted plug-in directory; empty (the default): no shared object is loaded.
const Kiv::String8& trustedDirectory();
void trustedDirectoryIs(const Kiv::String8& directory);
// Why `directory` cannot be trusted, or empty when it can.
Kiv::String8 trustedDirectoryProblem(const Kiv::String8& directory);

namespace Impl {

class LoaderImpl {
public:
   virtual ~LoaderImpl() = default;
   // Loads and starts every plug-in of `category`, registered ones first, then shared
   // objects in name order. The two texts are kept for the callers' sake. Returns how
   // many were started.
   size_t loadPlugins(const Kiv::String8& category, const Kiv::String8& text1,
                      const Kiv::String8& text2);
   // What was started so far ("registered:<name>", or the shared object's path), and
   // what was refused, with the reason.
   const std::vector<Kiv::String8>& loaded() const { return loaded_; }
   const std::vector<Kiv::String8>& refused() const { return refused_; }

protected:
   virtual void* contextRaw() const = 0;

private:
   size_t loadSharedObjects(const Kiv::String8& category);
   void refusedIs(const Kiv::String8& what);

   std::vector<Kiv::String8> loaded_;
   std::vector<Kiv::String8> refused_;
};

} // namespace Impl

// A loader whose plug-ins are handed a Context.
template <class Context> class Loader : public Impl::LoaderImpl {
public:
   Context* context() const { return context_; }
   void contextIs(Context* context) { context_ = context; }

protected:
   void* contextRaw() const override { return context_; }

private:
   Context* context_ = nullptr;
};

} // namespace Plugin
