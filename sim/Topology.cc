/*
 * Reads a scenario written as text (bridges, links, timed events and expected results) into a
 * Topology, and answers questions about that description, such as which links carry which spanning
 * tree. loadTopology opens the input and passes it to parseTopology, whose Parser splits each line
 * into words and hands them to one handler per keyword. Handlers check names against the Topology
 * built so far, so a bridge must be declared before its links, and a link before the events that
 * use it. The first error throws TopologyError with the source and line. applyEvent later changes
 * the same description, so that carries and carriesTree answer for the state after the events
 * applied.
 */
#include "sim/Topology.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace Sim {

// These words are also what versionFromName accepts, so a change to one needs the same change in
// the other. The return after the switch covers a value outside the enumerators.
const char* versionName(Version v) {
   switch (v) {
   case Version::stp: return "stp";
   case Version::rstp: return "rstp";
   case Version::mstp: return "mstp";
   }
   return "?";
}

static std::optional<Version> versionFromName(const std::string& name) {
   if (name == "stp") return Version::stp;
   if (name == "rstp") return Version::rstp;
   if (name == "mstp") return Version::mstp;
   return std::nullopt;
}

const char* roleName(Role r) {
   switch (r) {
   case Role::disabled: return "disabled";
   case Role::root: return "root";
   case Role::alternate: return "alternate";
   case Role::designated: return "designated";
   case Role::backup: return "backup";
   case Role::master: return "master";
   }
   return "unknown";
}

const char* portStateName(PortState s) {
   switch (s) {
   case PortState::discarding: return "discarding";
   case PortState::learning: return "learning";
   case PortState::forwarding: return "forwarding";
   }
   return "unknown";
}

// Searches by comparing with roleName, so that both directions share one spelling. A role added to
// the enumeration must be added to this list too, or its name is not recognised here.
std::optional<Role> roleFromName(const std::string& name) {
   for (Role r : {Role::disabled, Role::root, Role::alternate, Role::designated, Role::backup,
                  Role::master}) {
      if (name == roleName(r)) return r;
   }
   return std::nullopt;
}

// The MSTIs that have at least one VLAN mapped, ascending and without repeats: a map of 10 to 2,
// 11 to 2 and 20 to 1 gives {1, 2}. The CIST is not included; trees() puts it in front. Empty
// unless the bridge runs MSTP.
std::vector<U16> BridgeSpec::instances() const {
   if (pvst || version != Version::mstp) return {};
   std::set<U16> ids;
   for (const auto& [vlan, instance] : vlanToInstance) ids.insert(instance);
   return std::vector<U16>(ids.begin(), ids.end());
}

// The CIST takes the bridge's own priority. An MSTI without a setting gets 32768 and does not
// inherit the bridge's: with priority 4096 and no entry for instance 2, instance 2 still has
// 32768. PVST priorities are kept in vlanPriority and are not consulted here.
U16 BridgeSpec::instancePriority(U16 instance) const {
   if (instance == 0) return priority;
   auto it = mstiPriority.find(instance);
   return it == mstiPriority.end() ? 32768 : it->second;
}

// The trees in the bridge's own numbering: VLAN ids for PVST, otherwise 0 for the CIST followed by
// the MSTIs. Trees switched off are still listed; treeOn leaves them out.
std::vector<U16> BridgeSpec::trees() const {
   if (pvst) return vlans;
   std::vector<U16> ids = {0};
   for (U16 id : instances()) ids.push_back(id);
   return ids;
}

bool BridgeSpec::treeOn(U16 tree) const {
   std::vector<U16> all = trees();
   return std::find(all.begin(), all.end(), tree) != all.end() && !treesOff.count(tree);
}

// Beyond the CIST, a tree has to pass three tests: it is on for the bridge, it is in the port's
// portTrees list if the port has one, and it is not in treePortsOff. A port without a list takes
// part in all the bridge's trees. With the list {1, 2}, tree 3 is refused but the CIST still runs.
bool BridgeSpec::treeOnPort(unsigned port, U16 tree) const {
   if (!treeOn(tree)) return false;
   // The CIST leaves before the per-port tests, so neither a port's tree list nor treePortsOff can
   // take it off a port.
   if (!pvst && tree == 0) return true;
   auto only = portTrees.find(port);
   if (only != portTrees.end() && !only->second.count(tree)) return false;
   return !treePortsOff.count({port, tree});
}

