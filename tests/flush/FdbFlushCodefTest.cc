// The flush coalescer of one tree: one published change per port and window, the
// window's timing, the restart rule, and the time-sliced walk of the backlog with its
// bookmark, on the fake clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "flush/FdbFlushCodef.h"
#include "model/FdbFlush.h"
#include "model/StpStatus.h"
#include "testing/Captures.h"
#include "testing/ExceptionText.h"
#include "testing/PlatformFixture.h"

namespace {

using Kiv::Seconds;

// Every publication of one port, with its time; a publication may cost fake time, which
// is how the tests script the clock that the walk of the backlog reads.
class Publications : public Stp::MstiPortStatus::NotifieeConst {
public:
   // The recorder attaches to the status before it registers. Values written to the status before
   // the recorder exists are not recorded, which lets runPort() seed a published value unseen.
   Publications(const Kiv::Ptr<Stp::MstiPortStatus>& status, std::vector<std::string>* order)
       : order_(order) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   // The time and value are stored before the clock moves, so `times` holds when the publication
   // began, not when its cost was paid. The hook `then` runs last and finds this publication
   // already in `values`.
   void onFdbFlush() override {
      order_->push_back(notifier()->name());
      times.push_back(Kiv::now());
      values.push_back(notifier()->fdbFlush());
      if (cost > 0) Kiv::activityManager()->fakeClock()->nowIs(Kiv::now() + cost);
      if (then) then();
   }
   std::vector<Seconds> times;
   std::function<void()> then;
   std::vector<U32> values;
   Seconds cost = 0;

private:
   // Shared by the recorders of all ports, so it shows the order across ports. The fixture owns
   // the vector.
   std::vector<std::string>* order_;
};

// Drives one tree's coalescer from both ends: the tests raise the counters in `collection` and
// read what reaches the port statuses in `tree` through one recorder per port. The coalescer is
// not started by SetUp(), so a test can choose whether counters exist before it does.
class FdbFlushCodefTest : public Testing::PlatformFixture {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      collection = Kiv::make<Stp::FdbFlushInCollection>("Mst1");
      tree = Kiv::make<Stp::MstiStatus>("Mst1", Stp::InstanceId(1));
   }
   // Members outlive TearDown(), so the coalescer, which was built on the platform's clock, is
   // dropped here before the base fixture takes the platform down.
   void TearDown() override {
      codef = nullptr;
      PlatformFixture::TearDown();
   }

   void startCoalescer() {
      codef = Kiv::make<Stp::FdbFlushCodef>(Kiv::Ptr<const Kiv::Clock>(am()->clock()), collection,
                                            tree);
   }
   // As the supervisor runs a tree port: its status first, then its counter.
   Kiv::Ptr<Stp::FdbFlushIn> runPort(const std::string& name, U32 published = 0) {
      Kiv::Ptr<Stp::MstiPortStatus> status = tree->mstiPortStatusIs(name, 0);
      // Written before the recorder is made, so the starting value never counts as a publication,
      // and before the counter appears, so a machine made for that counter finds it in place.
      status->fdbFlushIs(published);
      publications.push_back(Kiv::make<Publications>(status, &publicationOrder));
      return collection->fdbFlushInIs(name);
   }
   // The index is the order of the runPort() calls, not the number in the port's name; an index
   // with no port throws.
   Publications& published(size_t port) { return *publications.at(port); }
   Seconds windowEnd() const { return codef->clockNotifiee()->timeMin(); }
   // The names come in the backlog's own iteration order. The walk tests take their expected order
   // from here instead of assuming that Ethernet1 comes before Ethernet2.
   std::vector<std::string> backlogNames() const {
      std::vector<std::string> names;
      for (auto it = codef->backlogIterator(); it; ++it) names.push_back(it.key());
      return names;
   }
   void advanceClockTo(Seconds t) { am()->fakeClock()->nowIs(t); }

