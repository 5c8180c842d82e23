// stp-sim: runs a simulated network of bridges on the fake clock and prints, after the
// start and after each event, every bridge's trees and one summary, one JSON object per
// line. The exit status is 0 when every phase passed its checks.
//
//   stp-sim [--version stp|rstp|mstp] [--trace FACILITY/LEVELS,...] [--log] TOPOLOGY-FILE
//
// --log writes the bridges' event-log messages to stderr; --trace their traces.
#include <cstring>
#include <iostream>

#include "kiv/Activity.h"
#include "kiv/Log.h"
#include "kiv/Trace.h"
#include "sim/EngineBridge.h"
#include "sim/Network.h"

namespace {

int usage() {
   std::cerr << "usage: stp-sim [--version stp|rstp|mstp] [--trace SETTINGS] [--log] "
                "TOPOLOGY-FILE\n";
   return 2;
}

} // namespace

int main(int argc, char** argv) {
   std::optional<Sim::Version> version;
   const char* file = nullptr;
   bool log = false;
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
      } else if (argv[i][0] == '-' || file) {
         return usage();
      } else {
         file = argv[i];
      }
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
      Sim::Network net(topo, Sim::newEngineBridge, topo.version);
      net.loopCheckIs(true);
      net.run([&ok](const Sim::PhaseResult& phase) {
         for (const std::string& line : Sim::phaseLines(phase)) std::cout << line << "\n";
         std::cout.flush();
         ok = ok && phase.ok();
      });
   }
   return ok ? 0 : 1;
}
