// A simulated bridge built only from configuration: the adapter writes Stp::Config as the
// configuration side does (bridge settings, instance sets with their trees and
// priorities, ports, per-tree ports and their `enabled` flags) and the protocol
// supervisor's followers build the engine from it. A link going down or a port
// err-disabled disables the port's tree ports; a link coming up enables them again.
//
// MSTP, RSTP and STP bridges run the instance set "Mst" with the CIST and the MSTIs of
// their VLAN map; a PVST bridge runs one instance set per VLAN ("Vl10", ...), each with
// its one tree, PVST BPDUs tagged on every port. Ports are "Ethernet" and the port
// number, each with a frame-queue packet access in the packet-access collection. The
// stand-in hardware programs each published port state on the next turn of the activity
// loop, and the hardware follower carries it back to the tree port.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hardware/StpHwSm.h"
#include "model/BridgingTopologyConfig.h"
#include "model/EthDevPam.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpProtoStatus.h"
#include "model/StpRux.h"
#include "model/StpStable.h"
#include "model/StpStatus.h"
#include "sim/BridgeParts.h"
#include "sim/SimBridge.h"
#include "supervisor/StpProtocolSm.h"
#include "weln/FramePam.h"

namespace Sim {

// When the trees a configuration change touched run. `deferred`: as the supervisor
// schedules them, 0.2 s after the first change, ten trees a batch. `prompt`: the adapter
// drains the supervisor's queue right after each change it writes, so that the trees run
// at once, as the engine's own stand-in ran them; the timings of the scenarios written
// against that stand-in (hello phases, transmit hold counts) stay as they were.
enum class TreeProcessing { deferred, prompt };

class SupervisedBridge : public SimBridge {
public:
   SupervisedBridge(const BridgeSpec& spec, const Topology& topo, Transmit tx,
                    TreeProcessing processing = TreeProcessing::prompt);
   ~SupervisedBridge() override;

   void start() override;
   void linkIs(unsigned port, bool up) override;
   void priorityIs(U16 tree, U16 priority) override;
   void costIs(unsigned port, U32 cost) override;
   void treeIs(U16 tree, bool enabled) override;
   void treePortIs(unsigned port, U16 tree, bool enabled) override;
   void frameIs(unsigned port, const Frame& frame) override;
   BridgeView view() const override;
   U64 changes() const override { return changes_; }
   bool countsChanges() const override { return true; }
   bool settled() const override;
   void portOptionIs(unsigned port, const std::string& option) override;
   void mcheck(unsigned port) override;
   void versionIs(Version version) override;
   bool errdisabled(unsigned port) const override { return errdisabled_.count(port) != 0; }

   // For scenarios of restart and standby built on top: the trees the supervisor runs
   // on, and the supervisor itself (null while stopped).
   const Kiv::Ptr<Stp::Config>& config() const { return config_; }
   const Kiv::Ptr<Stp::Status>& status() const { return status_; }
   const Kiv::Ptr<Stp::StableFileController>& stableFiles() const { return stableFiles_; }
   Stp::ProtocolSm* supervisor() const { return supervisor_.ptr(); }
   // Stops the supervisor as the agent shell does (notifications off, last reference
   // released: its machines go, the configuration, status and hardware-feedback trees
   // stay), runs `between` (to change what the next one finds), and builds a new one in
   // `mode` over the same trees and packet access. The stand-in hardware keeps
   // following whatever feedback entries exist.
   void supervisorRestartIs(Stp::SmRunMode mode, const std::function<void()>& between = {});
   // A standby twin of the supervisor, as on a redundant supervisor: in standby over the
   // same trees, with a packet access of its own that carries nothing, so that it only
   // follows the status the running supervisor publishes.
   Stp::ProtocolSm::Ptr standbyTwin() const;
   // The running supervisor fails and the twin takes over: it gets the bridge's packet
   // access and is switched over, then made active.
   void twinTakesOver(const Stp::ProtocolSm::Ptr& twin);

private:
   class TreePortWatch;
   class TreeStatusWatch;
   class SetStatusWatch;
   class StatusWatch;
   class TreeHwWatch;
   class HwWatch;
   friend class TreePortWatch;
   friend class TreeStatusWatch;
   friend class SetStatusWatch;
   friend class StatusWatch;
   friend class TreeHwWatch;
   friend class HwWatch;
   struct Tree {
      Kiv::String8 set;  // the instance set: "Mst" or "Vl" and the VLAN id
      Kiv::String8 name; // "Cist", "Mst" and the MSTI id, or the set's name
      U16 id = 0;        // the instance id: 0, the MSTI id or the VLAN id
      U16 key = 0;       // the simulator's tree: 0, the MSTI id or the VLAN id
   };