   Kiv::Ptr<Stp::FdbFlushInCollection> collection;
   Kiv::Ptr<Stp::MstiStatus> tree;
   Kiv::Ptr<Stp::FdbFlushCodef> codef;
   std::vector<Kiv::Ptr<Publications>> publications;
   // The port names in the order they were published.
   std::vector<std::string> publicationOrder;
};

TEST_F(FdbFlushCodefTest, FiveRequestsWithinTheWindowBecomeOneWriteWhenItCloses) {
   startCoalescer();
   Kiv::Ptr<Stp::FdbFlushIn> counter = runPort("Ethernet1");
   const Seconds start = now();
   // Taken as a baseline, so the test counts only its own five requests.
   const U64 seenBefore = codef->updatesSeen();
   // The requests fall at 0, 0.02, 0.04, 0.06 and 0.08 s, all inside the 0.25 s window. The loop
   // leaves the clock at 0.10 s and the later advance takes it to 0.40 s, past the close.
   for (int i = 0; i < 5; ++i) {
      counter->fdbFlushInc(1);
      EXPECT_EQ(windowEnd(), start + 0.25) << "the clock is set once, by the first request";
      advance(0.02);
   }
   EXPECT_EQ(codef->backlogSize(), 1u);
   EXPECT_EQ(codef->updatesSeen() - seenBefore, 5u);
   EXPECT_TRUE(published(0).times.empty());
   advance(0.3);
   // One write carries the counter's final value, 5; the four values before it are never seen on
   // the status.
   ASSERT_EQ(published(0).values, std::vector<U32>{5});
   EXPECT_NEAR(published(0).times[0], start + 0.25, 1e-9);
   EXPECT_EQ(codef->backlogSize(), 0u);
   EXPECT_EQ(Stp::FdbFlushCodef::lazyCodefDelay(), 0.25);
}

// A reader of the publication may ask for the next flush at once (a topology change it
// causes): that request is pending, not lost with the one just published.
TEST_F(FdbFlushCodefTest, ARequestMadeByThePublicationItselfIsPublishedNext) {
   startCoalescer();
   Kiv::Ptr<Stp::FdbFlushIn> counter = runPort("Ethernet1");
   // The size check limits this to one further request. Without it every publication would ask for
   // another and the backlog would never drain.
   published(0).then = [&] {
      if (published(0).values.size() == 1) counter->fdbFlushInc(1);
   };
   counter->fdbFlushInc(1);
   // The first window closes at 0.25 s and its publication opens a second one, due at about 0.5 s.
   // The clock stops at 0.3 s and then at 0.6 s, so each advance crosses one close.
   advance(0.3);
   advance(0.3);
   EXPECT_EQ(published(0).values, (std::vector<U32>{1, 2}));
   EXPECT_TRUE(backlogNames().empty());
}

// The window belongs to the tree, not to a port: the second port's request at 0.2 s neither moves
// the close nor opens a window of its own.
TEST_F(FdbFlushCodefTest, APortJoiningAnOpenWindowIsPublishedWhenTheWindowCloses) {
   startCoalescer();
   Kiv::Ptr<Stp::FdbFlushIn> a = runPort("Ethernet1");
   Kiv::Ptr<Stp::FdbFlushIn> b = runPort("Ethernet2");
   const Seconds start = now();
   a->fdbFlushInc(1);
   advance(0.2);
   b->fdbFlushInc(1);
   EXPECT_EQ(windowEnd(), start + 0.25);
   advance(0.1);
   ASSERT_EQ(published(0).times.size(), 1u);
   ASSERT_EQ(published(1).times.size(), 1u);
   EXPECT_NEAR(published(1).times[0], start + 0.25, 1e-9) << "0.05 s after its own request";
   // The next request opens a new window.
   a->fdbFlushInc(1);
   EXPECT_NEAR(windowEnd(), now() + 0.25, 1e-9);
}

