// Bridges against bridges, on the fake clock: the CPU time for a network of 16 bridges
// to converge (RSTP, and MSTP with 16 MSTIs), for a ring of N bridges to settle again
// after a link fails (the growth with N), and on one bridge with 48 ports and 64 MSTIs
// the cost of receiving one BPDU and of one full hello round.
// The smoke run takes rings of 8 and 16 bridges; larger ones are asked for with
// --ring_bridges=N,...
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench/SizeFlag.h"
#include "kiv/Log.h"
#include "sim/Network.h"
#include "sim/SupervisedBridge.h"
#include "testing/PlatformFixture.h"

namespace {

void quietPlatform() {
   Testing::resetPlatform();
   // Port-state and root-change messages are not what is measured.
   Kiv::logSinkIs(
       [](const Kiv::LogHandle&, const Kiv::String8&, const std::vector<Kiv::LogArg>&) {});
}

std::string address(unsigned n) {
   char text[32];
   std::snprintf(text, sizeof(text), "00:00:00:00:%02x:%02x", n >> 8, n & 0xFF);
   return text;
}

// A 4 x 4 grid of bridges, each linked to its right and lower neighbour: 24 links, nine
// loops. B1 (top left) is the CIST root; with MSTP each MSTI has another root.
Sim::Topology grid(Sim::Version version, unsigned mstis) {
   std::ostringstream t;
   t << "defaults version " << Sim::versionName(version) << " region R\n";
   if (mstis) {
      t << "region R revision 1 map";
      for (unsigned k = 1; k <= mstis; ++k) t << " " << k << "=" << 10 * k << "-" << 10 * k + 9;
      t << "\n";
   }
   for (unsigned b = 1; b <= 16; ++b) {
      t << "bridge B" << b << " address " << address(b) << (b == 1 ? " priority 4096" : "");
      if (mstis >= b) t << " msti-priority " << b << "=4096";
      t << "\n";
   }
   for (unsigned row = 0; row < 4; ++row) {
      for (unsigned col = 0; col < 4; ++col) {
         unsigned b = row * 4 + col + 1;
         if (col < 3) t << "link B" << b << ".1 B" << b + 1 << ".2\n";
         if (row < 3) t << "link B" << b << ".3 B" << b + 4 << ".4\n";
      }
   }
   std::istringstream in(t.str());
   Sim::Topology topo = Sim::parseTopology(in, "grid");
   topo.versionIs(version);
   return topo;
}

// Builds the network and runs it until no role or state has changed for a hello time.
void converge(benchmark::State& state, Sim::Version version, unsigned mstis) {
   quietPlatform();
   Sim::Topology topo = grid(version, mstis);
   double convergedAfter = 0;
   for (auto _ : state) {
      Sim::Network net(topo, Sim::newSupervisedBridge, version);
      net.start();
      while (net.elapsed() - net.lastChange() < topo.timers.helloTime) net.advance(0.1);
      convergedAfter = net.lastChange();
      state.PauseTiming();
      if (!Sim::checkInvariants(net.topology(), net.views()).empty()) {
         state.SkipWithError("the network did not converge to a spanning tree");
      }
      state.ResumeTiming();
   }
   state.counters["fake_seconds"] = convergedAfter;
}

void BM_Converge16BridgesRstp(benchmark::State& state) { converge(state, Sim::Version::rstp, 0); }
void BM_Converge16BridgesMstp16Mstis(benchmark::State& state) {
   converge(state, Sim::Version::mstp, 16);
}
BENCHMARK(BM_Converge16BridgesRstp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Converge16BridgesMstp16Mstis)->Unit(benchmark::kMillisecond);

// N bridges in a ring, B1 the CIST root, each bridge's port 2 linked to the next one's
// port 1. With MSTP, MSTI k has its regional root k/16 of the way round. The hop count
// reaches round the ring, and so does the message age with RSTP up to 38 bridges.
Sim::Topology ring(Sim::Version version, unsigned bridges, unsigned mstis) {
   std::ostringstream t;
   t << "defaults version " << Sim::versionName(version)
     << " region R max-hops 255 max-age 40 fwd-delay 21\n";
   if (mstis) {
      t << "region R revision 1 map";
      for (unsigned k = 1; k <= mstis; ++k) t << " " << k << "=" << 10 * k << "-" << 10 * k + 9;
      t << "\n";
   }
   for (unsigned b = 1; b <= bridges; ++b) {
      t << "bridge B" << b << " address " << address(b) << (b == 1 ? " priority 4096" : "");
      for (unsigned k = 1; k <= mstis; ++k) {
         if ((k - 1) * bridges / mstis + 1 == b) t << " msti-priority " << k << "=4096";
      }
      t << "\n";
   }
   for (unsigned b = 1; b <= bridges; ++b) {
      t << "link B" << b << ".2 B" << b % bridges + 1 << ".1\n";
   }
   std::istringstream in(t.str());
   Sim::Topology topo = Sim::parseTopology(in, "ring");
   topo.versionIs(version);
   return topo;
}

// Runs the network until no role or state has changed for a hello time.
void settle(Sim::Network& net) {
   const double hello = net.topology().timers.helloTime;
   do net.advance(0.1);
   while (net.elapsed() - net.lastChange() < hello);
}

// Settles, then runs on until every port's transmit count has decayed, so that the next
// event finds the network as it would be after a while.
void calm(Sim::Network& net) {
   settle(net);
   net.advance(10.0);
}

// The link between the root and B2 fails and every tree settles again; it comes back
// outside the timing, so every iteration does the same work.
void ringLinkFailure(benchmark::State& state, Sim::Version version, unsigned mstis) {
   quietPlatform();
   const unsigned bridges = unsigned(state.range(0));
   Sim::Network net(ring(version, bridges, mstis), Sim::newSupervisedBridge, version);
   net.start();
   calm(net);
   const Sim::PortRef link{"B1", 2};
   double settledAfter = 0;
   U64 frames = 0;
   for (auto _ : state) {
      const double failedAt = net.elapsed();
      const U64 deliveredBefore = net.framesDelivered();
      net.linkIs(link, false);
      settle(net);
      settledAfter += net.lastChange() - failedAt;
      frames += net.framesDelivered() - deliveredBefore;
      state.PauseTiming();
      if (!Sim::checkInvariants(net.topology(), net.views()).empty()) {
         state.SkipWithError("the ring did not settle to a spanning tree");
         break;
      }
      net.linkIs(link, true);
      calm(net);
      state.ResumeTiming();
   }
   // Each failure finds the hello timers at another phase, so a failure's frames and time
   // vary: the mean over a fixed number of failures is the same in every repetition.
   const double failures = state.iterations() ? double(state.iterations()) : 1;
   state.counters["bridges"] = bridges;
   state.counters["fake_seconds"] = settledAfter / failures;
   state.counters["frames"] = double(frames) / failures;
}

constexpr int ringFailures = 8;

void BM_RingLinkFailureRstp(benchmark::State& state) {
   ringLinkFailure(state, Sim::Version::rstp, 0);
}
void BM_RingLinkFailureMstp16Mstis(benchmark::State& state) {
   ringLinkFailure(state, Sim::Version::mstp, 16);
}
BENCHMARK(BM_RingLinkFailureRstp)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(ringFailures);
BENCHMARK(BM_RingLinkFailureMstp16Mstis)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(ringFailures);

// Stands for the far end of a link that is measured on the other side: it takes what
// it is sent and sends nothing.
class SilentBridge : public Sim::SimBridge {
public:
   explicit SilentBridge(const Sim::BridgeSpec& spec) : name_(spec.name) {}
   void start() override {}
   void linkIs(unsigned, bool) override {}
   void priorityIs(U16, U16) override {}
   void frameIs(unsigned, const Sim::Frame&) override {}
   Sim::BridgeView view() const override { return Sim::BridgeView{name_, {}}; }
   U64 changes() const override { return 0; }

private:
   std::string name_;
};

// B1, 48 ports and 64 MSTIs: port 1 leads to the root B2, ports 2 to 48 to silent
// bridges (so B1 is designated there in every tree).
class BigBridge {
public:
   BigBridge() {
      quietPlatform();
      std::ostringstream t;
      t << "defaults version mstp region R\nregion R revision 1 map";
      for (unsigned k = 1; k <= 64; ++k) t << " " << k << "=" << k + 100;
      t << "\nbridge B1 address " << address(1) << "\n";
      t << "bridge B2 address " << address(2) << " priority 4096\n";
      t << "link B1.1 B2.1\n";
      for (unsigned p = 2; p <= 48; ++p) {
         t << "bridge S" << p << " address " << address(0x100 + p) << "\n";
         t << "link B1." << p << " S" << p << ".1\n";
      }
      std::istringstream in(t.str());
      topo = Sim::parseTopology(in, "big");
      net = std::make_unique<Sim::Network>(
          topo,
          [](const Sim::BridgeSpec& spec, const Sim::Topology& tp,
             Sim::SimBridge::Transmit tx) -> std::unique_ptr<Sim::SimBridge> {
             if (spec.name[0] == 'S') return std::make_unique<SilentBridge>(spec);
             return Sim::newSupervisedBridge(spec, tp, std::move(tx));
          },
          Sim::Version::mstp);
      net->start();
      net->advance(30.0);
   }

