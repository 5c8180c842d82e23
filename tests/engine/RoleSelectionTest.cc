// Port role selection on one bridge (00:00:00:00:00:10, priority 32768) with the CIST and
// MSTI 1 over Ethernet1..3 (port ids 128.1 to 128.3, internal and external path cost
// 20000 each). Priority vectors are put into the ports' status as the receive side would
// record them, with the epoch held; then one epoch runs and the roles, the root and the
// designated information are read back. Where the tree-port machines would consume what
// role selection wrote (sync, agreed), role selection runs alone inside a held epoch.
#include <gtest/gtest.h>

#include <functional>

#include "tests/engine/EngineFixture.h"

namespace EngineTesting {
namespace {

using Stp::BridgeId;
using Stp::EpochHold;
using Stp::MstiPortStatus;
using Stp::PathCost;
using Stp::PortId;
using Stp::PriorityVector;
using Stp::TimerVal;
using Stp::TimesVector;
using Role = Stp::MstiPortStatus::Role;

constexpr U32 portCost = 20000;

BridgeId bridge(U16 priority, U64 addr, InstanceId id = 0) {
   return BridgeId(priority, id, Weln::EthAddr::fromU64(addr));
}

// A CIST vector offered by `designated` through its port `designatedPort`; the root is
// also the regional root unless one is given.
PriorityVector cistVector(const BridgeId& root, U32 extCost, const BridgeId& designated,
                          U16 designatedPort, U32 intCost = 0,
                          const BridgeId& regionalRoot = BridgeId()) {
   return PriorityVector(root, extCost, regionalRoot.isZero() ? root : regionalRoot, intCost,
                         designated, PortId(128, designatedPort));
}

// An MSTI vector: the CIST components hold the fixed MSTI values.
PriorityVector mstiVector(const BridgeId& regionalRoot, U32 intCost, const BridgeId& designated,
                          U16 designatedPort) {
   return PriorityVector(BridgeId(), 1, regionalRoot, intCost, designated,
                         PortId(128, designatedPort));
}

TimesVector times(TimerVal messageAge, U8 hops = 20) {
   return TimesVector(messageAge, TimerVal(20, 0), TimerVal(15, 0), TimerVal(2, 0), hops);
}

class RoleSelectionTest : public EngineFixture {
protected:
   static inline const Weln::EthAddr ownAddr = Weln::EthAddr::fromU64(0x10);

   void SetUp() override {
      EngineFixture::SetUp();
      config->bridgeAddrIs(ownAddr);
      bridgeIs({1});
      EpochHold hold(mstSm());
      U16 number = 1;
      for (const Kiv::String8& p : threePorts) {
         for (InstanceId id : {0, 1}) {
            mstiPortStatus(id, p)->portIdIs(PortId(128, number));
            mstiPortStatus(id, p)->operIntPathCostIs(portCost);
         }
         portStatus(p)->operExtPathCostIs(portCost);
         ++number;
      }
   }

   BridgeId own(InstanceId id = 0) const { return mstiStatus(id)->bridgeId(); }

   // Information recorded on a port, from inside the region unless said otherwise.
   void receive(InstanceId id, const Kiv::String8& p, const PriorityVector& v,
                const TimesVector& t = times(TimerVal(1, 0)), bool internal = true) {
      Kiv::Ptr<MstiPortStatus> s = mstiPortStatus(id, p);
      s->portPriorityIs(v);
      s->portTimesIs(t);
      s->infoInternalIs(internal);
      s->infoIsIs(MstiPortStatus::infoReceived_);
      mstiStatus(id)->reselectIs(true);
   }
   void infoIs(InstanceId id, const Kiv::String8& p, MstiPortStatus::InfoStatus info) {
      mstiPortStatus(id, p)->infoIsIs(info);
      mstiStatus(id)->reselectIs(true);
   }
   // Changes made together, as one received BPDU makes them, then one epoch.
   template <class F> void select(F&& changes) {
      {
         EpochHold hold(mstSm());
         changes();
      }
      mstSm()->epochInc(1);
   }
   // Role selection of one tree alone, before any tree-port machine runs.
   template <class F> void selectAlone(InstanceId id, F&& changes) {
      EpochHold hold(mstSm());
      changes();
      mstiStatus(id)->reselectIs(false);
      Stp::updtRolesTree(tree(id));
   }

