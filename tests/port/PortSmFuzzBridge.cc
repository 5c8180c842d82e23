/*
 * Turns byte strings into work for one long-lived bridge and checks its trees afterwards. The
 * constructor brings up ports and trees and fills the two lists that the other methods walk, so it
 * needs at least one port. An input selects a port, may change a setting, move the clock or build
 * a header, then queues one frame and runs the loop. Bridge state and settings carry over to the
 * next input, so the outcome depends on the whole sequence. The role check only reads, and counts
 * on the loop having run first.
 */
#include "tests/port/PortSmFuzzBridge.h"

#include <cmath>
#include <limits>

#include "codec/BpduFraming.h"

namespace PortTesting {

namespace {

// Cases 0 to 14 of settingIs plus its default. The selector from input is op >> 3, at most 31, so
// it wraps: 20 selects case 4.
constexpr unsigned settingCount = 16;
// Indexed by value % 8, so 4 gives NaN, 5 a negative interval and 6 infinity.
const Kiv::Seconds rateLimitIntervals[] = {0.0,
                                           0.5,
                                           1.5,
                                           10.0,
                                           std::numeric_limits<double>::quiet_NaN(),
                                           -1.0,
                                           std::numeric_limits<double>::infinity(),
                                           1e12};

} // namespace

// The fixture is built directly and not run by gtest, so SetUp has to be called by hand, paired
// with TearDown in the destructor.
PortSmFuzzBridge::PortSmFuzzBridge(unsigned ports, unsigned mstis) {
   SetUp();
   // What is measured or fuzzed is the receive path, not the log's or trace's text.
   Kiv::logSinkIs(
       [](const Kiv::LogHandle&, const Kiv::String8&, const std::vector<Kiv::LogArg>&) {});
   config->bridgeAddrIs(Weln::EthAddr::fromU64(0x10));
   for (unsigned p = 1; p <= ports; ++p) portNames_.push_back("Ethernet" + std::to_string(p));
   std::initializer_list<InstanceId> none = {};
   bridgeUp(none, portNames_);
   trees_.push_back(Stp::cistInstanceId);
   for (InstanceId id = 1; id <= mstis; ++id) {
      treeIs(id);
      for (const Kiv::String8& p : portNames_) treePortIs(id, p);
      trees_.push_back(id);
   }
   {
      // Every port is up and has no information yet: aged, so that role selection makes
      // it designated (802.1Q-2005 13.27, DISABLED to AGED once the port is enabled).
      Stp::EpochHold hold(mstSm());
      for (InstanceId id : trees_) {
         for (const Kiv::String8& p : portNames_) {
            mstiPortStatus(id, p)->infoIsIs(Stp::MstiPortStatus::infoAged_);
         }
         mstiStatus(id)->reselectIs(true);
         tree(id)->epochInc(1);
      }
   }
   // The block above has closed, which ends the hold before this epoch: by now every tree has its
   // ports aged and reselect set.
   mstSm()->epochInc(1);
   for (const Kiv::String8& p : portNames_) {
      // Sent frames are not kept.
      pam(p)->txSinkIs([](const Weln::Pkt::Ptr&) {});
   }
   // Some ports also take untagged and tagged PVST BPDUs, on other ports' machines.
   packetPort(portNames_[0])->untaggedPvstMstPortSmIs(port(portNames_[ports > 1 ? 1 : 0]));
   packetPort(portNames_[0])->mstPortSmIs(Bridging::VlanId(10), port(portNames_.back()));
   am()->runPending();
}

PortSmFuzzBridge::~PortSmFuzzBridge() { TearDown(); }

void PortSmFuzzBridge::settingIs(Stp::PortSm* sm, unsigned setting, U8 value) {
   Kiv::Ptr<Stp::PortConfig> pc = config->portConfig(sm->name());
   switch (setting % settingCount) {
   case 0: pc->bpduguardIs(value % 3); break;
   case 1: pc->bpdufilterIs(value % 3); break;
   case 2: pc->acceptTaggedPduIs(value & 1); break;
   case 3: pc->allowedTagIs(Bridging::VlanIdOrNone(U16(value % 32))); break;
   case 4: config->portChannelGuardEnabledIs(value & 1); break;
   case 5: pc->portChannelGuardEligibleIs(value & 1); break;
   case 6: status->mstPvstBorderEffectiveIs(value & 1); break;
   case 7: pc->rateLimitEnabledIs(value % 3); break;
   case 8:
      pc->rateLimitIntervalIs(rateLimitIntervals[value % std::size(rateLimitIntervals)]);
      break;
   case 9: pc->rateLimitMaxCountIs(U32(value % 4) * 20); break;
   case 10: config->bridgeHelloTimeIs(U32(value % 3) * 1000); break;
   case 11: pc->adminEdgePortIs(value & 1); break;
   case 12: config->portfastBpduguardIs(value & 1); break;
   case 13: config->maxPvstPerPortIs(value); break;
   case 14: {
      // A per-VLAN machine comes or goes; VLAN ids 0 and 4095 never have one.
      U16 vlan = U16(1 + value % 40);
      // Bit 7 decides: value 9 registers the port's own machine for VLAN 10, while 0x80 (128 % 40
      // = 8) removes the one for VLAN 9.
      sm->mstPortSmIs(Bridging::VlanId(vlan), value & 0x80 ? nullptr : port(sm->name()));
      break;
   }
   default: sm->smRunModeIs(value & 1 ? Stp::smRunModeStandby : Stp::smRunModeActive); break;
   }
}

void PortSmFuzzBridge::input(const U8* data, size_t size) {
   const U8 portByte = size > 0 ? data[0] : 0;
   const U8 op = size > 1 ? data[1] : 0;
   // Inputs of up to two bytes have no body: the frame is then empty or just a header, and is
   // still queued.
   const U8* body = size > 2 ? data + 2 : data;
   size_t bodyLen = size > 2 ? size - 2 : 0;
   const Kiv::String8& name = portNames_[portByte % portNames_.size()];
   Stp::PortSm* sm = packetPort(name);
   frame_.clear();
   switch (op & 7) {
   // The value is the first body byte, which also stays in the frame queued below.
   case 4: settingIs(sm, op >> 3, bodyLen ? body[0] : 0); break;
   case 5: am()->advance(double(op >> 3) * 0.25); break;
   case 6:
   case 7: {
      bool pvst = (op & 7) == 7;
      Weln::EthAddr dst = pvst ? Stp::pvstBpduDstAddr : Stp::ieeeBpduDstAddr;
      frame_.assign(dst.bytes(), dst.bytes() + 6);
      frame_.insert(frame_.end(), {0x02, 0, 0, 0, 0, U8(portByte)});
      if (pvst) frame_.insert(frame_.end(), {0x81, 0x00, 0x00, U8(op >> 3)});
      size_t llc = pvst ? 8 : 3;
      // The length field covers LLC and body but not the addresses or the tag: a 35-byte body
      // gives 38 for IEEE and 43 for PVST.
      U16 len = U16(bodyLen + llc);
      frame_.insert(frame_.end(), {U8(len >> 8), U8(len)});
      if (pvst) frame_.insert(frame_.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x01, 0x0B});
      else frame_.insert(frame_.end(), {0x42, 0x42, 0x03});
      break;
   }
   default: break;
   }
   frame_.insert(frame_.end(), body, body + bodyLen);
   pam(name)->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame_.data(), frame_.size()));
   am()->runPending();
}

