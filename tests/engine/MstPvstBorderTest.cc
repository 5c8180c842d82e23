// The MST-PVST border of a port, through the whole receive path on the fake clock: the
// beginning and end of the border, the inconsistency with its timer and messages, PVST
// topology changes and acknowledgements given to the tree of their VLAN, and the PVST
// bursts a border port sends for its member VLANs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/StpTrace.h"
#include "model/BridgingTopologyConfig.h"
#include "testing/Captures.h"
#include "tests/port/PortSmFixture.h"

namespace {

using namespace PortTesting;
using Stp::MstiPortStatus;
using Stp::MstPortSm;

// Drives one bridge, with the CIST and one further tree, on simulated time and checks what
// Ethernet1 makes of PVST and MST BPDUs: border status, tree-port status, timers, log messages and
// frames sent. The set-up brings the bridge to a settled forwarding state before a test begins.
// Input goes through receive() or straight to a handler of the port machine. Sent frames are
// drained by reading them, so a test discards old ones before the step it measures. A second
// fixture begins with the border on and arms the transmit timer itself to observe the bursts.
const Weln::EthAddr ownAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
constexpr U8 pvstAddr[6] = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCD};

// VLANs 1 and 10 in the CIST's topology, 20 in Mst1's, 30 in a topology that names no
// tree of the bridge; Ethernet1 carries all four.
class MstPvstBorderTest : public PortSmFixture {
protected:
   // Address, protocol version, topologies and memberships are written before bridgeUp, so the
   // bridge starts with its VLAN-to-tree mapping complete. The border is made effective only after
   // the trees have been given their starting state.
   void SetUp() override {
      PortSmFixture::SetUp();
      config->bridgeAddrIs(ownAddr);
      config->forceProtocolVersionIs(Stp::mstpVersion_);
      topo = Kiv::make<Bridging::Topology::Config>("topo");
      topo->topoConfigIs("Cist")->vlanIs(1, true);
      topo->topoConfigIs("Cist")->vlanIs(10, true);
      topo->topoConfigIs("Mst1")->vlanIs(20, true);
      topo->topoConfigIs("Other")->vlanIs(30, true);
      supervisor->brTopoConfigIs(topo);
      for (U16 v : {1, 10, 20, 30}) member("Ethernet1", v);
      bridgeUp({1});
      {
         // Every port up without information yet (802.1Q-2005 13.27, DISABLED to AGED).
         Stp::EpochHold hold(mstSm());
         // One hold covers both trees, 0 for the CIST and 1 for Mst1, so that nothing is selected
         // while some ports are aged and others are not.
         for (InstanceId id : {0, 1}) {
            for (const Kiv::String8& p : threePorts) {
               mstiPortStatus(id, p)->infoIsIs(MstiPortStatus::infoAged_);
            }
            mstiStatus(id)->reselectIs(true);
            // The qualification is needed: this class's own tree() hides the base one and returns
            // the status of Ethernet1 in a tree, which has no epoch to advance.
            EngineFixture::tree(id)->epochInc(1);
         }
      }
      // This stands outside the block because the hold has to be released before the bridge's
      // epoch can run.
      mstSm()->epochInc(1);
      status->mstPvstBorderEffectiveIs(true);
      // Alone, the bridge is root and every port designated and forwarding.
      advance(40.0);
      // The result is dropped on purpose: reading drains the frames of the start-up, which would
      // otherwise be counted by the first test that looks.
      sentFrames("Ethernet1");
   }
   void member(const Kiv::String8& port, U16 vlan) {
      status->vlanMembershipIs(Weln::IntfId(port))->vidsIs(vlan, true);
   }

   Stp::MstPortSm* e1() { return port("Ethernet1"); }
   Kiv::Ptr<Stp::StpiPortStatus> ps() { return portStatus("Ethernet1"); }
   // Gives the per-tree status of Ethernet1, with 0 for the CIST and 1 for Mst1. It hides the base
   // fixture's function of the same name.
   Kiv::Ptr<MstiPortStatus> tree(InstanceId id) { return mstiPortStatus(id, "Ethernet1"); }
   bool incon() { return ps()->mstPvstBorderIncon(); }