   Sim::Topology topo;
   std::unique_ptr<Sim::Network> net;
};

// The root's BPDU, repeated as every hello time brings it: the steady-state receive.
void BM_ReceiveOneBpdu48Ports64Mstis(benchmark::State& state) {
   BigBridge big;
   const Sim::Frame* frame = big.net->lastSent({"B2", 1});
   if (!frame) {
      state.SkipWithError("the root sent nothing");
      return;
   }
   Sim::Frame bpdu = *frame;
   Sim::SimBridge* b1 = big.net->bridge("B1");
   for (auto _ : state) b1->frameIs(1, bpdu);
   state.counters["frame_bytes"] = double(bpdu.size());
}
BENCHMARK(BM_ReceiveOneBpdu48Ports64Mstis)->Unit(benchmark::kMicrosecond);

// One hello time of the settled network: B1 builds and sends an MST BPDU with 64 MSTI
// messages on each of its 47 designated ports (and takes the root's one BPDU).
void BM_HelloRound48Ports64Mstis(benchmark::State& state) {
   BigBridge big;
   U64 before = big.net->framesSent({"B1", 2});
   for (auto _ : state) big.net->advance(big.topo.timers.helloTime);
   U64 rounds = big.net->framesSent({"B1", 2}) - before;
   state.counters["frames_per_port_per_round"] =
       state.iterations() ? double(rounds) / double(state.iterations()) : 0;
}
BENCHMARK(BM_HelloRound48Ports64Mstis)->Unit(benchmark::kMicrosecond);

// Rings of every size asked for with --ring_bridges=N,... (each N a case of both rings;
// of the MSTP ring only beyond 38 bridges, where RSTP's message age runs out).
void registerRings(const std::vector<int>& sizes) {
   for (int n : sizes) {
      if (n <= 38) {
         benchmark::RegisterBenchmark("BM_RingLinkFailureRstp", BM_RingLinkFailureRstp)
             ->Arg(n)
             ->Unit(benchmark::kMillisecond)
             ->Iterations(ringFailures);
      }
      benchmark::RegisterBenchmark("BM_RingLinkFailureMstp16Mstis", BM_RingLinkFailureMstp16Mstis)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(ringFailures);
   }
}

} // namespace

int main(int argc, char** argv) {
   registerRings(ScaleBench::takeSizes("--ring_bridges=", &argc, argv));
   benchmark::Initialize(&argc, argv);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
