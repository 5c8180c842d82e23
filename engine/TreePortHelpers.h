// What the machine files of a tree port share, private to the engine: the steps one
// machine's file defines and another's calls, and the small helpers several use.
#pragma once
#include "engine/MstiPortSm.h"

#include <limits>

#include "engine/MstiSm.h"
#include "engine/RunBound.h"
#include "model/StpStatus.h"

namespace Stp {

using Role = MstiPortStatus::Role;

// A timer disarmed: it never expires.
constexpr Kiv::Seconds never = std::numeric_limits<Kiv::Seconds>::infinity();

// The passes a role-transition or topology-change loop may make in one run.
constexpr U32 passBound = 64;

inline bool running(MstiPortTimerState state) { return state == timerRunning; }

// The CIST tree port of the machine's port: every tree of a port takes its times from it.
const MstiPortSm* cistTreePort(const MstiPortSm* sm);
const TimesVector& cistDesignatedTimes(const MstiPortSm* sm);
const TimesVector& cistPortTimes(const MstiPortSm* sm);

InstanceId treeInstanceId(const MstiPortSm* sm);

// A BPDU is due on the port (802.1Q-2005 newInfo).
void newInfoIs(const MstiPortSm* sm);

template <class F> void forEachTreePort(MstiSm* tree, F&& f) {
   for (auto it = tree->treePorts().walk(); it; ++it) f(it.value().ptr());
}

// The UPDATE step of Port Information (802.1Q-2005 13.32), run by the tree's role
// selection for a selected port with updtInfo.
void updateInfo(MstiPortSm* port);

} // namespace Stp
