// The host's configuration file: sections of "key = value" lines.
//
//   [bridge]               protocol, priority, times, guards and rate limiter, the Linux
//                          bridge the ports belong to
//   [mst]                  region name, revision, "instance N = VLANs"
//   [tree N]               an MSTI's (in pvst a VLAN's) bridge priority
//   [port IFNAME]          one port: enabled, cost, priority, edge, guards, ...
//   [port IFNAME tree N]   one port in one MSTI: enabled, cost, priority
//   [errdisable-recovery]  per err-disable cause, the seconds until the interface is
//                          brought back
//
// Every value is checked when the file is read; the first fault is one error naming the
// file, the line and the key, and nothing of the file is used. Text of the file quoted in
// an error is cut to a few dozen characters, its control bytes written as \xNN.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/Types.h"

namespace Host {

enum class Protocol { stp, rstp, mstp, pvst };
const char* protocolName(Protocol p);

enum class PointToPoint { autoDetect, yes, no };

struct TreePortSettings {
   bool enabled = true;
   U32 cost = 0;      // 0: the port's cost
   int priority = -1; // -1: the port's priority
   bool operator==(const TreePortSettings&) const = default;
};

struct PortSettings {
   std::string name;
   bool enabled = true;
   U32 cost = 0; // 0: from the link speed
   U16 priority = 128;
   bool edge = false;
   bool autoEdge = true;
   PointToPoint pointToPoint = PointToPoint::autoDetect;
   bool bpduGuard = false;
   bool bpduFilter = false;
   bool rootGuard = false;
   bool loopGuard = false;
   bool networkPort = false;
   std::map<U16, TreePortSettings> trees; // by MSTI
   int line = 0;                          // of the section, for messages
   bool operator==(const PortSettings& o) const {
      return name == o.name && enabled == o.enabled && cost == o.cost && priority == o.priority &&
             edge == o.edge && autoEdge == o.autoEdge && pointToPoint == o.pointToPoint &&
             bpduGuard == o.bpduGuard && bpduFilter == o.bpduFilter && rootGuard == o.rootGuard &&
             loopGuard == o.loopGuard && networkPort == o.networkPort && trees == o.trees;
   }
};

struct BridgeSettings {
   std::string linuxBridge; // empty: no Linux bridge is programmed
   std::optional<U64> address;
   Protocol protocol = Protocol::rstp;
   U16 priority = 32768;
   U32 helloTime = 2; // seconds
   U32 forwardDelay = 15;
   U32 maxAge = 20;
   U32 txHoldCount = 6;
   U32 maxHops = 20;
   bool bpduGuard = false;  // on edge ports
   bool bpduFilter = false; // on edge ports
   bool loopGuard = false;  // on every port
   bool bridgeAssurance = false;
   bool rateLimit = false;
   double rateLimitInterval = 0; // 0: the agent's default
   U32 rateLimitMaxCount = 0;
   std::set<U16> pvstVlans; // pvst: the VLANs that each run a tree
   U16 nativeVlan = 1;      // pvst: the VLAN of untagged frames and BPDUs
   bool operator==(const BridgeSettings&) const = default;
};

struct RegionSettings {
   std::string name;
   U16 revision = 0;
   std::map<U16, U16> vlanToInstance;
   bool operator==(const RegionSettings&) const = default;
};

struct HostConfig {
   std::string source;
   BridgeSettings bridge;
   RegionSettings region;
   std::map<U16, U16> treePriority; // MSTI -> priority
   std::vector<PortSettings> ports; // in file order; the port number is the place + 1
   // Err-disable cause ("bpduguard", "portchannelguard") -> seconds until an interface it
   // err-disabled is brought back; a cause not named waits for `stp-host recover`.
   std::map<std::string, U32> errdisableRecovery;

   const PortSettings* port(const std::string& name) const;
   // The MSTIs of the VLAN map, ascending.
   std::vector<U16> instances() const;
   // The trees besides the CIST: the MSTIs in mstp, the VLANs in pvst (whose trees are
   // all there is), none otherwise.
   std::vector<U16> trees() const;
};

class ConfigError : public std::runtime_error {
public:
   using std::runtime_error::runtime_error;
};

// The err-disable causes whose interfaces the host can bring back.
extern const char* const errdisableCauses[2];

// What an interface of that name is, if there is one.
enum class InterfaceKind { none, bridge, other };
typedef std::function<InterfaceKind(const std::string&)> InterfaceLookup;

// Throws ConfigError "FILE:LINE: key 'KEY': why" (or "FILE:LINE: why" for a line that is
// not a key) on the first fault.
HostConfig parseHostConfig(const std::string& text, const std::string& source,
                           const InterfaceLookup& lookup);
// Also "FILE: why" when the file cannot be read.
HostConfig loadHostConfig(const std::string& path, const InterfaceLookup& lookup);

} // namespace Host
