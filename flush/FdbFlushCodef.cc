#include "flush/FdbFlushCodef.h"

#include "model/FdbFlush.h"
#include "model/StpStatus.h"

namespace Stp {

FdbFlushCodef::FdbFlushCodef(const Kiv::Ptr<const Kiv::Clock>& clock,
                             const Kiv::Ptr<FdbFlushInCollection>& fdbFlushInCollection,
                             const Kiv::Ptr<MstiStatus>& mstiStatus)
    : clock_(clock), fdbFlushInCollection_(fdbFlushInCollection), mstiStatus_(mstiStatus) {}

FdbFlushCodef::~FdbFlushCodef() = default;

void FdbFlushCodef::handleInitialized() {
   KIV_ASSERT(!initialized());
   initialized_ = true;
}

} // namespace Stp
