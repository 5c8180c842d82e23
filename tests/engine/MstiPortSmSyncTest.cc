// The tree's out-of-sync and re-root lists that each tree port keeps for its own entry,
// and allSynced decided from them.
#include <gtest/gtest.h>

#include "tests/engine/MstiPortSmHarness.h"

namespace EngineTesting {
namespace {

// The fixture adds no state of its own, so everything the tests touch comes from TreePortHarness.
// In these tests st() gives a port's flags in one tree, sm() its state machine there, and tree()
// the lists kept for that tree.
class MstiPortSmSyncTest : public TreePortHarness {};

constexpr Role root = MstiPortStatus::root_;
constexpr Role alternate = MstiPortStatus::alternate_;
constexpr Role designated = MstiPortStatus::designated_;
constexpr Role backup = MstiPortStatus::backup_;
constexpr Role master = MstiPortStatus::master_;
constexpr Role disabled = MstiPortStatus::disabled_;

TEST_F(MstiPortSmSyncTest, AllSyncedAsEachPortOfTheTreeSeesIt) {
   // Each value other than none breaks one precondition of allSynced on one port, after every port
   // has been set up as selected, in its selected role and without updtInfo.
   enum Spoiler { none, notSelected, roleNotSelectedRole, updtInfo };
   // clang-format off
   struct Case {
      const char* meaning;
      Role roles[3];
      // The arrays follow the order of threePorts, so the same index gives a port's role, its
      // synced flag and the answer expected from it.
      bool synced[3];
      Spoiler spoiler;  // applied to Ethernet2
      bool expected[3];
   } cases[] = {
      {"every port synced", {root, alternate, designated}, {1, 1, 1}, none, {1, 1, 1}},
      {"only the root port unsynced: enough for root and alternate ports",
       {root, alternate, designated}, {0, 1, 1}, none, {1, 1, 0}},
      {"only one designated port unsynced: enough for that port alone",
       {root, designated, designated}, {1, 0, 1}, none, {0, 1, 0}},
      {"only one master port unsynced: enough for that port alone",
       {root, master, alternate}, {1, 0, 1}, none, {0, 1, 0}},
      {"two ports unsynced", {root, designated, alternate}, {0, 0, 1}, none, {0, 0, 0}},
      {"disabled and backup ports are never all synced", {designated, backup, disabled},
       {1, 1, 1}, none, {1, 0, 0}},
      {"a port not selected", {root, alternate, designated}, {1, 1, 1}, notSelected, {0, 0, 0}},
      {"a port whose role is not its selected role", {root, alternate, designated}, {1, 1, 1},
       roleNotSelectedRole, {0, 0, 0}},
      {"a port with updtInfo", {root, alternate, designated}, {1, 1, 1}, updtInfo, {0, 0, 0}},
   };
   // clang-format on
   for (const auto& c : cases) {
      SCOPED_TRACE(c.meaning);
      for (size_t i = 0; i < 3; ++i) {
         MstiPortStatus* s = st(1, threePorts[i]);
         s->roleIs(c.roles[i]);
         s->selectedRoleIs(c.roles[i]);
         // The ports are kept from one case to the next, so selected and updtInfo are put back
         // here. Otherwise a spoiler from an earlier case would still make every later answer
         // false.
         s->selectedIs(true);
         s->updtInfoIs(false);
         s->syncedIs(c.synced[i]);
      }
      MstiPortStatus* spoilt = st(1, "Ethernet2");
      if (c.spoiler == notSelected) spoilt->selectedIs(false);
      // Ethernet2 is an alternate port in this case, so root as its selected role gives the
      // mismatch.
      if (c.spoiler == roleNotSelectedRole) spoilt->selectedRoleIs(root);
      if (c.spoiler == updtInfo) spoilt->updtInfoIs(true);
      for (size_t i = 0; i < 3; ++i) {
         // Take root, alternate, designated with synced 0, 1, 1. The root port and the alternate
         // port disregard the root port's flag and answer true, while the designated port
         // disregards only its own and answers false. A spoiler on Ethernet2 turns the answer
         // false for all three ports, not just for Ethernet2.
         EXPECT_EQ(sm(1, threePorts[i])->allSynced(), c.expected[i]) << threePorts[i];
      }
   }
}

TEST_F(MstiPortSmSyncTest, ListsFollowTheFlagsWhenTheirNotificationIsDelivered) {
   MstiPortStatus* s = st(2, "Ethernet3");
   ASSERT_TRUE(tree(2)->outOfSyncPort("Ethernet3"));
   // Deferring opens a gap between the flag change and the list update, in which the lists still
   // show the old membership.
   am()->deferAllNotificationsIs(true);
   s->syncedIs(true);
   s->selectedIs(true);
   EXPECT_TRUE(tree(2)->outOfSyncPort("Ethernet3")) << "not delivered yet";
   EXPECT_TRUE(tree(2)->alsoOutOfSyncPort("Ethernet3"));
   am()->runPending();
   EXPECT_FALSE(tree(2)->outOfSyncPort("Ethernet3"));
   EXPECT_FALSE(tree(2)->alsoOutOfSyncPort("Ethernet3"));
   // The port is still selected, so losing synced alone is enough to bring it back to the list.
   s->syncedIs(false);
   am()->runPending();
   // The entry found is the port's own state machine, not a copy or another port's.
   EXPECT_EQ(tree(2)->outOfSyncPort("Ethernet3").ptr(), sm(2, "Ethernet3"));
}

// The last port to get synced wakes the other ports whose transitions wait for allSynced,
// and only those: a port that has agreed (and has no proposal to answer) has nothing to do.
TEST_F(MstiPortSmSyncTest, TheLastPortToGetSyncedWakesThePortsWaitingForAllSynced) {
   // clang-format off
   struct Case {
      const char* meaning;
      // Role and flags are those of Ethernet2, the port that waits while Ethernet3 gets synced.
      Role role;
      bool agree;
      // For a designated port that has agreed, this flag decides: with a proposal it is woken,
      // without one it is not. The alternate port that agreed stays asleep even with a proposal.
      bool proposed;
      // The two master rows differ only here: not yet forwarding wakes the port, forwarding does
      // not.
      bool forward;
      bool woken;
   } cases[] = {
      {"a root port still to agree", root, false, false, true, true},
      {"a root port that agreed", root, true, false, true, false},
      {"an alternate port still to agree", alternate, false, false, false, true},
      {"an alternate port that agreed", alternate, true, true, false, false},
      {"a designated port still to agree", designated, false, false, true, true},
      {"a designated port with a proposal to answer", designated, true, true, true, true},
      {"a designated port that agreed", designated, true, false, true, false},
      {"a master port still to forward", master, true, false, false, true},
      {"a master port that agreed and forwards", master, true, false, true, false},
      {"a backup port", backup, false, false, false, false},
   };
   // clang-format on
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      // With the epoch held, a wake only lists.
      Stp::EpochHold hold(mstSm());
      for (const Kiv::String8& p : threePorts) {
         MstiPortStatus* s = st(1, p);
         s->roleIs(designated);
         s->selectedRoleIs(designated);
         s->selectedIs(true);
         s->updtInfoIs(false);
         // Ethernet3 is left as the one unsynced port, so that its change below is the one that
         // completes the tree.
         s->syncedIs(p != "Ethernet3");
      }
      MstiPortStatus* waiter = st(1, "Ethernet2");
      waiter->roleIs(c.role);
      waiter->selectedRoleIs(c.role);
      waiter->agreeIs(c.agree);
      waiter->proposedIs(c.proposed);
      waiter->forwardIs(c.forward);
      // The setup itself may have listed ports. Both the tree's list and each port's mark are
      // cleared, since a leftover would pass for a wake in the rows that expect none.
      tree(1)->outOfDatePortDelAll();
      for (const Kiv::String8& p : threePorts) sm(1, p)->outOfDateIs(false);
      st(1, "Ethernet3")->syncedIs(true);
      EXPECT_EQ(listed(1, "Ethernet2"), c.woken);
   }
}

// The root port's re-rooted condition reads every other port's rrWhile: each port that
// retires from re-rooting may be the last recent root, so each wakes the root port.
TEST_F(MstiPortSmSyncTest, EveryPortLeavingTheReRootListBesidesTheRootPortWakesIt) {
   rootPortIs(1, "Ethernet1");
   for (const Kiv::String8& p : threePorts) st(1, p)->reRootIs(true);
   EXPECT_EQ(tree(1)->reRootPorts(), 3u);
   // Whatever the setup made pending has to be dealt with first, so that the checks below see only
   // the effect of a port leaving the list.
   settle();

   // The root port is woken although Ethernet3 is still on the list: the wake does not wait for
   // the condition to become true.
   st(1, "Ethernet2")->reRootIs(false);
   EXPECT_EQ(tree(1)->reRootPorts(), 2u);
   EXPECT_TRUE(listed(1, "Ethernet1"));
   tree(1)->outOfDatePortDelAll();
   sm(1, "Ethernet1")->outOfDateIs(false);
   st(1, "Ethernet1")->reRootIs(false);
   EXPECT_FALSE(listed(1, "Ethernet1")) << "the root port's own retiring wakes nobody";
   // Ethernet1 goes back on the list beside Ethernet3, so that Ethernet3's leaving takes the count
   // from 2 to 1.
   st(1, "Ethernet1")->reRootIs(true);

   st(1, "Ethernet3")->reRootIs(false);
   EXPECT_EQ(tree(1)->reRootPorts(), 1u);
   EXPECT_TRUE(listed(1, "Ethernet1")) << "the root port is re-rooted now";
   // The one entry left is the root port's own, which does not count against it.
   EXPECT_TRUE(tree(1)->noOtherReRootPort(sm(1, "Ethernet1")));

   // Without a root port nobody is woken.
   settle();
   rootPortIs(1, "");
   // Ethernet2 left the list earlier, so it must join again before it can leave.
   st(1, "Ethernet2")->reRootIs(true);
   st(1, "Ethernet2")->reRootIs(false);
   EXPECT_FALSE(listed(1, "Ethernet1"));
}

} // namespace
} // namespace EngineTesting