   Role selectedRole(InstanceId id, const Kiv::String8& p) const {
      return mstiPortStatus(id, p)->selectedRole();
   }
   Kiv::String8 rootPortName(InstanceId id) const {
      Kiv::Ptr<MstiPortStatus> root = mstiStatus(id)->rootPort();
      if (!root) return "(none)";
      return static_cast<const Kiv::String8&>(root->name());
   }
};

//   root R (4096/..:01)
//      |  port 128.5
//     hub           two of our ports hear the same designated port of R
//    |    |
//   Eth1  Eth2
// Equal root path vectors: the lower own port id wins, whichever port is visited first.
TEST_F(RoleSelectionTest, TheRootPortAmongEqualVectorsHasTheLowerOwnPortId) {
   struct Case {
      const char* meaning;
      U16 eth1Number;
      U16 eth2Number;
      const char* root;
      const char* alternate;
   } cases[] = {
       {"Ethernet1 has the lower id", 1, 2, "Ethernet1", "Ethernet2"},
       {"Ethernet2 has the lower id", 4, 2, "Ethernet2", "Ethernet1"},
   };
   const BridgeId r = bridge(4096, 0x01);
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      select([&] {
         mstiPortStatus(0, "Ethernet1")->portIdIs(PortId(128, c.eth1Number));
         mstiPortStatus(0, "Ethernet2")->portIdIs(PortId(128, c.eth2Number));
         receive(0, "Ethernet1", cistVector(r, 0, r, 5));
         receive(0, "Ethernet2", cistVector(r, 0, r, 5));
      });
      EXPECT_EQ(rootPortName(0), c.root);
      EXPECT_EQ(selectedRole(0, c.root), MstiPortStatus::root_);
      EXPECT_EQ(selectedRole(0, c.alternate), MstiPortStatus::alternate_);
      EXPECT_EQ(stpiStatus()->cistRoot(), r);
      EXPECT_EQ(mstiStatus(0)->rootPathCost(), PathCost(portCost));
   }
}

// Root times and designated times (802.1Q-2005 13.26.23): the bridge's own times without
// a root port, else the root port's with the message age rounded up (CIST) and one hop
// fewer; designated ports send the root times with the bridge's own hello time (CIST).
TEST_F(RoleSelectionTest, RootAndDesignatedTimesComeFromTheRootPortOrTheBridge) {
   // clang-format off
   struct Case {
      const char* meaning;
      InstanceId tree;
      U32 helloMs;
      bool rootPort;
      TimerVal messageAge;
      U8 hops;
      bool internal;
      TimesVector expectedRoot;
      TimerVal expectedDesignatedHello;
   } cases[] = {
       {"no root port, hello 2000 ms", 0, 2000, false, {}, 0, true,
        TimesVector({}, {20, 0}, {15, 0}, {2, 0}, 20), {2, 0}},
       {"no root port, hello 1500 ms", 0, 1500, false, {}, 0, true,
        TimesVector({}, {20, 0}, {15, 0}, {1, 128}, 20), {1, 128}},
       {"no root port, hello 1999 ms", 0, 1999, false, {}, 0, true,
        TimesVector({}, {20, 0}, {15, 0}, {1, 255}, 20), {1, 255}},
       {"MSTI without root port: only the hops", 1, 1500, false, {}, 0, true,
        TimesVector({}, {}, {}, {}, 20), {}},
       {"CIST message age 2 s and 127/256 rounds to 3 s", 0, 1500, true, {2, 127}, 20, true,
        TimesVector({3, 0}, {20, 0}, {15, 0}, {2, 0}, 19), {1, 128}},
       {"CIST message age 2 s and 128/256 rounds to 4 s", 0, 2000, true, {2, 128}, 20, true,
        TimesVector({4, 0}, {20, 0}, {15, 0}, {2, 0}, 19), {2, 0}},
       {"MSTI message age is taken over", 1, 2000, true, {2, 128}, 20, true,
        TimesVector({2, 128}, {20, 0}, {15, 0}, {2, 0}, 19), {2, 0}},
       {"CIST from another region also loses a hop", 0, 2000, true, {1, 0}, 7, false,
        TimesVector({2, 0}, {20, 0}, {15, 0}, {2, 0}, 6), {2, 0}},
       // Regression: hops 0 from another region stopped the agent on an assertion.
       {"CIST from another region with no hops left stays at 0", 0, 2000, true, {1, 0}, 0,
        false, TimesVector({2, 0}, {20, 0}, {15, 0}, {2, 0}, 0), {2, 0}},
       // Regression: the rounded message age wrapped to 0 and looked fresh.
       {"a message age of 254.8 s saturates at 255 s", 0, 2000, true, {254, 200}, 20, true,
        TimesVector({255, 0}, {20, 0}, {15, 0}, {2, 0}, 19), {2, 0}},
   };
   // clang-format on
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      config->bridgeHelloTimeIs(c.helloMs);
      const BridgeId r = bridge(4096, 0x01, c.tree);
      select([&] {
         if (c.rootPort) {
            PriorityVector v = c.tree == 0 ? cistVector(r, 0, r, 5) : mstiVector(r, 0, r, 5);
            receive(c.tree, "Ethernet1", v, times(c.messageAge, c.hops), c.internal);
         } else {
            infoIs(c.tree, "Ethernet1", MstiPortStatus::infoMine_);
         }
      });
      EXPECT_EQ(rootPortName(c.tree), c.rootPort ? "Ethernet1" : "(none)");
      EXPECT_EQ(mstiStatus(c.tree)->rootTimes(), c.expectedRoot);
      TimesVector designated = c.expectedRoot;
      if (c.tree == 0) designated.helloTimeIs(c.expectedDesignatedHello);
      for (const Kiv::String8& p : threePorts) {
         EXPECT_EQ(mstiPortStatus(c.tree, p)->designatedTimes(), designated) << p;
      }
   }
}

