// The hardware follower: which mirrors exist for the two trees it pairs, under immediate
// and deferred delivery, and what each mirror writes into its hardware-feedback entry.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "hardware/StpHwSm.h"
#include "testing/Captures.h"
#include "testing/ExceptionText.h"
#include "testing/PlatformFixture.h"

namespace {

using Bridging::Topology::TopoPortStatus;
using Bridging::Topology::TopoStatus;
using TopoState = Bridging::Topology::PortState;

// The order in which a hardware-feedback entry is written.
class HwWrites : public Stp::MstiPortHw::NotifieeConst {
public:
   // Attaches itself while it is built, so writes made before that are not recorded. The members
   // are initialized before this body runs, so a callback may append to the list from here on.
   explicit HwWrites(const Kiv::Ptr<Stp::MstiPortHw>& hw) {
      notifierIs(hw);
      isRegisteredNotifieeIs(true);
   }
   // Only the label is stored, since the order of the writes is what matters; the values are read
   // from the entry itself.
   void onActive() override { writes.push_back("active"); }
   void onPortState() override { writes.push_back("portState"); }
   std::vector<std::string> writes;
};

// Holds the two sides to be paired, the hardware entries and the topology status, and the follower
// between them. The follower is not started in SetUp, so that a test can first fill either side
// and choose what the follower finds.
class HwSmTest : public Testing::PlatformFixture {
public:
   // The base goes first, so that the entities are made on a platform that is already set up.
   void SetUp() override {
      PlatformFixture::SetUp();
      hw = Kiv::make<Stp::Hw>("hw");
      topo = Kiv::make<Bridging::Topology::Status>("status");
   }
   void TearDown() override {
      // The follower goes before the platform is torn down and while both sides still exist; the
      // fixture's own pointers to them last until the fixture is destroyed.
      follower = nullptr;
      PlatformFixture::TearDown();
   }

   // As the agent's creator builds it.
   void startFollower() {
      follower = Kiv::make<Stp::HwSm>(nullptr, hw, topo);
      // The first pass, which takes in all that is already on both sides. Until it has run,
      // notifications create nothing.
      follower->handleInitialized();
      follower->hasNotificationActiveIs(true);
   }
   // Creates the tree and the port as needed and otherwise returns what is there, so two calls for
   // one tree with different ports give one tree with two entries.
   Kiv::Ptr<Stp::MstiPortHw> portHw(const char* tree, const char* port) {
      return hw->mstiHwIs(tree)->mstiPortHwIs(port);
   }
   // Finds or creates the topology port and then writes its state. A call without a state sets an
   // existing port back to discarding.
   Kiv::Ptr<TopoPortStatus> portTopo(const char* tree, const char* port,
                                     TopoState state = Bridging::Topology::discarding_) {
      Kiv::Ptr<TopoPortStatus> p = topo->topoStatusIs(tree)->topoPortStatusIs(Weln::IntfId(port));
      p->stateIs(state);
      return p;
   }
   Stp::MstiPortHwSm* mirror(const char* tree, const char* port) const {
      Kiv::Ptr<Stp::MstiHwSm> t = follower->mstiHwSm(tree);
      return t ? t->mstiPortHwSm(port).ptr() : nullptr;
   }

