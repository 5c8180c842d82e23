// The host follows the agent's status down to every tree port and looks, each turn, only at
// the tree ports the agent changed, added or removed: here against a status built by hand.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>

#include "host/TreePortFollower.h"
#include "testing/PlatformFixture.h"

namespace {

using Host::TreePortFollower;

// Two PVST-like instance sets of one tree each and one set of two trees, each tree on the
// ports e1 and e2:
//
//     Vl1: Vl1 {e1, e2}    Vl2: Vl2 {e1, e2}    Mst: Cist {e1, e2}, Msti1 {e1, e2}
class TreePortFollowerTest : public Testing::PlatformFixture {
public:
   // A tree port looked at: its tree, its port, whether its status is still there.
   typedef std::tuple<std::string, std::string, bool> Look;

   void SetUp() override {
      PlatformFixture::SetUp();
      status = statusMade();
      follower.statusIs(status);
      taken();
   }
   static Kiv::Ptr<Stp::Status> statusMade() {
      auto status = Kiv::make<Stp::Status>("status");
      for (const char* set : {"Vl1", "Vl2"}) treeMade(status->stpiStatusIs(set), set, 1);
      Kiv::Ptr<Stp::StpiStatus> mst = status->stpiStatusIs("Mst");
      treeMade(mst, "Cist", 0);
      treeMade(mst, "Msti1", 1);
      return status;
   }
   static void treeMade(const Kiv::Ptr<Stp::StpiStatus>& set, const char* name, U16 instance) {
      Kiv::Ptr<Stp::MstiStatus> tree = set->mstiStatusIs(name, Stp::InstanceId(instance));
      for (const char* port : {"e1", "e2"}) tree->mstiPortStatusIs(port, 0);
   }
   Kiv::Ptr<Stp::MstiPortStatus> treePort(const char* set, const char* tree, const char* port) {
      return status->stpiStatus(set)->mstiStatus(tree)->mstiPortStatus(port);
   }
   // What the follower lists now, emptied.
   std::multiset<Look> taken() {
      std::multiset<Look> looks;
      follower.listedTake([&](TreePortFollower::TreePort& t) {
         looks.insert({t.tree, t.port, bool(t.status)});
      });
      return looks;
   }

