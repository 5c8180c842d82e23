// The creator: what it builds at once, how it follows standby and active, and the
// override evaluation's outcome table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>

#include "AgentTreeFixture.h"
#include "model/StableFile.h"

namespace {

using Stp::ProtoStatus;
using Stp::SmRunMode;

// The cases build a creator over the fixture's entities, push it through mode changes and override
// evaluations, and look at the supervisor it then holds and at what reaches the status entities. A
// creator starts on standby, so a case about an active agent calls standbyModeIs(false) first.
// handleOverride evaluates directly, while overrideIs ignores a count it already holds, so each
// new evaluation through it needs another number. The table suite sends its rows through one body;
// the single cases check sequences and side effects the table has no column for.
class AgentCreatorTest : public Testing::AgentTreeFixture {};

TEST_F(AgentCreatorTest, BuildsThePacketAccessChainAndControllerAtOnce) {
   // Entered before the build, so the intfPam expected below can come from construction alone.
   localIntfStatus->intfStatusIs(Weln::IntfId("Ethernet1"));
   buildCreator();
   EXPECT_TRUE(creator->initialized());
   EXPECT_EQ(creator->deviceIntfStatusDir()->name(), "disd");
   EXPECT_EQ(creator->pamDesiredIntfDir()->name(), "pdid");
   EXPECT_EQ(creator->ethDevPamCollection()->name(), "edpc");
   EXPECT_TRUE(creator->stableFileController());
   EXPECT_TRUE(creator->ethBridgeIntfFilter());
   EXPECT_TRUE(creator->intfStatusManager());
   ASSERT_TRUE(creator->ethDevPamManager());
   EXPECT_TRUE(creator->ethDevPamManager()->enabled());
   EXPECT_TRUE(creator->ethDevPamCollection()->intfPam(Weln::IntfId("Ethernet1")));
   EXPECT_FALSE(supervisor()) << "the first override evaluation builds the supervisor";
   EXPECT_FALSE(creator->hwSm());
   auto manager = creator->ethDevPamManager();
   EXPECT_EQ(
       creator->ethDevPamManagerIs(creator->pamDesiredIntfDir(), creator->ethDevPamCollection(),
                                   creator->deviceIntfStatusDir()),
       manager);
   // A setting applied a second time would show in this log, though the pointer comparison above
   // could not reveal it.
   EXPECT_EQ(manager->settingsLog().size(), 7u) << "asking again applies no setting";
}

TEST_F(AgentCreatorTest, WithoutPacketAccessManagementTheCollectionStaysEmpty) {
   // The same interface as in the enabled case, so the empty collection comes from the flag and
   // not from a lack of interfaces.
   localIntfStatus->intfStatusIs(Weln::IntfId("Ethernet1"));
   buildCreator(false);
   EXPECT_TRUE(creator->ethDevPamCollection());
   EXPECT_EQ(creator->ethDevPamCollection()->intfPamSize(), 0u);
   EXPECT_FALSE(creator->ethBridgeIntfFilter());
   EXPECT_FALSE(creator->intfStatusManager());
   EXPECT_FALSE(creator->ethDevPamManager());
}

TEST_F(AgentCreatorTest, SameInputsKeepTheCreatorAnotherOneReplacesIt) {
   buildCreator();
   auto first = creator;
   EXPECT_EQ(root->agentIs(inputs()), first);
   // These inputs differ from the held ones in the packet access flag alone, and that one field is
   // enough to get another creator.
   auto second = root->agentIs(inputs(false));
   EXPECT_NE(second, first);
   EXPECT_EQ(root->agent(), second);
}

TEST_F(AgentCreatorTest, ActiveBuildsOneFollowerAndRegistersTheTopologySyncer) {
   buildCreator();
   // Capturing starts after the build, so the check that nothing was traced covers just the
   // repeated standby value.
   Testing::TraceCapture traces("Stp/1");
   creator->standbyModeIs(true);
   EXPECT_FALSE(traces.contains("Stp Agent")) << "no change, no trace";
   creator->standbyModeIs(false);
   EXPECT_TRUE(traces.contains(" Stp Agent in Active mode."));
   EXPECT_TRUE(status->stableCounterSyncer("stpTopo"));
   ASSERT_TRUE(creator->hwSm());
   auto follower = creator->hwSm();
   creator->standbyModeIs(true);
   EXPECT_TRUE(traces.contains(" Stp Agent in Standby mode."));
   EXPECT_EQ(creator->hwSm(), follower) << "standby leaves the follower running";
   creator->standbyModeIs(false);
   EXPECT_EQ(creator->hwSm(), follower);
   // The creator went active twice, yet one build is counted: the second activation found the
   // follower in place.
   EXPECT_EQ(creator->hwSmBuilds(), 1u);
}

TEST_F(AgentCreatorTest, ErrdisableMachinesAreParkedByKey) {
   buildCreator();
   auto machine = ErrdisableLib::CauseSMInit(nullptr, nullptr, "bpduguard", "bpduguard", bpduguard,
                                             nullptr, nullptr);
   creator->errdisableSmIs("bpduguardCause", machine);
   // The key is already held, so this stores over the entry and the size stays 1.
   creator->errdisableSmIs("bpduguardCause", machine);
   EXPECT_EQ(creator->errdisableSmSize(), 1u);
   creator->errdisableSmIs("portchannelguardCause", nullptr);
   EXPECT_EQ(creator->errdisableSmSize(), 1u) << "no machine for a missing key adds nothing";
   creator->errdisableSmIs("bpduguardCause", nullptr);
   EXPECT_EQ(creator->errdisableSmSize(), 0u);
}

// One row of the override outcome table.
enum class Held { none, standby, active };

// The first three settings after the name stage the creator, the rest are expectations. A row with
// supervisorAfter false never has its modeAfter and sameSupervisor read, so their values there are
// filler.
struct OverrideRow {
   const char* meaning;
   bool standbyAgent;
   bool overridden;
   Held held;
   // Expected afterwards.
   bool supervisorAfter;
   SmRunMode modeAfter;
   // True also when the kept supervisor changes its mode, since only a new build counts as another
   // one.
   bool sameSupervisor;
   size_t overrideLogs;
   bool countPublished;
};

// By its meaning: GoogleTest's byte dump of the row would read its padding.
void PrintTo(const OverrideRow& row, std::ostream* os) { *os << row.meaning; }

// GoogleTest makes a fresh fixture object for each row, so no supervisor, count or status carries
// over from one row to the next.
class OverrideTableTest : public Testing::AgentTreeFixture,
                          public ::testing::WithParamInterface<OverrideRow> {};

TEST_P(OverrideTableTest, Outcome) {
   const OverrideRow& row = GetParam();
   buildCreator();
   creator->handleOverride(); // the first evaluation: a standby supervisor on a standby creator
   if (!row.standbyAgent) creator->standbyModeIs(false);
   // The evaluation above left a supervisor behind, so a row that starts with none has to delete
   // it.
   if (row.held == Held::none) creator->protocolSmDel();
   if (row.held == Held::active) creator->createProtocolSm(Stp::smRunModeActive);
   if (row.held == Held::standby) creator->createProtocolSm(Stp::smRunModeStandby);
   if (row.held != Held::none) {
      ASSERT_TRUE(supervisor());
   }
   // Counted, not compared by address: a new supervisor may reuse the old one's memory.
   U32 buildsBefore = creator->protocolSmBuilds();
   // Stable beforehand, so that the override of an active supervisor is seen to clear it.
   if (row.held == Held::active) status->stableIs(true);
   // Set only after the staging, because the first evaluation would otherwise already have run
   // under the override.
   if (row.overridden) status->overriddenByIs("mlag");
   // Five differs from the 0 the creator still holds, so overrideIs goes on to evaluate, and the
   // same 5 is looked for in protoStatus afterwards.
   status->overrideCountIs(5);
   Testing::LogCapture logs;
   creator->overrideIs(5);
   EXPECT_EQ(bool(supervisor()), row.supervisorAfter) << row.meaning;
   // The second condition avoids a null dereference when the supervisor is unexpectedly gone,
   // which the check above has then already reported.
   if (row.supervisorAfter && supervisor()) {
      EXPECT_EQ(supervisor()->smRunMode(), row.modeAfter) << row.meaning;
      // Equal build counts mean the supervisor was kept. For an overridden active one the count
      // grows by one, the comparison gives false, and that matches the row's sameSupervisor.
      EXPECT_EQ(creator->protocolSmBuilds() == buildsBefore, row.sameSupervisor) << row.meaning;
   }
   EXPECT_EQ(logs.count("SPANTREE_OVERRIDE"), row.overrideLogs) << row.meaning;
   EXPECT_EQ(protoStatus->overrideCount() == 5, row.countPublished) << row.meaning;
   if (row.overridden && !row.standbyAgent) {
      EXPECT_EQ(protoStatus->runMode(), ProtoStatus::runModeNone_) << row.meaning;
      EXPECT_FALSE(status->stable()) << row.meaning;
      const auto* message = logs.last("SPANTREE_OVERRIDE");
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(message->text, "Spanning tree is disabled, port state is controlled by mlag.");
   }
}

// Values follow the field order: agent mode, override, held supervisor, then five expectations. In
// the "switched over" row an active creator holds a standby supervisor and no override is set, so
// overrideIs(5) turns that same supervisor active: no build, no log, and 5 is published.
INSTANTIATE_TEST_SUITE_P(
    Rows, OverrideTableTest,
    ::testing::Values(OverrideRow{"standby, overridden, held: removed, none left", true, true,
                                  Held::standby, false, Stp::smRunModeStandby, false, 0, false},
                      OverrideRow{"standby, overridden, none: nothing", true, true, Held::none,
                                  false, Stp::smRunModeStandby, false, 0, false},
                      OverrideRow{"standby, not overridden, none: a standby one built", true, false,
                                  Held::none, true, Stp::smRunModeStandby, false, 0, false},
                      OverrideRow{"standby, not overridden, held: kept", true, false, Held::standby,
                                  true, Stp::smRunModeStandby, true, 0, false},
                      OverrideRow{"active, overridden, held active: replaced by a standby one",
                                  false, true, Held::active, true, Stp::smRunModeStandby, false, 1,
                                  true},
                      OverrideRow{"active, overridden, none: a standby one", false, true,
                                  Held::none, true, Stp::smRunModeStandby, false, 1, true},
                      OverrideRow{"active, not overridden, held standby: switched over", false,
                                  false, Held::standby, true, Stp::smRunModeActive, true, 0, true},
                      OverrideRow{"active, not overridden, held active: kept", false, false,
                                  Held::active, true, Stp::smRunModeActive, true, 0, true},
                      OverrideRow{"active, not overridden, none: an active one built", false, false,
                                  Held::none, true, Stp::smRunModeActive, false, 0, true}));

TEST_F(AgentCreatorTest, SameOverrideCountDoesNothing) {
   buildCreator();
   creator->handleOverride();
   auto held = supervisor();
   status->overriddenByIs("mlag");
   // Zero is the count already held, so the new override goes unnoticed. Had it been evaluated,
   // this standby creator would have dropped its supervisor, as in the table's first row.
   creator->overrideIs(0);
   EXPECT_EQ(supervisor(), held);
}

TEST_F(AgentCreatorTest, OverrideEndingTurnsTheStandbySupervisorActive) {
   buildCreator();
   creator->handleOverride();
   creator->standbyModeIs(false);
   creator->createProtocolSm(Stp::smRunModeActive);
   status->overriddenByIs("mlag");
   creator->overrideIs(1);
   // Taken after the override, which replaced the active supervisor, so this is the one that must
   // survive the next step.
   auto standby = supervisor();
   ASSERT_TRUE(standby);
   EXPECT_EQ(standby->smRunMode(), Stp::smRunModeStandby);
   status->overriddenByIs("");
   // The count has to move on to 2, since repeating 1 would leave the ended override unseen.
   creator->overrideIs(2);
   EXPECT_EQ(supervisor(), standby) << "a switchover, not a new supervisor";
   EXPECT_EQ(standby->smRunMode(), Stp::smRunModeActive);
}

// An override of an active supervisor cleared the stable status but left its stable
// file, so an agent restarted while overridden kept the status nobody maintained.
TEST_F(AgentCreatorTest, OverrideOfAnActiveSupervisorRemovesItsStableFile) {
   // mkdtemp writes the generated name into this array, so it must be writable, and from then on
   // it names the real directory.
   char pattern[] = "/tmp/stp-agent-override-test-XXXXXX";
   ASSERT_NE(mkdtemp(pattern), nullptr);
   // The directory setting belongs to no fixture object and would outlast the case, so the old
   // value is kept and put back at the end.
   const Kiv::String8 previous = Stp::stableFileDirectory();
   Stp::stableFileDirectoryIs(pattern);
   config->bridgeNameIs("br0");
   buildCreator();
   creator->handleOverride();
   creator->standbyModeIs(false);
   creator->createProtocolSm(Stp::smRunModeActive);
   // Created by hand, so the later absence shows a removal and not a file that was never there.
   Stp::createStableFile(Stp::stableFileNameOf("br0"));
   status->overriddenByIs("mlag");
   creator->overrideIs(1);
   EXPECT_FALSE(Stp::stableFileExists(Stp::stableFileNameOf("br0")));
   EXPECT_FALSE(status->stable());
   Stp::stableFileDirectoryIs(previous);
   std::filesystem::remove_all(pattern);
}

TEST_F(AgentCreatorTest, OverrideOnAnActiveAgentWithoutSupervisorTracesAndPublishesNone) {
   buildCreator();
   creator->standbyModeIs(false);
   // Any mode other than none would do: it makes the change to none visible and gives the trace a
   // value to print.
   protoStatus->runModeIs(ProtoStatus::runModeMstp_);
   status->overriddenByIs("mlag");
   Testing::TraceCapture traces("Stp/0");
   // This is the first evaluation, so the creator is active but has no supervisor yet; it ends up
   // with a standby one because of the override.
   creator->handleOverride();
   EXPECT_TRUE(traces.contains(
       "runMode = runModeMstp_ ProtocolSm doesn't exist update runMode to runModeNone_"));
   EXPECT_TRUE(traces.contains("AgentCreator::handleOverride overriddenBy: mlag standbyMode: 0"));
   EXPECT_EQ(protoStatus->runMode(), ProtoStatus::runModeNone_);
   ASSERT_TRUE(supervisor());
   EXPECT_EQ(supervisor()->smRunMode(), Stp::smRunModeStandby);
}

TEST_F(AgentCreatorTest, ReleasingTheRootTearsTheCreatorDownSupervisorFirst) {
   buildCreator();
   creator->standbyModeIs(false);
   creator->handleOverride();
   ASSERT_TRUE(supervisor());
   ASSERT_EQ(supervisor()->smRunMode(), Stp::smRunModeActive);
   // Set by hand, so the none read at the end has to come from the teardown.
   protoStatus->runModeIs(ProtoStatus::runModeMstp_);
   // The fixture's own pointer has to go as well, or it would keep the creator alive past the
   // root. protoStatus stays held and can still be read.
   creator = nullptr;
   root = nullptr;
   EXPECT_EQ(protoStatus->runMode(), ProtoStatus::runModeNone_)
       << "the active supervisor's teardown publishes none";
}

} // namespace
