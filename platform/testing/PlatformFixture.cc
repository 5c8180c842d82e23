#include "testing/PlatformFixture.h"

#include <vector>

#include "kiv/Exception.h"
#include "testing/Captures.h"

namespace Testing {

namespace {
std::vector<void (*)()>& hooks() {
   static std::vector<void (*)()> h;
   return h;
}

// The notifier goes on after the handler that asserted, so the test goes on as well and
// reports the assertion among its failures.
void failOnCaughtAssertion(const Kiv::AssertionFailure& failure) {
   ADD_FAILURE() << "assertion in a notification handler: " << failure.what();
}
} // namespace

void platformResetHookIs(void (*hook)()) { hooks().push_back(hook); }

void resetPlatform() {
   Kiv::activityManager()->reset();
   resetTraceAndLog();
   for (auto hook : hooks()) hook();
   Kiv::activityManager()->fakeClockIs();
   Kiv::assertionHandlerIs(&Kiv::throwingAssertionHandler);
   Kiv::caughtAssertionHandlerIs(&failOnCaughtAssertion);
}

void PlatformFixture::TearDown() {
   // Drop what is still queued so that nothing outlives the test by reference.
   Kiv::activityManager()->defaultActivitySm()->clear();
}

} // namespace Testing