TEST_F(FdbFlushCodefTest, ANewMachineStartsFromThePublishedValueSoARestartPublishesNothingAgain) {
   Kiv::Ptr<Stp::FdbFlushIn> counter = runPort("Ethernet1", 7);
   counter->fdbFlushInc(3); // counted before any machine existed: not a request
   startCoalescer();
   // The new machine sets the counter back to the published 7, whatever was counted before. The
   // next increment therefore gives 8, and that is the only value published.
   EXPECT_EQ(counter->fdbFlush(), 7u);
   EXPECT_EQ(codef->backlogSize(), 0u);
   advance(1.0);
   EXPECT_TRUE(published(0).values.empty());
   counter->fdbFlushInc(1);
   advance(1.0);
   EXPECT_EQ(published(0).values, std::vector<U32>{8});
}

// A request is a counter that differs from the published value, not one that is larger. Going from
// 4294967295 to 0 is therefore still a change, and 0 is published.
TEST_F(FdbFlushCodefTest, TheCounterWrapsAndTheWrappedValueIsPublished) {
   startCoalescer();
   Kiv::Ptr<Stp::FdbFlushIn> counter = runPort("Ethernet1");
   counter->fdbFlushIs(4294967295u);
   advance(1.0);
   counter->fdbFlushInc(1);
   advance(1.0);
   EXPECT_EQ(published(0).values, (std::vector<U32>{4294967295u, 0}));
}

TEST_F(FdbFlushCodefTest, APortWhoseCounterGoesWhilePendingIsNeverPublished) {
   Testing::TraceCapture traces("FdbFlushCodef/0-9");
   startCoalescer();
   runPort("Ethernet1")->fdbFlushInc(1);
   // Keeps the status alive after the tree deletes it, so that the end of the test can check that
   // nothing was written to it.
   Kiv::Ptr<Stp::MstiPortStatus> status = tree->mstiPortStatus("Ethernet1");
   tree->mstiPortStatusDel("Ethernet1");
   collection->fdbFlushInDel("Ethernet1");
   EXPECT_EQ(codef->backlogSize(), 0u);
   EXPECT_EQ(codef->fdbFlushEntrySm("Ethernet1"), nullptr);
   EXPECT_TRUE(traces.contains("Deleting FdbFlushEntrySm Mst1 Ethernet1"));
   advance(1.0);
   EXPECT_TRUE(published(0).values.empty());
   EXPECT_EQ(status->fdbFlush(), 0u);
}

TEST_F(FdbFlushCodefTest, ACounterBackAtThePublishedValueLeavesTheBacklog) {
   Testing::TraceCapture traces("FdbFlushCodef/0-9");
   startCoalescer();
   Kiv::Ptr<Stp::FdbFlushIn> counter = runPort("Ethernet1");
   U64 seen = codef->updatesSeen();
   // Asks for the port to be listed while counter and published value are both 0. The call is
   // counted as an update, but the equal values keep the port out of the backlog.
   codef->updateBacklog("Ethernet1", true);
   EXPECT_EQ(codef->updatesSeen(), seen + 1);
   EXPECT_EQ(codef->backlogSize(), 0u);
   counter->fdbFlushInc(1);
   EXPECT_TRUE(codef->backlog("Ethernet1"));
   // Back to 0, the value still published, so the pending change cancels itself before the window
   // closes.
   counter->fdbFlushIs(0);
   EXPECT_FALSE(codef->backlog("Ethernet1"));
   EXPECT_TRUE(traces.contains("Deleting Ethernet1from backlog because configs are equal"));
   EXPECT_TRUE(traces.contains("Adding Ethernet1 to backlog"));
   advance(1.0);
   EXPECT_TRUE(published(0).values.empty());
}

