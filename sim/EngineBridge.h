// A simulated bridge made of the engine's machines, built directly in the order the
// protocol supervisor builds them: configuration, status and hardware-feedback trees,
// the bridge machine with its CIST and MSTIs, and per up link a port machine with its
// tree ports. Ports are "Ethernet" and the port number. The hardware acknowledges each
// published port state on the next turn of the activity loop.
#pragma once
#include <map>
#include <memory>

#include "sim/SimBridge.h"

namespace Sim {

std::unique_ptr<SimBridge> newEngineBridge(const BridgeSpec& spec, const Topology& topo,
                                           SimBridge::Transmit tx);

// The engine's name of a bridge port, and back (0 when it is not one).
std::string enginePortName(unsigned port);
unsigned enginePortNumber(const std::string& name);

} // namespace Sim
