// Keeps the device interface status directory in step with the interface status: one
// entry per interface of this cell, with the system-wide status where there is one.
#pragma once
#include <memory>

#include "interface/IntfStatusFollower.h"
#include "kiv/Activity.h"

namespace Arp {
// The neighbour tables a status manager may consult; the spanning tree passes none.
class NeighborDir : public Kiv::PtrInterface {};
} // namespace Arp
namespace KernelNetworkInfo {
class ArpNeighborSharedData : public Kiv::PtrInterface {};
} // namespace KernelNetworkInfo

namespace Interface {

class IntfStatusManager : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<IntfStatusManager> Ptr;
   IntfStatusManager(const Kiv::Ptr<Kiv::ActivityConfig>& activity,
                     const Kiv::Ptr<const AllIntfStatusDir>& allIntfStatusDir,
                     const Kiv::Ptr<const AllIntfStatusLocalDir>& allIntfStatusLocalDir,
                     const Kiv::Ptr<DeviceIntfStatusDir>& deviceIntfStatusDir,
                     const Kiv::Ptr<Arp::NeighborDir>& neighborDir,
                     const Kiv::Ptr<KernelNetworkInfo::ArpNeighborSharedData>& neighborSharedData);

   const Kiv::Ptr<Kiv::ActivityConfig>& kivFwkActivity() const { return activity_; }
   void kivFwkActivityIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity) { activity_ = activity; }
   const Kiv::Ptr<const AllIntfStatusDir>& allIntfStatusDir() const { return allIntfStatusDir_; }
   const Kiv::Ptr<const AllIntfStatusLocalDir>& allIntfStatusLocalDir() const {
      return allIntfStatusLocalDir_;
   }
   const Kiv::Ptr<DeviceIntfStatusDir>& deviceIntfStatusDir() const { return deviceIntfStatusDir_; }
   const Kiv::Ptr<Arp::NeighborDir>& neighborDir() const { return neighborDir_; }
   const Kiv::Ptr<KernelNetworkInfo::ArpNeighborSharedData>& neighborSharedData() const {
      return neighborSharedData_;
   }

private:
   void handleIntf(const Weln::IntfId& id);

   Kiv::Ptr<Kiv::ActivityConfig> activity_;
   Kiv::Ptr<const AllIntfStatusDir> allIntfStatusDir_;
   Kiv::Ptr<const AllIntfStatusLocalDir> allIntfStatusLocalDir_;
   Kiv::Ptr<DeviceIntfStatusDir> deviceIntfStatusDir_;
   Kiv::Ptr<Arp::NeighborDir> neighborDir_;
   Kiv::Ptr<KernelNetworkInfo::ArpNeighborSharedData> neighborSharedData_;
   std::unique_ptr<IntfStatusFollower<AllIntfStatusDir>> allFollower_;
   std::unique_ptr<IntfStatusFollower<AllIntfStatusLocalDir>> localFollower_;
};

} // namespace Interface
