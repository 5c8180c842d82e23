// A stand-in for the protocol supervisor: it owns the configuration, status and
// hardware-feedback trees, the timer wheel, the bridge-machine collection and the mirror,
// and starts and stops trees, ports and tree ports in the supervisor's order.
//
//    bridgeIs();                                  // "Mst": Cist, Mst1, Mst2 over Ethernet1..3
//    MstiPortSm* sm = treePort(1, "Ethernet2");   // the tree port of Mst1 on Ethernet2
//    mstiPortStatus(1, "Ethernet2")->syncedIs(true);
//    bridgeDel();                                 // everything down, as the supervisor does
#pragma once
#include <initializer_list>
#include <vector>

#include "brel/TimerWheel.h"
#include "engine/MstInfo.h"
#include "engine/MstPortSm.h"
#include "engine/MstSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "model/FdbFlush.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"
#include "supervisor/StpProtocolSm.h"
#include "testing/Captures.h"
#include "testing/PlatformFixture.h"

namespace Kiv {
// Test failures print framework strings as text, not as lists of characters.
inline void PrintTo(const String8& s, std::ostream* os) { *os << '"' << s << '"'; }
} // namespace Kiv

namespace EngineTesting {

using Stp::InstanceId;

class EngineFixture : public Testing::PlatformFixture {
protected:
   static constexpr const char* stpiName = "Mst";
   static inline const std::vector<Kiv::String8> threePorts = {"Ethernet1", "Ethernet2",
                                                               "Ethernet3"};

   void SetUp() override;
   void TearDown() override;

   // The bridge machine of "Mst" with the CIST and `mstis` over `ports`, every tree port
   // started.
   Stp::MstSm* bridgeIs(std::initializer_list<InstanceId> mstis = {1, 2},
                        const std::vector<Kiv::String8>& ports = threePorts);

   // The supervisor's single steps. Each makes the entities it needs and returns the
   // machine; asking again returns the one already there.
   Stp::MstSm* mstSmIs();
   Stp::MstiSm* treeIs(InstanceId id);
   Stp::MstPortSm* portIs(const Kiv::String8& port);
   Stp::MstiPortSm* treePortIs(InstanceId id, const Kiv::String8& port);
   void treePortDel(InstanceId id, const Kiv::String8& port);
   void portDel(const Kiv::String8& port);
   void treeDel(InstanceId id);
   // Every tree port, port and tree, then the bridge machine and the mirror.
   void bridgeDel();

   static Kiv::String8 treeName(InstanceId id) { return Stp::instanceIdToMstiName(id); }

   // The machines (null when absent).
   Stp::MstSm* mstSm() const { return bridges.find(Kiv::Name(stpiName)).ptr(); }
   Stp::MstiSm* tree(InstanceId id) const;
   Stp::MstPortSm* port(const Kiv::String8& port) const;
   Stp::MstiPortSm* treePort(InstanceId id, const Kiv::String8& port) const;

   // The entities the machines are given.
   Kiv::Ptr<Stp::StpiConfig> stpiConfig() const { return config->stpiConfig(stpiName); }
   Kiv::Ptr<Stp::PortConfig> portConfig(const Kiv::String8& port) const {
      return config->portConfig(port);
   }
   Kiv::Ptr<Stp::StpiPortConfig> stpiPortConfig(const Kiv::String8& port) const;
   Kiv::Ptr<Stp::MstiConfig> mstiConfig(InstanceId id) const;
   Kiv::Ptr<Stp::MstiPortConfig> mstiPortConfig(InstanceId id, const Kiv::String8& port) const;
   Kiv::Ptr<Stp::StpiStatus> stpiStatus() const { return status->stpiStatus(stpiName); }
   Kiv::Ptr<Stp::StpiPortStatus> portStatus(const Kiv::String8& port) const;
   Kiv::Ptr<Stp::MstiStatus> mstiStatus(InstanceId id) const;
   Kiv::Ptr<Stp::MstiPortStatus> mstiPortStatus(InstanceId id, const Kiv::String8& port) const;
   Kiv::Ptr<Stp::MstiPortHw> mstiPortHw(InstanceId id, const Kiv::String8& port) const;
   Kiv::Ptr<Stp::MstiInfo> mstiInfo(InstanceId id) const;
   Kiv::Ptr<Stp::MstiPortInfo> mstiPortInfo(InstanceId id, const Kiv::String8& port) const;

   // The interface machine a new port machine is given; none by default.
   virtual Stp::PortSm* portSmOf(const Kiv::String8&) { return nullptr; }

   // Run mode and stableInit handed to new machines.
   Stp::SmRunMode runMode = Stp::smRunModeActive;
   bool stableInit = false;

   Kiv::Ptr<Stp::Config> config;
   Kiv::Ptr<Stp::Status> status;
   Kiv::Ptr<Stp::Hw> hw;
   Kiv::Ptr<Brel::TimerWheel> wheel;
   Kiv::Ptr<Stp::ProtocolSm> supervisor;
   Kiv::HashMap<Kiv::Name, Kiv::Ptr<Stp::MstSm>> bridges;
   Kiv::Ptr<Stp::MstInfo> mstInfo;
};

// The engine handlers a trace capture saw run, in order, as "MstiPortSm::handleSynced":
// every engine handler traces its entry on "Stp" at level 8. Capture with
// Testing::TraceCapture trace(handlerTraceSettings). The epochs that handlers ask for are
// left out: the climb through epochInc, and whatever runs between an epoch's start and end
// (on "StpEpoch").
constexpr const char* handlerTraceSettings = "Stp/8,StpEpoch/5,StpEpoch/7";
std::vector<Kiv::String8> handlersRun(const Testing::TraceCapture& trace);

} // namespace EngineTesting
