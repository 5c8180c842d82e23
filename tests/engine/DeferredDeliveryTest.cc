// Deferred delivery through the reactors, with the framework deferring every offer: what
// is pending reaches the entry it belongs to, once, from the activity loop.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

#include "tests/engine/EngineFixture.h"

namespace EngineTesting {
namespace {

using Handlers = std::vector<Kiv::String8>;

class DeferredDeliveryTest : public EngineFixture {
protected:
   void SetUp() override {
      EngineFixture::SetUp();
      bridgeIs({1}, {"Ethernet1"});
      am()->deferAllNotificationsIs(true);
      capture = std::make_unique<Testing::TraceCapture>(handlerTraceSettings);
   }
   Stp::MstiPortSm* sm() const { return treePort(1, "Ethernet1"); }
   Kiv::Ptr<Stp::MstiPortStatus> mps() const { return mstiPortStatus(1, "Ethernet1"); }
   Kiv::Ptr<Stp::StpiPortStatus> ps() const { return portStatus("Ethernet1"); }

   // Runs the loop and returns what ran.
   Handlers deliver() {
      capture->clear();
      am()->runPending();
      return ran();
   }
   Handlers ran() const { return handlersRun(*capture); }

   std::unique_ptr<Testing::TraceCapture> capture;
};

TEST_F(DeferredDeliveryTest, OnePendingAttributeReachesItsHandlerOnceFromTheLoop) {
   mps()->syncedIs(true);
   EXPECT_TRUE(ran().empty()) << "nothing runs before the loop turns";
   EXPECT_EQ(deliver(), (Handlers{"MstiPortSm::handleSynced"}));
   EXPECT_TRUE(deliver().empty());
}

TEST_F(DeferredDeliveryTest, SeveralPendingAttributesRunEveryEntryInSlotOrder) {
   mps()->reRootIs(true);
   mps()->roleIs(Stp::MstiPortStatus::designated_);
   // A handler that serves several attributes runs once for each of them.
   // clang-format off
   EXPECT_EQ(deliver(), (Handlers{"MstiPortSm::handleAlsoOutOfSyncAttrs",
                                  "MstiPortSm::handleAlsoOutOfSyncAttrs",
                                  "MstiPortSm::handleSynced",
                                  "MstiPortSm::handleReRoot",
                                  "MstiPortSm::handleAlsoOutOfSyncAttrs",
                                  "MstiPortSm::handleAlsoOutOfSyncAttrs",
                                  "MstiPortSm::handleGuardIntfStatus",
                                  "MstiPortSm::handleBridgeAssuranceIntfStatus",
                                  "MstiPortSm::handleRootGuardInconsistent",
                                  "MstiPortSm::handleLoopGuardInconsistent",
                                  "MstiPortSm::handleBridgeAssuranceInconsistent"}));
   // clang-format on
}

TEST_F(DeferredDeliveryTest, OnePendingKeyReachesTheKeyedEntryAndSeveralTheWholeCollection) {
   struct Case {
      const char* meaning;
      std::vector<InstanceId> keys;
      bool alsoOtherAttribute;
      Handlers expected;
   };
   const std::vector<Case> cases = {
       {"one key", {1}, false, {"MstPortSm::handleHelloWhenRequest 1"}},
       {"two keys", {2, 3}, false, {"MstPortSm::handleHelloWhenRequest"}},
       // The count is of notifications, not of distinct keys.
       {"one key changed twice", {4, 4}, false, {"MstPortSm::handleHelloWhenRequest"}},
       {"one key and another attribute",
        {5},
        true,
        {"MstPortSm::handleHelloWhenRequest 5", "MstPortSm::handleMstpRegionPvstBorder"}},
       {"two keys and another attribute",
        {6, 7},
        true,
        {"MstPortSm::handleHelloWhenRequest", "MstPortSm::handleMstpRegionPvstBorder"}},
   };
   bool toggle = false;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      for (InstanceId key : c.keys) {
         // A change of the entry each time, so the entity notifies every time.
         ps()->helloWhenRequestIs(key, !ps()->helloWhenRequest(key));
      }
      if (c.alsoOtherAttribute) ps()->mstpRegionPvstBorderIs(toggle = !toggle);
      Handlers delivered = deliver();
      // What the border's beginning or end then runs is not the delivery's business.
      if (c.alsoOtherAttribute && delivered.size() > c.expected.size()) {
         delivered.resize(c.expected.size());
      }
      EXPECT_EQ(delivered, c.expected);
   }
}

TEST_F(DeferredDeliveryTest, TheWholeCollectionEntryIsNeverDeferred) {
   ps()->helloWhenRequestIs(1, true);
   am()->runPending();
   capture->clear();
   ps()->helloWhenRequestDelAll();
   EXPECT_EQ(ran(), (Handlers{"MstPortSm::handleHelloWhenRequest"}));
}

TEST_F(DeferredDeliveryTest, TimerExpiryIsOfferedForDeferralLikeAnyNotification) {
   sm()->doSetTimer(Stp::MstiPortSm::rrWhileId, 1.0);
   EXPECT_EQ(sm()->rrWhileState(), Stp::timerRunning);
   capture->clear();
   advance(0.5);
   EXPECT_TRUE(ran().empty());
   advance(0.5);
   // The expiry reaches its handler first; what the epoch it asked for changed follows.
   EXPECT_EQ(ran().at(0), "MstiPortSm::handleRrWhile");
   capture->clear();
   advance(5.0);
   // The port's active start armed its migration delay, which expires meanwhile.
   Handlers later = ran();
   EXPECT_EQ(std::count(later.begin(), later.end(), "MstiPortSm::handleRrWhile"), 0)
       << "fires once";
}

TEST_F(DeferredDeliveryTest, AReactorDroppedWhileItsNotificationWaitsGetsNothing) {
   Kiv::Ptr<Stp::MstiPortStatus> status = mps();
   status->syncedIs(true);
   EXPECT_EQ(sm()->mstiPortStatusDel(), status);
   EXPECT_TRUE(deliver().empty());
   status->syncedIs(false);
   EXPECT_TRUE(deliver().empty());
   EXPECT_EQ(status->notifieeCount(), 0u);
}

TEST_F(DeferredDeliveryTest, AMachineTornDownWhileItsNotificationsWaitRunsNothing) {
   mps()->syncedIs(true);
   ps()->helloWhenRequestIs(1, true);
   config->maxAgeIs(30);
   bridgeDel();
   EXPECT_TRUE(deliver().empty());
}

TEST_F(DeferredDeliveryTest, AMarkedMachineHearsNoTimerUntilItIsUnmarked) {
   sm()->doSetTimer(Stp::MstiPortSm::fdWhileId, 1.0);
   sm()->kivDoZombieReactors(true);
   capture->clear();
   advance(2.0);
   EXPECT_TRUE(ran().empty());
   // Unmarking switches the reactors back on; the timer kept its time, which has passed.
   sm()->kivDoZombieReactors(false);
   advance(0.1);
   EXPECT_EQ(ran().at(0), "MstiPortSm::handleFdWhile");
}

} // namespace
} // namespace EngineTesting
