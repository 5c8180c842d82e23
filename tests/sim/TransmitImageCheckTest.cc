// Every BPDU the simulated bridges of this binary send, in every scenario and random
// network, is also packed from the mirrors and compared with the one the transmit image
// gave; a difference fails the test that sent it. Beyond the seeds the gates run, more
// random networks of each rapid version go through the check alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/MstPortSm.h"
#include "sim/RandomNetwork.h"
#include "sim/SupervisedBridge.h"
#include "testing/PlatformFixture.h"

namespace {

const bool checked = (Stp::transmitImageCheckedIs(true), true);

#ifdef __SANITIZE_ADDRESS__
constexpr U64 seeds = 2;
#else
constexpr U64 seeds = 10;
#endif

class TransmitImageCheckTest : public Testing::PlatformFixture {};

TEST_F(TransmitImageCheckTest, EveryBpduOfMoreRandomNetworksIsTheOneTheMirrorsGive) {
   struct Case {
      Sim::Version version;
      const char* features;
      U64 first;
   } cases[] = {
       {Sim::Version::rstp, "all", 100},
       {Sim::Version::mstp, "all", 100},
       {Sim::Version::mstp, "parallel,loopback,failures,priorities", 200},
   };
   for (const Case& c : cases) {
      const U64 checksBefore = Stp::transmitImageChecks();
      const U64 mismatchesBefore = Stp::transmitImageMismatches();
      for (U64 seed = c.first; seed < c.first + seeds; ++seed) {
         Sim::runRandomNetwork(seed, c.version, Sim::RandomShape::parse(c.features),
                               Sim::newSupervisedBridge);
         EXPECT_EQ(Stp::transmitImageMismatches(), mismatchesBefore)
             << "seed " << seed << " " << Sim::versionName(c.version) << " " << c.features;
      }
      EXPECT_GT(Stp::transmitImageChecks(), checksBefore + 1000 * seeds)
          << Sim::versionName(c.version) << " " << c.features;
   }
}

} // namespace
