// A bounded fuzz of the receive path: random and mutated frames through the real
// handlers of a running bridge. Whatever arrives, nothing crashes, reads past the
// frame (the sanitizer builds watch), leaves the epoch held or miscounts.
#include <gtest/gtest.h>

#include <random>

#include "tests/engine/MstPortSmFixture.h"

namespace {

using namespace EngineTesting;

class MstPortSmFuzzTest : public PortMachineFixture {
protected:
   void SetUp() override {
      PortMachineFixture::SetUp();
      config->bridgeAddrIs(Weln::EthAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0x01));
      status->mstpConfigNameIs("R1");
      bridgeIs({1, 2}, {"Ethernet1", "Ethernet2"});
      for (const char* p : {"Ethernet1", "Ethernet2"}) {
         stpiPortConfig(p)->vlanIdIs(10);
      }
      portsDesignated(Weln::EthAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0x01));
   }

   // Well-formed frames of every kind, to be mutated.
   std::vector<Bytes> seeds() const {
      std::vector<Bytes> out;
      NeighbourBpdu b;
      b.root = Stp::BridgeId(4096, 0, NeighbourBpdu::neighbour);
      b.flags = 0x7E;
      for (auto kind : {NeighbourBpdu::config, NeighbourBpdu::tcn, NeighbourBpdu::rst}) {
         b.kind = kind;
         out.push_back(b.frame());
         out.push_back(b.frame(true, 10));
         out.push_back(b.pvstFrame(10, false));
         out.push_back(b.pvstFrame(20, true));
      }
      b.kind = NeighbourBpdu::mst;
      b.configName = "R1";
      for (size_t n : {0, 1, 3}) {
         b.mstis.resize(n);
         for (size_t i = 0; i < n; ++i) {
            b.mstis[i].regionalRoot =
                Stp::BridgeId(4096, InstanceId(i + 1), NeighbourBpdu::neighbour);
         }
         out.push_back(b.frame());
      }
      return out;
   }
};

TEST_F(MstPortSmFuzzTest, RandomAndMutatedFramesLeaveTheBridgeSound) {
   std::mt19937 rng(20261227);
   auto pick = [&rng](size_t n) { return size_t(rng() % n); };
   const std::vector<Bytes> corpus = seeds();
   const char* ports[] = {"Ethernet1", "Ethernet2"};
   U64 frames[2] = {0, 0};
   for (int i = 0; i < 20000; ++i) {
      Bytes f;
      switch (pick(4)) {
      case 0: // random bytes
         f.resize(pick(160));
         for (U8& x : f) x = U8(rng());
         break;
      case 1: // a seed truncated
         f = corpus[pick(corpus.size())];
         f.resize(pick(f.size() + 1));
         break;
      case 2: // a seed with bytes changed, lengths included
         f = corpus[pick(corpus.size())];
         for (size_t k = 1 + pick(4); k--;) f[pick(f.size())] = U8(rng());
         break;
      default: // a seed with a random tail
         f = corpus[pick(corpus.size())];
         for (size_t k = pick(80); k--;) f.push_back(U8(rng()));
         break;
      }
      size_t p = pick(2);
      Weln::Pkt::Ptr pkt = Weln::globalPktManager()->newPkt(f.data(), f.size());
      ASSERT_TRUE(pkt);
      // Mostly as the packet access dispatches; sometimes straight to any handler,
      // which must hold up against a frame of another kind too.
      Stp::MstPortSm* sm = port(ports[p]);
      switch (pick(8)) {
      case 0: sm->handleStpConfigBpdu(pkt); break;
      case 1: sm->handleStpTcnBpdu(pkt); break;
      case 2: sm->handleRstBpdu(pkt); break;
      case 3: sm->handleMstBpdu(pkt); break;
      default: Sim::dispatchBpdu(sm, pkt); break;
      }
      ++frames[p];
      ASSERT_FALSE(mstSm()->epochIncRunning()) << "frame " << i;
      ASSERT_FALSE(mstSm()->epochIncCistOnly()) << "frame " << i;
      if (i % 500 == 0) advance(pick(30));
   }
   for (size_t p = 0; p < 2; ++p) {
      const Stp::PortCounters& c = port(ports[p])->counters();
      EXPECT_LE(U64(c.bpduRx()) + c.bpduHeaderDrop(), frames[p]) << ports[p];
      EXPECT_GT(c.bpduRx(), 0u) << ports[p];
      EXPECT_GT(c.bpduHeaderDrop(), 0u) << ports[p];
   }
}

} // namespace