// Designated vectors: the root vector with this bridge and the port's own id; an MSTI's
// keep the fixed CIST components.
TEST_F(RoleSelectionTest, EveryPortGetsTheRootVectorWithThisBridgeAndItsOwnPortId) {
   const BridgeId r = bridge(4096, 0x01);
   const BridgeId r1 = bridge(4096, 0x01, 1);
   select([&] {
      receive(0, "Ethernet2", cistVector(r, 0, r, 5));
      receive(1, "Ethernet2", mstiVector(r1, 0, r1, 5));
      infoIs(0, "Ethernet3", MstiPortStatus::infoAged_);
   });
   PortId port3(128, 3);
   EXPECT_EQ(mstiPortStatus(0, "Ethernet3")->designatedPriority(),
             PriorityVector(r, 0, r, portCost, own(0), port3));
   EXPECT_EQ(mstiPortStatus(1, "Ethernet3")->designatedPriority(),
             PriorityVector(BridgeId(), 1, r1, portCost, own(1), port3));
   EXPECT_EQ(mstiStatus(1)->designatedRoot(), r1);
   EXPECT_EQ(mstiStatus(1)->rootPathCost(), PathCost(portCost));
   EXPECT_EQ(selectedRole(0, "Ethernet3"), MstiPortStatus::designated_);
}

