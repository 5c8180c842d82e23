/*
 * Holds the one process-wide loader, built on the first call and shared by every later caller.
 */
#include "plugin/StpPluginContext.h"

namespace Stp {

PluginLoader& DefaultPluginLoader() {
   static PluginLoader loader;
   return loader;
}

} // namespace Stp
