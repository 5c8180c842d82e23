// Port Transmit: the decision under the transmit hold count and BPDU filter, the BPDU
// each port sends and its bytes, and the hello timer.
#include <gtest/gtest.h>

#include <cmath>

#include "testing/Captures.h"
#include "tests/engine/MstPortSmFixture.h"

namespace {

using namespace EngineTesting;
using Stp::MstiPortStatus;

const Weln::EthAddr ownAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
const Weln::EthAddr portAddr(0x02, 0x00, 0x00, 0x00, 0x00, 0x01);

class MstPortSmTransmitTest : public PortMachineFixture {
protected:
   void SetUp() override {
      PortMachineFixture::SetUp();
      config->bridgeAddrIs(ownAddr);
      bridgeIs({9, 2, 5}, {"Ethernet1"});
      config->portConfig("Ethernet1")->portNumberIs(1);
      config->portConfig("Ethernet1")->addrIs(portAddr);
      epochsOff();
      portsDesignated(ownAddr);
   }
   Stp::MstPortSm* e1() { return port("Ethernet1"); }
   Kiv::Ptr<Stp::StpiPortStatus> ps() { return portStatus("Ethernet1"); }
   Kiv::Ptr<MstiPortStatus> cist() { return mstiPortStatus(0, "Ethernet1"); }
   const std::vector<Bytes>& frames() { return sent("Ethernet1"); }
   // One decision with a BPDU due; true when it passed the hold.
   bool decide() {
      e1()->newInfoIs(true);
      e1()->doTxBpdu();
      return !e1()->newInfo();
   }
};

TEST_F(MstPortSmTransmitTest, TheHoldCountAllowsTxHoldCountBpdusAndRegainsOnePerHalfHelloTime) {
   struct Case {
      const char* meaning;
      U32 helloMs;
      Kiv::Seconds regainOne;
   } cases[] = {
       {"hello time 2 s", 2000, 1.0},
       {"hello time 1 s", 1000, 0.5},
       // Outside the configuration's range; taken as the shortest hello time, 1 s.
       {"hello time 0", 0, 0.5},
   };
   for (const auto& c : cases) {
      config->bridgeHelloTimeIs(c.helloMs);
      e1()->txCountIs(0);
      e1()->lastTxTimeIs(0.0);
      advance(10.0);
      Testing::TraceCapture trace("StpPkt/6");
      U32 before = e1()->counters().bpduTx();
      for (int i = 0; i < 6; ++i) EXPECT_TRUE(decide()) << c.meaning << ", decision " << i;
      EXPECT_FALSE(decide()) << c.meaning << ": the seventh";
      EXPECT_TRUE(e1()->newInfo()) << c.meaning;
      EXPECT_EQ(e1()->counters().bpduTx(), before + 6) << c.meaning;
      bool exceeded = false;
      for (const auto& t : trace.texts("StpPkt")) {
         exceeded |= t.find("TxCount exceeded on port ") != Kiv::String8::npos;
      }
      EXPECT_TRUE(exceeded) << c.meaning;
      // The BPDU kept back is dropped here, so that the end of the hold sends nothing and
      // the decisions below count the slots alone.
      e1()->newInfoIs(false);
      advance(c.regainOne);
      EXPECT_TRUE(decide()) << c.meaning << ": after half a hello time";
      EXPECT_FALSE(decide()) << c.meaning;
      EXPECT_EQ(e1()->txCount(), 6u) << c.meaning;
   }
   // A hold count of 0 is refused: the one in force stays.
   config->txHoldCountIs(0);
   advance(10.0);
   EXPECT_TRUE(decide()) << "a hold count of 0 must not hold every BPDU";
}

TEST_F(MstPortSmTransmitTest, ABpduTheHoldKeptBackGoesOutAsSoonAsTheHoldLetsItThrough) {
   // Regression: a BPDU kept back by the hold count waited for the next epoch or hello
   // expiry, up to a hello time, instead of the hold's next period (an MSTP ring of
   // eight converged after 2 s, not 1 s); one kept back at a hello expiry waited for
   // the next hello.
   struct Case {
      const char* meaning;
      U32 helloMs;
      bool atHello; // the seventh BPDU is the hello timer's, not one due from an epoch
   } cases[] = {
       {"due from an epoch, hello time 2 s", 2000, false},
       {"due from an epoch, hello time 1 s", 1000, false},
       {"a hello expiry, hello time 2 s", 2000, true},
   };
   mstSm()->initializedIs(true);
   for (const auto& c : cases) {
      // The new hello time runs an epoch of its own; what it sends has long gone.
      config->bridgeHelloTimeIs(c.helloMs);
      advance(10.0);
      // A quarter into a hold period (half a hello time).
      const Kiv::Seconds period = c.helloMs / 2000.0;
      advance((std::floor(now() / period) + 1.25) * period - now());
      e1()->txCountIs(0);
      for (int i = 0; i < 6; ++i) ASSERT_TRUE(decide()) << c.meaning << ", decision " << i;
      clearSent();
      if (c.atHello) {
         e1()->newInfoIs(false);
         ps()->helloWhenRequestIs(2, true);
         e1()->doSetTimer(Stp::MstPortSm::helloWhenId, period / 4);
      } else {
         EXPECT_FALSE(decide()) << c.meaning << ": the seventh is held";
      }
      advance(period / 2);
      EXPECT_TRUE(frames().empty()) << c.meaning << ": still within the period";
      EXPECT_TRUE(e1()->newInfo()) << c.meaning << ": the BPDU held back stays due";
      advance(period / 2);
      EXPECT_EQ(frames().size(), 1u) << c.meaning << ": sent once the hold lets one through";
      EXPECT_FALSE(e1()->newInfo()) << c.meaning;
      ps()->helloWhenRequestDelAll();
   }
}

TEST_F(MstPortSmTransmitTest, BpduFilterHoldsEveryBpduOnAFilteredPort) {
   struct Case {
      const char* meaning;
      U8 bpdufilter;
      bool edge;
      bool sent;
   } cases[] = {
       {"filter on, not an edge port", 1, false, false},
       {"following the bridge, edge port, bridge filters edge ports", 0, true, false},
       {"following the bridge, not an edge port", 0, false, true},
       {"filter off", 7, true, true},
   };
   config->portfastBpdufilterIs(true);
   config->portConfig("Ethernet1")->adminEdgePortIs(true);
   for (const auto& c : cases) {
      config->portConfig("Ethernet1")->bpdufilterIs(c.bpdufilter);
      ps()->operEdgePortIs(c.edge);
      clearSent();
      e1()->txCountIs(0);
      EXPECT_EQ(decide(), c.sent) << c.meaning;
      EXPECT_EQ(frames().size(), c.sent ? 1u : 0u) << c.meaning;
   }
}

TEST_F(MstPortSmTransmitTest, TheBpduSentFollowsTheProtocolAndTheFramingsOfThePort) {
   auto spc = stpiPortConfig("Ethernet1");
   spc->vlanIdIs(20);
   // clang-format off
   struct Case {
      const char* meaning;
      Stp::Version version;
      bool ieee, pvst;
      std::vector<size_t> lengths;
   } cases[] = {
      {"PVST: an RST BPDU in each framing", Stp::pvstVersion_, true, true, {53, 68}},
      {"RSTP, IEEE framing", Stp::rstpVersion_, true, false, {53}},
      {"MSTP: an MST BPDU in IEEE framing even on a PVST-only port", Stp::mstpVersion_, false,
       true, {17 + 102 + 3 * 16}},
   };
   // clang-format on
   for (const auto& c : cases) {
      config->forceProtocolVersionIs(c.version);
      spc->useIeeeBpdusIs(c.ieee);
      spc->usePvstBpdusIs(c.pvst);
      clearSent();
      e1()->txCountIs(0);
      decide();
      std::vector<size_t> lengths;
      for (const Bytes& f : frames()) lengths.push_back(f.size());
      EXPECT_EQ(lengths, c.lengths) << c.meaning;
   }
}

TEST_F(MstPortSmTransmitTest, WithoutRapidBpdusADesignatedPortSendsConfigurationAndARootPortTcn) {
   ps()->sendRstpIs(false);
   struct Case {
      const char* meaning;
      MstiPortStatus::Role role;
      size_t length; // 0: nothing sent
   } cases[] = {
       {"designated: configuration BPDU", MstiPortStatus::designated_, 52},
       {"root: TCN BPDU", MstiPortStatus::root_, 21},
       {"alternate: nothing", MstiPortStatus::alternate_, 0},
   };
   for (const auto& c : cases) {
      cist()->roleIs(c.role);
      clearSent();
      e1()->txCountIs(0);
      U32 before = e1()->counters().bpduTx();
      EXPECT_TRUE(decide()) << c.meaning << ": a slot is used even when nothing is sent";
      EXPECT_EQ(e1()->counters().bpduTx(), before + 1) << c.meaning;
      ASSERT_EQ(frames().size(), c.length ? 1u : 0u) << c.meaning;
      if (c.length) {
         EXPECT_EQ(frames()[0].size(), c.length) << c.meaning;
      }
   }
}

TEST_F(MstPortSmTransmitTest, AConfigurationBpduCarriesTopologyChangeAndAcknowledgement) {
   ps()->sendRstpIs(false);
   ps()->tcAckIs(true);
   mstiPortInfo(0, "Ethernet1")->tcWhileStateIs(Stp::timerRunning);
   decide();
   ASSERT_EQ(frames().size(), 1u);
   EXPECT_EQ(frames()[0][17 + 4], 0x81);
   EXPECT_FALSE(ps()->tcAck());
}

TEST_F(MstPortSmTransmitTest, TheFlagsByteCarriesRoleStateAndHandshake) {
   struct Case {
      const char* meaning;
      MstiPortStatus::Role role;
      bool learn, forward, agree, proposing, tcRunning, sendMaster;
      InstanceId tree;
      U8 flags;
   } cases[] = {
       {"designated, forwarding, agreeing", MstiPortStatus::designated_, true, true, true, false,
        false, false, 0, 0x7C},
       {"root, forwarding, agreeing", MstiPortStatus::root_, true, true, true, false, false, false,
        0, 0x78},
       {"alternate, discarding", MstiPortStatus::alternate_, false, false, false, false, false,
        false, 0, 0x04},
       {"backup, proposing, topology change", MstiPortStatus::backup_, false, false, false, true,
        true, false, 0, 0x07},
       {"disabled", MstiPortStatus::disabled_, false, false, false, false, false, false, 0, 0x00},
       {"master port of an MSTI, master flag", MstiPortStatus::master_, false, false, false, false,
        false, true, 2, 0x80},
       {"the CIST never sends the master flag", MstiPortStatus::master_, false, false, false, false,
        false, true, 0, 0x00},
   };
   for (const auto& c : cases) {
      Kiv::Ptr<MstiPortStatus> s = mstiPortStatus(c.tree, "Ethernet1");
      s->roleIs(c.role);
      s->learnIs(c.learn);
      s->forwardIs(c.forward);
      s->agreeIs(c.agree);
      s->proposingIs(c.proposing);
      s->sendMasterIs(c.sendMaster);
      Kiv::Ptr<Stp::MstiPortInfo> info = mstiPortInfo(c.tree, "Ethernet1");
      info->tcWhileStateIs(c.tcRunning ? Stp::timerRunning : Stp::timerDisabled);
      EXPECT_EQ(Stp::getRstpFlags(info.ptr()).value(), c.flags) << c.meaning;
   }
}

TEST_F(MstPortSmTransmitTest, AnMstBpduCarriesItsMstisInAscendingOrder) {
   Kiv::Ptr<MstiPortStatus> mst5 = mstiPortStatus(5, "Ethernet1");
   Stp::PriorityVector d = mst5->designatedPriority();
   d.regionalRootBridgeIdIs(Stp::BridgeId(28672, 5, ownAddr));
   d.intRootPathCostIs(2000);
   d.bridgeIdIs(Stp::BridgeId(32768, 5, ownAddr));
   d.portIdIs(Stp::PortId(128, 1));
   mst5->designatedPriorityIs(d);
   // The CIST's regional root differs from its designated bridge.
   Stp::PriorityVector c = cist()->designatedPriority();
   c.regionalRootBridgeIdIs(Stp::BridgeId(4096, 0, NeighbourBpdu::neighbour));
   c.intRootPathCostIs(20000);
   cist()->designatedPriorityIs(c);
   status->mstpConfigNameIs("Region-1");
   status->mstpConfigRevisionLevelIs(7);

   decide();
   ASSERT_EQ(frames().size(), 1u);
   const Bytes& f = frames()[0];
   ASSERT_EQ(f.size(), 167u);
   const U8* b = f.data() + 17;
   // clang-format off
   EXPECT_EQ(Bytes(f.begin(), f.begin() + 17), (Bytes{
      0x01, 0x80, 0xC2, 0x00, 0x00, 0x00,  // destination
      0x02, 0x00, 0x00, 0x00, 0x00, 0x01,  // the port's own address
      0x00, 0x99,                          // 802.3 length 153
      0x42, 0x42, 0x03,
   }));
   // clang-format on
   EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x00, 0x00, 0x03, 0x02}));
   // Bytes 17-24: the regional root, not the designated bridge.
   EXPECT_EQ(Bytes(b + 17, b + 25), (Bytes{0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA}));
   EXPECT_EQ(b[35], 0x00);                                // version 1 length
   EXPECT_EQ(Bytes(b + 36, b + 38), (Bytes{0x00, 0x70})); // version 3 length 112
   EXPECT_EQ(Bytes(b + 39, b + 47), (Bytes{'R', 'e', 'g', 'i', 'o', 'n', '-', '1'}));
   EXPECT_EQ(Bytes(b + 71, b + 73), (Bytes{0x00, 0x07}));             // revision
   EXPECT_EQ(Bytes(b + 89, b + 93), (Bytes{0x00, 0x00, 0x4E, 0x20})); // internal cost
   // The CIST bridge identifier has no system id.
   EXPECT_EQ(Bytes(b + 93, b + 101), (Bytes{0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}));
   EXPECT_EQ(b[101], 20);
   // Messages for 2, 5, 9; that of 5 in full.
   for (auto [index, id] : {std::pair{0, 2}, {1, 5}, {2, 9}}) {
      EXPECT_EQ(b[102 + 16 * index + 2], id) << index;
   }
   const U8* m5 = b + 102 + 16;
   // clang-format off
   EXPECT_EQ(Bytes(m5, m5 + 16), (Bytes{
      0x0C,                                      // flags: designated
      0x70, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // regional root 28672, MSTI 5
      0x00, 0x00, 0x07, 0xD0,                    // internal root path cost 2000
      0x80,                                      // bridge priority 32768
      0x80,                                      // port priority 128
      20,                                        // remaining hops
   }));
   // clang-format on
}

