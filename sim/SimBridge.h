// One bridge of the simulated network, seen through a thin adapter: the network gives it
// frames and link changes and reads its trees back; how the bridge's machines are built
// (directly, or from configuration through a supervisor) is the adapter's business.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/Topology.h"

namespace Sim {

struct PortView {
   unsigned port = 0;
   Role role = Role::disabled;
   PortState state = PortState::discarding;
   U32 fdbFlush = 0;              // the flush requests published for the port, a counter
   bool edge = false;             // an edge port (the CIST's view of the port)
   Version sends = Version::rstp; // the BPDUs the port sends: 802.1D, RST or MST
};

struct TreeView {
   U16 instance = 0;            // 0 the CIST
   U64 root = 0;                // the CIST root, or the MSTI's regional root
   U64 regionalRoot = 0;        // CIST only
   std::vector<PortView> ports; // ascending port number; ports of up links only
   U32 rootPathCost = 0;        // the bridge's own: external for the CIST, internal for an MSTI

   unsigned rootPort() const; // the first root port, 0 when none
   const PortView* port(unsigned number) const;
};

struct BridgeView {
   std::string name;
   std::vector<TreeView> trees; // CIST first, then the MSTIs ascending

   const TreeView* tree(U16 instance) const;
};

typedef std::vector<U8> Frame;

class SimBridge {
public:
   // How the bridge sends: the network queues the frame for the link at `port`.
   typedef std::function<void(unsigned port, Frame frame)> Transmit;

   virtual ~SimBridge() = default;

   // Builds the bridge with a port for every link end it has whose link is up.
   virtual void start() = 0;
   // The link at `port` went down or came up.
   virtual void linkIs(unsigned port, bool up) = 0;
   // The bridge's priority in one tree (0 the CIST, an MSTI id, or on a PVST bridge the
   // VLAN id) was changed.
   virtual void priorityIs(U16 instance, U16 priority) = 0;
   // The path cost of the link at `port` was changed. An adapter without it ignores it.
   virtual void costIs(unsigned /*port*/, U32 /*cost*/) {}
   // A tree (an MSTI id, or on a PVST bridge the VLAN id) was disabled or enabled, on
   // the whole bridge or on one port. An adapter without them ignores them.
   virtual void treeIs(U16 /*tree*/, bool /*enabled*/) {}
   virtual void treePortIs(unsigned /*port*/, U16 /*tree*/, bool /*enabled*/) {}
   // A frame arrived at `port`; called only from the network's loop, never while the
   // bridge is sending.
   virtual void frameIs(unsigned port, const Frame& frame) = 0;
   virtual BridgeView view() const = 0;
   // Counts every change of a port role or state; the network reads it to time
   // convergence without comparing whole views.
   virtual U64 changes() const = 0;
   // A bridge whose every change goes through changeCounted() says so here: the network
   // then keeps the total of such bridges' changes (`total`, given before the bridge
   // starts) instead of asking each of them after every step.
   virtual bool countsChanges() const { return false; }
   void changeTotalIs(U64* total) { changeTotal_ = total; }
   // The bridge has done the work its start left for later (the supervisor's deferred
   // tree processing); the network lets every bridge settle before its clock starts.
   virtual bool settled() const { return true; }
   // A setting of one port by name: "bpduguard", "edge" (an administrative edge port),
   // "ratelimit" (the BPDU input rate limiter on), "bpdufilter" and "nobpdufilter" (BPDU
   // filter on and off), "network" (a network port, bridge assurance on), "rootguard",
   // "priority=N" (the port priority). An adapter without it ignores it.
   virtual void portOptionIs(unsigned /*port*/, const std::string& /*option*/) {}
   // The operator's migration check on `port` (mcheck).
   virtual void mcheck(unsigned /*port*/) {}
   // The bridge runs `version` from now on, its links staying up (STP and RSTP only: the
   // trees stay as they are).
   virtual void versionIs(Version /*version*/) {}
   // The port was err-disabled (BPDU guard, rate limiter, port-channel guard): it stays
   // down, whatever its link does.
   virtual bool errdisabled(unsigned /*port*/) const { return false; }

protected:
   void changeCounted() {
      if (changeTotal_) ++*changeTotal_;
   }

private:
   U64* changeTotal_ = nullptr;
};

typedef std::function<std::unique_ptr<SimBridge>(const BridgeSpec&, const Topology&,
                                                 SimBridge::Transmit)>
    BridgeFactory;

} // namespace Sim
