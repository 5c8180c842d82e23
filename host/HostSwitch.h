// One switch on real interfaces: the agent loaded from libstp.so, and what the platform
// gives it. The host publishes into the agent's state database the configuration (the
// instance set, its trees, the ports and tree ports with their enabled flags, which follow
// the links), the interface status the packet-access chain opens sockets from, and the
// hardware's topology status. Each tree port's published state is programmed on the Linux
// bridge the ports belong to and then acknowledged in the topology status, which the
// agent's hardware follower carries back to the tree-port machine.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/AgentLoader.h"
#include "host/BridgeGuard.h"
#include "host/HostConfig.h"
#include "host/HostTimer.h"
#include "host/LinkMonitor.h"
#include "host/LinuxBridge.h"
#include "host/PacketPam.h"
#include "host/TreePortFollower.h"
#include "model/BridgingTopology.h"
#include "model/ErrdisableCause.h"
#include "model/InterfaceStatus.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

namespace Host {

// The event log: syslog or standard error.
void logEvent(const std::string& text);
void logToSyslogIs(bool syslog);

class HostSwitch {
public:
   HostSwitch();
   ~HostSwitch();

   // The agent library to load (see defaultAgentLibrary).
   void agentLibraryIs(const std::string& path) { agentLibrary_ = path; }
   // Reads the links; false with `error()` when rtnetlink is unavailable.
   bool startLinks();
   InterfaceKind interfaceKind(const std::string& name) const;
   // Loads the agent and starts it with `config`; false with `error()` when it cannot.
   bool configIs(const HostConfig& config);
   // A reload: the configuration is written again, and only what changed reaches the
   // agent; the rest keeps running.
   bool reloadIs(const HostConfig& config);
   const HostConfig& config() const { return config_; }
   const std::string& error() const { return error_; }
   const AgentLoader& agent() const { return agent_; }

   // After each loop turn: err-disabled ports, tree-port states to program and
   // acknowledge, flush requests. True when something shown changed since the last call.
   bool afterTurn();
   // Brings an err-disabled interface back: every cause lets it go and its link goes up;
   // its ports start discarding and the protocol decides. The answer line for the
   // control socket ("error: ..." when the interface is not an err-disabled port).
   std::string recover(const std::string& name);
   // The status, as text for an engineer or as JSON.
   std::string showText() const;
   std::string showJson() const;

   struct PortRuntime {
      std::string name;
      int ifindex = 0;
      bool up = false;
      bool errdisabled = false;
      U32 linkCost = 20000;
      bool fullDuplex = true;
      U64 address = 0;
      // The packet access the agent's manager asked the factory for.
      PacketPam::Ptr pam;
      // The Linux bridge's state of the port, when per-tree rules keep the trees.
      BridgePortState kernelState = BridgePortState::listening;
      // Its tree ports forwarding and learning as programmed, for the gate and the port's
      // own state.
      int treesForwarding = 0;
      int treesLearning = 0;
   };

private:
   bool startBridge();
   void publish();
   void publishBridge();
   void publishTrees();
   void publishPort(const PortSettings& settings, unsigned number);
   void publishInterface(const PortRuntime& port);
   void treePortsEnabledIs(const PortRuntime& port);
   bool portRuns(const PortRuntime& port) const;
   PacketPam::Ptr newPam(const Weln::IntfId& id, const Kiv::String8& device,
                         const Interface::EthCaptureSettings& settings);
   void onLink(const LinkStatus& link);
   void onLinkGone(const LinkStatus& link);
   // The port's interface is gone from it (removed, or renamed away when `stays`).
   void portGone(PortRuntime& port, bool stays);
   // An interface of the Linux bridge that is no port of the configuration: kept
   // blocked, its gate shut; one that left the bridge is let go.
   void guardUnmanaged(const LinkStatus& link);
   // The gate of a port: as open as its most open tree.
   GateState gateOf(const PortRuntime& port) const;
   void onBridgePortState(int ifindex, BridgePortState state);
   void linkTaken(PortRuntime& port, const LinkStatus& link);
   void errdisable(PortRuntime& port);
   // Follows the err-disable causes: a port one of them holds is err-disabled, a port none
   // holds comes back, and one held longer than its cause's recovery interval is let go.
   void scanErrdisabled();
   void recoverPort(PortRuntime& port, const std::string& how);
   void program(U16 instance, PortRuntime& port, U8 state);
   void programBridge(U16 instance, PortRuntime& port, U8 state);
   void mstVlansIs();
   // Blocked in every tree until the trees say otherwise.
   void blockPort(PortRuntime& port);
   // Programs and acknowledges the tree ports the agent changed since the last turn.
   bool scanTreePorts();
   // What was programmed for the tree ports of `port` no longer holds: they are programmed
   // and acknowledged afresh on the next turn (with `unacknowledge`, their
   // acknowledgements go now).
   void treePortsAfresh(const std::string& port, bool unacknowledge);
   PortRuntime* portByName(const std::string& name);
   U64 bridgeAddress() const;
   Kiv::Ptr<Stp::Status> status() const;

   HostConfig config_;
   std::string error_;
   std::string agentLibrary_;
   std::unique_ptr<LinkMonitor> links_;
   Rtnetlink netlink_;
   AgentLoader agent_;
   Kiv::Ptr<Stp::Config> stpConfig_;
   Kiv::Ptr<Interface::AllIntfStatusDir> allIntfStatus_;
   Kiv::Ptr<Interface::AllIntfStatusLocalDir> localIntfStatus_;
   Kiv::Ptr<Bridging::Topology::Status> topoStatus_;
   std::map<std::string, PortRuntime> ports_;
   TreePortFollower treePorts_;
   int bridgeIfindex_ = 0;
   BridgeGuard guard_;
   // Interfaces of the bridge that are no ports: kept blocked.
   std::set<int> unmanaged_;
   // The Linux bridge keeps a state per VLAN, by MSTI (its MST mode).
   bool mst_ = false;
   std::map<U16, U16> mappedVlans_; // VLAN -> MSTI, those not in the CIST
   // Without it, nftables rules per VLAN keep the MSTIs.
   bool mstUnavailable_ = false;
   TreeVlanFilter treeFilter_;
   std::map<U16, U16> filteredVlans_; // VLAN -> tree
   U16 filteredUntagged_ = 0;
   // The earliest end of a recovery interval.
   HostTimer recoveryTimer_;
};

} // namespace Host
