/*
 * Turns the configuration text into a HostConfig, or throws ConfigError at the first fault. The
 * loader reads the whole file into memory and hands it to a Parser, which goes line by line: a
 * header line selects the current section, and each following "key = value" line is stored in that
 * section's part of the result. The line number, key and value being handled are kept as parser
 * state, so the number, flag and list readers take no arguments for them and their errors can name
 * the place. Checks that need several keys or sections wait until the last line has been read,
 * because sections may come in almost any order.
 */
#include "host/HostConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>

namespace Host {

// These strings are both the keys accepted in [errdisable-recovery] and the last part of the path
// under which the agent's cause status is looked up, so a changed spelling affects both. The
// message in `entry` lists them a second time.
const char* const errdisableCauses[2] = {"bpduguard", "portchannelguard"};

const char* protocolName(Protocol p) {
   switch (p) {
   case Protocol::stp: return "stp";
   case Protocol::rstp: return "rstp";
   case Protocol::mstp: return "mstp";
   case Protocol::pvst: return "pvst";
   }
   // Reached only by a value outside the enumerators. With no default case, a compiler can warn
   // when a new protocol is left out above.
   return "?";
}

// The pointer leads into `ports`, so it lasts only until that vector grows or the config is
// destroyed. Null means that the file has no [port] section of that name.
const PortSettings* HostConfig::port(const std::string& name) const {
   for (const PortSettings& p : ports) {
      if (p.name == name) return &p;
   }
   return nullptr;
}

// The set folds the many VLANs of one instance together and sorts: VLANs 10, 20 and 30 in
// instances 2, 1 and 2 give {1, 2}.
std::vector<U16> HostConfig::instances() const {
   std::set<U16> ids;
   for (const auto& [vlan, instance] : region.vlanToInstance) ids.insert(instance);
   return {ids.begin(), ids.end()};
}

// In stp and rstp the list is empty even when the file has an [mst] map, which is why `finish`
// then refuses a [tree N] section.
std::vector<U16> HostConfig::trees() const {
   if (bridge.protocol == Protocol::pvst) return {bridge.pvstVlans.begin(), bridge.pvstVlans.end()};
   if (bridge.protocol == Protocol::mstp) return instances();
   return {};
}

namespace {

constexpr U32 maxPathCost = 200000000; // 802.1D-2004 17.14
// Limits how many different instances there are, not their ids, which may go up to 4094.
constexpr size_t maxMstis = 64;
// VLAN ids have 12 bits, of which 0 and 4095 are reserved. The same bound serves for tree ids,
// since a tree is named by an MSTI or by a VLAN.
constexpr U16 maxVlan = 4094;

// Text of the file as an error quotes it: bounded, so that a huge line makes a short
// message, and with its control bytes escaped, so that a NUL cannot end the message
// before its reason.
std::string quoted(const std::string& s) {
   constexpr size_t limit = 60;
   std::string out = "'";
   for (size_t i = 0; i < s.size(); ++i) {
      // Tested before each byte is added, with the opening quote counted: 60 plain characters fit,
      // and the 61st becomes "...". An escape added near the limit can overshoot it by up to three
      // characters.
      if (out.size() > limit) {
         out += "...";
         break;
      }
      // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
      // and be escaped instead of copied.
      U8 c = U8(s[i]);
      if (c >= 0x20 && c != 0x7f) {
         out += char(c);
         continue;
      }
      // Room for a backslash, the x, two hex digits and the ending NUL.
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
   }
   return out + "'";
}

// Carriage return counts as blank, so files with CRLF line ends parse the same.
std::string trim(const std::string& s) {
   size_t b = s.find_first_not_of(" \t\r");
   if (b == std::string::npos) return "";
   size_t e = s.find_last_not_of(" \t\r");
   return s.substr(b, e - b + 1);
}

std::vector<std::string> words(const std::string& s) {
   std::istringstream in(s);
   std::vector<std::string> out;
   for (std::string w; in >> w;) out.push_back(w);
   return out;
}

// Takes plain decimal digits, with no sign, blank or hex. Ten digits cannot overflow U64 but can
// exceed 32 bits (9999999999), so callers check the range before they narrow the result.
std::optional<U64> number(const std::string& s) {
   if (s.empty() || s.size() > 10 || !std::all_of(s.begin(), s.end(), ::isdigit)) return {};
   return std::stoull(s);
}

// Needs exactly six two-digit groups joined by colons. The first octet ends in bits 40-47:
// "02:00:00:00:00:01" gives 0x020000000001.
std::optional<U64> macAddress(const std::string& s) {
   if (s.size() != 17) return {};
   U64 value = 0;
   for (size_t i = 0; i < 17; ++i) {
      char c = s[i];
      if (i % 3 == 2) {
         if (c != ':') return {};
         continue;
      }
      if (!isxdigit(U8(c))) return {};
      value = (value << 4) | U64(std::stoi(std::string(1, c), nullptr, 16));
   }
   return value;
}

enum class SectionKind { bridge, mst, tree, port, portTree, recovery };

// Good for one text only: the line count, seen sections and result are never reset.
class Parser {
public:
   Parser(const std::string& source, const InterfaceLookup& lookup)
       : source_(source), lookup_(lookup) {
      config_.source = source;
   }

