// The BPDU receive handlers: what each kind of received frame reaches, what is refused,
// downgraded or dropped, and the port receive step with MST region detection.
#include <gtest/gtest.h>

#include "testing/Captures.h"
#include "tests/engine/EpochTesting.h"
#include "tests/engine/MstPortSmFixture.h"

namespace {

using namespace EngineTesting;
using Stp::MstiPortStatus;

// Feeds hand-built BPDUs to the machine of Ethernet1 on a bridge with trees 0, 1 and 3, then
// checks what they left behind. A frame goes in through receive(), and its effect is read from the
// port status, the tree status, the counters, and the captured trace or log. Epochs are switched
// off in SetUp, so marks left by a frame stay visible until runListed() runs the port by hand.
// Tests that send several frames in a row therefore depend on where they call it. The region
// values in SetUp and in internalMst() must match, or no frame counts as internal.
const Weln::EthAddr ownAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0x01);

// Bridge address ending in 1 and port numbers 1 and 2 are fixed here because the loop-back cases
// compare received identifiers with them.
class MstPortSmReceiveTest : public PortMachineFixture {
protected:
   void SetUp() override {
      PortMachineFixture::SetUp();
      config->bridgeAddrIs(ownAddr);
      config->forceProtocolVersionIs(Stp::mstpVersion_);
      digest.rawByteIs(0, 0x5A);
      // Trees 1 and 3 leave gaps on purpose: an MSTI message for 7 then has no tree to go to,
      // while 0 is the CIST.
      bridgeIs({1, 3}, {"Ethernet1", "Ethernet2"});
      // After the bridge machine's active start, which publishes the configured region.
      status->mstpConfigNameIs("R1");
      status->mstpConfigRevisionLevelIs(1);
      status->mstpConfigDigestIs(digest);
      config->portConfig("Ethernet1")->portNumberIs(1);
      config->portConfig("Ethernet2")->portNumberIs(2);
      // With epochs running by themselves, the marks that listed() looks for would be gone before
      // a test could check them.
      epochsOff();
      portsDesignated(ownAddr);
   }

   // An MST BPDU of this bridge's region.
   NeighbourBpdu internalMst() const {
      // Name, revision and digest repeat what SetUp puts in status. Change one side alone and the
      // frame belongs to another region, so the tests expecting rcvdInternal fail.
      NeighbourBpdu b;
      b.kind = NeighbourBpdu::mst;
      b.configName = "R1";
      b.revision = 1;
      b.digest = digest;
      return b;
   }

   Stp::MstPortSm* e1() { return port("Ethernet1"); }
   Kiv::Ptr<Stp::StpiPortStatus> ps() { return portStatus("Ethernet1"); }
   Kiv::Ptr<MstiPortStatus> cist() { return mstiPortStatus(0, "Ethernet1"); }
   U32 rx() { return e1()->counters().bpduRx(); }
   U32 headerDrops() { return e1()->counters().bpduHeaderDrop(); }
   // Clears the marks the last BPDU left, as an epoch would take them.
   void runListed() {
      // Does nothing when the port is not listed, so it can follow a refused frame too.
      if (listed("Ethernet1")) e1()->doRunSm();
   }

   Stp::MstpConfigDigest digest;
};

Weln::Pkt::Ptr globalPkt(const Bytes& frame) {
   return Weln::globalPktManager()->newPkt(frame.data(), frame.size());
}

// Takes the frame by value, so the caller's copy keeps its size. Only the end is cut: length
// fields inside the frame still state the old size. The count n includes the 17 bytes of Ethernet
// and LLC header, so 17 + 40 leaves 40 bytes of BPDU.
Bytes truncated(Bytes frame, size_t n) {
   frame.resize(n);
   return frame;
}

