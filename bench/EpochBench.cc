// The epoch on one bridge with the CIST and 64 MSTIs over 48 ports: a change of the
// bridge hello time, which reselects every tree (role selection, UPDATE and the tree-port
// machines of all 3120 tree ports), and role selection alone over every tree. Each
// reports its time per run and per tree port.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/engine/EngineFixture.h"

namespace {

using Stp::BridgeId;
using Stp::InstanceId;
using Stp::MstiPortStatus;
using Stp::PortId;
using Stp::PriorityVector;

constexpr int mstiCount = 64;
constexpr int portCount = 48;
constexpr int treePortCount = (mstiCount + 1) * portCount;

// The engine tests' fixture as a plain object: the supervisor's steps build the bridge.
class BenchBridge : public EngineTesting::EngineFixture {
public:
   BenchBridge() {
      SetUp();
      // Port-state and root-change messages are not what is measured.
      Kiv::logSinkIs(
          [](const Kiv::LogHandle&, const Kiv::String8&, const std::vector<Kiv::LogArg>&) {});
      config->bridgeAddrIs(Weln::EthAddr::fromU64(0x10));
      std::vector<Kiv::String8> ports;
      for (int p = 1; p <= portCount; ++p) ports.push_back("Ethernet" + std::to_string(p));
      mstSmIs();
      {
         // Built as the supervisor builds it: the epoch runs once all is there.
         Stp::EpochHold hold(mstSm());
         treeIs(Stp::cistInstanceId);
         for (InstanceId id = 1; id <= mstiCount; ++id) treeIs(id);
         for (InstanceId id = 0; id <= mstiCount; ++id) {
            for (const Kiv::String8& p : ports) treePortIs(id, p);
         }
         // Ethernet1 leads to the root; every other port hears another bridge, which is
         // better than this one on the even ports (alternate) and worse on the odd ones
         // (designated).
         for (InstanceId id = 0; id <= mstiCount; ++id) {
            BridgeId root(4096, id, Weln::EthAddr::fromU64(0x01));
            for (int n = 1; n <= portCount; ++n) {
               Kiv::Ptr<MstiPortStatus> s = mstiPortStatus(id, ports[n - 1]);
               s->portIdIs(PortId(128, U16(n)));
               s->operIntPathCostIs(20000);
               // clang-format off
               BridgeId designated = n == 1       ? root
                                     : n % 2 == 0 ? BridgeId(8192, id, Weln::EthAddr::fromU64(0x100 + n))
                                                  : BridgeId(61440, id, Weln::EthAddr::fromU64(0x100 + n));
               // clang-format on
               Stp::PathCost cistRoot = id == 0 ? Stp::PathCost(0) : Stp::PathCost(1);
               s->portPriorityIs(PriorityVector(id == 0 ? root : BridgeId(), cistRoot, root,
                                                n == 1 ? 0 : 20000, designated, PortId(128, 1)));
               s->portTimesIs(Stp::TimesVector({1, 0}, {20, 0}, {15, 0}, {2, 0}, 20));
               s->infoInternalIs(true);
               s->infoIsIs(MstiPortStatus::infoReceived_);
            }
            mstiStatus(id)->reselectIs(true);
         }
      }
      mstSm()->epochInc(1);
   }
   ~BenchBridge() override { TearDown(); }
   void TestBody() override {}

   using EngineFixture::config;
   using EngineFixture::mstSm;
   using EngineFixture::tree;
};

void reportPerTreePort(benchmark::State& state) {
   state.counters["per_tree_port"] =
       benchmark::Counter(double(state.iterations()) * treePortCount,
                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One configuration change, one epoch: every tree selects its roles again and every
// designated port takes over the new hello time through UPDATE.
void BM_EpochReselectingEveryTree(benchmark::State& state) {
   BenchBridge bridge;
   U32 hello = 2000;
   for (auto _ : state) {
      hello = hello == 2000 ? 1000 : 2000;
      bridge.config->bridgeHelloTimeIs(hello);
   }
   reportPerTreePort(state);
   if (bridge.mstSm()->runBoundHits() != 0) state.SkipWithError("run bound hit");
}
BENCHMARK(BM_EpochReselectingEveryTree)->Unit(benchmark::kMicrosecond);

// updtRolesTree over every tree with unchanged inputs: the cost of the selection itself.
void BM_RoleSelectionOverEveryTree(benchmark::State& state) {
   BenchBridge bridge;
   std::vector<Stp::MstiSm*> trees;
   for (InstanceId id = 0; id <= mstiCount; ++id) trees.push_back(bridge.tree(id));
   Stp::EpochHold hold(bridge.mstSm());
   for (auto _ : state) {
      for (Stp::MstiSm* t : trees) Stp::updtRolesTree(t);
   }
   reportPerTreePort(state);
}
BENCHMARK(BM_RoleSelectionOverEveryTree)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
