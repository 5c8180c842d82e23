/*
 * Makes a network and its events from a seed, runs it and writes it as scenario text. Builder
 * draws from one Draw in a fixed order, so the same seed, version and shape give the same network,
 * and one draw more or less changes what follows it. Bridges come first, then links, then events,
 * which are chosen by replaying the earlier ones on a copy. runRandomNetwork hands the result to a
 * Network with the loop check on, and RandomRun reads the phases' findings.
 */
#include "sim/RandomNetwork.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <optional>
#include <set>
#include <sstream>

#include "kiv/Activity.h"
#include "sim/Reference.h"

namespace Sim {

namespace {

// splitmix64: small, fast, and the same on every platform.
class Draw {
public:
   explicit Draw(U64 seed) : state_(seed) {}
   U64 next() {
      U64 z = (state_ += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      return z ^ (z >> 31);
   }
   // 0 to n - 1.
   unsigned below(unsigned n) { return n ? unsigned(next() % n) : 0; }
   bool chance(unsigned percent) { return below(100) < percent; }
   // `v` must not be empty: below(0) gives 0, and there is no element 0 to refer to.
   template <class T> const T& pick(const std::vector<T>& v) {
      return v[below(unsigned(v.size()))];
   }

private:
   U64 state_;
};

constexpr U32 costs[] = {2000, 20000, 200000, 2000000};

// In the order of the flags in feature(): a name and its flag are matched by position, so a new
// one goes to the same place in both.
const char* const featureNames[] = {"costs",      "parallel",  "loopback",   "failures",
                                    "partitions", "root-loss", "priorities", "regions"};

bool* feature(RandomShape& s, const std::string& name) {
   bool* flags[] = {&s.unequalCosts, &s.parallelLinks, &s.loopedBackCables, &s.linkFailures,
                    &s.partitions,   &s.rootLoss,      &s.priorityChanges,  &s.regions};
   for (size_t i = 0; i < std::size(featureNames); ++i) {
      if (name == featureNames[i]) return flags[i];
   }
   return nullptr;
}

// Good for one build, as topo_ is moved out at the end. While events are drawn, topo_ keeps the
// network as it starts and the list of events; now() applies them to a copy.
class Builder {
public:
   Builder(U64 seed, Version version, const RandomShape& shape)
       : draw_(seed), version_(version), shape_(shape) {}

   Topology build(U64 seed) {
      topo_.source = "random seed " + std::to_string(seed) + " " + versionName(version_);
      topo_.version = version_;
      topo_.versions = {version_};
      BridgeSpec r1, r2;
      r1.region = "R1";
      r1.revision = 1;
      r2.region = "R2";
      r2.revision = 1;
      for (U16 v = 10; v < 30; ++v) {
         r1.vlanToInstance[v] = v < 20 ? 1 : 2;
         r2.vlanToInstance[v] = v < 20 ? 1 : 2;
      }
      topo_.regions["R1"] = r1;
      topo_.regions["R2"] = r2;
      topo_.defaultRegion = "R1";
      bridges();
      links();
      events();
      topo_.versionIs(version_);
      return std::move(topo_);
   }

private:
   void bridges() {
      // A range from the caller is made usable: at least one bridge, and no maximum below the
      // minimum, so 5 and 3 give exactly 5 bridges.
      unsigned lo = std::max(1u, shape_.minBridges), hi = std::max(lo, shape_.maxBridges);
      unsigned n = lo + draw_.below(hi - lo + 1);
      for (unsigned i = 1; i <= n; ++i) {
         BridgeSpec b;
         b.name = "B" + std::to_string(i);
         // Distinct by the low bits; the high ones shuffle the order of the addresses.
         b.address = (U64(draw_.below(0x10000)) << 16) | i;
         // About four in ten bridges get 32768 and the others a multiple of 4096 from 0 to 61440,
         // so equal priorities are common and the address decides.
         b.priority = draw_.chance(40) ? 32768 : U16(4096 * draw_.below(16));
         // Nothing is drawn here unless the version is MSTP and regions are on; then about one
         // bridge in five is in R2.
         bool second = version_ == Version::mstp && shape_.regions && draw_.chance(20);
         const BridgeSpec& region = topo_.regions.at(second ? "R2" : "R1");
         b.region = region.region;
         b.revision = region.revision;
         b.vlanToInstance = region.vlanToInstance;
         for (U16 k : {U16(1), U16(2)}) {
            if (draw_.chance(50)) b.mstiPriority[k] = U16(4096 * draw_.below(16));
         }
         topo_.bridges.push_back(b);
         nextPort_.push_back(1);
      }
   }

