#include "supervisor/StpProtocolSm.h"

#include "engine/Supervision.h"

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

void supervisorUnstableGenIdInc(ProtocolSm* supervisor, U32 amount) {
   supervisor->unstableGenIdInc(amount);
}

bool supervisorRuxInProgress(const ProtocolSm* supervisor) {
   return supervisor->ruxState() && supervisor->ruxState()->ruxInProgress();
}

} // namespace Stp
