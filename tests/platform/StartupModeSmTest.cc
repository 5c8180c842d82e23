// The start-up mode machine: hitless only when asked and not forced hitfull; a hitfull
// start is complete at once, a hitless one when the agent says so.
#include <gtest/gtest.h>

#include "startup/StartupModeSm.h"
#include "testing/PlatformFixture.h"

namespace {

using Agent::StartupModeStatus;

// Builds the machine once for each combination of the two configuration flags and compares both
// status objects it writes. Mode and immediate completion are checked right after construction, so
// the machine must act on the configuration while being created; later completion arrives through
// the configuration object.
class StartupModeSmTest : public Testing::PlatformFixture {};

TEST_F(StartupModeSmTest, ModeAndCompletionFollowTheConfiguration) {
   struct Case {
      const char* meaning;
      bool forceHitfull;
      bool hitlessReload;
      StartupModeStatus::StartupMode mode;
      bool completeAtOnce;
   };
   // With both flags set, force wins over the reload request: hitfull, and complete at once.
   const Case cases[] = {
       {"plain start", false, false, StartupModeStatus::startupModeHitfull_, true},
       {"hitless reload", false, true, StartupModeStatus::startupModeHitless_, false},
       {"hitless reload forced hitfull", true, true, StartupModeStatus::startupModeHitfull_, true},
       {"forced hitfull", true, false, StartupModeStatus::startupModeHitfull_, true},
   };
   for (const Case& c : cases) {
      // New objects for each row, so that a completion set in one row cannot show in the next.
      auto config = Kiv::make<Agent::StartupModeConfig>("", c.forceHitfull, c.hitlessReload);
      auto modeStatus = Kiv::make<StartupModeStatus>("");
      auto startupStatus = Kiv::make<Agent::StartupStatus>("Stp");
      auto sm = Kiv::make<Agent::StartupModeSm>(config, modeStatus,
                                                Agent::nullStartupConfigFactory(), startupStatus);
      EXPECT_EQ(modeStatus->startupMode(), c.mode) << c.meaning;
      // This status holds the mode as a plain number, hence the cast.
      EXPECT_EQ(startupStatus->startupMode(), U32(c.mode)) << c.meaning;
      EXPECT_EQ(startupStatus->startupComplete(), c.completeAtOnce) << c.meaning;
      // Changes the result only in the hitless row, from false to true; the hitfull rows must
      // simply stay complete.
      config->startupCompleteIs(true);
      EXPECT_TRUE(startupStatus->startupComplete()) << c.meaning;
   }
}

} // namespace
