// The bridge machine's run mode and bridge-wide configuration, and a tree's bridge
// priority: one bridge with the CIST and MSTIs 1 and 2 over Ethernet1..3. A change is
// compared with the published value; only a difference is traced, counted as an
// instability, published, and runs one epoch in which every affected tree selects again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "Stp/StpBpdu.h"
#include "flush/FdbFlushCodef.h"
#include "tests/engine/EngineFixture.h"

namespace EngineTesting {
namespace {

using Stp::BridgeId;
using Stp::TimerVal;
using Stp::TimesVector;

// Counts the publications of the instance's bridge times.
class BridgeTimesWatch : public Stp::StpiStatus::NotifieeConst {
public:
   explicit BridgeTimesWatch(const Kiv::Ptr<Stp::StpiStatus>& status) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   void onBridgeTimes() override { ++published; }
   int published = 0;
};

class BridgeConfigTest : public EngineFixture {
protected:
   void SetUp() override {
      EngineFixture::SetUp();
      config->bridgeAddrIs(Weln::EthAddr::fromU64(0x10));
   }
   void build() {
      bridgeIs();
      mstSm()->epochInc(1);
      watch = Kiv::make<BridgeTimesWatch>(stpiStatus());
   }
   // What a change did: epochs run, role selections, instability reported.
   struct Effect {
      size_t epochs;
      size_t roleSelections;
      U32 unstable;
   };
   Effect effectOf(const std::function<void()>& change) {
      Testing::TraceCapture trace("Stp/7,StpEpoch/5");
      U32 before = supervisor->unstableGenId();
      change();
      return {trace.count("New epoch for MstSm "),
              trace.count("Running role selection for bridge "),
              supervisor->unstableGenId() - before};
   }

