// One MSTP bridge with 48 ports, the CIST and N MSTIs, built only by writing the
// configuration and letting the supervisor bring it up, as the PVST scale benchmark does:
// - bring-up: until the deferred processing has run every tree, with the resident and the
//   heap memory per tree port (the CIST's counted).
// The smoke run takes 4 MSTIs; BM_MstpBringUp/64 is the bridge of 64 MSTIs.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "kiv/Log.h"
#include "model/InstanceNames.h"
#include "supervisor/StpProtocolSm.h"
#include "testing/PlatformFixture.h"
#include "weln/FramePam.h"

namespace {

constexpr int portCount = 48;

double residentBytes() {
   std::ifstream statm("/proc/self/statm");
   long size = 0, resident = 0;
   statm >> size >> resident;
   return double(resident) * double(sysconf(_SC_PAGESIZE));
}

double heapBytes() { return double(mallinfo2().uordblks); }

std::string portName(int p) { return "Et" + std::to_string(p); }

struct MstpBridge {
   explicit MstpBridge(int mstis) {
      Testing::resetPlatform();
      Kiv::logSinkIs(
          [](const Kiv::LogHandle&, const Kiv::String8&, const std::vector<Kiv::LogArg>&) {});
      config = Kiv::make<Stp::Config>("config");
      status = Kiv::make<Stp::Status>("status");
      hw = Kiv::make<Stp::Hw>("hw");
      auto pams = Kiv::make<Interface::EthDevPamCollection>("pamColl");
      for (int p = 1; p <= portCount; ++p) {
         auto pam = Kiv::make<Weln::FramePam>(portName(p));
         pam->txSinkIs([](const Weln::Pkt::Ptr&) {});
         pams->intfPamIs(Weln::IntfId(portName(p)), pam);
      }
      config->bridgeAddrIs(Weln::EthAddr::fromU64(0x10));
      config->versionIs(Stp::mstpVersion_);
      sm = Stp::protocolSmFactory(
          nullptr, Stp::smRunModeActive, config, status, hw,
          Kiv::make<Errdisable::CauseStatus>("bpduguard"),
          Kiv::make<Errdisable::CauseStatus>("portchannelguard"), pams,
          Kiv::make<Stp::ProtoStatus>("ps"), Kiv::make<Stp::StableFileController>("sfc"),
          Kiv::make<Stp::RuxState>("rux"), Kiv::make<Bridging::Topology::Config>("btc"));
      Kiv::Ptr<Stp::StpiConfig> set = config->stpiConfigIs("Mst");
      for (int p = 1; p <= portCount; ++p) {
         config->portConfigIs(portName(p))->rateLimitEnabledIs(0);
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
      // The deferred processing runs every tree.
      while (sm->mstiSmProcesss() != 0) Kiv::activityManager()->advance(0.05);
   }
   ~MstpBridge() {
      sm->hasNotificationActiveIs(false);
      sm = nullptr;
   }

   size_t treePorts() const {
      size_t n = 0;
      Kiv::Ptr<Stp::MstSm> bridge = sm->mstSm("Mst");
      for (auto it = bridge ? bridge->mstiSmIterator() : Stp::MstSm::MstiSmIterator(); it; ++it) {
         n += it.value()->mstiPortSms();
      }
      return n;
   }

   Kiv::Ptr<Stp::Config> config;
   Kiv::Ptr<Stp::Status> status;
   Kiv::Ptr<Stp::Hw> hw;
   Stp::ProtocolSm::Ptr sm;
};

void BM_MstpBringUp(benchmark::State& state) {
   const int mstis = int(state.range(0));
   double residentPerTreePort = 0, heapPerTreePort = 0, treePorts = 0;
   for (auto _ : state) {
      const double resident = residentBytes(), heap = heapBytes();
      auto bridge = std::make_unique<MstpBridge>(mstis);
      state.PauseTiming();
      treePorts = double(bridge->treePorts());
      if (treePorts != double((mstis + 1) * portCount)) state.SkipWithError("tree ports missing");
      residentPerTreePort = (residentBytes() - resident) / treePorts;
      heapPerTreePort = (heapBytes() - heap) / treePorts;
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