TEST_F(MstPortSmReceiveTest, EachFrameIsTakenDowngradedOrRefusedAndCountedAsItsHeaderSays) {
   // Sets the version 3 length independently of the messages really present, so a frame can claim
   // more than it holds. A consistent length is 64 + 16 per message: 80 for one, 1088 for 64. Thus
   // 63 and 81 fit no whole number of messages, and 1104 would mean 65, one over the limit.
   auto mstWith = [this](U16 v3Len, size_t messages, U8 v1Len = 0) {
      NeighbourBpdu b = internalMst();
      b.mstis.resize(messages);
      b.version3Len = v3Len;
      b.version1Len = v1Len;
      return b.frame();
   };
   NeighbourBpdu rst;
   // Hides the fixture's config inside this test; the bridge configuration is not reachable by
   // that name here.
   NeighbourBpdu config;
   config.kind = NeighbourBpdu::config;
   Bytes shortLength = config.frame();
   // Bytes 12 and 13 hold the 802.3 length. A configuration BPDU needs 38: 3 bytes of LLC and 35
   // of BPDU. The frame itself keeps its full size, so only the header field is wrong.
   shortLength[13] = 37; // 802.3 length one short of 38

   // The checks below treat taken and asRst alike: counted as received, port not internal. The two
   // names only tell the reader whether the frame was downgraded. takenAsMst adds the internal
   // flag, and refused expects a header drop instead of a receive count.
   enum Outcome { taken, takenAsMst, asRst, refused };
   struct Case {
      const char* meaning;
      Bytes frame;
      Outcome outcome;
   } cases[] = {
       {"RST BPDU", rst.frame(), taken},
       {"RST BPDU one byte short", truncated(rst.frame(), 52), refused},
       {"configuration BPDU with length 37", shortLength, refused},
       {"RST BPDU tagged with VLAN 4095", rst.frame(true, 4095), refused},
       {"priority-tagged RST BPDU", rst.frame(true, 0), taken},
       {"MST BPDU of 40 bytes", truncated(internalMst().frame(), 17 + 40), asRst},
       {"MST BPDU, v3 length 0", mstWith(0, 0), takenAsMst},
       {"MST BPDU, v3 length 63", mstWith(63, 0), asRst},
       {"MST BPDU, v3 length 64", mstWith(64, 0), takenAsMst},
       {"MST BPDU, v3 length 80, one message", mstWith(80, 1), takenAsMst},
       {"MST BPDU, v3 length 81", mstWith(81, 1), asRst},
       {"MST BPDU, v3 length 1088, 64 messages", mstWith(1088, 64), takenAsMst},
       {"MST BPDU, v3 length 1104", mstWith(1104, 65), asRst},
       {"MST BPDU, v1 length 1", mstWith(64, 0, 1), asRst},
       // Regression: the version 3 length must not send the reader past the frame; such
       // a BPDU is not an MST BPDU (802.1Q-2005 14.4) and is taken as an RST BPDU.
       {"MST BPDU claiming a message it does not hold", mstWith(80, 0), asRst},
       {"MST BPDU claiming 64 messages, holding 3", mstWith(1088, 3), asRst},
   };
   for (const auto& c : cases) {
      // Cleared for each case, since an earlier MST case would otherwise leave the flag set and
      // hide a wrong result.
      ps()->rcvdInternalIs(false);
      // The counters keep growing over the table, so each case compares with its own starting
      // values.
      U32 rxBefore = rx(), dropsBefore = headerDrops();
      receive("Ethernet1", c.frame);
      runListed();
      bool counted = rx() == rxBefore + 1;
      bool refusedOne = headerDrops() == dropsBefore + 1;
      EXPECT_EQ(counted, c.outcome != refused) << c.meaning;
      EXPECT_EQ(refusedOne, c.outcome == refused) << c.meaning;
      // Only an MST BPDU of this region makes the port internal.
      EXPECT_EQ(ps()->rcvdInternal(), c.outcome == takenAsMst) << c.meaning;
   }
}

