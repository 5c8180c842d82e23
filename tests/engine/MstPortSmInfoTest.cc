// Per-tree information receive: how one tree's message is classified and recorded, the
// received-information timer, the guards, own-BPDU detection, and the proposal,
// agreement and topology change flags with their copies to the port's other trees.
#include <gtest/gtest.h>

#include "testing/Captures.h"
#include "tests/engine/MstPortSmFixture.h"

namespace {

using namespace EngineTesting;
using Stp::MstiBpduInfo;
using Stp::MstiPortStatus;
using Stp::RstpBpduFlags;

// Gives hand-built BPDU contents to one tree of Ethernet1 at a time and checks the classification,
// the recorded information, the timers and the flags. cistInfo and mstiInfo build a neighbour's
// message that a test then alters; classify asks rcvInfo for its type, while apply runs the whole
// receive and tells whether something changed. The neighbour's priority 4096 beats this bridge,
// and 61440 loses to it. The trees share one port status, so rcvdInternal and the point-to-point
// flag count for the CIST and the MSTIs alike. Table rows start from portsDesignated, because
// information taken in one row would change how the next is classified.
const Weln::EthAddr ownAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
const Weln::EthAddr peerAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0xAA);
const Weln::EthAddr otherAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0xBB);

// The role is the two-bit field under mask 0x0C, so a message takes one role value and has the
// other flags or-ed on: designated | proposal is 0x0E.
constexpr U8 designated = 0x0C;
constexpr U8 rootRole = 0x08;
// Zero in the role field: or-ing this in changes nothing, so a master-role message is one without
// the other role bits.
constexpr U8 masterRole = 0x00;
constexpr U8 proposal = 0x02;
constexpr U8 learning = 0x10;
constexpr U8 agreement = 0x40;
constexpr U8 tc = 0x01;
// One bit with two meanings: a topology change acknowledgement on the CIST and the master flag on
// an MSTI.
constexpr U8 bit7 = 0x80;

class MstPortSmInfoTest : public PortMachineFixture {
protected:
   void SetUp() override {
      PortMachineFixture::SetUp();
      config->bridgeAddrIs(ownAddr);
      bridgeIs({1, 2}, {"Ethernet1", "Ethernet2"});
      config->portConfig("Ethernet1")->portNumberIs(1);
      config->portConfig("Ethernet2")->portNumberIs(2);
      // With epochs off, what a message leaves behind, such as reselect or a cleared selected
      // flag, is still there when the test looks.
      epochsOff();
      portsDesignated(ownAddr);
      // Agreements are accepted on point-to-point links, so this is the starting point; tests of
      // shared links turn it off.
      portStatus("Ethernet1")->operPointToPointMacIs(true);
   }

   // A designated CIST message of the neighbour, rooted at 4096.aa.
   static MstiBpduInfo cistInfo(U8 flags = designated) {
      MstiBpduInfo i;
      i.flagsIs(RstpBpduFlags(flags));
      i.cistRootBridgeIdIs(Stp::BridgeId(4096, 0, peerAddr));
      i.cistExtRootPathCostIs(0);
      i.cistRegionalRootBridgeIdIs(Stp::BridgeId(4096, 0, peerAddr));
      i.regionalRootBridgeIdIs(Stp::BridgeId(4096, 0, peerAddr));
      i.intRootPathCostIs(0);
      i.bridgeIdIs(Stp::BridgeId(4096, 0, peerAddr));
      i.portIdIs(Stp::PortId(128, 1));
      i.remainingHopsIs(20);
      i.messageAgeIs(Stp::TimerVal(0, 0));
      // TimerVal takes seconds and 1/256 seconds. With a Hello Time of 2 s the information lives 3
      // x 2 = 6 s after its last repeat, the figure behind the clock steps in the ageing tests.
      i.maxAgeIs(Stp::TimerVal(20, 0));
      i.helloTimeIs(Stp::TimerVal(2, 0));
      i.fwdDelayIs(Stp::TimerVal(15, 0));
      return i;
   }
   // A message of MSTI `id` from the same region, rooted at 4096.aa.
   static MstiBpduInfo mstiInfo(InstanceId id, U8 flags = designated) {
      // The CIST fields stay as cistInfo set them. An agreement on an MSTI is compared with the
      // CIST by these fields, so they must match what the CIST was given.
      MstiBpduInfo i = cistInfo(flags);
      i.mstiIdIs(Stp::BridgeSystemId(id));
      i.regionalRootBridgeIdIs(Stp::BridgeId(4096, id, peerAddr));
      i.bridgeIdIs(Stp::BridgeId(4096, id, peerAddr));
      return i;
   }

   Stp::MstiPortSm* sm(InstanceId id = 0) { return treePort(id, "Ethernet1"); }
   Kiv::Ptr<MstiPortStatus> ps(InstanceId id = 0) { return mstiPortStatus(id, "Ethernet1"); }
   // Hides the fixture's port(name) inside this class, so a test that needs the port machine gets
   // it through mstSm().
   Kiv::Ptr<Stp::StpiPortStatus> port() { return portStatus("Ethernet1"); }