   HostConfig parse(const std::string& text) {
      std::istringstream in(text);
      std::string raw;
      while (std::getline(in, raw)) {
         ++line_;
         // A '#' starts a comment anywhere in the line, so no value or interface name can contain
         // one.
         std::string l = trim(raw.substr(0, raw.find('#')));
         if (l.empty()) continue;
         if (l.front() == '[') {
            section(l);
            continue;
         }
         // The first '=' splits the line, so a value may itself contain '='.
         size_t eq = l.find('=');
         if (eq == std::string::npos) fail("malformed line " + quoted(l));
         key_ = trim(l.substr(0, eq));
         value_ = trim(l.substr(eq + 1));
         if (key_.empty()) fail("malformed line " + quoted(l));
         if (!haveSection_) keyFail("outside any section");
         if (value_.empty()) keyFail("no value");
         // `emplace` leaves an earlier entry in place, so `seen` gives the line of the first use.
         auto [seen, fresh] = keysSeen_.emplace(key_, line_);
         if (!fresh) keyFail("given twice (first on line " + std::to_string(seen->second) + ")");
         entry();
      }
      finish();
      return config_;
   }

private:
   [[noreturn]] void fail(const std::string& why) const {
      std::string where = line_ ? ":" + std::to_string(line_) : "";
      throw ConfigError(source_ + where + ": " + why);
   }
   [[noreturn]] void keyFail(const std::string& why) const {
      fail("key " + quoted(key_) + ": " + why);
   }

   // Sets `kind_`, and `tree_` or `port_` where the header names one, for the entries below it. A
   // port may be added to the config before the duplicate check; that does no harm, since a
   // failure throws and the config is dropped.
   void section(const std::string& l) {
      if (l.back() != ']') fail("malformed line " + quoted(l));
      std::string header = trim(l.substr(1, l.size() - 2));
      std::vector<std::string> w = words(header);
      std::string what = "section " + quoted("[" + header + "]");
      if (w.size() == 1 && w[0] == "bridge") {
         kind_ = SectionKind::bridge;
      } else if (w.size() == 1 && w[0] == "mst") {
         kind_ = SectionKind::mst;
      } else if (w.size() == 1 && w[0] == "errdisable-recovery") {
         kind_ = SectionKind::recovery;
      } else if (w.size() == 2 && w[0] == "tree") {
         kind_ = SectionKind::tree;
         tree_ = treeId(w[1], what);
      } else if ((w.size() == 2 || w.size() == 4) && w[0] == "port") {
         if (lookup_(w[1]) == InterfaceKind::none) fail(what + ": no interface " + quoted(w[1]));
         if (w.size() == 2) {
            kind_ = SectionKind::port;
            PortSettings p;
            p.name = w[1];
            p.line = line_;
            config_.ports.push_back(p);
            port_ = config_.ports.size() - 1;
         } else {
            if (w[2] != "tree") fail("malformed " + what);
            kind_ = SectionKind::portTree;
            tree_ = treeId(w[3], what);
            port_ = portIndex(w[1], what);
            // Creates the entry with its defaults, so the port has settings for this tree even
            // when no key follows.
            config_.ports[port_].trees[tree_];
         }
      } else {
         fail("unknown " + what);
      }
      // Rebuilt from the words, so that extra blanks do not hide a duplicate: "[port  eth0]"
      // equals "[port eth0]".
      std::string canonical;
      for (const std::string& s : w) canonical += (canonical.empty() ? "" : " ") + s;
      auto [seen, fresh] = sections_.emplace(canonical, line_);
      if (!fresh) fail(what + ": duplicate of line " + std::to_string(seen->second));
      // The line of [tree N] replaces that of a [port X tree N], while the next line only fills a
      // gap. A later complaint about the tree thus points at [tree N] wherever it stands.
      if (kind_ == SectionKind::tree) treeLines_[tree_] = line_;
      if (kind_ == SectionKind::portTree) treeLines_.emplace(tree_, line_);
      haveSection_ = true;
      keysSeen_.clear();
   }

