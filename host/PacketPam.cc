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

PacketSocketSettings bpduSocketSettings() {
   PacketSocketSettings s;
   // clang-format off
   s.filter = {
      {0x20, 0, 0, 2},          // A := destination bytes 2..5
      {0x15, 0, 2, 0xc2000000}, // 01:80:C2:00:00:00 tail? else try the PVST address
      {0x28, 0, 0, 0},          // A := destination bytes 0..1
      {0x15, 3, 4, 0x0180},     // 01:80: accept, else drop
      {0x15, 0, 3, 0x0ccccccd}, // 01:00:0C:CC:CC:CD tail? else drop
      {0x28, 0, 0, 0},          // A := destination bytes 0..1
      {0x15, 0, 1, 0x0100},     // 01:00: accept, else drop
      {0x06, 0, 0, 1514},       // accept, at most 1514 bytes
      {0x06, 0, 0, 0},          // drop
   };
   // clang-format on
   s.groupAddresses = {0x0180C2000000ull, 0x01000CCCCCCDull};
   s.priority = 7;
   return s;
}

Weln::Pkt::Ptr withVlanTag(const U8* frame, size_t length, U16 tci, U16 tpid) {
   constexpr size_t addresses = 12;
   if (length < addresses) return nullptr;
   std::vector<U8> tagged(frame, frame + addresses);
   for (U16 v : {tpid, tci}) {
      tagged.push_back(U8(v >> 8));
      tagged.push_back(U8(v));
   }
   tagged.insert(tagged.end(), frame + addresses, frame + length);
   return Weln::globalPktManager()->newPkt(tagged.data(), tagged.size());
}

PacketPam::PacketPam(const std::string& device, const PacketSocketSettings& settings)
    : Weln::FramePam(device), device_(device), settings_(settings) {}

PacketPam::~PacketPam() { close(); }

bool PacketPam::fail(const std::string& what) {
   error_ = device_ + ": " + what + ": " + strerror(errno);
   close();
   return false;
}

bool PacketPam::open() {
   close();
   ifindex_ = int(if_nametoindex(device_.c_str()));
   if (ifindex_ == 0) return fail("no such interface");
   fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
   if (fd_ < 0) return fail("socket");
   // The filter goes on before the bind, so no unfiltered frame is ever queued.
   sock_fprog program{U16(settings_.filter.size()),
                      const_cast<sock_filter*>(settings_.filter.data())};
   if (setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
      return fail("SO_ATTACH_FILTER");
   }
   sockaddr_ll addr{};
   addr.sll_family = AF_PACKET;
   addr.sll_protocol = htons(ETH_P_ALL);
   addr.sll_ifindex = ifindex_;
   if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
   for (U64 group : settings_.groupAddresses) {
      packet_mreq mreq{};
      mreq.mr_ifindex = ifindex_;
      mreq.mr_type = PACKET_MR_MULTICAST;
      mreq.mr_alen = 6;
      for (int i = 0; i < 6; ++i) mreq.mr_address[i] = U8(group >> (8 * (5 - i)));
      if (setsockopt(fd_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
         return fail("PACKET_ADD_MEMBERSHIP");
      }
   }
   int one = 1;
   if (setsockopt(fd_, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) != 0) {
      return fail("PACKET_AUXDATA");
   }
   if (setsockopt(fd_, SOL_SOCKET, SO_PRIORITY, &settings_.priority, sizeof settings_.priority) !=
       0) {
      return fail("SO_PRIORITY");
   }
   if (!Kiv::activityManager()->fdReaderIs(fd_, [this] { onReadable(); })) {
      return fail("epoll");
   }
   error_.clear();
   return true;
}

void PacketPam::close() {
   if (fd_ < 0) return;
   Kiv::activityManager()->fdReaderDel(fd_);
   ::close(fd_);
   fd_ = -1;
}

void PacketPam::onReadable() {
   Kiv::Ptr<PacketPam> keep(this);
   for (int i = 0; i < readBatch && fd_ >= 0; ++i) {
      U8 frame[2048];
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
      if (n < 0) return;
      if (from.sll_pkttype == PACKET_OUTGOING) {
         ++ownFramesIgnored_;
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
         U16 tpid = (aux->tp_status & TP_STATUS_VLAN_TPID_VALID) ? aux->tp_vlan_tpid : 0x8100;
         pkt = withVlanTag(frame, size_t(n), aux->tp_vlan_tci, tpid);
      } else {
         pkt = Weln::globalPktManager()->newPkt(frame, size_t(n));
      }
      ++rxFrames_;
      rxPktEnqueue(pkt);
   }
}

void PacketPam::txPktIs(const Weln::Pkt::Ptr& pkt) {
   if (!pkt) return;
   if (fd_ < 0 || send(fd_, pkt->data(), pkt->len(), MSG_DONTWAIT) < 0) {
      ++txErrors_;
      return;
   }
   ++txFrames_;
}

} // namespace Host