TEST_F(MstPortSmReceiveTest, ConfigurationBpdusAgedOutOrLoopedBackAreDroppedUncounted) {
   NeighbourBpdu b;
   b.kind = NeighbourBpdu::config;
   // The age limit is exclusive: 20 s is dropped, while 19 + 255/256 s still counts. A loop-back
   // needs both the bridge address and the port number to match; port number 2 with the bridge's
   // own address is Ethernet2 heard on Ethernet1, which is a valid BPDU.
   struct Case {
      const char* meaning;
      Stp::TimerVal messageAge;
      Weln::EthAddr bridge;
      U16 portNumber;
      bool counted;
   } cases[] = {
       {"message age equal to max age", Stp::TimerVal(20, 0), NeighbourBpdu::neighbour, 1, false},
       {"message age 1/256 s below max age", Stp::TimerVal(19, 255), NeighbourBpdu::neighbour, 1,
        true},
       {"own bridge address and own port number", Stp::TimerVal(), ownAddr, 1, false},
       {"own bridge address, another port number", Stp::TimerVal(), ownAddr, 2, true},
       {"another bridge address, own port number", Stp::TimerVal(), NeighbourBpdu::neighbour, 1,
        true},
   };
   for (const auto& c : cases) {
      b.messageAge = c.messageAge;
      b.bridge = Stp::BridgeId(32768, 0, c.bridge);
      b.port = Stp::PortId(128, c.portNumber);
      U32 before = rx();
      receive("Ethernet1", b.frame());
      runListed();
      EXPECT_EQ(rx(), before + (c.counted ? 1 : 0)) << c.meaning;
   }
}

TEST_F(MstPortSmReceiveTest, AConfigurationBpduCarriesOnlyTopologyChangeAndItsAcknowledgement) {
   NeighbourBpdu b;
   b.kind = NeighbourBpdu::config;
   // All eight bits are set, but only bit 0 (topology change) and bit 7 (acknowledgement) may have
   // an effect in a configuration BPDU.
   b.flags = 0xFF;
   // Priority 4096 makes this root better than the bridge's own, so the information is accepted
   // and infoIs becomes received.
   b.root = Stp::BridgeId(4096, 0, NeighbourBpdu::neighbour);
   receive("Ethernet1", b.frame());
   EXPECT_TRUE(ps()->rcvdStp());
   EXPECT_FALSE(ps()->rcvdRstp());
   EXPECT_TRUE(cist()->rcvdTc());
   EXPECT_TRUE(ps()->rcvdTcAck());
   EXPECT_FALSE(cist()->proposed()) << "the proposal bit is not an 802.1D flag";
   EXPECT_EQ(cist()->infoIs(), MstiPortStatus::infoReceived_);
}

TEST_F(MstPortSmReceiveTest, ATcnSetsTopologyChangeOnEveryTreeAndAlwaysAsksForAnEpoch) {
   NeighbourBpdu tcn;
   tcn.kind = NeighbourBpdu::tcn;
   // The second round matters: a request tied to a flag changing its value could be missed when
   // the flag is still set from the first TCN.
   for (int round = 0; round < 2; ++round) {
      receive("Ethernet1", tcn.frame());
      EXPECT_TRUE(ps()->rcvdTcn());
      for (InstanceId id : {0, 1, 3}) EXPECT_TRUE(mstiPortStatus(id, "Ethernet1")->rcvdTc());
      EXPECT_TRUE(listed("Ethernet1")) << "round " << round << ": the flags were set already";
      runListed();
   }
   EXPECT_EQ(rx(), 2u);
   // The hold taken while a frame is handled must be gone once the handler returns, or later
   // epochs would stay blocked.
   EXPECT_FALSE(mstSm()->epochIncRunning());
}