   // One message to one tree, the epoch held as a BPDU handler holds it.
   bool apply(InstanceId id, const MstiBpduInfo& info, bool rstpBpdu = true) {
      // The hold is released before returning, so the checks that follow run outside it.
      mstSm()->epochIncRunningIs(true);
      bool changed = Stp::handleConfigBpdu(sm(id), info, rstpBpdu);
      mstSm()->epochIncRunningIs(false);
      return changed;
   }
   // Builds the vector and times that rcvInfo expects beside the message and returns the type
   // without the recording steps of apply. The changed result is dropped, so use apply where it
   // matters.
   Stp::RcvInfoType classify(InstanceId id, const MstiBpduInfo& info, bool rstpBpdu = true) {
      bool changed = false;
      Stp::PriorityVector v;
      Stp::TimesVector t;
      // An MSTI has no external part: its CIST root, external cost and timer values stay at their
      // defaults, and the hop count is the part of the times that is filled in.
      if (id == 0) {
         v.cistRootBridgeIdIs(info.cistRootBridgeId());
         v.extRootPathCostIs(info.cistExtRootPathCost());
         t = Stp::TimesVector(info.messageAge(), info.maxAge(), info.fwdDelay(), info.helloTime(),
                              0);
      }
      v.regionalRootBridgeIdIs(info.regionalRootBridgeId());
      // The internal cost has a meaning inside the region. From another region it counts as 0, so
      // a message with cost 2000 compares as if it had none.
      v.intRootPathCostIs(port()->rcvdInternal() ? info.intRootPathCost() : Stp::PathCost(0));
      v.bridgeIdIs(info.bridgeId());
      v.portIdIs(info.portId());
      t.remainingHopsIs(info.remainingHops());
      return Stp::rcvInfo(sm(id), info, rstpBpdu, v, t, &changed);
   }
};

TEST_F(MstPortSmInfoTest, MessagesAreClassifiedByRoleAndVector) {
   struct Case {
      const char* meaning;
      std::function<void(MstiBpduInfo&)> message;
      bool rstpBpdu;
      Stp::RcvInfoType type;
   } cases[] = {
       {"a better configuration BPDU", [](MstiBpduInfo&) {}, false, Stp::SuperiorDesignatedInfo},
       {"a better designated message", [](MstiBpduInfo&) {}, true, Stp::SuperiorDesignatedInfo},
       {"a worse designated message",
        [](MstiBpduInfo& i) {
           i.cistRootBridgeIdIs(Stp::BridgeId(61440, 0, peerAddr));
           i.regionalRootBridgeIdIs(Stp::BridgeId(61440, 0, peerAddr));
           i.bridgeIdIs(Stp::BridgeId(61440, 0, peerAddr));
        },
        true, Stp::InferiorDesignatedInfo},
       {"this bridge as root under an old priority",
        [](MstiBpduInfo& i) { i.cistRootBridgeIdIs(Stp::BridgeId(0, 0, ownAddr)); }, true,
        Stp::InferiorDesignatedInfo},
       {"a better root-role message", [](MstiBpduInfo& i) { i.flagsIs(RstpBpduFlags(rootRole)); },
        true, Stp::OtherInfo},
       {"a worse alternate-role message",
        [](MstiBpduInfo& i) {
           i.flagsIs(RstpBpduFlags(0x04));
           i.cistRootBridgeIdIs(Stp::BridgeId(61440, 0, peerAddr));
        },
        true, Stp::InferiorRootAlternateInfo},
       {"a master-role message", [](MstiBpduInfo& i) { i.flagsIs(RstpBpduFlags(masterRole)); },
        true, Stp::OtherInfo},
   };
   // Rows start from the same better message and change what they name. The root 0 with this
   // bridge's own address would win by number, yet is inferior: it is stale information about this
   // bridge itself. For the root role the vector decides too: a better one is OtherInfo, a worse
   // one with a root or alternate role is InferiorRootAlternateInfo.
   for (const auto& c : cases) {
      MstiBpduInfo info = cistInfo();
      c.message(info);
      EXPECT_EQ(classify(0, info, c.rstpBpdu), c.type) << c.meaning;
   }
}