// Hears every updtInfo a tree port's status publishes.
struct UpdtInfoWatch : MstiPortStatus::NotifieeConst {
   explicit UpdtInfoWatch(const Kiv::Ptr<MstiPortStatus>& status) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   void onUpdtInfo() override { ++heard; }
   unsigned heard = 0;
};

// Regression: a port given updtInfo by role selection must be UPDATEd in the same step,
// although the updtInfo is handed to UPDATE and never published in between.
TEST_F(RoleSelectionTest, APortGivenUpdtInfoTakesItsDesignatedInformationInTheSameEpoch) {
   // Each case brings a new root, so that Ethernet3's designated vector changes in each.
   struct Case {
      const char* meaning;
      U64 rootAddr;
      std::function<void(const BridgeId& root)> onEthernet3;
   } cases[] = {
       {"its own information differs from its new designated vector", 0x03,
        [&](const BridgeId&) { infoIs(0, "Ethernet3", MstiPortStatus::infoMine_); }},
       {"its information aged", 0x02,
        [&](const BridgeId&) { infoIs(0, "Ethernet3", MstiPortStatus::infoAged_); }},
       {"it hears worse information", 0x01,
        [&](const BridgeId& root) {
           receive(0, "Ethernet3", cistVector(root, 0, bridge(61440, 0x02), 1, 90000));
        }},
   };
   Kiv::Ptr<MstiPortStatus> s = mstiPortStatus(0, "Ethernet3");
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      const BridgeId r = bridge(4096, c.rootAddr);
      auto watch = Kiv::make<UpdtInfoWatch>(s);
      select([&] {
         receive(0, "Ethernet1", cistVector(r, 0, r, 5));
         c.onEthernet3(r);
      });
      EXPECT_EQ(rootPortName(0), "Ethernet1");
      EXPECT_EQ(selectedRole(0, "Ethernet3"), MstiPortStatus::designated_);
      EXPECT_EQ(s->designatedPriority(), PriorityVector(r, 0, r, portCost, own(0), PortId(128, 3)));
      EXPECT_EQ(s->portPriority(), s->designatedPriority());
      EXPECT_EQ(s->portTimes(), s->designatedTimes());
      EXPECT_EQ(s->infoIs(), MstiPortStatus::infoMine_);
      EXPECT_FALSE(s->updtInfo());
      EXPECT_EQ(watch->heard, 0u) << "updtInfo published on its way to UPDATE";
      watch->isRegisteredNotifieeIs(false);
   }
}

// Ethernet1 leads to the root. What Ethernet2 hears decides between alternate, backup and
// designated; information this very bridge sent is never a root path.
TEST_F(RoleSelectionTest, AlternateBackupOrDesignatedByWhatThePortHears) {
   const BridgeId r = bridge(4096, 0x01);
   struct Case {
      const char* meaning;
      PriorityVector heard;
      Role expected;
   } cases[] = {
       {"a better path through another bridge", cistVector(r, 0, bridge(8192, 0x02), 1, 10),
        MstiPortStatus::alternate_},
       {"a worse path through another bridge", cistVector(r, 0, bridge(61440, 0x02), 1, 90000),
        MstiPortStatus::designated_},
       // Our own Ethernet1 (128.1) on the same segment: its vector beats Ethernet2's.
       {"this bridge through a lower port",
        PriorityVector(r, 0, r, portCost, BridgeId(), PortId(128, 1)), MstiPortStatus::backup_},
       {"this bridge through a higher port",
        PriorityVector(r, 0, r, portCost, BridgeId(), PortId(128, 3)), MstiPortStatus::designated_},
   };
   for (Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      if (c.heard.bridgeId().isZero()) c.heard.bridgeIdIs(own());
      select([&] {
         receive(0, "Ethernet1", cistVector(r, 0, r, 5));
         receive(0, "Ethernet2", c.heard);
      });
      EXPECT_EQ(rootPortName(0), "Ethernet1");
      EXPECT_EQ(selectedRole(0, "Ethernet2"), c.expected);
      // Only a designated port sends what role selection gave it.
      EXPECT_EQ(mstiPortStatus(0, "Ethernet2")->infoIs() == MstiPortStatus::infoMine_,
                c.expected == MstiPortStatus::designated_);
   }
}