   // A PVST configuration BPDU of a neighbour whose root is better than this bridge.
   static NeighbourBpdu betterRoot() {
      // The lower bridge identifier wins a root comparison, so priority 0 and system id 0 put this
      // root ahead of a bridge with a higher priority value. The flags stay 0 so that no topology
      // change is mixed into the test.
      NeighbourBpdu b;
      b.kind = NeighbourBpdu::config;
      b.flags = 0;
      b.root = Stp::BridgeId(0, 0, NeighbourBpdu::neighbour);
      return b;
   }
   // A PVST configuration BPDU that agrees with this bridge's CIST: its own vector.
   NeighbourBpdu consistent(U8 flags) {
      // The vector is read from the bridge's status at the time of the call. A BPDU built earlier
      // stops being consistent once the CIST's root, path cost or bridge identifier has changed.
      NeighbourBpdu b;
      b.kind = NeighbourBpdu::config;
      b.flags = flags;
      b.root = stpiStatus()->cistRoot();
      b.rootPathCost = stpiStatus()->cistPathCost().value();
      b.bridge = mstiStatus(0)->bridgeId();
      return b;
   }
   void pvst(const NeighbourBpdu& b, U16 vlan) { receive("Ethernet1", b.pvstFrame(vlan, true)); }
   // Uses VLAN 1, which is in the CIST's topology, with a vector that agrees with the CIST, so the
   // border begins without the inconsistency. A failed ASSERT returns from this helper only; the
   // calling test runs on.
   void becomeBorder() {
      pvst(consistent(0), 1);
      ASSERT_TRUE(ps()->mstpRegionPvstBorder());
      ASSERT_FALSE(incon());
   }
   // PVST frames Ethernet1 sent since the last call, by the VLAN of their PVID TLV.
   std::vector<U16> pvstVlansSent(U8 bpduType) {
      // Reading drains the port's frames of both kinds, so frames of another type than the one
      // asked for are lost to later calls.
      std::vector<U16> vlans;
      for (const Bytes& f : sentFrames("Ethernet1")) {
         // Frames to any other destination, such as IEEE BPDUs sent by the same port, are passed
         // over before the PVST offsets are applied.
         if (!std::equal(pvstAddr, pvstAddr + 6, f.begin())) continue;
         // Two addresses of 6 bytes, a length of 2 and an LLC/SNAP header of 8 put the BPDU at
         // byte 22. An 802.1Q tag, recognised by 0x8100 at byte 12, moves it 4 bytes on to 26.
         size_t bpdu = (f[12] == 0x81 && f[13] == 0x00) ? 26 : 22;
         // The type follows two bytes of protocol identifier and one of version: 0x00 is a
         // configuration BPDU and 0x80 a TCN.
         if (f[bpdu + 3] != bpduType) continue;
         size_t tlv = bpdu + 35 + 1; // the body ends odd; the TLV starts even
         // The TLV begins with two bytes of type and two of length, so the VLAN is at offsets 4
         // and 5, high byte first: 0x01 and 0x2C give 300.
         vlans.push_back(U16(f[tlv + 4] << 8 | f[tlv + 5]));
      }
      return vlans;
   }

   Kiv::Ptr<Bridging::Topology::Config> topo;
};

// An edge port whose last BPDU was internal loses both properties when the border begins, and its
// running edgeDelayWhile is stopped. Since the port had counted as inside the region, Mst1 has to
// be selected again. The status is written directly, so this covers the reaction of the port
// machine and not the reception of a BPDU.
TEST_F(MstPvstBorderTest, TheBorderBeginsOnAnInternalEdgePortOutsideTheRegion) {
   ps()->operEdgePortIs(true);
   ps()->rcvdInternalIs(true);
   e1()->doSetTimer(MstPortSm::edgeDelayWhileId, 3.0);
   Testing::LogCapture log;
   Testing::TraceCapture trace("Stp/5,Stp/6");
   ps()->mstpRegionPvstBorderIs(true);
   EXPECT_FALSE(ps()->operEdgePort());
   EXPECT_FALSE(ps()->rcvdInternal());
   EXPECT_EQ(e1()->edgeDelayWhileState(), MstPortSm::timerDisabled);
   EXPECT_TRUE(ps()->mstpRegionBorder());
   EXPECT_TRUE(trace.contains("changing operEdgePort to false"));
   EXPECT_TRUE(trace.contains("Reselecting Mst1 for"));
   EXPECT_EQ(log.count("SPANTREE_MSTP_REGION_BORDER_DETECTED"), 0u);
   EXPECT_FALSE(mstSm()->epochIncRunning());
   EXPECT_FALSE(mstSm()->outOfDatePort("Ethernet1")) << "the epoch at the end ran";
}