   // Checks only the number. Whether the tree exists depends on the protocol and VLANs, which may
   // come further down, so `finish` decides that.
   U16 treeId(const std::string& s, const std::string& what) const {
      auto v = number(s);
      if (!v || *v < 1 || *v > maxVlan)
         fail(what + ": tree " + quoted(s) + " is not an MSTI (1-4094)");
      return U16(*v);
   }

   // Demands the [port] section first, so a tree section never creates a port and port numbers
   // follow the order of the [port] sections.
   size_t portIndex(const std::string& name, const std::string& what) const {
      for (size_t i = 0; i < config_.ports.size(); ++i) {
         if (config_.ports[i].name == name) return i;
      }
      fail(what + ": no [port " + name + "] above it");
   }

   // The bounds are inclusive, and callers rely on `high` when they cast the result to a narrower
   // type. Multiples count from 0, not from `low`: with step 4096, 32768 passes and 5000 fails.
   U64 ranged(U64 low, U64 high, U64 step = 1) const {
      auto v = number(value_);
      if (!v) keyFail("value " + quoted(value_) + " is not a number");
      if (*v < low || *v > high) {
         keyFail("value " + value_ + " is out of range " + std::to_string(low) + "-" +
                 std::to_string(high));
      }
      if (*v % step != 0)
         keyFail("value " + value_ + " is not a multiple of " + std::to_string(step));
      return *v;
   }

   bool flag() const {
      if (value_ == "yes" || value_ == "on" || value_ == "true") return true;
      if (value_ == "no" || value_ == "off" || value_ == "false") return false;
      keyFail("value " + quoted(value_) + " is not yes or no");
   }

   // Does not return, since `keyFail` throws; `entry` relies on that when it goes on to store a
   // value after the call.
   void unknownKey() const { keyFail("unknown key"); }

   void entry() {
      switch (kind_) {
      case SectionKind::bridge: bridgeEntry(); break;
      case SectionKind::mst: mstEntry(); break;
      case SectionKind::tree:
         if (key_ != "priority") unknownKey();
         config_.treePriority[tree_] = U16(ranged(0, 61440, 4096));
         break;
      case SectionKind::port: portEntry(config_.ports[port_]); break;
      case SectionKind::portTree: treePortEntry(config_.ports[port_].trees[tree_]); break;
      case SectionKind::recovery:
         if (std::find(std::begin(errdisableCauses), std::end(errdisableCauses), key_) ==
             std::end(errdisableCauses)) {
            keyFail("not an err-disable cause (bpduguard, portchannelguard)");
         }
         config_.errdisableRecovery[key_] = U32(ranged(1, 86400));
         break;
      }
   }

   void bridgeEntry() {
      BridgeSettings& b = config_.bridge;
      if (key_ == "bridge") {
         InterfaceKind kind = lookup_(value_);
         if (kind == InterfaceKind::none) keyFail("no interface " + quoted(value_));
         if (kind != InterfaceKind::bridge) keyFail(quoted(value_) + " is not a Linux bridge");
         b.linuxBridge = value_;
      } else if (key_ == "address") {
         auto a = macAddress(value_);
         if (!a) keyFail("value " + quoted(value_) + " is not a MAC address");
         // Bit 40 is the lowest bit of the first octet, which marks group addresses:
         // 01:80:c2:00:00:00 has it set and is refused.
         if (*a >> 40 & 1) keyFail("value " + quoted(value_) + " is a group address");
         b.address = a;
      } else if (key_ == "protocol") {
         static const std::map<std::string, Protocol> names = {{"stp", Protocol::stp},
                                                               {"rstp", Protocol::rstp},
                                                               {"mstp", Protocol::mstp},
                                                               {"pvst", Protocol::pvst}};
         auto it = names.find(value_);
         if (it == names.end())
            keyFail("value " + quoted(value_) + " is not stp, rstp, mstp or pvst");
         b.protocol = it->second;
      } else if (key_ == "priority") {
         // Only the top four of the 16 bits are priority; the lower twelve of a bridge identifier
         // carry the tree's number, hence steps of 4096.
         b.priority = U16(ranged(0, 61440, 4096));
      } else if (key_ == "hello-time") { // 802.1Q-2005 Table 13-5
         b.helloTime = U32(ranged(1, 2));
         // Each time is checked alone here; the lines are kept so that `finish` can blame one when
         // the combination is wrong.
         timeLines_["hello-time"] = line_;
      } else if (key_ == "forward-delay") {
         b.forwardDelay = U32(ranged(4, 30));
         timeLines_["forward-delay"] = line_;
      } else if (key_ == "max-age") {
         b.maxAge = U32(ranged(6, 40));
         timeLines_["max-age"] = line_;
      } else if (key_ == "tx-hold-count") {
         b.txHoldCount = U32(ranged(1, 10));
      } else if (key_ == "max-hops") {
         b.maxHops = U32(ranged(6, 40));
      } else if (key_ == "bpdu-guard") {
         b.bpduGuard = flag();
      } else if (key_ == "bpdu-filter") {
         b.bpduFilter = flag();
      } else if (key_ == "loop-guard") {
         b.loopGuard = flag();
      } else if (key_ == "bridge-assurance") {
         b.bridgeAssurance = flag();
      } else if (key_ == "rate-limit") {
         b.rateLimit = flag();
      } else if (key_ == "rate-limit-interval") {
         // Starts at 1, because 0 in the settings means that the agent's default applies.
         b.rateLimitInterval = double(ranged(1, 3600));
      } else if (key_ == "rate-limit-max-count") {
         b.rateLimitMaxCount = U32(ranged(1, 1000000));
      } else if (key_ == "vlans") {
         // Every VLAN a bridge carries may be a tree of its own.
         vlanList([&](U16 vlan) { b.pvstVlans.insert(vlan); });
         timeLines_["vlans"] = line_;
      } else if (key_ == "native-vlan") {
         b.nativeVlan = U16(ranged(1, maxVlan));
         timeLines_["native-vlan"] = line_;
      } else {
         unknownKey();
      }
   }

