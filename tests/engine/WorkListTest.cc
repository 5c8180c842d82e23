// The epoch's work lists: the order they run their machines in is the order of the
// name-keyed collections holding the same machines, also while a walk lists and unlists,
// and a listed machine lives as long as it is listed or walked.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/WorkList.h"
#include "kiv/Collections.h"

namespace {

using Stp::WorkList;

class Machine : public Kiv::PtrInterface {
public:
   explicit Machine(const Kiv::String8& name, bool* alive = nullptr) : name_(name), alive_(alive) {
      if (alive_) *alive_ = true;
   }
   ~Machine() override {
      if (alive_) *alive_ = false;
   }
   const Kiv::String8& name() const { return name_; }
   U64 workOrder() const { return workOrder_; }

private:
   Kiv::String8 name_;
   U64 workOrder_ = Stp::workOrderOf(name_);
   bool* alive_;
};

using Collection = Kiv::HashMap<Kiv::String8, Kiv::Ptr<Machine>>;

std::vector<Kiv::Ptr<Machine>> machines(size_t count) {
   std::vector<Kiv::Ptr<Machine>> made;
   for (size_t i = 1; i <= count; ++i) {
      made.push_back(Kiv::make<Machine>(Kiv::String8("Ethernet" + std::to_string(i))));
   }
   return made;
}

TEST(WorkListTest, RunsItsMachinesInTheOrderOfTheirCollection) {
   std::vector<Kiv::Ptr<Machine>> all = machines(48);
   Collection collection;
   WorkList<Machine> list;
   // Listed backwards and twice over: neither changes the order.
   for (auto it = all.rbegin(); it != all.rend(); ++it) {
      collection.insert((*it)->name(), *it);
      EXPECT_TRUE(list.insert(it->ptr()));
   }
   for (const Kiv::Ptr<Machine>& m : all) EXPECT_FALSE(list.insert(m.ptr()));
   ASSERT_EQ(list.size(), all.size());
   auto walk = list.walk();
   for (auto it = collection.iterator(); it; ++it, ++walk) {
      ASSERT_TRUE(walk);
      EXPECT_EQ(walk.value(), it.value()) << "expected " << it.key();
   }
   EXPECT_FALSE(walk);
   EXPECT_EQ(list.front(), collection.iterator().value());
}

TEST(WorkListTest, AVisitSeesTheListedMachinesInOrderAndNoneUnlistedFromTheFront) {
   std::vector<Kiv::Ptr<Machine>> all = machines(12);
   Collection collection;
   WorkList<Machine> list;
   for (const Kiv::Ptr<Machine>& m : all) {
      collection.insert(m->name(), m);
      list.insert(m.ptr());
   }
   // A pass unlists its first machines as it runs them; their slots stay behind.
   for (int i = 0; i < 3; ++i) {
      collection.remove(collection.iterator().key());
      list.remove(list.front().ptr());
   }
   std::vector<Machine*> visited;
   list.forEach([&](Machine* m) { visited.push_back(m); });
   std::vector<Machine*> expected;
   for (auto it = collection.iterator(); it; ++it) expected.push_back(it.value().ptr());
   EXPECT_EQ(visited, expected);
}

TEST(WorkListTest, FindsListsAndUnlistsByNameAndByMachine) {
   std::vector<Kiv::Ptr<Machine>> all = machines(3);
   WorkList<Machine> list;
   list.insert(all[0].ptr());
   list.insert(all[2].ptr());
   EXPECT_EQ(list.find("Ethernet1"), all[0]);
   EXPECT_EQ(list.find("Ethernet2"), nullptr);
   EXPECT_EQ(list.find("Ethernet4"), nullptr) << "a name nothing has";
   EXPECT_TRUE(list.contains(all[2].ptr()));
   EXPECT_FALSE(list.contains(all[1].ptr()));
   EXPECT_FALSE(list.remove(all[1].ptr()));
   EXPECT_EQ(list.remove("Ethernet2"), nullptr);
   EXPECT_EQ(list.remove("Ethernet3"), all[2]);
   EXPECT_TRUE(list.remove(all[0].ptr()));
   EXPECT_TRUE(list.empty());
   EXPECT_EQ(list.front(), nullptr);
   // A new machine under a listed name replaces the one listed.
   Kiv::Ptr<Machine> again = Kiv::make<Machine>("Ethernet1");
   list.insert(all[0].ptr());
   EXPECT_TRUE(list.insert(again.ptr()));
   EXPECT_EQ(list.size(), 1u);
   EXPECT_EQ(list.find("Ethernet1"), again);
}

// The walk of a list and the stable iterator of a collection with the same entries, put
// through the same listing and unlisting at every step, visit the same machines.
TEST(WorkListTest, AWalkThatChangesItsListVisitsWhatTheCollectionsIteratorWould) {
   std::vector<Kiv::Ptr<Machine>> all = machines(24);
   std::mt19937 random(19);
   for (int round = 0; round < 200; ++round) {
      SCOPED_TRACE(round);
      Collection model;
      WorkList<Machine> list;
      for (const Kiv::Ptr<Machine>& m : all) {
         if (random() % 2) {
            model.insert(m->name(), m);
            list.insert(m.ptr());
         }
      }
      auto walk = list.walk();
      for (auto it = model.iterator(); it; ++it, ++walk) {
         ASSERT_TRUE(walk);
         ASSERT_EQ(walk.value(), it.value());
         // The machine visited unlists itself, as a run does, half of the time (by the
         // walk or by the machine, before or after the other changes); others are listed
         // or unlisted, the first listed one too.
         const bool unlist = random() % 2, early = random() % 2;
         auto unlistVisited = [&] {
            bool listed = model.contains(it.key());
            model.remove(it.key());
            bool byWalk = random() % 2;
            EXPECT_EQ(byWalk ? list.remove(walk) : list.remove(walk.value().ptr()), listed);
         };
         if (unlist && early) unlistVisited();
         for (unsigned changes = random() % 3; changes > 0; --changes) {
            const Kiv::Ptr<Machine>& m = all[random() % all.size()];
            switch (random() % 3) {
            case 0:
               model.insert(m->name(), m);
               list.insert(m.ptr());
               break;
            case 1:
               model.remove(m->name());
               list.remove(m.ptr());
               break;
            default:
               if (model.empty()) break;
               ASSERT_EQ(list.front(), model.iterator().value());
               model.remove(model.iterator().key());
               list.remove(list.front().ptr());
            }
         }
         if (unlist && !early) unlistVisited();
         ASSERT_EQ(list.size(), model.size());
      }
      EXPECT_FALSE(walk);
      ASSERT_EQ(list.size(), model.size());
      auto rest = list.walk();
      for (auto it = model.iterator(); it; ++it, ++rest) EXPECT_EQ(rest.value(), it.value());
   }
}

// A pass that unlists every machine empties the list, which gives back its room; the
// machines listed after take the room again and come in order, pass after pass.
TEST(WorkListTest, AListEmptiedByItsWalkListsAgainInOrder) {
   std::vector<Kiv::Ptr<Machine>> all = machines(40);
   const std::vector<Kiv::Ptr<Machine>> first(all.begin(), all.begin() + 20);
   const std::vector<Kiv::Ptr<Machine>> later(all.begin() + 20, all.end());
   Collection model;
   WorkList<Machine> list;
   for (const Kiv::Ptr<Machine>& m : first) {
      model.insert(m->name(), m);
      list.insert(m.ptr());
   }
   size_t visited = 0;
   for (auto walk = list.walk(); walk; ++walk) {
      ASSERT_TRUE(list.remove(walk));
      model.remove(walk->name());
      ++visited;
   }
   EXPECT_EQ(visited, first.size());
   EXPECT_TRUE(list.empty());
   for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      for (const Kiv::Ptr<Machine>& m : later) {
         model.insert(m->name(), m);
         list.insert(m.ptr());
      }
      ASSERT_EQ(list.size(), model.size());
      auto walk = list.walk();
      for (auto it = model.iterator(); it; ++it, ++walk) {
         ASSERT_TRUE(walk);
         EXPECT_EQ(walk.value(), it.value());
         EXPECT_TRUE(list.remove(walk));
      }
      EXPECT_FALSE(walk);
      EXPECT_TRUE(list.empty());
      model.clear();
   }
}

TEST(WorkListTest, AListedMachineLivesUntilItIsUnlistedAndWhileItIsWalked) {
   bool alive = false;
   WorkList<Machine> list;
   {
      Kiv::Ptr<Machine> m = Kiv::make<Machine>("Ethernet1", &alive);
      list.insert(m.ptr());
   }
   ASSERT_TRUE(alive) << "the list holds the last reference";
   for (auto walk = list.walk(); walk; ++walk) {
      list.remove(walk.value().ptr());
      EXPECT_TRUE(alive) << "the walk holds the machine it stands on";
   }
   EXPECT_FALSE(alive);
   Kiv::Ptr<Machine> m = Kiv::make<Machine>("Ethernet2", &alive);
   list.insert(m.ptr());
   m = nullptr;
   list.clear();
   EXPECT_FALSE(alive);
}

} // namespace
