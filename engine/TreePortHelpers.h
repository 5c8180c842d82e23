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

// Epochs neither add nor remove tree ports: a visit of them all needs no walk.
template <class F> void forEachTreePort(const MstiSm* tree, F&& f) { tree->treePorts().forEach(f); }

// The UPDATE step of Port Information (802.1Q-2005 13.32), run by the tree's role
// selection for a selected port with updtInfo. `designatedNotWorse`, when the caller has
// compared them: the port's designated priority vector is not worse than its own.
void updateInfo(MstiPortSm* port);
void updateInfo(MstiPortSm* port, bool designatedNotWorse);

} // namespace Stp
