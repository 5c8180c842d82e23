// stp-sim-reconverge: how long a ring of eight and a 4x4 grid take to settle again after
// a root port's link fails, after the root is cut off and after a priority change, on
// the fake clock, under RSTP and MSTP. Each case runs again with one timer changed (a
// shorter hello, a longer forward delay, a longer max age, slower links); the times that
// move show where the time goes: proposal and agreement (link delay), hello, forward
// delay or aging (max age).
//
//   stp-sim-reconverge
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/Activity.h"
#include "kiv/Log.h"
#include "sim/Network.h"
#include "sim/SupervisedBridge.h"

namespace {

using Sim::Version;

// Eight bridges in a ring rooted at B1; B5 sits opposite the root.
std::string ringOfEight() {
   std::ostringstream t;
   for (int i = 1; i <= 8; ++i) {
      t << "bridge B" << i << " address 00:00:00:00:00:0" << i << (i == 1 ? " priority 4096" : "")
        << "\n";
   }
   for (int i = 1; i <= 8; ++i) t << "link B" << i << ".2 B" << (i % 8 + 1) << ".1\n";
   return t.str();
}

// A 4x4 grid rooted at the corner B1; port 1 right, 2 down, 3 left, 4 up.
std::string gridOfSixteen() {
   std::ostringstream t;
   for (int i = 1; i <= 16; ++i) {
      char address[32];
      std::snprintf(address, sizeof(address), "00:00:00:00:00:%02x", i);
      t << "bridge B" << i << " address " << address << (i == 1 ? " priority 4096" : "") << "\n";
   }
   for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
         int b = r * 4 + c + 1;
         if (c < 3) t << "link B" << b << ".1 B" << b + 1 << ".3\n";
         if (r < 3) t << "link B" << b << ".2 B" << b + 4 << ".4\n";
      }
   }
   return t.str();
}

struct Case {
   const char* network;
   std::string (*links)();
   const char* event;
   const char* events; // `at` lines at 60 s
};

const Case cases[] = {
    {"ring8", ringOfEight, "root port link fails", "at 60 link-down B2.1\n"},
    {"ring8", ringOfEight, "root cut off", "at 60 link-down B1.1\nat 60 link-down B1.2\n"},
    {"ring8", ringOfEight, "B5 becomes root", "at 60 priority B5 0\n"},
    {"grid4x4", gridOfSixteen, "root port link fails", "at 60 link-down B6.4\n"},
    {"grid4x4", gridOfSixteen, "root cut off", "at 60 link-down B1.1\nat 60 link-down B1.2\n"},
    {"grid4x4", gridOfSixteen, "B16 becomes root", "at 60 priority B16 0\n"},
};

struct Timing {
   const char* name;
   const char* defaults;
};

// The base timers, then one change each.
const Timing timings[] = {
    {"base", "hello 2 max-age 20 fwd-delay 15 link-delay 0.001"},
    {"hello 1", "hello 1 max-age 20 fwd-delay 15 link-delay 0.001"},
    {"fwd-delay 30", "hello 2 max-age 20 fwd-delay 30 link-delay 0.001"},
    {"max-age 28", "hello 2 max-age 28 fwd-delay 15 link-delay 0.001"},
    {"link 10 ms", "hello 2 max-age 20 fwd-delay 15 link-delay 0.01"},
};

struct Outcome {
   double seconds = 0;
   bool finalOk = false;  // the trees the run ends on are the reference's
   bool loopFree = false; // and no tree forwarded around a loop on the way
};

Outcome measure(const Case& c, const Timing& t, Version v) {
   std::string text = std::string("defaults version rstp region R1 ") + t.defaults + "\n" +
                      "region R1 revision 1 map 1=10-19 2=20-29\n" + c.links() + c.events +
                      "run 180\n";
   std::istringstream in(text);
   Sim::Topology topo = Sim::parseTopology(in, std::string(c.network) + " " + c.event);
   topo.versionIs(v);
   Sim::Network net(topo, Sim::newSupervisedBridge, v);
   net.loopCheckIs(true);
   std::vector<Sim::PhaseResult> phases = net.run();
   Outcome o;
   o.seconds = phases.back().convergedAfter;
   o.finalOk = true;
   o.loopFree = true;
   for (const Sim::PhaseResult& p : phases) {
      o.finalOk = o.finalOk && p.invariants.empty() && p.reference.empty() && p.loop.empty();
      o.loopFree = o.loopFree && p.transient.empty() && p.staleRoot.empty();
   }
   return o;
}

// What a case's time follows: each timer whose change moves it by more than a tenth of
// that change.
std::string dependsOn(const std::vector<Outcome>& o) {
   struct Check {
      size_t timing;
      double change; // seconds the timer moved
      const char* what;
   } checks[] = {{1, -1.0, "hello"},
                 {2, 15.0, "forward delay"},
                 {3, 8.0, "aging"},
                 {4, 0.009, "proposal/agreement"}};
   std::string out;
   for (const auto& k : checks) {
      double moved = o[k.timing].seconds - o[0].seconds;
      if (std::fabs(moved) > 0.1 * std::fabs(k.change) && std::fabs(moved) > 1e-6) {
         char part[80];
         std::snprintf(part, sizeof(part), "%s%s (%+.3f s)", out.empty() ? "" : ", ", k.what,
                       moved);
         out += part;
      }
   }
   return out.empty() ? "none of these" : out;
}

} // namespace

int main() {
   Kiv::activityManager()->fakeClockIs();
   Kiv::logSinkIs(
       [](const Kiv::LogHandle&, const Kiv::String8&, const std::vector<Kiv::LogArg>&) {});
   std::printf("%-8s %-5s %-22s", "network", "proto", "event");
   for (const auto& t : timings) std::printf(" %12s", t.name);
   std::printf("  time follows\n");
   bool allOk = true;
   for (Version v : {Version::rstp, Version::mstp}) {
      for (const Case& c : cases) {
         std::vector<Outcome> o;
         for (const Timing& t : timings) o.push_back(measure(c, t, v));
         std::printf("%-8s %-5s %-22s", c.network, Sim::versionName(v), c.event);
         for (const Outcome& x : o) {
            std::printf(" %10.3f %s", x.seconds, !x.finalOk ? "!" : !x.loopFree ? "~" : "s");
            allOk = allOk && x.finalOk;
         }
         std::printf("  %s\n", dependsOn(o).c_str());
      }
   }
   std::printf(
       "\nseconds from the event to the last role or state change; '~' marks a run "
       "that forwarded around a loop for an instant on the way, '!' one that ended on "
       "a wrong tree\n");
   return allOk ? 0 : 1;
}