   // The follower holds a tree follower exactly for the names on both sides, a mirror
   // exactly for the ports on both sides, each on the entities now there, and every
   // entry present is active exactly when it has a mirror.
   void expectExact() const {
      // Collects the names found on both sides; its size is compared at the end with the number of
      // tree followers.
      std::set<std::string> trees;
      // The walk goes over the hardware side only. A follower for a name outside it is not
      // visited, but it makes the count at the end too large. With hardware for Mst1 and Mst3 and
      // topology for Mst1 and Mst4, exactly one tree follower may exist.
      for (auto it = hw->mstiHwIter(); it; ++it) {
         Kiv::Ptr<TopoStatus> t = topo->topoStatus(it.key());
         Kiv::Ptr<Stp::MstiHwSm> sm = follower->mstiHwSm(it.key());
         if (!t) {
            EXPECT_EQ(sm, nullptr) << "tree " << it.key() << " has no topology";
            continue;
         }
         trees.insert(it.key());
         // Guards the dereferences below. A fatal failure leaves this helper only, and the calling
         // test goes on.
         ASSERT_NE(sm, nullptr) << "tree " << it.key();
         // Compares entities and not names, so a follower still holding a tree that was removed
         // and made again under the same name fails here.
         EXPECT_EQ(sm->mstiHw(), it.value()) << "tree " << it.key();
         EXPECT_EQ(sm->topoStatus(), t) << "tree " << it.key();
         std::set<std::string> ports;
         for (auto p = it.value()->mstiPortHwIter(); p; ++p) {
            // The two sides use different keys: the hardware entry is known by its name, the
            // topology port by an interface id made from that name.
            Kiv::Ptr<TopoPortStatus> tp = t->topoPortStatus(Weln::IntfId(p.key()));
            Kiv::Ptr<Stp::MstiPortHwSm> m = sm->mstiPortHwSm(p.key());
            // Checked before the split below, because it holds both ways: active with a topology
            // port, inactive without one.
            EXPECT_EQ(p.value()->active(), bool(tp)) << it.key() << " " << p.key();
            if (!tp) {
               EXPECT_EQ(m, nullptr) << it.key() << " " << p.key();
               continue;
            }
            ports.insert(p.key());
            ASSERT_NE(m, nullptr) << it.key() << " " << p.key();
            EXPECT_EQ(m->mstiPortHw(), p.value()) << it.key() << " " << p.key();
            EXPECT_EQ(m->topoPortStatus(), tp) << it.key() << " " << p.key();
            // The expected state goes through the library's own translation; the literal values of
            // that translation are checked in the first test below.
            EXPECT_EQ(p.value()->portState(), Stp::mstiPortHwPortState(tp->state()));
         }
         // Finds mirrors left over for ports that are no longer on both sides, which the loop
         // cannot meet.
         EXPECT_EQ(sm->mstiPortHwSms(), ports.size()) << "tree " << it.key();
      }
      EXPECT_EQ(follower->mstiHwSms(), trees.size());
   }

   Kiv::Ptr<Stp::Hw> hw;
   // The comparison in expectExact reads this pointer and hw, so a test that moves the follower to
   // another status must store that one here too.
   Kiv::Ptr<Bridging::Topology::Status> topo;
   Kiv::Ptr<Stp::HwSm> follower;
};

TEST_F(HwSmTest, TheTopologyPortStateIsTranslatedForTheTreePortMachine) {
   struct Case {
      const char* meaning;
      // A plain byte, so that values past the four named states can be fed in. Those must come out
      // as discarding, the state that lets no traffic through.
      U8 topologyState;
      Stp::PortState expected;
   } cases[] = {
       {"disabled", 0, Stp::discarding_},
       {"discarding", 1, Stp::discarding_},
       {"learning", 2, Stp::learning_},
       {"forwarding", 3, Stp::forwarding_},
       {"a state past the known ones", 4, Stp::discarding_},
       {"the largest value", 255, Stp::discarding_},
   };
   // Each row takes both ways a state can reach the entry: the copy made when the mirror is built,
   // and the notification of a later change.
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      auto entry = Kiv::make<Stp::MstiPortHw>("Ethernet1");
      auto status = Kiv::make<TopoPortStatus>("Ethernet1");
      status->stateIs(TopoState(c.topologyState));
      // Builds a mirror directly from an entry and a topology port, with no follower above it.
      auto m = Stp::MstiPortHwSm::MstiPortHwSmIs(nullptr, "Ethernet1", entry, status);
      EXPECT_TRUE(entry->active());
      EXPECT_EQ(entry->portState(), c.expected);
      // And again when the hardware moves there from forwarding.
      status->stateIs(Bridging::Topology::forwarding_);
      status->stateIs(TopoState(c.topologyState));
      EXPECT_EQ(entry->portState(), c.expected);
   }
}

