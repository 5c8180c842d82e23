// Stability on the fake clock: the stable delay pushed back by every change, the run
// modes that track it, the stable counter, the syncers that hold back the stable file,
// the file itself in its directory, and the stable-file controls told about it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "model/StableFile.h"
#include "tests/supervisor/SupervisorFixture.h"

namespace SupervisorTesting {
namespace {

// Appends "<name> create" or "<name> remove" to a list that several controls can share, so one
// comparison shows which control was told what, and in which order.
class RecordingControl : public Stp::StableFileControl {
public:
   RecordingControl(const Kiv::Name& name, std::vector<std::string>* calls)
       : StableFileControl(name), calls_(calls) {}
   void postCreateStableFile() override { calls_->push_back(std::string(name()) + " create"); }
   void postRemoveStableFile() override { calls_->push_back(std::string(name()) + " remove"); }

private:
   // Borrowed, not owned: the list has to outlive every notification sent through this control.
   std::vector<std::string>* calls_;
};

class StabilityTest : public SupervisorFixture {
protected:
   // The base goes first because config and status, used at the end, come from it.
   void SetUp() override {
      SupervisorFixture::SetUp();
      // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
      // and not a pointer to a literal.
      char pattern[] = "/tmp/stp-stability-test-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      root = pattern;
      previousDir = Stp::stableFileDirectory();
      // One level below the temporary root, so a file written outside the stable-file directory
      // but within root shows up as a second entry there.
      Stp::stableFileDirectoryIs(root + "/stp");
      config->bridgeNameIs("br0");
      // Tests step 2.1 s to pass this delay and 1.9 s to stay just short of it.
      status->stableDelayIs(2.0);
   }
   // The supervisor goes while the test directory is still set. The directory is set through a
   // free function and not on a fixture object, so the former value is put back for later tests.
   void TearDown() override {
      SupervisorFixture::TearDown();
      Stp::stableFileDirectoryIs(previousDir);
      std::filesystem::remove_all(root.c_str());
   }
   bool fileOf(const Kiv::String8& bridgeName) const {
      return Stp::stableFileExists(Stp::stableFileNameOf(bridgeName));
   }
   void controlIs(const std::string& name) {
      stableFiles->stableFileControlIs(name, Kiv::adopt(new RecordingControl(name, &calls)));
   }
   // Active, through one stable delay: the counter is 1 and no syncer has acknowledged.
   void activeAndStable() {
      supervisorIs(Stp::smRunModeActive);
      sm->unstableGenIdInc(1);
      advance(2.1);
      // A failed ASSERT returns from this helper only; the calling test goes on.
      ASSERT_TRUE(status->stable());
   }