   // Equal costs draw nothing, so the same seed gives another network with this flag on than off.
   U32 cost() { return shape_.unequalCosts ? costs[draw_.below(std::size(costs))] : 20000; }

   void link(size_t a, size_t b) {
      LinkSpec l;
      // With a == b the counter moves between the two lines, so a looped back cable gets two
      // ports, say 3 and 4, of one bridge.
      l.a = PortRef{topo_.bridges[a].name, nextPort_[a]++};
      l.b = PortRef{topo_.bridges[b].name, nextPort_[b]++};
      l.cost = cost();
      topo_.links.push_back(l);
   }

   void links() {
      size_t n = topo_.bridges.size();
      // Each bridge is joined to an earlier one, which makes a tree of n - 1 links that reaches
      // them all; the links added below can only close loops.
      for (size_t i = 1; i < n; ++i) link(draw_.below(unsigned(i)), i);
      // Loops: about one extra link for every three bridges.
      unsigned extra = unsigned(n) / 3 + draw_.below(unsigned(n) / 3 + 1);
      for (unsigned k = 0; k < extra; ++k) {
         size_t a = draw_.below(unsigned(n)), b = draw_.below(unsigned(n));
         // A pair that is one bridge or already joined is skipped and not drawn again, so `extra`
         // is an upper bound: with 10 bridges it is 3 to 6, and fewer links may come of it.
         if (a != b && !linked(a, b)) link(a, b);
      }
      if (shape_.parallelLinks) {
         for (unsigned k = 1 + draw_.below(2); k > 0; --k) {
            LinkSpec twin = draw_.pick(topo_.links);
            size_t a = index(twin.a.bridge), b = index(twin.b.bridge);
            if (a != b) link(a, b);
         }
      }
      if (shape_.loopedBackCables) {
         for (unsigned k = 1 + draw_.below(2); k > 0; --k) {
            size_t a = draw_.below(unsigned(n));
            link(a, a);
         }
      }
   }

   bool linked(size_t a, size_t b) const {
      const std::string &x = topo_.bridges[a].name, &y = topo_.bridges[b].name;
      for (const auto& l : topo_.links) {
         if ((l.a.bridge == x && l.b.bridge == y) || (l.a.bridge == y && l.b.bridge == x)) {
            return true;
         }
      }
      return false;
   }

   size_t index(const std::string& name) const {
      for (size_t i = 0; i < topo_.bridges.size(); ++i) {
         if (topo_.bridges[i].name == name) return i;
      }
      return 0;
   }

   // What the network looks like when the events so far have happened.
   Topology now() const {
      Topology t = topo_;
      t.versionIs(version_);
      for (const Event& e : topo_.events) applyEvent(t, e);
      return t;
   }

   void linkEvent(double at, const PortRef& end, bool up) {
      Event e;
      e.kind = up ? Event::Kind::linkUp : Event::Kind::linkDown;
      e.at = at;
      e.port = end;
      e.text = std::string(up ? "link-up " : "link-down ") + end.text();
      topo_.events.push_back(e);
   }

   void priorityEvent(double at, const std::string& bridge, U16 instance, U16 priority) {
      Event e;
      e.kind = Event::Kind::priority;
      e.at = at;
      e.bridge = bridge;
      e.instance = instance;
      e.priority = priority;
      e.text = "priority " + bridge + " " + std::to_string(priority);
      if (instance) e.text += " msti " + std::to_string(instance);
      topo_.events.push_back(e);
   }