   void mstEntry() {
      RegionSettings& r = config_.region;
      std::vector<std::string> w = words(key_);
      if (key_ == "name") {
         if (value_.size() > 32) keyFail("value is longer than 32 characters");
         r.name = value_;
      } else if (key_ == "revision") {
         r.revision = U16(ranged(0, 65535));
      } else if (w.size() == 2 && w[0] == "instance") {
         auto id = number(w[1]);
         if (!id || *id < 1 || *id > maxVlan) keyFail(quoted(w[1]) + " is not an MSTI (1-4094)");
         vlanList([&](U16 vlan) {
            // A VLAN belongs to one instance, so overlaps fail even inside one list: "10-20,15" is
            // refused at 15. The pvst `vlans` key accepts the same list, as its set ignores
            // repeats.
            auto [it, fresh] = config_.region.vlanToInstance.emplace(vlan, U16(*id));
            if (!fresh) {
               keyFail("VLAN " + std::to_string(vlan) + " is already in instance " +
                       std::to_string(it->second));
            }
         });
         if (config_.instances().size() > maxMstis) keyFail("more than 64 MSTIs");
      } else {
         unknownKey();
      }
   }

   // "10-19,30", each VLAN handed to `take`.
   template <class Take> void vlanList(Take take) {
      std::istringstream in(value_);
      for (std::string item; std::getline(in, item, ',');) {
         item = trim(item);
         // "10-19" gives 10 and 19; "30" has no dash and serves as both ends. Blanks around an
         // item are dropped but not those around the dash, so "10 - 19" is refused, as are an
         // empty item between commas and "-5".
         size_t dash = item.find('-');
         auto low = number(item.substr(0, dash));
         auto high = dash == std::string::npos ? low : number(item.substr(dash + 1));
         if (!low || !high || *low > *high) keyFail(quoted(item) + " is not a VLAN or range");
         if (*low < 1 || *high > maxVlan)
            keyFail("VLAN " + quoted(item) + " is out of range 1-4094");
         for (U64 v = *low; v <= *high; ++v) take(U16(v));
      }
   }

   void portEntry(PortSettings& p) {
      if (key_ == "enabled") {
         p.enabled = flag();
      } else if (key_ == "cost") {
         // 0 cannot be written, since it stands for a cost taken from the link speed.
         p.cost = U32(ranged(1, maxPathCost));
      } else if (key_ == "priority") {
         p.priority = U16(ranged(0, 240, 16));
      } else if (key_ == "edge") {
         p.edge = flag();
      } else if (key_ == "auto-edge") {
         p.autoEdge = flag();
      } else if (key_ == "point-to-point") {
         // "auto" has to be tested first, because `flag` would refuse it.
         if (value_ == "auto") p.pointToPoint = PointToPoint::autoDetect;
         else p.pointToPoint = flag() ? PointToPoint::yes : PointToPoint::no;
      } else if (key_ == "bpdu-guard") {
         p.bpduGuard = flag();
      } else if (key_ == "bpdu-filter") {
         p.bpduFilter = flag();
      } else if (key_ == "root-guard") {
         p.rootGuard = flag();
      } else if (key_ == "loop-guard") {
         p.loopGuard = flag();
      } else if (key_ == "network") {
         p.networkPort = flag();
      } else {
         unknownKey();
      }
   }

