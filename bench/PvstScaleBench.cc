// One bridge with 48 ports and N PVST VLAN trees, built only by writing the configuration
// and letting the supervisor bring it up, with per-interface messages on as configured by
// default and a packet access on every port whose sent frames are counted:
// - bring-up: until the deferred processing has run every tree, with the resident and the
//   heap memory per tree port;
// - settling: the 30 s of the fake clock in which every designated tree port goes through
//   learning to forwarding (each move a "SPANTREE_INTERFACE_STATE" of its own key);
// - one hello round: 2 s of the fake clock, in which every tree port sends once, with its
//   share of one core at a 2 s hello;
// - one received BPDU: a PVST BPDU repeating what the root port of one VLAN knows.
// The smoke run takes the 64-VLAN cases; larger ones are asked for with --pvst_vlans.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ScaleBridge.h"
#include "bench/SizeFlag.h"
#include "engine/MstPortSm.h"
#include "engine/MstSm.h"
#include "kiv/Log.h"
#include "model/InstanceNames.h"
#include "supervisor/StpProtocolSm.h"
#include "testing/PlatformFixture.h"
#include "tests/codec/TestFrames.h"
#include "weln/FramePam.h"

namespace {

using ScaleBench::portCount;
using ScaleBench::portName;

constexpr Kiv::Seconds helloTime = 2.0;

double threadCpuSeconds() {
   timespec ts;
   clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
   return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct PvstBridge : ScaleBench::ScaleBridge {
   explicit PvstBridge(int vlans) : ScaleBridge(Stp::pvstVersion_), vlans(vlans) {
      for (int v = 1; v <= vlans; ++v) {
         const std::string name = "Vl" + std::to_string(v);
         Kiv::Ptr<Stp::StpiConfig> set = config->stpiConfigIs(name);
         Kiv::Ptr<Stp::MstiConfig> tree = set->mstiConfigIs(name, Stp::InstanceId(v));
         tree->enabledIs(true);
         for (int p = 1; p <= portCount; ++p) {
            const std::string port = portName(p);
            Kiv::Ptr<Stp::StpiPortConfig> spc = set->stpiPortConfigIs(port);
            spc->useIeeeBpdusIs(false);
            spc->usePvstBpdusIs(true);
            spc->vlanIdIs(Bridging::VlanIdOrNone(U16(v)));
            Kiv::Ptr<Stp::MstiPortConfig> mpc = tree->mstiPortConfigIs(port);
            spc->mstiPortConfigIs(Stp::InstanceId(v), mpc);
            mpc->enabledIs(true);
         }
      }
      bringUp();
   }

   // Twice the forward delay and a hello: every designated port forwards.
   void settle() { Kiv::activityManager()->advance(31.0); }

   Kiv::Ptr<Stp::MstiPortStatus> treePort(int vlan, int port) const {
      const std::string name = "Vl" + std::to_string(vlan);
      auto set = status->stpiStatus(name);
      auto tree = set ? set->mstiStatus(name) : nullptr;
      return tree ? tree->mstiPortStatus(portName(port)) : nullptr;
   }
   bool forwarding(int vlan, int port) const {
      auto tp = treePort(vlan, port);
      return tp && tp->state() == Stp::forwarding_;
   }

   const int vlans;
};

double treePorts(int vlans) { return double(vlans) * portCount; }

void BM_PvstBringUp(benchmark::State& state) {
   const int vlans = int(state.range(0));
   double residentPerTreePort = 0, heapPerTreePort = 0, fakeSeconds = 0, bpdus = 0;
   for (auto _ : state) {
      state.PauseTiming();
      const ScaleBench::MemoryGrowth growth([] { PvstBridge bridge(1); });
      state.ResumeTiming();
      auto bridge = std::make_unique<PvstBridge>(vlans);
      state.PauseTiming();
      fakeSeconds = bridge->broughtUpAfter;
      bpdus = double(bridge->sent);
      residentPerTreePort = growth.residentPer(treePorts(vlans));
      heapPerTreePort = growth.heapPer(treePorts(vlans));
      bridge.reset();
      state.ResumeTiming();
   }
   state.counters["treePorts"] = treePorts(vlans);
   state.counters["residentPerTreePort"] = residentPerTreePort;
   state.counters["heapPerTreePort"] = heapPerTreePort;
   state.counters["fakeSeconds"] = fakeSeconds;
   state.counters["bpdus"] = bpdus;
}
BENCHMARK(BM_PvstBringUp)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PvstSettling(benchmark::State& state) {
   const int vlans = int(state.range(0));
   U64 logged = 0;
   for (auto _ : state) {
      state.PauseTiming();
      {
         PvstBridge bridge(vlans);
         const U64 loggedBefore = bridge.logged;
         state.ResumeTiming();
         bridge.settle();
         state.PauseTiming();
         logged = bridge.logged - loggedBefore;
         if (!bridge.forwarding(vlans, portCount)) state.SkipWithError("not forwarding");
      }
      state.ResumeTiming();
   }
   state.counters["treePorts"] = treePorts(vlans);
   state.counters["messages"] = double(logged);
}
BENCHMARK(BM_PvstSettling)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

// One hello time of the fake clock on a settled bridge: every designated tree port sends
// once. coreShare is the CPU of the round over the hello time.
void BM_PvstHelloRound(benchmark::State& state) {
   const int vlans = int(state.range(0));
   PvstBridge bridge(vlans);
   bridge.settle();
   const U64 sentBefore = bridge.sent;
   const double cpuBefore = threadCpuSeconds();
   for (auto _ : state) Kiv::activityManager()->advance(helloTime);
   const double rounds = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
   state.counters["treePorts"] = treePorts(vlans);
   state.counters["bpdusPerRound"] = double(bridge.sent - sentBefore) / rounds;
   state.counters["coreShare"] = (threadCpuSeconds() - cpuBefore) / rounds / helloTime;
}
BENCHMARK(BM_PvstHelloRound)->Arg(64)->Unit(benchmark::kMillisecond);

// A PVST BPDU of VLAN 2 on Et1 from a neighbour with a better bridge id (VLAN 1's tree
// takes IEEE BPDUs): after the first, each one repeats what the root port knows.
CodecTest::Bytes neighbourPvstBpdu(U16 vlan) {
   using namespace Stp;
   CodecTest::Bytes body(RstpBpdu::size);
   RstpBpdu* r = newBpdu<RstpBpdu>(body.data(), body.size());
   r->protocolIdIs(CommonBpdu::stpProtocolId());
   r->versionIs(CommonBpdu::rstpVersion);
   r->bpduTypeIs(CommonBpdu::rstpType);
   const BridgeId neighbour(32768, vlan, Weln::EthAddr::fromU64(0x01));
   r->flagsIs(StpBpduFlags(0x0C | 0x30)); // designated, learning and forwarding
   r->rootIdPriorityIs(bridgeIdPriorityToWire(neighbour));
   r->rootIdAddrIs(neighbour.addr());
   r->rootPathCostIs(0);
   r->bridgeIdPriorityIs(bridgeIdPriorityToWire(neighbour));
   r->bridgeIdAddrIs(neighbour.addr());
   r->portIdIs(portIdToWire(PortId(128, 1)));
   r->messageAgeIs(TimerVal{0, 0});
   r->maxAgeIs(TimerVal{20, 0});
   r->helloTimeIs(TimerVal{2, 0});
   r->fwdDelayIs(TimerVal{15, 0});
   r->version1LenIs(0);
   return CodecTest::pvstFrame(body, vlan, true);
}

void BM_PvstReceiveRepeatedBpdu(benchmark::State& state) {
   const int vlans = int(state.range(0));
   PvstBridge bridge(vlans);
   bridge.settle();
   const CodecTest::Bytes frame = neighbourPvstBpdu(2);
   auto receive = [&] {
      bridge.firstPam->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
      Kiv::activityManager()->runPending();
   };
   receive();
   Kiv::activityManager()->advance(1.0);
   if (!bridge.treePort(2, 1) || bridge.treePort(2, 1)->role() != Stp::MstiPortStatus::root_) {
      state.SkipWithError("the BPDU did not make a root port");
   }
   Kiv::Ptr<Stp::MstPortSm> port = bridge.sm->mstSm("Vl2")->mstPortSm(portName(1));
   const U32 received = port->counters().bpduRx();
   for (auto _ : state) receive();
   if (port->counters().bpduRx() - received < state.iterations()) {
      state.SkipWithError("not received");
   }
   state.counters["treePorts"] = treePorts(vlans);
}
BENCHMARK(BM_PvstReceiveRepeatedBpdu)->Arg(64)->Unit(benchmark::kMicrosecond);

// The large bridges take minutes: they run only with --pvst_vlans=N,... (each N a case
// of every benchmark above).
void registerLargeCases(const std::vector<int>& vlans) {
   struct Case {
      const char* name;
      void (*run)(benchmark::State&);
      benchmark::TimeUnit unit;
      benchmark::IterationCount iterations; // 0: as the library chooses
   };
   const Case cases[] = {
       {"BM_PvstBringUp", BM_PvstBringUp, benchmark::kMillisecond, 1},
       {"BM_PvstSettling", BM_PvstSettling, benchmark::kMillisecond, 1},
       {"BM_PvstHelloRound", BM_PvstHelloRound, benchmark::kMillisecond, 3},
       {"BM_PvstReceiveRepeatedBpdu", BM_PvstReceiveRepeatedBpdu, benchmark::kMicrosecond, 0},
   };
   for (int n : vlans) {
      for (const Case& c : cases) {
         auto* b = benchmark::RegisterBenchmark(c.name, c.run)->Arg(n)->Unit(c.unit);
         if (c.iterations) b->Iterations(c.iterations);
      }
   }
}

} // namespace

int main(int argc, char** argv) {
   registerLargeCases(ScaleBench::takeSizes("--pvst_vlans=", &argc, argv));
   benchmark::Initialize(&argc, argv);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
