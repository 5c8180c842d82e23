/*
 * Merges two status directories into the device directory. The local directory decides which
 * interfaces have a device entry, and the system-wide one, where it has the interface, supplies
 * the values. Both followers feed the same handler, which looks up both sources afresh by id, so
 * the order in which changes arrive does not affect the result.
 */
#include "interface/IntfStatusManager.h"

namespace Interface {

IntfStatusManager::IntfStatusManager(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity,
    const Kiv::Ptr<const AllIntfStatusDir>& allIntfStatusDir,
    const Kiv::Ptr<const AllIntfStatusLocalDir>& allIntfStatusLocalDir,
    const Kiv::Ptr<DeviceIntfStatusDir>& deviceIntfStatusDir,
    const Kiv::Ptr<Arp::NeighborDir>& neighborDir,
    const Kiv::Ptr<KernelNetworkInfo::ArpNeighborSharedData>& neighborSharedData)
    : activity_(activity), allIntfStatusDir_(allIntfStatusDir),
      allIntfStatusLocalDir_(allIntfStatusLocalDir), deviceIntfStatusDir_(deviceIntfStatusDir),
      neighborDir_(neighborDir), neighborSharedData_(neighborSharedData) {
   auto changed = [this](const Weln::IntfId& id) { handleIntf(id); };
   allFollower_ =
       std::make_unique<IntfStatusFollower<AllIntfStatusDir>>(allIntfStatusDir_, changed);
   localFollower_ =
       std::make_unique<IntfStatusFollower<AllIntfStatusLocalDir>>(allIntfStatusLocalDir_, changed);
   // Interfaces already present when the manager is made are copied here; one found in both
   // directories is handled twice, with the same outcome.
   allFollower_->doSyncAll();
   localFollower_->doSyncAll();
}

void IntfStatusManager::handleIntf(const Weln::IntfId& id) {
   if (!deviceIntfStatusDir_ || id.isNone()) return;
   Kiv::Ptr<const IntfStatus> local =
       allIntfStatusLocalDir_ ? Kiv::Ptr<const IntfStatus>(allIntfStatusLocalDir_->intfStatus(id))
                              : nullptr;
   if (!local) {
      deviceIntfStatusDir_->intfStatusDel(id);
      return;
   }
   Kiv::Ptr<const IntfStatus> global =
       allIntfStatusDir_ ? Kiv::Ptr<const IntfStatus>(allIntfStatusDir_->intfStatus(id)) : nullptr;
   const IntfStatus& source = global ? *global : *local;
   Kiv::Ptr<IntfStatus> device = deviceIntfStatusDir_->intfStatusIs(id);
   device->operStatusIs(source.operStatus());
   device->ethernetIs(source.ethernet());
   device->bridgedIs(source.bridged());
   // The device entry gets a name even if the source has none: the id's text stands in.
   device->deviceNameIs(source.deviceName().empty() ? id.stringValue() : source.deviceName());
}

} // namespace Interface