   Kiv::Ptr<Stp::Status> status;
   TreePortFollower follower;
};

struct ChangeCase {
   const char* name;
   std::function<void(TreePortFollowerTest&)> change;
   std::multiset<std::tuple<std::string, std::string, bool>> listed;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class TreePortFollowerChangeTest : public TreePortFollowerTest,
                                   public ::testing::WithParamInterface<ChangeCase> {};

// What a turn looks at after each kind of change, each tree port once.
TEST_P(TreePortFollowerChangeTest, ListsWhatChangedOnce) {
   GetParam().change(*this);
   EXPECT_EQ(taken(), GetParam().listed);
   EXPECT_TRUE(taken().empty()) << "listed twice";
   // What went is forgotten once looked at: the rest stays followed.
   size_t present = 0;
   follower.forEach([&](TreePortFollower::TreePort& t) { present += t.status ? 1 : 0; });
   EXPECT_EQ(present, follower.size());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TreePortFollowerChangeTest,
    ::testing::Values(
        ChangeCase{"HelloRoundTouchingOnlyProtocolVariables",
                   [](TreePortFollowerTest& t) {
                      auto p = t.treePort("Vl1", "Vl1", "e1");
                      p->proposingIs(true);
                      p->agreedIs(true);
                      p->transitionsToForwardingCountIs(3);
                      p->msgPriorityIs(Stp::PriorityVector());
                      p->infoIsIs(Stp::MstiPortStatus::infoReceived_);
                   },
                   {}},
        ChangeCase{"StateRoleAndFlushOfOneTreePort",
                   [](TreePortFollowerTest& t) {
                      auto p = t.treePort("Vl1", "Vl1", "e1");
                      p->stateIs(Stp::forwarding_);
                      p->roleIs(Stp::MstiPortStatus::root_);
                      p->fdbFlushIs(1);
                      t.treePort("Mst", "Msti1", "e2")->fdbFlushIs(4);
                   },
                   {{"Vl1", "e1", true}, {"Msti1", "e2", true}}},
        ChangeCase{"TreePortAddedAndRemoved",
                   [](TreePortFollowerTest& t) {
                      t.status->stpiStatus("Vl2")->mstiStatus("Vl2")->mstiPortStatusIs("e3", 0);
                      t.status->stpiStatus("Vl1")->mstiStatus("Vl1")->mstiPortStatusDel("e2");
                   },
                   {{"Vl2", "e3", true}, {"Vl1", "e2", false}}},
        ChangeCase{"TreePortRemovedAndMadeAgainBeforeTheTurn",
                   [](TreePortFollowerTest& t) {
                      auto tree = t.status->stpiStatus("Vl1")->mstiStatus("Vl1");
                      tree->mstiPortStatusDel("e1");
                      tree->mstiPortStatusIs("e1", 1);
                   },
                   {{"Vl1", "e1", true}}},
        ChangeCase{
            "TreeRemovedFromItsSet",
            [](TreePortFollowerTest& t) { t.status->stpiStatus("Mst")->mstiStatusDel("Msti1"); },
            {{"Msti1", "e1", false}, {"Msti1", "e2", false}}},
        ChangeCase{"SetRemoved",
                   [](TreePortFollowerTest& t) { t.status->stpiStatusDel("Vl2"); },
                   {{"Vl2", "e1", false}, {"Vl2", "e2", false}}},
        ChangeCase{"EveryTreePortOfATreeCleared",
                   [](TreePortFollowerTest& t) {
                      t.status->stpiStatus("Vl2")->mstiStatus("Vl2")->mstiPortStatusDelAll();
                   },
                   {{"Vl2", "e1", false}, {"Vl2", "e2", false}}},
        ChangeCase{"EveryTreeOfASetCleared",
                   [](TreePortFollowerTest& t) { t.status->stpiStatus("Mst")->mstiStatusDelAll(); },
                   {{"Cist", "e1", false},
                    {"Cist", "e2", false},
                    {"Msti1", "e1", false},
                    {"Msti1", "e2", false}}},
        ChangeCase{"EverySetCleared",
                   [](TreePortFollowerTest& t) {
                      t.status->stpiStatusDelAll();
                      TreePortFollowerTest::treeMade(t.status->stpiStatusIs("Vl1"), "Vl1", 1);
                   },
                   {{"Vl1", "e1", true},
                    {"Vl1", "e2", true},
                    {"Vl2", "e1", false},
                    {"Vl2", "e2", false},
                    {"Cist", "e1", false},
                    {"Cist", "e2", false},
                    {"Msti1", "e1", false},
                    {"Msti1", "e2", false}}},
        ChangeCase{"StatusReplacedByOneWithATreeLess",
                   [](TreePortFollowerTest& t) {
                      t.status = TreePortFollowerTest::statusMade();
                      t.status->stpiStatusDel("Vl2");
                      t.follower.statusIs(t.status);
                   },
                   {{"Vl1", "e1", true},
                    {"Vl1", "e2", true},
                    {"Vl2", "e1", false},
                    {"Vl2", "e2", false},
                    {"Cist", "e1", true},
                    {"Cist", "e2", true},
                    {"Msti1", "e1", true},
                    {"Msti1", "e2", true}}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// A tree port's status replaced while it was out of the list is the one looked at, and
// state changes of the former one no longer list it.
TEST_F(TreePortFollowerTest, FollowsTheStatusThatReplacedATreePorts) {
   auto tree = status->stpiStatus("Vl1")->mstiStatus("Vl1");
   Kiv::Ptr<Stp::MstiPortStatus> former = tree->mstiPortStatusDel("e1");
   Kiv::Ptr<Stp::MstiPortStatus> now = tree->mstiPortStatusIs("e1", 1);
   follower.listedTake(
       [&](TreePortFollower::TreePort& t) { EXPECT_EQ(t.status.ptr(), now.ptr()); });
   former->stateIs(Stp::forwarding_);
   EXPECT_TRUE(taken().empty());
   now->stateIs(Stp::forwarding_);
   EXPECT_EQ(taken(), std::multiset<Look>({{"Vl1", "e1", true}}));
}

// A tree port listed again by the host (what it programmed no longer holds) is looked at
// on the next turn, whether or not the agent changed it.
TEST_F(TreePortFollowerTest, ListedAgainByTheHost) {
   TreePortFollower::TreePort* t = follower.treePort("Cist", "e2");
   ASSERT_TRUE(t);
   EXPECT_EQ(t->instance, 0);
   EXPECT_EQ(follower.treePort("Msti1", "e1")->instance, 1);
   follower.listedIs(*t);
   follower.listedIs(*t);
   EXPECT_EQ(taken(), std::multiset<Look>({{"Cist", "e2", true}}));
}

} // namespace