TEST_F(MstPortSmInfoTest, AWorseMessageFromTheSameDesignatedPortReplacesTheInformation) {
   ASSERT_TRUE(apply(0, cistInfo()));
   MstiBpduInfo worse = cistInfo();
   // The cost goes from 0 to 40000, which is worse, but bridge and port are those already
   // recorded. The sender is correcting itself, so the message is superior and replaces the old
   // vector.
   worse.cistExtRootPathCostIs(40000); // the neighbour's root path cost rose
   EXPECT_EQ(classify(0, worse), Stp::SuperiorDesignatedInfo);
   EXPECT_TRUE(apply(0, worse));
   EXPECT_EQ(ps()->portPriority().extRootPathCost(), Stp::PathCost(40000));

   // Port 128.2 is not the recorded 128.1, so the exception for the same sender does not apply:
   // 60000 is compared with the stored 40000 and loses.
   worse.portIdIs(Stp::PortId(128, 2)); // from another port of the neighbour
   worse.cistExtRootPathCostIs(60000);
   EXPECT_EQ(classify(0, worse), Stp::InferiorDesignatedInfo);
   EXPECT_TRUE(apply(0, worse)) << "recorded in msgPriority";
   EXPECT_EQ(ps()->msgPriority().extRootPathCost(), Stp::PathCost(60000));
   EXPECT_EQ(ps()->portPriority().extRootPathCost(), Stp::PathCost(40000));
}

TEST_F(MstPortSmInfoTest, AnOlderRepeatCountsAsRepeatedOnlyWithinThreeHelloTimes) {
   ASSERT_TRUE(apply(0, cistInfo()));
   EXPECT_EQ(ps()->infoIs(), MstiPortStatus::infoReceived_);
   double stamped = sm()->lastDesignatedInfoTime();
   MstiBpduInfo older = cistInfo();
   // A message age of 1 instead of 0 makes this differ from the stored times, so it is an older
   // repeat and not an exact one.
   older.messageAgeIs(Stp::TimerVal(1, 0));
   // 5 s is inside the 6 s of three Hello Times; the further 2 s below make it 7 s and end the
   // tolerance.
   advance(5.0);
   EXPECT_EQ(classify(0, older), Stp::RepeatedDesignatedInfo);
   EXPECT_EQ(sm()->lastDesignatedInfoTime(), stamped) << "an older repeat does not stamp";
   advance(2.0);
   EXPECT_TRUE(apply(0, older)) << "7 s after: taken as new information";
   EXPECT_EQ(ps()->portTimes().messageAge(), Stp::TimerVal(1, 0));

   // An exact repeat stamps, starts the timer again and changes nothing else.
   advance(1.0);
   EXPECT_FALSE(apply(0, older));
   // The clock moved 1 s since the last message, so equality with now() proves a new stamp.
   EXPECT_EQ(sm()->lastDesignatedInfoTime(), now());
   EXPECT_EQ(sm()->rcvdInfoWhileState(), Stp::timerRunning);
}

// Guards against a repeat that only moves the timer's time on being aged at the expiry
// armed before it.
TEST_F(MstPortSmInfoTest, InformationAgesThreeHelloTimesAfterItsLastRepeat) {
   // The gaps stay below 6 s, so the repeat always meets information that is still held. At 5.5 s
   // the first expiry would fall 0.5 s after the repeat, which is the case most likely to age it
   // too early.
   for (Kiv::Seconds gap : {0.0, 0.2, 2.0, 5.5}) {
      portsDesignated(ownAddr);
      ASSERT_TRUE(apply(0, cistInfo()));
      advance(gap);
      EXPECT_FALSE(apply(0, cistInfo())) << gap;
      // Counted from the repeat: 5.9 s is just short of the 6 s and the 0.2 s below bring it to
      // 6.1 s.
      advance(5.9);
      EXPECT_EQ(ps()->infoIs(), MstiPortStatus::infoReceived_) << gap;
      EXPECT_EQ(sm()->rcvdInfoWhileState(), Stp::timerRunning) << gap;
      advance(0.2);
      // The check is that the information is no longer held as received; what takes its place is
      // left open.
      EXPECT_NE(ps()->infoIs(), MstiPortStatus::infoReceived_) << gap;
   }
}

TEST_F(MstPortSmInfoTest, AnMstiMessageDiffersByItsHopsAlone) {
   // Hops and internal cost count inside the region, so the port must be marked as hearing its own
   // region first.
   port()->rcvdInternalIs(true);
   ASSERT_TRUE(apply(1, mstiInfo(1)));
   MstiBpduInfo hops = mstiInfo(1);
   hops.remainingHopsIs(19);
   // 19 hops is worse than 20, but the message is from the recorded designated port, so it still
   // counts as superior.
   EXPECT_EQ(classify(1, hops), Stp::SuperiorDesignatedInfo);
   // classify did not record the 19 hops above, so the first message is still an exact repeat of
   // what the tree holds.
   EXPECT_EQ(classify(1, mstiInfo(1)), Stp::RepeatedDesignatedInfo);
}