   Kiv::String8 root, previousDir;
   std::vector<std::string> calls;
};

TEST_F(StabilityTest, GenerationIdChangesOnlyWithANonZeroIncrement) {
   supervisorIs(Stp::smRunModeActive);
   advance(2.1);
   // Set by hand so that an unwanted reaction to the zero increment would show.
   status->stableIs(true);
   const U32 before = sm->unstableGenId();
   EXPECT_EQ(sm->unstableGenIdInc(0), before);
   EXPECT_TRUE(status->stable()) << "no change, no instability";
   // Brings the id to exactly the largest U32: with before at 1, adding 0xfffffffe gives
   // 0xffffffff. That is itself a change, so the status has to be made stable again before the
   // wrap is tried.
   sm->unstableGenIdInc(0xffffffffu - before);
   status->stableIs(true);
   EXPECT_EQ(sm->unstableGenIdInc(1), 0u);
   EXPECT_FALSE(status->stable()) << "the wrap to 0 is a change";
   // The setter acts only on another value, through the same handler.
   advance(2.1);
   Testing::TraceCapture traces("StpProto/8");
   sm->unstableGenIdIs(sm->unstableGenId());
   EXPECT_TRUE(status->stable());
   sm->unstableGenIdIs(7);
   EXPECT_FALSE(status->stable());
   // Two calls to the setter but one run of the handler: setting the id to the value it already
   // had never reached it.
   EXPECT_EQ(traces.count("handleUnstableGenId()"), 1u);
}

TEST_F(StabilityTest, EveryChangePushesTheStableDelayBack) {
   supervisorIs(Stp::smRunModeActive);
   const Kiv::Seconds t = now();
   sm->unstableGenIdInc(1);
   advance(1);
   sm->unstableGenIdInc(1);
   // Now 2.9 s after the first change but 1.9 s after the second. The next 0.2 s makes that 2.1 s
   // and the delay runs out.
   advance(1.9);
   EXPECT_FALSE(status->stable()) << "2 s after the first change only, at " << now() - t;
   advance(0.2);
   EXPECT_TRUE(status->stable()) << "2 s after the second change";
   EXPECT_EQ(sm->stableDelayWhileState(), Stp::ProtocolSm::timerExpired);
}

TEST_F(StabilityTest, StandbyTracksNothingAndSwitchoverNeverCountsOrMakesTheFile) {
   Kiv::Ptr<Stp::StableCounterSyncer> syncer = status->stableCounterSyncerIs("stpTopo");
   supervisorIs(Stp::smRunModeStandby);
   status->stableIs(true);
   const U32 counter = status->stableCounter();
   // In standby the id still moves, but the status stays as it was and no delay is started.
   sm->unstableGenIdInc(1);
   EXPECT_EQ(sm->unstableGenId(), 1u);
   EXPECT_TRUE(status->stable());
   EXPECT_EQ(sm->stableDelayWhileState(), Stp::ProtocolSm::timerDisabled);

   sm->smRunModeIs(Stp::smRunModeSwitchover);
   sm->unstableGenIdInc(1);
   EXPECT_FALSE(status->stable());
   EXPECT_EQ(sm->stableDelayWhileState(), Stp::ProtocolSm::timerRunning);
   advance(2.1);
   EXPECT_TRUE(status->stable());
   // Brings the test's syncer level with the counter, so a lagging syncer cannot be the reason
   // that no file appears.
   syncer->stableCounterSyncedIs(status->stableCounter());
   EXPECT_EQ(status->stableCounter(), counter);
   EXPECT_FALSE(fileOf("br0"));
}

TEST_F(StabilityTest, FileIsMadeOnTheLastSyncersAcknowledgementAndRemovedOnInstability) {
   Kiv::Ptr<Stp::StableCounterSyncer> topo = status->stableCounterSyncerIs("stpTopo");
   Kiv::Ptr<Stp::StableCounterSyncer> other = status->stableCounterSyncerIs("zPlugin");
   controlIs("a");
   controlIs("b");
   {
      Testing::TraceCapture traces("StpProto/0");
      activeAndStable();
      EXPECT_EQ(status->stableCounter(), 1u);
      EXPECT_TRUE(traces.contains("Overall Status stable"));
   }
   EXPECT_FALSE(fileOf("br0"));
   // Drops what the controls were told on the way to stable, so the comparison below sees the
   // creation alone.
   calls.clear();
   {
      Testing::TraceCapture traces("StpProto/9");
      // One of two syncers is now at 1; the trace names the one still holding the file back.
      other->stableCounterSyncedIs(1);
      EXPECT_TRUE(traces.contains("stpTopo has not synced stableCounter"));
      EXPECT_FALSE(fileOf("br0"));
   }
   {
      Testing::TraceCapture traces("StpProto/8");
      topo->stableCounterSyncedIs(1);
      EXPECT_TRUE(fileOf("br0"));
      EXPECT_TRUE(traces.contains("Calling postCreateStableFile for a"));
      EXPECT_TRUE(traces.contains("Calling postCreateStableFile for b"));
   }
   EXPECT_EQ(calls, (std::vector<std::string>{"a create", "b create"}));
   calls.clear();
   {
      Testing::TraceCapture traces("StpProto/0-8");
      sm->unstableGenIdInc(1);
      EXPECT_TRUE(traces.contains("Stp Protocol unstable"));
      EXPECT_TRUE(traces.contains("Calling postRemoveStableFile for a"));
   }
   EXPECT_FALSE(fileOf("br0"));
   EXPECT_EQ(calls, (std::vector<std::string>{"a remove", "b remove"}));
   // The next stable period is a new counter value, to be acknowledged again.
   advance(2.1);
   EXPECT_EQ(status->stableCounter(), 2u);
   // Both syncers were still at 1 from the first period, so the old acknowledgements do not count
   // for value 2 and the file waits for both again.
   other->stableCounterSyncedIs(2);
   EXPECT_FALSE(fileOf("br0"));
   topo->stableCounterSyncedIs(2);
   EXPECT_TRUE(fileOf("br0"));
}

// Regression: the file stayed until the deferred stable notification was delivered, so a
// supervisor gone in between left the next start keeping a status that was not stable.
TEST_F(StabilityTest, FileGoesWhenTheStatusIsMarkedUnstableNotWhenThatIsHeard) {
   Kiv::Ptr<Stp::StableCounterSyncer> topo = status->stableCounterSyncerIs("stpTopo");
   controlIs("a");
   activeAndStable();
   topo->stableCounterSyncedIs(1);
   ASSERT_TRUE(fileOf("br0"));
   calls.clear();
   // Holding notifications back separates what happens inside the status change, the removal of
   // the file, from what happens on delivery, the call to the controls.
   am()->deferAllNotificationsIs(true);
   sm->unstableGenIdInc(1);
   EXPECT_FALSE(status->stable());
   EXPECT_FALSE(fileOf("br0"));
   EXPECT_TRUE(calls.empty()) << "the controls hear of it with the notification";
   am()->deferAllNotificationsIs(false);
   am()->runPending();
   EXPECT_EQ(calls, std::vector<std::string>{"a remove"});
}

TEST_F(StabilityTest, NoFileWithoutACountedStablePeriodOrWithoutSyncers) {
   controlIs("a");
   // Stable but never counted (made stable while the supervisor stood by): the check,
   // which has no run-mode test of its own, makes no file whatever the syncers hold.
   status->stableCounterSyncerIs("stpTopo");
   supervisorIs(Stp::smRunModeStandby);
   status->stableIs(true);
   ASSERT_EQ(status->stableCounter(), 0u);
   // Called directly, as a syncer's acknowledgement would lead to it, so the zero counter is what
   // stands between a stable status and a file.
   sm->handleStableCounterSynced();
   EXPECT_FALSE(fileOf("br0"));
   EXPECT_TRUE(calls.empty());

   // Without any syncer nothing runs the check.
   status->stableCounterSyncerDelAll();
   activeAndStable();
   EXPECT_FALSE(fileOf("br0"));
   // Counts creations alone, since removals may be reported on the way to stable.
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "a create"), 0);
}

