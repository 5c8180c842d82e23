/*
 * Keeps a table of the kernel's links by ifindex and tells its owner what changed in it. The
 * socket joins the link group before the dump is requested, so a change in between still arrives
 * as an event. Dump and events take the same path: messagesIs splits a buffer into messages, and
 * linkMessage compares each with the table, updates it and then calls back, the first time already
 * inside start. Bridge-family messages bypass the table and go to the port state handler.
 */
#include "host/LinkMonitor.h"

#include <linux/ethtool.h>
#include <linux/if.h>
#include <linux/if_bridge.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kiv/Activity.h"

namespace Host {

// Takes the octets from the top down: shift 40 picks the first, shift 0 the last, and a colon
// follows each but the last. Bits above the low 48 are ignored.
char* macTextAt(U64 a, char* text) {
   static const char digits[] = "0123456789abcdef";
   for (int shift = 40; shift >= 0; shift -= 8) {
      *text++ = digits[a >> (shift + 4) & 0xf];
      *text++ = digits[a >> shift & 0xf];
      if (shift) *text++ = ':';
   }
   *text = 0;
   return text;
}

std::string macText(U64 a) {
   char text[macTextSize];
   return std::string(text, macTextAt(a, text));
}

// A speed of 1000 costs 20000000 / 1000 = 20000, and 100000 costs 200. Above 20000000 the division
// gives 0, which the lower bound raises to 1; the upper bound is out of reach, as a speed of 1
// gives 20000000.
U32 pathCostForSpeed(U32 speedMbps) {
   if (speedMbps == 0) return 20000;
   U64 cost = 20000000ull / speedMbps;
   return U32(std::max<U64>(1, std::min<U64>(cost, 200000000)));
}

// The two results are written only on success, so on false the caller's values stand.
bool linkSpeed(const std::string& name, U32& speedMbps, bool& fullDuplex) {
   int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
   if (fd < 0) return false;
   ethtool_cmd cmd{};
   cmd.cmd = ETHTOOL_GSET;
   ifreq ifr{};
   strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
   ifr.ifr_data = reinterpret_cast<char*>(&cmd);
   bool ok = ioctl(fd, SIOCETHTOOL, &ifr) == 0;
   close(fd);
   if (!ok) return false;
   U32 speed = ethtool_cmd_speed(&cmd);
   // The unknown speed is -1, which reads as the largest U32 here and would otherwise give the
   // lowest path cost.
   if (speed == 0 || speed == U32(SPEED_UNKNOWN)) return false;
   speedMbps = speed;
   // A duplex the driver does not know counts as full.
   fullDuplex = cmd.duplex != DUPLEX_HALF;
   return true;
}

LinkMonitor::LinkMonitor(OnLink onLink, OnLinkGone onGone)
    : onLink_(std::move(onLink)), onGone_(std::move(onGone)) {}

LinkMonitor::~LinkMonitor() {
   if (fd_ < 0) return;
   // The loop must let go of the descriptor before it is closed, or it could watch whatever gets
   // the same number next.
   Kiv::activityManager()->fdReaderDel(fd_);
   close(fd_);
}

const LinkStatus* LinkMonitor::link(const std::string& name) const {
   for (const auto& [index, l] : links_) {
      if (l.name == name) return &l;
   }
   return nullptr;
}

bool LinkMonitor::start() {
   fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
   if (fd_ < 0) return false;
   sockaddr_nl addr{};
   addr.nl_family = AF_NETLINK;
   addr.nl_groups = RTMGRP_LINK;
   if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
   // Room for 1 MiB of events makes an overflow in a burst rarer; the kernel may grant less.
   int big = 1 << 20;
   setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
   dump();
   return Kiv::activityManager()->fdReaderIs(fd_, [this] { onReadable(); });
}

void LinkMonitor::dump() {
   struct {
      nlmsghdr header;
      ifinfomsg info;
   } request{};
   request.header.nlmsg_len = sizeof request;
   request.header.nlmsg_type = RTM_GETLINK;
   request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
   request.header.nlmsg_seq = 1;
   request.info.ifi_family = AF_UNSPEC;
   if (send(fd_, &request, sizeof request, 0) < 0) return;
   // The dump is read here, blocking briefly, so that the links are known before start
   // returns; events that race with it come after it on the same socket.
   for (;;) {
      U8 buffer[65536];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
         usleep(1000);
         continue;
      }
      if (n <= 0) return;
      bool done = false;
      int remaining = int(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, remaining);
           h = NLMSG_NEXT(h, remaining)) {
         // The end is just noted here: the buffer still goes to messagesIs, as link messages may
         // stand in it too.
         if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) done = true;
      }
      messagesIs(buffer, size_t(n));
      if (done) return;
   }
}

void LinkMonitor::onReadable() {
   U8 buffer[65536];
   for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
         messagesIs(buffer, size_t(n));
         continue;
      }
      // A full socket buffer loses events: dump again to catch up.
      if (n < 0 && errno == ENOBUFS) {
         dump();
         continue;
      }
      return;
   }
}

