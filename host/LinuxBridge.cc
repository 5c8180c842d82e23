/*
 * Programs a Linux bridge in two ways: netlink requests for port states, VLANs and per-VLAN trees,
 * and nftables rules that drop the frames of blocked trees. Message builds a request in a fixed
 * buffer, and Rtnetlink sends it and turns the kernel's answer into an errno, 0 for success.
 * TreeVlanFilter remembers the blocked pairs of port and tree apart from its nft table, so they
 * can be recorded before the table exists; later changes gather in a script until flush runs it.
 */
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

// A netlink message under construction: header, ifinfomsg (or br_vlan_msg), attributes.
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
   // RTM_NEWVLAN and its kind, on the bridge `ifindex`.
   static Message vlanMessage(U16 type, int ifindex) {
      Message m;
      auto* h = m.header();
      h->nlmsg_type = type;
      h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
      h->nlmsg_len = NLMSG_LENGTH(sizeof(br_vlan_msg));
      auto* v = reinterpret_cast<br_vlan_msg*>(NLMSG_DATA(h));
      v->family = AF_BRIDGE;
      v->ifindex = U32(ifindex);
      return m;
   }
   // RTM_NEWLINK setting options of the bridge `ifindex`: `put` adds them to its link
   // info data.
   template <class Put> static Message bridgeOptions(int ifindex, Put put) {
      Message m(RTM_NEWLINK, AF_UNSPEC, ifindex);
      rtattr* linkInfo = m.nest(IFLA_LINKINFO);
      m.put(IFLA_INFO_KIND, "bridge", 6);
      rtattr* data = m.nest(IFLA_INFO_DATA);
      put(m);
      m.end(data);
      m.end(linkInfo);
      return m;
   }
   nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buffer_); }
   ifinfomsg* info() { return reinterpret_cast<ifinfomsg*>(NLMSG_DATA(header())); }
   // The attribute's own length leaves out the padding and the message's length includes it: one
   // byte of data gives rta_len 5 and makes the message 8 longer. The whole message must fit the
   // 512 bytes of buffer_.
   rtattr* put(U16 type, const void* data, size_t length) {
      auto* a = reinterpret_cast<rtattr*>(buffer_ + NLMSG_ALIGN(header()->nlmsg_len));
      a->rta_type = type;
      a->rta_len = U16(RTA_LENGTH(length));
      if (length) memcpy(RTA_DATA(a), data, length);
      header()->nlmsg_len = U32(NLMSG_ALIGN(header()->nlmsg_len) + RTA_ALIGN(a->rta_len));
      return a;
   }
   rtattr* nest(U16 type) { return put(type | NLA_F_NESTED, nullptr, 0); }
   // Sets the length that was unknown when the nest was opened, counting its header and whatever
   // was put since. With a one-byte attribute inside, that is 4 + 8 = 12.
   void end(rtattr* nested) {
      nested->rta_len = U16(buffer_ + header()->nlmsg_len - reinterpret_cast<U8*>(nested));
   }

private:
   Message() = default;
   alignas(nlmsghdr) U8 buffer_[512] = {};
};

template <class T> const T* attributeData(const rtattr* a) {
   return RTA_PAYLOAD(a) >= sizeof(T) ? reinterpret_cast<const T*>(RTA_DATA(a)) : nullptr;
}

} // namespace

// A blocking socket, so request can simply wait for its answer. When it cannot be opened, fd_ is
// negative and send answers EBADF.
Rtnetlink::Rtnetlink() { fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE); }

Rtnetlink::~Rtnetlink() {
   if (fd_ >= 0) close(fd_);
}