TEST_F(MstPortSmReceiveTest, ABpduThatChangesNothingAsksForNoEpochButRestartsTheEdgeDelay) {
   NeighbourBpdu rst;
   rst.root = Stp::BridgeId(4096, 0, NeighbourBpdu::neighbour);
   receive("Ethernet1", rst.frame());
   EXPECT_TRUE(listed("Ethernet1"));
   // Less than the migration delay: entering SENSING would forget rcvdRstp, and the
   // second BPDU would change it again.
   advance(2.0);
   runListed();
   // Timers of the tree port may have listed it meanwhile; only the BPDU is watched.
   tree(0)->outOfDatePortDel("Ethernet1");
   treePort(0, "Ethernet1")->outOfDateIs(false);
   receive("Ethernet1", rst.frame());
   EXPECT_FALSE(listed("Ethernet1"));
   EXPECT_FALSE(listed(0, "Ethernet1"));
   EXPECT_FALSE(mstSm()->epochIncRunning());
   EXPECT_EQ(rx(), 2u);
   // The edge delay runs the full max age from the second BPDU.
   advance(19.9);
   // This is 21.9 s after the first BPDU. A delay not restarted by the second one would have
   // expired at 20 s, so this check tells the two apart.
   EXPECT_EQ(e1()->edgeDelayWhileState(), Stp::MstPortSm::timerRunning);
   advance(0.2);
   EXPECT_EQ(e1()->edgeDelayWhileState(), Stp::MstPortSm::timerExpired);
}

TEST_F(MstPortSmReceiveTest, AnyBpduEndsAnEdgePort) {
   // Set by hand so that the clearing by the received frame can be seen.
   ps()->operEdgePortIs(true);
   NeighbourBpdu rst;
   receive("Ethernet1", rst.frame());
   EXPECT_FALSE(ps()->operEdgePort());
   EXPECT_TRUE(listed("Ethernet1"));
}

TEST_F(MstPortSmReceiveTest, AnInternalMstBpduAppliesTheMessagesOfThePortsTreesInTheirOrder) {
   NeighbourBpdu b = internalMst();
   // The messages are out of order and include 7, which has no tree here. Trees 1 and 3 must still
   // each get their own regional root, and 7 must be skipped exactly once.
   for (InstanceId id : {3, 7, 1}) {
      NeighbourBpdu::Msti m;
      m.regionalRoot = Stp::BridgeId(4096, id, NeighbourBpdu::neighbour);
      b.mstis.push_back(m);
   }
   Testing::TraceCapture trace("StpPkt/6");
   receive("Ethernet1", b.frame());
   EXPECT_TRUE(ps()->rcvdInternal());
   for (InstanceId id : {1, 3}) {
      EXPECT_EQ(mstiPortStatus(id, "Ethernet1")->portPriority().regionalRootBridgeId(),
                Stp::BridgeId(4096, id, NeighbourBpdu::neighbour))
          << id;
   }
   size_t skipped = 0;
   for (const auto& text : trace.texts("StpPkt")) {
      skipped += text.find("no MstiPortSm for msti id 7") != Kiv::String8::npos;
   }
   EXPECT_EQ(skipped, 1u);
   EXPECT_FALSE(mstSm()->epochIncRunning());
}

// Mended: MSTI ids 0 and 4095 name no MST instance; their messages are skipped however
// the port's trees are named.
TEST_F(MstPortSmReceiveTest, MessagesOfMstiIds0And4095AreSkipped) {
   NeighbourBpdu b = internalMst();
   // The valid id 1 stands between the two invalid ones, which shows that skipping a message does
   // not end the reading of those after it.
   for (InstanceId id : {0, 1, 4095}) {
      NeighbourBpdu::Msti m;
      m.regionalRoot = Stp::BridgeId(4096, id, NeighbourBpdu::neighbour);
      b.mstis.push_back(m);
   }
   Testing::TraceCapture trace("StpPkt/6");
   receive("Ethernet1", b.frame());
   EXPECT_EQ(mstiPortStatus(1, "Ethernet1")->portPriority().regionalRootBridgeId(),
             Stp::BridgeId(4096, 1, NeighbourBpdu::neighbour));
   EXPECT_TRUE(trace.contains("msti id 0 out of range"));
   EXPECT_TRUE(trace.contains("msti id 4095 out of range"));
   EXPECT_NE(cist()->portPriority().regionalRootBridgeId(),
             Stp::BridgeId(4096, 0, NeighbourBpdu::neighbour))
       << "the message of id 0 did not reach the CIST";
   EXPECT_FALSE(mstSm()->epochIncRunning());
}

