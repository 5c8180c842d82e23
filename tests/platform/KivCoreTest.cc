// Objects, pointers, strings and keyed collections.
#include <gtest/gtest.h>

#include "kiv/Collections.h"
#include "kiv/Ptr.h"
#include "testing/PlatformFixture.h"

namespace {

struct Counted : Kiv::PtrInterface {
   static int alive;
   Counted() { ++alive; }
   ~Counted() override {
      // A Ptr made to an object inside its destructor must not destroy it again.
      Kiv::Ptr<Counted> self(this);
      --alive;
   }
};
int Counted::alive = 0;

TEST(PtrTest, NewObjectStartsWithOneReferenceAndDiesAtZero) {
   Counted::alive = 0;
   auto p = Kiv::adopt(new Counted);
   EXPECT_EQ(p->references(), 1u);
   {
      Kiv::Ptr<Counted> q = p;
      EXPECT_EQ(p->references(), 2u);
   }
   EXPECT_FALSE(p->hasNotificationActive());
   EXPECT_FALSE(p->kivMarkedForDeletion());
   p = nullptr;
   EXPECT_EQ(Counted::alive, 0);
}

TEST(PtrTest, ValidPtrRefusesNull) {
   Kiv::Ptr<Counted> none;
   try {
      Kiv::ValidPtr<Counted> v(none);
      FAIL();
   } catch (const Kiv::RangeException& e) {
      EXPECT_STREQ(e.what(), "null ValidPtr");
   }
}

TEST(StringTest, FormatAndPrettyFunction) {
   EXPECT_EQ(Kiv::format("Mst%d", 12), "Mst12");
   EXPECT_EQ(Kiv::String8("a") + "b" + Kiv::String8("c"), "abc");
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
      EXPECT_EQ(m.remove(it.key()), it.value());
      m.insert(it.key() + "x", 0); // lands anywhere; the walk stays valid
   }
   EXPECT_GE(seen.size(), 20u);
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
   EXPECT_FALSE(m.iteratorAt(10));
   EXPECT_EQ(m.find(5), 50);
   EXPECT_EQ(m.find(6), 0);
}

} // namespace
