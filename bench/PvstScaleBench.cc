// One bridge with 48 ports and N PVST VLAN trees, built only by writing the configuration
// and letting the supervisor bring it up: the time to bring every tree up (deferred
// processing drained), the resident memory per tree port, and the CPU of one hello round.
// The interfaces have no packet access here: the hello round costs the machines, not the
// encoding and sending of the frames. Larger N (512, 4094) by --benchmark_filter after
// changing the arguments; they are left out of the smoke run for their time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "kiv/Log.h"
#include "model/InstanceNames.h"
#include "supervisor/StpProtocolSm.h"
#include "testing/PlatformFixture.h"

namespace {

constexpr int portCount = 48;

double residentBytes() {
   std::ifstream statm("/proc/self/statm");
   long size = 0, resident = 0;
   statm >> size >> resident;
   return double(resident) * double(sysconf(_SC_PAGESIZE));
}

struct PvstBridge {
   explicit PvstBridge(int vlans) {
      Testing::resetPlatform();
      Kiv::logSinkIs(
          [](const Kiv::LogHandle&, const Kiv::String8&, const std::vector<Kiv::LogArg>&) {});
      config = Kiv::make<Stp::Config>("config");
      status = Kiv::make<Stp::Status>("status");
      hw = Kiv::make<Stp::Hw>("hw");
      config->bridgeAddrIs(Weln::EthAddr::fromU64(0x10));
      config->versionIs(Stp::pvstVersion_);
      sm = Stp::protocolSmFactory(
          nullptr, Stp::smRunModeActive, config, status, hw,
          Kiv::make<Errdisable::CauseStatus>("bpduguard"),
          Kiv::make<Errdisable::CauseStatus>("portchannelguard"),
          Kiv::make<Interface::EthDevPamCollection>("pamColl"), Kiv::make<Stp::ProtoStatus>("ps"),
          Kiv::make<Stp::StableFileController>("sfc"), Kiv::make<Stp::RuxState>("rux"),
          Kiv::make<Bridging::Topology::Config>("btc"));
      // Per-interface messages off: the platform's rate-limit bookkeeping of one message
      // per tree port grows faster than linearly and would hide the protocol's cost.
      for (int p = 1; p <= portCount; ++p) {
         config->portConfigIs("Et" + std::to_string(p))
             ->spanTreeLoggingIs(Interface::intfLoggingOff_);
      }
      for (int v = 1; v <= vlans; ++v) {
         const std::string name = "Vl" + std::to_string(v);
         Kiv::Ptr<Stp::StpiConfig> set = config->stpiConfigIs(name);
         Kiv::Ptr<Stp::MstiConfig> tree = set->mstiConfigIs(name, Stp::InstanceId(v));
         tree->enabledIs(true);
         for (int p = 1; p <= portCount; ++p) {
            const std::string port = "Et" + std::to_string(p);
            Kiv::Ptr<Stp::StpiPortConfig> spc = set->stpiPortConfigIs(port);
            spc->useIeeeBpdusIs(false);
            spc->usePvstBpdusIs(true);
            spc->vlanIdIs(Bridging::VlanIdOrNone(U16(v)));
            Kiv::Ptr<Stp::MstiPortConfig> mpc = tree->mstiPortConfigIs(port);
            spc->mstiPortConfigIs(Stp::InstanceId(v), mpc);
            mpc->enabledIs(true);
         }
      }
      // The deferred processing runs every tree.
      while (sm->mstiSmProcesss() != 0) Kiv::activityManager()->advance(0.05);
   }
   ~PvstBridge() {
      sm->hasNotificationActiveIs(false);
      sm = nullptr;
   }
   Kiv::Ptr<Stp::Config> config;
   Kiv::Ptr<Stp::Status> status;
   Kiv::Ptr<Stp::Hw> hw;
   Stp::ProtocolSm::Ptr sm;
};

void BM_PvstBringUp(benchmark::State& state) {
   const int vlans = int(state.range(0));
   double bytesPerTreePort = 0;
   for (auto _ : state) {
      const double before = residentBytes();
      PvstBridge bridge(vlans);
      bytesPerTreePort = (residentBytes() - before) / double(vlans * portCount);
      benchmark::DoNotOptimize(bridge.sm.ptr());
   }
   state.counters["treePorts"] = double(vlans * portCount);
   state.counters["bytesPerTreePort"] = bytesPerTreePort;
}
BENCHMARK(BM_PvstBringUp)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);

// One hello time (2 s) of the fake clock: every designated tree port sends once.
void BM_PvstHelloRound(benchmark::State& state) {
   const int vlans = int(state.range(0));
   PvstBridge bridge(vlans);
   for (auto _ : state) Kiv::activityManager()->advance(2.0);
   state.counters["treePorts"] = double(vlans * portCount);
}
BENCHMARK(BM_PvstHelloRound)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
