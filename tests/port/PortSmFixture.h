// A bridge of the engine tests' fixture whose ports each have their packet-port machine,
// over a frame-queue packet access, with the "bpduguard" and "portchannelguard" causes.
// A frame arrives on the packet access and is taken on the activity loop's next turn,
// as from a socket; the port machine hands it to the engine.
//
//    bridgeUp({1});                                  // Cist and Mst1 over Ethernet1..3
//    receive("Ethernet1", NeighbourBpdu{}.frame());  // through the whole receive path
//    EXPECT_TRUE(errdisabled(bpduguardCause, "Ethernet1"));
#pragma once
#include <map>
#include <vector>

#include "model/ErrdisableCause.h"
#include "port/StpPortSm.h"
#include "tests/engine/MstPortSmFixture.h"
#include "weln/FramePam.h"

namespace PortTesting {

using CodecTest::Bytes;
using EngineTesting::NeighbourBpdu;
using Stp::InstanceId;

class PortSmFixture : public EngineTesting::EngineFixture {
protected:
   void SetUp() override;
   void TearDown() override;

   // The engine bridge of EngineFixture::bridgeIs; each port's engine machine is the
   // untagged IEEE machine of its packet-port machine.
   Stp::MstSm* bridgeUp(std::initializer_list<InstanceId> mstis = {1},
                        const std::vector<Kiv::String8>& ports = threePorts);

   // The packet-port machine of a port (made with its port configuration when absent).
   Stp::PortSm* packetPort(const Kiv::String8& port);
   Weln::FramePam* pam(const Kiv::String8& port) { return pams[port].ptr(); }

   // The frame arrives on the port's packet access; the loop runs until it is quiet.
   void receive(const Kiv::String8& port, const Bytes& frame);
   // The frames the port sent, oldest first; and forgets them.
   std::vector<Bytes> sentFrames(const Kiv::String8& port);

   static bool errdisabled(const Kiv::Ptr<Errdisable::CauseStatus>& cause,
                           const Kiv::String8& port) {
      return cause->intfStatus(Weln::IntfId(port)) != 0.0;
   }
   U32 bpduRx(const Kiv::String8& port) { return this->port(port)->counters().bpduRx(); }

   Stp::PortSm* portSmOf(const Kiv::String8& port) override { return packetPort(port); }

   Kiv::Ptr<Errdisable::CauseStatus> bpduguardCause;
   Kiv::Ptr<Errdisable::CauseStatus> portchannelguardCause;
   std::map<Kiv::String8, Kiv::Ptr<Stp::PortSm>> portSms;
   std::map<Kiv::String8, Kiv::Ptr<Weln::FramePam>> pams;
};

} // namespace PortTesting