TEST_F(FdbFlushCodefTest, DroppingTheCoalescerWithPortsPendingPublishesNothing) {
   startCoalescer();
   runPort("Ethernet1")->fdbFlushInc(1);
   runPort("Ethernet2")->fdbFlushInc(2);
   // Both ports are still inside the open window here, so the advance that follows would have
   // published them.
   codef = nullptr;
   advance(1.0);
   EXPECT_TRUE(published(0).values.empty());
   EXPECT_TRUE(published(1).values.empty());
}

// The walk of the backlog, called directly with a start time, each publication costing
// `cost` seconds of the scripted clock.
class BacklogWalkTest : public FdbFlushCodefTest {
protected:
   void SetUp() override {
      FdbFlushCodefTest::SetUp();
      // Started before the ports are run, so each counter gets its machine as it arrives.
      startCoalescer();
      for (int i = 1; i <= 6; ++i) runPort("Ethernet" + std::to_string(i));
   }
   // Puts all six ports one request ahead and notes the backlog's order before a walk shrinks it.
   // The tests then call processBacklog() without advancing time first, so the window's own timer
   // does not do the work for them.
   void pending(Seconds cost) {
      publicationOrder.clear();
      for (auto it = collection->fdbFlushInIter(); it; ++it) it.value()->fdbFlushInc(1);
      for (auto& p : publications) p->cost = cost;
      order = backlogNames();
      ASSERT_EQ(order.size(), 6u);
   }
   std::vector<std::string> order;
};

TEST_F(BacklogWalkTest, AStartTimeAlreadyPastTheSliceHandlesNothing) {
   Testing::TraceCapture traces("FdbFlushCodef/0-9");
   pending(0);
   codef->bookmarkIs(Kiv::Name(order[2]));
   // The slice is 0.001 s, so a start 0.002 s back is already past it. Not even the first entry is
   // handled, and the bookmark stays where it was.
   EXPECT_EQ(codef->processBacklog(now() - 0.002), 0u);
   EXPECT_EQ(codef->backlogSize(), 6u);
   EXPECT_EQ(std::string(codef->bookmark()), order[2]);
   EXPECT_TRUE(traces.contains("Pausing backlog processing at " + order[2] + " - attr log full"));
}

TEST_F(BacklogWalkTest, APausedWalkResumesAtItsBookmarkAndWrapsRound) {
   pending(0.0004);
   codef->bookmarkIs(Kiv::Name(order[1]));
   // 0, 0.0004 and 0.0008 are within the slice; 0.0012 is past it.
   EXPECT_EQ(codef->processBacklog(now()), 3u);
   // The bookmark names the first entry not handled: the walk began at order[1], published 1, 2
   // and 3, and stopped before 4.
   EXPECT_EQ(std::string(codef->bookmark()), order[4]);
   EXPECT_EQ(backlogNames(), (std::vector<std::string>{order[0], order[4], order[5]}));
   for (auto& p : publications) p->cost = 0;
   publicationOrder.clear();
   // With no cost the clock stands still, so the three entries left fit in one slice.
   EXPECT_EQ(codef->processBacklog(now()), 3u);
   EXPECT_EQ(codef->backlogSize(), 0u);
   // From the bookmark to the end, then round to the first.
   EXPECT_EQ(publicationOrder, (std::vector<std::string>{order[4], order[5], order[0]}));
   EXPECT_EQ(std::string(codef->bookmark()), order[4]) << "an emptying walk leaves the bookmark";
}

TEST_F(BacklogWalkTest, AWalkWhoseBookmarkWentStartsAtTheEntryAfterItsPlace) {
   pending(0.0004);
   codef->bookmarkIs(Kiv::Name(order[2]));
   // The counter equals the published 0 again, so the entry leaves the backlog while the bookmark
   // still names it. The walk goes on from order[3], and its three publications reach the end
   // before the slice runs out, leaving order[0] and order[1].
   collection->fdbFlushIn(order[2])->fdbFlushIs(0); // back in step: off the backlog
   EXPECT_EQ(codef->processBacklog(now()), 3u);
   EXPECT_EQ(publicationOrder, (std::vector<std::string>{order[3], order[4], order[5]}));
   EXPECT_EQ(backlogNames(), (std::vector<std::string>{order[0], order[1]}));
}

