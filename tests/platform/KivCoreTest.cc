// Objects, pointers, strings and keyed collections.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "kiv/Collections.h"
#include "kiv/Entity.h"
#include "kiv/HashTreeMap.h"
#include "kiv/Ptr.h"
#include "testing/PlatformFixture.h"

namespace {

// Counts its live instances in a static shared by the whole program, so a test that checks the
// count sets it to zero first.
struct Counted : Kiv::PtrInterface {
   static int alive;
   Counted() { ++alive; }
   ~Counted() override {
      // A Ptr made to an object inside its destructor must not destroy it again.
      Kiv::Ptr<Counted> self(this);
      // self is released after this line, at the end of the body. If that release destroyed the
      // object again, alive would drop below zero and the check for 0 in the test would fail.
      --alive;
   }
};
int Counted::alive = 0;

TEST(PtrTest, NewObjectStartsWithOneReferenceAndDiesAtZero) {
   Counted::alive = 0;
   // adopt() takes over the reference the object is born with instead of adding one, hence a count
   // of 1 and not 2.
   auto p = Kiv::adopt(new Counted);
   EXPECT_EQ(p->references(), 1u);
   {
      Kiv::Ptr<Counted> q = p;
      EXPECT_EQ(p->references(), 2u);
   }
   EXPECT_FALSE(p->hasNotificationActive());
   EXPECT_FALSE(p->kivMarkedForDeletion());
   // Dropping the last reference destroys the object at once, so alive can be checked on the next
   // line.
   p = nullptr;
   EXPECT_EQ(Counted::alive, 0);
}

TEST(PtrTest, ValidPtrRefusesNull) {
   Kiv::Ptr<Counted> none;
   try {
      Kiv::ValidPtr<Counted> v(none);
      // Reached only if the constructor accepted the null pointer. An exception of another type is
      // not caught here and fails the test as well.
      FAIL();
   } catch (const Kiv::RangeException& e) {
      EXPECT_STREQ(e.what(), "null ValidPtr");
   }
}

TEST(StringTest, FormatAndPrettyFunction) {
   EXPECT_EQ(Kiv::format("Mst%d", 12), "Mst12");
   EXPECT_EQ(Kiv::String8("a") + "b" + Kiv::String8("c"), "abc");
   // Bit 0 moves to bit 63, which shows that the reversal spans all 64 bits.
   EXPECT_EQ(Kiv::bitReverse(1), 0x8000000000000000ull);
}

TEST(StringTest, NameConvertsToString8AndBack) {
   // Regression: String8(name) did not compile (ambiguous with the std::string form).
   const Kiv::Name name("Ethernet1");
   const Kiv::String8 text(name);
   EXPECT_EQ(text, "Ethernet1");
   EXPECT_EQ(name.size() ? Kiv::String8(name) : Kiv::String8("none"), "Ethernet1");
   EXPECT_EQ(Kiv::Name(text), name);
   EXPECT_EQ(Kiv::String8(std::string("moved")), "moved");
}

class CollectionTest : public Testing::PlatformFixture {};

TEST_F(CollectionTest, IterationSurvivesRemovalOfCurrentAndInsertion) {
   Kiv::HashMap<Kiv::String8, int> m;
   for (int i = 0; i < 20; ++i) m.insert(Kiv::format("e%d", i), i);
   std::vector<Kiv::String8> order;
   for (auto it = m.iterator(); it; ++it) order.push_back(it.key());
   ASSERT_EQ(order.size(), 20u);
   // Same order every time.
   std::vector<Kiv::String8> again;
   for (auto& it : m) again.push_back(it.key());
   EXPECT_EQ(order, again);

   std::vector<Kiv::String8> seen;
   for (auto it = m.iterator(); it; ++it) {
      seen.push_back(it.key());
      // The iterator must still give its key and value once its entry is gone, since the key is
      // read again for the insertion below.
      EXPECT_EQ(m.remove(it.key()), it.value());
      m.insert(it.key() + "x", 0); // lands anywhere; the walk stays valid
   }
   // The count has no exact value: a new key that sorts after the current one is visited later,
   // while one that sorts before it is missed. The 20 original keys are all seen, because an entry
   // is removed only when the walk stands on it.
   EXPECT_GE(seen.size(), 20u);
}

// The collections against a reference kept in a std::map by the same order key, with the
// stable iterators' contract (a step after a change seeks the first entry after the
// iterator's key): random changes, lookups, walks started anywhere, and iterators kept
// across the changes, compared after every step.
struct Named : Kiv::PtrInterface {
   explicit Named(Kiv::Name n) : name_(std::move(n)) {}
   const Kiv::Name& name() const { return name_; }
   Kiv::Name name_;
};

// Values that know their place in a name map's order: an entity keeps the first bits of
// its name's hash, a machine its whole hash.
struct NamedEntity : Kiv::Entity {
   using Entity::Entity;
};
struct NamedMachine : Named {
   using Named::Named;
   // Hashes the name as a Kiv::Name, even where the map holding the machine is keyed by String8.
   U64 workOrder() const { return Kiv::HashOrderKey<Kiv::Name>::hashOf(name_); }
};

// Runs the same random operations on a Map and on a std::map and compares results, sizes and
// walks. Hashed tells whether Map orders entries by hash and then key, or by key alone.
template <class Map, class Key, class Value, bool Hashed> struct MapModel {
   using Order = std::pair<U64, Key>;
   // Without hashing the first half is 0 for every key, so the pair compares by key alone. With
   // it, the key only decides between equal hashes.
   static Order orderOf(const Key& k) {
      return {Hashed ? Kiv::HashOrderKey<Key>::hashOf(k) : 0, k};
   }
   // Pairs a real iterator with the position it should have. at has no meaning once valid is
   // false.
   struct Walk {
      typename Map::Iterator it;
      bool valid;
      Order at;
   };

   template <class MakeKey, class MakeValue>
   void run(U32 seed, int keys, MakeKey makeKey, MakeValue makeValue) {
      // The seed fixes the whole sequence, so a failure can be repeated from the seed and key
      // count in the trace.
      std::mt19937 rng(seed);
      auto pick = [&](int n) { return int(rng() % U32(n)); };
      Map map;
      std::map<Order, Value> ref;
      std::vector<Walk> walks;
      // Compares the key but not the value, because the entry under a kept iterator may have been
      // replaced or removed since it got there.
      auto checkWalk = [&](Walk& w) {
         ASSERT_EQ(bool(w.it), w.valid);
         if (!w.valid) return;
         ASSERT_EQ(w.it.key(), w.at.second);
      };
      auto stepRef = [&](Walk& w) {
         // Searching from the remembered position works even if that entry has been erased. In a
         // map ordered by key, a walk at 5 moves on to 7 whether or not 5 still exists.
         auto next = ref.upper_bound(w.at);
         w.valid = next != ref.end();
         if (w.valid) w.at = next->first;
      };
      for (int step = 0; step < 4000; ++step) {
         const Key key = makeKey(pick(keys));
         // pick(9) gives 0 to 8. Insertion has two of the nine cases, and 8 falls to the default.
         switch (pick(9)) {
         case 0:
         case 1: {
            Value v = makeValue(key, pick(1000));
            // Must be read before the next line writes to ref, which would make every key look
            // present. insert() replaces an existing value but returns true only for a new key.
            const bool fresh = ref.count(orderOf(key)) == 0;
            ref[orderOf(key)] = v;
            ASSERT_EQ(map.insert(key, v), fresh);
            break;
         }
         case 2: {
            // Just three different numbers, so an int value often equals the stored one and
            // assign() has to report no change.
            Value v = makeValue(key, pick(3));
            auto it = ref.find(orderOf(key));
            const bool changes = it == ref.end() || !(it->second == v);
            ref[orderOf(key)] = v;
            ASSERT_EQ(map.assign(key, v), changes);
            break;
         }
         case 3: {
            auto it = ref.find(orderOf(key));
            // Copied before the erase, which would leave it->second dangling. Removing an absent
            // key is expected to return a default value.
            Value expected = it == ref.end() ? Value() : it->second;
            if (it != ref.end()) ref.erase(it);
            ASSERT_EQ(map.remove(key), expected);
            break;
         }
         case 4: {
            const bool present = ref.erase(orderOf(key)) != 0;
            ASSERT_EQ(map.erase(key), present);
            break;
         }
         case 5: {
            auto it = ref.find(orderOf(key));
            ASSERT_EQ(map.contains(key), it != ref.end());
            ASSERT_EQ(map.find(key), it == ref.end() ? Value() : it->second);
            // Unlike find(), findPtr() tells an absent key from a stored value that equals the
            // default, such as 0.
            const Value* found = map.findPtr(key);
            ASSERT_EQ(found != nullptr, it != ref.end());
            if (found) {
               ASSERT_EQ(*found, it->second);
            }
            break;
         }
         case 6: {
            // A walk may start at a key that is not in the map; it then begins at the next entry
            // in order, or is already at its end.
            auto at = ref.lower_bound(orderOf(key));
            Walk w{map.iteratorAt(key), at != ref.end(), at != ref.end() ? at->first : Order{}};
            checkWalk(w);
            // Keeps up to eight walks, then overwrites a random one. They live on through later
            // steps, so their iterators meet insertions, removals and clears.
            if (walks.size() < 8) {
               walks.push_back(w);
            } else {
               walks[size_t(pick(8))] = w;
            }
            break;
         }
         case 7:
            for (Walk& w : walks) {
               if (!w.valid) continue;
               ++w.it;
               stepRef(w);
               checkWalk(w);
            }
            break;
         default:
            // Happens about once in 360 steps (1/9 times 1/40). The kept walks are not reset, so
            // their next step has to cope with a map that was emptied under them.
            if (pick(40) == 0) {
               map.clear();
               ref.clear();
            }
            break;
         }
         ASSERT_EQ(map.size(), ref.size());
         ASSERT_EQ(map.empty(), ref.empty());
         // A full comparison is costly, so it runs on steps 0, 97, 194 and so on, 42 times in a
         // run.
         if (step % 97 == 0) {
            auto r = ref.begin();
            for (auto& it : map) {
               ASSERT_TRUE(r != ref.end());
               ASSERT_EQ(it.key(), r->first.second);
               ASSERT_EQ(it.value(), r->second);
               ++r;
            }
            // Catches a walk that ends too early; the check inside the loop catches one that runs
            // too long.
            ASSERT_TRUE(r == ref.end());
         }
      }
   }
};

TEST_F(CollectionTest, EveryCollectionKeepsTheOrderAndWalksOfAReferenceMap) {
   for (U32 seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(seed);
      // With 5 keys the operations keep hitting the same entries and the map is often nearly
      // empty; 700 keys let it grow much larger.
      for (int keys : {5, 60, 700}) {
         SCOPED_TRACE(keys);
         MapModel<Kiv::HashMap<Kiv::String8, int>, Kiv::String8, int, true>().run(
             seed, keys, [](int k) { return Kiv::format("Et%d", k); },
             [](const Kiv::String8&, int v) { return v; });
         MapModel<Kiv::HashMap<U16, bool>, U16, bool, true>().run(
             seed, keys, [](int k) { return U16(k); }, [](U16, int v) { return v % 2 == 0; });
         MapModel<Kiv::HashTreeMap<Kiv::String8, int>, Kiv::String8, int, true>().run(
             seed, keys, [](int k) { return Kiv::format("Vl%d", k); },
             [](const Kiv::String8&, int v) { return v; });
         MapModel<Kiv::HashTreeMap<Kiv::Name, Kiv::Ptr<Named>>, Kiv::Name, Kiv::Ptr<Named>, true>()
             .run(
                 seed, keys, [](int k) { return Kiv::Name(Kiv::format("Vl%d", k)); },
                 [](const Kiv::Name& k, int) { return Kiv::make<Named>(k); });
         // Multiplying by 7 and wrapping at 4096 spreads the keys without making two of them
         // equal, as 7 and 4096 share no factor: 585 gives 4095 and 586 gives 6. This is the one
         // map here ordered by plain key.
         MapModel<Kiv::RbTreeMap<U16, int>, U16, int, false>().run(
             seed, keys, [](int k) { return U16(k * 7 % 4096); }, [](U16, int v) { return v; });
         // These values are built from their key, so the name inside the object matches the key it
         // is stored under.
         MapModel<Kiv::NameMap<Kiv::Name, Kiv::Ptr<Named>>, Kiv::Name, Kiv::Ptr<Named>, true>().run(
             seed, keys, [](int k) { return Kiv::Name(Kiv::format("Vl%d", k)); },
             [](const Kiv::Name& k, int) { return Kiv::make<Named>(k); });
         MapModel<Kiv::NameMap<Kiv::Name, Kiv::Ptr<NamedEntity>>, Kiv::Name, Kiv::Ptr<NamedEntity>,
                  true>()
             .run(
                 seed, keys, [](int k) { return Kiv::Name(Kiv::format("Vl%d", k)); },
                 [](const Kiv::Name& k, int) { return Kiv::make<NamedEntity>(k); });
         MapModel<Kiv::NameMap<Kiv::String8, Kiv::Ptr<NamedMachine>>, Kiv::String8,
                  Kiv::Ptr<NamedMachine>, true>()
             .run(
                 seed, keys, [](int k) { return Kiv::String8(Kiv::format("Et%d", k)); },
                 [](const Kiv::String8& k, int) { return Kiv::make<NamedMachine>(k); });
      }
   }
}

// An entity's name order keeps only the first bits of the hash: two names that share
// them are still ordered, and found, by the whole hash.
TEST_F(CollectionTest, EntitiesWhoseNamesShareTheirFirstHashBitsKeepTheHashOrder) {
   std::map<U16, Kiv::Name> byPrefix;
   Kiv::Name first, second;
   for (int k = 0; k < 4096 && first.empty(); ++k) {
      Kiv::Name name(Kiv::format("Vl%d", k));
      // emplace() leaves an existing entry alone and returns it, so on a clash at->second is the
      // earlier name with the same prefix.
      auto [at, added] = byPrefix.emplace(Kiv::make<NamedEntity>(name)->kivNameOrderPrefix(), name);
      if (!added) {
         first = at->second;
         second = name;
      }
   }
   ASSERT_FALSE(first.empty()) << "no two names share their first hash bits";
   const auto hashOf = [](const Kiv::Name& n) { return Kiv::HashOrderKey<Kiv::Name>::hashOf(n); };
   // The whole hashes must differ, otherwise they could not decide which of the two names comes
   // first.
   ASSERT_NE(hashOf(first), hashOf(second));
   const Kiv::Name& lower = hashOf(first) < hashOf(second) ? first : second;
   // Tries both insertion orders. A map that left names with equal prefixes in order of arrival
   // would pass one round and fail the other.
   for (bool lowerFirst : {true, false}) {
      Kiv::NameMap<Kiv::Name, Kiv::Ptr<NamedEntity>> map;
      // Compares addresses, not text: lower is a reference to either first or second, so this
      // picks the remaining one.
      const Kiv::Name& other = &lower == &first ? second : first;
      for (const Kiv::Name* n :
           lowerFirst ? std::vector{&lower, &other} : std::vector{&other, &lower}) {
         map.insert(*n, Kiv::make<NamedEntity>(*n));
      }
      ASSERT_EQ(map.size(), 2u);
      EXPECT_EQ(map.iterator().key(), lower);
      EXPECT_EQ(map.find(first)->name(), first);
      EXPECT_EQ(map.find(second)->name(), second);
   }
}

TEST_F(CollectionTest, WalkStartsAtAbsentKey) {
   Kiv::RbTreeMap<U16, int> m;
   m.insert(1, 10);
   m.insert(5, 50);
   m.insert(9, 90);
   auto it = m.iteratorAt(4);
   ASSERT_TRUE(it);
   EXPECT_EQ(it.key(), 5);
   ++it;
   EXPECT_EQ(it.key(), 9);
   ++it;
   EXPECT_FALSE(it);
   // Starting beyond the last key, 9, gives an iterator that is already at its end.
   EXPECT_FALSE(m.iteratorAt(10));
   EXPECT_EQ(m.find(5), 50);
   // A missing key yields the default value, 0 for int.
   EXPECT_EQ(m.find(6), 0);
}

} // namespace
