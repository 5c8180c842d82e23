// The protocol supervisor of the bridge: it owns the engine's bridge machines and their
// followers, chooses the protocol run mode and tracks stability. Only the parts the
// engine calls exist so far.
#pragma once
#include "kiv/Ptr.h"
#include "kiv/Types.h"

namespace Stp {

class ProtocolSm : public Kiv::PtrInterface {
public:
   // The instability generation: every change that unsettles the spanning tree raises it.
   U32 unstableGenId() const { return unstableGenId_; }
   // Adds `amount` (wrapping at 32 bits) and returns the new value; a change of the value
   // is handled by handleUnstableGenId.
   U32 unstableGenIdInc(U32 amount);
   // Marks the status unstable and restarts the stable delay (stability tracking).
   void handleUnstableGenId();

private:
   U32 unstableGenId_ = 0;
};

} // namespace Stp
