// One switch on real interfaces: the configuration's ports, their interface status from
// rtnetlink, their packet sockets, the spanning-tree engine, and the Linux bridge whose
// port states follow the trees.
//
// Until the host loads the agent through its factory, the engine is built the way the
// simulator's engine adapter builds it (one bridge; the configuration's ports are its
// ports 1, 2, ... in file order); only the CIST's port states reach the Linux bridge.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/HostConfig.h"
#include "host/LinkMonitor.h"
#include "host/LinuxBridge.h"
#include "host/PacketPam.h"
#include "sim/SimBridge.h"

namespace Host {

// The event log: syslog or standard error.
void logEvent(const std::string& text);
void logToSyslogIs(bool syslog);

class HostSwitch {
public:
   HostSwitch();
   ~HostSwitch();

   // Reads the links; false with `error()` when rtnetlink is unavailable.
   bool startLinks();
   bool interfaceExists(const std::string& name) const;
   // Starts the engine with `config`; false with `error()` when it cannot run it.
   bool configIs(const HostConfig& config);
   // A reload: what changed is applied, the rest is left running.
   bool reloadIs(const HostConfig& config);
   const HostConfig& config() const { return config_; }
   const std::string& error() const { return error_; }

   // After each loop turn: err-disabled ports, flush requests, status changes. True when
   // something shown changed since the last call.
   bool afterTurn();
   // A frame received on a port.
   void frameIs(unsigned number, const Weln::Pkt::Ptr& pkt);
   // The status, as text for an engineer or as JSON.
   std::string showText() const;
   std::string showJson() const;

   struct PortRuntime {
      std::string name;
      unsigned number = 0;
      int ifindex = 0;
      bool up = false;
      bool inEngine = false;
      bool errdisabled = false;
      U32 linkCost = 20000;
      bool fullDuplex = true;
      PacketPam::Ptr pam;
      Kiv::Ptr<Weln::Pam::NotifieeConst> reader;
      std::map<U16, U32> flushSeen; // per tree, the last fdbFlush acted on
      BridgePortState programmed = BridgePortState::listening;
   };

private:
   void stopEngine();
   bool startEngine();
   void onLink(const LinkStatus& link);
   void onLinkGone(const LinkStatus& link);
   void onBridgePortState(int ifindex, BridgePortState state);
   void portLinkIs(PortRuntime& port, bool up);
   void applyPortConfig(PortRuntime& port);
   void applyBridgeConfig();
   void program(U16 instance, unsigned number, U8 state);
   PortRuntime* portByNumber(unsigned number);
   PortRuntime* portByName(const std::string& name);
   U64 bridgeAddress() const;

   HostConfig config_;
   std::string error_;
   std::unique_ptr<LinkMonitor> links_;
   Rtnetlink netlink_;
   Sim::Topology topology_;
   std::unique_ptr<Sim::SimBridge> engine_;
   std::vector<PortRuntime> ports_;
   int bridgeIfindex_ = 0;
   bool bpduRuleInstalled_ = false;
   std::string lastJson_;
   U64 seenChanges_ = ~0ull;
};

} // namespace Host
