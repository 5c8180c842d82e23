// A simulated PVST bridge: one bridge machine per VLAN of the bridge ("Vl" and the VLAN
// id), each with a single tree of that name, built in the order the protocol supervisor
// runs a PVST instance set. Every port carries every VLAN, tagged; its frames are PVST
// frames to 01:00:0C:CC:CC:CD with the PVID TLV. The trees of its view are the VLANs,
// by VLAN id. States take effect as published (no hardware pacing).
#pragma once
#include <memory>

#include "sim/SimBridge.h"

namespace Sim {

std::unique_ptr<SimBridge> newPvstBridge(const BridgeSpec& spec, const Topology& topo,
                                         SimBridge::Transmit tx);

// newPvstBridge for PVST bridges, newEngineBridge for the others.
std::unique_ptr<SimBridge> newMixedBridge(const BridgeSpec& spec, const Topology& topo,
                                          SimBridge::Transmit tx);

} // namespace Sim
