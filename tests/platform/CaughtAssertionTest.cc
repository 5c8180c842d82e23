// An assertion raised inside a handler is caught by the notifier that called it, so the
// test fixture has to fail the test from there: otherwise the test passes with the
// assertion printed.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

#include "TimerProbe.h"
#include "kiv/Exception.h"
#include "model/StpStatus.h"

namespace {

// Raises an assertion in three ways, from a notification walk, a deferred delivery and a timer
// expiry, and expects each to be reported as a test failure. The watcher asserts that its role is
// 0 while it stays 1, so the assertion fails whenever it is reached.
struct AssertingWatcher : Stp::MstiPortStatus::NotifieeConst {
   explicit AssertingWatcher(const Stp::MstiPortStatus::PtrConst& status) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   void onRole() override {
      // A true result leaves before the assertion. handleNotification takes the pending attribute
      // id and calls this again, so a later delivery reaches it.
      if (kivOnAttribute(Stp::MstiPortStatus::roleAttrId)) return;
      KIV_ASSERT(role == 0);
   }
   void handleNotification(Kiv::ActivityConfig*) override {
      kivPendingAttributeIdTake();
      onRole();
   }
   int role = 1;
};

class CaughtAssertionTest : public Testing::TimerFixture {};

TEST_F(CaughtAssertionTest, AssertionInAHandlerFailsTheTest) {
   struct Case {
      const char* meaning;
      std::function<void()> provoke;
   };
   auto tree = Kiv::make<Stp::MstiStatus>("Mst1", Stp::InstanceId(1));
   auto port = tree->mstiPortStatusIs("Ethernet1", 0);
   auto watcher = Kiv::make<AssertingWatcher>(port);
   // Setting the same role would notify nobody, so each call switches to the other one.
   auto flipRole = [&] {
      port->roleIs(port->role() == Stp::MstiPortStatus::root_ ? Stp::MstiPortStatus::alternate_
                                                              : Stp::MstiPortStatus::root_);
   };
   auto t = timer("t");
   t->action = [](Testing::TimerProbe&) { KIV_ASSERT(1 + 1 == 3); };
   const Case cases[] = {
       {"a notification walk", [&] { flipRole(); }},
       {"a deferred delivery",
        [&] {
           // Deferral covers the role change and runPending delivers it; it ends here so that the
           // timer row runs without it.
           am()->deferAllNotificationsIs(true);
           flipRole();
           am()->runPending();
           am()->deferAllNotificationsIs(false);
        }},
       {"a timer expiry",
        [&] {
           t->timeMinIs(now() + 1.0);
           advance(2.0);
        }},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      // Passes only if the statement yields exactly one non-fatal failure containing this text.
      EXPECT_NONFATAL_FAILURE(c.provoke(), "assertion in a notification handler");
   }
}

} // namespace
