// An agreement answers the information a designated port sends only when it names the
// same root: one the neighbour sent for older information must not let the port forward.
//
//    this bridge 32768.01 (root) Ethernet1 ---- neighbour (root port towards us)
#include <gtest/gtest.h>

#include "tests/engine/MstPortSmFixture.h"

namespace {

using namespace EngineTesting;
using Stp::MstiPortStatus;

const Weln::EthAddr ownAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
const Weln::EthAddr staleRootAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0xBB);

constexpr U8 rootRoleAgreement = 0x08 | 0x40;

class StaleAgreementTest : public PortMachineFixture {
protected:
   void SetUp() override {
      PortMachineFixture::SetUp();
      config->bridgeAddrIs(ownAddr);
      config->forceProtocolVersionIs(Stp::rstpVersion_);
      config->portConfigIs("Ethernet1")->portNumberIs(1);
      bridgeIs({}, {"Ethernet1"});
      portStatus("Ethernet1")->operPointToPointMacIs(true);
      mstiPortStatus(0, "Ethernet1")->infoIsIs(MstiPortStatus::infoAged_);
      mstiStatus(0)->reselectIs(true);
      treePort(0, "Ethernet1")->epochInc(1);
      advance(0.5);
   }

   // The neighbour's root port agreeing, its message rooted at `root`.
   static Bytes agreement(const Stp::BridgeId& root) {
      NeighbourBpdu b;
      b.flags = rootRoleAgreement;
      b.root = root;
      b.rootPathCost = 20000;
      b.bridge = Stp::BridgeId(61440, 0, NeighbourBpdu::neighbour);
      return b.frame();
   }
   MstiPortStatus* e1() const { return mstiPortStatus(0, "Ethernet1").ptr(); }
};

TEST_F(StaleAgreementTest, OnlyAnAgreementNamingThePortsRootCounts) {
   ASSERT_EQ(e1()->role(), MstiPortStatus::designated_);
   ASSERT_FALSE(e1()->agreed());
   // Worse than the port's vector, so it is inferior root information, but for a root
   // the port no longer sends.
   receive("Ethernet1", agreement(Stp::BridgeId(61440, 0, staleRootAddr)));
   EXPECT_FALSE(e1()->agreed()) << "an agreement for another root";
   EXPECT_NE(e1()->state(), Stp::forwarding_);
   receive("Ethernet1", agreement(Stp::BridgeId(32768, 0, ownAddr)));
   EXPECT_TRUE(e1()->agreed() || e1()->forward()) << "an agreement for this root";
}

} // namespace
