// Generated entities: setters, counters and keyed collections notify as the agent
// relies on (only on change, in registration order, over the list as the walk began,
// exceptions to the notifiee's hook), and re-creating an entry checks its constructor
// arguments.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"
#include "testing/PlatformFixture.h"

namespace {

using Events = std::vector<Kiv::String8>;

// A notifiee registered with its entity that appends what it hears to `events`.
template <class Base> struct Recorder : Base {
   // The notifier is set first, because registration is with the notifier set at that time.
   // `this->` is needed since the members come from a base that depends on the template parameter.
   template <class P> Recorder(const P& notifier, Events* events) : events_(events) {
      this->notifierIs(notifier);
      this->isRegisteredNotifieeIs(true);
   }
   void record(const Kiv::String8& what) { events_->push_back(what); }
   // Not owned: the vector belongs to the test and has to outlive the recorder.
   Events* events_;
};

// Records every notification of a tree port's status, tagged with its own label.
struct PortStatusWatcher : Recorder<Stp::MstiPortStatus::NotifieeConst> {
   PortStatusWatcher(const Stp::MstiPortStatus::PtrConst& status, Events* events, const char* label)
       : Recorder(status, events), label_(label) {}
   // Hides the base's record. The event is appended before `after` runs, so it is kept even when
   // `after` throws, and whatever `after` sets off is recorded behind it.
   void record(const char* what) {
      events_->push_back(label_ + ":" + what);
      if (after) after();
   }
   void onRole() override { record("role"); }
   void onSelected() override { record("selected"); }
   void onPortPriority() override { record("portPriority"); }
   void onTransitionsToForwardingCount() override { record("transitionsToForwardingCount"); }
   // Appends directly instead of calling record, which would run `after` again and with it the
   // very code that threw.
   void onNotificationException(const std::exception& e) override {
      events_->push_back(label_ + ":exception " + e.what());
   }
   Kiv::String8 label_;
   // Optional work for a test to do inside the handler, such as changing the notifiee list in the
   // middle of a walk.
   std::function<void()> after;
};

// A change to one entry arrives with its name. Removing all entries arrives as the immediate slot
// followed by the one without an argument, with no call per entry.
struct TreeWatcher : Recorder<Stp::MstiStatus::NotifieeConst> {
   using Recorder::Recorder;
   void onMstiPortStatus(Kiv::Name name) override { record("port " + name); }
   void onMstiPortStatuskivImmediate() override { record("ports immediate"); }
   void onMstiPortStatus() override { record("ports"); }
   void onRootPort() override { record("rootPort"); }
};

// Each test starts with a tree holding one port, "Ethernet1", created with nonce 0. The port's
// initialiser uses the tree, so the tree has to be declared first.
class EntityNotificationTest : public Testing::PlatformFixture {
protected:
   Stp::MstiStatus::Ptr tree = Kiv::make<Stp::MstiStatus>("Mst1", Stp::InstanceId(1));
   Stp::MstiPortStatus::Ptr port = tree->mstiPortStatusIs("Ethernet1", 0);
   Events events;
};

TEST_F(EntityNotificationTest, SetterNotifiesOnlyOnChange) {
   auto watcher = Kiv::make<PortStatusWatcher>(port, &events, "w");
   Stp::PriorityVector better;
   better.extRootPathCostIs(Stp::PathCost(20000));

   struct Step {
      const char* meaning;
      std::function<void()> set;
      Events expected;
   };
   // The steps share one port and run in this order: each "same value" row relies on the row
   // before it having set that value.
   const std::vector<Step> steps = {
       {"enum to a new value", [&] { port->roleIs(Stp::MstiPortStatus::root_); }, {"w:role"}},
       {"enum to the same value", [&] { port->roleIs(Stp::MstiPortStatus::root_); }, {}},
       {"bool to a new value", [&] { port->selectedIs(true); }, {"w:selected"}},
       {"bool to the same value", [&] { port->selectedIs(true); }, {}},
       {"value type to a new value", [&] { port->portPriorityIs(better); }, {"w:portPriority"}},
       {"value type to an equal copy",
        [&] { port->portPriorityIs(Stp::PriorityVector(better)); },
        {}},
       {"counter by one",
        [&] { port->transitionsToForwardingCountInc(1); },
        {"w:transitionsToForwardingCount"}},
       {"counter by zero", [&] { port->transitionsToForwardingCountInc(0); }, {}},
   };
   for (const auto& step : steps) {
      events.clear();
      step.set();
      EXPECT_EQ(events, step.expected) << step.meaning;
   }
   EXPECT_EQ(port->role(), Stp::MstiPortStatus::root_);
   EXPECT_EQ(port->transitionsToForwardingCount(), 1u);
}

TEST_F(EntityNotificationTest, NotifieesRunInRegistrationOrderOverASnapshot) {
   auto first = Kiv::make<PortStatusWatcher>(port, &events, "first");
   auto second = Kiv::make<PortStatusWatcher>(port, &events, "second");
   auto third = Kiv::make<PortStatusWatcher>(port, &events, "third");
   // Declared outside the hook so that the new watcher outlives the handler and is still
   // registered for the second walk.
   Kiv::Ptr<PortStatusWatcher> late;
   // The first removes the third and registers a new one while the walk runs.
   first->after = [&] {
      third->isRegisteredNotifieeIs(false);
      // The hook runs in both walks; without this check the second one would replace the watcher
      // made in the first.
      if (!late) late = Kiv::make<PortStatusWatcher>(port, &events, "late");
   };
   port->selectedIs(true);
   // The third was on the list when the walk began but left before its turn, and the late one
   // joined after the walk began, so neither is called.
   EXPECT_EQ(events, (Events{"first:selected", "second:selected"}));

   events.clear();
   port->selectedIs(false);
   EXPECT_EQ(events, (Events{"first:selected", "second:selected", "late:selected"}));
}

// Teardown switches a machine's notifications off; a reactor switched off during a
// walk gets nothing more from it.
TEST_F(EntityNotificationTest, NotifieeSwitchedOffByAnEarlierOneIsNotCalled) {
   auto first = Kiv::make<PortStatusWatcher>(port, &events, "first");
   auto second = Kiv::make<PortStatusWatcher>(port, &events, "second");
   // Switched on explicitly beforehand, so the hook's call really goes from on to off.
   second->hasNotificationActiveIs(true);
   first->after = [&] { second->hasNotificationActiveIs(false); };
   port->roleIs(Stp::MstiPortStatus::designated_);
   EXPECT_EQ(events, (Events{"first:role"}));
   // Switching the second one off also took it out of the entity's count.
   EXPECT_EQ(port->notifieeCount(), 1u);
}

// A handler that changes the notifiee list: the walk goes on over the list as it stood
// when it began, minus the notifiees that left, and the next walk sees the new list.
TEST_F(EntityNotificationTest, WalkFollowsChangesToTheListMadeByAHandler) {
   using Watchers = std::vector<Kiv::Ptr<PortStatusWatcher>>;
   // `actor` is the index of the watcher whose handler runs `action`, once, during the first walk.
   // `walk` lists the labels heard in that walk and `nextWalk` those of the following one; the
   // size of `nextWalk` is also the notifiee count expected at the end.
   struct Case {
      const char* meaning;
      size_t actor;
      std::function<void(Watchers&, const Stp::MstiPortStatus::Ptr&)> action;
      Events walk;
      Events nextWalk;
   };
   auto leave = [](Watchers& w, size_t i) { w[i]->isRegisteredNotifieeIs(false); };
   const Case cases[] = {
       {"the current one leaves",
        1,
        [&](Watchers& w, auto&) { leave(w, 1); },
        {"a", "b", "c"},
        {"a", "c"}},
       {"the current one drops its last reference",
        1,
        [](Watchers& w, auto&) { w[1] = nullptr; },
        {"a", "b", "c"},
        {"a", "c"}},
       {"the next one leaves", 0, [&](Watchers& w, auto&) { leave(w, 1); }, {"a", "c"}, {"a", "c"}},
       {"the last one leaves", 0, [&](Watchers& w, auto&) { leave(w, 2); }, {"a", "b"}, {"a", "b"}},
       {"every later one leaves",
        0,
        [&](Watchers& w, auto&) {
           // Both are still ahead of the walk when "a" acts, so it ends after "a" although three
           // were registered when it began.
           leave(w, 2);
           leave(w, 1);
        },
        {"a"},
        {"a"}},
       {"one already reached leaves",
        2,
        [&](Watchers& w, auto&) { leave(w, 0); },
        {"a", "b", "c"},
        {"b", "c"}},
       {"the next one leaves and comes back at the end",
        0,
        [&](Watchers& w, auto&) {
           // Coming back is a new registration, not the old place: "b" is missed by the running
           // walk and is last in the next, giving "a", "c", "b".
           leave(w, 1);
           w[1]->isRegisteredNotifieeIs(true);
        },
        {"a", "c"},
        {"a", "c", "b"}},
       {"a walk within the walk removes the last one",
        0,
        [](Watchers& w, const Stp::MstiPortStatus::Ptr& port) {
           // The role change below starts a walk inside the selected walk. It reaches "a" and then
           // "b", whose hook removes "c"; so neither the inner walk nor the outer one, which goes
           // on with "b", gets to "c".
           w[1]->after = [&w] { w[2]->isRegisteredNotifieeIs(false); };
           port->roleIs(Stp::MstiPortStatus::designated_);
           // Cleared before the outer walk reaches "b", so the removal happens in the inner walk
           // only.
           w[1]->after = nullptr;
        },
        {"a", "a:inner", "b:inner", "b"},
        {"a", "b"}},
   };
   for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      // Each case has a port of its own, so no watchers carry over. The number starts at 2 because
      // the fixture already holds "Ethernet1": case 0 uses "Ethernet2".
      Stp::MstiPortStatus::Ptr status =
          tree->mstiPortStatusIs(Kiv::format("Ethernet%zu", i + 2), 0);
      Events heard;
      Watchers watchers;
      for (const char* label : {"a", "b", "c"})
         watchers.push_back(Kiv::make<PortStatusWatcher>(status, &heard, label));
      bool acted = false;
      watchers[c.actor]->after = [&] {
         if (acted) return;
         // Set before the action runs: in the last case the action starts a walk that calls this
         // same actor again, which would otherwise recurse. It also keeps the second walk free of
         // changes.
         acted = true;
         c.action(watchers, status);
      };
      status->selectedIs(true);
      Events walk;
      for (const auto& e : heard) {
         // The selected walk by label alone; the inner walk (role) marked.
         walk.push_back(e.substr(0, e.find(':')) + (e.ends_with(":role") ? ":inner" : ""));
      }
      EXPECT_EQ(walk, c.walk) << c.meaning;
      heard.clear();
      status->selectedIs(false);
      for (auto& e : heard) e = e.substr(0, e.find(':'));
      EXPECT_EQ(heard, c.nextWalk) << c.meaning;
      EXPECT_EQ(status->notifieeCount(), c.nextWalk.size()) << c.meaning;
      // The hooks refer to locals of this iteration, so they are cleared before those go. One case
      // has dropped its watcher, hence the null check.
      for (auto& w : watchers) {
         if (w) w->after = nullptr;
      }
   }
}

