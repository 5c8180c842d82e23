#include "agent/BpduCaptureFilter.h"

namespace Stp::Agent {

// clang-format off
const sock_filter bpduCaptureFilterInstructions[9] = {
   {0x20, 0, 0, 2},          // A := destination bytes 2..5
   {0x15, 0, 2, 0xc2000000}, // C2:00:00:00: check the head; else try the PVST tail
   {0x28, 0, 0, 0},          // A := destination bytes 0..1
   {0x15, 3, 4, 0x0180},     // 01:80: accept, else drop
   {0x15, 0, 3, 0x0ccccccd}, // 0C:CC:CC:CD: check the head; else drop
   {0x28, 0, 0, 0},          // A := destination bytes 0..1
   {0x15, 0, 1, 0x0100},     // 01:00: accept, else drop
   {0x06, 0, 0, 1514},       // accept, at most 1514 bytes
   {0x06, 0, 0, 0},          // drop
};
// clang-format on

const sock_fprog bpduCaptureFilter = {9, const_cast<sock_filter*>(bpduCaptureFilterInstructions)};

void doConfigureEthDevPamManager(Interface::EthDevPamManager& manager) {
   manager.ethProtocolIs(3); // ETH_P_ALL
   manager.filterIs(bpduCaptureFilter);
   manager.ethAddrIs(Weln::EthAddr(0x01, 0x80, 0xc2, 0x00, 0x00, 0x00));
   manager.createKivFileDescOnEnabledIs(false);
   manager.perIntfSocketIs(true);
   manager.sockPrioIs(7);
   manager.enabledIs(true);
}

} // namespace Stp::Agent