TEST_F(HwSmTest, AMirrorMarksItsEntryActiveBeforeItCopiesTheFirstState) {
   auto entry = Kiv::make<Stp::MstiPortHw>("Ethernet1");
   auto status = Kiv::make<TopoPortStatus>("Ethernet1");
   // Set before the mirror exists, so the portState write seen below can only come from the
   // mirror's first copy.
   status->stateIs(Bridging::Topology::forwarding_);
   // Must be attached before the mirror is built, since both writes happen during that call.
   auto writes = Kiv::make<HwWrites>(entry);
   auto m = Stp::MstiPortHwSm::MstiPortHwSmIs(nullptr, "Ethernet1", entry, status);
   EXPECT_TRUE(m->initialized());
   // The comparison is exact: one write of each kind, active first. A repeated write fails as well
   // as the reverse order.
   EXPECT_EQ(writes->writes, (std::vector<std::string>{"active", "portState"}));
   EXPECT_EQ(entry->portState(), Stp::forwarding_);
}

TEST_F(HwSmTest, APreparedMirrorLeavesItsEntryInactiveButStillCopiesUntilItGoes) {
   auto entry = Kiv::make<Stp::MstiPortHw>("Ethernet1");
   auto status = Kiv::make<TopoPortStatus>("Ethernet1");
   status->stateIs(Bridging::Topology::learning_);
   auto m = Stp::MstiPortHwSm::MstiPortHwSmIs(nullptr, "Ethernet1", entry, status);
   // Clears active but does not detach the mirror, which lives on as long as m holds it.
   m->doPrepareToDie();
   EXPECT_FALSE(entry->active());
   // The last state stays in the entry, so a reader has to look at active to know whether the
   // state still counts.
   EXPECT_EQ(entry->portState(), Stp::learning_);
   status->stateIs(Bridging::Topology::forwarding_);
   EXPECT_EQ(entry->portState(), Stp::forwarding_);

   // Destroyed without being prepared, a mirror leaves its entry as it stands.
   auto other = Kiv::make<Stp::MstiPortHw>("Ethernet2");
   // Shares the topology port with the first mirror, which is still attached. That port is now
   // forwarding, so the new entry starts as forwarding.
   auto m2 = Stp::MstiPortHwSm::MstiPortHwSmIs(nullptr, "Ethernet2", other, status);
   // The last pointer goes without doPrepareToDie, so nothing clears active.
   m2 = nullptr;
   EXPECT_TRUE(other->active());
   // This change still reaches the first mirror, but must not reach the second entry.
   status->stateIs(Bridging::Topology::discarding_);
   EXPECT_EQ(other->portState(), Stp::forwarding_) << "a destroyed mirror must not write";
}

TEST_F(HwSmTest, ARepointedMirrorCopiesTheNewTopologyPortAtOnce) {
   auto entry = Kiv::make<Stp::MstiPortHw>("Ethernet1");
   auto first = Kiv::make<TopoPortStatus>("Ethernet1");
   // Both topology ports have the same name, so that only the entity tells them apart.
   auto second = Kiv::make<TopoPortStatus>("Ethernet1");
   second->stateIs(Bridging::Topology::forwarding_);
   auto m = Stp::MstiPortHwSm::MstiPortHwSmIs(nullptr, "Ethernet1", entry, first);
   EXPECT_EQ(entry->portState(), Stp::discarding_);
   // The new port does not change after this call, so its state can only arrive by a copy made
   // here.
   m->topoPortStatusIs(second);
   EXPECT_EQ(entry->portState(), Stp::forwarding_);
   // Learning differs from both states seen so far, so a registration left on the old port would
   // show in the entry.
   first->stateIs(Bridging::Topology::learning_);
   EXPECT_EQ(entry->portState(), Stp::forwarding_) << "the old topology port is not followed";
}

