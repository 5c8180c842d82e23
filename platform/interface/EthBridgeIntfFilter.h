// Lists in the desired-interface directory the device interfaces that want packet access:
// the bridged Ethernet ones, each with its device name.
#pragma once
#include <memory>

#include "interface/IntfStatusFollower.h"
#include "kiv/Activity.h"

namespace Interface {

// Holds no list of its own: the result lives in the desired-interface directory, which an
// EthDevPamManager can watch to open the packet accesses.
class EthBridgeIntfFilter : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<EthBridgeIntfFilter> Ptr;
   EthBridgeIntfFilter(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                       const Kiv::Ptr<const DeviceIntfStatusDir>& deviceIntfStatusDir,
                       const Kiv::Ptr<PamDesiredIntfDir>& pamDesiredIntfDir);

   const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity() const { return activity_; }
   // Replaces the stored activity only; the follower built in the constructor is not told.
   void kivFwkActivityIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity) { activity_ = activity; }
   const Kiv::Ptr<const DeviceIntfStatusDir>& deviceIntfStatusDir() const {
      return deviceIntfStatusDir_;
   }
   const Kiv::Ptr<PamDesiredIntfDir>& pamDesiredIntfDir() const { return pamDesiredIntfDir_; }

private:
   // Decides from the current status rather than from what changed, so one call serves additions,
   // changes and removals, and repeating it is harmless.
   void handleIntf(const Weln::IntfId& id);

   Kiv::Ptr<Kiv::ActivityConfig> activity_;
   Kiv::Ptr<const DeviceIntfStatusDir> deviceIntfStatusDir_;
   Kiv::Ptr<PamDesiredIntfDir> pamDesiredIntfDir_;
   // Its callback captures this filter. Being declared last, it is destroyed first, while the
   // directories the callback uses are still held.
   std::unique_ptr<IntfStatusFollower<DeviceIntfStatusDir>> follower_;
};

} // namespace Interface
