// The packet access of one Linux interface, as the agent's packet-access manager asks for
// it through the packet-access factory: an AF_PACKET socket bound to the device with the
// capture settings the manager gives (the agent's BPDU filter, its group address, its
// socket priority), membership of the PVST group address as well, since the filter passes
// PVST BPDUs, and the 802.1Q tag the kernel took off a received frame put back from
// PACKET_AUXDATA. Frames this host sent itself, which the socket also sees, are ignored.
// Received frames wait in a bounded queue and readers hear of them on a turn of the loop,
// one frame per notification, as the packet-access interface says.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "interface/CaptureEthDevPam.h"
#include "kiv/Clock.h"

namespace Host {

// The group addresses a socket with `settings` joins: the manager's address, and the
// PVST address 01:00:0C:CC:CC:CD.
std::vector<U64> groupAddresses(const Interface::EthCaptureSettings& settings);

// The longest frame a socket reads; a longer one is cut there.
constexpr size_t maxFrameBytes = 2048;

// A frame as it was on the wire: the 802.1Q (or `tpid`) tag with `tci` inserted after the
// two addresses. Null when the frame is shorter than the addresses, longer than
// maxFrameBytes, or allocation fails.
Weln::Pkt::Ptr withVlanTag(const U8* frame, size_t length, U16 tci, U16 tpid);

class PacketPam : public Interface::CaptureEthDevPam {
public:
   typedef Kiv::Ptr<PacketPam> Ptr;

   PacketPam(const Weln::IntfId& intfId, const Kiv::String8& device,
             const Interface::EthCaptureSettings& settings);
   ~PacketPam() override;
   const char* fwkType() const override { return "Host::PacketPam"; }

   // Opens the socket on the device; false with `error()` when that fails.
   bool open();
   void close();
   bool isOpen() const { return fd_ >= 0; }
   const std::string& error() const { return error_; }

   Weln::Pkt::Ptr rxPkt() override;
   void txPktIs(const Weln::Pkt::Ptr& pkt) override;

   U64 rxFrames() const { return rxFrames_; }
   U64 txFrames() const { return txFrames_; }
   U64 txErrors() const { return txErrors_; }
   U64 rxDropped() const { return rxDropped_; }
   U64 ownFramesIgnored() const { return ownFramesIgnored_; }

   // Reads what waits on the socket (the loop's reader), at most a batch per call. A PVST
   // hello round brings a BPDU per VLAN at once: large batches, few turns.
   void onReadable();
   static constexpr int readBatch = 512;
   // Frames waiting for the reader beyond this are dropped, as by a full socket buffer.
   static constexpr size_t queueCapacity = 1024;
   // The socket's receive buffer: a BPDU of each of 4094 VLANs, at the 2 KB the kernel
   // may charge a small frame (it doubles the figure for its own overhead).
   static constexpr int rxBufferBytes = 4094 * 2048;

private:
   class ReadableTurn;
   bool fail(const std::string& what);
   void readableTurnIs();
   void handleReadableTurn();

   int fd_ = -1;
   std::string error_;
   std::deque<Weln::Pkt::Ptr> rx_;
   Kiv::Ptr<ReadableTurn> readableTurn_;
   U64 rxFrames_ = 0;
   U64 txFrames_ = 0;
   U64 txErrors_ = 0;
   U64 rxDropped_ = 0;
   U64 ownFramesIgnored_ = 0;
};

} // namespace Host