// Takes a tree number in the numbering common to the whole topology, where isPvstTree separates a
// VLAN's tree from an MSTI of the same number; viewTree gives the bridge's own number, which
// treeOn expects. The comparison comes first so that VLAN 10's tree is not mistaken for MSTI 10 on
// an MSTP bridge.
bool BridgeSpec::inTree(U16 tree) const {
   return pvst == isPvstTree(tree) && treeOn(viewTree(tree));
}

bool BridgeSpec::inTreeOnPort(unsigned port, U16 tree) const {
   return pvst == isPvstTree(tree) && treeOnPort(port, viewTree(tree));
}

// Bridges share a region only if region name, revision and the whole VLAN map agree; one VLAN
// mapped differently is enough to separate them. A PVST bridge, or one running another version, is
// in no common region.
bool BridgeSpec::sameRegion(const BridgeSpec& other) const {
   return !pvst && !other.pvst && version == Version::mstp && other.version == Version::mstp &&
          region == other.region && revision == other.revision &&
          vlanToInstance == other.vlanToInstance;
}

const BridgeSpec* Topology::bridge(const std::string& name) const {
   for (const auto& b : bridges) {
      if (b.name == name) return &b;
   }
   return nullptr;
}

// Reuses the const lookup. Dropping const again is legal because this overload is called on a
// non-const Topology. The pointer refers into the bridges vector and may dangle once a bridge is
// added.
BridgeSpec* Topology::bridge(const std::string& name) {
   return const_cast<BridgeSpec*>(static_cast<const Topology*>(this)->bridge(name));
}

// Gives an index rather than a pointer, so that callers can change the link; -1 means the port has
// no link. The parser refuses a second link on a port, so the first match is the only one in a
// parsed topology.
int Topology::linkAt(const PortRef& end) const {
   for (size_t i = 0; i < links.size(); ++i) {
      if (links[i].a == end || links[i].b == end) return int(i);
   }
   return -1;
}

std::optional<PortRef> Topology::peer(const PortRef& end) const {
   int i = linkAt(end);
   if (i < 0) return std::nullopt;
   return links[i].a == end ? links[i].b : links[i].a;
}

// The ports of a bridge are those its links mention, ascending. A link between two ports of the
// same bridge contributes both.
std::vector<unsigned> Topology::ports(const std::string& bridgeName) const {
   std::set<unsigned> numbers;
   for (const auto& l : links) {
      if (l.a.bridge == bridgeName) numbers.insert(l.a.port);
      if (l.b.bridge == bridgeName) numbers.insert(l.b.port);
   }
   return std::vector<unsigned>(numbers.begin(), numbers.end());
}

// Moves the topology to another version, leaving alone the bridges whose version was written in
// the scenario. A bridge going to MSTP without a region needs one now, since the parser fills in
// the default region only for bridges that are MSTP when declared. It takes the name, revision and
// map from the default region's preset, or just the name "default" if there is no preset.
void Topology::versionIs(Version v) {
   version = v;
   for (auto& b : bridges) {
      if (b.versionPinned) continue;
      b.version = v;
      // A bridge that already has a region keeps it with its revision and map, so switching to
      // RSTP and back to MSTP does not reset them.
      if (v != Version::mstp || !b.region.empty()) continue;
      auto preset = regions.find(defaultRegion);
      if (preset != regions.end()) {
         b.region = preset->second.region;
         b.revision = preset->second.revision;
         b.vlanToInstance = preset->second.vlanToInstance;
      } else {
         b.region = "default";
      }
   }
}

// A silent bridge at either end stops the link from carrying anything even while the link is up,
// and so does an end whose bridge is not found.
bool Topology::carries(const LinkSpec& link) const {
   const BridgeSpec* a = bridge(link.a.bridge);
   const BridgeSpec* b = bridge(link.b.bridge);
   return link.up && a && b && !a->silent && !b->silent;
}

// True if both ends run the tree on their ports and it can cross between them. The CIST crosses
// region boundaries and a PVST tree knows no regions, but an MSTI exists only inside its region,
// so equal MSTI numbers in two regions are separate trees.
bool Topology::carriesTree(const LinkSpec& link, U16 tree) const {
   // Has to come first: it also establishes that both bridges exist, which the dereferences below
   // rely on.
   if (!carries(link)) return false;
   const BridgeSpec* a = bridge(link.a.bridge);
   const BridgeSpec* b = bridge(link.b.bridge);
   if (!a->inTreeOnPort(link.a.port, tree) || !b->inTreeOnPort(link.b.port, tree)) return false;
   return tree == 0 || isPvstTree(tree) || a->sameRegion(*b);
}

