// The deferral offer (kivOnAttribute) and deferred delivery from the activity loop.
#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/PlatformFixture.h"

namespace {

using Kiv::AttributeId;

// The ids are distinct and positive, so a delivery shows which attribute caused it. Zero is what
// kivPendingAttributeId returns when nothing is pending, and negative ids stand for the whole
// entity.
constexpr AttributeId attrA = 11;
constexpr AttributeId attrB = 12;
constexpr AttributeId attrKeyed = 13;

// A reactor with two plain entries and one keyed entry, written the way the engine
// writes them: offer first, handle when not deferred and not marked.
class Probe : public Kiv::PtrInterface::NotifieeConst {
public:
   // Counts living probes, so a test can see when the last reference to one is gone. Tests that
   // check it set it to 0 first.
   static int alive;
   explicit Probe(std::vector<std::string>* log = nullptr, std::string name = "p")
       : log_(log), name_(std::move(name)) {
      ++alive;
   }
   ~Probe() override {
      // Both hooks run while the members still exist and before the count drops, so an offer or a
      // wake-up made from here comes from an object in the middle of its destruction.
      if (offerInDestructor) onA();
      if (inDestructor) inDestructor();
      --alive;
   }

   void onA() { entry(attrA, "A"); }
   void onB() { entry(attrB, "B"); }
   void onKey(int key) {
      // Stored before the offer, because a deferred call returns on the next line and the delivery
      // needs the key later. Only the latest key is kept.
      lastKey = key;
      // A true result means the notification was deferred and pendingKeys raised by one, so the
      // entry must not handle the key now.
      if (kivOnAttribute(attrKeyed, &pendingKeys)) return;
      if (!kivMarkedForDeletion()) record("key " + std::to_string(key));
   }

   void handleNotification(Kiv::ActivityConfig*) override {
      deliveringSeen.push_back(kivDelivering());
      AttributeId id = kivPendingAttributeIdTake();
      delivered.push_back(id);
      pendingKeysAtDelivery.push_back(pendingKeys);
      // Runs before the entries are called, so a hook that throws leaves this delivery with
      // nothing handled.
      if (onDelivery) onDelivery();
      // A negative id asks for the whole entity, so it goes to both plain entries, and to the
      // keyed one if exactly one key is pending.
      if (id == attrA || id < 0) onA();
      if (id == attrB || id < 0) onB();
      if (id == attrKeyed || id < 0) {
         // The count is copied and cleared before onKey runs, so deferrals from then on count from
         // zero. lastKey can be relied on only when the count is 1; after two or more deferrals
         // the earlier keys are no longer known and the keyed entry is skipped.
         int count = pendingKeys;
         pendingKeys = 0;
         if (count == 1) onKey(lastKey);
      }
   }
   void onNotificationException(const std::exception& e) override {
      exceptions.push_back(e.what());
   }

