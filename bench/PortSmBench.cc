// One received frame through the whole receive path of a bridge with the CIST and 64
// MSTIs over 48 ports: the packet access's readable notification on the activity loop,
// the checks and guards, the dispatch, the engine's handler and epoch, and whatever the
// bridge sends in reply. For a BPDU that repeats what the port knows (an RST BPDU, and an
// MST BPDU with a message for every MSTI), for one that
// changes the root each time, and for frames that are dropped before the engine: over
// the rate limit, on a BPDU-guard port, too short.
#include <benchmark/benchmark.h>

#include "tests/port/PortSmFuzzBridge.h"

namespace {

using PortTesting::Bytes;
using PortTesting::NeighbourBpdu;

constexpr unsigned portCount = 48;
constexpr unsigned mstiCount = 64;

class BenchBridge : public PortTesting::PortSmFuzzBridge {
public:
   BenchBridge() : PortSmFuzzBridge(portCount, mstiCount) {}
   // The frame arrives on the port and the loop runs until it is quiet.
   void receive(const Kiv::String8& port, const Bytes& frame) {
      pam(port)->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
      am()->runPending();
   }
   using PortSmFuzzBridge::config;
   using PortSmFuzzBridge::mstiPortStatus;
   using PortSmFuzzBridge::status;
   Stp::BridgeId cistRoot() { return stpiStatus()->cistRoot(); }
};

// A neighbour's BPDU through its port 128.1, naming a root better than the bridge.
NeighbourBpdu rootBpdu(U8 rootAddr) {
   NeighbourBpdu b;
   b.root = Stp::BridgeId(4096, 0, Weln::EthAddr::fromU64(rootAddr));
   b.rootPathCost = 20000;
   b.bridge = Stp::BridgeId(8192, 0, NeighbourBpdu::neighbour);
   return b;
}

void BM_ReceiveRepeatedBpdu(benchmark::State& state) {
   BenchBridge bridge;
   const Bytes frame = rootBpdu(0x01).frame();
   bridge.receive("Ethernet1", frame);
   for (auto _ : state) bridge.receive("Ethernet1", frame);
   if (bridge.bpduRx("Ethernet1") < state.iterations()) state.SkipWithError("not received");
}
BENCHMARK(BM_ReceiveRepeatedBpdu)->Unit(benchmark::kMicrosecond);

// An MST BPDU of the bridge's own region with a message for every MSTI, each naming a
// regional root better than the bridge: every tree port it reaches is a root port.
NeighbourBpdu regionBpdu(BenchBridge& bridge) {
   NeighbourBpdu b = rootBpdu(0x01);
   b.kind = NeighbourBpdu::mst;
   b.configName = bridge.status->mstpConfigName();
   b.revision = bridge.status->mstpConfigRevisionLevel();
   b.digest = bridge.status->mstpConfigDigest();
   for (Stp::InstanceId id = 1; id <= mstiCount; ++id) {
      NeighbourBpdu::Msti m;
      m.regionalRoot = Stp::BridgeId(4096, id, NeighbourBpdu::neighbour);
      b.mstis.push_back(m);
   }
   return b;
}

void BM_ReceiveRepeatedMstBpdu(benchmark::State& state) {
   BenchBridge bridge;
   const Bytes frame = regionBpdu(bridge).frame();
   bridge.receive("Ethernet1", frame);
   if (bridge.mstiPortStatus(mstiCount, "Ethernet1")->role() != Stp::MstiPortStatus::root_) {
      state.SkipWithError("the MSTI messages were not taken");
   }
   for (auto _ : state) bridge.receive("Ethernet1", frame);
   if (bridge.bpduRx("Ethernet1") < state.iterations()) state.SkipWithError("not received");
}
BENCHMARK(BM_ReceiveRepeatedMstBpdu)->Unit(benchmark::kMicrosecond);

// The neighbour's root changes with every BPDU: each is superior designated information
// from the same designated bridge and port that makes a new root, and every tree selects
// its roles again.
void BM_ReceiveRootChangingBpdu(benchmark::State& state) {
   BenchBridge bridge;
   const Bytes frames[] = {rootBpdu(0x01).frame(), rootBpdu(0x02).frame()};
   unsigned i = 0;
   for (auto _ : state) bridge.receive("Ethernet1", frames[i++ & 1]);
   if (bridge.bpduRx("Ethernet1") < state.iterations()) state.SkipWithError("not received");
   for (U8 root : {1, 2}) {
      bridge.receive("Ethernet1", frames[root - 1]);
      if (bridge.cistRoot().addr() != Weln::EthAddr::fromU64(root)) {
         state.SkipWithError("the root did not change");
      }
   }
}
BENCHMARK(BM_ReceiveRootChangingBpdu)->Unit(benchmark::kMicrosecond);

void BM_DropRateLimited(benchmark::State& state) {
   BenchBridge bridge;
   Kiv::Ptr<Stp::PortConfig> pc = bridge.config->portConfig("Ethernet2");
   pc->rateLimitEnabledIs(1);
   pc->rateLimitMaxCountIs(1);
   const Bytes frame = rootBpdu(0x01).frame();
   bridge.receive("Ethernet2", frame);
   for (auto _ : state) bridge.receive("Ethernet2", frame);
   if (bridge.bpduRx("Ethernet2") != 1) state.SkipWithError("not limited");
}
BENCHMARK(BM_DropRateLimited)->Unit(benchmark::kNanosecond);

void BM_DropBpduGuarded(benchmark::State& state) {
   BenchBridge bridge;
   bridge.config->portConfig("Ethernet3")->bpduguardIs(1);
   const Bytes frame = rootBpdu(0x01).frame();
   for (auto _ : state) bridge.receive("Ethernet3", frame);
   if (bridge.bpduRx("Ethernet3") != 0) state.SkipWithError("not guarded");
}
BENCHMARK(BM_DropBpduGuarded)->Unit(benchmark::kNanosecond);

void BM_DropMalformed(benchmark::State& state) {
   BenchBridge bridge;
   Bytes frame = rootBpdu(0x01).frame();
   frame.resize(13);
   for (auto _ : state) bridge.receive("Ethernet4", frame);
}
BENCHMARK(BM_DropMalformed)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