// A machine that holds its notifiee inside itself, the notifiee's references counted on
// the machine (as a reactor held in its machine is). `destroyed` is set when it goes.
struct HoldingMachine : Kiv::PtrInterface {
   struct Inner : Stp::MstiPortStatus::NotifieeConst {
      Inner(HoldingMachine* m, const Stp::MstiPortStatus::PtrConst& status) : machine(m) {
         // Comes before the notifier and the registration, so that sharing the count is in force
         // by the time the entity gets to know this notifiee.
         kivCountSharedIs();
         notifierIs(status);
         isRegisteredNotifieeIs(true);
      }
      // Names the object whose count stands for this one. A reference to the notifiee thus keeps
      // the whole machine, and the memory the notifiee lies in, alive.
      const Kiv::PtrInterface* kivCountHolder() const override { return machine; }
      void onRole() override {
         if (onRoleDo) onRoleDo();
         // Released above, still here: the delivery holds the machine until this returns.
         machine->heard = true;
      }
      // A plain pointer: a counted one would make the machine hold itself and never be destroyed.
      HoldingMachine* machine;
      std::function<void()> onRoleDo;
   };
   HoldingMachine(const Stp::MstiPortStatus::PtrConst& status, bool* gone)
       : inner(this, status), destroyed(gone) {}
   ~HoldingMachine() override { *destroyed = true; }
   Inner inner;
   // Points to a flag in the test, outside the machine, so that it can still be read once the
   // machine is gone.
   bool* destroyed;
   bool heard = false;
};

