// The host side of supervisor redundancy: the manager that keeps the redundancy status
// and the stages its agents declare independent of the state database during a
// switchover.
#pragma once
#include <map>

#include "model/Redundancy.h"

namespace Redundancy::Agent {

class RedundancyStatusManager : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<RedundancyStatusManager> Ptr;
   explicit RedundancyStatusManager(const Kiv::Ptr<RedundancyStatus>& status) : status_(status) {}

   const Kiv::Ptr<RedundancyStatus>& status() const { return status_; }
   // An agent needs no state database to reach `stage`.
   void kovraIndependentIs(const Kiv::String8& stage, bool independent);
   bool kovraIndependent(const Kiv::String8& stage) const;
   // Calls of kovraIndependentIs so far.
   U32 kovraIndependentCalls() const { return kovraIndependentCalls_; }

private:
   Kiv::Ptr<RedundancyStatus> status_;
   std::map<Kiv::String8, bool> kovraIndependent_;
   U32 kovraIndependentCalls_ = 0;
};

} // namespace Redundancy::Agent