TEST_F(MstPortSmInfoTest, InformationIsValidByMessageAgeOutsideTheRegionAndByHopsInside) {
   struct Case {
      const char* meaning;
      bool internal;
      Stp::TimerVal messageAge;
      U8 hops;
      MstiPortStatus::InfoStatus infoIs;
   } cases[] = {
       {"external, age 19.4 s of 20", false, Stp::TimerVal(19, 102), 20,
        MstiPortStatus::infoReceived_},
       {"external, age 19.5 s of 20", false, Stp::TimerVal(19, 128), 20, MstiPortStatus::infoAged_},
       {"internal, 2 hops left", true, Stp::TimerVal(0, 0), 2, MstiPortStatus::infoReceived_},
       {"internal, 1 hop left", true, Stp::TimerVal(0, 0), 1, MstiPortStatus::infoAged_},
   };
   // 102/256 is about 0.4 s and 128/256 is 0.5 s. The limit between them fits an age raised by 1 s
   // and rounded before it is compared with Max Age: 20 passes, 21 does not. Inside the region the
   // hops decide: of 2 one remains after this bridge, of 1 none.
   for (const auto& c : cases) {
      portsDesignated(ownAddr);
      port()->rcvdInternalIs(c.internal);
      MstiBpduInfo info = cistInfo();
      info.messageAgeIs(c.messageAge);
      info.remainingHopsIs(c.hops);
      apply(0, info);
      EXPECT_EQ(ps()->infoIs(), c.infoIs) << c.meaning;
      // Information that arrives already too old is stored as aged and gets no timer, since there
      // is nothing left to expire.
      EXPECT_EQ(sm()->rcvdInfoWhileState(),
                c.infoIs == MstiPortStatus::infoReceived_ ? Stp::timerRunning : Stp::timerDisabled)
          << c.meaning;
      // Roles must be worked out again in both outcomes: aged information also replaces what the
      // port held before.
      EXPECT_TRUE(mstiStatus(0)->reselect()) << c.meaning;
      EXPECT_FALSE(ps()->selected()) << c.meaning;
   }
}

TEST_F(MstPortSmInfoTest, AHelloTimeBelowOneSecondIsStoredAsOneSecond) {
   // Half a second and zero. Unraised, three Hello Times would be 1.5 s and 0 s, and the second
   // would age the information as soon as it came.
   for (Stp::TimerVal hello : {Stp::TimerVal(0, 128), Stp::TimerVal(0, 0)}) {
      portsDesignated(ownAddr);
      MstiBpduInfo info = cistInfo();
      info.helloTimeIs(hello);
      apply(0, info);
      EXPECT_EQ(ps()->portTimes().helloTime(), Stp::TimerVal(1, 0)) << hello.inSeconds();
      EXPECT_EQ(sm()->rcvdInfoWhileState(), Stp::timerRunning);
   }
}

TEST_F(MstPortSmInfoTest, APortHearingItsOwnBpduKeepsItAndBlocks) {
   // The port's own BPDU: its designated vector and times, looped back.
   MstiBpduInfo own = cistInfo();
   // Read from the port itself, so the message matches the designated vector whatever
   // portsDesignated chose. The rows call portsDesignated again to return to that same vector.
   Stp::PriorityVector mine = ps()->portPriority();
   own.cistRootBridgeIdIs(mine.cistRootBridgeId());
   own.cistRegionalRootBridgeIdIs(mine.regionalRootBridgeId());
   own.regionalRootBridgeIdIs(mine.regionalRootBridgeId());
   own.bridgeIdIs(mine.bridgeId());
   own.portIdIs(mine.portId());
   own.cistExtRootPathCostIs(0);
   struct Case {
      const char* meaning;
      Interface::IntfLoggingMode intf;
      size_t logged;
   } cases[] = {
       {"logging on for the interface", Interface::intfLoggingOn_, 1},
       {"logging off for the interface", Interface::intfLoggingOff_, 0},
   };
   for (const auto& c : cases) {
      portsDesignated(ownAddr);
      // Set so that its clearing can be seen: a port that hears a BPDU, even its own, is no edge
      // port.
      port()->operEdgePortIs(true);
      config->portConfig("Ethernet1")->spanTreeLoggingIs(c.intf);
      advance(2.0);
      // Made inside the loop, so a row counts its own messages and not those of the row before.
      Testing::LogCapture log;
      // The logging setting affects the message alone; the block is the same in both rows.
      EXPECT_TRUE(apply(0, own)) << c.meaning;
      EXPECT_EQ(log.count("SPANTREE_INTERFACE_SELF_LOOPED"), c.logged) << c.meaning;
      EXPECT_EQ(ps()->infoIs(), MstiPortStatus::infoReceived_) << c.meaning;
      EXPECT_FALSE(port()->operEdgePort()) << c.meaning;
      // Information held as received with its timer disabled: no expiry is pending that would age
      // it and end the block by itself.
      EXPECT_EQ(sm()->rcvdInfoWhileState(), Stp::timerDisabled) << c.meaning;
      EXPECT_EQ(mstSm()->mstPortSm("Ethernet1")->edgeDelayWhileState(),
                Stp::MstPortSm::timerDisabled)
          << c.meaning;
      EXPECT_TRUE(mstiStatus(0)->reselect()) << c.meaning;
   }
}

