// One received frame through the whole receive path of a bridge with the CIST and 64
// MSTIs over 48 ports: the packet access's readable notification on the activity loop,
// the checks and guards, the dispatch, the engine's handler and epochs, and everything
// that follows at the same instant (the bridge's replies included). For a BPDU that
// repeats what the port knows (an RST BPDU, and an MST BPDU with a message for every
// MSTI), for ones that change the CIST's root, every tree's root or every tree's root
// port each time, and for frames that are dropped before the engine: over the rate
// limit, on a BPDU-guard port, too short. The cases that change something report the
// BPDUs the bridge sent per received one.
#include <benchmark/benchmark.h>

#include "tests/port/PortSmFuzzBridge.h"

namespace {

using PortTesting::Bytes;
using PortTesting::NeighbourBpdu;
using Stp::InstanceId;

constexpr unsigned portCount = 48;
constexpr unsigned mstiCount = 64;

class BenchBridge : public PortTesting::PortSmFuzzBridge {
public:
   BenchBridge() : PortSmFuzzBridge(portCount, mstiCount) {
      // Sent frames are counted, not kept.
      for (const Kiv::String8& p : portNames()) {
         pam(p)->txSinkIs([this](const Weln::Pkt::Ptr&) { ++sent; });
      }
   }
   // The frame arrives on the port and the loop runs until it is quiet.
   void receive(const Kiv::String8& port, const Bytes& frame) {
      pam(port)->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
      am()->runPending();
   }
   using PortSmFuzzBridge::config;
   using PortSmFuzzBridge::mstiPortStatus;
   using PortSmFuzzBridge::mstiStatus;
   using PortSmFuzzBridge::status;
   Stp::BridgeId cistRoot() { return stpiStatus()->cistRoot(); }
   // Every port may send again: the replies to each event are measured, not held back
   // by the transmit hold count of the events before it at the same instant.
   void txHoldReset() {
      for (const Kiv::String8& p : portNames()) port(p)->txCountIs(0);
   }
   U64 sent = 0;
};

// A case that changes the trees: each event runs with the transmit hold reset. The fake
// clock stands still, so what an event finds (timers still running, agreements still
// owed) depends on the events before it: each case runs a fixed number of events on a
// bridge of its own, and every repetition measures the same work.
constexpr benchmark::IterationCount eventsPerRun = 64;

template <class Event>
void eachEventWithReplies(benchmark::State& state, BenchBridge& bridge, Event&& event) {
   U64 sentBefore = bridge.sent;
   for (auto _ : state) {
      state.PauseTiming();
      bridge.txHoldReset();
      state.ResumeTiming();
      event();
   }
   state.counters["bpdus_sent"] =
       benchmark::Counter(double(bridge.sent - sentBefore) / double(state.iterations()));
}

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
// its roles again. The bridge hears the neighbour once before: the first BPDU, to a
// bridge that is its own root, changes the port's role in every tree and updates the
// designated ports of all 65 trees, an event of another size.
void BM_ReceiveRootChangingBpdu(benchmark::State& state) {
   BenchBridge bridge;
   const Bytes frames[] = {rootBpdu(0x01).frame(), rootBpdu(0x02).frame()};
   bridge.receive("Ethernet1", frames[1]);
   unsigned i = 0;
   eachEventWithReplies(state, bridge, [&] { bridge.receive("Ethernet1", frames[i++ & 1]); });
   if (bridge.bpduRx("Ethernet1") < state.iterations()) state.SkipWithError("not received");
   for (U8 root : {1, 2}) {
      bridge.receive("Ethernet1", frames[root - 1]);
      if (bridge.cistRoot().addr() != Weln::EthAddr::fromU64(root)) {
         state.SkipWithError("the root did not change");
      }
   }
}
BENCHMARK(BM_ReceiveRootChangingBpdu)->Unit(benchmark::kMicrosecond)->Iterations(eventsPerRun);

// An MST BPDU of the bridge's own region that changes the root of every tree each time:
// the CIST root and every MSTI's regional root take turns between two bridges.
void BM_ReceiveEveryTreeRootChangingMstBpdu(benchmark::State& state) {
   BenchBridge bridge;
   Bytes frames[2];
   for (U8 turn : {0, 1}) {
      NeighbourBpdu b = regionBpdu(bridge);
      b.root = Stp::BridgeId(4096, 0, Weln::EthAddr::fromU64(0x01 + turn));
      for (NeighbourBpdu::Msti& m : b.mstis) {
         m.regionalRoot =
             Stp::BridgeId(4096, m.regionalRoot.systemId(), Weln::EthAddr::fromU64(0x20 + turn));
      }
      frames[turn] = b.frame();
   }
   unsigned i = 0;
   eachEventWithReplies(state, bridge, [&] { bridge.receive("Ethernet1", frames[i++ & 1]); });
   for (U8 turn : {0, 1}) {
      bridge.receive("Ethernet1", frames[turn]);
      Kiv::Ptr<Stp::MstiStatus> last = bridge.mstiStatus(mstiCount);
      if (bridge.cistRoot().addr() != Weln::EthAddr::fromU64(0x01 + turn) ||
          last->designatedRoot().addr() != Weln::EthAddr::fromU64(0x20 + turn)) {
         state.SkipWithError("the roots did not change");
      }
   }
}
BENCHMARK(BM_ReceiveEveryTreeRootChangingMstBpdu)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(eventsPerRun);

// The root port moves in all 65 trees with every BPDU, and back: Ethernet1 hears the
// region's root through the neighbour's port 128.2; Ethernet2 hears the same through its
// port 1, alternately with priority 128 (better: Ethernet2 becomes the root port) and
// 144 (the same designated port, now worse: the root port goes back to Ethernet1).
void BM_RootPortMovingInEveryTree(benchmark::State& state) {
   BenchBridge bridge;
   NeighbourBpdu viaEthernet1 = regionBpdu(bridge);
   viaEthernet1.port = Stp::PortId(128, 2);
   bridge.receive("Ethernet1", viaEthernet1.frame());
   Bytes frames[2];
   for (U8 turn : {0, 1}) {
      NeighbourBpdu b = regionBpdu(bridge);
      U8 priority = turn == 0 ? 0x80 : 0x90;
      b.port = Stp::PortId(priority, 1);
      for (NeighbourBpdu::Msti& m : b.mstis) m.portPriority = priority;
      frames[turn] = b.frame();
   }
   unsigned i = 0;
   eachEventWithReplies(state, bridge, [&] { bridge.receive("Ethernet2", frames[i++ & 1]); });
   for (U8 turn : {0, 1}) {
      bridge.receive("Ethernet2", frames[turn]);
      const char* root = turn == 0 ? "Ethernet2" : "Ethernet1";
      for (InstanceId id : {InstanceId(0), InstanceId(mstiCount)}) {
         if (bridge.mstiPortStatus(id, root)->role() != Stp::MstiPortStatus::root_) {
            state.SkipWithError("the root port did not move");
         }
      }
   }
}
BENCHMARK(BM_RootPortMovingInEveryTree)->Unit(benchmark::kMicrosecond)->Iterations(eventsPerRun);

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