TEST_F(StabilityTest, InfiniteStableDelayKeepsTheStatusUnstable) {
   status->stableDelayIs(std::numeric_limits<double>::infinity());
   supervisorIs(Stp::smRunModeActive);
   sm->unstableGenIdInc(1);
   // An infinite delay leaves the timer disabled instead of running towards a time that never
   // comes.
   EXPECT_EQ(sm->stableDelayWhileState(), Stp::ProtocolSm::timerDisabled);
   advance(3600);
   EXPECT_FALSE(status->stable());
}

// The configured name decides only the encoded file name: nothing leaves the directory.
TEST_F(StabilityTest, AnyBridgeNameGivesAFileInsideTheDirectory) {
   // The explicit length 4 keeps the NUL inside the name, where a plain literal would end at it.
   // The last name is three times the longest file name allowed, so it has to be shortened and
   // still stay distinct.
   const Kiv::String8 names[] = {
       "../escape",
       "a/b",
       "/etc/passwd",
       ".",
       "..",
       ".hidden",
       "",
       Kiv::String8("br\0x", 4),
       "br\n\x01",
       Kiv::String8(3 * Stp::maxStableFileNameLength, '.'),
   };
   // Two names encoded alike would collapse into one entry and make the final size too small.
   std::set<std::string> files;
   for (const Kiv::String8& name : names) {
      SCOPED_TRACE(std::string(name));
      const Kiv::String8 fileName = Stp::stableFileNameOf(name);
      EXPECT_LE(fileName.size(), Stp::maxStableFileNameLength);
      EXPECT_EQ(fileName.find('/'), Kiv::String8::npos);
      EXPECT_EQ(fileName.find('.'), Kiv::String8::npos);
      // Read as unsigned so that bytes from 0x80 up do not turn negative and fail the comparison.
      for (unsigned char c : fileName) EXPECT_GE(c, 0x20);
      EXPECT_TRUE(Stp::createStableFile(fileName));
      EXPECT_TRUE(fileOf(name));
      files.insert(std::string(fileName));
   }
   EXPECT_EQ(files.size(), std::size(names)) << "distinct names, distinct files";
   size_t inDirectory = 0;
   // The iterator does not descend, so it sees root's own entries: just the stable-file directory,
   // however many files that holds.
   for (const auto& entry : std::filesystem::directory_iterator(root.c_str())) {
      EXPECT_EQ(entry.path().filename(), "stp");
      ++inDirectory;
   }
   EXPECT_EQ(inDirectory, 1u);
   EXPECT_EQ(Stp::stableFileNameOf("Br-0_a"), "Br-0_a");
   // The dot is byte 0x2E, written as a percent sign and two hex digits.
   EXPECT_EQ(Stp::stableFileNameOf("a.b"), "a%2Eb");
}

TEST_F(StabilityTest, RenamedBridgeLeavesNoFileOfItsOldName) {
   Kiv::Ptr<Stp::StableCounterSyncer> topo = status->stableCounterSyncerIs("stpTopo");
   activeAndStable();
   topo->stableCounterSyncedIs(1);
   ASSERT_TRUE(fileOf("br0"));
   config->bridgeNameIs("br1");
   // The configured name is already br1, yet the file made under br0 has to go: removal cannot
   // rely on the current name alone.
   sm->unstableGenIdInc(1);
   EXPECT_FALSE(fileOf("br0"));
   EXPECT_FALSE(fileOf("br1"));

   config->bridgeNameIs("br0");
   advance(2.1);
   topo->stableCounterSyncedIs(2);
   ASSERT_TRUE(fileOf("br0"));
   config->bridgeNameIs("br1");
   topo->stableCounterSyncedIs(2); // no change: no check
   // Stepping back to 1 and forward to 2 makes a real change, which runs the check again with the
   // counter still at 2 and the new name in place.
   topo->stableCounterSyncedIs(1);
   topo->stableCounterSyncedIs(2);
   EXPECT_TRUE(fileOf("br1"));
   EXPECT_FALSE(fileOf("br0")) << "the file moves with the name";
}

} // namespace
} // namespace SupervisorTesting
