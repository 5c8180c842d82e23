// What the engine needs of the protocol supervisor that owns its bridge machines. The
// engine declares it and the supervisor layer defines it, so that no engine unit
// includes a header above the engine.
#pragma once
#include "kiv/Types.h"

namespace Bridging::Topology {
class Config;
}

namespace Stp {

class ProtocolSm;

// Adds `amount` to the supervisor's instability generation.
void supervisorUnstableGenIdInc(ProtocolSm* supervisor, U32 amount);
// The agent's fast upgrade is in progress (false without a fast-upgrade state).
bool supervisorRuxInProgress(const ProtocolSm* supervisor);
// The bridging topology configuration, which names the tree of each VLAN; null without one.
const Bridging::Topology::Config* supervisorBrTopoConfig(const ProtocolSm* supervisor);

} // namespace Stp