// Each script ends with the follower exact, whether each change is delivered at once, on
// the loop's next turn, or together with all the others in one coalesced delivery.
TEST_F(HwSmTest, ThePairingRuleKeepsExactlyThePairsOfBothSidesUnderEveryDelivery) {
   // The modes differ in when the queue runs: immediate has no deferral, eachDeferred runs it
   // after every step, and allCoalesced only after the last one, when the follower sees just the
   // end result.
   enum class Delivery { immediate, eachDeferred, allCoalesced };
   struct Script {
      const char* meaning;
      std::function<void(HwSmTest&)> before; // present when the follower starts
      std::vector<std::function<void(HwSmTest&)>> steps;
   };
   // The steps take the fixture as an argument instead of capturing entities, because hw and topo
   // are replaced for every run.
   std::vector<Script> scripts = {
       {"a tree's topology comes after its hardware entries",
        [](HwSmTest& t) {
           // Ends with hardware for Ethernet1 and Ethernet2 and topology for Ethernet1 and
           // Ethernet3, so only Ethernet1 gets a mirror and Ethernet2 stays inactive.
           t.portHw("Mst1", "Ethernet1");
           t.portHw("Mst1", "Ethernet2");
        },
        {[](HwSmTest& t) { t.portTopo("Mst1", "Ethernet1", Bridging::Topology::forwarding_); },
         [](HwSmTest& t) { t.portTopo("Mst1", "Ethernet3"); }}},
       {"hardware entries come after the topology",
        [](HwSmTest& t) { t.portTopo("Cist", "Ethernet1", Bridging::Topology::learning_); },
        {[](HwSmTest& t) { t.portHw("Cist", "Ethernet1"); },
         [](HwSmTest& t) { t.portHw("Cist", "Ethernet2"); }}},
       {"a port's topology status goes and comes back",
        [](HwSmTest& t) {
           t.portHw("Mst2", "Ethernet1");
           t.portTopo("Mst2", "Ethernet1");
        },
        {[](HwSmTest& t) {
            // When all is coalesced, the name is there both before and after, but with a new
            // entity behind it. A follower that compared only names would keep the mirror of the
            // old one.
            t.topo->topoStatus("Mst2")->topoPortStatusDel(Weln::IntfId("Ethernet1"));
         },
         [](HwSmTest& t) { t.portTopo("Mst2", "Ethernet1", Bridging::Topology::forwarding_); }}},
       {"a port's hardware entry goes and comes back",
        [](HwSmTest& t) {
           t.portHw("Mst2", "Ethernet1");
           t.portTopo("Mst2", "Ethernet1");
        },
        {[](HwSmTest& t) { t.hw->mstiHw("Mst2")->mstiPortHwDel("Ethernet1"); },
         [](HwSmTest& t) { t.portHw("Mst2", "Ethernet1"); }}},
       {"a whole tree's hardware goes",
        [](HwSmTest& t) {
           t.portHw("Mst1", "Ethernet1");
           t.portTopo("Mst1", "Ethernet1");
           // The second tree shows that removing the first leaves other pairs alone.
           t.portHw("Mst2", "Ethernet1");
           t.portTopo("Mst2", "Ethernet1");
        },
        {[](HwSmTest& t) { t.hw->mstiHwDel("Mst1"); }}},
       {"a whole tree's topology goes and comes back",
        [](HwSmTest& t) {
           t.portHw("Mst1", "Ethernet1");
           t.portTopo("Mst1", "Ethernet1");
        },
        {[](HwSmTest& t) { t.topo->topoStatusDel("Mst1"); },
         [](HwSmTest& t) { t.portTopo("Mst1", "Ethernet1", Bridging::Topology::learning_); }}},
       {"every topology goes at once",
        [](HwSmTest& t) {
           t.portHw("Cist", "Ethernet1");
           t.portTopo("Cist", "Ethernet1");
           t.portHw("Mst1", "Ethernet1");
           t.portTopo("Mst1", "Ethernet1");
        },
        {[](HwSmTest& t) { t.topo->topoStatusDelAll(); }}},
       {"names on one side only",
        [](HwSmTest& t) {
           // Starts with no pair at all. The step then gives Mst3 a topology that has only
           // Ethernet9, so a tree follower appears with no mirror in it.
           t.portHw("Mst3", "Ethernet1");
           t.portTopo("Mst4", "Ethernet1");
        },
        {[](HwSmTest& t) { t.portTopo("Mst3", "Ethernet9"); }}},
   };
   // Every script runs under every delivery, each time on a platform and entities of its own.
   for (Delivery delivery : {Delivery::immediate, Delivery::eachDeferred, Delivery::allCoalesced}) {
      for (const Script& s : scripts) {
         SCOPED_TRACE(std::string(s.meaning) + (delivery == Delivery::immediate ? " (immediate)"
                                                : delivery == Delivery::eachDeferred
                                                    ? " (each deferred)"
                                                    : " (all coalesced)"));
         Testing::resetPlatform();
         hw = Kiv::make<Stp::Hw>("hw");
         topo = Kiv::make<Bridging::Topology::Status>("status");
         // Runs before the follower starts, so this content is met by the first pass and not by
         // notifications.
         s.before(*this);
         startFollower();
         expectExact();
         // Deferral begins only now, after the starting pairs have been checked, so that it
         // affects the steps alone.
         am()->deferAllNotificationsIs(delivery != Delivery::immediate);
         // Entries removed along the way, to see that their mirrors let go of them.
         std::vector<Kiv::Ptr<Stp::MstiPortHw>> held;
         for (auto it = hw->mstiHwIter(); it; ++it) {
            for (auto p = it.value()->mstiPortHwIter(); p; ++p) held.push_back(p.value());
         }
         for (const auto& step : s.steps) {
            step(*this);
            if (delivery == Delivery::eachDeferred) am()->runPending();
         }
         // Delivers what is still queued, which in the coalesced mode is the outcome of all the
         // steps.
         am()->runPending();
         am()->deferAllNotificationsIs(false);
         expectExact();
         for (const auto& entry : held) {
            // An entry removed by itself has no parent. One that went with its whole tree may
            // still have it, so the tree is looked up again by name in the current hardware.
            Kiv::Entity* parent = entry->parent();
            Kiv::Ptr<Stp::MstiHw> tree = parent ? hw->mstiHw(parent->name()) : nullptr;
            // Compares the entity: a new entry under the same name does not count as the held one.
            // In the script where a port's entry comes back, the held entry is therefore not
            // present and must be inactive.
            bool present = tree && tree->mstiPortHw(entry->name()) == entry;
            if (!present) {
               EXPECT_FALSE(entry->active()) << entry->name() << " was removed";
            }
         }
         // Released before the next run resets the platform.
         follower = nullptr;
      }
   }
}