TEST_F(EntityNotificationTest, MachineReleasedInItsNotifieesHandlerLivesUntilItReturns) {
   // Runs once with the machine's notifiee as the only one on the entity and once with another
   // registered ahead of it.
   for (bool alone : {true, false}) {
      Stp::MstiPortStatus::Ptr status =
          tree->mstiPortStatusIs(alone ? "Ethernet8" : "Ethernet9", 0);
      Kiv::Ptr<PortStatusWatcher> other;
      if (!alone) other = Kiv::make<PortStatusWatcher>(status, &events, "other");
      bool destroyed = false;
      auto machine = Kiv::make<HoldingMachine>(status, &destroyed);
      {
         // This one reference brings both counts to 2, together with the one `machine` holds. The
         // block ends it, so that `machine` is again the only reference the test holds when the
         // handler runs.
         Kiv::Ptr<const Kiv::PtrInterface> viaInner(&machine->inner);
         EXPECT_EQ(machine->references(), 2u) << "the notifiee counts on its machine";
         EXPECT_EQ(machine->inner.references(), 2u);
      }
      bool aliveInHandler = false;
      machine->inner.onRoleDo = [&] {
         // Drops the test's last reference while the handler is still running. The flag has to be
         // false on the next line and true once roleIs has returned.
         machine = nullptr;
         aliveInHandler = !destroyed;
      };
      status->roleIs(Stp::MstiPortStatus::designated_);
      EXPECT_TRUE(aliveInHandler) << "alone " << alone;
      EXPECT_TRUE(destroyed) << "alone " << alone;
      // The destroyed machine's notifiee has left the entity, so only `other` can remain.
      EXPECT_EQ(status->notifieeCount(), alone ? 0u : 1u);
   }
   EXPECT_EQ(events, (Events{"other:role"}));
}

