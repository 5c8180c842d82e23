// Which protocol family runs: the trees of the MSTP instance set "Mst" and of the PVST
// instance sets Vl10, Vl20 and Vl30 are enabled and disabled one step at a time through
// the configuration, and after every step the mode, the running and the enabled PVST
// sets, the bridge machines and the instance-set status entities are what the step
// leaves. Run with notifications delivered at once and deferred to the loop.
#include <gtest/gtest.h>

#include "tests/supervisor/SupervisorFixture.h"

namespace SupervisorTesting {
namespace {

using Mode = Stp::ProtocolSm::ProtocolRunMode;
constexpr Mode none = Stp::ProtocolSm::protocolRunModeNone;
constexpr Mode mstp = Stp::ProtocolSm::protocolRunModeMstp;
constexpr Mode pvst = Stp::ProtocolSm::protocolRunModePvst;

// One configuration change and the state expected right after it. Rows build on each other because
// a single supervisor runs through the whole table: Vl30 enabled while Mst1 runs expects mode
// mstp, no running PVST set, three enabled sets and the one bridge Mst. Moving or adding a row can
// change what later rows must expect.
struct Step {
   const char* what;
   const char* stpi;
   const char* msti;
   bool enabled;
   Mode mode;
   // PVST sets that run; empty in the MSTP rows even where PVST sets are enabled.
   Names running;
   // PVST sets that are enabled, whether they run or wait. They are remembered under MSTP, which
   // is why Vl10 and Vl20 run again once the CIST goes. The set Mst is not listed here.
   Names enabledSets;
   // Compared with both the bridge machines and the instance-set status entities, so a set that
   // stops must lose the two together.
   Names bridges;
};

// clang-format off
const Step steps[] = {
   {"a PVST set on an idle bridge runs",          "Vl10", "Vl10", true,  pvst, {"Vl10"},         {"Vl10"},                 {"Vl10"}},
   {"a second PVST set runs beside it",           "Vl20", "Vl20", true,  pvst, {"Vl10", "Vl20"}, {"Vl10", "Vl20"},         {"Vl10", "Vl20"}},
   {"an MST instance stops PVST, starts MSTP",    "Mst",  "Mst1", true,  mstp, {},               {"Vl10", "Vl20"},         {"Mst"}},
   {"a PVST set enabled under MSTP waits",        "Vl30", "Vl30", true,  mstp, {},               {"Vl10", "Vl20", "Vl30"}, {"Mst"}},
   {"the waiting set disabled is forgotten",      "Vl30", "Vl30", false, mstp, {},               {"Vl10", "Vl20"},         {"Mst"}},
   {"the CIST enabled",                           "Mst",  "Cist", true,  mstp, {},               {"Vl10", "Vl20"},         {"Mst"}},
   {"an MST instance never enabled: nothing",     "Mst",  "Mst5", false, mstp, {},               {"Vl10", "Vl20"},         {"Mst"}},
   {"the instance goes, the CIST keeps MSTP",     "Mst",  "Mst1", false, mstp, {},               {"Vl10", "Vl20"},         {"Mst"}},
   {"the CIST goes: the waiting PVST sets run",   "Mst",  "Cist", false, pvst, {"Vl10", "Vl20"}, {"Vl10", "Vl20"},         {"Vl10", "Vl20"}},
   {"a CIST reported under a PVST set: ignored",  "Vl10", "Cist", true,  pvst, {"Vl10", "Vl20"}, {"Vl10", "Vl20"},         {"Vl10", "Vl20"}},
   {"an instance set of no family: ignored",      "Foo",  "Foo",  true,  pvst, {"Vl10", "Vl20"}, {"Vl10", "Vl20"},         {"Vl10", "Vl20"}},
   {"one PVST set stops",                         "Vl10", "Vl10", false, pvst, {"Vl20"},         {"Vl20"},                 {"Vl20"}},
   {"the last PVST set stops",                    "Vl20", "Vl20", false, none, {},               {},                       {}},
   {"MSTP from none",                             "Mst",  "Mst1", true,  mstp, {},               {},                       {"Mst"}},
   {"the last tree of MSTP without PVST waiting", "Mst",  "Mst1", false, none, {},               {},                       {}},
   {"an MSTP tree disabled while nothing runs",   "Mst",  "Cist", false, none, {},               {},                       {}},
};
// clang-format on

class RunModeTest : public SupervisorFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(RunModeTest, EveryStepLeavesTheFamilyItsTreesAsk) {
   deferredIs(GetParam());
   supervisorIs(Stp::smRunModeActive);
   for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      enabledIs(step.stpi, step.msti, step.enabled);
      EXPECT_EQ(sm->protocolRunMode(), step.mode);
      EXPECT_EQ(runningPvsti(), step.running);
      EXPECT_EQ(enabledPvsti(), step.enabledSets);
      EXPECT_EQ(bridges(), step.bridges);
      EXPECT_EQ(stpiStatuses(), step.bridges);
      EXPECT_TRUE(statusFollowers().empty()) << "the active side follows no status";
      for (const std::string& bridge : step.bridges) {
         // Each running instance set has its mirror root and its first tree.
         EXPECT_TRUE(sm->mstInfo(bridge)) << bridge;
         // The CIST must exist under Mst even when the table has enabled just Mst1; a PVST set has
         // a tree of its own name instead.
         const std::string first = bridge == "Mst" ? "Cist" : bridge;
         EXPECT_TRUE(trees(bridge).count(first)) << bridge;
      }
   }
}

// Both deliveries run the same table, so the state after a step may not depend on when its
// notifications arrive.
INSTANTIATE_TEST_SUITE_P(Delivery, RunModeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Deferred" : "Immediate"; });

// The configured version sets only the published run mode and the status's copy.
TEST_F(SupervisorFixture, VersionPublishesRunModeAndNothingElse) {
   struct Case {
      Stp::Version version;
      Stp::ProtoStatus::RunMode runMode;
   };
   // The order makes a missed update visible: the none row follows two rows of MSTP mode, and the
   // last row has to come back from PVST. Version 1 is the row that publishes no mode, while the
   // STP and RSTP versions publish the MSTP one.
   const Case cases[] = {
       {Stp::stpVersion_, Stp::ProtoStatus::runModeMstp_},
       {Stp::rstpVersion_, Stp::ProtoStatus::runModeMstp_},
       {Stp::Version(1), Stp::ProtoStatus::runModeNone_},
       {Stp::pvstVersion_, Stp::ProtoStatus::runModePvst_},
       {Stp::mstpVersion_, Stp::ProtoStatus::runModeMstp_},
   };
   supervisorIs(Stp::smRunModeActive);
   for (const Case& c : cases) {
      config->versionIs(c.version);
      EXPECT_EQ(protoStatus->runMode(), c.runMode) << int(c.version);
      EXPECT_EQ(status->version(), c.version);
      // The supervisor's own mode follows enabled trees, and this test enables none, so it stays
      // none whichever version is configured.
      EXPECT_EQ(sm->protocolRunMode(), Stp::ProtocolSm::protocolRunModeNone);
   }
}

// The run mode is preset to a value that differs from what the PVST version would publish, so a
// write from the standby side would show.
TEST_F(SupervisorFixture, StandbyWritesNeitherRunModeNorVersion) {
   protoStatus->runModeIs(Stp::ProtoStatus::runModeMstp_);
   supervisorIs(Stp::smRunModeStandby);
   config->versionIs(Stp::pvstVersion_);
   EXPECT_EQ(protoStatus->runMode(), Stp::ProtoStatus::runModeMstp_);
   EXPECT_EQ(status->version(), Stp::mstpVersion_);
}

// With a starting generation of n, turning the border on gives n + 1, evaluating again leaves n +
// 1, and moving to the PVST version gives n + 2.
TEST_F(SupervisorFixture, MstPvstBorderIsEffectiveOnlyUnderMstpWithOneInstabilityEach) {
   supervisorIs(Stp::smRunModeActive);
   const U32 before = sm->unstableGenId();
   config->mstPvstBorderIs(true);
   EXPECT_TRUE(status->mstPvstBorderEffective());
   EXPECT_EQ(sm->unstableGenId(), before + 1);
   // Evaluating with unchanged inputs must not count as another instability; only a change of the
   // effective value does.
   sm->evalMstPvstBorderEffective();
   EXPECT_EQ(sm->unstableGenId(), before + 1);
   // The border stays configured; the version alone makes it ineffective.
   config->versionIs(Stp::pvstVersion_);
   EXPECT_FALSE(status->mstPvstBorderEffective());
   EXPECT_EQ(sm->unstableGenId(), before + 2);
}

// The same entry and the same switch-off are tried in three run modes. Standby and switchover must
// leave the entry in place, so the expected size is 1, and active must remove it, which gives 0.
TEST_F(SupervisorFixture, PortChannelGuardOffReleasesItsInterfacesOnlyWhenActive) {
   config->portChannelGuardEnabledIs(true);
   for (Stp::SmRunMode mode :
        {Stp::smRunModeStandby, Stp::smRunModeSwitchover, Stp::smRunModeActive}) {
      portchannelguard->intfStatusIs("Ethernet1", 1.0);
      supervisorIs(mode);
      config->portChannelGuardEnabledIs(false);
      EXPECT_EQ(portchannelguard->intfStatusSize(), mode == Stp::smRunModeActive ? 0u : 1u) << mode;
      // Turns the guard on again so that the next round's switch-off is a real change. The entry
      // that a non-active round leaves behind is then deleted, so each round starts from an empty
      // collection.
      config->portChannelGuardEnabledIs(true);
      portchannelguard->intfStatusDelAll();
   }
}

} // namespace
} // namespace SupervisorTesting
