/*
 * Keeps the desired-interface directory in step with the device interfaces: the follower reports
 * an id, and handleIntf looks up its current status and sets or deletes the entry.
 */
#include "interface/EthBridgeIntfFilter.h"

namespace Interface {

EthBridgeIntfFilter::EthBridgeIntfFilter(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity,
    const Kiv::Ptr<const DeviceIntfStatusDir>& deviceIntfStatusDir,
    const Kiv::Ptr<PamDesiredIntfDir>& pamDesiredIntfDir)
    : activity_(activity), deviceIntfStatusDir_(deviceIntfStatusDir),
      pamDesiredIntfDir_(pamDesiredIntfDir) {
   follower_ = std::make_unique<IntfStatusFollower<DeviceIntfStatusDir>>(
       deviceIntfStatusDir_, [this](const Weln::IntfId& id) { handleIntf(id); });
   follower_->doSyncAll();
}

void EthBridgeIntfFilter::handleIntf(const Weln::IntfId& id) {
   if (!pamDesiredIntfDir_) return;
   Kiv::Ptr<const IntfStatus> intf =
       deviceIntfStatusDir_ ? Kiv::Ptr<const IntfStatus>(deviceIntfStatusDir_->intfStatus(id))
                            : nullptr;
   if (intf && intf->ethernet() && intf->bridged()) {
      pamDesiredIntfDir_->intfDeviceNameIs(id, intf->deviceName());
   } else {
      // Also reached when the status is gone or the interface stopped being bridged, so an earlier
      // entry does not linger.
      pamDesiredIntfDir_->intfDeviceNameDel(id);
   }
}

} // namespace Interface