// Holds its entity and hears nothing: its slot is there only to show it is never called.
struct HoldingWatcher : Stp::MstiPortStatus::NotifieeConst {
   HoldingWatcher(const Stp::MstiPortStatus::PtrConst& status, Events* events) : events_(events) {
      // Said before registering, so it already holds when the notifiee joins its entity.
      kivHearsNothingIs();
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   void onRole() override { events_->push_back("holder:role"); }
   Events* events_;
};

TEST_F(EntityNotificationTest, NotifieeThatHearsNothingIsCountedButNeverCalled) {
   auto first = Kiv::make<PortStatusWatcher>(port, &events, "first");
   auto holder = Kiv::make<HoldingWatcher>(port, &events);
   EXPECT_EQ(port->notifieeCount(), 2u);
   port->roleIs(Stp::MstiPortStatus::designated_);
   EXPECT_EQ(events, (Events{"first:role"}));

   // Leaving and joining have to move the count from 2 to 1 and back to 2, even though walks pass
   // this notifiee by.
   holder->isRegisteredNotifieeIs(false);
   EXPECT_EQ(port->notifieeCount(), 1u);
   holder->isRegisteredNotifieeIs(true);
   EXPECT_EQ(port->notifieeCount(), 2u);
   holder = nullptr;
   EXPECT_EQ(port->notifieeCount(), 1u) << "a holder leaves the count when it goes";
}

TEST_F(EntityNotificationTest, ExceptionGoesToItsNotifieeAndTheWalkGoesOn) {
   auto first = Kiv::make<PortStatusWatcher>(port, &events, "first");
   auto second = Kiv::make<PortStatusWatcher>(port, &events, "second");
   first->after = [] { throw std::runtime_error("handler failed"); };
   // The handler's exception does not come out of the setter: it goes to the hook of the notifiee
   // that threw, the second one is still called, and the new role stays.
   port->roleIs(Stp::MstiPortStatus::alternate_);
   EXPECT_EQ(events, (Events{"first:role", "first:exception handler failed", "second:role"}));
   EXPECT_EQ(port->role(), Stp::MstiPortStatus::alternate_);
}

TEST_F(EntityNotificationTest, KeyedCollectionCreatesLooksUpAndDeletesPerKey) {
   // Registered after the fixture made "Ethernet1", so that entry causes no event here, though it
   // counts towards the size of 2 below.
   auto watcher = Kiv::make<TreeWatcher>(tree, &events);

   auto second = tree->mstiPortStatusIs("Ethernet2", 5);
   EXPECT_EQ(events, (Events{"port Ethernet2"}));
   EXPECT_EQ(second->name(), "Ethernet2");
   EXPECT_EQ(second->creationNonce(), 5u);
   EXPECT_EQ(second->parent(), tree.ptr());
   EXPECT_EQ(tree->mstiPortStatus("Ethernet2"), second);
   EXPECT_EQ(tree->mstiPortStatus("Ethernet9"), nullptr);
   EXPECT_EQ(tree->mstiPortStatusSize(), 2u);

   events.clear();
   EXPECT_EQ(tree->mstiPortStatusIs("Ethernet2", 5), second) << "same arguments: same entry";
   EXPECT_TRUE(events.empty());

   // Removal hands back the entry, detached from its parent. It is announced through the same slot
   // as creation, so a handler has to look the name up to tell the two apart.
   auto removed = tree->mstiPortStatusDel("Ethernet2");
   EXPECT_EQ(removed, second);
   EXPECT_EQ(removed->parent(), nullptr);
   EXPECT_EQ(events, (Events{"port Ethernet2"}));
   EXPECT_EQ(tree->mstiPortStatus("Ethernet2"), nullptr);

   events.clear();
   EXPECT_EQ(tree->mstiPortStatusDel("Ethernet2"), nullptr);
   EXPECT_TRUE(events.empty()) << "removing an absent entry changes nothing";
}

TEST_F(EntityNotificationTest, DelAllNotifiesImmediateThenWholeCollection) {
   tree->mstiPortStatusIs("Ethernet2", 0);
   auto watcher = Kiv::make<TreeWatcher>(tree, &events);
   // Two entries go, yet there is a single pair of events and none per port.
   tree->mstiPortStatusDelAll();
   EXPECT_EQ(events, (Events{"ports immediate", "ports"}));
   EXPECT_EQ(tree->mstiPortStatusSize(), 0u);
   EXPECT_EQ(port->parent(), nullptr);

   events.clear();
   tree->mstiPortStatusDelAll();
   EXPECT_TRUE(events.empty()) << "an empty collection does not change";
}

TEST_F(EntityNotificationTest, EntryPointerAttributeNotifiesOnAnotherEntry) {
   auto watcher = Kiv::make<TreeWatcher>(tree, &events);
   // Only null to port and port to null are changes; the repeated call between them is not, which
   // leaves two events for three calls.
   tree->rootPortIs(port);
   tree->rootPortIs(port);
   tree->rootPortIs(nullptr);
   EXPECT_EQ(events, (Events{"rootPort", "rootPort"}));
}

TEST_F(EntityNotificationTest, ChildOutlivingItsParentDoesNotPointBack) {
   // Releases the tree while the fixture still holds the port. The port's parent has to be reset
   // then, or it would point to a destroyed tree.
   tree = nullptr;
   EXPECT_EQ(port->parent(), nullptr);
}

// The same three slots as for a collection of entities, here for plain values keyed by instance
// id.
struct HelloWatcher : Recorder<Stp::StpiPortStatus::NotifieeConst> {
   using Recorder::Recorder;
   void onHelloWhenRequest(Stp::InstanceId id) override {
      record(Kiv::format("request %d", int(id)));
   }
   void onHelloWhenRequestkivImmediate() override { record("immediate"); }
   void onHelloWhenRequest() override { record("all"); }
};

TEST_F(EntityNotificationTest, ValueCollectionNotifiesPerKeyOnChangeOnly) {
   auto status = Kiv::make<Stp::StpiPortStatus>("Ethernet1", 0.0);
   auto watcher = Kiv::make<HelloWatcher>(status, &events);
   status->helloWhenRequestIs(7, true);
   status->helloWhenRequestIs(7, true);
   // Storing false under a new key counts as a change, although an absent key also reads as false.
   // Key 2 is therefore reported twice, once when it appears and once when it turns true.
   status->helloWhenRequestIs(2, false);
   status->helloWhenRequestIs(2, true);
   status->helloWhenRequestDel(9);
   EXPECT_EQ(events, (Events{"request 7", "request 2", "request 2"}));
   EXPECT_TRUE(status->helloWhenRequest(7));
   EXPECT_FALSE(status->helloWhenRequest(9)) << "an absent entry reads as false";

   std::vector<Stp::InstanceId> order;
   // Key 7 was stored before key 2, so getting 2 first shows that the order comes from the keys
   // and not from insertion.
   for (auto it = status->helloWhenRequestIter(); it; ++it) order.push_back(it.key());
   EXPECT_EQ(order, (std::vector<Stp::InstanceId>{2, 7})) << "ordered by instance id";

   events.clear();
   // Leaves key 2 in place, so that the removal of all entries that follows has something to
   // remove and is announced.
   status->helloWhenRequestDel(7);
   status->helloWhenRequestDelAll();
   EXPECT_EQ(events, (Events{"request 7", "immediate", "all"}));
}

// Re-creating an entry with another constructor argument is refused with the
// framework's text, and the entry stays as it was.
TEST_F(EntityNotificationTest, RecreatingWithOtherConstructorArgumentIsNameInUse) {
   auto status = Kiv::make<Stp::StpiStatus>("Mst");
   auto portStatus = status->stpiPortStatusIs("Ethernet1", 12.5);
   auto msti = status->mstiStatusIs("Mst3", 3);
   // Listens to the tree alone, so the empty event list at the end speaks for the refused creation
   // nonce and not for the two entries under `status`.
   auto watcher = Kiv::make<TreeWatcher>(tree, &events);

   struct Case {
      const char* meaning;
      std::function<void()> recreate;
      const char* text;
   };
   // The text names the refused value first and the current one second, as in 13.25 against 12.5.
   const std::vector<Case> cases = {
       {"creation nonce", [&] { tree->mstiPortStatusIs("Ethernet1", 8); },
        "Reinstantiating the pointer interface where constructor parameter attribute "
        "_creationNonce has a different value of 8 than the current value of 0 not allowed"},
       {"creation time", [&] { status->stpiPortStatusIs("Ethernet1", 13.25); },
        "Reinstantiating the pointer interface where constructor parameter attribute "
        "_creationTime has a different value of 13.25 than the current value of 12.5 not "
        "allowed"},
       {"instance id", [&] { status->mstiStatusIs("Mst3", 4); },
        "Reinstantiating the pointer interface where constructor parameter attribute "
        "_instanceId has a different value of 4 than the current value of 3 not allowed"},
   };
   for (const auto& c : cases) {
      try {
         c.recreate();
         ADD_FAILURE() << c.meaning << ": no exception";
      } catch (const Kiv::NameInUseException& e) {
         EXPECT_STREQ(e.what(), c.text) << c.meaning;
      }
   }
   EXPECT_EQ(tree->mstiPortStatus("Ethernet1"), port);
   EXPECT_EQ(port->creationNonce(), 0u);
   EXPECT_EQ(status->stpiPortStatus("Ethernet1"), portStatus);
   EXPECT_EQ(status->mstiStatus("Mst3"), msti);
   EXPECT_EQ(msti->instanceId(), 3);
   EXPECT_TRUE(events.empty());
}

TEST_F(EntityNotificationTest, WalkSurvivesRemovalOfTheCurrentEntry) {
   // Seven new ports, which with the fixture's "Ethernet1" make the eight the walk has to visit.
   for (int i = 2; i <= 8; ++i) tree->mstiPortStatusIs(Kiv::format("Ethernet%d", i), 0);
   Events walked;
   for (auto it = tree->mstiPortStatusIter(); it; ++it) {
      walked.push_back(it.key());
      // The order in which the two arguments are evaluated is not fixed, so value() may be read
      // after the deletion. The iterator has to keep the entry it stands on and still find the
      // next one.
      EXPECT_EQ(tree->mstiPortStatusDel(it.key()), it.value());
   }
   EXPECT_EQ(walked.size(), 8u);
   EXPECT_EQ(tree->mstiPortStatusSize(), 0u);
}

TEST_F(EntityNotificationTest, WalkStartsAtAKeyOrAfterAnAbsentOne) {
   for (int i = 2; i <= 5; ++i) tree->mstiPortStatusIs(Kiv::format("Ethernet%d", i), 0);
   Events order;
   // The order of the names is not assumed but taken from a full walk, and the positions below are
   // compared with it.
   for (auto it = tree->mstiPortStatusIter(); it; ++it) order.push_back(it.key());
   ASSERT_EQ(order.size(), 5u);

   auto at = tree->mstiPortStatusIterAt(order[2]);
   ASSERT_TRUE(at);
   EXPECT_EQ(at.key(), order[2]);

   tree->mstiPortStatusDel(order[2]);
   // The key asked for is gone, so the iterator has to stand on the one that followed it,
   // order[3].
   auto after = tree->mstiPortStatusIterAt(order[2]);
   ASSERT_TRUE(after);
   EXPECT_EQ(after.key(), order[3]);
}

// A notifiee of the base class sees the base's attributes of a derived entity; the
// derived one sees both, and `version` arrives through the framework's onVersion.
struct ConfigBaseWatcher : Recorder<Stp::ConfigBase::NotifieeConst> {
   using Recorder::Recorder;
   void onVersion() override { record("base version"); }
   void onMaxAge() override { record("base maxAge"); }
};

// Has no onVersion, so the version change in the test below is recorded by the base watcher alone.
struct ConfigWatcher : Recorder<Stp::Config::NotifieeConst> {
   using Recorder::Recorder;
   void onMaxAge() override { record("config maxAge"); }
   void onBridgeName() override { record("config bridgeName"); }
};

TEST_F(EntityNotificationTest, BaseAttributesReachNotifieesOfBothLevels) {
   auto config = Kiv::make<Stp::Config>("config");
   // Registered before the derived watcher, which is why "base maxAge" comes ahead of "config
   // maxAge".
   auto base = Kiv::make<ConfigBaseWatcher>(config, &events);
   auto derived = Kiv::make<ConfigWatcher>(config, &events);
   config->maxAgeIs(6);
   config->bridgeNameIs("br0");
   config->versionIs(Stp::pvstVersion_);
   EXPECT_EQ(events, (Events{"base maxAge", "config maxAge", "config bridgeName", "base version"}));
   EXPECT_EQ(derived->notifier(), config);
   // The derived entity uses the framework's id for the version and does not number it anew.
   EXPECT_EQ(Stp::Config::versionAttrId, Kiv::Entity::versionAttrId);
}

TEST_F(EntityNotificationTest, WritableNotifieeReachesItsEntity) {
   auto hw = Kiv::make<Stp::Hw>("hw");
   auto portHw = hw->mstiHwIs("Cist")->mstiPortHwIs("Ethernet1");
   // Derives from Notifiee and not NotifieeConst, so notifier() gives an entity that can be
   // written to, as the call to activeIs needs.
   struct Writer : Stp::MstiPortHw::Notifiee {};
   auto writer = Kiv::make<Writer>();
   writer->notifierIs(portHw);
   writer->notifier()->activeIs(true);
   EXPECT_TRUE(portHw->active());
   EXPECT_EQ(hw->mstiHw("Cist")->mstiPortHw("Ethernet1"), portHw);
   // The removal returns the tree, and the port is looked up in that returned object. The second
   // removal finds no such entry and returns null.
   EXPECT_EQ(hw->mstiHwDel("Cist")->mstiPortHw("Ethernet1"), portHw)
       << "a removed tree keeps its ports";
   EXPECT_EQ(hw->mstiHwDel("Cist"), nullptr);
}

} // namespace
