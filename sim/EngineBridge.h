// A simulated bridge made of the engine's machines, built directly in the order the
// protocol supervisor builds them: configuration, status and hardware-feedback trees,
// the bridge machine with its CIST and MSTIs, and per up link a port machine with its
// tree ports. Ports are "Ethernet" and the port number. The hardware acknowledges each
// published port state on the next turn of the activity loop.
#pragma once
#include <functional>
#include <map>
#include <memory>

#include "model/StpConfig.h"
#include "model/StpStatus.h"
#include "sim/SimBridge.h"
#include "weln/FramePam.h"

namespace Sim {

std::unique_ptr<SimBridge> newEngineBridge(const BridgeSpec& spec, const Topology& topo,
                                           SimBridge::Transmit tx);

// What every bridge built from the engine sets alike: the bridge's name, address and
// times; a port's number, address and link cost; a frame-queue packet access whose sent
// frames go to `tx` as from `port`.
void engineBridgeConfigIs(Stp::Config& config, const BridgeSpec& spec, const Timers& timers);
Kiv::Ptr<Stp::PortConfig> enginePortConfigIs(Stp::Config& config, const BridgeSpec& spec,
                                             unsigned port, U32 cost);
Kiv::Ptr<Weln::FramePam> enginePam(unsigned port, const SimBridge::Transmit& tx);

// The engine's name of a bridge port, and back (0 when it is not one).
std::string enginePortName(unsigned port);
unsigned enginePortNumber(const std::string& name);

// For a host that runs one engine bridge on real ports: the configuration and status
// trees of a bridge newEngineBridge made (null for any other bridge), to set and read
// what the adapter does not carry; and the hardware that programs each published port
// state before it is acknowledged (instance 0 the CIST; the engine's state code).
Kiv::Ptr<Stp::Config> engineBridgeConfig(const SimBridge& bridge);
Kiv::Ptr<Stp::Status> engineBridgeStatus(const SimBridge& bridge);
typedef std::function<void(U16 instance, unsigned port, U8 state)> EngineHardware;
void engineBridgeHardwareIs(SimBridge& bridge, EngineHardware hardware);

} // namespace Sim
