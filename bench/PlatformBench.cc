// What the platform layer costs the agent.
#include <benchmark/benchmark.h>

#include <vector>

#include "model/StpStatus.h"
#include "testing/PlatformFixture.h"

namespace {

// ---- Entities: attribute set with notification, keyed-map walk ----

struct SyncedReactor : Stp::MstiPortStatus::NotifieeConst {
   explicit SyncedReactor(const Stp::MstiPortStatus::PtrConst& status) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   void onSynced() override { ++calls; }
   U64 calls = 0;
};

// A changing setter with `range(0)` registered notifiees (0: none, the bare store).
void BM_EntityAttributeSetNotifies(benchmark::State& state) {
   Testing::resetPlatform();
   auto status = Kiv::make<Stp::MstiPortStatus>("Ethernet1", 0);
   std::vector<Kiv::Ptr<SyncedReactor>> reactors;
   for (int i = 0; i < state.range(0); ++i) reactors.push_back(Kiv::make<SyncedReactor>(status));
   bool value = false;
   for (auto _ : state) {
      value = !value;
      status->syncedIs(value);
   }
   benchmark::DoNotOptimize(reactors.empty() ? 0 : reactors.front()->calls);
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntityAttributeSetNotifies)->Arg(0)->Arg(1)->Arg(4)->Arg(16);

// The same value again: the comparison that keeps a quiet setter cheap.
void BM_EntityAttributeSetUnchanged(benchmark::State& state) {
   Testing::resetPlatform();
   auto status = Kiv::make<Stp::MstiPortStatus>("Ethernet1", 0);
   auto reactor = Kiv::make<SyncedReactor>(status);
   Stp::PriorityVector vector;
   for (auto _ : state) status->designatedPriorityIs(vector);
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntityAttributeSetUnchanged);

// A walk over a tree's port entries, as role selection does once per run.
void BM_EntityKeyedMapWalk(benchmark::State& state) {
   Testing::resetPlatform();
   auto tree = Kiv::make<Stp::MstiStatus>("Cist", Stp::InstanceId(0));
   for (int i = 0; i < state.range(0); ++i) tree->mstiPortStatusIs(Kiv::format("Ethernet%d", i), 0);
   for (auto _ : state) {
      unsigned selected = 0;
      for (auto it = tree->mstiPortStatusIter(); it; ++it) selected += it.value()->selected();
      benchmark::DoNotOptimize(selected);
   }
   state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EntityKeyedMapWalk)->Arg(8)->Arg(64)->Arg(512);

// A lookup by port name.
void BM_EntityKeyedMapLookup(benchmark::State& state) {
   Testing::resetPlatform();
   auto tree = Kiv::make<Stp::MstiStatus>("Cist", Stp::InstanceId(0));
   for (int i = 0; i < 64; ++i) tree->mstiPortStatusIs(Kiv::format("Ethernet%d", i), 0);
   const Kiv::Name key("Ethernet33");
   for (auto _ : state) benchmark::DoNotOptimize(tree->mstiPortStatus(key));
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntityKeyedMapLookup);

} // namespace

BENCHMARK_MAIN();
