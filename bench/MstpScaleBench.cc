// One MSTP bridge with 48 ports, the CIST and N MSTIs, built only by writing the
// configuration and letting the supervisor bring it up, as the PVST scale benchmark does:
// - bring-up: until the deferred processing has run every tree, with the resident and the
//   heap memory per tree port (the CIST's counted).
// The smoke run takes 4 MSTIs; BM_MstpBringUp/64 is the bridge of 64 MSTIs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/ScaleBridge.h"
#include "model/InstanceNames.h"

namespace {

using ScaleBench::portCount;
using ScaleBench::portName;

struct MstpBridge : ScaleBench::ScaleBridge {
   explicit MstpBridge(int mstis) : ScaleBridge(Stp::mstpVersion_) {
      Kiv::Ptr<Stp::StpiConfig> set = config->stpiConfigIs("Mst");
      for (int p = 1; p <= portCount; ++p) {
         Kiv::Ptr<Stp::StpiPortConfig> spc = set->stpiPortConfigIs(portName(p));
         spc->useIeeeBpdusIs(true);
         spc->usePvstBpdusIs(false);
      }
      for (int id = 0; id <= mstis; ++id) {
         const std::string name =
             id == 0 ? std::string(Stp::cistInstanceName) : "Mst" + std::to_string(id);
         Kiv::Ptr<Stp::MstiConfig> tree = set->mstiConfigIs(name, Stp::InstanceId(id));
         tree->enabledIs(true);
         for (int p = 1; p <= portCount; ++p) {
            Kiv::Ptr<Stp::MstiPortConfig> mpc = tree->mstiPortConfigIs(portName(p));
            set->stpiPortConfig(portName(p))->mstiPortConfigIs(Stp::InstanceId(id), mpc);
            mpc->enabledIs(true);
         }
      }
      bringUp();
   }
   size_t treePorts() const {
      size_t n = 0;
      Kiv::Ptr<Stp::MstSm> bridge = sm->mstSm("Mst");
      for (auto it = bridge ? bridge->mstiSmIterator() : Stp::MstSm::MstiSmIterator(); it; ++it) {
         n += it.value()->mstiPortSms();
      }
      return n;
   }
};

void BM_MstpBringUp(benchmark::State& state) {
   const int mstis = int(state.range(0));
   double residentPerTreePort = 0, heapPerTreePort = 0, treePorts = 0;
   for (auto _ : state) {
      state.PauseTiming();
      const ScaleBench::MemoryGrowth growth([] { MstpBridge bridge(1); });
      state.ResumeTiming();
      auto bridge = std::make_unique<MstpBridge>(mstis);
      state.PauseTiming();
      treePorts = double(bridge->treePorts());
      if (treePorts != double((mstis + 1) * portCount)) state.SkipWithError("tree ports missing");
      residentPerTreePort = growth.residentPer(treePorts);
      heapPerTreePort = growth.heapPer(treePorts);
      bridge.reset();
      state.ResumeTiming();
   }
   state.counters["treePorts"] = treePorts;
   state.counters["residentPerTreePort"] = residentPerTreePort;
   state.counters["heapPerTreePort"] = heapPerTreePort;
}
BENCHMARK(BM_MstpBringUp)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
