// A standby supervisor beside the active peer that publishes the status it follows: the
// same configuration, status and hardware feedback, packet access and run mode of their
// own; the peer runs until its status is stable and vouched for by the stable file.
#pragma once
#include <map>
#include <string>
#include <tuple>

#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "model/StableFile.h"
#include "tests/supervisor/SupervisorFixture.h"

namespace SupervisorTesting {

inline const char* const ports[] = {"Et1", "Et2"};
inline const char* const mstTrees[] = {"Cist", "Mst3"};

// What a tree port shows its neighbours: role, port state, and how often it went to
// forwarding.
using TreePortView = std::tuple<Stp::MstiPortStatus::Role, Stp::PortState, U32>;
using BridgeView = std::map<std::string, TreePortView>;

class SwitchoverFixture : public SupervisorFixture {
protected:
   void SetUp() override {
      SupervisorFixture::SetUp();
      stableFileDirectoryIsPrivate();
      config->bridgeNameIs("br0");
      config->bridgeAddrIs(Weln::EthAddr(0, 1, 2, 3, 4, 5));
      status->stableDelayIs(2.0);
      syncer = status->stableCounterSyncerIs("stpTopo");
   }
   void TearDown() override {
      peerDel();
      SupervisorFixture::TearDown();
   }
   // MSTP with its CIST and MST instance 3 on both ports.
   void mstpConfigured() {
      for (const char* t : mstTrees) enabledIs("Mst", t, true);
      for (const char* port : ports) {
         portIs("Mst", port);
         for (const char* t : mstTrees) treePortIs("Mst", t, port, true);
      }
   }
   // The peer that publishes: active over the same configuration, status and hardware
   // feedback, with packet access and run mode of its own.
   void peerIs() {
      peer = Stp::protocolSmFactory(
          nullptr, Stp::smRunModeActive, config, status, hw, bpduguard, portchannelguard,
          Kiv::make<Interface::EthDevPamCollection>("peerPams"),
          Kiv::make<Stp::ProtoStatus>("peerProtoStatus"), stableFiles, rux, brTopoConfig);
   }
   void peerDel() {
      if (!peer) return;
      peer->hasNotificationActiveIs(false);
      peer = nullptr;
   }
   // Converged, stable for over two minutes, the stable counter acknowledged: the
   // stable file vouches for the status.
   void runUntilStable() {
      advance(130);
      ASSERT_TRUE(status->stable());
      syncer->stableCounterSyncedIs(status->stableCounter());
      ASSERT_TRUE(Stp::stableFileExists(Stp::stableFileNameOf("br0")));
   }
   BridgeView view() const {
      BridgeView v;
      for (const char* t : mstTrees) {
         for (const char* port : ports) {
            Kiv::Ptr<Stp::MstiPortStatus> p = treePortStatus("Mst", t, port);
            if (p) {
               v[std::string(t) + "/" + port] =
                   TreePortView(p->role(), p->state(), p->transitionsToForwardingCount());
            }
         }
      }
      return v;
   }
   U32 topologyChanges() const {
      U32 count = 0;
      for (const char* t : mstTrees) {
         Kiv::Ptr<Stp::MstiStatus> m = status->stpiStatus("Mst")->mstiStatus(t);
         count += m->tcnCount() + (m->topologyChangeInProgress() ? 1 : 0);
      }
      return count;
   }
   // Every tree port runs on the status entity it had.
   void expectRunningOnTheKeptStatus() {
      for (const char* t : mstTrees) {
         for (const char* port : ports) {
            SCOPED_TRACE(std::string(t) + "/" + port);
            ASSERT_TRUE(tree("Mst", t));
            Kiv::Ptr<Stp::MstiPortSm> tp = tree("Mst", t)->mstiPortSm(port);
            ASSERT_TRUE(tp);
            EXPECT_EQ(tp->mstiPortStatus(), treePortStatus("Mst", t, port));
         }
      }
   }

   Kiv::Ptr<Stp::StableCounterSyncer> syncer;
   Stp::ProtocolSm::Ptr peer;
};

} // namespace SupervisorTesting
