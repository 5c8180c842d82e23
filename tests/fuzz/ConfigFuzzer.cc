// libFuzzer target: configuration written in any order to a bridge built by the protocol
// supervisor, with its neighbours' frames between the writes, checked after every step
// against what the configuration asks for (sim/ConfigFuzz.h). A failed check prints the
// steps and the findings and aborts, so that libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sim/ConfigFuzz.h"
#include "testing/PlatformFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   Testing::resetPlatform();
   Sim::ConfigFuzzResult r = Sim::runConfigFuzz(data, size, 128);
   if (!r.ok()) {
      fprintf(stderr, "configuration fuzz: after step %zu:\n%s", r.failedStep, r.text().c_str());
      abort();
   }
   return 0;
}