int Rtnetlink::send(void* message, size_t length) {
   if (fd_ < 0) return EBADF;
   auto* h = static_cast<nlmsghdr*>(message);
   h->nlmsg_seq = ++seq_;
   sockaddr_nl kernel{};
   kernel.nl_family = AF_NETLINK;
   if (sendto(fd_, message, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
      return errno;
   }
   return 0;
}

// Netlink acknowledges with an NLMSG_ERROR whose error is 0 for success or a negative errno: -16
// is returned as 16, EBUSY. Answers with another sequence number, such as one left unread by an
// interrupted request, are skipped.
int Rtnetlink::request(void* message, size_t length) {
   if (int err = send(message, length)) return err;
   auto* h = static_cast<nlmsghdr*>(message);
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

// With its STP off, the kernel still starts a port's forward delay timer as the link comes
// up, and its expiry moves a listening port to learning, then forwarding: a forward delay
// of 0 (allowed only with STP off, hence the second message) starts no timer.
int Rtnetlink::bridgeStpOff(int bridgeIfindex) {
   for (U16 attribute : {U16(IFLA_BR_STP_STATE), U16(IFLA_BR_FORWARD_DELAY)}) {
      Message m = Message::bridgeOptions(bridgeIfindex, [attribute](Message& options) {
         U32 zero = 0;
         options.put(attribute, &zero, sizeof zero);
      });
      if (int err = request(m.header(), m.header()->nlmsg_len)) return err;
   }
   return 0;
}

// The kernel refuses this with EBUSY while its own STP runs the bridge, so bridgeStpOff belongs
// before it. The enumerator's number goes out unchanged and must be the kernel's BR_STATE code.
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

// The kernel refuses to switch MST mode with EBUSY while ports hold VLANs. Their VLANs are then
// read, taken off, and put back after a second try, whether or not it succeeded. A failed read
// returns before anything is removed.
int Rtnetlink::bridgeMstOn(int bridgeIfindex) {
   auto mstOn = [&] {
      Message m = Message::bridgeOptions(bridgeIfindex, [](Message& options) {
         U8 filtering = 1;
         options.put(IFLA_BR_VLAN_FILTERING, &filtering, sizeof filtering);
         // The first word holds the values and the second the mask of options to change, so the
         // bridge's other options stay as they are.
         br_boolopt_multi mst{1u << BR_BOOLOPT_MST_ENABLE, 1u << BR_BOOLOPT_MST_ENABLE};
         options.put(IFLA_BR_MULTI_BOOLOPT, &mst, sizeof mst);
      });
      return request(m.header(), m.header()->nlmsg_len);
   };
   int err = mstOn();
   if (err != EBUSY) return err;
   std::vector<PortVlan> vlans;
   if (int dumpErr = portVlans(bridgeIfindex, vlans)) return dumpErr;
   for (const PortVlan& v : vlans) portVlanIs(v, false);
   err = mstOn();
   for (const PortVlan& v : vlans) portVlanIs(v, true);
   return err;
}

// The MSTI is an option of a VLAN the bridge itself has, so the VLAN is added there first; if that
// fails, the mapping is not tried.
int Rtnetlink::vlanMstiIs(int bridgeIfindex, U16 vlan, U16 msti) {
   // On the bridge itself (self).
   PortVlan self{bridgeIfindex, vlan, 0};
   {
      Message m(RTM_SETLINK, AF_BRIDGE, bridgeIfindex);
      rtattr* spec = m.nest(IFLA_AF_SPEC);
      U16 flags = BRIDGE_FLAGS_SELF;
      m.put(IFLA_BRIDGE_FLAGS, &flags, sizeof flags);
      bridge_vlan_info info{self.flags, self.vid};
      m.put(IFLA_BRIDGE_VLAN_INFO, &info, sizeof info);
      m.end(spec);
      if (int err = request(m.header(), m.header()->nlmsg_len)) return err;
   }
   Message m = Message::vlanMessage(RTM_NEWVLAN, bridgeIfindex);
   rtattr* global = m.nest(BRIDGE_VLANDB_GLOBAL_OPTIONS);
   m.put(BRIDGE_VLANDB_GOPTS_ID, &vlan, sizeof vlan);
   m.put(BRIDGE_VLANDB_GOPTS_MSTI, &msti, sizeof msti);
   m.end(global);
   return request(m.header(), m.header()->nlmsg_len);
}

// The bridge must already be in MST mode (bridgeMstOn), or the kernel refuses the state.
int Rtnetlink::portMstiStateIs(int portIfindex, U16 msti, BridgePortState state) {
   Message m(RTM_SETLINK, AF_BRIDGE, portIfindex);
   rtattr* spec = m.nest(IFLA_AF_SPEC);
   rtattr* mst = m.nest(IFLA_BRIDGE_MST);
   rtattr* entry = m.nest(IFLA_BRIDGE_MST_ENTRY);
   m.put(IFLA_BRIDGE_MST_ENTRY_MSTI, &msti, sizeof msti);
   U8 value = U8(state);
   m.put(IFLA_BRIDGE_MST_ENTRY_STATE, &value, sizeof value);
   m.end(entry);
   m.end(mst);
   m.end(spec);
   return request(m.header(), m.header()->nlmsg_len);
}

int Rtnetlink::portVlanIs(const PortVlan& vlan, bool present) {
   Message m(present ? RTM_SETLINK : RTM_DELLINK, AF_BRIDGE, vlan.ifindex);
   rtattr* spec = m.nest(IFLA_AF_SPEC);
   bridge_vlan_info info{vlan.flags, vlan.vid};
   m.put(IFLA_BRIDGE_VLAN_INFO, &info, sizeof info);
   m.end(spec);
   return request(m.header(), m.header()->nlmsg_len);
}

// Appends to vlans without clearing it. The dump is not limited to one bridge, so its entries are
// filtered by master here; after an error vlans may hold part of the list.
int Rtnetlink::portVlans(int bridgeIfindex, std::vector<PortVlan>& vlans) {
   Message m(RTM_GETLINK, AF_BRIDGE, 0);
   m.header()->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
   U32 mask = RTEXT_FILTER_BRVLAN;
   m.put(IFLA_EXT_MASK, &mask, sizeof mask);
   if (int err = send(m.header(), m.header()->nlmsg_len)) return err;
   U32 seq = m.header()->nlmsg_seq;
   alignas(nlmsghdr) U8 answer[32768];
   for (;;) {
      ssize_t n = recv(fd_, answer, sizeof answer, 0);
      if (n < 0) return errno;
      int remaining = int(n);
      for (auto* a = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(a, remaining);
           a = NLMSG_NEXT(a, remaining)) {
         if (a->nlmsg_seq != seq) continue;
         if (a->nlmsg_type == NLMSG_DONE) return 0;
         if (a->nlmsg_type == NLMSG_ERROR) {
            return -reinterpret_cast<nlmsgerr*>(NLMSG_DATA(a))->error;
         }
         if (a->nlmsg_type != RTM_NEWLINK || a->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
            continue;
         }
         auto* info = reinterpret_cast<const ifinfomsg*>(NLMSG_DATA(a));
         int length = int(IFLA_PAYLOAD(a));
         int master = 0;
         const rtattr* spec = nullptr;
         for (auto* at = IFLA_RTA(info); RTA_OK(at, length); at = RTA_NEXT(at, length)) {
            if (at->rta_type == IFLA_MASTER) {
               if (auto* v = attributeData<U32>(at)) master = int(*v);
            } else if ((at->rta_type & NLA_TYPE_MASK) == IFLA_AF_SPEC) {
               spec = at;
            }
         }
         if (master != bridgeIfindex || info->ifi_index == bridgeIfindex || !spec) continue;
         int inner = int(RTA_PAYLOAD(spec));
         for (auto* at = reinterpret_cast<const rtattr*>(RTA_DATA(spec)); RTA_OK(at, inner);
              at = RTA_NEXT(at, inner)) {
            if (at->rta_type != IFLA_BRIDGE_VLAN_INFO) continue;
            if (auto* v = attributeData<bridge_vlan_info>(at)) {
               vlans.push_back({info->ifi_index, v->vid, v->flags});
            }
         }
      }
   }
}

int Rtnetlink::linkAdminIs(int ifindex, bool up) {
   Message m(RTM_NEWLINK, AF_UNSPEC, ifindex);
   // The change mask confines the request to the up flag, so the interface's other flags keep
   // their values.
   m.info()->ifi_change = IFF_UP;
   m.info()->ifi_flags = up ? IFF_UP : 0;
   return request(m.header(), m.header()->nlmsg_len);
}

// A name that passes cannot end a quoted string or a statement in an nft script. IFNAMSIZ counts
// the terminating zero, so 15 characters are the longest accepted.
bool plainInterfaceName(const std::string& name) {
   if (name.empty() || name.size() >= IFNAMSIZ) return false;
   for (char c : name) {
      if (!isalnum(U8(c)) && c != '-' && c != '_' && c != '.') return false;
   }
   return true;
}

// nft applies a script as one transaction, so a refused line means none of it holds. The shell
// starts even where nft is not installed, and that case shows up in the exit status.
bool runNft(const std::string& script, std::string& error) {
   FILE* nft = popen("nft -f - 2>/dev/null", "w");
   if (!nft) {
      error = "cannot run nft";
      return false;
   }
   fputs(script.c_str(), nft);
   if (pclose(nft) != 0) {
      error = "nft refused the rules (is nftables installed?)";
      return false;
   }
   return true;
}

// Letters and digits stay and the rest becomes an underscore: br-lan with _trees gives
// stp_host_br_lan_trees.
std::string nftTableName(const std::string& bridge, const char* suffix) {
   std::string table = "stp_host_" + bridge + suffix;
   for (char& c : table) {
      if (!isalnum(U8(c))) c = '_';
   }
   return table;
}

// Deleting a table that does not exist would fail the whole script; declaring it first makes the
// delete work in both cases.
std::string nftTableDel(const std::string& table) {
   return "table bridge " + table + "\ndelete table bridge " + table + "\n";
}

// The table stays when the host stops, as the port states do: what it blocks stays
// blocked rather than open a loop.
TreeVlanFilter::~TreeVlanFilter() = default;

// With VLANs 10 and 20 in tree 1 and 30 in tree 2, vlansOf_ maps 1 to 10, 20 and 2 to 30, and
// mstiVlans reads 10, 20, 30. A bridge name that cannot be used is turned down before the running
// table is touched.
bool TreeVlanFilter::startIs(const std::string& bridge, const std::map<U16, U16>& vlanToMsti,
                             U16 untaggedTree, std::string& error) {
   if (!plainInterfaceName(bridge)) {
      error = "bridge name '" + bridge + "' is not usable in an nftables table name";
      return false;
   }
   stop();
   vlansOf_.clear();
   untaggedTree_ = untaggedTree;
   std::string mstiVlans;
   for (const auto& [vlan, msti] : vlanToMsti) {
      vlansOf_[msti].push_back(vlan);
      mstiVlans += (mstiVlans.empty() ? "" : ", ") + std::to_string(vlan);
   }
   std::string table = nftTableName(bridge, "_trees");
   // Untagged frames and the VLANs of no tree are the untagged tree's (the CIST's).
   auto rules = [&](const std::string& port) {
      // Take VLAN 10 in tree 1 and a port that is in cistBlocked alone: its untagged frames and
      // those tagged 99 are dropped, while those tagged 10 pass until the port and VLAN are in
      // blocked.
      std::string r = "  ether type != 8021q " + port + " @cistBlocked drop\n";
      r += mstiVlans.empty() ? "  ether type 8021q " + port + " @cistBlocked drop\n"
                             : "  vlan id != @mstiVlans " + port + " @cistBlocked drop\n";
      r += "  " + port + " . vlan id @blocked drop\n";
      return r;
   };
   auto chain = [](const char* name, const std::string& body) {
      return std::string(" chain ") + name + " {\n  type filter hook " + name +
             " priority -190; policy accept;\n" + body + " }\n";
   };
   // The table outlives the process, so one from an earlier run may hold this name; deleting it in
   // the same script keeps its old rules and elements out of the new one.
   std::string script = nftTableDel(table) + "table bridge " + table + " {\n";
   script += " set mstiVlans { typeof vlan id;";
   if (!mstiVlans.empty()) script += " elements = { " + mstiVlans + " };";
   script += " }\n";
   script += " set cistBlocked { typeof iifname; }\n";
   script += " set blocked { typeof iifname . vlan id; }\n";
   // Dropped on the way in before the bridge learns the source, and on the way out.
   script += chain("prerouting", rules("iifname"));
   script += chain("forward", rules("oifname"));
   script += chain("output", rules("oifname"));
   script += "}\n";
   if (!runNft(script, error)) return false;
   // Set once the table exists, and before the loop, as elements writes the name into its
   // statements.
   table_ = table;
   pending_.clear();
   for (const auto& [port, msti] : blocked_) {
      for (const std::string& e : elements(port, msti)) pending_ += "add element " + e;
   }
   return flush(error);
}

// blocked_ stays, so the next startIs blocks the same pairs again.
void TreeVlanFilter::stop() {
   if (table_.empty()) return;
   std::string ignored;
   runNft(nftTableDel(table_), ignored);
   table_.clear();
}

// The name follows from the bridge, so a table left by an earlier run can be removed without
// having been started here. While one is running, that one goes and the argument is not looked at.
void TreeVlanFilter::removeFrom(const std::string& bridge) {
   if (!table_.empty()) {
      stop();
      return;
   }
   if (!plainInterfaceName(bridge)) return;
   std::string table = nftTableName(bridge, "_trees"), ignored;
   runNft(nftTableDel(table), ignored);
}

// Gives the statements without their verb, which the caller puts in front. For eth1 and tree 1
// with VLANs 10 and 20, the set blocked gets "eth1" . 10, "eth1" . 20; the untagged tree also gets
// a cistBlocked statement. A tree with neither, or an unusable port name, gives none.
std::vector<std::string> TreeVlanFilter::elements(const std::string& port, U16 msti) const {
   std::vector<std::string> sets;
   if (!plainInterfaceName(port)) return sets;
   std::string quoted = "\"" + port + "\"";
   if (msti == untaggedTree_)
      sets.push_back("bridge " + table_ + " cistBlocked { " + quoted + " }\n");
   auto vlans = vlansOf_.find(msti);
   if (vlans == vlansOf_.end()) return sets;
   std::string list;
   for (U16 vlan : vlans->second) {
      list += (list.empty() ? "" : ", ") + quoted + " . " + std::to_string(vlan);
   }
   sets.push_back("bridge " + table_ + " blocked { " + list + " }\n");
   return sets;
}

void TreeVlanFilter::blockedIs(const std::string& port, U16 msti, bool blocked) {
   auto key = std::make_pair(port, msti);
   // The count is 0 or 1. A repeated call has to stop here: deleting an element that is not in the
   // set would make nft refuse the whole batch.
   if (blocked_.count(key) == size_t(blocked)) return;
   if (blocked) blocked_.insert(key);
   else blocked_.erase(key);
   if (table_.empty()) return;
   for (const std::string& e : elements(port, msti)) {
      pending_ += (blocked ? "add element " : "delete element ") + e;
   }
}

bool TreeVlanFilter::flush(std::string& error) {
   if (pending_.empty() || table_.empty()) return true;
   std::string script;
   // The swap empties pending_ before nft runs, so a batch is offered once, whether accepted or
   // refused.
   script.swap(pending_);
   return runNft(script, error);
}

} // namespace Host