TEST_F(MstPortSmTransmitTest, APortOfMoreThan64MstisSendsTheFirst64) {
   // Regression: a port of more MSTIs than a region has built a frame no receiver
   // takes (more than 64 messages), and past 120 MSTIs one no packet buffer holds.
   bridgeDel();
   mstSmIs();
   treeIs(0);
   treePortIs(0, "Ethernet1");
   for (InstanceId id = 1; id <= 65; ++id) {
      treeIs(id);
      treePortIs(id, "Ethernet1");
   }
   epochsOff();
   portsDesignated(ownAddr);
   decide();
   ASSERT_EQ(frames().size(), 1u);
   EXPECT_EQ(frames()[0].size(), 17u + 102 + 64 * 16);
   EXPECT_EQ(frames()[0][17 + 102 + 63 * 16 + 2], 64) << "the last message is MSTI 64's";
}

TEST_F(MstPortSmTransmitTest, NothingIsSentWithoutTheCistsInformation) {
   // A designated MSTI starts a BPDU in switchover; every BPDU needs the CIST's part.
   e1()->cistMstiPortInfoIs(nullptr);
   e1()->smRunModeIs(Stp::smRunModeSwitchover);
   EXPECT_FALSE(decide());
   EXPECT_TRUE(frames().empty());
}

