// The Linux bridge a host's ports belong to, programmed over rtnetlink: its own STP off
// (a bridge in a network namespace cannot hand STP to user space, and its kernel STP
// would fight ours), each port's state set from the tree's published state (the kernel
// allows that with its STP off), a port's learned addresses flushed, an interface taken
// down. What keeps the bridge from forwarding BPDUs, and its ports shut while the host
// has not opened them, is in host/BridgeGuard.h.
#pragma once
#include <map>
#include <set>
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
   // The kernel's STP off, and its forward delay 0 so that it moves no port state.
   int bridgeStpOff(int bridgeIfindex);
   int portStateIs(int portIfindex, BridgePortState state);
   int portFlush(int portIfindex);
   int linkAdminIs(int ifindex, bool up);

   // Per-VLAN port states (the kernel's MST mode): VLAN filtering and MST on. The kernel
   // changes the MST mode only while no port has a VLAN, so each port's VLANs are taken
   // off and put back around the change.
   int bridgeMstOn(int bridgeIfindex);
   // The VLAN exists on the bridge itself, so that its tree stays with it whichever ports
   // join it later, and belongs to `msti` (0: the CIST).
   int vlanMstiIs(int bridgeIfindex, U16 vlan, U16 msti);
   // The state of one port in one MSTI (0: the CIST).
   int portMstiStateIs(int portIfindex, U16 msti, BridgePortState state);

   struct PortVlan {
      int ifindex = 0;
      U16 vid = 0;
      U16 flags = 0; // BRIDGE_VLAN_INFO_*
   };
   // The VLANs of every port of the bridge; 0 or an errno.
   int portVlans(int bridgeIfindex, std::vector<PortVlan>& vlans);
   int portVlanIs(const PortVlan& vlan, bool present);

private:
   int request(void* message, size_t length);
   int send(void* message, size_t length);
   int fd_ = -1;
   U32 seq_ = 1;
};

// Per-tree forwarding on a Linux bridge that keeps one state per port (no VLAN filtering,
// so no MST mode): an nftables table on the bridge family's prerouting, forward and output
// hooks drops, on each port, the frames of every tree that does not forward there. One
// tree (the CIST; in PVST the native VLAN's) carries the untagged frames and the VLANs of
// no tree. The port's own state is then the most open of its trees' states.
class TreeVlanFilter {
public:
   // Leaves the table in place (see stop()).
   ~TreeVlanFilter();
   // Makes the table for `bridge` with the VLAN map (VLAN -> tree) and the tree of the
   // untagged frames; the blocked entries are kept and put back. False with `error` when
   // nft refuses.
   bool startIs(const std::string& bridge, const std::map<U16, U16>& vlanToMsti, U16 untaggedTree,
                std::string& error);
   bool started() const { return !table_.empty(); }
   // Removes the table: the bridge's ports then carry every tree's frames alike.
   void stop();
   // Removes the table of `bridge`, also one a former host left.
   void removeFrom(const std::string& bridge);
   // Whether `port` drops the frames of the tree `msti` (0: the CIST); applied by flush.
   void blockedIs(const std::string& port, U16 msti, bool blocked);
   // The changes since the last flush, in one nft run.
   bool flush(std::string& error);

private:
   std::vector<std::string> elements(const std::string& port, U16 msti) const;
   std::string table_;
   U16 untaggedTree_ = 0;
   std::map<U16, std::vector<U16>> vlansOf_; // MSTI -> VLANs
   std::set<std::pair<std::string, U16>> blocked_;
   std::string pending_;
};

// nftables helpers. Only plain interface names go into nft's input.
bool plainInterfaceName(const std::string& name);
// Runs an nft script; false with `error` when nft is missing or refuses it.
bool runNft(const std::string& script, std::string& error);
// The name of the host's table of `bridge` with `suffix`, and the script removing it
// (also when there is none).
std::string nftTableName(const std::string& bridge, const char* suffix);
std::string nftTableDel(const std::string& table);

} // namespace Host