TEST_F(BacklogWalkTest, AtTheDeadlineOnlyTheFirstEntryOfACallIsHandled) {
   pending(0.001);
   // The first publication takes the clock exactly to the deadline: the next one waits.
   EXPECT_EQ(codef->processBacklog(now()), 1u);
   // A call whose start lies exactly one slice back still handles its first entry, and
   // only that one.
   for (auto& p : publications) p->cost = 0;
   const Seconds start = now();
   // The elapsed time now equals the slice exactly. That still admits the first entry of a call
   // but no later one, so of six entries one went in the first call, one goes here and four
   // remain.
   advanceClockTo(start + codef->backlogQuantum());
   EXPECT_EQ(codef->processBacklog(start), 1u);
   EXPECT_EQ(codef->backlogSize(), 4u);
}

TEST_F(BacklogWalkTest, AnEntryWithoutAMachineIsDroppedAndCounted) {
   Testing::TraceCapture traces("FdbFlushCodef/7");
   pending(0);
   // Lists a name that has no counter and so no machine. The walk still removes it and includes it
   // in the result: six ports and this one make seven.
   codef->backlogIs("Ethernet99", true);
   EXPECT_EQ(codef->processBacklog(now()), 7u);
   EXPECT_TRUE(traces.contains("No FdbFlushEntrySm found for Ethernet99"));
}

TEST_F(BacklogWalkTest, TheBaseComesBackForWhatASliceLeftBehind) {
   pending(0.0004);
   advance(1.0);
   for (auto& p : publications) EXPECT_EQ(p->values.size(), 1u) << p->notifier()->name();
   // At 0.0004 s each, three entries fit in a slice, so six need more than one and the walk must
   // yield at least once. The total of six processed shows that no entry was handled twice.
   EXPECT_GE(codef->yieldBeforeFinishingCount(), 1u);
   EXPECT_EQ(codef->updatesProcessed(), 6u);
}

// Counters that come or go together reach the coalescer as one delivery.
TEST_F(FdbFlushCodefTest, CountersAddedOrRemovedInOneDeliveryGetOrLoseTheirMachines) {
   startCoalescer();
   // Holds notifications back until runPending(), so the coalescer learns of both counters
   // together. Deferral is switched off again afterwards, and the requests below are delivered as
   // usual.
   am()->deferAllNotificationsIs(true);
   Kiv::Ptr<Stp::FdbFlushIn> a = runPort("Ethernet1", 4);
   Kiv::Ptr<Stp::FdbFlushIn> b = runPort("Ethernet2");
   am()->runPending();
   am()->deferAllNotificationsIs(false);
   ASSERT_NE(codef->fdbFlushEntrySm("Ethernet1"), nullptr);
   ASSERT_NE(codef->fdbFlushEntrySm("Ethernet2"), nullptr);
   EXPECT_EQ(a->fdbFlush(), 4u);
   a->fdbFlushInc(1);
   b->fdbFlushInc(1);
   advance(1.0);
   EXPECT_EQ(published(0).values, std::vector<U32>{5});
   EXPECT_EQ(published(1).values, std::vector<U32>{1});

   // Leaves a request pending when all counters go. It must vanish with its machine, so the last
   // published value stays 5 and 6 is never written.
   a->fdbFlushInc(1);
   collection->fdbFlushInDelAll();
   EXPECT_EQ(codef->fdbFlushEntrySms(), 0u);
   EXPECT_EQ(codef->backlogSize(), 0u);
   advance(1.0);
   EXPECT_EQ(published(0).values, std::vector<U32>{5});
}