   // The parts the up links (but the one at `without`) split the bridges into; with
   // `internal`, only links inside one MST region join.
   size_t parts(const Topology& t, const std::optional<PortRef>& without, bool internal) const {
      std::vector<size_t> part(t.bridges.size());
      for (size_t i = 0; i < part.size(); ++i) part[i] = i;
      auto find = [&](size_t i) {
         while (part[i] != i) i = part[i] = part[part[i]];
         return i;
      };
      size_t count = part.size();
      for (const auto& l : t.links) {
         if (!l.up || (without && (l.a == *without || l.b == *without))) continue;
         size_t a = index(l.a.bridge), b = index(l.b.bridge);
         if (internal && !t.bridges[a].sameRegion(t.bridges[b])) continue;
         a = find(a);
         b = find(b);
         // A link inside a part changes nothing; one that joins two parts makes them one. Five
         // bridges with three links and no loop come to 5 - 3 = 2 parts.
         if (a != b) {
            part[a] = b;
            --count;
         }
      }
      return count;
   }

   // Taking the link at `end` down splits neither the network nor an MST region.
   bool staysJoined(const Topology& t, const PortRef& end) const {
      // Counting with and without the link works in a network that is already split too. The
      // second round is needed as a region can fall apart while the network stays joined through
      // the other region.
      for (bool internal : {false, true}) {
         if (parts(t, end, internal) != parts(t, std::nullopt, internal)) return false;
      }
      return true;
   }

   // A link at one of `ends` to take down, or none.
   std::optional<PortRef> failing(const Topology& t, const std::vector<PortRef>& ends) {
      std::vector<PortRef> allowed;
      for (const PortRef& e : ends) {
         if (shape_.partitions || staysJoined(t, e)) allowed.push_back(e);
      }
      if (allowed.empty()) return std::nullopt;
      return draw_.pick(allowed);
   }

   // The CIST root of the network as it is now.
   std::string root(const Topology& t) const {
      const BridgeSpec* best = &t.bridges.front();
      for (const auto& b : t.bridges) {
         if (referenceBridgeId(b, 0) < referenceBridgeId(*best, 0)) best = &b;
      }
      return best->name;
   }

   void events() {
      enum Kind { linkFailure, rootPortFailure, rootLoss, priority, rootPriority };
      std::vector<Kind> kinds;
      if (shape_.linkFailures) kinds.insert(kinds.end(), {linkFailure, rootPortFailure});
      if (shape_.rootLoss) kinds.push_back(rootLoss);
      if (shape_.priorityChanges) kinds.insert(kinds.end(), {priority, rootPriority});
      // STP converges by its timers: with the 802.1D defaults, a maximum age of 20 s and two
      // forward delays of 15 s make 50 s, more than a phase of 40 would hold.
      double phase = version_ == Version::stp ? 80.0 : 40.0;
      double at = phase;
      // Links that went down and may come back in a later phase.
      std::vector<PortRef> down;
      // Three to six rounds. A round in which no link may fail adds no event, yet `at` moves on.
      unsigned count = kinds.empty() ? 0 : 3 + draw_.below(4);
      for (unsigned k = 0; k < count; ++k, at += phase) {
         Topology t = now();
         if (!down.empty() && draw_.chance(40)) {
            // Links coming back share one time, so Network::run takes them as one phase.
            for (const PortRef& end : down) linkEvent(at, end, true);
            down.clear();
            continue;
         }
         switch (draw_.pick(kinds)) {
         case linkFailure: {
            std::vector<PortRef> up;
            for (const auto& l : t.links) {
               if (l.up) up.push_back(l.a);
            }
            if (auto end = failing(t, up)) {
               down.push_back(*end);
               linkEvent(at, *end, false);
            }
            break;
         }
         case rootPortFailure: {
            Reference ref = computeReference(t);
            std::vector<PortRef> rootPorts;
            // A root port's link is one the tree in use depends on, so its failure makes the
            // bridge find another path, where a link picked at random may be blocked already.
            for (const auto& [name, r] : ref[0]) {
               if (r.rootPort) rootPorts.push_back(PortRef{name, r.rootPort});
            }
            if (auto end = failing(t, rootPorts)) {
               down.push_back(*end);
               linkEvent(at, *end, false);
            }
            break;
         }
         case rootLoss: {
            std::string r = root(t);
            // Takes down the links of the root without asking staysJoined, so the root is cut off
            // even when `partitions` is off; the cut links may come back in a later round.
            for (const auto& l : t.links) {
               if (!l.up || (l.a.bridge != r && l.b.bridge != r)) continue;
               down.push_back(l.a);
               linkEvent(at, l.a, false);
            }
            break;
         }
         case priority: {
            const BridgeSpec& b = draw_.pick(t.bridges);
            // Instance 0 in about half the cases, and whenever instances() is empty; else one of
            // the bridge's own instances.
            U16 instance =
                b.instances().empty() || draw_.chance(50) ? 0 : draw_.pick(b.instances());
            priorityEvent(at, b.name, instance, U16(4096 * draw_.below(16)));
            break;
         }
         case rootPriority: {
            // The root makes itself worse: its priority rises by one to four steps.
            const BridgeSpec* b = t.bridge(root(t));
            // From 32768 the new priority is 36864 to 49152; the cap at 61440 is the highest
            // multiple of 4096 that a U16 holds, so a root already there keeps its value.
            unsigned p = std::min(61440u, unsigned(b->priority) + 4096 * (1 + draw_.below(4)));
            priorityEvent(at, b->name, 0, U16(p));
            break;
         }
         }
      }
      // One phase after the last round: three rounds 40 s apart fall at 40, 80 and 120 and the run
      // ends at 160. With no kinds it is a single phase.
      topo_.runFor = at;
   }