bool Topology::appliesTo(Version v) const {
   return std::find(versions.begin(), versions.end(), v) != versions.end();
}

// Changes only the description, not a running bridge. An event naming a bridge or a linked port
// that is not found does nothing.
void applyEvent(Topology& topo, const Event& e) {
   switch (e.kind) {
   case Event::Kind::linkDown:
   case Event::Kind::linkUp:
      if (int link = topo.linkAt(e.port); link >= 0) {
         topo.links[link].up = e.kind == Event::Kind::linkUp;
      }
      break;
   case Event::Kind::priority:
      if (BridgeSpec* b = topo.bridge(e.bridge)) {
         // The instance of the event is a VLAN id on a PVST bridge and an MSTI id otherwise, with
         // 0 for the bridge's own priority. For instance 10, a PVST bridge changes
         // vlanPriority[10] and an MSTP bridge mstiPriority[10].
         if (b->pvst) b->vlanPriority[e.instance] = e.priority;
         else if (e.instance == 0) b->priority = e.priority;
         else b->mstiPriority[e.instance] = e.priority;
      }
      break;
   case Event::Kind::cost:
      // The cost is kept once per link, so an event naming either end changes the same value.
      if (int link = topo.linkAt(e.port); link >= 0) topo.links[link].cost = e.cost;
      break;
   case Event::Kind::treeDown:
   case Event::Kind::treeUp:
      if (BridgeSpec* b = topo.bridge(e.bridge)) {
         if (e.kind == Event::Kind::treeDown) b->treesOff.insert(e.instance);
         else b->treesOff.erase(e.instance);
      }
      break;
   case Event::Kind::treePortDown:
   case Event::Kind::treePortUp:
      if (BridgeSpec* b = topo.bridge(e.port.bridge)) {
         if (e.kind == Event::Kind::treePortDown) b->treePortsOff.insert({e.port.port, e.instance});
         else b->treePortsOff.erase({e.port.port, e.instance});
      }
      break;
   case Event::Kind::silent:
      // No event kind undoes this: a bridge once silent stays so for the rest of the events.
      if (BridgeSpec* b = topo.bridge(e.bridge)) b->silent = true;
      break;
   }
}

// The top 16 bits are printed in decimal and the lower 48 as six hex octets. The top part holds
// the priority plus the instance id: 0x8001 is printed as 32769, that is priority 32768 for
// instance 1. The longest result has 23 characters, well within the buffer.
std::string bridgeIdText(U64 id) {
   char text[40];
   std::snprintf(text, sizeof(text), "%u.%02x:%02x:%02x:%02x:%02x:%02x", unsigned(id >> 48),
                 unsigned(id >> 40) & 0xFF, unsigned(id >> 32) & 0xFF, unsigned(id >> 24) & 0xFF,
                 unsigned(id >> 16) & 0xFF, unsigned(id >> 8) & 0xFF, unsigned(id) & 0xFF);
   return text;
}

namespace {

// A parser for one input, used once. The current line's words are in tokens_ with next_ at the
// first unread one; handlers consume words from there and add to topo_ as they go. Errors leave
// through fail, so a half-built Topology is not returned.
class Parser {
public:
   Parser(std::istream& in, const std::string& source) : in_(in) { topo_.source = source; }

   Topology parse() {
      std::string text;
      while (std::getline(in_, text)) {
         // Counted before blank and comment lines are skipped, so that messages give the line
         // number an editor shows.
         ++line_;
         if (auto hash = text.find('#'); hash != std::string::npos) text.resize(hash);
         std::istringstream words(text);
         tokens_.clear();
         for (std::string w; words >> w;) tokens_.push_back(w);
         next_ = 0;
         if (tokens_.empty()) continue;
         statement();
      }
      // Checks that need the complete input wait until here, because "run" may stand before or
      // after the events. Their messages carry the number of the last line read.
      finish();
      // Moves the result out, which leaves the parser's own topology unusable for a second parse.
      return std::move(topo_);
   }

private:
   // Throws "source:line: message". Being noreturn, it lets callers go on after a failed check
   // without a return value of their own.
   [[noreturn]] void fail(const std::string& message) const {
      throw TopologyError(topo_.source + ":" + std::to_string(line_) + ": " + message);
   }

