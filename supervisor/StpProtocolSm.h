// The protocol supervisor of the bridge: it owns the engine's bridge machines and their
// followers, chooses the protocol run mode and tracks stability. Only the parts the
// engine calls exist so far.
#pragma once
#include "kiv/Ptr.h"
#include "kiv/Types.h"
#include "model/StpRux.h"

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

   // The agent's fast-upgrade state, read by the tree-port machines; may be null.
   const Kiv::Ptr<RuxState>& ruxState() const { return ruxState_; }
   void ruxStateIs(const Kiv::Ptr<RuxState>& ruxState) { ruxState_ = ruxState; }

private:
   U32 unstableGenId_ = 0;
   Kiv::Ptr<RuxState> ruxState_;
};

} // namespace Stp
