// The Linux bridge a host's ports belong to, programmed over rtnetlink: its own STP off
// (a bridge in a network namespace cannot hand STP to user space, and its kernel STP
// would fight ours), each port's state set from the tree's published state (the kernel
// allows that with its STP off), a port's learned addresses flushed, an interface taken
// down. BPDUs, which a bridge without STP forwards, are kept from being forwarded by an
// nftables rule on the bridge family's forward hook; the packet socket on the port still
// sees them.
#pragma once
#include <string>
#include <vector>

#include "kiv/Types.h"

namespace Host {

enum class BridgePortState : U8 {
   disabled = 0,
   listening = 1,
   learning = 2,
   forwarding = 3,
   blocking = 4
};
const char* bridgePortStateName(BridgePortState s);

class Rtnetlink {
public:
   Rtnetlink();
   ~Rtnetlink();
   Rtnetlink(const Rtnetlink&) = delete;
   Rtnetlink& operator=(const Rtnetlink&) = delete;

   // Each returns 0 or the errno the kernel answered.
   int bridgeStpOff(int bridgeIfindex);
   int portStateIs(int portIfindex, BridgePortState state);
   int portFlush(int portIfindex);
   int linkAdminIs(int ifindex, bool up);

private:
   int request(void* message, size_t length);
   int fd_ = -1;
   U32 seq_ = 1;
};

// The forward-hook rule for `bridge`, dropping BPDUs that arrive on its `ports`; false with
// `error` when nft is missing or refuses. Matched by the ports, since not every kernel
// lets nftables match the bridge itself.
bool bpduForwardingBlockIs(const std::string& bridge, const std::vector<std::string>& ports,
                           bool block, std::string& error);

} // namespace Host
