// Configuration written in any order, with frames between the writes, against what the
// configuration asks for (sim/ConfigFuzz.h): a fixed set of seeds, each a random sequence
// of operations, so that every run is the same.
//
//        M (MSTP, D's region)
//     1 / \ 2
//    1 /   \ 2
//       D        D.3 --- P.1 (PVST)   D.4 --- R.1 (RSTP)
#include <gtest/gtest.h>

#include "sim/ConfigFuzz.h"
#include "testing/PlatformFixture.h"

namespace {

class ConfigFuzzTest : public Testing::PlatformFixture, public ::testing::WithParamInterface<U64> {
protected:
   void expectSound(Sim::ConfigOrders orders) {
      std::vector<U8> bytes = Sim::configFuzzBytes(GetParam(), 4 * 40);
      Sim::ConfigFuzzResult r = Sim::runConfigFuzz(bytes.data(), bytes.size(), 256, orders);
      EXPECT_TRUE(r.ok()) << "seed " << GetParam() << ", after step " << r.failedStep << ":\n"
                          << r.text();
      EXPECT_EQ(r.steps.size(), bytes.size() / 4) << "seed " << GetParam();
   }
};
class OrdinaryConfigFuzzTest : public ConfigFuzzTest {};

// Regression: stopped trees, instance sets and families stayed registered with the port
// and interface machines (freed machines reached by the next BPDU), trees came back without
// their ports, removed entries kept running and stayed published, and configuration
// reached assertions.
TEST_P(ConfigFuzzTest, EveryStepKeepsTheMachinesToWhatTheConfigurationAsksFor) {
   expectSound(Sim::ConfigOrders::any);
}

// The checks themselves on the orders the configuration side keeps: links, err-disable,
// tree ports of running trees, settings, restart, switchover and frames.
TEST_P(OrdinaryConfigFuzzTest, EveryStepKeepsTheMachinesToWhatTheConfigurationAsksFor) {
   expectSound(Sim::ConfigOrders::ordinary);
}

// Forty operations a seed: under a second, some seconds under the sanitizers.
INSTANTIATE_TEST_SUITE_P(Seeds, ConfigFuzzTest, ::testing::Range<U64>(1, 13));
INSTANTIATE_TEST_SUITE_P(Seeds, OrdinaryConfigFuzzTest, ::testing::Range<U64>(1, 5));

} // namespace