void PortSmFuzzBridge::settingsReset() {
   config->portChannelGuardEnabledIs(false);
   config->portfastBpduguardIs(false);
   config->bridgeHelloTimeIs(2000);
   status->mstPvstBorderEffectiveIs(false);
   for (const Kiv::String8& p : portNames_) {
      Kiv::Ptr<Stp::PortConfig> pc = config->portConfig(p);
      pc->bpduguardIs(0);
      pc->bpdufilterIs(0);
      pc->acceptTaggedPduIs(false);
      pc->adminEdgePortIs(false);
      pc->rateLimitEnabledIs(0);
      pc->rateLimitIntervalIs(0.0);
      pc->rateLimitMaxCountIs(0);
      Stp::PortSm* sm = packetPort(p);
      sm->smRunModeIs(Stp::smRunModeActive);
      // Covers the ids settingIs can register, 1 to 40, but passes over VLAN 10 on the first port,
      // which the constructor registers.
      for (U16 vlan = 1; vlan <= 40; ++vlan) {
         if (vlan != 10 || p != portNames_[0]) sm->mstPortSmIs(Bridging::VlanId(vlan), nullptr);
      }
   }
   am()->runPending();
}

std::vector<std::string> PortSmFuzzBridge::inconsistencies() const {
   std::vector<std::string> out;
   for (InstanceId id : trees_) {
      for (const Kiv::String8& p : portNames_) {
         Kiv::Ptr<Stp::MstiPortStatus> s = mstiPortStatus(id, p);
         // A role may lag behind while the port is unselected or updtInfo is pending. With
         // selected set and updtInfo clear, role 1 against selected role 2 is reported.
         if (!s || !s->selected() || s->updtInfo() || s->role() == s->selectedRole()) continue;
         std::string line = std::string(treeName(id)) + " " + std::string(p) + ": role ";
         line += std::to_string(int(s->role())) + ", selected " +
                 std::to_string(int(s->selectedRole()));
         out.push_back(line);
      }
   }
   return out;
}

} // namespace PortTesting
