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
} // namespace

void platformResetHookIs(void (*hook)()) { hooks().push_back(hook); }

void resetPlatform() {
   Kiv::activityManager()->reset();
   resetTraceAndLog();
   for (auto hook : hooks()) hook();
   Kiv::activityManager()->fakeClockIs();
   Kiv::assertionHandlerIs(&Kiv::throwingAssertionHandler);
}

void PlatformFixture::TearDown() {
   // Drop what is still queued so that nothing outlives the test by reference.
   Kiv::activityManager()->defaultActivitySm()->clear();
}

} // namespace Testing