   Draw draw_;
   Version version_;
   RandomShape shape_;
   Topology topo_;
   std::vector<unsigned> nextPort_;
};

} // namespace

RandomShape RandomShape::parse(const std::string& features) {
   std::vector<std::string> names;
   std::istringstream words(features);
   for (std::string w; std::getline(words, w, ',');) {
      if (!w.empty() && w != "all") names.push_back(w);
   }
   RandomShape s;
   // A list that names features holds those only; one that only turns some off keeps
   // the rest.
   bool only = std::any_of(names.begin(), names.end(), [](const auto& w) { return w[0] != '-'; });
   // "costs,regions" leaves those two on, "-failures" leaves the default but for one, and an empty
   // list or "all" is the default. Words apply in order, so a later one wins.
   if (only) {
      for (const char* name : featureNames) *feature(s, name) = false;
   }
   for (std::string w : names) {
      bool on = w[0] != '-';
      if (!on) w.erase(0, 1);
      bool* f = feature(s, w);
      if (!f) throw TopologyError("unknown network feature '" + w + "'");
      *f = on;
   }
   return s;
}

std::string RandomShape::text() const {
   RandomShape copy = *this;
   std::string out;
   for (const char* name : featureNames) {
      if (*feature(copy, name)) out += (out.empty() ? "" : ",") + std::string(name);
   }
   return out.empty() ? "none" : out;
}

Topology randomNetwork(U64 seed, Version version, const RandomShape& shape) {
   return Builder(seed, version, shape).build(seed);
}

namespace {

// Six bytes from the highest down: 0x12340005 gives 00:00:12:34:00:05.
std::string addressText(U64 a) {
   std::ostringstream s;
   s << std::hex << std::setfill('0');
   for (int shift = 40; shift >= 0; shift -= 8) {
      s << std::setw(2) << ((a >> shift) & 0xFF) << (shift ? ":" : "");
   }
   return s.str();
}

std::string vlanMapText(const std::map<U16, U16>& map) {
   // instance=lo-hi,... in ascending VLAN order.
   std::map<U16, std::vector<std::pair<U16, U16>>> ranges;
   for (const auto& [vlan, instance] : map) {
      auto& r = ranges[instance];
      // Relies on the map's ascending VLANs: 10, 11 and 13 in instance 1 and 12 in instance 2 give
      // "1=10-11,13 2=12". The sum is an int, so 65535 + 1 does not wrap to 0.
      if (!r.empty() && r.back().second + 1 == vlan) r.back().second = vlan;
      else r.emplace_back(vlan, vlan);
   }
   std::string out;
   for (const auto& [instance, list] : ranges) {
      if (!out.empty()) out += ' ';
      out += std::to_string(instance) + "=";
      for (size_t i = 0; i < list.size(); ++i) {
         if (i) out += ',';
         out += std::to_string(list[i].first);
         if (list[i].second != list[i].first) out += '-' + std::to_string(list[i].second);
      }
   }
   return out;
}

std::string secondsText(double s) {
   std::ostringstream o;
   o << s;
   return o.str();
}

} // namespace

// Wants the topology as it starts: link states and priorities are written as they are and the
// events after them, so one that had its events applied would show their effect twice.
std::string topologyText(const Topology& topo) {
   std::ostringstream out;
   const Timers& t = topo.timers;
   out << "# " << topo.source << "\n";
   out << "defaults version " << versionName(topo.version) << " hello " << secondsText(t.helloTime)
       << " max-age " << secondsText(t.maxAge) << " fwd-delay " << secondsText(t.forwardDelay)
       << " tx-hold " << t.txHoldCount << " max-hops " << t.maxHops << " link-delay "
       << secondsText(t.linkDelay);
   if (!topo.defaultRegion.empty()) out << " region " << topo.defaultRegion;
   out << "\n";
   for (const auto& [name, r] : topo.regions) {
      out << "region " << name << " revision " << r.revision;
      if (!r.vlanToInstance.empty()) out << " map " << vlanMapText(r.vlanToInstance);
      out << "\n";
   }
   for (const auto& b : topo.bridges) {
      out << "bridge " << b.name << " address " << addressText(b.address) << " priority "
          << b.priority;
      if (b.versionPinned) out << " version " << versionName(b.version);
      if (!b.region.empty()) {
         out << " region " << b.region << " revision " << b.revision;
         if (!b.vlanToInstance.empty()) out << " map " << vlanMapText(b.vlanToInstance);
      }
      if (!b.mstiPriority.empty()) {
         out << " msti-priority";
         for (const auto& [k, p] : b.mstiPriority) out << " " << k << "=" << p;
      }
      out << "\n";
   }
   for (const auto& l : topo.links) {
      out << "link " << l.a.text() << " " << l.b.text() << " cost " << l.cost
          << (l.up ? "" : " down") << "\n";
   }
   for (const auto& e : topo.events) out << "at " << secondsText(e.at) << " " << e.text << "\n";
   out << "applies-to";
   for (Version v : topo.versions) out << " " << versionName(v);
   out << "\nrun " << secondsText(topo.runFor) << "\n";
   return out.str();
}

bool RandomRun::ok(LoopCheck loops) const { return firstFailure(loops).empty(); }

std::string RandomRun::firstFailure(LoopCheck loops) const {
   for (const PhaseResult& p : phases) {
      for (const Findings* f :
           {&p.invariants, &p.reference, &p.transient, &p.staleRoot, &p.loop, &p.expectations}) {
         // finalOnly passes over both kinds of loop on the way, `every` counts both, and another
         // value counts `transient` but not `staleRoot`.
         if (f == &p.transient && loops == LoopCheck::finalOnly) continue;
         if (f == &p.staleRoot && loops != LoopCheck::every) continue;
         if (!f->empty()) {
            return "phase " + std::to_string(p.phase) + " (" + p.after + "): " + f->front();
         }
      }
   }
   return {};
}

RandomRun runRandomNetwork(U64 seed, Version version, const RandomShape& shape,
                           const BridgeFactory& factory) {
   RandomRun run;
   run.topo = randomNetwork(seed, version, shape);
   // The bridges' timers and transmit holds follow the clock's whole seconds, so where
   // in a second the network starts matters: the seed chooses it (in 1 ms steps within
   // two seconds of the fake clock's start). Every network starts from that same instant,
   // whatever ran before it: the clock counts seconds in a double, and the same delays
   // added to a later start round differently, which reorders events due within a
   // rounding of each other. The networks before have left nothing due.
   Kiv::ActivityManager* am = Kiv::activityManager();
   Kiv::FakeClock* clock = am->fakeClock() ? am->fakeClock() : am->fakeClockIs();
   clock->nowIs(Kiv::FakeClock::startTime);
   // The multiplier spreads neighbouring seeds over the 2000 steps: seed 1 gives 1761, so 1.761 s,
   // and seed 2 gives 1522.
   am->advance(double((seed * 2654435761ull) % 2000) / 1000.0);
   // The network gets its own copy of the topology and applies the events to that, so run.topo
   // stays as built, fit for topologyText.
   Network net(run.topo, factory, version);
   net.loopCheckIs(true);
   run.phases = net.run();
   return run;
}

} // namespace Sim
