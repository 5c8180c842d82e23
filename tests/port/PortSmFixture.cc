/*
 * Builds packet-port machines on demand over the engine fixture's bridge and drives frames through
 * them. SetUp() makes the two err-disable causes first, because packetPort() hands them to each
 * machine it creates. A test then calls bridgeUp(), which ties each port's engine machine to its
 * packet-port machine, before receive() and sentFrames() are of use.
 */
#include "tests/port/PortSmFixture.h"

namespace PortTesting {

void PortSmFixture::SetUp() {
   EngineFixture::SetUp();
   bpduguardCause = Kiv::make<Errdisable::CauseStatus>("bpduguard");
   portchannelguardCause = Kiv::make<Errdisable::CauseStatus>("portchannelguard");
}

void PortSmFixture::TearDown() {
   // The supervisor unregisters the engine machines before it removes a port machine.
   for (auto& [name, sm] : portSms) {
      sm->untaggedIeeeMstPortSmIs(nullptr);
      sm->untaggedPvstMstPortSmIs(nullptr);
      sm->mstPortSmDelAll();
   }
   // The machines go before the packet accesses they were given.
   portSms.clear();
   pams.clear();
   EngineFixture::TearDown();
}

Stp::MstSm* PortSmFixture::bridgeUp(std::initializer_list<InstanceId> mstis,
                                    const std::vector<Kiv::String8>& ports) {
   Stp::MstSm* sm = bridgeIs(mstis, ports);
   for (const Kiv::String8& p : ports) packetPort(p)->untaggedIeeeMstPortSmIs(port(p));
   return sm;
}

Stp::PortSm* PortSmFixture::packetPort(const Kiv::String8& port) {
   Kiv::Ptr<Stp::PortSm>& sm = portSms[port];
   // A reference into the map: a new entry starts null, and the assignment below fills the map
   // itself, so later calls return the same machine.
   if (!sm) {
      sm = Stp::newPortSm({nullptr, runMode, wheel, port, config, status,
                           config->portConfigIs(port), bpduguardCause, portchannelguardCause});
      pams[port] = Kiv::make<Weln::FramePam>(port);
      sm->pamIs(pams[port]);
   }
   return sm.ptr();
}

void PortSmFixture::receive(const Kiv::String8& port, const Bytes& frame) {
   // This only queues the frame; the port machine takes it when the loop runs.
   pam(port)->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
   am()->runPending();
}

std::vector<Bytes> PortSmFixture::sentFrames(const Kiv::String8& port) {
   std::vector<Bytes> out;
   for (const Weln::Pkt::Ptr& p : pam(port)->txPkts()) {
      out.emplace_back(p->data(), p->data() + p->len());
   }
   // The bytes were copied out above, so the packets can go, and the next call returns only newer
   // frames.
   pam(port)->txPktsDelAll();
   return out;
}

} // namespace PortTesting
