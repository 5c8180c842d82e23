// The simulated network: bridges built through their adapters, links that carry frames
// with a delay, the scenario's events, and the checks after every phase.
//
// Frames a bridge sends are queued and delivered from the network's loop once the
// sender has returned, in time order and, at one time, in the order sent: as on a real
// wire, never by recursion into the receiver. Time is the platform's fake clock; the
// loop advances it to the next frame, timer or event and nothing else moves it.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/Invariants.h"
#include "sim/SimBridge.h"
#include "sim/Topology.h"

namespace Sim {

struct PhaseResult {
   size_t phase = 0;
   std::string after;  // "start" or the events that began the phase
   double start = 0.0; // seconds after the network started
   double end = 0.0;
   double convergedAfter = 0; // from the phase's start to its last role or state change
   std::vector<BridgeView> views;
   Findings invariants;
   Findings reference;
   Findings expectations;
   Findings transient; // a forwarding loop at some instant of the phase
   Findings staleRoot; // the same, of stale root information counting to infinity
   Findings loop;      // problems of the simulation itself (frame storms)

   bool ok() const {
      return invariants.empty() && reference.empty() && expectations.empty() && transient.empty() &&
             staleRoot.empty() && loop.empty();
   }
};

class Network {
public:
   // `version` is what the bridges were told to run; it picks the `expect when` lines.
   Network(Topology topo, BridgeFactory factory, Version version);
   ~Network();

   // Builds every bridge at the present time (at most once).
   void start();
   // Seconds since start.
   double elapsed() const;

   SimBridge* bridge(const std::string& name) const;
   // The topology as it is now: links up or down, priorities as changed.
   const Topology& topology() const { return topo_; }
   std::vector<BridgeView> views() const;

   // The harness's own vocabulary for tests.
   void linkIs(const PortRef& end, bool up);
   void priorityIs(const std::string& bridge, U16 instance, U16 priority);
   // The path cost of the link at `end`, at both ends.
   void costIs(const PortRef& end, U32 cost);
   // A tree (an MSTI id, or on a PVST bridge a VLAN id) on the bridge, or on one port.
   void treeIs(const std::string& bridge, U16 tree, bool enabled);
   void treePortIs(const PortRef& port, U16 tree, bool enabled);
   // The bridge sends and hears no BPDU from now on; its links stay up.
   void silentIs(const std::string& bridge);
   // Queues a frame as if it arrived on the wire at `to`, now.
   void inject(const PortRef& to, Frame frame);
   // The last frame the port sent, or null.
   const Frame* lastSent(const PortRef& from) const;
   U64 framesSent(const PortRef& from) const;
   U64 framesDelivered() const { return delivered_; }
   U64 framesDropped() const { return dropped_; }
   // Runs the network for `seconds` of fake time.
   void advance(double seconds);
   // Runs until `done` holds (checked after every step) or `limit` seconds have passed.
   bool advanceUntil(const std::function<bool()>& done, double limit);
   // Seconds since start of the last role or state change anywhere.
   double lastChange() const { return lastChange_; }
   // Checks after every change of a role or state that no tree forwards around a loop
   // (the findings go to the phase's `transient`, or `staleRoot` for a loop of stale root
   // information).
   void loopCheckIs(bool on) { loopCheck_ = on; }

   // The whole scenario: every phase with its checks; `onPhase` sees each as it ends.
   std::vector<PhaseResult> run(const std::function<void(const PhaseResult&)>& onPhase = {});

   // Deliveries at one instant beyond which the network gives up (a frame storm).
   static constexpr U64 stormLimit = 200000;
   // Seconds at most that the bridges are given to settle before the clock starts.
   static constexpr double settleLimit = 5.0;
   // Transient loops recorded per phase at most.
   static constexpr size_t maxTransientFindings = 20;

private:
   // A port by its bridge's place in the topology and its number: found without
   // comparing names, however many bridges there are.
   typedef std::pair<size_t, unsigned> PortKey;
   struct LinkEnd {
      int link;
      PortKey peer;
   };
   struct InFlight {
      double at;
      U64 order;
      PortKey to;
      int link; // -1 for an injected frame
      Frame frame;
      bool operator>(const InFlight& o) const { return at != o.at ? at > o.at : order > o.order; }
   };

   PortKey key(const PortRef& port) const { return {index(port.bridge), port.port}; }
   void transmit(const PortKey& from, Frame frame);
   // Runs everything up to the absolute clock time `target`, stopping early when `done`
   // holds.
   void runTo(double target, const std::function<bool()>& done = {});
   void noteChanges();
   void apply(const Event& e);
   size_t index(const std::string& bridge) const;

   Topology topo_;
   BridgeFactory factory_;
   Version version_;
   std::vector<std::unique_ptr<SimBridge>> bridges_;
   // The changes of the bridges that count their own, and the bridges asked instead.
   U64 countedChanges_ = 0;
   std::vector<SimBridge*> askedForChanges_;
   std::unordered_map<std::string, size_t> indexByName_;
   std::map<PortKey, LinkEnd> linkEnds_;
   std::priority_queue<InFlight, std::vector<InFlight>, std::greater<InFlight>> wire_;
   std::map<PortKey, Frame> lastSent_;
   std::map<PortKey, U64> sent_;
   U64 order_ = 0;
   U64 delivered_ = 0;
   U64 dropped_ = 0;
   U64 changes_ = 0;
   double startTime_ = 0.0;
   double lastChange_ = 0.0;
   bool started_ = false;
   bool stopped_ = false;
   bool loopCheck_ = false;
   bool holding_ = false; // the wire delivers nothing while the bridges settle
   Findings loopFindings_;
   Findings transientFindings_;
   Findings staleRootFindings_;
};

// The lines the runner prints for a phase: one per bridge, then one summary.
std::vector<std::string> phaseLines(const PhaseResult& phase);

} // namespace Sim
