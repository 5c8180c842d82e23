// A simulated network as a small text file: bridges, links between their ports, timed
// events and the outcomes a scenario expects.
//
//   # comment
//   defaults version rstp hello 2 max-age 20 fwd-delay 15 tx-hold 6 link-delay 0.001
//   region R1 revision 1 map 1=10-19 2=20-29
//   bridge B1 address 00:00:00:00:00:01 priority 4096 version mstp region R1
//          msti-priority 1=4096 2=61440                     (one line)
//   link B1.1 B2.1 cost 20000 [down]
//   at 30 link-down B1.1          (a link is named by either of its ends)
//   at 40 link-up B1.1
//   at 50 priority B3 0 [msti 1]
//   at 60 silent B3               (B3 stops sending and hearing BPDUs; its links stay up)
//   guard B2.1 loop|root          (the port's loop guard or root guard)
//   bridge P1 address 00:00:00:00:00:11 pvst vlans 10,20,30 vlan-priority 10=4096
//                                 (a PVST bridge: one tree per VLAN, instance sets
//                                  "Vl10", "Vl20", ...; every port carries every VLAN)
//   bridge M1 address 00:00:00:00:00:21 version mstp pvst-border vlans 10,20,30
//   port P1.2 trees 10,30         (the only trees of the port: VLANs of a PVST bridge,
//                                  MSTIs of an MSTP one, whose ports all run the CIST)
//   at 70 priority P1 8192 vlan 10
//   at 80 cost B1.1 2000          (the path cost of the link at B1.1, both ends)
//   at 90 tree-down P1 10         (the tree leaves the bridge: a VLAN of a PVST bridge
//   at 95 tree-up P1 10            or an MSTI; tree-up brings it back)
//   at 99 tree-port-down P1.2 20  (the tree leaves one port; tree-port-up brings it
//   at 105 tree-port-up P1.2 20    back)
//   expect [when mstp] B3.2 role alternate [msti 1 | vlan 10]
//   expect converge-within 4
//   applies-to rstp mstp
//   run 60
//
// The run is cut into phases: phase 0 from the start to the first event, phase i from
// the i-th event time to the next one (or the end); events at one time share a phase.
// An `expect` line belongs to the phase of the last `at` line above it; it is checked at
// the end of that phase.
#pragma once
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/Types.h"

namespace Sim {

enum class Version { stp, rstp, mstp };
const char* versionName(Version v);

// Port roles and states with the engine's codes.
enum class Role : U8 {
   disabled = 0,
   root = 1,
   alternate = 2,
   designated = 3,
   backup = 4,
   master = 5
};
enum class PortState : U8 { discarding = 0, learning = 1, forwarding = 2 };
const char* roleName(Role r);
const char* portStateName(PortState s);
std::optional<Role> roleFromName(const std::string& name);

// A bridge port: the bridge's name and the port number (1 to 4095).
struct PortRef {
   std::string bridge;
   unsigned port = 0;

   std::string text() const { return bridge + "." + std::to_string(port); }
   bool operator==(const PortRef&) const = default;
   auto operator<=>(const PortRef&) const = default;
};

struct BridgeSpec {
   std::string name;
   U64 address = 0;      // 48 bits
   U16 priority = 32768; // CIST bridge priority, a multiple of 4096
   Version version = Version::rstp;
   bool versionPinned = false; // given on the bridge's own line
   std::string region;         // MST configuration name
   U16 revision = 0;
   std::map<U16, U16> vlanToInstance; // VLANs not listed map to the CIST
   std::map<U16, U16> mstiPriority;   // MSTIs not listed use 32768
   std::map<unsigned, U8> guards;     // port: 2 loop guard, 3 root guard (the engine's)
   bool silent = false;               // sends and hears no BPDU any more
   // PVST: a bridge of one tree per VLAN of `vlans`, in PVST frames, each tree at
   // `vlanPriority` (else `priority`); `version` is not used. On an MSTP bridge,
   // `pvstBorder` turns MST-PVST interoperation on. Every port carries `vlans`.
   bool pvst = false;
   bool pvstBorder = false;
   std::vector<U16> vlans;
   std::map<U16, U16> vlanPriority;
   // Trees by the simulator's key: 0 the CIST, an MSTI id, or on a PVST bridge a VLAN
   // id. `portTrees` names the only trees of a port (other ports carry all of them; the
   // CIST runs on every port of a bridge that is not PVST); `treesOff` and
   // `treePortsOff` are the trees and tree ports disabled at run time.
   std::map<unsigned, std::set<U16>> portTrees;
   std::set<U16> treesOff;
   std::set<std::pair<unsigned, U16>> treePortsOff;

