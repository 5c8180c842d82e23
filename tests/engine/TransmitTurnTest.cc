// The transmit turn: the epochs of one instant, the hello timer and the end of the
// transmit hold only ask for Port Transmit; each port sends at most one BPDU on the
// loop's next turn, with the state the last of them left.
#include <gtest/gtest.h>

#include "tests/engine/MstPortSmFixture.h"

namespace {

using namespace EngineTesting;

const Weln::EthAddr ownAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0x01);

class TransmitTurnTest : public PortMachineFixture {
protected:
   void SetUp() override {
      PortMachineFixture::SetUp();
      config->bridgeAddrIs(ownAddr);
      bridgeIs({1}, {"Ethernet1", "Ethernet2"});
      advance(30.0);
      clearSent();
   }
   U32 bpduTx(const char* p) { return port(p)->counters().bpduTx(); }
   // A BPDU due on the port and an epoch that asks for it.
   void epochWithNewInfo(const char* p) {
      port(p)->newInfoIs(true);
      mstSm()->epochInc(1);
   }
};

TEST_F(TransmitTurnTest, RequestsOfOneInstantGoAsOneBpduPerPortOnTheNextTurn) {
   enum Requests { threeEpochs, helloAndEpoch, epochAndHoldEnd };
   struct Case {
      const char* meaning;
      Requests requests;
   } cases[] = {
       {"three epochs", threeEpochs},
       {"the hello timer and an epoch", helloAndEpoch},
       {"an epoch and the end of the transmit hold", epochAndHoldEnd},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      port("Ethernet1")->txCountIs(0);
      U32 before = bpduTx("Ethernet1");
      U32 otherBefore = bpduTx("Ethernet2");
      switch (c.requests) {
      case threeEpochs:
         for (int i = 0; i < 3; ++i) epochWithNewInfo("Ethernet1");
         break;
      case helloAndEpoch:
         port("Ethernet1")->newInfoIs(true);
         port("Ethernet1")->handleHelloWhen();
         epochWithNewInfo("Ethernet1");
         break;
      case epochAndHoldEnd:
         epochWithNewInfo("Ethernet1");
         port("Ethernet1")->handleTxHoldRelease();
         break;
      }
      // Nothing goes inside the epochs.
      EXPECT_EQ(bpduTx("Ethernet1"), before);
      EXPECT_TRUE(mstSm()->transmitNextTurnDue());
      am()->runPending();
      EXPECT_EQ(bpduTx("Ethernet1"), before + 1);
      EXPECT_EQ(bpduTx("Ethernet2"), otherBefore);
      EXPECT_FALSE(port("Ethernet1")->newInfo());
      EXPECT_FALSE(port("Ethernet1")->txDue());
      EXPECT_FALSE(mstSm()->transmitNextTurnDue());
      clearSent();
   }
}

// The BPDU carries the state the last epoch of the instant left: one sent at once now
// has the same bytes.
TEST_F(TransmitTurnTest, TheBpduCarriesTheStateOfTheLastEpoch) {
   epochWithNewInfo("Ethernet1");
   mstiPortStatus(0, "Ethernet1")->proposingIs(true);
   epochWithNewInfo("Ethernet1");
   const std::vector<Bytes> turn = sent("Ethernet1");
   ASSERT_EQ(turn.size(), 1u);
   clearSent();
   port("Ethernet1")->txCountIs(0);
   port("Ethernet1")->doTxBpdu();
   EXPECT_EQ(pams["Ethernet1"]->sent, turn);
}

} // namespace