   Kiv::Ptr<BridgeTimesWatch> watch;
};

TEST_F(BridgeConfigTest, ActiveStartPublishesTheBridgeTimesAndTheConfigurationIdentifier) {
   config->maxAgeIs(18);
   config->bridgeForwardDelayIs(10);
   config->bridgeHelloTimeIs(1500);
   Kiv::String8 map("\x00\x0a\x00\x01", 4);
   config->mstConfigSpecIs(Stp::MstConfigSpec("Region1", 7, map));
   build();
   EXPECT_EQ(stpiStatus()->bridgeTimes(), TimesVector({}, {18, 0}, {10, 0}, {1, 128}, 0));
   EXPECT_EQ(status->mstpConfigName(), "Region1");
   EXPECT_EQ(status->mstpConfigRevisionLevel(), 7);
   EXPECT_EQ(status->mstpConfigDigest(), Stp::calculateConfigDigest(map));
}

// Each bridge time: a new value publishes that field once and runs one epoch in which
// every tree selects again; the same value again does nothing at all.
TEST_F(BridgeConfigTest, ABridgeTimeChangePublishesOnceAndRunsOneEpoch) {
   struct Case {
      const char* meaning;
      std::function<void()> change;
      TimesVector expected;
   } cases[] = {
       {"max age 24 s", [&] { config->maxAgeIs(24); },
        TimesVector({}, {24, 0}, {15, 0}, {2, 0}, 0)},
       {"forward delay 13 s", [&] { config->bridgeForwardDelayIs(13); },
        TimesVector({}, {24, 0}, {13, 0}, {2, 0}, 0)},
       {"hello time 2500 ms", [&] { config->bridgeHelloTimeIs(2500); },
        TimesVector({}, {24, 0}, {13, 0}, {2, 128}, 0)},
       // 0.256 of a 1/256 s is truncated away.
       {"hello time 2001 ms", [&] { config->bridgeHelloTimeIs(2001); },
        TimesVector({}, {24, 0}, {13, 0}, {2, 0}, 0)},
   };
   build();
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      watch->published = 0;
      Effect e = effectOf(c.change);
      EXPECT_EQ(stpiStatus()->bridgeTimes(), c.expected);
      EXPECT_EQ(watch->published, 1);
      EXPECT_EQ(e.epochs, 1u);
      EXPECT_EQ(e.roleSelections, 3u);
      EXPECT_GE(e.unstable, 1u);
      // The CIST's root times follow the bridge's own while it is the root.
      EXPECT_EQ(mstiStatus(0)->rootTimes().maxAge(), c.expected.maxAge());
      EXPECT_EQ(mstiStatus(0)->rootTimes().forwardDelay(), c.expected.forwardDelay());
      EXPECT_EQ(mstiStatus(0)->rootTimes().helloTime(), c.expected.helloTime());

      watch->published = 0;
      Effect again = effectOf([&] {
         mstSm()->handleConfigMaxAge();
         mstSm()->handleConfigBridgeForwardDelay();
         mstSm()->handleConfigBridgeHelloTime();
      });
      EXPECT_EQ(watch->published, 0);
      EXPECT_EQ(again.epochs, 0u);
      EXPECT_EQ(again.unstable, 0u);
   }
}

// Bridge times outside 802.1Q's ranges, or out of step with each other, and a transmit
// hold count outside 1 to 10 are refused with a trace; the values in force stay, never
// narrowed to 8 bits or taken as 0.
TEST_F(BridgeConfigTest, BridgeTimesAndHoldCountsOutsideTheStandardsRangesAreRefused) {
   struct Case {
      const char* meaning;
      U32 maxAge, forwardDelay, helloMs;
   } cases[] = {
       {"hello time 0", 20, 15, 0},
       {"hello time 11 s", 40, 30, 11000},
       {"max age 5 s", 5, 15, 1000},
       {"max age 276 s, 20 in 8 bits", 276, 15, 2000},
       {"forward delay 3 s", 6, 3, 1000},
       {"forward delay 31 s", 40, 31, 2000},
       {"max age above 2 x (forward delay - 1)", 30, 15, 2000},
       {"max age below 2 x (hello time + 1)", 6, 15, 4000},
   };
   build();
   const TimesVector inForce = stpiStatus()->bridgeTimes();
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      // All three at once: a configuration whose times arrive together.
      auto times = Kiv::make<Stp::Config>("times");
      times->maxAgeIs(c.maxAge);
      times->bridgeForwardDelayIs(c.forwardDelay);
      times->bridgeHelloTimeIs(c.helloMs);
      Effect e = effectOf([&] { mstSm()->configIs(times); });
      EXPECT_EQ(stpiStatus()->bridgeTimes(), inForce);
      EXPECT_EQ(mstiStatus(0)->rootTimes().maxAge(), inForce.maxAge());
      EXPECT_EQ(e.epochs, 0u);
      Testing::TraceCapture trace("Stp/0");
      mstSm()->handleConfigMaxAge();
      EXPECT_TRUE(trace.contains("Bridge times refused: ")) << c.meaning;
      mstSm()->configIs(config);
   }
   EXPECT_TRUE(Stp::bridgeTimesValid(40, 30, 10000));
   EXPECT_TRUE(Stp::bridgeTimesValid(6, 4, 2000));

   for (U8 count : {U8(0), U8(11)}) {
      Testing::TraceCapture trace("Stp/0");
      config->txHoldCountIs(Stp::PacketsPerSecond(count));
      EXPECT_TRUE(trace.contains("txHoldCount ")) << unsigned(count);
      EXPECT_EQ(mstSm()->txHoldCount(), 6u) << unsigned(count);
   }
   config->txHoldCountIs(Stp::PacketsPerSecond(10));
   EXPECT_EQ(mstSm()->txHoldCount(), 10u);
}

