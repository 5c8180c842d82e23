// Base fixture for tests: every platform singleton starts fresh, on the fake clock.
#pragma once
#include <gtest/gtest.h>

#include "kiv/Activity.h"

namespace Testing {

// Resets the activity manager (and, through platformResetHooks, every other platform
// singleton), switches to the fake clock and installs an assertion handler that throws;
// an assertion caught by a notification or timer handler's caller fails the running test.
void resetPlatform();

class PlatformFixture : public ::testing::Test {
protected:
   void SetUp() override { resetPlatform(); }
   void TearDown() override;

   Kiv::ActivityManager* am() const { return Kiv::activityManager(); }
   Kiv::Seconds now() const { return Kiv::now(); }
   void advance(Kiv::Seconds s) { am()->advance(s); }
};

// Components that keep process-wide state register a reset here.
void platformResetHookIs(void (*hook)());

} // namespace Testing
