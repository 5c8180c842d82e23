// Bridge Detection (802.1Q-2005 13.30). It owns the port's operEdgePort decision with
// edgeDelayWhile; it watches the port's autoEdge configuration and what Port Receive
// records, and it would wake the port's trees when the port stops or starts being an
// edge port. Not built yet beyond the start from adminEdgePort and the end of an edge
// port on a received BPDU (both made elsewhere): a changed autoEdge is refused with a
// trace.
#include "engine/MstPortSm.h"

#include "model/StpConfig.h"

namespace Stp {

bool runBridgeDetection(MstPortSm*) { return false; }

void MstPortSm::handleAutoEdge() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   KIV_TRACE(stpBdTrace, 1, "autoEdgePort of ", name_,
             " not acted on: bridge detection is not built");
}

} // namespace Stp