// Standby follows and publishes nothing; switchover reacts to changes; reaching active
// publishes the bridge times and the configuration identifier once.
TEST_F(BridgeConfigTest, TheRunModeDecidesWhatIsPublished) {
   runMode = Stp::smRunModeStandby;
   config->mstConfigSpecIs(Stp::MstConfigSpec("Region1", 3, ""));
   build();
   EXPECT_EQ(mstSm()->stpiStatus(), stpiStatus());
   EXPECT_EQ(stpiStatus()->bridgeTimes(), TimesVector());
   EXPECT_EQ(status->mstpConfigName(), "");
   Effect standby = effectOf([&] { config->bridgeForwardDelayIs(14); });
   EXPECT_EQ(watch->published, 0);
   EXPECT_EQ(standby.epochs, 0u);

   mstSm()->smRunModeIs(Stp::smRunModeSwitchover);
   EXPECT_EQ(watch->published, 0);
   EXPECT_EQ(status->mstpConfigName(), "");
   Effect switchover = effectOf([&] { config->maxAgeIs(25); });
   EXPECT_EQ(watch->published, 1);
   EXPECT_EQ(stpiStatus()->bridgeTimes().maxAge(), TimerVal(25, 0));
   EXPECT_EQ(switchover.epochs, 1u);

   mstSm()->smRunModeIs(Stp::smRunModeActive);
   EXPECT_EQ(watch->published, 2);
   EXPECT_EQ(stpiStatus()->bridgeTimes(), TimesVector({}, {25, 0}, {14, 0}, {2, 0}, 0));
   EXPECT_EQ(status->mstpConfigName(), "Region1");
   mstSm()->smRunModeIs(Stp::smRunModeActive);
   EXPECT_EQ(watch->published, 2);
}

// In switchover the instance status may be missing; a bridge-time change then waits.
TEST_F(BridgeConfigTest, WithoutItsInstanceStatusASwitchoverBridgeSkipsTheChange) {
   Kiv::HashMap<Kiv::Name, Kiv::Ptr<Stp::MstSm>> others;
   Stp::MstSm* other = Stp::mstSmIsIn(others, nullptr, "Vl30", Stp::smRunModeSwitchover, config,
                                      status, supervisor.ptr(), wheel, false)
                           .ptr();
   ASSERT_EQ(other->stpiStatus(), nullptr);
   config->maxAgeIs(30);
   Effect e = effectOf([&] { other->handleConfigMaxAge(); });
   EXPECT_EQ(e.epochs, 0u);
   EXPECT_EQ(e.unstable, 0u);
}

TEST_F(BridgeConfigTest, ATransmitHoldCountChangeRestartsEveryPortsHold) {
   build();
   for (const Kiv::String8& p : threePorts) {
      port(p)->txCountIs(5);
      port(p)->lastTxTimeIs(1.0);
   }
   // Not compared with anything: every notification restarts the hold.
   for (Stp::PacketsPerSecond count : {Stp::PacketsPerSecond(3), Stp::PacketsPerSecond(3)}) {
      port("Ethernet1")->txCountIs(5);
      Effect e = effectOf([&] {
         config->txHoldCountIs(count);
         mstSm()->handleConfigTxHoldCount();
      });
      for (const Kiv::String8& p : threePorts) {
         EXPECT_EQ(port(p)->txCount(), 0u) << p;
         // At the default hello time of 2 s the hold counts whole seconds.
         EXPECT_EQ(port(p)->lastTxTime(), std::floor(now())) << p;
      }
      EXPECT_EQ(e.epochs, 0u);
      EXPECT_EQ(e.unstable, 0u);
   }
}

// Regression: the hold counts half hello times since the clock's origin, so a longer hello
// time put the last transmission in the future and the hold was forgotten. A hello time
// change now counts the last transmission again in the new unit and keeps the count.
TEST_F(BridgeConfigTest, AHelloTimeChangeKeepsEachPortsHoldInTheNewUnit) {
   build();
   port("Ethernet1")->txCountIs(4);
   port("Ethernet1")->lastTxTimeIs(Stp::txHoldPeriod(now(), 2000));
   config->bridgeHelloTimeIs(8000);
   EXPECT_EQ(port("Ethernet1")->lastTxTime(), Stp::txHoldPeriod(now(), 8000));
   EXPECT_EQ(port("Ethernet1")->txCount(), 4u);
   config->bridgeHelloTimeIs(1000);
   EXPECT_EQ(port("Ethernet1")->lastTxTime(), Stp::txHoldPeriod(now(), 1000));
   EXPECT_EQ(port("Ethernet1")->txCount(), 4u);
}