TEST_F(MstPortSmReceiveTest, AnMstBpduFromAnotherRegionAppliesNoMessageAndEndsMastering) {
   // Starts from an internal, mastering port so that each flag has something to lose when the
   // foreign BPDU arrives.
   ps()->rcvdInternalIs(true);
   cist()->sendMasterIs(true);
   for (InstanceId id : {1, 3}) mstiPortStatus(id, "Ethernet1")->masteredIs(true);
   NeighbourBpdu b = internalMst();
   b.configName = "R2";
   b.mstis.resize(3);
   for (size_t i = 0; i < 3; ++i) {
      // Bridge priority 0 is the best possible, so these messages would win if applied. That
      // infoIs is not received on trees 1 and 3 therefore means they were ignored, not merely
      // beaten.
      b.mstis[i].regionalRoot = Stp::BridgeId(0, InstanceId(i + 1), NeighbourBpdu::neighbour);
   }
   Testing::LogCapture log;
   receive("Ethernet1", b.frame());
   EXPECT_FALSE(ps()->rcvdInternal());
   EXPECT_TRUE(ps()->mstpRegionBorder());
   EXPECT_EQ(log.count("SPANTREE_MSTP_REGION_BORDER_DETECTED"), 1u);
   EXPECT_FALSE(cist()->sendMaster());
   for (InstanceId id : {1, 3}) {
      EXPECT_FALSE(mstiPortStatus(id, "Ethernet1")->mastered()) << id;
      EXPECT_NE(mstiPortStatus(id, "Ethernet1")->infoIs(), MstiPortStatus::infoReceived_) << id;
   }
}

TEST_F(MstPortSmReceiveTest, TheRegionIsTheSameOnlyForMstpWithTheSameConfigurationIdentifier) {
   Stp::MstpConfigDigest otherDigest = digest;
   // Changes the last of the 16 digest bytes, so a comparison that stops early would wrongly find
   // the regions equal.
   otherDigest.rawByteIs(15, 0x01);
   struct Case {
      const char* meaning;
      Stp::Version version;
      std::function<void(NeighbourBpdu&)> change;
      bool internal;
   } cases[] = {
       {"the same identifier", Stp::mstpVersion_, [](NeighbourBpdu&) {}, true},
       {"the same identifier on an RSTP bridge", Stp::rstpVersion_, [](NeighbourBpdu&) {}, false},
       {"format selector 1", Stp::mstpVersion_, [](NeighbourBpdu& b) { b.configIdFormat = 1; },
        false},
       {"name differing in one character", Stp::mstpVersion_,
        [](NeighbourBpdu& b) { b.configName = "R2"; }, false},
       {"another revision", Stp::mstpVersion_, [](NeighbourBpdu& b) { b.revision = 2; }, false},
       {"digest differing in one bit", Stp::mstpVersion_,
        [&](NeighbourBpdu& b) { b.digest = otherDigest; }, false},
   };
   for (const auto& c : cases) {
      config->forceProtocolVersionIs(c.version);
      // Preset to the opposite of the expected result, so every case is a real change of region.
      // Without a change, neither the single log message nor the reselection checked below would
      // be tested.
      ps()->rcvdInternalIs(!c.internal);
      // Cleared first because the flag must be raised by this BPDU, whether the port becomes
      // internal or stops being so.
      for (InstanceId id : {1, 3}) mstiStatus(id)->reselectIs(false);
      NeighbourBpdu b = internalMst();
      c.change(b);
      advance(2.0); // past the event log's rate limit for the port
      Testing::LogCapture log;
      receive("Ethernet1", b.frame());
      runListed();
      EXPECT_EQ(ps()->rcvdInternal(), c.internal) << c.meaning;
      EXPECT_EQ(ps()->mstpRegionBorder(), !c.internal) << c.meaning;
      EXPECT_EQ(log.count(c.internal ? "SPANTREE_MSTP_REGION_BORDER_CLEARED"
                                     : "SPANTREE_MSTP_REGION_BORDER_DETECTED"),
                1u)
          << c.meaning;
      for (InstanceId id : {1, 3}) EXPECT_TRUE(mstiStatus(id)->reselect()) << c.meaning;
   }
}