// The counterpart of the test above: with neither property to withdraw, the region border is still
// set, but no tree is reselected.
TEST_F(MstPvstBorderTest, TheBorderBeginningOnAPlainPortReselectsNothing) {
   ps()->operEdgePortIs(false);
   ps()->rcvdInternalIs(false);
   Testing::TraceCapture trace("Stp/5,Stp/6");
   ps()->mstpRegionPvstBorderIs(true);
   EXPECT_FALSE(trace.contains("changing operEdgePort"));
   EXPECT_FALSE(trace.contains("Reselecting"));
   EXPECT_EQ(e1()->edgeDelayWhileState(), MstPortSm::timerDisabled);
   EXPECT_TRUE(ps()->mstpRegionBorder());
}

// mstpRegionBorder is cleared first, so a true value afterwards could only come from the machine
// reacting in standby.
TEST_F(MstPvstBorderTest, AStandbyPortMachineIgnoresTheBorder) {
   e1()->smRunModeIs(Stp::smRunModeStandby);
   ps()->mstpRegionBorderIs(false);
   ps()->mstpRegionPvstBorderIs(true);
   EXPECT_FALSE(ps()->mstpRegionBorder());
}

// The BPDUs arrive at 0, 1 and 2 s, and each restarts a timer of 6 s, so the state ends at 8 s.
// The checks fall at 7.9 s and 8.1 s. A timer counted from the first BPDU would have ended at 6 s.
TEST_F(MstPvstBorderTest, InconsistentBpdusBlockThePortUntilThreeHelloTimesAfterTheLast) {
   becomeBorder();
   Testing::LogCapture log;
   U32 before = supervisor->unstableGenId();
   for (int i = 0; i < 3; ++i) {
      if (i) advance(1.0);
      pvst(betterRoot(), 10);
   }
   EXPECT_TRUE(incon());
   EXPECT_EQ(log.count("SPANTREE_MSTPVST_BORDER_INCONSISTENT_ENTER"), 1u);
   EXPECT_EQ(log.last("SPANTREE_MSTPVST_BORDER_INCONSISTENT_ENTER")->text,
             "Interface Ethernet1 is entering the PVST inconsistent state ");
   // Three BPDUs arrived, but only the change into the inconsistent state counts; the later two
   // merely extend it.
   EXPECT_EQ(supervisor->unstableGenId() - before, 1u) << "one instability on entering";
   // The BPDU came on VLAN 10, which is in the CIST's topology, yet Mst1 is blocked as well: the
   // inconsistency belongs to the port and not to one tree.
   for (InstanceId id : {0, 1}) {
      EXPECT_EQ(tree(id)->state(), Stp::discarding_) << "every tree of the port blocks " << id;
   }
   EXPECT_EQ(tree(0)->role(), MstiPortStatus::designated_) << "the role stays";

   advance(5.9);
   EXPECT_TRUE(incon()) << "6 s after the third BPDU, not the first";
   U32 held = supervisor->unstableGenId();
   advance(0.2);
   EXPECT_FALSE(incon());
   EXPECT_EQ(log.count("SPANTREE_MSTPVST_BORDER_INCONSISTENT_EXIT"), 1u);
   EXPECT_EQ(log.last("SPANTREE_MSTPVST_BORDER_INCONSISTENT_EXIT")->text,
             "Interface Ethernet1 is exiting the PVST inconsistent state ");
   EXPECT_GE(supervisor->unstableGenId() - held, 1u);
   EXPECT_EQ(e1()->mstPvstBorderInconWhileState(), MstPortSm::timerDisabled);
   // The same 40 s that the set-up allows a port to reach forwarding.
   advance(40.0);
   EXPECT_EQ(tree(0)->state(), Stp::forwarding_) << "released, the port forwards again";
}

// The timer function itself refuses to start outside active mode, so the flag, the message and the
// timer all stay as they were.
TEST_F(MstPvstBorderTest, TheInconsistencyCanOnlyBeginInActiveMode) {
   becomeBorder();
   e1()->smRunModeIs(Stp::smRunModeSwitchover);
   Testing::LogCapture log;
   e1()->setMstPvstBorderInconWhile(6.0);
   EXPECT_FALSE(incon());
   EXPECT_EQ(log.count("SPANTREE_MSTPVST_BORDER_INCONSISTENT_ENTER"), 0u);
   EXPECT_EQ(e1()->mstPvstBorderInconWhileState(), MstPortSm::timerDisabled);
}