// Regression: the hold count decays only when a BPDU is sent, so a hello time change
// took back a count the port had long regained and held the BPDU announcing the new hello
// time for half a hello time.
TEST_F(BridgeConfigTest, AHelloTimeChangeCountsOnlyWhatTheHoldHasNotRegained) {
   build();
   port("Ethernet1")->txCountIs(6);
   port("Ethernet1")->lastTxTimeIs(Stp::txHoldPeriod(now() - 10.0, 2000));
   port("Ethernet2")->txCountIs(6);
   port("Ethernet2")->lastTxTimeIs(Stp::txHoldPeriod(now() - 2.0, 2000));
   config->bridgeHelloTimeIs(1000);
   EXPECT_EQ(port("Ethernet1")->txCount(), 0u);
   EXPECT_EQ(port("Ethernet2")->txCount(), 4u) << "two periods of 1 s regained";
}

// The global loop guard and bridge assurance defaults reach every tree port; nothing else
// happens, and nothing at all in standby.
TEST_F(BridgeConfigTest, GlobalGuardDefaultsReachEveryTreePort) {
   build();
   struct Case {
      const char* meaning;
      std::function<void()> change;
      const char* treePortHandler;
   } cases[] = {
       {"loop guard", [&] { config->loopGuardEnabledIs(!config->loopGuardEnabled()); },
        "MstiPortSm::handleGuardIntfConfig"},
       {"bridge assurance", [&] { config->bridgeAssuranceIs(!config->bridgeAssurance()); },
        "MstiPortSm::handleBridgeAssuranceIntfConfig"},
   };
   for (Stp::SmRunMode mode : {Stp::smRunModeActive, Stp::smRunModeStandby}) {
      mstSm()->smRunModeIs(mode);
      for (const Case& c : cases) {
         SCOPED_TRACE(Kiv::String8(c.meaning) +
                      (mode == Stp::smRunModeStandby ? " in standby" : ""));
         Testing::TraceCapture trace("Stp/0,Stp/8,StpEpoch/5,StpEpoch/7");
         c.change();
         std::vector<Kiv::String8> run = handlersRun(trace);
         size_t reached = size_t(std::count(run.begin(), run.end(), c.treePortHandler));
         EXPECT_EQ(reached, mode == Stp::smRunModeActive ? 9u : 0u);
         EXPECT_EQ(trace.contains("the global LG default changed"), mode == Stp::smRunModeActive);
      }
   }
}

// A tree's bridge identifier: the configured priority, the instance id, the bridge address.
TEST_F(BridgeConfigTest, ATreeStartsWithItsConfiguredBridgeIdentifier) {
   bridgeIs({});
   mstiConfig(0)->bridgePriorityIs(Stp::BridgePriority(8192));
   stpiConfig()->mstiConfigIs("Mst5", 5)->bridgePriorityIs(Stp::BridgePriority(4096));
   treeIs(5);
   EXPECT_EQ(mstiStatus(5)->bridgeId(), BridgeId(4096, 5, Weln::EthAddr::fromU64(0x10)));
   EXPECT_EQ(mstiStatus(0)->bridgeId(), BridgeId(8192, 0, Weln::EthAddr::fromU64(0x10)));

   // A CIST started without configuration.
   Kiv::HashMap<Kiv::Name, Kiv::Ptr<Stp::MstSm>> others;
   status->stpiStatusIs("Vl20");
   Stp::MstSm* vl20 = Stp::mstSmIsIn(others, nullptr, "Vl20", runMode, config, status,
                                     supervisor.ptr(), wheel, false)
                          .ptr();
   Kiv::Ptr<Stp::MstiStatus> cist = status->stpiStatus("Vl20")->mstiStatusIs("Cist", 0);
   Kiv::Ptr<Stp::MstiSm> tree =
       vl20->mstiSmIs(nullptr, "Cist", cist, nullptr, hw->mstiHwIs("Vl20Cist"), true, false);
   EXPECT_EQ(cist->bridgeId(), BridgeId(32768, 0, Weln::EthAddr::fromU64(0x10)));
   // Both flush objects exist, and asking again gives the same ones.
   EXPECT_NE(tree->fdbFlushInCollection(), nullptr);
   EXPECT_EQ(tree->fdbFlushInCollectionIs("Cist"), tree->fdbFlushInCollection());
   EXPECT_EQ(tree->fdbFlushCodefIs(Kiv::Ptr<const Kiv::Clock>(am()->clock()),
                                   tree->fdbFlushInCollection(), cist),
             tree->fdbFlushCodef());
}