   bool more() const { return next_ < tokens_.size(); }
   // Valid only while more() holds; there is no bounds check.
   const std::string& peek() const { return tokens_[next_]; }
   // Takes the next word of the line; `what` names the missing thing in the error message.
   std::string word(const char* what) {
      if (!more()) fail(std::string("missing ") + what);
      return tokens_[next_++];
   }
   // Consumes the next word only if it matches, so an optional keyword can be tried and, if
   // absent, left for the next reader.
   bool accept(const char* w) {
      if (more() && peek() == w) {
         ++next_;
         return true;
      }
      return false;
   }

   // A decimal number up to `max`. A failed conversion and trailing text end in the same test:
   // "abc" leaves `used` at 0, and "12x" stops at 2 of 3 characters. The minus sign needs its own
   // test because stoull accepts "-1" and wraps it to a huge value.
   U64 number(const char* what, U64 max) {
      std::string w = word(what);
      U64 v = 0;
      size_t used = 0;
      try {
         v = std::stoull(w, &used, 10);
      } catch (const std::exception&) {
         used = 0;
      }
      if (used != w.size() || w[0] == '-' || v > max)
         fail(std::string("bad ") + what + " '" + w + "'");
      return v;
   }

   double seconds(const char* what) {
      std::string w = word(what);
      double v = 0;
      size_t used = 0;
      try {
         v = std::stod(w, &used);
      } catch (const std::exception&) {
         used = 0;
      }
      // Written as !(v >= 0) so that NaN, which stod can read and which compares false with
      // everything, is refused along with negative numbers. The upper limit also stops infinity.
      if (used != w.size() || !(v >= 0) || v > 1e6)
         fail(std::string("bad ") + what + " '" + w + "'");
      return v;
   }

   // Only the top four bits of the 16-bit field are priority, since the lower twelve carry the
   // instance id; hence steps of 4096, with 15 x 4096 = 61440 the highest.
   U16 priority(const char* what) {
      U64 p = number(what, 61440);
      if (p % 4096) fail(std::string(what) + " must be a multiple of 4096");
      return U16(p);
   }