// syncMaster (802.1Q-2005 13.26.16) when the CIST regional root changes and the old or the
// new external root path cost is not 0: every port of every tree, the CIST's included.
TEST_F(RoleSelectionTest, ANewRegionalRootResyncsEveryTreeUnlessBothExternalCostsAreZero) {
   const BridgeId oldRegionalRoot = bridge(8192, 0x05);
   const BridgeId newRegionalRoot = bridge(4096, 0x06);
   const BridgeId cistRoot = bridge(0, 0x01);
   struct Case {
      const char* meaning;
      const BridgeId& regionalRoot;
      U32 previousExtCost;
      U32 newExtCost;
      bool resync;
   } cases[] = {
       {"new regional root, both costs 0", newRegionalRoot, 0, 0, false},
       {"new regional root, new cost not 0", newRegionalRoot, 0, 40000, true},
       {"new regional root, previous cost not 0", newRegionalRoot, 40000, 0, true},
       {"same regional root", oldRegionalRoot, 40000, 40000, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      U32 unstable = supervisor->unstableGenId();
      selectAlone(0, [&] {
         mstiStatus(0)->designatedRootIs(oldRegionalRoot);
         stpiStatus()->cistPathCostIs(c.previousExtCost);
         for (InstanceId id : {0, 1}) {
            for (const Kiv::String8& p : threePorts) {
               Kiv::Ptr<MstiPortStatus> s = mstiPortStatus(id, p);
               s->agreeIs(true);
               s->agreedIs(true);
               s->syncedIs(true);
               s->syncIs(false);
            }
         }
         const BridgeId& root = c.newExtCost == 0 ? c.regionalRoot : cistRoot;
         receive(0, "Ethernet1",
                 cistVector(root, c.newExtCost, c.regionalRoot, 3, 0, c.regionalRoot));
      });
      EXPECT_EQ(mstiStatus(0)->designatedRoot(), c.regionalRoot);
      EXPECT_EQ(stpiStatus()->cistPathCost(), PathCost(c.newExtCost));
      for (InstanceId id : {0, 1}) {
         for (const Kiv::String8& p : threePorts) {
            SCOPED_TRACE(treeName(id) + " " + p);
            Kiv::Ptr<MstiPortStatus> s = mstiPortStatus(id, p);
            EXPECT_EQ(s->agree(), !c.resync);
            EXPECT_EQ(s->agreed(), !c.resync);
            EXPECT_EQ(s->synced(), !c.resync);
            EXPECT_EQ(s->sync(), c.resync);
         }
      }
      EXPECT_EQ(supervisor->unstableGenId() - unstable, c.resync ? 6u : 0u);
      mstSm()->epochInc(1);
   }
}

// The boundary rule: an MSTI port whose CIST information comes from another region takes,
// in the MSTI, the role its CIST port has already taken.
TEST_F(RoleSelectionTest, ABoundaryPortTakesItsMstiRoleFromItsCistRole) {
   const BridgeId r1 = bridge(4096, 0x01, 1);
   struct Case {
      const char* meaning;
      bool cistInternal;
      Role cistRole;
      Role expected;
   } cases[] = {
       {"CIST root port from another region: master", false, MstiPortStatus::root_,
        MstiPortStatus::master_},
       {"CIST alternate from another region: alternate", false, MstiPortStatus::alternate_,
        MstiPortStatus::alternate_},
       {"CIST designated from another region: its own information", false,
        MstiPortStatus::designated_, MstiPortStatus::root_},
       {"CIST root port inside the region: its own information", true, MstiPortStatus::root_,
        MstiPortStatus::root_},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      selectAlone(1, [&] {
         mstiStatus(1)->rootPortIs(nullptr);
         Kiv::Ptr<MstiPortStatus> cist = mstiPortStatus(0, "Ethernet1");
         cist->infoIsIs(MstiPortStatus::infoReceived_);
         cist->infoInternalIs(c.cistInternal);
         cist->roleIs(c.cistRole);
         receive(1, "Ethernet1", mstiVector(r1, 0, r1, 5));
         mstiPortStatus(1, "Ethernet1")->updtInfoIs(false);
      });
      EXPECT_EQ(selectedRole(1, "Ethernet1"), c.expected);
      bool boundary = c.expected != MstiPortStatus::root_;
      // A boundary port sends its designated information; the chosen root port the rule
      // turned into master or alternate is not recorded as the root port.
      EXPECT_EQ(mstiPortStatus(1, "Ethernet1")->updtInfo(), boundary);
      EXPECT_EQ(rootPortName(1), boundary ? "(none)" : "Ethernet1");
   }
}

// A new CIST role of a port facing another region makes every MSTI of the port select
// again; inside the region the MSTIs are left alone.
TEST_F(RoleSelectionTest, ACistRoleChangeAtTheRegionBoundaryReselectsThePortsMstis) {
   const BridgeId r = bridge(4096, 0x01);
   for (bool internal : {false, true}) {
      SCOPED_TRACE(internal ? "inside the region" : "from another region");
      selectAlone(0, [&] {
         mstiStatus(1)->reselectIs(false);
         mstiPortStatus(1, "Ethernet2")->selectedIs(true);
         mstiPortStatus(0, "Ethernet2")->selectedRoleIs(MstiPortStatus::designated_);
         receive(0, "Ethernet2", cistVector(r, 0, r, 5), times(TimerVal(1, 0)), internal);
      });
      EXPECT_EQ(selectedRole(0, "Ethernet2"), MstiPortStatus::root_);
      EXPECT_EQ(mstiStatus(1)->reselect(), !internal);
      EXPECT_EQ(mstiPortStatus(1, "Ethernet2")->selected(), internal);
      EXPECT_TRUE(mstiPortStatus(1, "Ethernet1")->selected());
      mstSm()->epochInc(1);
   }
}

// "SPANTREE_ROOTCHANGE": once for each run that moves the root port or changes the root's
// address, with its exact arguments; never for a run that changes neither.
TEST_F(RoleSelectionTest, TheRootChangeMessageTellsEachMoveOnce) {
   const BridgeId r = bridge(4096, 0x01);
   const BridgeId r2 = bridge(4096, 0x02);
   struct Step {
      const char* meaning;
      std::function<void()> change;
      std::vector<Kiv::String8> expected; // the arguments, or empty for no message
   } steps[] = {
       {"a root appears behind Ethernet1",
        [&] { receive(0, "Ethernet1", cistVector(r, 0, r, 5)); },
        {"MST0", "Ethernet1", "00:00:00:00:00:01", ""}},
       {"nothing changes", [&] { mstiStatus(0)->reselectIs(true); }, {}},
       {"the root moves to Ethernet2",
        [&] { receive(0, "Ethernet2", cistVector(r, 0, r, 4)); },
        {"MST0", "Ethernet2", "00:00:00:00:00:01", ""}},
       {"the same root with a new priority behind the same port",
        [&] {
           receive(0, "Ethernet2", cistVector(bridge(0, 0x01), 0, bridge(0, 0x01), 4));
           receive(0, "Ethernet1", cistVector(bridge(0, 0x01), 0, bridge(0, 0x01), 5));
        },
        {}},
       {"a new root address behind the same port",
        [&] {
           receive(0, "Ethernet2", cistVector(r2, 0, r2, 4));
           infoIs(0, "Ethernet1", MstiPortStatus::infoAged_);
        },
        {"MST0", "Ethernet2", "00:00:00:00:00:02", ""}},
       {"the last candidate goes",
        [&] { infoIs(0, "Ethernet2", MstiPortStatus::infoAged_); },
        {"MST0", "(none)", "00:00:00:00:00:10", "(this switch)"}},
   };
   select([&] {});
   for (const Step& s : steps) {
      SCOPED_TRACE(s.meaning);
      // The clock stands still; the platform's rate limit would drop a repeated message.
      Kiv::logRateLimitsClear();
      Testing::LogCapture log;
      select(s.change);
      ASSERT_EQ(log.count("SPANTREE_ROOTCHANGE"), s.expected.empty() ? 0u : 1u);
      if (!s.expected.empty()) {
         EXPECT_EQ(log.last("SPANTREE_ROOTCHANGE")->args, s.expected);
         EXPECT_EQ(log.last("SPANTREE_ROOTCHANGE")->text,
                   "Root changed for instance " + s.expected[0] + ": new root interface is " +
                       s.expected[1] + ", new root bridge mac address is " + s.expected[2] + " " +
                       s.expected[3]);
      }
   }
}

// Regression: while the boundary rule made an MSTI's chosen root port master, rootPort
// stayed unwritten and every run of the MSTI reported the same root change again.
TEST_F(RoleSelectionTest, AMasterPortReportsTheMstiRootOnlyWhenItChanges) {
   const BridgeId r1 = bridge(4096, 0x01, 1);
   Testing::LogCapture log;
   for (int run = 0; run < 3; ++run) {
      // The clock stands still; the platform's rate limit would hide a repeated message.
      Kiv::logRateLimitsClear();
      selectAlone(1, [&] {
         Kiv::Ptr<MstiPortStatus> cist = mstiPortStatus(0, "Ethernet1");
         cist->infoIsIs(MstiPortStatus::infoReceived_);
         cist->infoInternalIs(false);
         cist->roleIs(MstiPortStatus::root_);
         receive(1, "Ethernet1", mstiVector(r1, 0, r1, 5));
      });
      EXPECT_EQ(selectedRole(1, "Ethernet1"), MstiPortStatus::master_);
   }
   ASSERT_EQ(log.count("SPANTREE_ROOTCHANGE"), 1u);
   EXPECT_EQ(log.last("SPANTREE_ROOTCHANGE")->args,
             (std::vector<Kiv::String8>{"MST1", "Ethernet1", "00:00:00:00:00:01", ""}));
}

// Received costs are added without wrapping: a path that claims almost the largest cost
// stays the longest one.
TEST_F(RoleSelectionTest, RootPathCostsSaturateInsteadOfWrapping) {
   const BridgeId r = bridge(4096, 0x01);
   select([&] {
      receive(0, "Ethernet1", cistVector(r, 0xFFFFFFF0u, bridge(8192, 0x02), 1), times({}), false);
      receive(0, "Ethernet2", cistVector(r, 100, bridge(8192, 0x03), 1), times({}), false);
   });
   EXPECT_EQ(rootPortName(0), "Ethernet2");
   EXPECT_EQ(stpiStatus()->cistPathCost(), PathCost(100 + portCost));
}

// Regression: an MST BPDU from another region carries that region's internal cost; it
// must not stop the agent and counts for nothing here.
TEST_F(RoleSelectionTest, AnInternalCostFromAnotherRegionIsIgnored) {
   const BridgeId r = bridge(4096, 0x01);
   select([&] {
      receive(0, "Ethernet1", cistVector(r, 1000, bridge(8192, 0x02), 1, 5555), times({}), false);
   });
   EXPECT_EQ(rootPortName(0), "Ethernet1");
   // From outside the region this bridge is the regional root, at internal cost 0.
   EXPECT_EQ(mstiStatus(0)->designatedRoot(), own());
   EXPECT_EQ(mstiStatus(0)->rootPathCost(), PathCost(0));
   EXPECT_EQ(stpiStatus()->cistPathCost(), PathCost(1000 + portCost));
}

} // namespace
} // namespace EngineTesting