// A new bridge priority replaces the priority part only, publishes once and runs one epoch
// in which the tree selects again; the same priority again does nothing.
TEST_F(BridgeConfigTest, ABridgePriorityChangeRunsOneEpochOnlyWhenItChanges) {
   build();
   BridgeId before = mstiStatus(1)->bridgeId();
   Effect e = effectOf([&] { mstiConfig(1)->bridgePriorityIs(Stp::BridgePriority(4096)); });
   BridgeId expected = before;
   expected.priorityIs(Stp::BridgePriority(4096));
   EXPECT_EQ(mstiStatus(1)->bridgeId(), expected);
   // As its own root the tree now names the new identifier.
   EXPECT_EQ(mstiStatus(1)->designatedRoot(), expected);
   EXPECT_EQ(e.epochs, 1u);
   EXPECT_EQ(e.roleSelections, 1u);
   EXPECT_GE(e.unstable, 1u);

   Effect again = effectOf([&] { tree(1)->handleMstiConfigBridgePriority(); });
   EXPECT_EQ(again.epochs, 0u);
   EXPECT_EQ(again.unstable, 0u);
   Effect detect = effectOf([&] { tree(1)->doDetectConfigChanges(); });
   EXPECT_EQ(detect.epochs, 0u);
}

// Over kept status a tree keeps the bridge identifier of the previous run; a later
// priority change replaces only the priority.
TEST_F(BridgeConfigTest, ATreeOverKeptStatusKeepsItsIdentifierUntilThePriorityChanges) {
   build();
   BridgeId kept(8192, 77, Weln::EthAddr::fromU64(0xbb));
   Kiv::Ptr<Stp::MstiStatus> msti = stpiStatus()->mstiStatusIs("Mst3", 3);
   msti->bridgeIdIs(kept);
   mstSm()->mstiSmIs(nullptr, "Mst3", msti, stpiConfig()->mstiConfigIs("Mst3", 3),
                     hw->mstiHwIs("Mst3"), false, true);
   EXPECT_EQ(mstiStatus(3)->bridgeId(), kept);
   EXPECT_NE(tree(3)->fdbFlushCodef(), nullptr);

   mstiConfig(3)->bridgePriorityIs(Stp::BridgePriority(12288));
   EXPECT_EQ(mstiStatus(3)->bridgeId(), BridgeId(12288, 77, Weln::EthAddr::fromU64(0xbb)));
}

// After a restart over kept status the configuration made meanwhile is picked up: the
// bridge times that differ, and each tree's priority.
TEST_F(BridgeConfigTest, DetectingConfigurationChangesPublishesOnlyWhatDiffers) {
   stpiStatus()->bridgeTimesIs(TimesVector({}, {20, 0}, {15, 0}, {2, 0}, 0));
   stableInit = true;
   config->maxAgeIs(28);
   build();
   EXPECT_EQ(watch->published, 0);
   EXPECT_EQ(stpiStatus()->bridgeTimes().maxAge(), TimerVal(20, 0)) << "kept over the restart";

   Effect e = effectOf([&] { mstSm()->doDetectConfigChanges(); });
   EXPECT_EQ(watch->published, 1);
   EXPECT_EQ(stpiStatus()->bridgeTimes(), TimesVector({}, {28, 0}, {15, 0}, {2, 0}, 0));
   EXPECT_EQ(e.epochs, 1u);
   Effect again = effectOf([&] { mstSm()->doDetectConfigChanges(); });
   EXPECT_EQ(watch->published, 1);
   EXPECT_EQ(again.epochs, 0u);
}

} // namespace
} // namespace EngineTesting