// A follower pointed at another topology status follows that one, tree by tree and
// port by port: nothing stays paired with the status it left.
TEST_F(HwSmTest, ARepointedFollowerPairsWithTheNewTopologyStatusAtOnce) {
   Kiv::Ptr<Stp::MstiPortHw> kept = portHw("Mst1", "Ethernet1");
   Kiv::Ptr<Stp::MstiPortHw> dropped = portHw("Mst2", "Ethernet1");
   portTopo("Mst1", "Ethernet1");
   portTopo("Mst2", "Ethernet1");
   startFollower();
   // Keeping the old tree follower alive means that its address cannot be reused, so the later
   // comparison of pointers is sound.
   Kiv::Ptr<Stp::MstiHwSm> oldTree = follower->mstiHwSm("Mst1");
   auto other = Kiv::make<Bridging::Topology::Status>("other");
   // The new status has Mst1 only and in another state, so one tree must be paired anew and the
   // other let go.
   other->topoStatusIs("Mst1")
       ->topoPortStatusIs(Weln::IntfId("Ethernet1"))
       ->stateIs(Bridging::Topology::forwarding_);
   follower->brTopoStatusIs(other);
   // expectExact compares with the fixture's status, which must now be the new one.
   topo = other;
   expectExact();
   EXPECT_NE(follower->mstiHwSm("Mst1"), oldTree) << "the tree follower of the old status stays";
   EXPECT_EQ(kept->portState(), Stp::forwarding_);
   EXPECT_FALSE(dropped->active());
}

TEST_F(HwSmTest, NotificationsBeforeTheFirstPassChangeNothingAndTheFirstPassTakesAllIn) {
   follower = Kiv::make<Stp::HwSm>(nullptr, hw, topo);
   // Notifications are on but the first pass has not run, the reverse of the order in
   // startFollower.
   follower->hasNotificationActiveIs(true);
   Kiv::Ptr<Stp::MstiPortHw> entry = portHw("Mst1", "Ethernet1");
   portTopo("Mst1", "Ethernet1", Bridging::Topology::forwarding_);
   EXPECT_EQ(follower->mstiHwSms(), 0u);
   EXPECT_FALSE(entry->active());
   // The pass reads what both sides hold now, so nothing is lost by having ignored the earlier
   // notifications.
   follower->handleInitialized();
   expectExact();
   EXPECT_EQ(entry->portState(), Stp::forwarding_);
}

