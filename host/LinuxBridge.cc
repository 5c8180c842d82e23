#include "host/LinuxBridge.h"

#include <linux/if.h>
#include <linux/if_bridge.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Host {

const char* bridgePortStateName(BridgePortState s) {
   switch (s) {
   case BridgePortState::disabled: return "disabled";
   case BridgePortState::listening: return "listening";
   case BridgePortState::learning: return "learning";
   case BridgePortState::forwarding: return "forwarding";
   case BridgePortState::blocking: return "blocking";
   }
   return "?";
}

namespace {

// A netlink message under construction: header, ifinfomsg, attributes.
class Message {
public:
   Message(U16 type, U8 family, int ifindex) {
      auto* h = header();
      h->nlmsg_type = type;
      h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
      h->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
      auto* info = reinterpret_cast<ifinfomsg*>(NLMSG_DATA(h));
      info->ifi_family = family;
      info->ifi_index = ifindex;
   }
   nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buffer_); }
   ifinfomsg* info() { return reinterpret_cast<ifinfomsg*>(NLMSG_DATA(header())); }
   rtattr* put(U16 type, const void* data, size_t length) {
      auto* a = reinterpret_cast<rtattr*>(buffer_ + NLMSG_ALIGN(header()->nlmsg_len));
      a->rta_type = type;
      a->rta_len = U16(RTA_LENGTH(length));
      if (length) memcpy(RTA_DATA(a), data, length);
      header()->nlmsg_len = U32(NLMSG_ALIGN(header()->nlmsg_len) + RTA_ALIGN(a->rta_len));
      return a;
   }
   rtattr* nest(U16 type) { return put(type | NLA_F_NESTED, nullptr, 0); }
   void end(rtattr* nested) {
      nested->rta_len = U16(buffer_ + header()->nlmsg_len - reinterpret_cast<U8*>(nested));
   }

private:
   alignas(nlmsghdr) U8 buffer_[512] = {};
};

} // namespace

Rtnetlink::Rtnetlink() { fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE); }

Rtnetlink::~Rtnetlink() {
   if (fd_ >= 0) close(fd_);
}

int Rtnetlink::request(void* message, size_t length) {
   if (fd_ < 0) return EBADF;
   auto* h = static_cast<nlmsghdr*>(message);
   h->nlmsg_seq = ++seq_;
   sockaddr_nl kernel{};
   kernel.nl_family = AF_NETLINK;
   if (sendto(fd_, message, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
      return errno;
   }
   alignas(nlmsghdr) U8 answer[4096];
   for (;;) {
      ssize_t n = recv(fd_, answer, sizeof answer, 0);
      if (n < 0) return errno == EINTR ? EINTR : errno;
      int remaining = int(n);
      for (auto* a = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(a, remaining);
           a = NLMSG_NEXT(a, remaining)) {
         if (a->nlmsg_seq != h->nlmsg_seq || a->nlmsg_type != NLMSG_ERROR) continue;
         return -reinterpret_cast<nlmsgerr*>(NLMSG_DATA(a))->error;
      }
   }
}

int Rtnetlink::bridgeStpOff(int bridgeIfindex) {
   Message m(RTM_NEWLINK, AF_UNSPEC, bridgeIfindex);
   rtattr* linkInfo = m.nest(IFLA_LINKINFO);
   m.put(IFLA_INFO_KIND, "bridge", 6);
   rtattr* data = m.nest(IFLA_INFO_DATA);
   U32 off = 0;
   m.put(IFLA_BR_STP_STATE, &off, sizeof off);
   m.end(data);
   m.end(linkInfo);
   return request(m.header(), m.header()->nlmsg_len);
}

int Rtnetlink::portStateIs(int portIfindex, BridgePortState state) {
   Message m(RTM_SETLINK, AF_BRIDGE, portIfindex);
   rtattr* protinfo = m.nest(IFLA_PROTINFO);
   U8 value = U8(state);
   m.put(IFLA_BRPORT_STATE, &value, 1);
   m.end(protinfo);
   return request(m.header(), m.header()->nlmsg_len);
}

int Rtnetlink::portFlush(int portIfindex) {
   Message m(RTM_SETLINK, AF_BRIDGE, portIfindex);
   rtattr* protinfo = m.nest(IFLA_PROTINFO);
   m.put(IFLA_BRPORT_FLUSH, nullptr, 0);
   m.end(protinfo);
   return request(m.header(), m.header()->nlmsg_len);
}

int Rtnetlink::linkAdminIs(int ifindex, bool up) {
   Message m(RTM_NEWLINK, AF_UNSPEC, ifindex);
   m.info()->ifi_change = IFF_UP;
   m.info()->ifi_flags = up ? IFF_UP : 0;
   return request(m.header(), m.header()->nlmsg_len);
}

namespace {

bool plainInterfaceName(const std::string& name) {
   if (name.empty() || name.size() >= IFNAMSIZ) return false;
   for (char c : name) {
      if (!isalnum(U8(c)) && c != '-' && c != '_' && c != '.') return false;
   }
   return true;
}

} // namespace

bool bpduForwardingBlockIs(const std::string& bridge, const std::vector<std::string>& ports,
                           bool block, std::string& error) {
   // The names go into nft's input: only plain interface names.
   std::string portSet;
   for (const std::string& name : ports) {
      if (!plainInterfaceName(name)) {
         error = "interface name '" + name + "' is not usable in an nftables rule";
         return false;
      }
      portSet += (portSet.empty() ? "\"" : ", \"") + name + "\"";
   }
   if (!plainInterfaceName(bridge)) {
      error = "bridge name '" + bridge + "' is not usable in an nftables table name";
      return false;
   }
   if (ports.empty()) block = false;
   std::string table = "stp_host_" + bridge;
   for (char& c : table) {
      if (!isalnum(U8(c))) c = '_';
   }
   std::string script = "table bridge " + table + "\ndelete table bridge " + table + "\n";
   if (block) {
      script += "table bridge " + table +
                " {\n chain forward {\n  type filter hook forward priority -200; policy accept;\n"
                "  iifname { " +
                portSet + " } ether daddr { 01:80:c2:00:00:00, 01:00:0c:cc:cc:cd } drop\n }\n}\n";
   }
   FILE* nft = popen("nft -f -", "w");
   if (!nft) {
      error = "cannot run nft";
      return false;
   }
   fputs(script.c_str(), nft);
   int status = pclose(nft);
   if (status != 0) {
      error = "nft refused the BPDU forwarding rule (is nftables installed?)";
      return false;
   }
   return true;
}

} // namespace Host