TEST_F(MstPortSmInfoTest, RootGuardBlocksOnBetterInformationAndAnInferiorRootMessageEndsIt) {
   ps()->guardStatusIs(MstiPortStatus::guardRoot_);
   // Kept for comparison: root guard must leave this vector in place although the neighbour's is
   // better.
   Stp::PriorityVector before = ps()->portPriority();
   // True although the vector is refused, because the inconsistency and the aged state are changes
   // in themselves.
   EXPECT_TRUE(apply(0, cistInfo()));
   EXPECT_TRUE(ps()->rootGuardInconsistent());
   EXPECT_EQ(ps()->infoIs(), MstiPortStatus::infoAged_);
   EXPECT_EQ(ps()->portPriority(), before) << "the better information is not taken";
   EXPECT_EQ(sm()->rootGuardInfoWhileState(), Stp::timerRunning);

   // Still inconsistent: the message is recorded, the port information stays.
   mstiStatus(0)->reselectIs(false);
   apply(0, cistInfo());
   EXPECT_EQ(ps()->portPriority(), before);
   // A repeat while already inconsistent asks for no new role selection; reselect was cleared just
   // before to show it.
   EXPECT_FALSE(mstiStatus(0)->reselect());

   // Both parts are needed to end the inconsistency: the root role and a vector worse than the
   // port's. A root-role message that keeps the 4096 root would be classified as OtherInfo.
   MstiBpduInfo inferiorRoot = cistInfo(rootRole);
   inferiorRoot.cistRootBridgeIdIs(Stp::BridgeId(61440, 0, peerAddr));
   EXPECT_TRUE(apply(0, inferiorRoot));
   EXPECT_FALSE(ps()->rootGuardInconsistent());
}

TEST_F(MstPortSmInfoTest, AnyMessageEndsALoopGuardInconsistency) {
   // The designated message is taken as information and the other two are not, yet the
   // inconsistency ends for all three: it is enough that the neighbour is heard.
   for (U8 flags : {designated, rootRole, masterRole}) {
      ps()->loopGuardInconsistentIs(true);
      EXPECT_TRUE(apply(0, cistInfo(flags))) << int(flags);
      EXPECT_FALSE(ps()->loopGuardInconsistent()) << int(flags);
   }
}

TEST_F(MstPortSmInfoTest, ALearningInferiorCistMessageDisputesEveryTreeOfThePort) {
   // 0x0C | 0x10 is 0x1C: a neighbour that claims the designated role and is already learning,
   // though its root 61440 is worse. Both ends then act as designated, which is what disputed
   // records.
   MstiBpduInfo inferior = cistInfo(designated | learning);
   inferior.cistRootBridgeIdIs(Stp::BridgeId(61440, 0, peerAddr));
   // Set beforehand so that the loss of the agreement shows in each tree, although the one message
   // is for the CIST.
   for (InstanceId id : {0, 1, 2}) ps(id)->agreedIs(true);
   EXPECT_TRUE(apply(0, inferior));
   for (InstanceId id : {0, 1, 2}) {
      EXPECT_TRUE(ps(id)->disputed()) << id;
      EXPECT_FALSE(ps(id)->agreed()) << id;
   }
}

TEST_F(MstPortSmInfoTest, AProposalOnTheCistIsOneForEveryTreeOfThePort) {
   // A proposal is copied to the MSTIs from inside the region as well, unlike the agreement and
   // topology change flags, which are copied from another region alone.
   for (bool internal : {false, true}) {
      portsDesignated(ownAddr);
      for (InstanceId id : {0, 1, 2}) ps(id)->proposedIs(false);
      port()->rcvdInternalIs(internal);
      EXPECT_TRUE(apply(0, cistInfo(designated | proposal))) << internal;
      for (InstanceId id : {0, 1, 2}) EXPECT_TRUE(ps(id)->proposed()) << internal << " " << id;
      // Without the flag the CIST keeps its proposal and so do the MSTIs.
      EXPECT_FALSE(apply(0, cistInfo(designated))) << internal;
      // MSTI 1 stands for the copies here: the plain message must not take back what the proposal
      // set.
      EXPECT_TRUE(ps(1)->proposed()) << internal;
   }
}