TEST_F(HwSmTest, ReleasingTheFollowerLeavesEveryEntryAsItStands) {
   Kiv::Ptr<Stp::MstiPortHw> entry = portHw("Mst1", "Ethernet1");
   Kiv::Ptr<TopoPortStatus> status = portTopo("Mst1", "Ethernet1", Bridging::Topology::learning_);
   startFollower();
   // Releasing the follower is not the same as removing a pair: the entries are not marked
   // inactive, and they keep their last state.
   follower = nullptr;
   EXPECT_TRUE(entry->active());
   EXPECT_EQ(entry->portState(), Stp::learning_);
   status->stateIs(Bridging::Topology::forwarding_);
   EXPECT_EQ(entry->portState(), Stp::learning_);
}

TEST_F(HwSmTest, AChildWithOtherEntitiesUnderItsNameIsRefused) {
   portHw("Mst1", "Ethernet1");
   portTopo("Mst1", "Ethernet1");
   startFollower();
   // Same name as the tree already followed, but another entity, which is what the call has to
   // refuse.
   auto otherHw = Kiv::make<Stp::MstiHw>("Mst1");
   std::string text = Testing::exceptionText<Kiv::NameInUseException>(
       [&] { follower->mstiHwSmIs(nullptr, "Mst1", otherHw, topo->topoStatus("Mst1")); });
   // Searching backwards from position 0 can match only at the start, so this tests a prefix; the
   // text after it names values that differ from run to run.
   EXPECT_EQ(text.rfind("Reinstantiating the pointer interface where constructor parameter "
                        "attribute _mstiHw has a different value of ",
                        0),
             0u)
       << text;
   Kiv::Ptr<Stp::MstiHwSm> tree = follower->mstiHwSm("Mst1");
   auto otherTopo = Kiv::make<TopoPortStatus>("Ethernet1");
   text = Testing::exceptionText<Kiv::NameInUseException>([&] {
      // The hardware entry is the one already in use, so the topology port is the only difference
      // and must be the attribute named.
      tree->mstiPortHwSmIs(nullptr, "Ethernet1", hw->mstiHw("Mst1")->mstiPortHw("Ethernet1"),
                           otherTopo);
   });
   EXPECT_NE(text.find("attribute _topoPortStatus has a different value of "), std::string::npos)
       << text;
   EXPECT_NE(text.find(" not allowed"), std::string::npos) << text;
   // The same entities again: the existing child.
   EXPECT_EQ(follower->mstiHwSmIs(nullptr, "Mst1", hw->mstiHw("Mst1"), topo->topoStatus("Mst1")),
             tree);
}

TEST_F(HwSmTest, TheFollowerTracesItsDecisionsOnStpHw) {
   // Set up before the follower starts, so that its first traces are captured too.
   Testing::TraceCapture traces("StpHw/0-9");
   portHw("Mst1", "Ethernet1");
   startFollower();
   portTopo("Mst1", "Ethernet1", Bridging::Topology::forwarding_);
   // Called by hand to reach two decisions: Mst1 already has its tree follower, and Mst9 is on
   // neither side.
   follower->handleMstiHw("Mst1");
   follower->handleMstiHw("Mst9");
   // The port goes before its tree, so that its mirror's removal is traced apart from that of the
   // tree follower.
   hw->mstiHw("Mst1")->mstiPortHwDel("Ethernet1");
   hw->mstiHwDel("Mst1");
   for (const char* text : {
            "Creating MstiHwSm for MstiHw Mst1",
            "Creating MstiPortHwSm for MstiPortHw Ethernet1",
            "MstiPortHwSm: setting port Ethernet1 to state forwarding_",
            "MstiHwSm exists for MstiHw Mst1",
            "MstiHwSm does not exist for MstiHw Mst9",
            "Deleting MstiPortHwSm for MstiPortHw Ethernet1",
            "MstiPortHwSm::doPrepareToDie: tearing down Ethernet1",
            "Deleting MstiHwSm for MstiHw Mst1",
            "MstiHwSm::doPrepareToDie: notifying MstiHwPortSm of teardown",
            "void Stp::MstiPortHwSm::handlePortState()",
        }) {
      // Looks for each text anywhere in the capture, so the list does not fix the order of the
      // traces.
      EXPECT_TRUE(traces.contains(text)) << text;
   }
}

} // namespace
