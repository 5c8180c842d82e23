// The flush coalescer of one tree: it publishes the tree's flush request counters into
// the ports' status. Only what the tree machine uses exists so far: construction over
// the clock, the tree's counter collection and its status, initialisation and the
// notification switch.
#pragma once
#include "kiv/Clock.h"
#include "kiv/Ptr.h"

namespace Stp {

class FdbFlushInCollection;
class MstiStatus;

class FdbFlushCodef : public Kiv::PtrInterface {
public:
   FdbFlushCodef(const Kiv::Ptr<const Kiv::Clock>& clock,
                 const Kiv::Ptr<FdbFlushInCollection>& fdbFlushInCollection,
                 const Kiv::Ptr<MstiStatus>& mstiStatus);
   ~FdbFlushCodef() override;

   const Kiv::Ptr<const Kiv::Clock>& clock() const { return clock_; }
   const Kiv::Ptr<FdbFlushInCollection>& fdbFlushInCollection() const {
      return fdbFlushInCollection_;
   }
   const Kiv::Ptr<MstiStatus>& mstiStatus() const { return mstiStatus_; }

   bool initialized() const { return initialized_; }
   void handleInitialized();

private:
   Kiv::Ptr<const Kiv::Clock> clock_;
   Kiv::Ptr<FdbFlushInCollection> fdbFlushInCollection_;
   Kiv::Ptr<MstiStatus> mstiStatus_;
   bool initialized_ = false;
};

} // namespace Stp
