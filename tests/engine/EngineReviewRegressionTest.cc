// Faults found in review of the tree-port machines, each with the network it shows in.
#include <gtest/gtest.h>

#include "tests/engine/MstiPortSmHarness.h"

namespace EngineTesting {
namespace {

constexpr Role root = MstiPortStatus::root_;
constexpr Role alternate = MstiPortStatus::alternate_;

class EngineReviewRegressionTest : public TreePortHarness {};

//   root bridge --- Ethernet1 [this bridge] Ethernet3 --- (forwarding, not agreed)
//   designated  --- Ethernet2 (alternate, gets a proposal)
// The proposal on the alternate port syncs the tree; the alternate port agrees as soon as
// the designated port's hardware has stopped forwarding (802.1Q-2005 ALTERNATE_AGREED),
// not only on the proposal the bridge on that segment repeats a hello time later.
TEST_F(EngineReviewRegressionTest, AlternatePortAgreesOnceTheTreeIsSynced) {
   for (InstanceId id : {cist, InstanceId(1)}) {
      SCOPED_TRACE(treeName(id));
      rebuild();
      rootPortIs(id, "Ethernet1");
      select(id, "Ethernet1", root);
      select(id, "Ethernet2", alternate);
      forwardingDesignated(id, "Ethernet3");
      settle();
      ackAll();
      ASSERT_EQ(st(id, "Ethernet1")->state(), Stp::forwarding_);
      ASSERT_EQ(st(id, "Ethernet2")->state(), Stp::discarding_);
      st(id, "Ethernet3")->agreedIs(false);
      st(id, "Ethernet3")->syncedIs(false);
      st(id, "Ethernet2")->agreeIs(false);

      st(id, "Ethernet2")->proposedIs(true);
      sm(id, "Ethernet2")->epochInc(1);
      settle();
      EXPECT_EQ(st(id, "Ethernet3")->state(), Stp::discarding_);
      EXPECT_FALSE(st(id, "Ethernet2")->agree()) << "Ethernet3's hardware still forwards";

      ackAll();
      EXPECT_TRUE(st(id, "Ethernet3")->synced());
      EXPECT_TRUE(st(id, "Ethernet2")->agree());
      EXPECT_FALSE(st(id, "Ethernet2")->proposed());
      EXPECT_EQ(st(id, "Ethernet2")->state(), Stp::discarding_);
   }
}

} // namespace
} // namespace EngineTesting