TEST_F(MstPortSmInfoTest, AnAgreementCountsOnlyOnARapidPointToPointLinkForTheSameCist) {
   struct Case {
      const char* meaning;
      Stp::Version version;
      bool pointToPoint;
      InstanceId tree;
      bool sameCistRoot;
      bool agreed;
   } cases[] = {
       {"CIST, RSTP, point-to-point", Stp::rstpVersion_, true, 0, true, true},
       {"CIST, shared link", Stp::rstpVersion_, false, 0, true, false},
       {"CIST, STP bridge", Stp::stpVersion_, true, 0, true, false},
       {"MSTI, same CIST information", Stp::mstpVersion_, true, 1, true, true},
       {"MSTI, another CIST root", Stp::mstpVersion_, true, 1, false, false},
   };
   for (const auto& c : cases) {
      portsDesignated(ownAddr);
      config->forceProtocolVersionIs(c.version);
      port()->operPointToPointMacIs(c.pointToPoint);
      // Kept the same in all rows so that the version, the link type and the CIST root are what
      // decides.
      port()->rcvdInternalIs(true);
      // The CIST holds the neighbour's information, so an MSTI can compare with it.
      apply(0, cistInfo());
      // Starts from the opposite of the expected result, so a row that expects no agreement also
      // proves that an old one is withdrawn, and both kinds of row see a change.
      ps(c.tree)->agreedIs(!c.agreed);
      ps(c.tree)->proposingIs(true);
      MstiBpduInfo info =
          c.tree ? mstiInfo(c.tree, designated | agreement) : cistInfo(designated | agreement);
      // The CIST was given root 4096 with peerAddr, so this root does not match it. An MSTI
      // agreement made under another CIST root says nothing about the present tree.
      if (!c.sameCistRoot) info.cistRootBridgeIdIs(Stp::BridgeId(0, 0, otherAddr));
      mstSm()->epochIncRunningIs(true);
      // Called directly, with the epoch held as apply would hold it, so that classification cannot
      // keep the message from reaching this step.
      EXPECT_TRUE(Stp::recordAgreement(sm(c.tree), info)) << c.meaning;
      mstSm()->epochIncRunningIs(false);
      EXPECT_EQ(ps(c.tree)->agreed(), c.agreed) << c.meaning;
      // An accepted agreement ends the proposal it answers. Where it is refused, proposing is not
      // checked.
      if (c.agreed) {
         EXPECT_FALSE(ps(c.tree)->proposing()) << c.meaning;
      }
   }
}

TEST_F(MstPortSmInfoTest, FromAnotherRegionTheCistsAgreementAndTopologyChangeStandForEveryTree) {
   for (bool internal : {false, true}) {
      portsDesignated(ownAddr);
      port()->rcvdInternalIs(internal);
      for (InstanceId id : {0, 1, 2}) {
         ps(id)->agreedIs(false);
         ps(id)->proposingIs(true);
         ps(id)->rcvdTcIs(false);
      }
      // 0x0C | 0x40 | 0x01 is 0x4D: one message with both flags, so a single call shows how each
      // is copied.
      apply(0, cistInfo(designated | agreement | tc));
      EXPECT_TRUE(ps(0)->agreed());
      EXPECT_TRUE(ps(0)->rcvdTc());
      for (InstanceId id : {1, 2}) {
         // A neighbour in the same region sends flags per MSTI, so its CIST flags stay on the
         // CIST. One outside knows no MSTIs of this region, and its CIST flags must serve for
         // them.
         EXPECT_EQ(ps(id)->agreed(), !internal) << internal << " " << id;
         EXPECT_EQ(ps(id)->proposing(), internal) << internal << " " << id;
         EXPECT_EQ(ps(id)->rcvdTc(), !internal) << internal << " " << id;
      }
   }
}

TEST_F(MstPortSmInfoTest, BitSevenAcknowledgesOnTheCistAndMastersOnAnMsti) {
   port()->rcvdTcAckIs(true);
   mstSm()->epochIncRunningIs(true);
   EXPECT_TRUE(Stp::setTcFlags(sm(0), RstpBpduFlags(bit7))) << "set again, still a change";
   // On an MSTI the bit is no acknowledgement, so this step finds nothing to change; the master
   // flag is recorded elsewhere in the receive, as the full apply below shows.
   EXPECT_FALSE(Stp::setTcFlags(sm(1), RstpBpduFlags(bit7)));
   mstSm()->epochIncRunningIs(false);
   // Cleared first, so that the later check proves the MSTI message left the acknowledgement
   // alone.
   port()->rcvdTcAckIs(false);
   port()->rcvdInternalIs(true);
   apply(1, mstiInfo(1, designated | bit7));
   EXPECT_TRUE(ps(1)->mastered());
   EXPECT_FALSE(port()->rcvdTcAck());
   // A configuration BPDU never masters.
   apply(0, cistInfo(bit7), false);
   EXPECT_FALSE(ps(0)->mastered());
}

