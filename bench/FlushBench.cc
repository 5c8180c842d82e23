// The flush coalescer under a topology-change storm: 48 ports in each of 64 trees, every
// port raising its flush request many times within one coalescing window. Each window
// may publish at most one write per port and tree; the counters report the writes each
// window published and the requests it took in (CPU per request is the time per item).
#include <benchmark/benchmark.h>

#include <vector>

#include "flush/FdbFlushCodef.h"
#include "kiv/Activity.h"
#include "model/FdbFlush.h"
#include "model/StpStatus.h"
#include "testing/PlatformFixture.h"

namespace {

constexpr int stormPorts = 48;
constexpr int stormTrees = 64;

struct WriteCounter : Stp::MstiPortStatus::NotifieeConst {
   WriteCounter(const Kiv::Ptr<Stp::MstiPortStatus>& status, U64* writes) : writes_(writes) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   void onFdbFlush() override { ++*writes_; }
   U64* writes_;
};

struct StormTree {
   Kiv::Ptr<Stp::FdbFlushInCollection> collection;
   Kiv::Ptr<Stp::MstiStatus> status;
   Kiv::Ptr<Stp::FdbFlushCodef> codef;
   std::vector<Kiv::Ptr<Stp::FdbFlushIn>> counters;
   std::vector<Kiv::Ptr<WriteCounter>> writeCounters;
};

// `range(0)` requests per port and window, spread over the first 0.2 s of the window.
void BM_FlushStormOneWindow(benchmark::State& state) {
   Testing::resetPlatform();
   Kiv::ActivityManager* am = Kiv::activityManager();
   const Kiv::Ptr<const Kiv::Clock> clock(am->clock());
   U64 writes = 0;
   std::vector<StormTree> trees(stormTrees);
   for (int t = 0; t < stormTrees; ++t) {
      StormTree& tree = trees[t];
      Kiv::Name name = Kiv::format("Mst%d", t + 1);
      tree.collection = Kiv::make<Stp::FdbFlushInCollection>(name);
      tree.status = Kiv::make<Stp::MstiStatus>(name, Stp::InstanceId(t + 1));
      tree.codef = Kiv::make<Stp::FdbFlushCodef>(clock, tree.collection, tree.status);
      for (int p = 0; p < stormPorts; ++p) {
         Kiv::Name port = Kiv::format("Ethernet%d", p + 1);
         tree.writeCounters.push_back(
             Kiv::make<WriteCounter>(tree.status->mstiPortStatusIs(port, 0), &writes));
         tree.counters.push_back(tree.collection->fdbFlushInIs(port));
      }
   }
   const int rounds = int(state.range(0));
   const Kiv::Seconds step = 0.2 / rounds;
   U64 windows = 0;
   U64 worstWindow = 0;
   for (auto _ : state) {
      const U64 before = writes;
      for (int r = 0; r < rounds; ++r) {
         for (StormTree& tree : trees) {
            for (const auto& counter : tree.counters) counter->fdbFlushInc(1);
         }
         am->advance(step);
      }
      // The window closes 0.25 s after the first request.
      am->advance(0.1);
      const U64 published = writes - before;
      worstWindow = std::max(worstWindow, published);
      ++windows;
      if (published > U64(stormPorts) * stormTrees) {
         state.SkipWithError("a window published more than one write per port and tree");
         break;
      }
   }
   const double requests = double(windows) * rounds * stormPorts * stormTrees;
   state.counters["writes_per_window"] = windows ? double(writes) / double(windows) : 0.0;
   state.counters["worst_window"] = double(worstWindow);
   state.counters["requests_per_window"] = double(rounds) * stormPorts * stormTrees;
   // CPU seconds per request: the rate over CPU time, inverted.
   state.counters["cpu_per_request"] =
       benchmark::Counter(requests, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
   state.SetItemsProcessed(int64_t(requests));
}
BENCHMARK(BM_FlushStormOneWindow)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