// An MST BPDU ends the border while the port is still inconsistent. The exit is logged and the
// timer stopped in the same step; the inconsistency does not wait for its 6 s to run out.
TEST_F(MstPvstBorderTest, TheEndOfAnInconsistentBorderEndsTheInconsistencyFirst) {
   becomeBorder();
   pvst(betterRoot(), 10);
   ASSERT_TRUE(incon());
   Testing::LogCapture log;
   Testing::TraceCapture trace("StpPpm/5");
   NeighbourBpdu mst;
   mst.kind = NeighbourBpdu::mst;
   receive("Ethernet1", mst.frame());
   EXPECT_FALSE(ps()->mstpRegionPvstBorder());
   EXPECT_FALSE(incon());
   EXPECT_EQ(log.count("SPANTREE_MSTPVST_BORDER_INCONSISTENT_EXIT"), 1u);
   EXPECT_EQ(e1()->mstPvstBorderInconWhileState(), MstPortSm::timerDisabled);
   EXPECT_FALSE(mstSm()->epochIncRunning());
}

// Each case: a topology change for `vlan` given to the tree-port machines as the border
// path gives it, with the epoch held.
TEST_F(MstPvstBorderTest, APvstTopologyChangeGoesToTheTreeOfItsVlanWhereItForwards) {
   struct Case {
      const char* what;
      U16 vlan;
      bool tcn;
      Stp::PortState state;
      bool result;
      InstanceId tree; // the tree that takes it
   };
   // A change is taken only where the tree's port forwards; discarding and learning ports refuse
   // it. VLAN 30 belongs to a topology without a tree and therefore falls to the CIST, tree 0.
   const Case cases[] = {
       {"TCN, MSTI port forwarding", 20, true, Stp::forwarding_, true, 1},
       {"TCN, MSTI port discarding", 20, true, Stp::discarding_, false, 1},
       {"TCN, MSTI port learning", 20, true, Stp::learning_, false, 1},
       {"config TC, topology naming no tree", 30, false, Stp::forwarding_, true, 0},
       {"config TC, the CIST's VLAN", 10, false, Stp::forwarding_, true, 0},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      for (InstanceId id : {0, 1}) {
         tree(id)->rcvdTcIs(false);
         tree(id)->mstPvstTcAckIs(false);
         // An infinite duration disables tcWhile, so a running timer below was started by this
         // case and not left by the one before.
         treePort(id, "Ethernet1")->doSetTimer(Stp::MstiPortSm::tcWhileId, Kiv::infiniteSeconds);
      }
      tree(c.tree)->stateIs(c.state);
      InstanceId other = c.tree == 0 ? 1 : 0;
      bool result;
      {
         Stp::EpochHold hold(mstSm());
         result = e1()->handleMstPvstTc(c.vlan, c.tcn);
      }
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(tree(c.tree)->rcvdTc(), c.result);
      EXPECT_EQ(tree(c.tree)->mstPvstTcAck(), c.result) << "designated: acknowledge";
      bool started = treePort(c.tree, "Ethernet1")->tcWhileState() == Stp::timerRunning;
      // Only a TCN starts tcWhile here. A configuration BPDU with the topology change flag sets
      // rcvdTc and the acknowledgement but leaves the timer alone.
      EXPECT_EQ(started, c.result && c.tcn);
      if (c.tree == 1) {
         // The spread is one-way: a change in Mst1 stays there, while a change in the CIST also
         // sets rcvdTc on the port's other tree.
         EXPECT_FALSE(tree(0)->rcvdTc()) << "the CIST is untouched";
      } else if (c.result) {
         EXPECT_TRUE(tree(other)->rcvdTc()) << "a border port is outside the region";
      }
      // The discarding and learning cases leave their state behind, so forwarding is put back for
      // the next one.
      tree(c.tree)->stateIs(Stp::forwarding_);
   }
}