// A repeated MSTI message that changes nothing is only stamped and given its new time, a
// shortcut past the steps of the receive. Each row differs from such a repeat in one field
// of the message or one piece of the tree port's state, and must take the whole receive:
// the row's check sees what that does.
TEST_F(MstPortSmInfoTest, AnMstiMessageThatIsNotAPlainRepeatTakesTheWholeReceive) {
   using Mutate = std::function<void(MstiBpduInfo&)>;
   using State = std::function<void()>;
   // The neutral halves of a row: same leaves the message as it was and asHeld leaves the state,
   // so that the row differs in the other half alone.
   const Mutate same = [](MstiBpduInfo&) {};
   const State asHeld = [] {};
   // Neither the neighbour's bridge nor this one, so finding it in a stored vector shows that the
   // value was taken from the message.
   Stp::BridgeId other(8192, 1, otherAddr);
   struct Case {
      const char* meaning;
      Mutate message;
      State state;
      std::function<bool()> taken;
   } cases[] = {
       {"another regional root", [&](MstiBpduInfo& i) { i.regionalRootBridgeIdIs(other); }, asHeld,
        [&] { return ps(1)->msgPriority().regionalRootBridgeId() == other; }},
       {"another designated bridge priority",
        [](MstiBpduInfo& i) { i.bridgeIdIs(Stp::BridgeId(8192, 1, peerAddr)); }, asHeld,
        [&] { return ps(1)->msgPriority().bridgeId().priority().value() == 8192; }},
       {"another designated bridge address",
        [](MstiBpduInfo& i) { i.bridgeIdIs(Stp::BridgeId(4096, 1, otherAddr)); }, asHeld,
        [&] { return ps(1)->msgPriority().bridgeId().addr() == otherAddr; }},
       {"another designated port priority", [](MstiBpduInfo& i) { i.portIdIs(Stp::PortId(64, 1)); },
        asHeld, [&] { return ps(1)->msgPriority().portId() == Stp::PortId(64, 1); }},
       {"another designated port number", [](MstiBpduInfo& i) { i.portIdIs(Stp::PortId(128, 2)); },
        asHeld, [&] { return ps(1)->msgPriority().portId() == Stp::PortId(128, 2); }},
       {"another internal root path cost", [](MstiBpduInfo& i) { i.intRootPathCostIs(2000); },
        asHeld, [&] { return ps(1)->msgPriority().intRootPathCost() == Stp::PathCost(2000); }},
       {"another hop count", [](MstiBpduInfo& i) { i.remainingHopsIs(19); }, asHeld,
        [&] { return ps(1)->portTimes().remainingHops() == 19; }},
       {"the port's vector differs in its CIST part", same,
        [&] {
           // The message is an exact repeat and the stored vector is altered, so comparing the
           // MSTI's own fields is not enough. The whole receive shows by putting the right CIST
           // root back.
           Stp::PriorityVector v = ps(1)->portPriority();
           v.cistRootBridgeIdIs(other);
           ps(1)->portPriorityIs(v);
        },
        [&] { return ps(1)->portPriority().cistRootBridgeId() != other; }},
       {"the port's vector differs in its external cost", same,
        [&] {
           Stp::PriorityVector v = ps(1)->portPriority();
           v.extRootPathCostIs(7);
           ps(1)->portPriorityIs(v);
        },
        [&] { return ps(1)->portPriority().extRootPathCost() != Stp::PathCost(7); }},
       {"a root-role message", [](MstiBpduInfo& i) { i.flagsIs(RstpBpduFlags(rootRole)); }, asHeld,
        [&] { return sm(1)->lastDesignatedInfoTime() != now(); }},
       {"a proposal not yet recorded",
        [](MstiBpduInfo& i) { i.flagsIs(RstpBpduFlags(designated | proposal)); }, asHeld,
        [&] { return ps(1)->proposed(); }},
       {"a topology change not yet recorded",
        [](MstiBpduInfo& i) { i.flagsIs(RstpBpduFlags(designated | tc)); }, asHeld,
        [&] { return ps(1)->rcvdTc(); }},
       {"an agreement not yet recorded",
        [](MstiBpduInfo& i) { i.flagsIs(RstpBpduFlags(designated | agreement)); }, asHeld,
        [&] { return ps(1)->agreed(); }},
       {"an agreement while the port is proposing",
        [](MstiBpduInfo& i) { i.flagsIs(RstpBpduFlags(designated | agreement)); },
        [&] {
           // Agreed is set as well, so the agreement itself is already recorded and proposing is
           // all that is left to change.
           ps(1)->agreedIs(true);
           ps(1)->proposingIs(true);
        },
        [&] { return !ps(1)->proposing(); }},
       {"no agreement for an agreed port", same, [&] { ps(1)->agreedIs(true); },
        [&] { return !ps(1)->agreed(); }},
       {"an agreement on a shared link for an agreed port",
        [](MstiBpduInfo& i) { i.flagsIs(RstpBpduFlags(designated | agreement)); },
        [&] {
           // The agreement matches what is recorded, but the link is now shared, so the receive
           // has to withdraw it.
           ps(1)->agreedIs(true);
           port()->operPointToPointMacIs(false);
        },
        [&] { return !ps(1)->agreed(); }},
       {"an agreement sent with other CIST information",
        [&](MstiBpduInfo& i) {
           i.flagsIs(RstpBpduFlags(designated | agreement));
           i.cistRootBridgeIdIs(other);
        },
        [&] { ps(1)->agreedIs(true); }, [&] { return !ps(1)->agreed(); }},
       {"the master flag not yet recorded",
        [](MstiBpduInfo& i) { i.flagsIs(RstpBpduFlags(designated | bit7)); }, asHeld,
        [&] { return ps(1)->mastered(); }},
       {"the port's own information", same, [&] { ps(1)->infoIsIs(MstiPortStatus::infoMine_); },
        [&] { return sm(1)->rcvdInfoWhileState() == Stp::timerDisabled; }},
       {"aged information", same,
        [&] {
           ps(1)->infoIsIs(MstiPortStatus::infoAged_);
           // A received message left the timer running, so it is disarmed by hand. The shortcut
           // would start it again; the whole receive leaves it disabled.
           sm(1)->doSetTimer(Stp::MstiPortSm::rcvdInfoWhileId, Kiv::infiniteSeconds);
        },
        [&] { return sm(1)->rcvdInfoWhileState() == Stp::timerDisabled; }},
       {"a loop-guard inconsistency", same, [&] { ps(1)->loopGuardInconsistentIs(true); },
        [&] { return !ps(1)->loopGuardInconsistent(); }},
       {"bridge assurance", same, [&] { ps(1)->bridgeAssuranceStatusIs(true); },
        [&] { return sm(1)->bridgeAssuranceTimerState() == Stp::timerRunning; }},
       {"root guard", same, [&] { ps(1)->guardStatusIs(MstiPortStatus::guardRoot_); },
        [&] { return ps(1)->rootGuardInconsistent(); }},
       {"information recorded as from another region", same, [&] { ps(1)->infoInternalIs(false); },
        [&] { return ps(1)->infoInternal(); }},
       {"the last hop", [](MstiBpduInfo& i) { i.remainingHopsIs(1); },
        [&] {
           // Message and stored times both say 1 hop, so they match as a repeat would. The receive
           // must still notice that the information is not valid and age it.
           Stp::TimesVector t = ps(1)->portTimes();
           t.remainingHopsIs(1);
           ps(1)->portTimesIs(t);
        },
        [&] { return ps(1)->infoIs() == MstiPortStatus::infoAged_; }},
   };
   for (const auto& c : cases) {
      portsDesignated(ownAddr);
      // Guard, inconsistency and bridge assurance are set by some rows and cleared here, so the
      // rows do not depend on their order.
      ps(1)->guardStatusIs(MstiPortStatus::guardNone_);
      ps(1)->rootGuardInconsistentIs(false);
      ps(1)->bridgeAssuranceStatusIs(false);
      port()->rcvdInternalIs(true);
      port()->operPointToPointMacIs(true);
      config->forceProtocolVersionIs(Stp::mstpVersion_);
      // The CIST holds the neighbour's information, and MSTI 1 its message.
      ASSERT_TRUE(apply(0, cistInfo())) << c.meaning;
      // The CIST comes first: the agreement rows compare the message's CIST fields with what the
      // CIST holds.
      ASSERT_TRUE(apply(1, mstiInfo(1))) << c.meaning;
      ASSERT_EQ(ps(1)->infoIs(), MstiPortStatus::infoReceived_) << c.meaning;
      advance(1.0);
      // The plain repeat itself: stamped, timed, nothing else.
      EXPECT_FALSE(apply(1, mstiInfo(1))) << c.meaning;
      EXPECT_EQ(sm(1)->lastDesignatedInfoTime(), now()) << c.meaning;
      EXPECT_EQ(sm(1)->rcvdInfoWhileState(), Stp::timerRunning) << c.meaning;
      // Moves the clock past the stamp of the plain repeat. Without it the root-role row could not
      // tell a message that was not stamped from one that was.
      advance(1.0);
      MstiBpduInfo info = mstiInfo(1);
      c.message(info);
      // Applied after the plain repeat, so the state is changed on top of settled information and
      // nothing but the row's own difference is new.
      c.state();
      apply(1, info);
      // Asked right after the message with the clock unmoved, which the rows that compare with
      // now() rely on.
      EXPECT_TRUE(c.taken()) << c.meaning;
   }
}

