// Notifiees with an interest: a notifiee's slots tell which attributes it hears, an entity
// walks it only for those, and an entity with many notifiees, kept in one list per
// interest, still calls them in registration order over the list as the walk began.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "model/StpStatus.h"
#include "testing/PlatformFixture.h"

namespace {

using Kiv::attributeBit;
using Stp::MstiPortStatus;

struct RoleOnly : MstiPortStatus::NotifieeConst {
   void onRole() override {}
};
struct RoleAndSelected : MstiPortStatus::NotifieeConst {
   void onRole() override {}
   void onSelected() override {}
};
// A slot declared again lower down counts for the class that leaves it alone.
struct BelowRoleOnly : RoleOnly {
   void onParent() override {}
};
struct KeyedEntryOnly : Stp::MstiStatus::NotifieeConst {
   void onMstiPortStatus(Kiv::Name) override {}
};
struct WholeCollectionOnly : Stp::MstiStatus::NotifieeConst {
   void onMstiPortStatus() override {}
};
struct ImmediateOnly : Stp::MstiStatus::NotifieeConst {
   void onMstiPortStatuskivImmediate() override {}
};
struct NoSlot : Stp::MstiStatus::NotifieeConst {};

TEST(EntityInterestTest, SlotsDeclaredAgainAreTheAttributesHeard) {
   struct Case {
      const char* meaning;
      Kiv::AttributeMask heard;
      Kiv::AttributeMask expected;
   };
   const Case cases[] = {
       {"one value slot", MstiPortStatus::NotifieeConst::kivSlotsOf<RoleOnly>(),
        attributeBit(MstiPortStatus::roleAttrId)},
       {"two value slots", MstiPortStatus::NotifieeConst::kivSlotsOf<RoleAndSelected>(),
        attributeBit(MstiPortStatus::roleAttrId) | attributeBit(MstiPortStatus::selectedAttrId)},
       {"an entity slot in a derived class",
        MstiPortStatus::NotifieeConst::kivSlotsOf<BelowRoleOnly>(),
        attributeBit(MstiPortStatus::roleAttrId) | attributeBit(Kiv::Entity::parentAttrId)},
       {"the keyed entry slot", Stp::MstiStatus::NotifieeConst::kivSlotsOf<KeyedEntryOnly>(),
        attributeBit(Stp::MstiStatus::mstiPortStatusAttrId)},
       {"the whole-collection slot",
        Stp::MstiStatus::NotifieeConst::kivSlotsOf<WholeCollectionOnly>(),
        attributeBit(Stp::MstiStatus::mstiPortStatusAttrId)},
       {"the immediate slot", Stp::MstiStatus::NotifieeConst::kivSlotsOf<ImmediateOnly>(),
        attributeBit(Stp::MstiStatus::mstiPortStatusAttrId)},
       {"no slot", Stp::MstiStatus::NotifieeConst::kivSlotsOf<NoSlot>(), 0},
   };
   for (const Case& c : cases) EXPECT_EQ(c.heard, c.expected) << c.meaning;
   EXPECT_TRUE(Kiv::attributeIn(0, 0)) << "a notification naming no attribute reaches all";
   EXPECT_TRUE(Kiv::attributeIn(attributeBit(63), 90)) << "ids past 62 share the last bit";
}

// Hears role and selected; its interest says which of them its entity walks it for.
struct Watcher : MstiPortStatus::NotifieeConst {
   Watcher(int label, std::vector<int>* heard) : label(label), heard(heard) {}
   void hear() {
      heard->push_back(label);
      if (after) after(label);
   }
   void onRole() override { hear(); }
   void onSelected() override { hear(); }
   const int label;
   std::vector<int>* heard;
   std::function<void(int)> after;
};

// The walk as promised, kept by hand: each registration numbered; a walk visits, in that
// order, those registered when it began that still hold the same number when it reaches
// them and whose interest holds the attribute.
class Model {
public:
   explicit Model(size_t watchers) : seq_(watchers, 0) {}
   void registered(size_t w, bool on) {
      if (!on) seq_[w] = 0;
      else if (seq_[w] == 0) seq_[w] = ++next_;
   }
   std::vector<std::pair<U64, size_t>> snapshot() const {
      std::vector<std::pair<U64, size_t>> order;
      for (size_t w = 0; w < seq_.size(); ++w) {
         if (seq_[w]) order.push_back({seq_[w], w});
      }
      std::sort(order.begin(), order.end());
      return order;
   }
   bool current(size_t w, U64 seq) const { return seq_[w] == seq; }

private:
   std::vector<U64> seq_;
   U64 next_ = 0;
};

// What a watcher does when it hears something: makes another one leave or join, or
// (outside a nested walk) starts a walk of the other attribute within this one.
struct Action {
   enum Kind { none, leave, join, nest } kind;
   size_t other;
};
Action actionOf(size_t label, int step, int depth, size_t count) {
   const size_t pick = (label * 7 + size_t(step) + size_t(depth)) % 11;
   const size_t other = (label * 13 + size_t(step)) % count;
   if (pick == 0) return {Action::leave, other};
   if (pick == 1) return {Action::join, other};
   if (pick == 2 && depth == 0) return {Action::nest, other};
   return {Action::none, other};
}

// Random registrations, interests and walks, with handlers that register and leave while
// walks (nested ones too) run, against the model; from a few notifiees to many, with more
// interests than an entity keeps lists for.
TEST(EntityInterestTest, WalksOverListsByInterestKeepRegistrationOrder) {
   Testing::resetPlatform();
   const Kiv::AttributeMask role = attributeBit(MstiPortStatus::roleAttrId);
   const Kiv::AttributeMask selected = attributeBit(MstiPortStatus::selectedAttrId);
   std::vector<Kiv::AttributeMask> interests = {Kiv::allAttributes, role, selected, role | selected,
                                                attributeBit(40)};
   for (int k = 41; k < 52; ++k) interests.push_back(attributeBit(k) | (k % 2 ? role : selected));
   std::mt19937 random(19);
   for (int round = 0; round < 60; ++round) {
      auto tree = Kiv::make<Stp::MstiStatus>("Mst1", Stp::InstanceId(1));
      MstiPortStatus::Ptr port = tree->mstiPortStatusIs("Ethernet1", 0);
      const size_t count = 2 + random() % 60;
      std::vector<int> heard;
      std::vector<Kiv::Ptr<Watcher>> watchers;
      std::vector<Kiv::AttributeMask> interest;
      Model model(count);
      auto registerAs = [&](size_t w, bool on) {
         watchers[w]->isRegisteredNotifieeIs(on);
         model.registered(w, on);
      };
      auto interestIs = [&](size_t w, Kiv::AttributeMask attributes) {
         const bool changed = interest[w] != attributes;
         interest[w] = attributes;
         watchers[w]->kivInterestIs(attributes);
         // A registered notifiee given another interest joins again, last.
         if (changed && watchers[w]->isRegisteredNotifiee()) {
            model.registered(w, false);
            model.registered(w, true);
         }
      };
      for (size_t w = 0; w < count; ++w) {
         watchers.push_back(Kiv::make<Watcher>(int(w), &heard));
         watchers[w]->notifierIs(port);
         interest.push_back(0);
         interestIs(w, interests[random() % interests.size()]);
         if (random() % 4 != 0) registerAs(w, true);
      }
      for (int step = 0; step < 40; ++step) {
         const bool ofRole = random() % 2;
         auto idOf = [](bool forRole) {
            return forRole ? MstiPortStatus::roleAttrId : MstiPortStatus::selectedAttrId;
         };
         std::vector<size_t> expected;
         std::function<void(Model&, bool, int)> walk = [&](Model& m, bool forRole, int depth) {
            for (auto [seq, w] : m.snapshot()) {
               if (!m.current(w, seq) || !Kiv::attributeIn(interest[w], idOf(forRole))) continue;
               expected.push_back(w);
               const Action a = actionOf(w, step, depth, count);
               if (a.kind == Action::leave) m.registered(a.other, false);
               else if (a.kind == Action::join) m.registered(a.other, true);
               else if (a.kind == Action::nest) walk(m, !forRole, 1);
            }
         };
         Model promised = model;
         walk(promised, ofRole, 0);

         auto notify = [&](bool forRole) {
            if (forRole) {
               port->roleIs(port->role() == MstiPortStatus::root_ ? MstiPortStatus::designated_
                                                                  : MstiPortStatus::root_);
            } else {
               port->selectedIs(!port->selected());
            }
         };
         int depth = 0;
         for (auto& watcher : watchers) {
            watcher->after = [&](int label) {
               const Action a = actionOf(size_t(label), step, depth, count);
               if (a.kind == Action::leave) registerAs(a.other, false);
               else if (a.kind == Action::join) registerAs(a.other, true);
               else if (a.kind == Action::nest) {
                  ++depth;
                  notify(!ofRole);
                  --depth;
               }
            };
         }
         heard.clear();
         notify(ofRole);
         ASSERT_EQ(std::vector<size_t>(heard.begin(), heard.end()), expected)
             << "round " << round << " step " << step;
         // Now and then one leaves, comes back or takes another interest.
         const size_t w = random() % count;
         if (random() % 3 == 0) interestIs(w, interests[random() % interests.size()]);
         else registerAs(w, random() % 2);
      }
      for (auto& watcher : watchers) watcher->after = nullptr;
   }
}

} // namespace
