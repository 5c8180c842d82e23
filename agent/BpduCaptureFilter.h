// What every packet access captures: a classic BPF filter that passes frames to
// 01:80:C2:00:00:00 (IEEE BPDUs) or 01:00:0C:CC:CC:CD (PVST BPDUs), tagged or not, at most
// 1514 bytes of each, and the seven settings of the packet-access manager.
#pragma once
#include <linux/filter.h>

#include "interface/EthDevPamManager.h"

namespace Stp::Agent {

extern const sock_filter bpduCaptureFilterInstructions[9];
extern const sock_fprog bpduCaptureFilter;
// The capture settings, in order; enabled last, so every setting is in place when the
// manager opens its packet accesses.
void doConfigureEthDevPamManager(Interface::EthDevPamManager& manager);

} // namespace Stp::Agent
