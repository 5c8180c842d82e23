#include "supervisor/StpProtocolSm.h"

namespace Stp {

U32 ProtocolSm::unstableGenIdInc(U32 amount) {
   if (amount == 0) return unstableGenId_;
   unstableGenId_ += amount;
   handleUnstableGenId();
   return unstableGenId_;
}

// The stability tracking that clears Status::stable and restarts the stable-delay timer
// arrives with the supervisor's stability work.
void ProtocolSm::handleUnstableGenId() {}

} // namespace Stp
