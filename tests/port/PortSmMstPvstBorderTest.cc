// The MST-PVST border on a port, on the fake clock: PVST BPDUs while interoperation is in
// effect make Ethernet1 a border port, MST BPDUs and the end of interoperation clear it,
// and a border port answers RST BPDUs with configuration BPDUs.
#include "testing/Captures.h"
#include "tests/port/PortSmFixture.h"

namespace PortTesting {
namespace {

// Starts with the bridge up and interoperation in effect, so a test needs only pvstBpdu to get a
// border on Ethernet1 and mstBpdu to clear it.
class PortSmMstPvstBorderTest : public PortSmFixture {
protected:
   void SetUp() override {
      PortSmFixture::SetUp();
      bridgeUp({});
      status->mstPvstBorderEffectiveIs(true);
   }
   bool border() { return portStatus("Ethernet1")->mstpRegionPvstBorder(); }
   bool membershipDesired() { return status->vlanMembershipDesired(Weln::IntfId("Ethernet1")); }
   void pvstBpdu() {
      NeighbourBpdu config;
      config.kind = NeighbourBpdu::config;
      receive("Ethernet1", config.pvstFrame(1, false));
   }
   void mstBpdu() {
      NeighbourBpdu mst;
      mst.kind = NeighbourBpdu::mst;
      receive("Ethernet1", mst.frame());
   }
   // Configuration BPDUs Ethernet1 sent since the last call.
   size_t configBpdusSent() {
      size_t n = 0;
      // In an untagged IEEE frame the BPDU type is byte 20: 14 header bytes, 3 of LLC, then
      // protocol id and version. Zero is a configuration BPDU, 0x02 an RST or MST one. An untagged
      // PVST frame has 0x01 of its SNAP header there and is not counted.
      for (const Bytes& f : sentFrames("Ethernet1")) n += f.size() > 20 && f[20] == 0x00;
      return n;
   }
};

TEST_F(PortSmMstPvstBorderTest, APvstBpduMakesABorderPortOnce) {
   Testing::LogCapture log;
   U32 unstable = supervisor->unstableGenId();
   pvstBpdu();
   EXPECT_TRUE(border());
   EXPECT_TRUE(membershipDesired());
   EXPECT_EQ(log.count("SPANTREE_MSTPVST_BORDER_DETECTED"), 1u);
   EXPECT_EQ(log.last("SPANTREE_MSTPVST_BORDER_DETECTED")->text,
             "Detected MST-PVST border on Ethernet1 ");
   EXPECT_GT(supervisor->unstableGenId(), unstable);
   // 10 s x 40 x max(0 VLAN machines + 1, maxPvstPerPort 9 + 1).
   config->maxPvstPerPortIs(9);
   EXPECT_EQ(packetPort("Ethernet1")->rateLimitMaxCount(), 4000u);

   pvstBpdu();
   EXPECT_EQ(log.count("SPANTREE_MSTPVST_BORDER_DETECTED"), 1u) << "a border port stays one";
}

TEST_F(PortSmMstPvstBorderTest, AnMstBpduClearsTheBorder) {
   pvstBpdu();
   // Captured only after the border exists, so that the detection message stays out.
   Testing::LogCapture log;
   mstBpdu();
   EXPECT_FALSE(border());
   EXPECT_FALSE(status->vlanMembershipDesiredIter()) << "the entry is removed";
   EXPECT_EQ(log.count("SPANTREE_MSTPVST_BORDER_CLEARED"), 1u);
   // 10 s x 40 x 1, the limit of a port with no VLAN machine and no border.
   EXPECT_EQ(packetPort("Ethernet1")->rateLimitMaxCount(), 400u);
}

TEST_F(PortSmMstPvstBorderTest, TheEndOfInteroperationClearsBorderPortsOnlyWhileActive) {
   pvstBpdu();
   packetPort("Ethernet1")->smRunModeIs(Stp::smRunModeStandby);
   status->mstPvstBorderEffectiveIs(false);
   EXPECT_TRUE(border()) << "in standby nothing changes";

   // The end of interoperation was passed over in standby, so it is put in effect again to give
   // the port a second end, this time while active.
   status->mstPvstBorderEffectiveIs(true);
   EXPECT_TRUE(border()) << "interoperation coming into effect changes no port";
   packetPort("Ethernet1")->smRunModeIs(Stp::smRunModeActive);
   Testing::TraceCapture trace("StpPkt/8");
   status->mstPvstBorderEffectiveIs(false);
   EXPECT_FALSE(border());
   EXPECT_FALSE(membershipDesired());
   EXPECT_TRUE(trace.contains("void Stp::PortSm::handleMstPvstBorderEffective() Ethernet1"));
}

TEST_F(PortSmMstPvstBorderTest, WithoutAnIeeeMachineOrItsStatusOnlyATrace) {
   Testing::TraceCapture trace("StpPkt/8");
   // No IEEE machine is bound to this one, so there is no port status to mark and the call ends in
   // a trace.
   Stp::PortSm* bare = packetPort("Ethernet9");
   bare->enableMstPvstBorder(true);
   EXPECT_TRUE(
       trace.contains("void Stp::PortSm::enableMstPvstBorder(bool)  no mstPortSm for Ethernet9"));
   // Regression: a port machine whose IEEE machine had no status dereferenced null.
   Kiv::Ptr<Stp::StpiPortStatus> kept = port("Ethernet1")->portStatusDel();
   packetPort("Ethernet1")->enableMstPvstBorder(true);
   EXPECT_TRUE(trace.contains("no port status for Ethernet1"));
   // kept still holds the status taken off the machine, so a write to it would show here.
   EXPECT_FALSE(kept->mstpRegionPvstBorder());
}

TEST_F(PortSmMstPvstBorderTest, ABorderPortAnswersRstBpdusAtMostEveryTwoSeconds) {
   pvstBpdu();
   // Reading drops what was sent so far, so that the first step counts only its own answer.
   sentFrames("Ethernet1");
   U32 rx = bpduRx("Ethernet1");
   struct Step {
      Kiv::Seconds after;
      size_t answers;
   };
   Kiv::Seconds start = now();
   // The gap runs from the last answer and must exceed two seconds: 2.0 after the answer at 0.0
   // gets none, 2.5 does, and 4.5 is again exactly 2.0 later and gets none.
   for (Step s : {Step{0.0, 1}, Step{1.0, 0}, Step{2.0, 0}, Step{2.5, 1}, Step{4.5, 0}}) {
      SCOPED_TRACE(s.after);
      am()->fakeClock()->nowIs(start + s.after);
      receive("Ethernet1", NeighbourBpdu{}.frame());
      EXPECT_EQ(configBpdusSent(), s.answers);
   }
   EXPECT_EQ(bpduRx("Ethernet1"), rx) << "no RST BPDU is taken on a border port";
}

} // namespace
} // namespace PortTesting