   U64 address() {
      std::string w = word("address");
      unsigned b[6];
      char tail;
      // The extra %c catches trailing text: exactly six conversions means that the word ended
      // after the sixth octet, while a seventh means something followed.
      if (std::sscanf(w.c_str(), "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                      &tail) != 6) {
         fail("bad address '" + w + "'");
      }
      U64 v = 0;
      for (unsigned x : b) {
         // %x reads any number of digits, so a group such as "1ff" gets this far and has to be
         // refused before it spills into its neighbour.
         if (x > 0xFF) fail("bad address '" + w + "'");
         v = (v << 8) | x;
      }
      // After the shifts the first octet is in bits 47 to 40, so bit 40 is its lowest bit, which
      // marks a group address.
      if (v == 0 || (v >> 40) & 1) fail("address must be a non-zero unicast address");
      return v;
   }

   PortRef portRef(bool mustExist = true) {
      std::string w = word("port");
      auto dot = w.rfind('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == w.size()) {
         fail("port '" + w + "' is not BRIDGE.NUMBER");
      }
      PortRef p;
      p.bridge = w.substr(0, dot);
      std::string n = w.substr(dot + 1);
      // The length limit keeps stoul far from overflow and is enough for the highest port, 4095.
      if (n.find_first_not_of("0123456789") != std::string::npos || n.size() > 4) {
         fail("port '" + w + "' is not BRIDGE.NUMBER");
      }
      p.port = unsigned(std::stoul(n));
      if (p.port < 1 || p.port > 4095) fail("port number of '" + w + "' outside 1 to 4095");
      if (mustExist && !topo_.bridge(p.bridge)) fail("unknown bridge '" + p.bridge + "'");
      return p;
   }

   // For statements that make sense only on a connected port; the link must stand on an earlier
   // line.
   PortRef linkedPort() {
      PortRef p = portRef();
      if (topo_.linkAt(p) < 0) fail("no link at " + p.text());
      return p;
   }

   // Tokens "instance=vlans" until the next keyword; vlans "10-19,30".
   std::map<U16, U16> vlanMap() {
      std::map<U16, U16> map;
      // A word without '=' ends the map and stays unread, so that the caller takes it as its next
      // key.
      while (more() && peek().find('=') != std::string::npos) {
         std::string w = word("map entry");
         auto eq = w.find('=');
         U16 instance = parseU16(w.substr(0, eq), 1, 4094, "instance");
         // The text goes from instance to VLANs, the result from VLAN to instance: "1=10-19,30"
         // adds eleven entries, each with the value 1. A VLAN that appears again is refused even
         // under the same instance.
         eachVlan(w.substr(eq + 1), [&](U16 v) {
            if (!map.emplace(v, instance).second) {
               fail("vlan " + std::to_string(v) + " mapped twice");
            }
         });
      }
      if (map.empty()) fail("empty map");
      return map;
   }

   // Each VLAN of "10,20-22", in the order written.
   template <class F> void eachVlan(const std::string& text, F&& f) {
      std::istringstream ranges(text);
      for (std::string r; std::getline(ranges, r, ',');) {
         auto dash = r.find('-');
         U16 lo = parseU16(r.substr(0, dash), 1, 4094, "vlan");
         // A range such as "20-22" gives lo 20 and hi 22 and calls f three times; a single VLAN is
         // a range of one. An empty piece, as in "10,,20", fails in parseU16.
         U16 hi = dash == std::string::npos ? lo : parseU16(r.substr(dash + 1), 1, 4094, "vlan");
         if (hi < lo) fail("bad vlan range '" + r + "'");
         for (unsigned v = lo; v <= hi; ++v) f(U16(v));
      }
   }

   // "10,20-22": ascending, each VLAN once.
   std::vector<U16> vlanList() {
      std::set<U16> vlans;
      eachVlan(word("vlans"), [&](U16 v) {
         if (!vlans.insert(v).second) fail("vlan " + std::to_string(v) + " listed twice");
      });
      return std::vector<U16>(vlans.begin(), vlans.end());
   }

   // Reads "instance=priority" words such as "2=4096" up to the first word without '='. Also used
   // for vlan-priority, where the left side is a VLAN id. A repeated id keeps the last value.
   std::map<U16, U16> mstiPriorities() {
      std::map<U16, U16> priorities;
      while (more() && peek().find('=') != std::string::npos) {
         std::string w = word("msti priority");
         auto eq = w.find('=');
         U16 instance = parseU16(w.substr(0, eq), 1, 4094, "instance");
         U16 p = parseU16(w.substr(eq + 1), 0, 61440, "priority");
         if (p % 4096) fail("priority must be a multiple of 4096");
         priorities[instance] = p;
      }
      return priorities;
   }

   // Checks a piece of a word rather than taking the next one. At most five digits are let
   // through, so stoul cannot overflow, and the range test makes the narrowing exact as long as
   // `hi` fits in 16 bits.
   U16 parseU16(const std::string& w, unsigned lo, unsigned hi, const char* what) {
      if (w.empty() || w.size() > 5 || w.find_first_not_of("0123456789") != std::string::npos) {
         fail(std::string("bad ") + what + " '" + w + "'");
      }
      unsigned long v = std::stoul(w);
      if (v < lo || v > hi) fail(std::string(what) + " '" + w + "' out of range");
      return U16(v);
   }

   void statement() {
      std::string keyword = word("keyword");
      if (keyword == "defaults") defaults();
      else if (keyword == "region") region();
      else if (keyword == "bridge") bridge();
      else if (keyword == "link") link();
      else if (keyword == "at") event();
      else if (keyword == "expect") expect();
      else if (keyword == "guard") guard();
      else if (keyword == "port") port();
      else if (keyword == "applies-to") appliesTo();
      else if (keyword == "run") topo_.runFor = seconds("run time");
      else fail("unknown keyword '" + keyword + "'");
      // Handlers stop at words they do not take, so anything left over is reported here instead of
      // being ignored.
      if (more()) fail("unexpected '" + peek() + "'");
   }

   void defaults() {
      // bridge() copies the default version and region at the moment a bridge is declared, so a
      // later change would miss the earlier bridges.
      if (!topo_.bridges.empty()) fail("defaults must come before the bridges");
      Timers& t = topo_.timers;
      while (more()) {
         std::string key = word("key");
         if (key == "version") topo_.version = defaultVersion_ = version();
         else if (key == "hello") t.helloTime = seconds("hello time");
         else if (key == "max-age") t.maxAge = seconds("max age");
         else if (key == "fwd-delay") t.forwardDelay = seconds("forward delay");
         else if (key == "tx-hold") t.txHoldCount = unsigned(number("tx hold count", 255));
         else if (key == "max-hops") t.maxHops = unsigned(number("max hops", 255));
         else if (key == "link-delay") t.linkDelay = seconds("link delay");
         else if (key == "region") topo_.defaultRegion = word("region");
         else fail("unknown default '" + key + "'");
      }
      // Checked once the whole line is read, because the limits tie the timers together and the
      // keys may come in any order.
      checkTimers(t);
   }

   // 802.1Q-2005 13.25.3's limits, which the engine also refuses to run with.
   void checkTimers(const Timers& t) {
      if (t.helloTime < 1.0 || t.helloTime > 10.0) fail("hello time must be 1 to 10 s");
      if (t.maxAge != std::floor(t.maxAge) || t.forwardDelay != std::floor(t.forwardDelay)) {
         fail("max age and forward delay must be whole seconds");
      }
      if (t.maxAge < 6.0 || t.maxAge > 40.0) fail("max age must be 6 to 40 s");
      if (t.forwardDelay < 4.0 || t.forwardDelay > 30.0) fail("forward delay must be 4 to 30 s");
      // A forward delay of 15 s allows a max age up to 2 x 14 = 28 s; a max age of 40 s needs a
      // forward delay of at least 21 s.
      if (2.0 * (t.forwardDelay - 1.0) < t.maxAge) {
         fail("max age must not exceed 2 x (forward delay - 1 s)");
      }
      // The lower bound: a hello time of 2 s needs a max age of at least 2 x 3 = 6 s.
      if (t.maxAge < 2.0 * (t.helloTime + 1.0))
         fail("max age must be at least 2 x (hello time + 1 s)");
      if (t.txHoldCount < 1 || t.txHoldCount > 10) fail("tx hold count must be 1 to 10");
   }

   Version version() {
      std::string w = word("version");
      auto v = versionFromName(w);
      if (!v) fail("unknown version '" + w + "'");
      return *v;
   }

   // Stores a preset as a BridgeSpec of which only region, revision and VLAN map are used.
   // bridge() looks presets up while parsing, so a region line must come before the bridges meant
   // to take their settings from it.
   void region() {
      BridgeSpec preset;
      preset.region = word("region name");
      if (preset.region.size() > 32) fail("region name longer than 32 bytes");
      while (more()) {
         std::string key = word("key");
         if (key == "revision") preset.revision = U16(number("revision", 65535));
         else if (key == "map") preset.vlanToInstance = vlanMap();
         else fail("unknown region attribute '" + key + "'");
      }
      if (!topo_.regions.emplace(preset.region, preset).second) {
         fail("region '" + preset.region + "' declared twice");
      }
   }

   void bridge() {
      BridgeSpec b;
      b.name = word("bridge name");
      if (b.name.find('.') != std::string::npos) fail("bridge name must not contain '.'");
      if (topo_.bridge(b.name)) fail("bridge '" + b.name + "' declared twice");
      b.version = defaultVersion_;
      bool haveAddress = false;
      // Held apart until the preset has been applied, so that the bridge's own revision and map
      // win wherever they stand on the line.
      std::optional<U16> revision;
      std::optional<std::map<U16, U16>> map;
      while (more()) {
         std::string key = word("key");
         if (key == "address") {
            b.address = address();
            haveAddress = true;
         } else if (key == "priority") {
            b.priority = priority("priority");
         } else if (key == "version") {
            b.version = version();
            // Marks the version as the scenario's own choice, which versionIs then leaves alone.
            b.versionPinned = true;
         } else if (key == "region") {
            b.region = word("region");
            if (b.region.size() > 32) fail("region name longer than 32 bytes");
         } else if (key == "revision") {
            revision = U16(number("revision", 65535));
         } else if (key == "map") {
            map = vlanMap();
         } else if (key == "msti-priority") {
            b.mstiPriority = mstiPriorities();
         } else if (key == "pvst") {
            b.pvst = true;
         } else if (key == "pvst-border") {
            b.pvstBorder = true;
         } else if (key == "vlans") {
            b.vlans = vlanList();
         } else if (key == "vlan-priority") {
            b.vlanPriority = mstiPriorities();
         } else {
            fail("unknown bridge attribute '" + key + "'");
         }
      }
      if (!haveAddress) fail("bridge '" + b.name + "' has no address");
      if (b.pvst && b.vlans.empty()) fail("pvst bridge '" + b.name + "' has no vlans");
      if (b.pvst && b.pvstBorder) fail("pvst-border is for MSTP bridges");
      // Done after the key loop because "vlans" may follow "vlan-priority" on the line.
      for (const auto& [vlan, p] : b.vlanPriority) {
         if (std::find(b.vlans.begin(), b.vlans.end(), vlan) == b.vlans.end()) {
            fail("vlan-priority for vlan " + std::to_string(vlan) + " not in vlans");
         }
      }
      for (const auto& other : topo_.bridges) {
         if (other.address == b.address) fail("address of '" + b.name + "' already used");
      }
      // Only for bridges that are MSTP already; the others keep an empty region, which versionIs
      // fills in if they are moved to MSTP.
      if (b.region.empty() && b.version == Version::mstp) b.region = topo_.defaultRegion;
      if (auto preset = topo_.regions.find(b.region); preset != topo_.regions.end()) {
         b.revision = preset->second.revision;
         b.vlanToInstance = preset->second.vlanToInstance;
      }
      // Own values replace the preset's: with a preset of revision 3 and "revision 5" on the
      // bridge, the result is 5 with the preset's map.
      if (revision) b.revision = *revision;
      if (map) b.vlanToInstance = *map;
      topo_.bridges.push_back(b);
   }

   void link() {
      LinkSpec l;
      l.a = portRef();
      l.b = portRef();
      if (l.a == l.b) fail("a link needs two different ports");
      for (const PortRef& end : {l.a, l.b}) {
         // Keeps to one link per port, which linkAt and peer depend on. Two different ports of one
         // bridge may be linked.
         if (topo_.linkAt(end) >= 0) fail("port " + end.text() + " already linked");
      }
      while (more()) {
         std::string key = word("key");
         if (key == "cost") {
            l.cost = U32(number("cost", 200000000));
            if (l.cost == 0) fail("cost must be at least 1");
         } else if (key == "down") {
            l.up = false;
         } else {
            fail("unknown link attribute '" + key + "'");
         }
      }
      topo_.links.push_back(l);
   }

   void event() {
      Event e;
      e.at = seconds("event time");
      if (!topo_.events.empty() && e.at < topo_.events.back().at) {
         fail("events must be in time order");
      }
      // Must run before the event is stored, since back() is still the previous event here. Events
      // at the same time share a phase: times 10, 10 and 20 give phases 1, 1 and 2.
      if (topo_.events.empty() || e.at > topo_.events.back().at) ++phases_;
      std::string kind = word("event");
      if (kind == "link-down" || kind == "link-up") {
         e.kind = kind == "link-down" ? Event::Kind::linkDown : Event::Kind::linkUp;
         e.port = linkedPort();
         e.text = kind + " " + e.port.text();
      } else if (kind == "priority") {
         e.kind = Event::Kind::priority;
         e.bridge = word("bridge");
         if (!topo_.bridge(e.bridge)) fail("unknown bridge '" + e.bridge + "'");
         e.priority = priority("priority");
         e.text = "priority " + e.bridge + " " + std::to_string(e.priority);
         bool pvst = topo_.bridge(e.bridge)->pvst;
         // A PVST bridge has no common priority, so "vlan" is required there, while "msti" is
         // optional elsewhere. The wrong one of the two words is not consumed and so ends in an
         // error.
         if (pvst ? accept("vlan") : accept("msti")) {
            e.instance = U16(number("instance", 4094));
            e.text += (pvst ? " vlan " : " msti ") + std::to_string(e.instance);
         } else if (pvst) {
            fail("a pvst bridge's priority needs 'vlan'");
         }
      } else if (kind == "cost") {
         e.kind = Event::Kind::cost;
         e.port = linkedPort();
         e.cost = U32(number("cost", 200000000));
         if (e.cost == 0) fail("cost must be at least 1");
         e.text = "cost " + e.port.text() + " " + std::to_string(e.cost);
      } else if (kind == "tree-down" || kind == "tree-up") {
         e.kind = kind == "tree-down" ? Event::Kind::treeDown : Event::Kind::treeUp;
         e.bridge = word("bridge");
         if (!topo_.bridge(e.bridge)) fail("unknown bridge '" + e.bridge + "'");
         e.instance = eventTree(e.bridge);
         e.text = kind + " " + e.bridge + " " + std::to_string(e.instance);
      } else if (kind == "tree-port-down" || kind == "tree-port-up") {
         e.kind = kind == "tree-port-down" ? Event::Kind::treePortDown : Event::Kind::treePortUp;
         e.port = linkedPort();
         e.instance = eventTree(e.port.bridge);
         e.text = kind + " " + e.port.text() + " " + std::to_string(e.instance);
      } else if (kind == "silent") {
         e.kind = Event::Kind::silent;
         e.bridge = word("bridge");
         if (!topo_.bridge(e.bridge)) fail("unknown bridge '" + e.bridge + "'");
         e.text = "silent " + e.bridge;
      } else {
         fail("unknown event '" + kind + "'");
      }
      topo_.events.push_back(e);
   }

   void expect() {
      Expectation x;
      x.line = line_;
      // Ties the expectation to the events written above it: 0 before any event, otherwise the
      // phase of the latest one. Moving an expect line past an event at a new time therefore
      // changes what it refers to.
      x.phase = phases_;
      // Copies the words before any is consumed, so that the text holds the full statement after
      // "expect".
      for (size_t i = next_; i < tokens_.size(); ++i) {
         x.text += (x.text.empty() ? "" : " ") + tokens_[i];
      }
      if (accept("when")) x.only = version();
      if (accept("converge-within")) {
         x.kind = Expectation::Kind::convergeWithin;
         x.seconds = seconds("seconds");
      } else {
         x.kind = Expectation::Kind::role;
         x.port = portRef();
         if (!accept("role")) fail("expected 'role'");
         std::string r = word("role");
         auto role = roleFromName(r);
         if (!role) fail("unknown role '" + r + "'");
         x.role = *role;
         if (accept("msti")) x.instance = U16(number("instance", 4094));
         else if (accept("vlan")) x.instance = pvstTree(parseU16(word("vlan"), 1, 4094, "vlan"));
      }
      topo_.expectations.push_back(x);
   }

   void guard() {
      PortRef p = portRef();
      std::string kind = word("guard");
      // 0 stands for an unknown word and is never stored. A second guard on the same port replaces
      // the first.
      U8 value = kind == "loop" ? 2 : kind == "root" ? 3 : 0;
      if (!value) fail("unknown guard '" + kind + "'");
      topo_.bridge(p.bridge)->guards[p.port] = value;
   }

   void port() {
      PortRef p = linkedPort();
      if (!accept("trees")) fail("expected 'trees'");
      // Creating the entry is what limits the port: treeOnPort then admits only the listed trees
      // besides the CIST. Further lines for the same port add to the list.
      std::set<U16>& trees = topo_.bridge(p.bridge)->portTrees[p.port];
      std::istringstream list(word("trees"));
      for (std::string t; std::getline(list, t, ',');) trees.insert(parseU16(t, 1, 4094, "tree"));
   }

   // The tree of a tree event: an MSTI of an MSTP bridge or a VLAN of a PVST bridge.
   U16 eventTree(const std::string& bridge) {
      // The number is in the bridge's own numbering, as applyEvent stores it in treesOff and
      // treePortsOff. The callers have already checked that the bridge exists, so the lookup below
      // is not null.
      U16 tree = U16(number("tree", 4094));
      const BridgeSpec* b = topo_.bridge(bridge);
      if (b->pvst && std::find(b->vlans.begin(), b->vlans.end(), tree) == b->vlans.end()) {
         fail("vlan " + std::to_string(tree) + " not in the vlans of '" + bridge + "'");
      }
      if (tree == 0) fail("the CIST cannot be disabled");
      return tree;
   }

   void appliesTo() {
      // Replaces the list instead of adding to it, so that of several applies-to lines the last
      // one counts.
      topo_.versions.clear();
      while (more()) topo_.versions.push_back(version());
      if (topo_.versions.empty()) fail("applies-to needs a version");
   }

   void finish() {
      if (topo_.bridges.empty()) fail("no bridges");
      for (const auto& e : topo_.events) {
         // An event exactly at the end of the run is still accepted.
         if (e.at > topo_.runFor) {
            fail("event '" + e.text + "' after the end of the run");
         }
      }
   }

   std::istream& in_;
   Topology topo_;
   int line_ = 0;
   std::vector<std::string> tokens_;
   size_t next_ = 0;
   size_t phases_ = 0; // distinct event times so far
   // The version of bridges that name none, until a defaults line sets another.
   Version defaultVersion_ = Version::rstp;
};

} // namespace

// `source` is used for messages and kept in the result; it need not be a path, so text held in
// memory can be parsed as well.
Topology parseTopology(std::istream& in, const std::string& source) {
   return Parser(in, source).parse();
}

Topology loadTopology(const std::string& path) {
   std::ifstream in(path);
   if (!in) throw TopologyError(path + ": cannot open");
   return parseTopology(in, path);
}

} // namespace Sim
