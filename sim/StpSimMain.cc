// stp-sim: runs a simulated network of bridges on the fake clock and prints, after the
// start and after each event, every bridge's trees and one summary, one JSON object per
// line. The exit status is 0 when every phase passed its checks.
//
//   stp-sim [--version stp|rstp|mstp] [--trace FACILITY/LEVELS,...] [--log] [--deferred]
//           TOPOLOGY-FILE
//   stp-sim --random SEED[-LAST] [--version V] [--features LIST] [--final-only] [--print]
//           [--deferred]
//
// Every bridge is built from its configuration by the protocol supervisor. --deferred
// runs the trees a change touches as the supervisor schedules them (0.2 s later) instead
// of at once (see sim/SupervisedBridge.h). --log writes the bridges' event-log messages
// to stderr; --trace their traces.
// --random runs the seeded random networks instead of a file (rstp unless --version
// says otherwise), one line per seed; --features limits what they hold ("-costs" leaves
// unequal costs out, see sim/RandomNetwork.h); --final-only checks the trees each phase
// ends on, not the forwarding loops on the way; --print writes each failing network as a
// topology file.
#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <optional>
#include <vector>

#include "kiv/Activity.h"
#include "kiv/Log.h"
#include "kiv/Trace.h"
#include "sim/Network.h"
#include "sim/RandomNetwork.h"
#include "sim/SupervisedBridge.h"

