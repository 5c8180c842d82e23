// What the machine files of a tree port share, private to the engine: the steps one
// machine's file defines and another's calls, and the small helpers several use.
#pragma once
#include "engine/MstiPortSm.h"

namespace Stp {

// The UPDATE step of Port Information (802.1Q-2005 13.32), run by the tree's role
// selection for a selected port with updtInfo.
void updateInfo(MstiPortSm* port);

} // namespace Stp
