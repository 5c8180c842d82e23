// Port machines whose interface keeps every frame they send, and the BPDUs a neighbour
// sends them, written field by field.
#pragma once
#include <map>
#include <optional>
#include <vector>

#include "port/StpPortSm.h"
#include "sim/BpduDispatch.h"
#include "tests/codec/TestFrames.h"
#include "tests/engine/EngineFixture.h"

namespace EngineTesting {

using CodecTest::Bytes;

// A packet access that keeps the frames handed to it.
class CapturePam : public Weln::Pam {
public:
   void txPktIs(const Weln::Pkt::Ptr& pkt) override {
      sent.emplace_back(pkt->data(), pkt->data() + pkt->len());
   }
   std::vector<Bytes> sent;
};

// A BPDU as a neighbour sends it. The defaults are a designated RST BPDU of bridge
// 32768.00:00:00:00:00:aa, root of its own tree, through its port 128.1.
struct NeighbourBpdu {
   enum Kind { config, tcn, rst, mst };
   struct Msti {
      U8 flags = 0x0C;            // designated
      Stp::BridgeId regionalRoot; // its system id is the MSTI
      U32 intRootPathCost = 0;
      U8 bridgePriority = 0x80; // 32768
      U8 portPriority = 0x80;
      U8 remainingHops = 20;
   };

   static inline const Weln::EthAddr neighbour{0x00, 0x00, 0x00, 0x00, 0x00, 0xAA};

   Kind kind = rst;
   U8 flags = 0x0C; // role designated, nothing else
   Stp::BridgeId root{32768, 0, neighbour};
   U32 rootPathCost = 0;
   // The designated bridge; in RST and MST BPDUs the field carries the regional root.
   Stp::BridgeId bridge{32768, 0, neighbour};
   Stp::PortId port{128, 1};
   Stp::TimerVal messageAge{0, 0};
   Stp::TimerVal maxAge{20, 0};
   Stp::TimerVal helloTime{2, 0};
   Stp::TimerVal fwdDelay{15, 0};
   U8 version1Len = 0;
   // MST BPDUs.
   Kiv::String8 configName;
   U16 revision = 0;
   Stp::MstpConfigDigest digest;
   U8 configIdFormat = 0;
   U32 cistIntRootPathCost = 0;
   Stp::BridgeId cistBridge{32768, 0, neighbour};
   U8 cistRemainingHops = 20;
   std::vector<Msti> mstis;
   std::optional<U16> version3Len; // else 64 + 16 per message

   Bytes body() const;
   void fillConfig(Stp::StpConfigBpdu* c) const;
   Bytes frame(bool tagged = false, U16 vlanId = 0) const {
      return CodecTest::ieeeFrame(body(), tagged, vlanId);
   }
   Bytes pvstFrame(U16 vlanId, bool tagged) const {
      return CodecTest::pvstFrame(body(), vlanId, tagged);
   }
};

class PortMachineFixture : public EngineFixture {
protected:
   Stp::PortSm* portSmOf(const Kiv::String8& port) override;

   // The frames the port has sent by the end of the present instant, oldest first: a
   // bridge sends on the loop's turn after its epochs.
   const std::vector<Bytes>& sent(const Kiv::String8& port) {
      am()->runPending();
      return pams[port]->sent;
   }
   void clearSent() {
      for (auto& [name, pam] : pams) pam->sent.clear();
   }
   // Hands a frame to the port machine's handler for its BPDU type, as the packet
   // access does.
   Sim::BpduHandler receive(const Kiv::String8& port, const Bytes& frame);
   // Stops the bridge's epochs: what a handler writes stays to be seen, and the machines
   // it asks to run stay listed.
   void epochsOff() { mstSm()->initializedIs(false); }
   // Every tree port as an epoch leaves a designated port of a bridge that is root of its
   // trees: the bridge's own vector (priority 32768, address `addr`) in its port and
   // designated priority and times, its own information.
   void portsDesignated(const Weln::EthAddr& addr);
   bool listed(const Kiv::String8& port) const { return mstSm()->outOfDatePort(port) != nullptr; }
   bool listed(InstanceId id, const Kiv::String8& port) const {
      return tree(id)->outOfDatePort(port) != nullptr;
   }

   std::map<Kiv::String8, Kiv::Ptr<Stp::PortSm>> portSms;
   std::map<Kiv::String8, Kiv::Ptr<CapturePam>> pams;
};

} // namespace EngineTesting
