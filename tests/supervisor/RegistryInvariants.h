// What the supervisor's registries must agree on after any configuration step: every
// machine that an interface machine, a port machine or a tree holds is one its owner still
// holds, and every tree port and mirror that runs is registered where the receive and the
// transmit paths look for it.
#pragma once
#include <string>
#include <vector>

#include "supervisor/StpProtocolSm.h"

namespace SupervisorTesting {

// One line per disagreement ("Ethernet1: interface machine holds a port machine of VLAN 10
// that no bridge machine holds"); empty when the registries agree.
std::vector<std::string> registryFaults(const Stp::ProtocolSm& sm);

} // namespace SupervisorTesting