// The return value tells whether rcvdTc was newly set, not whether the BPDU was used. The second
// call returns false because rcvdTc is still set, yet it asks for another acknowledgement, and
// tcWhile is running afterwards. A VLAN in no topology also gives false.
TEST_F(MstPvstBorderTest, ASecondTopologyChangeChangesNothingButAcknowledgesAgain) {
   Stp::EpochHold hold(mstSm());
   EXPECT_TRUE(e1()->handleMstPvstTc(20, false));
   tree(1)->mstPvstTcAckIs(false);
   EXPECT_FALSE(e1()->handleMstPvstTc(20, true));
   EXPECT_TRUE(tree(1)->mstPvstTcAck());
   EXPECT_EQ(treePort(1, "Ethernet1")->tcWhileState(), Stp::timerRunning);
   EXPECT_FALSE(e1()->handleMstPvstTc(40, true)) << "no topology for VLAN 40";
}

// VLAN 20 maps to Mst1, hence instance 1 for both the timer and the hello request. The timer stops
// in any of the three roles, but a designated port keeps its request.
TEST_F(MstPvstBorderTest, AnAcknowledgementStopsTheTreesTopologyChangeAndOnARootPortItsHellos) {
   struct Case {
      MstiPortStatus::Role role;
      bool requestKept;
   };
   for (Case c : {Case{MstiPortStatus::root_, false}, Case{MstiPortStatus::master_, false},
                  Case{MstiPortStatus::designated_, true}}) {
      SCOPED_TRACE(int(c.role));
      treePort(1, "Ethernet1")->doSetTimer(Stp::MstiPortSm::tcWhileId, 10.0);
      tree(1)->roleIs(c.role);
      ps()->helloWhenRequestIs(1, true);
      e1()->handleMstPvstTcAck(20);
      EXPECT_EQ(treePort(1, "Ethernet1")->tcWhileState(), Stp::timerDisabled);
      EXPECT_EQ(ps()->helloWhenRequest(1), c.requestKept);
   }
}

TEST_F(MstPvstBorderTest, ABorderConfigBpduAcknowledgesThenChangesTheTopology) {
   becomeBorder();
   treePort(1, "Ethernet1")->doSetTimer(Stp::MstiPortSm::tcWhileId, 10.0);
   Testing::TraceCapture trace("StpPkt/6");
   // Flags 0x81 carry both bits at once: 0x80 acknowledges an earlier change and 0x01 announces a
   // new one. Taking the acknowledgement first keeps it from being applied to the change that
   // arrives with it.
   pvst(consistent(0x81), 20);
   std::vector<Kiv::String8> lines = trace.texts("StpPkt");
   auto at = [&](std::string_view part) {
      // Gives the index of the first line containing the text, or lines.size() when there is none.
      return std::find_if(lines.begin(), lines.end(),
                          [&](const Kiv::String8& l) { return l.find(part) != l.npos; }) -
             lines.begin();
   };
   EXPECT_LT(at("handleMstPvstTcAck TopoName: Mst1"),
             at("MstPortSm::handleMstPvstTc TopoName: Mst1"));
   // Needed besides the comparison above, which would also hold if the second line were missing,
   // since a missing line gets the largest index.
   EXPECT_LT(at("MstPortSm::handleMstPvstTc TopoName: Mst1"), lines.size());
   EXPECT_TRUE(tree(1)->mstPvstTcAck());
   EXPECT_FALSE(mstSm()->epochIncRunning());
}

// Mended: a port without a native VLAN made an untagged border TCN raise the VLAN id's
// range error out of the receive handler.
TEST_F(MstPvstBorderTest, AnUntaggedBorderBpduWithoutNativeVlanIsDroppedNotThrown) {
   becomeBorder();
   stpiPortConfig("Ethernet1")->vlanIdIs(0);
   U32 rx = bpduRx("Ethernet1");
   NeighbourBpdu tcn;
   tcn.kind = NeighbourBpdu::tcn;
   // The TCN and the configuration BPDU are both sent untagged, so the VLAN has to come from the
   // port, whose native VLAN was just set to 0.
   for (const NeighbourBpdu& b : {tcn, consistent(0x01)}) {
      EXPECT_NO_THROW(receive("Ethernet1", b.pvstFrame(1, false)));
      // An exception leaving the handler midway could leave the epoch open; this shows that it was
      // closed after each frame.
      EXPECT_FALSE(mstSm()->epochIncRunning());
   }
   EXPECT_EQ(bpduRx("Ethernet1"), rx + 2) << "counted, then dropped";
   EXPECT_FALSE(tree(0)->rcvdTc());
}

