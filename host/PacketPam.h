// The packet access of one Linux interface: an AF_PACKET socket bound to it, with the
// BPDU capture filter, membership of the two group addresses BPDUs go to, SO_PRIORITY 7
// for what it sends, and the 802.1Q tag the kernel took off a received frame put back
// from PACKET_AUXDATA. Frames this host sent itself, which the socket also sees, are
// ignored. Received frames wait in the frame queue it inherits, so readers see the
// packet-access interface's arrival semantics.
#pragma once
#include <string>
#include <vector>

#include "weln/BpfProgram.h"
#include "weln/FramePam.h"

namespace Host {

struct PacketSocketSettings {
   Weln::BpfProgram filter;
   std::vector<U64> groupAddresses;
   int priority = 7;
};

// The agent's settings: the nine-instruction BPDU filter, 01:80:C2:00:00:00 and
// 01:00:0C:CC:CC:CD, priority 7.
PacketSocketSettings bpduSocketSettings();

// A frame as it was on the wire: the 802.1Q (or `tpid`) tag with `tci` inserted after the
// two addresses. Null when the frame is shorter than the addresses or allocation fails.
Weln::Pkt::Ptr withVlanTag(const U8* frame, size_t length, U16 tci, U16 tpid);

class PacketPam : public Weln::FramePam {
public:
   typedef Kiv::Ptr<PacketPam> Ptr;

   PacketPam(const std::string& device, const PacketSocketSettings& settings);
   ~PacketPam() override;
   const char* fwkType() const override { return "Host::PacketPam"; }

   // Opens the socket on the device; false with `error()` when that fails.
   bool open();
   void close();
   bool isOpen() const { return fd_ >= 0; }
   const std::string& error() const { return error_; }
   const std::string& device() const { return device_; }

   void txPktIs(const Weln::Pkt::Ptr& pkt) override;

   U64 rxFrames() const { return rxFrames_; }
   U64 txFrames() const { return txFrames_; }
   U64 txErrors() const { return txErrors_; }
   U64 ownFramesIgnored() const { return ownFramesIgnored_; }

   // Reads what waits on the socket (the loop's reader), at most a batch per call.
   void onReadable();
   static constexpr int readBatch = 64;

private:
   bool fail(const std::string& what);

   std::string device_;
   PacketSocketSettings settings_;
   int fd_ = -1;
   int ifindex_ = 0;
   std::string error_;
   U64 rxFrames_ = 0;
   U64 txFrames_ = 0;
   U64 txErrors_ = 0;
   U64 ownFramesIgnored_ = 0;
};

} // namespace Host
