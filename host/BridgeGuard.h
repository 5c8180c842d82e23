// What keeps a Linux bridge whose own STP is off from opening a loop, whichever way the
// host stops (see docs/DESIGN.md, "stp-host fails safe"). Two nftables tables:
//
// - The gate, `stp_host_BRIDGE_gate`, outlives the host. A frame that enters or leaves
//   through a guarded port (by interface index: a re-made interface is another one)
//   passes only while the host has opened the port: learning lets frames in to be
//   learned, forwarding lets them through. The kernel makes a port of a bridge without
//   STP forwarding as its carrier comes up, also while the host is down or starting; the
//   gate stays shut. The kernel takes tens of milliseconds to commit the removal of a set
//   element, and a change waits for the one before it: a port's gate opens at once, and
//   shuts a little later (the bridge's own port state shuts it first), so that the port
//   that takes over from a failed one is not held up behind its shutting.
// - The BPDU rule, `stp_host_BRIDGE`, keeps the bridge from forwarding BPDUs, and lives as
//   long as the host: the table is owned (NFT_TABLE_F_OWNER) by the netlink socket of an
//   `nft -i` session that the host keeps as its child, fed through a pipe, and the kernel
//   removes it when that socket closes. The session ends with the host: on the end of
//   its input, and on SIGKILL when the host dies (its parent-death signal). A dead host's
//   bridge then passes BPDUs between its forwarding ports, as a hub would, so that its
//   neighbours hear each other through it and block the loop themselves.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "kiv/Clock.h"
#include "kiv/Types.h"

namespace Host {

// What the gate lets through a port.
enum class GateState : U8 { shut, learning, forwarding };

// An `nft -i` child fed through a pipe; its output (errors) comes back on another.
class NftSession {
public:
   ~NftSession();
   bool start(std::string& error);
   void stop();
   bool running() const { return pid_ > 0; }
   // Written to the session's input; false when it is gone.
   bool send(const std::string& commands);
   // Sends `commands` and waits (at most 2 s) for their output up to a line "}" (what a
   // `list table` ends with) or an error; false with the output in `answer` on an error.
   bool ask(const std::string& commands, std::string& answer);
   // The session's output: its descriptor, and what can be read now (errors to log).
   // False once the session has ended.
   int output() const { return out_; }
   bool readOutput(std::string& text);

private:
   pid_t pid_ = -1;
   int in_ = -1;
   int out_ = -1;
};

class BridgeGuard {
public:
   BridgeGuard();
   // The session ends: the BPDU rule goes, the gate stays as it is.
   ~BridgeGuard();
   BridgeGuard(const BridgeGuard&) = delete;
   BridgeGuard& operator=(const BridgeGuard&) = delete;

   // Makes the gate afresh for `bridge`, shut on every port of `guarded` (interface
   // indexes), then starts the session and its BPDU rule on the ports named. False with
   // `error` when the gate cannot be made; a BPDU rule that cannot be made is logged.
   bool startIs(const std::string& bridge, const std::vector<int>& guarded,
                const std::vector<std::string>& bpduPorts, std::string& error);
   bool started() const { return !bridge_.empty(); }
   // The ports whose BPDUs are dropped (a reload may change them).
   void bpduPortsIs(const std::vector<std::string>& ports);
   // The gate of one port; a port not yet guarded is guarded from now on.
   void portIs(int ifindex, GateState state);
   // The interface is gone: the gate forgets it.
   void portDel(int ifindex);
   // How long a shutting waits for the openings that follow it.
   static constexpr Kiv::Seconds shutDelay = 0.1;
   bool guards(int ifindex) const { return gate_.count(ifindex) != 0; }
   GateState state(int ifindex) const;

private:
   bool startSession();
   void onSessionOutput();
   std::string bpduRules() const;
   void gateCommand(const std::string& command);
   // The shuttings waiting, sent together.
   void shutNow();
   class ShutTimer;

   std::string bridge_;
   std::string bpduTable_;
   std::string gateTable_;
   std::vector<std::string> bpduPorts_;
   std::map<int, GateState> gate_;
   // What the gate of each port has in the kernel (or has been sent), where it differs
   // from gate_ only by a shutting that waits.
   std::map<int, GateState> sent_;
   Kiv::Ptr<ShutTimer> shutTimer_;
   NftSession session_;
};

} // namespace Host