// A neighbour that flips the border on every frame (PVST, MST, junk PVST, ...) is held
// to the port's BPDU rate limiter, which counts across border changes: once it trips,
// the border stops flipping and the instability stops growing, and no other port's tree
// moves meanwhile.
TEST_F(MstPvstBorderTest, AFloodOfAlternatingFramesIsBoundedAndLeavesTheOtherPortsAlone) {
   struct View {
      MstiPortStatus::Role role;
      Stp::PortState state;
      Stp::PriorityVector priority;
      bool operator==(const View&) const = default;
   };
   auto others = [&] {
      std::vector<View> v;
      for (InstanceId id : {0, 1}) {
         for (const char* p : {"Ethernet2", "Ethernet3"}) {
            Kiv::Ptr<MstiPortStatus> s = mstiPortStatus(id, p);
            v.push_back({s->role(), s->state(), s->portPriority()});
         }
      }
      return v;
   };
   // The limiter is switched on here because the bound under test comes from it.
   config->rateLimitEnabledIs(true);
   const std::vector<View> before = others();
   NeighbourBpdu mst;
   mst.kind = NeighbourBpdu::mst;
   Bytes junk = consistent(0).pvstFrame(1, true);
   // Cutting 20 bytes off the end leaves a frame that still carries the PVST address but has lost
   // its TLV and part of its BPDU.
   junk.resize(junk.size() - 20);
   const Bytes frames[] = {consistent(0).pvstFrame(1, true), mst.frame(), junk, mst.frame()};
   Stp::PortSm* packet = packetPort("Ethernet1");
   // The flood lasts 2 s, so an interval at least that long keeps the count from being reset in
   // the middle of it.
   ASSERT_GE(packet->rateLimitInterval(), 2.0);
   size_t flips = 0;
   U32 unstableAtTrip = 0;
   bool tripped = false;
   // 20,000 frames in 2 s, within one limiter interval.
   for (int i = 0; i < 20000; ++i) {
      bool border = ps()->mstpRegionPvstBorder();
      receive("Ethernet1", frames[i % 4]);
      flips += ps()->mstpRegionPvstBorder() != border;
      // Sampled after the frame that exceeds the limit has been handled, so whatever that frame
      // itself added is part of the baseline.
      if (!tripped && packet->bpduCount() > packet->rateLimitMaxCount()) {
         tripped = true;
         unstableAtTrip = supervisor->unstableGenId();
      }
      // 20,000 frames make 200 steps of 0.01 s, which is the 2 s of the flood.
      if (i % 100 == 99) advance(0.01);
   }
   ASSERT_TRUE(tripped);
   EXPECT_GT(flips, 0u);
   // At most the limiter's count for a border port (10 s x 40 x 10) got through.
   EXPECT_LE(flips, 4000u);
   EXPECT_EQ(supervisor->unstableGenId(), unstableAtTrip) << "nothing counted once tripped";
   EXPECT_TRUE(errdisabled(bpduguardCause, "Ethernet1")) << "the flooded port is shut";
   EXPECT_TRUE(others() == before);
   EXPECT_FALSE(mstSm()->epochIncRunning());
}

// Tests the transmit cycle alone: the border is set directly rather than by a received BPDU, and
// timers and pending work from the start are cleared so that only a cycle begun by startCycle()
// sends PVST frames at the checks.
class MstPvstBorderTxTest : public MstPvstBorderTest {
protected:
   void SetUp() override {
      MstPvstBorderTest::SetUp();
      ps()->mstpRegionPvstBorderIs(true);
      // No topology change left from the ports' start.
      for (InstanceId id : {0, 1}) {
         treePort(id, "Ethernet1")->doSetTimer(Stp::MstiPortSm::tcWhileId, Kiv::infiniteSeconds);
      }
      // What the border's start asked Port Transmit for goes now, before any cycle.
      am()->runPending();
      sentFrames("Ethernet1");
   }
   // Replaces the membership with VLANs 1 to count, odd ones in the CIST and even ones in Mst1.
   // With 4, the CIST has 1 and 3, and Mst1 has 2 and 4.
   void members(U16 count) {
      status->vlanMembershipDel(Weln::IntfId("Ethernet1"));
      for (U16 v = 1; v <= count; ++v) {
         member("Ethernet1", v);
         topo->topoConfigIs(v % 2 ? "Cist" : "Mst1")->vlanIs(v, true);
      }
   }
   // The bookmark and the kind of BPDU must be set before the timer is armed, because the expiry
   // reads them. A duration of 0 makes the timer expire at the next tick, not inside this call.
   void startCycle(bool tcn) {
      e1()->vidBookmarkIs(0);
      e1()->mstPvstSchedTcnIs(tcn);
      e1()->doSetTimer(MstPortSm::mstPvstTxTimerId, 0.0);
   }
   // The frames of each expiry until the cycle ends.
   std::vector<size_t> bursts(U8 type) {
      std::vector<size_t> out;
      // The limit of 20 expiries ends the loop if the cycle never stops; the largest case here
      // needs three.
      for (int i = 0; i < 20 && e1()->mstPvstTxTimerState() == MstPortSm::timerRunning; ++i) {
         advance(0.05);
         out.push_back(pvstVlansSent(type).size());
      }
      return out;
   }
};

