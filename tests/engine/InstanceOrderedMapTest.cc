// The instance-ordered collection of a port's tree ports: its plain array stays in step
// with its map through every change, and a lookup finds the same whatever its hint.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/InstanceOrderedMap.h"
#include "model/StpValueTypes.h"

namespace {

using Stp::InstanceId;

struct TreePort : Kiv::PtrInterface {
   explicit TreePort(InstanceId i) : id(i) {}
   InstanceId id;
};

using Map = Stp::InstanceOrderedMap<InstanceId, Kiv::Ptr<TreePort>>;

// The array, the map's walk and the model hold the same entries in the same order, and
// every key (present or not) is found as the model says from every hint.
void expectInStep(const Map& map, const std::map<InstanceId, TreePort*>& model) {
   ASSERT_EQ(map.size(), model.size());
   ASSERT_EQ(map.entries().size(), model.size());
   auto it = map.iterator();
   size_t index = 0;
   for (const auto& [key, value] : model) {
      ASSERT_TRUE(it);
      EXPECT_EQ(it.key(), key);
      EXPECT_EQ(it.value().ptr(), value);
      EXPECT_EQ(map.entries()[index].key, key);
      EXPECT_EQ(map.entries()[index].value, value);
      ++it;
      ++index;
   }
   EXPECT_FALSE(it);
   for (InstanceId key = 0; key <= 9; ++key) {
      auto found = model.find(key);
      TreePort* expected = found == model.end() ? nullptr : found->second;
      for (size_t hint = 0; hint <= model.size() + 1; ++hint) {
         size_t h = hint;
         EXPECT_EQ(map.raw(key, h), expected) << "key " << key << " hint " << hint;
         if (expected) {
            EXPECT_EQ(map.entries()[h - 1].key, key) << "left after the entry";
         }
      }
   }
}

TEST(InstanceOrderedMapTest, ArrayFollowsEveryChange) {
   Map map;
   std::map<InstanceId, TreePort*> model;
   std::vector<Kiv::Ptr<TreePort>> kept;
   std::mt19937 random(7);
   for (int step = 0; step < 400; ++step) {
      InstanceId key = InstanceId(random() % 9 + 1);
      switch (random() % 5) {
      case 0:
      case 1: { // insert or replace
         auto v = Kiv::make<TreePort>(key);
         kept.push_back(v);
         EXPECT_EQ(map.insert(key, v), model.count(key) == 0);
         model[key] = v.ptr();
         break;
      }
      case 2: { // a null value removes the entry from the array, as from the walk
         map.insert(key, nullptr);
         model.erase(key);
         ASSERT_EQ(map.entries().size(), model.size());
         map.remove(key);
         break;
      }
      case 3: {
         auto found = model.find(key);
         Kiv::Ptr<TreePort> removed = map.remove(key);
         EXPECT_EQ(removed.ptr(), found == model.end() ? nullptr : found->second);
         model.erase(key);
         break;
      }
      default:
         if (random() % 20 == 0) {
            map.clear();
            model.clear();
         }
      }
      expectInStep(map, model);
      if (HasFailure()) return;
   }
}

} // namespace
