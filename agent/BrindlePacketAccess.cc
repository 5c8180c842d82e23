// The creator's packet-access chain: interface status, through the status manager and
// the bridge-interface filter, becomes one packet access per interface in "edpc",
// capturing BPDUs only.
#include "agent/Brindle.h"

namespace Stp::Agent {

// Builds and holds the objects that lead from interface status to packet accesses, and gives the
// creator their setters and removers. The status manager fills deviceIntfStatusDir_, the filter
// reads it and fills pamDesiredIntfDir_, and the packet-access manager reads both and fills
// ethDevPamCollection_. Those three members have to be set before doSetUpPacketAccess runs, since
// it passes them on as they stand. The setters keep a held object whose inputs match, so a
// repeated set-up keeps the same machines and applies the configuration step again.
void AgentCreator::doSetUpPacketAccess() {
   // With the filter set up first, it is already watching deviceIntfStatusDir_ when the status
   // manager starts to fill it.
   ethBridgeIntfFilterIs(nullptr, deviceIntfStatusDir_, pamDesiredIntfDir_);
   intfStatusManagerIs(nullptr, inputs_.allIntfStatusDir, inputs_.allIntfStatusLocalDir,
                       deviceIntfStatusDir_, nullptr, nullptr);
   ethDevPamManagerIs(pamDesiredIntfDir_, ethDevPamCollection_, deviceIntfStatusDir_);
   // Runs for a kept manager too, since ethDevPamManagerIs does not tell whether it made a new
   // one.
   doConfigureEthDevPamManager(*ethDevPamManager_);
}

// Each local entity: the held one when it has the name, else a new one.
template <class E> static Kiv::Ptr<E> localEntityIs(Kiv::Ptr<E>& held, const Kiv::Name& name) {
   // The name alone decides: asking twice for "edpc" gives the same object with its contents,
   // while another name replaces it with a fresh one.
   if (held && held->name() == name) return held;
   // Another holder may keep the old entity alive, so it is detached explicitly rather than left
   // under its parent.
   if (held) held->parentIs(nullptr);
   held = Kiv::make<E>(name);
   return held;
}

// Empties the member before detaching the entity, so the creator no longer holds it while parentIs
// runs. The returned reference keeps it alive for the caller; an empty member gives null.
template <class E> static Kiv::Ptr<E> localEntityDel(Kiv::Ptr<E>& held) {
   Kiv::Ptr<E> removed = std::move(held);
   held = nullptr;
   if (removed) removed->parentIs(nullptr);
   return removed;
}

Kiv::Ptr<Interface::DeviceIntfStatusDir> AgentCreator::deviceIntfStatusDirIs(
    const Kiv::Name& name) {
   return localEntityIs(deviceIntfStatusDir_, name);
}
Kiv::Ptr<Interface::DeviceIntfStatusDir> AgentCreator::newDeviceIntfStatusDir(
    const Kiv::Name& name) {
   // Not stored in the creator: the caller holds the result, and deviceIntfStatusDir_ stays as it
   // was.
   return Kiv::make<Interface::DeviceIntfStatusDir>(name);
}
Kiv::Ptr<Interface::DeviceIntfStatusDir> AgentCreator::deviceIntfStatusDirDel() {
   return localEntityDel(deviceIntfStatusDir_);
}

Kiv::Ptr<Interface::PamDesiredIntfDir> AgentCreator::pamDesiredIntfDirIs(const Kiv::Name& name) {
   return localEntityIs(pamDesiredIntfDir_, name);
}
Kiv::Ptr<Interface::PamDesiredIntfDir> AgentCreator::newPamDesiredIntfDir(const Kiv::Name& name) {
   return Kiv::make<Interface::PamDesiredIntfDir>(name);
}
Kiv::Ptr<Interface::PamDesiredIntfDir> AgentCreator::pamDesiredIntfDirDel() {
   return localEntityDel(pamDesiredIntfDir_);
}

Kiv::Ptr<Interface::EthDevPamCollection> AgentCreator::ethDevPamCollectionIs(
    const Kiv::Name& name) {
   return localEntityIs(ethDevPamCollection_, name);
}
Kiv::Ptr<Interface::EthDevPamCollection> AgentCreator::newEthDevPamCollection(
    const Kiv::Name& name) {
   return Kiv::make<Interface::EthDevPamCollection>(name);
}
Kiv::Ptr<Interface::EthDevPamCollection> AgentCreator::ethDevPamCollectionDel() {
   return localEntityDel(ethDevPamCollection_);
}

Kiv::Ptr<Interface::EthBridgeIntfFilter> AgentCreator::ethBridgeIntfFilterIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity,
    const Kiv::Ptr<const Interface::DeviceIntfStatusDir>& deviceIntfStatusDir,
    const Kiv::Ptr<Interface::PamDesiredIntfDir>& pamDesiredIntfDir) {
   if (ethBridgeIntfFilter_) {
      // The activity is updated in place and left out of the comparison below, so a new activity
      // alone does not rebuild the filter.
      ethBridgeIntfFilter_->kivFwkActivityIs(activity);
      // Inputs are compared by pointer: a new directory with the same name still counts as a
      // change.
      if (ethBridgeIntfFilter_->deviceIntfStatusDir() == deviceIntfStatusDir &&
          ethBridgeIntfFilter_->pamDesiredIntfDir() == pamDesiredIntfDir) {
         return ethBridgeIntfFilter_;
      }
   }
   ethBridgeIntfFilter_ =
       Kiv::make<Interface::EthBridgeIntfFilter>(activity, deviceIntfStatusDir, pamDesiredIntfDir);
   // Switched on once construction is over and the member is set, so notifications meet a complete
   // filter.
   ethBridgeIntfFilter_->hasNotificationActiveIs(true);
   return ethBridgeIntfFilter_;
}