TEST_F(MstPvstBorderTxTest, ACycleIsSentInBurstsOfAtMost125Vlans) {
   struct Case {
      U16 vlans;
      std::vector<size_t> bursts;
   };
   // 300 VLANs need three expiries. Exactly 125 need one, with no empty burst after it, so the
   // cycle must notice at the limit that no VLAN is left.
   for (const Case& c : {Case{300, {125, 125, 50}}, Case{125, {125}}, Case{1, {1}}}) {
      SCOPED_TRACE(c.vlans);
      members(c.vlans);
      tree(0)->mstPvstTcAckIs(true);
      tree(1)->mstPvstTcAckIs(true);
      U32 tx = e1()->counters().bpduTx();
      startCycle(false);
      EXPECT_EQ(bursts(0x00), c.bursts);
      EXPECT_EQ(e1()->mstPvstTxTimerState(), MstPortSm::timerDisabled);
      // A finished cycle leaves no bookmark, and both trees' acknowledgements are cleared once
      // they have been sent.
      EXPECT_TRUE(e1()->vidBookmark().isNone());
      EXPECT_FALSE(tree(0)->mstPvstTcAck());
      EXPECT_FALSE(tree(1)->mstPvstTcAck());
      EXPECT_EQ(e1()->counters().bpduTx() - tx, c.vlans);
   }
}

// Regression: a VLAN whose frame could not be allocated was counted as sent.
TEST_F(MstPvstBorderTxTest, AVlanWhoseFrameCannotBeAllocatedIsNotCounted) {
   members(3);
   U32 tx = e1()->counters().bpduTx();
   Weln::globalPktManager()->failNextAllocationsIs(1);
   startCycle(false);
   // The failed allocation costs one VLAN its frame; the cycle carries on with the others and does
   // not return to it.
   EXPECT_EQ(bursts(0x00), std::vector<size_t>{2});
   EXPECT_EQ(e1()->counters().bpduTx() - tx, 2u);
}

TEST_F(MstPvstBorderTxTest, VlansWithoutTopologyOrDisabledCountTowardsTheBurstButGetNothing) {
   members(126);
   topo->topoConfig("Cist")->vlanDel(3);
   config->disabledVlanIs(4, true);
   startCycle(false);
   advance(0.05);
   std::vector<U16> first = pvstVlansSent(0x00);
   // The first burst goes through VLANs 1 to 125. VLAN 3 has no topology and 4 is disabled, which
   // leaves 123 frames; the two gaps are not filled from VLAN 126.
   EXPECT_EQ(first.size(), 123u);
   EXPECT_EQ(std::count(first.begin(), first.end(), 3), 0);
   EXPECT_EQ(std::count(first.begin(), first.end(), 4), 0);
   // The bookmark holds the next VLAN to handle, not the last one done.
   EXPECT_EQ(e1()->vidBookmark().value(), 126);
   advance(0.05);
   EXPECT_EQ(pvstVlansSent(0x00), std::vector<U16>{126});
}

