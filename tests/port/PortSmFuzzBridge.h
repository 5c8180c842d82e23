// A running bridge for fuzzing the receive path: the CIST and a few MSTIs over many ports,
// each with its packet-port machine over a frame queue, and one input turned into
// configuration changes, clock advances and one received frame. The seeded fuzz test,
// the libFuzzer target and the benchmarks share it.
//
// An input: byte 0 picks the port, byte 1 what happens before the frame (bits 0-2: 0-3
// nothing, 4 a setting changes, 5 the clock advances, 6 an IEEE header goes in front,
// 7 a PVST header with an 802.1Q tag; bits 3-7 the setting, the time or the VLAN), the
// rest is the frame.
#pragma once
#include <vector>

#include "tests/port/PortSmFixture.h"

namespace PortTesting {

class PortSmFuzzBridge : public PortSmFixture {
public:
   PortSmFuzzBridge(unsigned ports, unsigned mstis);
   ~PortSmFuzzBridge() override;
   void TestBody() override {}

   // Runs one input through the receive path of its port, and the loop until it is quiet.
   void input(const U8* data, size_t size);
   // Every port back to receiving: no guard, filter, tag acceptance, rate limiter,
   // per-VLAN machine or border, active.
   void settingsReset();
   // Every selected tree port that is not updating has the role it was selected for.
   std::vector<std::string> inconsistencies() const;

   const std::vector<Kiv::String8>& portNames() const { return portNames_; }
   using PortSmFixture::am;
   using PortSmFixture::bpduRx;
   using PortSmFixture::packetPort;
   using PortSmFixture::pam;

private:
   void settingIs(Stp::PortSm* sm, unsigned setting, U8 value);
   std::vector<Kiv::String8> portNames_;
   std::vector<InstanceId> trees_;
   std::vector<U8> frame_;
};

} // namespace PortTesting
