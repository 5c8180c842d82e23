/*
 * Turns a reached run bound into a stop: each overload finds the bridge machine and the trace name
 * of the machine that ran, and one helper counts and traces the hit.
 */
#include "engine/RunBound.h"

#include "engine/MstCommon.h"
#include "engine/MstPortSm.h"
#include "engine/MstSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "engine/StpTrace.h"

namespace Stp {

namespace {

// Without a bridge the hit is still traced, only not counted. The constant result lets hit() end
// the loop.
bool stopped(const RunBound& bound, MstSm* bridge, const Kiv::String8& machine) {
   if (bridge) bridge->runBoundHitsInc();
   KIV_TRACE(stpEpochTrace, 0, "Run bound ", bound.limit(), " reached in ", bound.loop(), " for ",
             machine, ": it did not settle; stopping the run");
   return true;
}

} // namespace

bool RunBound::reachedBy(MstSm* bridge) const {
   return stopped(*this, bridge, bridge->bridgeName());
}

bool RunBound::reachedBy(MstiSm* tree) const {
   return stopped(*this, tree->mstSm(), mstiSmTraceName(tree));
}

bool RunBound::reachedBy(MstPortSm* port) const {
   return stopped(*this, port->mstSm(), mstPortSmTraceName(port));
}

// A tree port without a tree passes a null bridge.
bool RunBound::reachedBy(MstiPortSm* treePort) const {
   MstiSm* tree = treePort->mstiSm();
   return stopped(*this, tree ? tree->mstSm() : nullptr, mstiPortSmTraceName(treePort));
}

} // namespace Stp