namespace {

int usage() {
   std::cerr
       << "usage: stp-sim [--version stp|rstp|mstp] [--trace SETTINGS] [--log] [--deferred] "
          "TOPOLOGY-FILE\n"
          "       stp-sim --random SEED[-LAST] [--version V] [--features LIST] [--final-only] "
          "[--deferred] "
          "[--print]\n";
   return 2;
}

// "17" or "1-200".
bool parseSeeds(const std::string& text, U64* first, U64* last) {
   size_t used = 0;
   try {
      *first = *last = std::stoull(text, &used);
      if (used < text.size() && text[used] == '-') {
         size_t more = 0;
         *last = std::stoull(text.substr(used + 1), &more);
         used += 1 + more;
      }
   } catch (const std::exception&) {
      return false;
   }
   return used == text.size() && *first <= *last;
}

// How long the networks took to settle after their events: every phase but the start,
// from its events to its last role or state change.
void printConvergence(std::vector<double> times) {
   if (times.empty()) return;
   std::sort(times.begin(), times.end());
   double sum = 0;
   for (double t : times) sum += t;
   auto at = [&](double q) { return times[size_t(q * double(times.size() - 1))]; };
   std::cout << std::fixed << std::setprecision(3) << "convergence after events (" << times.size()
             << " phases): mean " << sum / double(times.size()) << " s, median " << at(0.5)
             << " s, 95th percentile " << at(0.95) << " s, max " << times.back() << " s\n";
   std::cout.unsetf(std::ios::fixed);
}

int runRandom(U64 first, U64 last, Sim::Version version, const Sim::RandomShape& shape,
              bool transient, bool print, const Sim::BridgeFactory& bridges) {
   Sim::LoopCheck loops = transient ? Sim::LoopCheck::every : Sim::LoopCheck::finalOnly;
   U64 passed = 0;
   U64 looped = 0, staleRoot = 0;
   std::vector<double> convergence;
   for (U64 seed = first; seed <= last; ++seed) {
      Sim::RandomRun run = Sim::runRandomNetwork(seed, version, shape, bridges);
      bool loop = false, stale = false;
      for (const Sim::PhaseResult& p : run.phases) {
         if (p.phase > 0) convergence.push_back(p.convergedAfter);
         loop = loop || !p.transient.empty();
         stale = stale || !p.staleRoot.empty();
      }
      looped += loop;
      staleRoot += stale;
      std::cout << "seed " << seed << " " << Sim::versionName(version) << " ("
                << run.topo.bridges.size() << " bridges, " << run.topo.links.size() << " links, "
                << run.phases.size() << " phases): ";
      if (run.ok(loops)) {
         ++passed;
         std::cout << "ok\n";
      } else {
         std::cout << "FAILED " << run.firstFailure(loops) << "\n";
         if (print) std::cout << Sim::topologyText(run.topo);
      }
      std::cout.flush();
   }
   std::cout << passed << " of " << (last - first + 1) << " networks passed (features "
             << shape.text() << ")\n";
   std::cout << "networks forwarding around a loop at some instant: " << staleRoot
             << " of stale root information counting to infinity, " << looped
             << " for other causes\n";
   printConvergence(std::move(convergence));
   return passed == last - first + 1 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
   std::optional<Sim::Version> version;
   const char* file = nullptr;
   bool log = false;
   std::optional<std::pair<U64, U64>> seeds;
   Sim::RandomShape shape;
   bool print = false;
   bool transient = true;
   Sim::TreeProcessing processing = Sim::TreeProcessing::prompt;
   for (int i = 1; i < argc; ++i) {
      if (!std::strcmp(argv[i], "--version") && i + 1 < argc) {
         std::string v = argv[++i];
         if (v == "stp") version = Sim::Version::stp;
         else if (v == "rstp") version = Sim::Version::rstp;
         else if (v == "mstp") version = Sim::Version::mstp;
         else return usage();
      } else if (!std::strcmp(argv[i], "--trace") && i + 1 < argc) {
         Kiv::traceRegistry()->settingsIs(argv[++i]);
      } else if (!std::strcmp(argv[i], "--log")) {
         log = true;
      } else if (!std::strcmp(argv[i], "--random") && i + 1 < argc) {
         U64 first = 0, last = 0;
         if (!parseSeeds(argv[++i], &first, &last)) return usage();
         seeds = std::make_pair(first, last);
      } else if (!std::strcmp(argv[i], "--features") && i + 1 < argc) {
         try {
            shape = Sim::RandomShape::parse(argv[++i]);
         } catch (const Sim::TopologyError& e) {
            std::cerr << e.what() << "\n";
            return 2;
         }
      } else if (!std::strcmp(argv[i], "--print")) {
         print = true;
      } else if (!std::strcmp(argv[i], "--deferred")) {
         processing = Sim::TreeProcessing::deferred;
      } else if (!std::strcmp(argv[i], "--final-only")) {
         transient = false;
      } else if (argv[i][0] == '-' || file) {
         return usage();
      } else {
         file = argv[i];
      }
   }
   if (seeds) {
      if (file) return usage();
      Kiv::activityManager()->fakeClockIs();
      if (!log) {
         Kiv::logSinkIs(
             [](const Kiv::LogHandle&, const Kiv::String8&, const std::vector<Kiv::LogArg>&) {});
      }
      return runRandom(seeds->first, seeds->second, version.value_or(Sim::Version::rstp), shape,
                       transient, print, Sim::supervisedBridges(processing));
   }
   if (!file) return usage();

   Sim::Topology topo;
   try {
      topo = Sim::loadTopology(file);
   } catch (const Sim::TopologyError& e) {
      std::cerr << e.what() << "\n";
      return 2;
   }
   if (version) topo.versionIs(*version);
   if (!topo.appliesTo(topo.version)) {
      std::cerr << file << ": not meant for " << Sim::versionName(topo.version) << "\n";
   }
   Kiv::activityManager()->fakeClockIs();
   if (!log) {
      Kiv::logSinkIs(
          [](const Kiv::LogHandle&, const Kiv::String8&, const std::vector<Kiv::LogArg>&) {});
   }
   bool ok = true;
   {
      Sim::Network net(topo, Sim::supervisedBridges(processing), topo.version);
      net.loopCheckIs(true);
      net.run([&ok](const Sim::PhaseResult& phase) {
         for (const std::string& line : Sim::phaseLines(phase)) std::cout << line << "\n";
         std::cout.flush();
         ok = ok && phase.ok();
      });
   }
   return ok ? 0 : 1;
}
