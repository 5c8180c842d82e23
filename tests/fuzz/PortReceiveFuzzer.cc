// libFuzzer target: the whole receive path of a running bridge (48 ports, the CIST and
// three MSTIs), from the packet access's readable notification through the checks and
// guards to the engine's BPDU handlers and the epoch. Each input is one frame with its
// port and what happens before it (tests/port/PortSmFuzzBridge.h); the bridge lives on
// from input to input, and every 64 inputs its settings go back to receiving.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/port/PortSmFuzzBridge.h"

namespace {

PortTesting::PortSmFuzzBridge& bridge() {
   static PortTesting::PortSmFuzzBridge* b = new PortTesting::PortSmFuzzBridge(48, 3);
   return *b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static unsigned inputs = 0;
   PortTesting::PortSmFuzzBridge& b = bridge();
   b.input(data, size);
   if (++inputs % 64 == 0) {
      b.settingsReset();
      if (!b.inconsistencies().empty()) abort();
   }
   return 0;
}
