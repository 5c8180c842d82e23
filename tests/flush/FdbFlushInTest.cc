// Flush request counters and their per-tree collection.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "model/FdbFlush.h"
#include "testing/PlatformFixture.h"

namespace {

// Counts the change callbacks of one flush counter, so that a test can tell a write that changed
// the value from one that left it as it was. The value itself is read from the counter, not here.
class CounterWatch : public Stp::FdbFlushIn::Notifiee {
public:
   void onFdbFlush() override { ++changes; }
   int changes = 0;
};

// Keeps the two overloads of the collection's callback apart: names gets one element for each call
// with a name, in order of arrival and with repeats, and wholeCollection counts the calls without
// one.
class CollectionWatch : public Stp::FdbFlushInCollection::Notifiee {
public:
   // The callback carries the name alone and not whether the entry came or went, so a creation
   // followed by a removal leaves the same name here twice.
   void onFdbFlushIn(Kiv::Name name) override { names.push_back(name); }
   void onFdbFlushIn() override { ++wholeCollection; }
   std::vector<Kiv::Name> names;
   int wholeCollection = 0;
};

// Attaches a new watcher to an entity that already exists. Nothing is replayed for what happened
// earlier, so the place of this call in a test decides which changes are counted. Entity is
// deduced, and only Watch has to be named.
template <class Watch, class Entity> Kiv::Ptr<Watch> watch(const Kiv::Ptr<Entity>& entity) {
   auto w = Kiv::make<Watch>();
   w->notifierIs(entity);
   w->isRegisteredNotifieeIs(true);
   return w;
}

class FdbFlushInTest : public Testing::PlatformFixture {};

TEST_F(FdbFlushInTest, IncrementCountsModuloTwoToThe32AndNotifiesOnlyOnChange) {
   struct Case {
      const char* meaning;
      U32 start;
      U32 increment;
      U32 expected;
      // Callbacks for the one call, not the amount added: 2 + 3 gives 5 with a single callback.
      int changes;
   } cases[] = {
       {"one flush request", 0, 1, 1, 1},
       {"no request", 5, 0, 5, 0},
       {"the counter wraps to zero", 0xFFFFFFFFu, 1, 0, 1},
       {"several requests in one call", 2, 3, 5, 1},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      auto counter = Kiv::make<Stp::FdbFlushIn>("Ethernet1");
      // Written before the watcher is attached, so that it is not counted: the row that adds 0 to
      // 5 expects no callback although 5 has just been set.
      counter->fdbFlushIs(c.start);
      auto w = watch<CounterWatch>(counter);
      // The call returns the value after the addition. For 0xFFFFFFFF plus 1 that is 0, and the
      // stored value must agree with it.
      EXPECT_EQ(counter->fdbFlushInc(c.increment), c.expected);
      EXPECT_EQ(counter->fdbFlush(), c.expected);
      EXPECT_EQ(w->changes, c.changes);
   }
}

TEST_F(FdbFlushInTest, EveryRequestNotifiesAndSettingTheSameValueDoesNot) {
   auto counter = Kiv::make<Stp::FdbFlushIn>("Ethernet1");
   auto w = watch<CounterWatch>(counter);
   // Three calls of one each give three callbacks, where one call adding three gives one.
   for (int i = 0; i < 3; ++i) counter->fdbFlushInc(1);
   EXPECT_EQ(counter->fdbFlush(), 3u);
   EXPECT_EQ(w->changes, 3);
   // The coalescer writes the published value back after a restart.
   counter->fdbFlushIs(3);
   EXPECT_EQ(w->changes, 3);
   // 7 differs from the stored 3, so the watcher is told once more, whatever the size of the step.
   counter->fdbFlushIs(7);
   EXPECT_EQ(w->changes, 4);
}

TEST_F(FdbFlushInTest, CollectionCreatesEachPortsCounterOnceAndRemovesItDetached) {
   auto flushIns = Kiv::make<Stp::FdbFlushInCollection>("Mst1");
   auto w = watch<CollectionWatch>(flushIns);

   auto first = flushIns->fdbFlushInIs("Ethernet1");
   first->fdbFlushInc(1);
   auto again = flushIns->fdbFlushInIs("Ethernet1");
   // Compares addresses: the second request must return the very same object, not an equal one.
   EXPECT_EQ(first.ptr(), again.ptr());
   EXPECT_EQ(again->fdbFlush(), 1u) << "asking again must not reset the counter";
   EXPECT_EQ(first->parent(), flushIns.ptr());
   EXPECT_EQ(first->name(), "Ethernet1");
   // One name after two requests, since the second found the entry and created nothing.
   EXPECT_EQ(w->names, std::vector<Kiv::Name>{"Ethernet1"});

   // Deleting a name that is not held returns null and tells nobody, so the list stays at one
   // name.
   EXPECT_FALSE(flushIns->fdbFlushInDel("Ethernet2"));
   EXPECT_EQ(w->names.size(), 1u);

   auto removed = flushIns->fdbFlushInDel("Ethernet1");
   // Fatal on failure, because the next lines dereference the removed counter.
   ASSERT_EQ(removed.ptr(), first.ptr());
   EXPECT_EQ(removed->parent(), nullptr);
   EXPECT_EQ(removed->fdbFlush(), 1u) << "a holder keeps the removed counter and its value";
   EXPECT_FALSE(flushIns->fdbFlushIn("Ethernet1"));
   EXPECT_EQ(w->names, (std::vector<Kiv::Name>{"Ethernet1", "Ethernet1"}));
}

// Removing them all, or destroying the collection, tells the watchers of each name, as
// removing them one at a time does.
TEST_F(FdbFlushInTest, RemovingAllCountersDetachesThemAndNotifiesEachName) {
   auto flushIns = Kiv::make<Stp::FdbFlushInCollection>("Cist");
   // Both counters are held here so that they outlive their removal and their parent can still be
   // read.
   auto one = flushIns->fdbFlushInIs("Ethernet1");
   auto two = flushIns->fdbFlushInIs("Ethernet2");
   // Attached after the two creations, so that names holds the removals alone.
   auto w = watch<CollectionWatch>(flushIns);
   flushIns->fdbFlushInDelAll();
   EXPECT_EQ(flushIns->fdbFlushInSize(), 0u);
   EXPECT_EQ(one->parent(), nullptr);
   EXPECT_EQ(two->parent(), nullptr);
   std::vector<Kiv::Name> names = w->names;
   // Sorted because the order in which the entries are removed is not part of what is tested.
   std::sort(names.begin(), names.end());
   EXPECT_EQ(names, (std::vector<Kiv::Name>{"Ethernet1", "Ethernet2"}));
   // Even removing everything uses the callback with a name, once for each entry, and not the one
   // without.
   EXPECT_EQ(w->wholeCollection, 0);
   flushIns->fdbFlushInDelAll();
   EXPECT_EQ(w->names.size(), 2u) << "an empty collection notifies nobody";
}

// A registered watcher holds its collection, so it is destroyed only once no watcher is
// left: its counters are removed as fdbFlushInDelAll removes them, and a holder keeps
// its counter without a parent.
TEST_F(FdbFlushInTest, DestroyingACollectionRemovesTheCountersItStillHolds) {
   auto flushIns = Kiv::make<Stp::FdbFlushInCollection>("Cist");
   auto one = flushIns->fdbFlushInIs("Ethernet1");
   // No pointer is kept to this one, so the collection goes with one counter that is held
   // elsewhere and one that is not.
   flushIns->fdbFlushInIs("Ethernet2");
   one->fdbFlushInc(1);
   // Drops the test's pointer to the collection. No watcher is attached in this test, since that
   // would keep the collection alive.
   flushIns = nullptr;
   EXPECT_EQ(one->parent(), nullptr);
   EXPECT_EQ(one->fdbFlush(), 1u);
}

TEST_F(FdbFlushInTest, CreatingNotifiesNobodyAndAnIteratorRemovesItsEntryAndMovesOn) {
   auto flushIns = Kiv::make<Stp::FdbFlushInCollection>("Mst1");
   auto w = watch<CollectionWatch>(flushIns);
   auto made = flushIns->newFdbFlushIn("Ethernet1");
   flushIns->newFdbFlushIn("Ethernet2");
   EXPECT_EQ(made->parent(), flushIns.ptr());
   EXPECT_TRUE(w->names.empty()) << "the creating step alone notifies nobody";
   // The lookup finds the entry made above. The list checked further down holds only a removed
   // name, so this call told nobody either.
   EXPECT_EQ(flushIns->fdbFlushInIs("Ethernet1").ptr(), made.ptr());

   size_t seen = 0;
   for (auto it = flushIns->fdbFlushInIterConst(); it; ++it) ++seen;
   EXPECT_EQ(seen, 2u);
   auto it = flushIns->fdbFlushInIter();
   // Copied before the deletion, which moves the iterator on. Which of the two names comes first
   // is left open.
   Kiv::Name first = it.key();
   // The iterator is passed in and moved to the next entry by the call, so a loop that deletes
   // this way must not advance it as well.
   auto removed = flushIns->fdbFlushInDel(it);
   ASSERT_TRUE(removed);
   EXPECT_EQ(removed->parent(), nullptr);
   EXPECT_TRUE(bool(it)) << "on the next entry";
   EXPECT_NE(it.key(), first);
   EXPECT_EQ(w->names, (std::vector<Kiv::Name>{first}));
   // Removes the second of two entries, which leaves the iterator at the end, where it tests
   // false.
   flushIns->fdbFlushInDel(it);
   EXPECT_FALSE(bool(it));
   EXPECT_FALSE(flushIns->fdbFlushInDel(it)) << "past the end removes nothing";
   EXPECT_EQ(flushIns->fdbFlushInSize(), 0u);
}

} // namespace
