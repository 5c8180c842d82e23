/*
 * Carries frames between a packet socket and the agent's readers. open() builds the socket step by
 * step and registers it with the activity manager, which calls onReadable() to move waiting frames
 * into rx_. A timer turn then tells the readers, and rxPkt() hands out one frame and asks for
 * another turn while more wait. Sending has no queue: txPktIs() writes straight to the socket.
 * Nothing here locks, so rx_, fd_ and the counters rely on all calls coming from one thread.
 */
#include "host/PacketPam.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kiv/Activity.h"

namespace Host {

namespace {

constexpr U64 pvstGroupAddress = 0x01000CCCCCCDull;

} // namespace

std::vector<U64> groupAddresses(const Interface::EthCaptureSettings& settings) {
   std::vector<U64> groups;
   if (settings.ethAddr.toU64() != 0) groups.push_back(settings.ethAddr.toU64());
   // Keeps the PVST address from being listed twice when the settings already name it. A zero
   // address in the settings leaves the PVST address as the only group.
   if (settings.ethAddr.toU64() != pvstGroupAddress) groups.push_back(pvstGroupAddress);
   return groups;
}

Weln::Pkt::Ptr withVlanTag(const U8* frame, size_t length, U16 tci, U16 tpid) {
   constexpr size_t addresses = 12, tag = 4;
   if (length < addresses || length > maxFrameBytes) return nullptr;
   // On the stack: every BPDU of a PVST hello round comes through here.
   U8 tagged[maxFrameBytes + tag];
   memcpy(tagged, frame, addresses);
   // Both fields go out in network byte order: TPID 0x8100 with TCI 0x2064 gives the bytes 81 00
   // 20 64.
   const U8 fields[tag] = {U8(tpid >> 8), U8(tpid), U8(tci >> 8), U8(tci)};
   memcpy(tagged + addresses, fields, tag);
   // The rest of the frame moves up by four bytes: of a 60-byte frame, the 48 bytes from offset 12
   // land at offset 16, and the packet is 64 bytes long.
   memcpy(tagged + addresses + tag, frame + addresses, length - addresses);
   return Weln::globalPktManager()->newPkt(tagged, length + tag);
}

// A timer at the present time on the loop's clock: readers hear of waiting frames on the
// loop's next turn, after whoever queued or took a frame has returned.
class PacketPam::ReadableTurn : public Kiv::Clock::NotifieeConst {
public:
   explicit ReadableTurn(PacketPam* pam) : pam_(pam) {
      notifierIs(Kiv::Ptr<const Kiv::Clock>(Kiv::activityManager()->clock()));
      isRegisteredNotifieeIs(true);
   }
   ~ReadableTurn() override { isRegisteredNotifieeIs(false); }
   // The timer is reference counted and can outlive its owner, so it holds a bare pointer that the
   // owner's destructor clears; onTime() then does nothing.
   void pamIs(PacketPam* pam) { pam_ = pam; }
   void onTime() override {
      if (pam_) pam_->handleReadableTurn();
   }

private:
   PacketPam* pam_;
};

PacketPam::PacketPam(const Weln::IntfId& intfId, const Kiv::String8& device,
                     const Interface::EthCaptureSettings& settings)
    : Interface::CaptureEthDevPam(intfId, device, settings),
      readableTurn_(Kiv::adopt(new ReadableTurn(this))) {}

PacketPam::~PacketPam() {
   close();
   readableTurn_->pamIs(nullptr);
   readableTurn_->timeMinIs(Kiv::infiniteSeconds);
}

bool PacketPam::fail(const std::string& what) {
   // errno is read before close(), whose own system calls could overwrite it.
   error_ = std::string(deviceName()) + ": " + what + ": " + strerror(errno);
   close();
   return false;
}

bool PacketPam::open() {
   close();
   int ifindex = int(if_nametoindex(deviceName().c_str()));
   if (ifindex == 0) return fail("no such interface");
   const Interface::EthCaptureSettings& s = settings();
   // Zero in the settings means every protocol. The value is in network byte order, as both
   // socket() and the bind address need it.
   U16 protocol = htons(U16(s.ethProtocol ? s.ethProtocol : ETH_P_ALL));
   fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
   if (fd_ < 0) return fail("socket");
   // The filter goes on before the bind, so no unfiltered frame is ever queued.
   if (!s.filter.empty()) {
      sock_fprog program{U16(s.filter.size()), const_cast<sock_filter*>(s.filter.data())};
      if (setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
         return fail("SO_ATTACH_FILTER");
      }
   }
   // A hello round of PVST brings one BPDU per VLAN at once, where the default buffer holds
   // a few hundred: room for every VLAN a bridge carries. Beyond net.core.rmem_max only
   // with CAP_NET_ADMIN; without it the kernel's cap stands.
   int buffer = rxBufferBytes;
   if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
   }
   sockaddr_ll addr{};
   addr.sll_family = AF_PACKET;
   addr.sll_protocol = protocol;
   addr.sll_ifindex = ifindex;
   if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
   for (U64 group : groupAddresses(s)) {
      packet_mreq mreq{};
      mreq.mr_ifindex = ifindex;
      mreq.mr_type = PACKET_MR_MULTICAST;
      mreq.mr_alen = 6;
      // Takes the address from the highest octet down: for 0x01000CCCCCCD, i = 0 shifts by 40 and
      // gives 01, i = 5 shifts by 0 and gives CD.
      for (int i = 0; i < 6; ++i) mreq.mr_address[i] = U8(group >> (8 * (5 - i)));
      if (setsockopt(fd_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
         return fail("PACKET_ADD_MEMBERSHIP");
      }
   }
   // Without this option recvmsg() brings no auxiliary data, and onReadable() would pass on a
   // frame whose tag the kernel took off as if it had been untagged.
   int one = 1;
   if (setsockopt(fd_, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) != 0) {
      return fail("PACKET_AUXDATA");
   }
   int priority = int(s.sockPrio);
   if (setsockopt(fd_, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority) != 0) {
      return fail("SO_PRIORITY");
   }
   if (!Kiv::activityManager()->fdReaderIs(fd_, [this] { onReadable(); })) {
      return fail("epoll");
   }
   error_.clear();
   return true;
}

// Also the first step of open(), so a port can be reopened; frames still queued from the earlier
// socket are discarded, while the counters carry on.
void PacketPam::close() {
   rx_.clear();
   if (fd_ < 0) return;
   // Deregistered while the descriptor is still ours, since the kernel may give the same number to
   // the next file opened.
   Kiv::activityManager()->fdReaderDel(fd_);
   ::close(fd_);
   fd_ = -1;
}

void PacketPam::onReadable() {
   Kiv::Ptr<PacketPam> keep(this);
   for (int i = 0; i < readBatch && fd_ >= 0; ++i) {
      U8 frame[maxFrameBytes];
      alignas(cmsghdr) U8 control[CMSG_SPACE(sizeof(tpacket_auxdata))];
      sockaddr_ll from{};
      iovec iov{frame, sizeof frame};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
      // An empty socket ends the batch this way, and so does any other receive error.
      if (n < 0) break;
      // Tested before the queue limit, so the host's own frames never count as dropped.
      if (from.sll_pkttype == PACKET_OUTGOING) {
         ++ownFramesIgnored_;
         continue;
      }
      // Until a port machine takes the interface, nobody reads: nothing waits for it.
      if (!stpEnabled() || rx_.size() >= queueCapacity) {
         ++rxDropped_;
         continue;
      }
      const tpacket_auxdata* aux = nullptr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
         if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
            aux = reinterpret_cast<const tpacket_auxdata*>(CMSG_DATA(c));
         }
      }
      Weln::Pkt::Ptr pkt;
      if (aux && (aux->tp_status & TP_STATUS_VLAN_VALID)) {
         // When the kernel marks the tag valid but not its TPID, the usual 802.1Q value is put in.
         U16 tpid = (aux->tp_status & TP_STATUS_VLAN_TPID_VALID) ? aux->tp_vlan_tpid : 0x8100;
         pkt = withVlanTag(frame, size_t(n), aux->tp_vlan_tci, tpid);
      } else {
         pkt = Weln::globalPktManager()->newPkt(frame, size_t(n));
      }
      if (!pkt) continue;
      ++rxFrames_;
      rx_.push_back(pkt);
   }
   if (!rx_.empty()) readableTurnIs();
}

void PacketPam::readableTurnIs() {
   // An infinite time means no turn is pending, so repeated requests before the timer fires merge
   // into one.
   if (readableTurn_->timeMin() == Kiv::infiniteSeconds) readableTurn_->timeMinIs(Kiv::now());
}

void PacketPam::handleReadableTurn() {
   // The queue may have been emptied by rxPkt() or close() since the turn was requested.
   if (!rx_.empty()) readableCountInc();
}

Weln::Pkt::Ptr PacketPam::rxPkt() {
   if (rx_.empty()) return nullptr;
   Weln::Pkt::Ptr pkt = std::move(rx_.front());
   rx_.pop_front();
   // One notification covers one frame, so the remaining ones need a new turn: a reader taking one
   // frame each time gets through three queued frames in three turns.
   if (!rx_.empty()) readableTurnIs();
   return pkt;
}

void PacketPam::txPktIs(const Weln::Pkt::Ptr& pkt) {
   if (!pkt) return;
   // A closed socket and a full send buffer both count as an error; the frame is not kept for a
   // retry.
   if (fd_ < 0 || send(fd_, pkt->data(), pkt->len(), MSG_DONTWAIT) < 0) {
      ++txErrors_;
      return;
   }
   ++txFrames_;
}

} // namespace Host