   // The MSTIs of the bridge's VLAN map, ascending; none unless it runs MSTP.
   std::vector<U16> instances() const;
   U16 instancePriority(U16 instance) const;
   // The bridge's trees, enabled or not: its VLANs on a PVST bridge, else the CIST and
   // its MSTIs.
   std::vector<U16> trees() const;
   // The tree runs on the bridge, and on the port.
   bool treeOn(U16 tree) const;
   bool treeOnPort(unsigned port, U16 tree) const;
   // The same for a tree of the checks.
   bool inTree(U16 tree) const;
   bool inTreeOnPort(unsigned port, U16 tree) const;
   // Same MST region: both run MSTP with the same name, revision and VLAN map (and so
   // the same configuration digest).
   bool sameRegion(const BridgeSpec& other) const;
};

// The trees of the checks: 0 the CIST and the MSTI ids on bridges that are not PVST,
// pvstTree(vlan) for a VLAN's tree on the PVST bridges; a bridge view names the latter
// by the VLAN id alone (viewTree).
constexpr U16 pvstTreeFlag = 0x8000;
constexpr U16 pvstTree(U16 vlan) { return U16(pvstTreeFlag | vlan); }
constexpr bool isPvstTree(U16 tree) { return (tree & pvstTreeFlag) != 0; }
constexpr U16 viewTree(U16 tree) { return U16(tree & ~pvstTreeFlag); }

struct LinkSpec {
   PortRef a;
   PortRef b;
   U32 cost = 20000;
   bool up = true;
};

struct Timers {
   double helloTime = 2.0;
   double maxAge = 20.0;
   double forwardDelay = 15.0;
   unsigned txHoldCount = 6;
   unsigned maxHops = 20;
   double linkDelay = 0.001; // one way, seconds
};

struct Event {
   enum class Kind {
      linkDown,
      linkUp,
      priority,
      silent,
      cost,
      treeDown,
      treeUp,
      treePortDown,
      treePortUp
   };
   Kind kind = Kind::linkDown;
   double at = 0.0; // seconds after the start
   PortRef port;    // link and cost events: either end of the link; tree-port events
   std::string bridge;
   // Priority and tree events: the tree (0 the CIST, an MSTI id, or on a PVST bridge
   // the VLAN id).
   U16 instance = 0;
   U16 priority = 0;
   U32 cost = 0;
   std::string text; // as written, for the output
};

struct Expectation {
   enum class Kind { role, convergeWithin };
   Kind kind = Kind::role;
   size_t phase = 0;
   std::optional<Version> only; // `when rstp`: checked only when the bridges run that
   U16 instance = 0;
   PortRef port;
   Role role = Role::disabled;
   double seconds = 0.0;
   std::string text;
   int line = 0;
};

struct Topology {
   std::string source;
   Timers timers;
   std::vector<BridgeSpec> bridges;
   std::vector<LinkSpec> links;
   std::vector<Event> events; // in time order
   std::vector<Expectation> expectations;
   double runFor = 60.0;

   const BridgeSpec* bridge(const std::string& name) const;
   BridgeSpec* bridge(const std::string& name);
   // The index of the link with `end` as one of its ends, or -1.
   int linkAt(const PortRef& end) const;
   // The link is up and joins two bridges that still speak: a silent bridge takes no
   // part in any tree, so the checks leave out its links and its own view.
   bool carries(const LinkSpec& link) const;
   // The link carries a tree of the checks: both ends run it, and for an MSTI both
   // bridges are of one region.
   bool carriesTree(const LinkSpec& link, U16 tree) const;
   // The other end of the link at `end`, when there is one.
   std::optional<PortRef> peer(const PortRef& end) const;
   // The port numbers of a bridge that some link uses, ascending.
   std::vector<unsigned> ports(const std::string& bridge) const;
   // Every bridge not given a version of its own takes `v`; a bridge turned to MSTP
   // without a region of its own joins the default region (see `defaults region`).
   void versionIs(Version v);
   // The versions the scenario is meant for (`applies-to`); rstp and mstp by default.
   bool appliesTo(Version v) const;

   // The version of bridges that name none (`defaults version`).
   Version version = Version::rstp;
   // Presets named by `region` lines: name, revision and VLAN map.
   std::map<std::string, BridgeSpec> regions;
   std::string defaultRegion;
   std::vector<Version> versions = {Version::rstp, Version::mstp};
};

class TopologyError : public std::runtime_error {
public:
   using std::runtime_error::runtime_error;
};

// Applies an event's change to the topology itself (link state, priorities).
void applyEvent(Topology& topo, const Event& e);

// Raises TopologyError with "source:line: message" on anything it does not understand.
Topology parseTopology(std::istream& in, const std::string& source);
Topology loadTopology(const std::string& path);

// "4096.00:00:00:00:00:01": priority plus system id, then the address.
std::string bridgeIdText(U64 id);
// A bridge identifier as one number: priority plus system id in the top 16 bits, the
// address below, so that numeric order is identifier order.
constexpr U64 bridgeIdValue(U16 priorityAndSystemId, U64 address) {
   return (U64(priorityAndSystemId) << 48) | (address & 0xFFFFFFFFFFFFull);
}

} // namespace Sim