TEST_F(MstPortSmTransmitTest, AConfigurationBpduNamesTheDesignatedBridge) {
   ps()->sendRstpIs(false);
   Stp::PriorityVector c = cist()->designatedPriority();
   c.regionalRootBridgeIdIs(Stp::BridgeId(4096, 0, NeighbourBpdu::neighbour));
   cist()->designatedPriorityIs(c);
   decide();
   ASSERT_EQ(frames().size(), 1u);
   const U8* b = frames()[0].data() + 17;
   EXPECT_EQ(Bytes(b + 17, b + 25), (Bytes{0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST_F(MstPortSmTransmitTest, AFailedAllocationLosesTheBpduButNotTheMachine) {
   config->forceProtocolVersionIs(Stp::rstpVersion_);
   Weln::globalPktManager()->failNextAllocationsIs(1);
   EXPECT_TRUE(decide());
   EXPECT_TRUE(frames().empty());
   EXPECT_EQ(e1()->counters().bpduTx(), 1u);
   EXPECT_TRUE(decide());
   EXPECT_EQ(frames().size(), 1u);
}

TEST_F(MstPortSmTransmitTest, TheHelloTimerRunsWhileATreeAsksForIt) {
   ps()->helloWhenRequestIs(2, true);
   EXPECT_EQ(e1()->helloWhenState(), Stp::MstPortSm::timerRunning);
   // A request of another tree while it runs neither shortens nor restarts it.
   advance(1.5);
   ps()->helloWhenRequestIs(5, true);
   advance(0.6);
   EXPECT_EQ(frames().size(), 1u) << "sent at 2 s with newInfo clear";
   advance(2.0);
   EXPECT_EQ(frames().size(), 2u) << "and again a hello time later";

   ps()->helloWhenRequestDelAll();
   EXPECT_EQ(e1()->helloWhenState(), Stp::MstPortSm::timerDisabled);
   advance(10.0);
   EXPECT_EQ(frames().size(), 2u);
}

TEST_F(MstPortSmTransmitTest, AHelloExpiryWithNothingDueLetsALaterRequestArmTheTimer) {
   // Regression: an expiry that sent nothing left the state running without an armed
   // timer, and the next request found it "running" and never armed it.
   ps()->helloWhenRequestIs(2, true);
   advance(1.0);
   // The request goes without the reactor seeing it (as under deferred delivery): the
   // expiry finds nothing due.
   ps()->helloWhenRequestDelAll();
   e1()->doSetTimer(Stp::MstPortSm::helloWhenId, 1.0);
   advance(1.5);
   EXPECT_TRUE(frames().empty());
   EXPECT_NE(e1()->helloWhenState(), Stp::MstPortSm::timerRunning);
   ps()->helloWhenRequestIs(9, true);
   EXPECT_EQ(e1()->helloWhenState(), Stp::MstPortSm::timerRunning);
   advance(2.1);
   EXPECT_EQ(frames().size(), 1u);
}

} // namespace