TEST_F(MstPortSmInfoTest, ACraftedRepeatOfInformationThePortNeverHeldChangesNothing) {
   // Regression: a message equal to a port's initial vector once reached the repeated
   // outcome with information neither received nor the port's own.
   ps()->infoIsIs(MstiPortStatus::infoAged_);
   MstiBpduInfo same = cistInfo();
   // This local hides the port() accessor for the rest of the test.
   Stp::PriorityVector port = ps()->portPriority();
   same.cistRootBridgeIdIs(port.cistRootBridgeId());
   same.cistRegionalRootBridgeIdIs(port.regionalRootBridgeId());
   same.regionalRootBridgeIdIs(port.regionalRootBridgeId());
   same.bridgeIdIs(port.bridgeId());
   same.portIdIs(port.portId());
   same.cistExtRootPathCostIs(0);
   // On a port with infoMine_ the same message would be its own BPDU come back, a case with its
   // own handling. Here the state is infoAged_, so it is neither that nor a repeat of received
   // information, and no change is reported.
   EXPECT_FALSE(apply(0, same));
   EXPECT_EQ(ps()->infoIs(), MstiPortStatus::infoAged_);
   // No timer may start: a running one would claim that the aged information is held again.
   EXPECT_EQ(sm()->rcvdInfoWhileState(), Stp::timerDisabled);
}

} // namespace