TEST_F(MstPvstBorderTxTest, EachVlanTakesItsFlagsFromItsTreeAndTheRestFromTheCist) {
   members(2); // 1 in the CIST, 2 in Mst1
   treePort(1, "Ethernet1")->doSetTimer(Stp::MstiPortSm::tcWhileId, 10.0);
   tree(1)->mstPvstTcAckIs(true);
   startCycle(false);
   advance(0.05);
   std::vector<Bytes> frames = sentFrames("Ethernet1");
   std::map<U16, Bytes> bodies;
   for (const Bytes& f : frames) {
      if (!std::equal(pvstAddr, pvstAddr + 6, f.begin())) continue;
      size_t bpdu = (f[12] == 0x81 && f[13] == 0x00) ? 26 : 22;
      size_t tlv = bpdu + 36;
      bodies[U16(f[tlv + 4] << 8 | f[tlv + 5])] = Bytes(f.begin() + bpdu, f.begin() + bpdu + 35);
   }
   ASSERT_EQ(bodies.size(), 2u);
   EXPECT_EQ(bodies[1][4], 0x00);
   // Byte 4 holds the flags. Mst1's running tcWhile gives 0x01 and its pending acknowledgement
   // 0x80. VLAN 1 follows the CIST, which has neither.
   EXPECT_EQ(bodies[2][4], 0x81);
   // From byte 5 on, the two bodies must be identical, because root, cost, bridge, port and times
   // come from the CIST for either VLAN.
   EXPECT_TRUE(std::equal(bodies[1].begin() + 5, bodies[1].end(), bodies[2].begin() + 5));
}

TEST_F(MstPvstBorderTxTest, ATcnCycleSendsOnlyForVlansWhoseTreeChanges) {
   members(4);
   startCycle(true);
   // The single 0 means that the timer expired once, sent nothing and ended the cycle.
   EXPECT_EQ(bursts(0x80), std::vector<size_t>{0}) << "no tree in a topology change";
   treePort(1, "Ethernet1")->doSetTimer(Stp::MstiPortSm::tcWhileId, 10.0);
   startCycle(true);
   advance(0.05);
   std::vector<Bytes> frames = sentFrames("Ethernet1");
   std::vector<U16> vlans;
   for (const Bytes& f : frames) {
      if (!std::equal(pvstAddr, pvstAddr + 6, f.begin())) continue;
      size_t bpdu = (f[12] == 0x81 && f[13] == 0x00) ? 26 : 22;
      EXPECT_EQ(Bytes(f.begin() + bpdu, f.begin() + bpdu + 4), (Bytes{0, 0, 0, 0x80}));
      // A TCN has only 4 bytes. The rest is zero filled up to 35, so the PVID TLV sits at the same
      // offset as behind a configuration BPDU.
      EXPECT_TRUE(
          std::all_of(f.begin() + bpdu + 4, f.begin() + bpdu + 35, [](U8 b) { return !b; }));
      vlans.push_back(U16(f[bpdu + 36 + 4] << 8 | f[bpdu + 36 + 5]));
   }
   EXPECT_EQ(vlans, (std::vector<U16>{2, 4}));
}

TEST_F(MstPvstBorderTxTest, ACycleEndsWithoutSendingWhenTheBorderOrTheMembershipIsGone) {
   members(4);
   startCycle(false);
   // The border ends after the timer was armed but before it expires, so the expiry has to check
   // the border again.
   ps()->mstpRegionPvstBorderIs(false);
   sentFrames("Ethernet1");
   advance(0.05);
   EXPECT_TRUE(pvstVlansSent(0x00).empty());
   EXPECT_EQ(e1()->mstPvstTxTimerState(), MstPortSm::timerDisabled);

   ps()->mstpRegionPvstBorderIs(true);
   status->vlanMembershipDel(Weln::IntfId("Ethernet1"));
   Testing::TraceCapture trace("Stp/6");
   startCycle(false);
   sentFrames("Ethernet1");
   advance(0.05);
   EXPECT_TRUE(pvstVlansSent(0x00).empty());
   EXPECT_TRUE(trace.contains("Mst pvst tx bypassed on port Ethernet1"));
   EXPECT_EQ(e1()->mstPvstTxTimerState(), MstPortSm::timerDisabled);
}

// Outside active mode the frames still go out, but the pending acknowledgement is left set, unlike
// at the end of an active cycle.
TEST_F(MstPvstBorderTxTest, InSwitchoverACycleKeepsTheAcknowledgements) {
   members(3);
   tree(1)->mstPvstTcAckIs(true);
   e1()->smRunModeIs(Stp::smRunModeSwitchover);
   startCycle(false);
   advance(0.05);
   EXPECT_EQ(pvstVlansSent(0x00).size(), 3u);
   EXPECT_TRUE(tree(1)->mstPvstTcAck());
}

} // namespace