   void changed() {
      ++changes_;
      changeCounted();
   }
   void supervisorStart(Stp::SmRunMode mode);
   // In `prompt` processing: the supervisor's deferred tree processing, run now.
   void treesRun();
   void supervisorStop();
   // The trees of a bridge, the common tree of each set first.
   static std::vector<Tree> treesOf(const BridgeSpec& spec);
   const Tree* tree(U16 key) const;
   void treeConfigIs(const Tree& tree);
   void portConfigIs(unsigned port);
   // Writes every tree port's `enabled` flag of `port` as the link, err-disable and tree
   // settings want it: enables common trees first, disables them last.
   void treePortsRefresh(unsigned port);
   bool treePortWanted(unsigned port, const Tree& tree) const;
   Kiv::Ptr<Stp::MstiPortConfig> treePortConfig(unsigned port, const Tree& tree);
   void errdisabledIs(unsigned port);
   void hardwareTurn();
   void acknowledgeLater(TreePortWatch* watch);
   // The stand-in hardware's side of a tree, and of a tree port (`up` false: gone).
   void treeHwIs(const Kiv::String8& name, bool up);
   void treePortHwIs(const Kiv::String8& tree, const Kiv::String8& port, bool up);
   // The status entities followed, as they come and go (null: gone). A tree port's
   // watch follows whichever status entity holds its name, so that a status made again
   // (a restarted supervisor) is followed too.
   void setStatusIs(const Kiv::String8& set, const Kiv::Ptr<Stp::StpiStatus>& status);
   void treeStatusIs(const Kiv::String8& tree, const Kiv::Ptr<Stp::MstiStatus>& status);
   void treePortStatusIs(const Kiv::String8& tree, const Kiv::String8& port,
                         const Kiv::Ptr<Stp::MstiPortStatus>& status);

   BridgeSpec spec_;
   const Topology& topo_;
   Transmit tx_;
   TreeProcessing processing_;
   std::vector<Tree> trees_;
   Kiv::Ptr<Stp::Config> config_;
   Kiv::Ptr<Stp::Status> status_;
   Kiv::Ptr<Stp::Hw> hw_;
   Kiv::Ptr<Errdisable::CauseStatus> bpduguardCause_;
   Kiv::Ptr<Errdisable::CauseStatus> portchannelguardCause_;
   Kiv::Ptr<Interface::EthDevPamCollection> pamColl_;
   Kiv::Ptr<Stp::ProtoStatus> protoStatus_;
   Kiv::Ptr<Stp::StableFileController> stableFiles_;
   Kiv::Ptr<Stp::RuxState> rux_;
   Kiv::Ptr<Bridging::Topology::Config> brTopoConfig_;
   // What the stand-in hardware has programmed, per tree and port; the follower that
   // carries it to the feedback entries is declared after both, so that it goes first.
   Kiv::Ptr<Bridging::Topology::Status> brTopoStatus_;
   Kiv::Ptr<Stp::HwSm> hwSm_;
   Kiv::Ptr<HwWatch> hwWatch_;
   std::map<Kiv::String8, Kiv::Ptr<TreeHwWatch>> treeHwWatches_;
   Kiv::Ptr<StatusWatch> statusWatch_;
   std::map<Kiv::String8, Kiv::Ptr<SetStatusWatch>> setStatusWatches_;
   std::map<Kiv::String8, Kiv::Ptr<TreeStatusWatch>> treeStatusWatches_;
   std::map<std::pair<Kiv::String8, Kiv::String8>, Kiv::Ptr<TreePortWatch>> treePortWatches_;
   // Published states waiting for the hardware, in the order published, so that every
   // run is the same.
   std::vector<Kiv::Ptr<TreePortWatch>> unacknowledged_;
   Kiv::Ptr<LoopTurn> hardware_;
   std::vector<Kiv::Ptr<CauseWatch>> causeWatches_;
   Stp::ProtocolSm::Ptr supervisor_;
   std::map<unsigned, Kiv::Ptr<Weln::FramePam>> pams_;
   std::map<unsigned, std::vector<std::string>> portOptions_;
   std::set<unsigned> up_;
   std::set<unsigned> errdisabled_;
   std::vector<unsigned> disableDue_;
   U64 changes_ = 0;
};

// Bridges of prompt tree processing; supervisedBridges picks the processing.
std::unique_ptr<SimBridge> newSupervisedBridge(const BridgeSpec& spec, const Topology& topo,
                                               SimBridge::Transmit tx);
BridgeFactory supervisedBridges(TreeProcessing processing);
// The adapter behind a bridge, when newSupervisedBridge made it.
SupervisedBridge* supervisedBridge(SimBridge* bridge);

} // namespace Sim