   // Unset values keep their markers, cost 0 and priority -1, which mean the port's own. Priority
   // 0 is a real setting, so its marker has to be negative.
   void treePortEntry(TreePortSettings& t) {
      if (key_ == "enabled") t.enabled = flag();
      else if (key_ == "cost") t.cost = U32(ranged(1, maxPathCost));
      else if (key_ == "priority") t.priority = int(ranged(0, 240, 16));
      else unknownKey();
   }

   // Runs after the last line and sets `line_` and `key_` back to the entry to blame before
   // failing.
   void finish() {
      const BridgeSettings& b = config_.bridge;
      // 802.1D-2004 17.14: 2 x (Forward Delay - 1) >= Max Age >= 2 x (Hello Time + 1).
      if (2 * (b.forwardDelay - 1) < b.maxAge || b.maxAge < 2 * (b.helloTime + 1)) {
         // One of the two keys must be in the file here: with both at their defaults, either
         // permitted hello-time passes.
         line_ = timeLines_.count("max-age") ? timeLines_["max-age"] : timeLines_["forward-delay"];
         key_ = timeLines_.count("max-age") ? "max-age" : "forward-delay";
         keyFail(
             "the bridge times break 2 x (forward-delay - 1) >= max-age >= 2 x (hello-time + 1)");
      }
      bool pvst = b.protocol == Protocol::pvst;
      if (pvst && b.pvstVlans.empty()) {
         line_ = 0;
         fail("pvst needs the VLANs of its trees: key 'vlans' in [bridge]");
      }
      // The native VLAN is 1 unless set, so "vlans = 10,20" alone fails and the `vlans` line is
      // blamed.
      if (pvst && !b.pvstVlans.count(b.nativeVlan)) {
         line_ = timeLines_.count("native-vlan") ? timeLines_["native-vlan"] : timeLines_["vlans"];
         key_ = timeLines_.count("native-vlan") ? "native-vlan" : "vlans";
         keyFail("the native VLAN " + std::to_string(b.nativeVlan) + " is not one of the VLANs");
      }
      std::vector<U16> ids = config_.trees();
      // Goes by tree number, so the lowest unknown tree is reported, not the one nearest the top
      // of the file.
      for (const auto& [tree, treeLine] : treeLines_) {
         if (std::find(ids.begin(), ids.end(), tree) == ids.end()) {
            line_ = treeLine;
            fail("tree " + std::to_string(tree) +
                 (pvst ? " is not one of the VLANs" : " is not an instance of the [mst] map"));
         }
      }
      if (config_.ports.empty()) {
         line_ = 0;
         fail("no [port] section");
      }
   }

   std::string source_;
   InterfaceLookup lookup_;
   HostConfig config_;
   int line_ = 0;
   bool haveSection_ = false;
   SectionKind kind_ = SectionKind::bridge;
   U16 tree_ = 0;
   // An index rather than a pointer, because `ports` may move its elements as it grows.
   size_t port_ = 0;
   std::string key_;
   std::string value_;
   std::map<std::string, int> sections_;
   std::map<std::string, int> keysSeen_;
   std::map<std::string, int> timeLines_;
   std::map<U16, int> treeLines_;
};

} // namespace

HostConfig parseHostConfig(const std::string& text, const std::string& source,
                           const InterfaceLookup& lookup) {
   return Parser(source, lookup).parse(text);
}

HostConfig loadHostConfig(const std::string& path, const InterfaceLookup& lookup) {
   int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0) throw ConfigError(path + ": cannot be read (" + strerror(errno) + ")");
   std::string text;
   struct stat st;
   // Opening a directory for reading succeeds, so it is caught here with its own reason before any
   // read.
   int err = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
   char buffer[65536];
   for (ssize_t n; !err && (n = read(fd, buffer, sizeof buffer)) != 0;) {
      // An interrupted read leaves `err` at 0 and the loop tries again; other failures end it. The
      // code is saved because `close` may change errno.
      if (n < 0 && errno != EINTR) err = errno;
      if (n > 0) text.append(buffer, size_t(n));
   }
   close(fd);
   if (err) throw ConfigError(path + ": cannot be read (" + strerror(err) + ")");
   return parseHostConfig(text, path, lookup);
}

} // namespace Host