TEST_F(MstPortSmReceiveTest, RapidAndStpNeighboursAreRecordedAndNeverForgottenHere) {
   NeighbourBpdu rst, config;
   config.kind = NeighbourBpdu::config;
   receive("Ethernet1", rst.frame());
   EXPECT_TRUE(ps()->rcvdRstp());
   // Sent without runListed() in between, so only the handlers act on the flags. Receiving an STP
   // neighbour's frame adds rcvdStp and leaves rcvdRstp alone.
   receive("Ethernet1", config.frame());
   EXPECT_TRUE(ps()->rcvdStp());
   EXPECT_TRUE(ps()->rcvdRstp());
}

TEST_F(MstPortSmReceiveTest, AnMstBpduSentToThePvstAddressIsDroppedNotTrusted) {
   // The packet access never hands such a frame over; one that arrives all the same must
   // not stop the agent.
   Bytes frame = internalMst().pvstFrame(10, false);
   // Calls the handler directly instead of going through receive(), since the frame has to reach
   // it despite its address.
   e1()->handleMstBpdu(globalPkt(frame));
   EXPECT_EQ(rx(), 0u);
   EXPECT_FALSE(ps()->rcvdInternal());
   EXPECT_FALSE(mstSm()->epochIncRunning());
}

TEST_F(MstPortSmReceiveTest, NothingIsTakenOutsideActiveMode) {
   NeighbourBpdu rst, tcn;
   tcn.kind = NeighbourBpdu::tcn;
   NeighbourBpdu mst = internalMst();
   for (auto mode : {Stp::smRunModeStandby, Stp::smRunModeSwitchover}) {
      e1()->smRunModeIs(mode);
      for (const Bytes& frame : {rst.frame(), tcn.frame(), mst.frame()})
         receive("Ethernet1", frame);
      // Compared with zero rather than a saved value: no frame may have been counted in either
      // mode, whichever of the three kinds it was.
      EXPECT_EQ(rx(), 0u) << mode;
      EXPECT_FALSE(ps()->rcvdRstp()) << mode;
      EXPECT_FALSE(ps()->rcvdTcn()) << mode;
   }
}

} // namespace

// Regression: the receive handlers took and released the epoch hold by hand, so a handler
// ended by an exception left every later epoch of the bridge held for good.
TEST_F(MstPortSmReceiveTest, AnExceptionWhileABpduIsHandledReleasesTheEpochHold) {
   NeighbourBpdu config;
   config.kind = NeighbourBpdu::config;
   // One frame of each kind, because each must release the hold when its handling is cut short.
   const Bytes frames[] = {NeighbourBpdu().frame(), config.frame(), internalMst().frame()};
   for (const Bytes& frame : frames) {
      {
         // Throws from inside the handling, at the moment this trace text is written. Exactly one
         // hit is expected for RST and MST frames as well, so they also pass that point; if the
         // text changes, nothing is thrown and the test fails.
         AtTrace at("Stp/6",
                    "handleConfigBpdu: ", [] { throw std::runtime_error("handler failed"); });
         EXPECT_THROW(receive("Ethernet1", frame), std::runtime_error);
         EXPECT_EQ(at.hits(), 1);
      }
      EXPECT_FALSE(mstSm()->epochIncRunning());
      EXPECT_FALSE(mstSm()->epochIncCistOnly());
   }
}
