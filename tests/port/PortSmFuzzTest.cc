// A bounded seeded fuzz of the receive path of a running bridge (48 ports, the CIST and
// three MSTIs): random and mutated frames, IEEE and PVST, tagged and untagged, among
// setting changes and clock advances. Nothing may crash or trip the sanitizers, and the
// bridge's trees must stay consistent.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "tests/port/PortSmFuzzBridge.h"

namespace PortTesting {
namespace {

std::vector<Bytes> seedFrames() {
   std::vector<Bytes> seeds;
   for (auto kind :
        {NeighbourBpdu::config, NeighbourBpdu::tcn, NeighbourBpdu::rst, NeighbourBpdu::mst}) {
      NeighbourBpdu b;
      b.kind = kind;
      seeds.push_back(b.frame());
      seeds.push_back(b.frame(true, 0));
      seeds.push_back(b.frame(true, 20));
      seeds.push_back(b.pvstFrame(1, false));
      seeds.push_back(b.pvstFrame(10, true));
      seeds.push_back(b.pvstFrame(4095, true));
   }
   for (const char* file : {"config", "mst", "pvst-tagged-rst", "pvst-untagged", "rst", "tcn"}) {
      std::ifstream in(std::string(STP_TEST_DATA_DIR) + "/bpdu-corpus/" + file, std::ios::binary);
      Bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!f.empty()) seeds.push_back(f);
   }
   return seeds;
}

TEST(PortSmFuzzTest, RandomAndMutatedFramesLeaveTheBridgeSound) {
   PortSmFuzzBridge bridge(48, 3);
   const std::vector<Bytes> seeds = seedFrames();
   std::mt19937 rng(20261227);
   auto below = [&](size_t n) { return size_t(rng() % n); };
   Bytes in;
   for (int i = 0; i < 50000; ++i) {
      in.clear();
      in.push_back(U8(rng()));
      // Mostly frames as they are, now and then a setting, the clock, or a framing.
      U8 op = U8(rng());
      if (below(4) != 0) op &= 0xF8;
      in.push_back(op);
      if (below(3) == 0) {
         size_t len = below(120);
         for (size_t k = 0; k < len; ++k) in.push_back(U8(rng()));
      } else {
         Bytes f = seeds[below(seeds.size())];
         for (size_t m = below(4); m > 0 && !f.empty(); --m) {
            switch (below(4)) {
            case 0: f[below(f.size())] = U8(rng()); break;
            case 1: f.resize(below(f.size() + 1)); break;
            case 2: f.insert(f.begin() + below(f.size() + 1), U8(rng())); break;
            default: f[12 + below(2) < f.size() ? 12 + below(2) : 0] ^= U8(1 << below(8)); break;
            }
         }
         in.insert(in.end(), f.begin(), f.end());
      }
      bridge.input(in.data(), in.size());
      if (i % 256 == 255) bridge.settingsReset();
   }
   bridge.am()->advance(30.0);
   U64 handled = 0;
   for (const Kiv::String8& p : bridge.portNames()) handled += bridge.bpduRx(p);
   EXPECT_GT(handled, 2000u) << "the frames must reach the engine, not only the checks";
   for (const std::string& finding : bridge.inconsistencies()) ADD_FAILURE() << finding;
}

} // namespace
} // namespace PortTesting