TEST_F(FdbFlushCodefTest, ACoalescerPointedAtAnotherCollectionFollowsItsCounters) {
   startCoalescer();
   Kiv::Ptr<Stp::FdbFlushIn> old = runPort("Ethernet1");
   auto other = Kiv::make<Stp::FdbFlushInCollection>("Mst1");
   // Made directly, not by runPort(): the port keeps its one status and recorder, and only the
   // source of its requests changes.
   Kiv::Ptr<Stp::FdbFlushIn> counter = other->fdbFlushInIs("Ethernet1");
   codef->fdbFlushInCollectionIs(other);
   // Both collections use the same port name, so finding a machine is not enough; it must be bound
   // to the new counter.
   EXPECT_EQ(codef->fdbFlushEntrySm("Ethernet1")->fdbFlushIn(), counter);
   old->fdbFlushInc(1);
   EXPECT_EQ(codef->backlogSize(), 0u) << "the old collection's counter is not followed";
   counter->fdbFlushInc(1);
   advance(1.0);
   EXPECT_EQ(published(0).values, std::vector<U32>{1});
}

TEST_F(FdbFlushCodefTest, ACounterWithoutItsPortStatusGetsNoMachineUntilBothAreThere) {
   Testing::TraceCapture traces("FdbFlushCodef/3");
   startCoalescer();
   // Bypasses runPort(), which would create the status first.
   Kiv::Ptr<Stp::FdbFlushIn> counter = collection->fdbFlushInIs("Ethernet1");
   EXPECT_EQ(codef->fdbFlushEntrySm("Ethernet1"), nullptr);
   EXPECT_TRUE(traces.contains("No MstiPortStatus found for Mst1 Ethernet1"));
   counter->fdbFlushInc(1);
   advance(1.0);
   // The next pass over the collection finds both.
   Kiv::Ptr<Stp::MstiPortStatus> status = tree->mstiPortStatusIs("Ethernet1", 0);
   codef->handleFdbFlushIn();
   ASSERT_NE(codef->fdbFlushEntrySm("Ethernet1"), nullptr);
   counter->fdbFlushInc(1);
   advance(1.0);
   // The increment made before the machine existed is not carried over. The machine starts from
   // the published 0, so the one request after it gives 1, not 2.
   EXPECT_EQ(status->fdbFlush(), 1u);
}

TEST_F(FdbFlushCodefTest, AMachineOnAnotherCounterOrStatusIsRefused) {
   startCoalescer();
   runPort("Ethernet1");
   // Same name, different object: an existing machine is accepted again only for the very counter
   // and status it was built with, so matching names do not help.
   auto otherCounter = Kiv::make<Stp::FdbFlushIn>("Ethernet1");
   std::string text = Testing::exceptionText<Kiv::NameInUseException>([&] {
      codef->fdbFlushEntrySmIs("Ethernet1", otherCounter, tree->mstiPortStatus("Ethernet1"));
   });
   // Searching backwards from position 0 can match only at the start, so this checks a prefix and
   // leaves out the value that follows it.
   EXPECT_EQ(text.rfind("Reinstantiating the pointer interface where constructor parameter "
                        "attribute _fdbFlushIn has a different value of ",
                        0),
             0u)
       << text;
   auto otherStatus = Kiv::make<Stp::MstiPortStatus>("Ethernet1", 0);
   text = Testing::exceptionText<Kiv::NameInUseException>([&] {
      codef->fdbFlushEntrySmIs("Ethernet1", collection->fdbFlushIn("Ethernet1"), otherStatus);
   });
   EXPECT_NE(text.find("attribute _mstiPortStatusOut has a different value of "), std::string::npos)
       << text;
}

TEST_F(FdbFlushCodefTest, ASecondInitialisationIsAFatalError) {
   startCoalescer();
   std::string text =
       Testing::exceptionText<Kiv::AssertionFailure>([&] { codef->handleInitialized(); });
   EXPECT_NE(text.find("!initialized()"), std::string::npos) << text;
}

} // namespace