Kiv::Ptr<Interface::EthBridgeIntfFilter> AgentCreator::ethBridgeIntfFilterDel() {
   auto held = std::move(ethBridgeIntfFilter_);
   ethBridgeIntfFilter_ = nullptr;
   // The caller receives a stopped filter, even if other references keep it alive.
   if (held) held->hasNotificationActiveIs(false);
   return held;
}

Kiv::Ptr<Interface::IntfStatusManager> AgentCreator::intfStatusManagerIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity,
    const Kiv::Ptr<const Interface::AllIntfStatusDir>& allIntfStatusDir,
    const Kiv::Ptr<const Interface::AllIntfStatusLocalDir>& allIntfStatusLocalDir,
    const Kiv::Ptr<Interface::DeviceIntfStatusDir>& deviceIntfStatusDir,
    const Kiv::Ptr<Arp::NeighborDir>& neighborDir,
    const Kiv::Ptr<KernelNetworkInfo::ArpNeighborSharedData>& neighborSharedData) {
   if (intfStatusManager_) {
      intfStatusManager_->kivFwkActivityIs(activity);
      auto& m = *intfStatusManager_;
      // The five inputs must match together. doSetUpPacketAccess passes null for both neighbour
      // inputs, so on a repeated call these compare null with null and do not force a rebuild.
      if (m.allIntfStatusDir() == allIntfStatusDir &&
          m.allIntfStatusLocalDir() == allIntfStatusLocalDir &&
          m.deviceIntfStatusDir() == deviceIntfStatusDir && m.neighborDir() == neighborDir &&
          m.neighborSharedData() == neighborSharedData) {
         return intfStatusManager_;
      }
   }
   intfStatusManager_ = Kiv::make<Interface::IntfStatusManager>(
       activity, allIntfStatusDir, allIntfStatusLocalDir, deviceIntfStatusDir, neighborDir,
       neighborSharedData);
   intfStatusManager_->hasNotificationActiveIs(true);
   return intfStatusManager_;
}

Kiv::Ptr<Interface::IntfStatusManager> AgentCreator::intfStatusManagerDel() {
   auto held = std::move(intfStatusManager_);
   intfStatusManager_ = nullptr;
   if (held) held->hasNotificationActiveIs(false);
   return held;
}

Kiv::Ptr<Interface::EthDevPamManager> AgentCreator::ethDevPamManagerIs(
    const Kiv::Ptr<const Interface::PamDesiredIntfDir>& pamDesiredIntfDir,
    const Kiv::Ptr<Interface::EthDevPamCollection>& ethDevPamCollection,
    const Kiv::Ptr<const Interface::DeviceIntfStatusDir>& deviceIntfStatusDir) {
   // This manager takes no activity, so a matching one is returned untouched.
   if (ethDevPamManager_ && ethDevPamManager_->pamDesiredIntfDir() == pamDesiredIntfDir &&
       ethDevPamManager_->ethDevPamCollection() == ethDevPamCollection &&
       ethDevPamManager_->deviceIntfStatusDir() == deviceIntfStatusDir) {
      return ethDevPamManager_;
   }
   ethDevPamManager_ = Kiv::make<Interface::EthDevPamManager>(
       pamDesiredIntfDir, ethDevPamCollection, deviceIntfStatusDir);
   ethDevPamManager_->hasNotificationActiveIs(true);
   return ethDevPamManager_;
}

Kiv::Ptr<Interface::EthDevPamManager> AgentCreator::ethDevPamManagerDel() {
   auto held = std::move(ethDevPamManager_);
   ethDevPamManager_ = nullptr;
   if (held) held->hasNotificationActiveIs(false);
   return held;
}

} // namespace Stp::Agent