   std::vector<AttributeId> delivered;
   std::vector<U8> pendingKeysAtDelivery;
   std::vector<bool> deliveringSeen;
   std::vector<std::string> handled;
   std::vector<std::string> exceptions;
   std::function<void()> onDelivery;
   std::function<void()> inDestructor;
   U8 pendingKeys = 0;
   int lastKey = 0;
   bool offerInDestructor = false;

private:
   // The pattern shared by the plain entries: a deferred offer returns at once and the entry is
   // called again from the delivery, where the offer is declined and the work is done.
   void entry(AttributeId id, const std::string& what) {
      if (kivOnAttribute(id)) return;
      if (!kivMarkedForDeletion()) record(what);
   }
   void record(const std::string& what) {
      handled.push_back(what);
      // Several probes can share one log, which shows the order of work between them; handled
      // shows it only within one probe.
      if (log_) log_->push_back(name_ + " " + what);
   }
   std::vector<std::string>* log_;
   std::string name_;
};
int Probe::alive = 0;

class NotifieeDeferralTest : public Testing::PlatformFixture {
protected:
   Kiv::ActivitySm* sm() const { return am()->defaultActivitySm(); }
   void deferAll() { am()->deferAllNotificationsIs(true); }
};

TEST_F(NotifieeDeferralTest, DeliversAtOnceUnlessDeferralIsOn) {
   auto p = Kiv::make<Probe>();
   p->onA();
   p->onKey(4);
   EXPECT_EQ(p->handled, (std::vector<std::string>{"A", "key 4"}));
   EXPECT_EQ(p->pendingKeys, 0);
   EXPECT_EQ(p->kivPendingAttributeId(), 0);
   EXPECT_EQ(sm()->deferredCount(), 0u);
}

TEST_F(NotifieeDeferralTest, DeferredNotificationArrivesOnceWithThePendingId) {
   struct Case {
      const char* meaning;
      std::vector<AttributeId> offers;
      AttributeId delivered;
   };
   // The rows give the merging rule. The same attribute twice keeps its id, and two different ones
   // widen to the whole entity. The form with collections asks for the most and wins whichever
   // offer comes first.
   const Case cases[] = {
       {"one attribute", {attrA}, attrA},
       {"the same attribute twice", {attrA, attrA}, attrA},
       {"two attributes", {attrA, attrB}, Kiv::wholeEntityAttributeId},
       {"an attribute, then the whole entity",
        {attrA, Kiv::wholeEntityAttributeId},
        Kiv::wholeEntityAttributeId},
       // The whole-collection form asks for more than -1 and must not be lost.
       {"an attribute, then the whole entity with collections",
        {attrA, Kiv::wholeEntityCollectionsAttributeId},
        Kiv::wholeEntityCollectionsAttributeId},
       {"the whole entity with collections, then an attribute",
        {Kiv::wholeEntityCollectionsAttributeId, attrB},
        Kiv::wholeEntityCollectionsAttributeId},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      // The fixture sets up once for the whole table, so each row resets the platform itself and
      // switches deferral on after that.
      Testing::resetPlatform();
      deferAll();
      auto p = Kiv::make<Probe>();
      for (AttributeId id : c.offers) EXPECT_TRUE(p->kivOnAttribute(id));
      // However many offers a row makes, the notifiee is queued once, and the second runPending
      // below must find nothing more to deliver.
      EXPECT_EQ(sm()->deferredCount(), 1u);
      EXPECT_EQ(p->kivPendingAttributeId(), c.delivered);
      EXPECT_TRUE(p->delivered.empty());

      am()->runPending();
      EXPECT_EQ(p->delivered, std::vector<AttributeId>{c.delivered});
      EXPECT_EQ(p->kivPendingAttributeId(), 0);
      am()->runPending();
      EXPECT_EQ(p->delivered.size(), 1u);
   }
}

TEST_F(NotifieeDeferralTest, EntryCalledDuringItsDeliveryRunsAtOnce) {
   deferAll();
   auto p = Kiv::make<Probe>();
   p->onA();
   EXPECT_TRUE(p->handled.empty());
   am()->runPending();
   EXPECT_EQ(p->deliveringSeen, std::vector<bool>{true});
   // The delivery calls onA, which offers again. That offer has to be declined while the delivery
   // runs; otherwise the work would be queued anew each time and never done.
   EXPECT_EQ(p->handled, std::vector<std::string>{"A"});
   EXPECT_EQ(p->delivered.size(), 1u);
   EXPECT_EQ(sm()->deferredCount(), 0u);
   EXPECT_FALSE(p->kivDelivering());

   // Outside the delivery the next offer is deferred again.
   p->onB();
   EXPECT_EQ(sm()->deferredCount(), 1u);
   am()->runPending();
   EXPECT_EQ(p->delivered, (std::vector<AttributeId>{attrA, attrB}));
   EXPECT_EQ(p->handled, (std::vector<std::string>{"A", "B"}));
}

TEST_F(NotifieeDeferralTest, MarkedForDeletionIsDropped) {
   deferAll();
   Probe::alive = 0;
   auto p = Kiv::make<Probe>();
   p->onA();
   p->kivMarkedForDeletionIs(true);
   // The owner lets go; the queue's reference keeps it until the drop.
   p = nullptr;
   // The test holds no reference any more, so the one probe still alive is kept by the queue. It
   // goes when the turn drops the marked entry.
   EXPECT_EQ(Probe::alive, 1);
   am()->runPending();
   EXPECT_EQ(Probe::alive, 0);

   // This time the test keeps its reference, to see that the drop skips handleNotification and
   // still clears the pending id.
   auto q = Kiv::make<Probe>();
   q->onA();
   q->kivMarkedForDeletionIs(true);
   am()->runPending();
   EXPECT_TRUE(q->delivered.empty());
   EXPECT_EQ(q->kivPendingAttributeId(), 0);
}

TEST_F(NotifieeDeferralTest, KeyedPendingCountRisesWithEachDeferralAndSaturates) {
   deferAll();
   auto p = Kiv::make<Probe>();
   p->onKey(1);
   EXPECT_EQ(p->pendingKeys, 1);
   am()->runPending();
   EXPECT_EQ(p->pendingKeysAtDelivery, std::vector<U8>{1});
   EXPECT_EQ(p->handled, std::vector<std::string>{"key 1"});

   // 300 deferrals are more than the U8 counter holds, so it must stop at 255. If it wrapped, 300
   // would read as 44, and 257 would read as 1, which the delivery would take for a single key and
   // handle only the last one.
   for (int key = 0; key < 300; ++key) p->onKey(key);
   EXPECT_EQ(p->pendingKeys, 255);
   EXPECT_EQ(sm()->deferredCount(), 1u);
   am()->runPending();
   EXPECT_EQ(p->pendingKeysAtDelivery, (std::vector<U8>{1, 255}));
   EXPECT_EQ(p->handled.size(), 1u); // several keys: no keyed entry
}

TEST_F(NotifieeDeferralTest, DeliveriesFollowOfferOrderAndIncludeOffersMadeMeanwhile) {
   deferAll();
   std::vector<std::string> log;
   auto first = Kiv::make<Probe>(&log, "first");
   auto second = Kiv::make<Probe>(&log, "second");
   auto third = Kiv::make<Probe>(&log, "third");
   // third is offered while first is being delivered, when second is already waiting. It has to
   // line up behind second and still be delivered by the same runPending call.
   first->onDelivery = [&] { third->onA(); };
   first->onA();
   second->onB();
   am()->runPending();
   EXPECT_EQ(log, (std::vector<std::string>{"first A", "second B", "third A"}));
   EXPECT_EQ(sm()->deferredCount(), 0u);
}

TEST_F(NotifieeDeferralTest, ExceptionInADeliveryGoesToItsHookAndOthersAreDelivered) {
   deferAll();
   auto failing = Kiv::make<Probe>();
   auto next = Kiv::make<Probe>();
   failing->onDelivery = [] { throw std::runtime_error("delivery failed"); };
   failing->onA();
   next->onA();
   am()->runPending();
   EXPECT_EQ(failing->exceptions, std::vector<std::string>{"delivery failed"});
   // The delivering state must end even when the delivery throws. If it stayed on, later offers
   // would run at once instead of being deferred.
   EXPECT_FALSE(failing->kivDelivering());
   EXPECT_EQ(next->handled, std::vector<std::string>{"A"});
}

TEST_F(NotifieeDeferralTest, DeliveriesThatKeepWakingEachOtherAreBoundedAndCounted) {
   // Regression: the deferred queue was drained without a bound, so two notifiees that
   // offer to each other on every delivery hung the loop.
   deferAll();
   auto ping = Kiv::make<Probe>();
   auto pong = Kiv::make<Probe>();
   ping->onDelivery = [&] { pong->onA(); };
   pong->onDelivery = [&] { ping->onA(); };
   ping->onA();
   // False means the loop stopped at its limit with work still waiting, and turnLimitHits counts
   // that stop. The pair must have got far before it, with over a thousand deliveries to ping
   // alone.
   EXPECT_FALSE(am()->runPending());
   EXPECT_EQ(am()->turnLimitHits(), 1u);
   EXPECT_GT(ping->delivered.size(), 1000u);

   // Taking away one hook is enough: pong still wakes ping, but ping no longer wakes pong, so the
   // queue runs empty and runPending returns true.
   ping->onDelivery = nullptr;
   EXPECT_TRUE(am()->runPending());
   EXPECT_EQ(sm()->deferredCount(), 0u);
}

TEST_F(NotifieeDeferralTest, ClearingTheQueueSurvivesAnOfferMadeByADroppedNotifiee) {
   // Regression: a notifiee released by the clear whose destructor woke another one
   // queued it into the queue being cleared.
   deferAll();
   Probe::alive = 0;
   auto other = Kiv::make<Probe>();
   auto dropped = Kiv::make<Probe>();
   // A raw pointer, so that the hook does not hold a further reference to other.
   Probe* otherRaw = other.ptr();
   dropped->inDestructor = [otherRaw] { otherRaw->onA(); };
   other->onB();
   dropped->onA();
   dropped = nullptr; // only the queue holds it now
   ASSERT_EQ(sm()->deferredCount(), 2u);

   // Clearing releases the last reference to dropped, whose destructor then offers on other. That
   // offer must not leave an entry in the queue or a pending id on other.
   sm()->clear();
   EXPECT_EQ(Probe::alive, 1);
   EXPECT_EQ(sm()->deferredCount(), 0u);
   EXPECT_EQ(other->kivPendingAttributeId(), 0);
   am()->runPending();
   EXPECT_TRUE(other->delivered.empty());

   // Nothing is left half-queued: the next offer is delivered as usual.
   other->onA();
   am()->runPending();
   EXPECT_EQ(other->delivered, std::vector<AttributeId>{attrA});
}

TEST_F(NotifieeDeferralTest, OfferFromADestructorIsNotQueued) {
   // Regression: queueing it kept a reference to an object already being destroyed.
   deferAll();
   auto p = Kiv::make<Probe>();
   p->offerInDestructor = true;
   // The last reference goes here, so the destructor makes its offer with no owner left. A queued
   // entry would point to freed memory by the time runPending is called below.
   p = nullptr;
   EXPECT_EQ(sm()->deferredCount(), 0u);
   am()->runPending();
}

} // namespace
