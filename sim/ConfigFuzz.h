// A model-based fuzzer of the configuration. A bridge built by the protocol supervisor
// (SupervisedBridge, "D") sits between three neighbours that keep sending: an MSTP bridge
// of its region on two ports (MST BPDUs with three MSTIs), a PVST bridge (tagged PVST
// BPDUs of VLANs 10, 20 and 30) and an RSTP bridge. A byte string is read as a sequence
// of configuration writes in any order: instance sets, trees, ports and tree ports made,
// enabled, disabled and removed (the MSTP set "Mst" with the CIST and MSTIs 1 to 3, the
// PVST sets "Vl10", "Vl20" and "Vl30"), the family switched both ways, region, version,
// priority and cost changes, links down and up, err-disable, a standby twin, switchover
// and restart on kept status, frames of one neighbour replayed on another port, and the
// clock advanced between the steps (after a quiet step long enough for the status to be
// stable and acknowledged, so that a restart keeps it).
//
// After every step the checks compare the supervisor with what the configuration asks
// for: no registry of an interface machine, port machine or bridge machine holds a
// machine or mirror its owner no longer has; every enabled tree port of an enabled tree
// of the running family runs and nothing else does; a tree port that does not run is
// published as discarding; every MST BPDU the bridge sends carries exactly the MSTIs
// running on its port, and a port sends nothing for a tree that does not run there; no
// assertion fires. After the last step the bridges go and nothing of a supervisor is
// left alive.
//
// A libFuzzer target feeds it arbitrary bytes; the seeded test feeds it bytes from a
// seeded generator.
#pragma once
#include <string>
#include <vector>

#include "kiv/Types.h"
#include "sim/Invariants.h"

namespace Sim {

struct ConfigFuzzResult {
   std::vector<std::string> steps; // every operation applied, as text, in order
   Findings findings;              // what failed after the last step run; empty: all held
   size_t failedStep = 0;          // the step (1-based) after which the findings were made

   bool ok() const { return findings.empty(); }
   // The steps and the findings as a report, one line each.
   std::string text() const;
};

// The writes a run is made of: any of them in any order, or only those in the orders the
// configuration side keeps (a tree port written only while its tree is enabled, nothing
// removed, no tree or family switched off): links, err-disable, tree ports enabled and
// disabled, priorities, costs, region and version, restart, standby and switchover, and
// replayed frames.
enum class ConfigOrders { any, ordinary };

// Runs the operations `data` encodes, at most `maxSteps` of them, on a fresh network
// (the platform's activity manager runs on its fake clock); stops at the first step
// whose checks fail.
ConfigFuzzResult runConfigFuzz(const U8* data, size_t size, size_t maxSteps = 256,
                               ConfigOrders orders = ConfigOrders::any);
// The bytes of a seeded run.
std::vector<U8> configFuzzBytes(U64 seed, size_t size);

} // namespace Sim