void LinkMonitor::messagesIs(const U8* data, size_t length) {
   int remaining = int(length);
   for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, remaining);
        h = NLMSG_NEXT(h, remaining)) {
      if (h->nlmsg_type == RTM_NEWLINK || h->nlmsg_type == RTM_DELLINK) {
         linkMessage(h->nlmsg_type, reinterpret_cast<const U8*>(NLMSG_DATA(h)),
                     h->nlmsg_len - NLMSG_HDRLEN);
      }
   }
}

void LinkMonitor::bridgePortMessage(const U8* msg, size_t length) {
   const auto* info = reinterpret_cast<const ifinfomsg*>(msg);
   int attrLength = int(length - NLMSG_ALIGN(sizeof(ifinfomsg)));
   for (auto* a = reinterpret_cast<const rtattr*>(msg + NLMSG_ALIGN(sizeof(ifinfomsg)));
        RTA_OK(a, attrLength); a = RTA_NEXT(a, attrLength)) {
      // The type may carry the nested flag, so it is compared with the flag bits masked off.
      if ((a->rta_type & NLA_TYPE_MASK) != IFLA_PROTINFO) continue;
      int nestedLength = int(RTA_PAYLOAD(a));
      for (auto* n = reinterpret_cast<const rtattr*>(RTA_DATA(a)); RTA_OK(n, nestedLength);
           n = RTA_NEXT(n, nestedLength)) {
         if (n->rta_type == IFLA_BRPORT_STATE && RTA_PAYLOAD(n) >= 1 && onBridgePortState_) {
            onBridgePortState_(info->ifi_index, *reinterpret_cast<const U8*>(RTA_DATA(n)));
         }
      }
   }
}

void LinkMonitor::linkMessage(int type, const U8* msg, size_t length) {
   // The attribute length below is this length less the aligned header, and a shorter message
   // would make it wrap.
   if (length < sizeof(ifinfomsg)) return;
   const auto* info = reinterpret_cast<const ifinfomsg*>(msg);
   // Bridge-family copies of a port's link message carry its bridge port state.
   if (info->ifi_family == AF_BRIDGE) {
      if (type == RTM_NEWLINK) bridgePortMessage(msg, length);
      return;
   }
   if (info->ifi_family != AF_UNSPEC) return;
   LinkStatus s;
   s.ifindex = info->ifi_index;
   s.adminUp = info->ifi_flags & IFF_UP;
   s.operUp = s.adminUp && (info->ifi_flags & IFF_LOWER_UP);
   int attrLength = int(length - NLMSG_ALIGN(sizeof(ifinfomsg)));
   for (auto* a = reinterpret_cast<const rtattr*>(msg + NLMSG_ALIGN(sizeof(ifinfomsg)));
        RTA_OK(a, attrLength); a = RTA_NEXT(a, attrLength)) {
      const U8* value = reinterpret_cast<const U8*>(RTA_DATA(a));
      size_t size = RTA_PAYLOAD(a);
      switch (a->rta_type) {
      case IFLA_IFNAME:
         s.name.assign(reinterpret_cast<const char*>(value),
                       strnlen(reinterpret_cast<const char*>(value), size));
         break;
      case IFLA_MASTER:
         if (size >= 4) memcpy(&s.master, value, 4);
         break;
      case IFLA_ADDRESS:
         // Other address lengths leave the address at 0. The first octet ends up highest:
         // 02:00:00:00:00:01 becomes 0x020000000001.
         if (size == 6) {
            for (size_t i = 0; i < 6; ++i) s.address = (s.address << 8) | value[i];
         }
         break;
      case IFLA_LINKINFO: {
         int nestedLength = int(size);
         for (auto* n = reinterpret_cast<const rtattr*>(value); RTA_OK(n, nestedLength);
              n = RTA_NEXT(n, nestedLength)) {
            if (n->rta_type == IFLA_INFO_KIND) {
               s.isBridge = strncmp(reinterpret_cast<const char*>(RTA_DATA(n)), "bridge",
                                    RTA_PAYLOAD(n)) == 0;
            }
         }
         break;
      }
      default: break;
      }
   }
   if (s.name.empty()) return;
   if (type == RTM_DELLINK) {
      auto it = links_.find(s.ifindex);
      if (it == links_.end()) return;
      // Copied out first, because the erase destroys the entry and the owner is told after the
      // table has dropped it.
      LinkStatus last = it->second;
      links_.erase(it);
      if (onGone_) onGone_(last);
      return;
   }
   // A link that is down, or whose driver gives no speed, keeps speed 0 and full duplex.
   if (s.operUp) linkSpeed(s.name, s.speedMbps, s.fullDuplex);
   auto it = links_.find(s.ifindex);
   // A repeated dump comes through here too: links equal to their entry are passed over without a
   // callback.
   if (it != links_.end() && it->second == s) return;
   links_[s.ifindex] = s;
   if (onLink_) onLink_(s);
}

} // namespace Host
