/*
 * Drives the bridges from a single loop, runTo, which runs due work, delivers one frame or moves
 * the fake clock, and then starts over. Frames a bridge sends pass through transmit into the wire_
 * queue and come back out in that loop. The setters and the scenario's events both go through
 * apply, which changes topo_ before it tells the bridges, so that the checks and the wire see the
 * same network as they do. run cuts the scenario into phases at the event times and checks the
 * views at the end of each.
 */
#include "sim/Network.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "kiv/Activity.h"
#include "sim/Json.h"
#include "sim/Reference.h"

namespace Sim {

Network::Network(Topology topo, BridgeFactory factory, Version version)
    : topo_(std::move(topo)), factory_(std::move(factory)), version_(version) {
   auto* am = Kiv::activityManager();
   if (!am->fakeClock()) am->fakeClockIs();
   for (size_t i = 0; i < topo_.bridges.size(); ++i) indexByName_.emplace(topo_.bridges[i].name, i);
   // As Topology::linkAt finds them: the first link at an end.
   for (size_t i = 0; i < topo_.links.size(); ++i) {
      const LinkSpec& l = topo_.links[i];
      linkEnds_.emplace(key(l.a), LinkEnd{int(i), key(l.b)});
      linkEnds_.emplace(key(l.b), LinkEnd{int(i), key(l.a)});
   }
}

Network::~Network() {
   // Bridges going down may still send; nothing is carried any more.
   stopped_ = true;
   // Done here, while the other members still exist: countedChanges_ is declared after bridges_
   // and would be destroyed before it, yet bridges hold a pointer to it.
   bridges_.clear();
}

void Network::start() {
   if (started_) return;
   started_ = true;
   startTime_ = Kiv::now();
   for (size_t i = 0; i < topo_.bridges.size(); ++i) {
      bridges_.push_back(factory_(topo_.bridges[i], topo_, [this, i](unsigned port, Frame frame) {
         transmit(PortKey{i, port}, std::move(frame));
      }));
      SimBridge* b = bridges_.back().get();
      // What the bridge counted while it was built is added before it gets the shared total, so
      // that those changes are in the sum and noteChanges need not ask this bridge.
      if (b->countsChanges()) {
         countedChanges_ += b->changes();
         b->changeTotalIs(&countedChanges_);
      } else {
         askedForChanges_.push_back(b);
      }
   }
   for (auto& b : bridges_) b->start();
   // The work a start leaves for later (a supervisor's deferred tree processing) is done
   // before the wire carries anything: what was sent meanwhile goes once every bridge is
   // built, in the order sent. The clock of the scenario runs from the start, as the
   // bridges' timers do.
   holding_ = true;
   runTo(Kiv::now() + settleLimit, [this] {
      return std::all_of(bridges_.begin(), bridges_.end(),
                         [](const auto& b) { return b->settled(); });
   });
   holding_ = false;
   // Changes made while settling are taken into changes_ first; then lastChange_ goes back to 0,
   // so they count as made at the start and do not lengthen the first phase's convergence.
   noteChanges();
   lastChange_ = 0.0;
}

double Network::elapsed() const { return Kiv::now() - startTime_; }

size_t Network::index(const std::string& name) const {
   auto it = indexByName_.find(name);
   return it == indexByName_.end() ? topo_.bridges.size() : it->second;
}

// Null for an unknown name, and for any name before start, as bridges_ is still empty. apply
// relies on this: an event before start changes topo_ alone, and the bridges are later built from
// it.
SimBridge* Network::bridge(const std::string& name) const {
   size_t i = index(name);
   return i < bridges_.size() ? bridges_[i].get() : nullptr;
}

std::vector<BridgeView> Network::views() const {
   std::vector<BridgeView> out;
   for (const auto& b : bridges_) out.push_back(b->view());
   return out;
}

void Network::transmit(const PortKey& from, Frame frame) {
   if (stopped_) return;
   // Recorded before the link is looked at, so lastSent and framesSent include frames that are
   // then dropped.
   lastSent_[from] = frame;
   ++sent_[from];
   auto end = linkEnds_.find(from);
   if (end == linkEnds_.end() || !topo_.links[end->second.link].up ||
       topo_.bridges[from.first].silent) {
      ++dropped_;
      return;
   }
   wire_.push(InFlight{Kiv::now() + topo_.timers.linkDelay, order_++, end->second.peer,
                       end->second.link, std::move(frame)});
}

// An unknown bridge gets the index topo_.bridges.size(), which runTo drops on delivery; link -1
// skips the test for a link that is down.
void Network::inject(const PortRef& to, Frame frame) {
   wire_.push(InFlight{Kiv::now(), order_++, key(to), -1, std::move(frame)});
}

const Frame* Network::lastSent(const PortRef& from) const {
   auto it = lastSent_.find(key(from));
   return it == lastSent_.end() ? nullptr : &it->second;
}

U64 Network::framesSent(const PortRef& from) const {
   auto it = sent_.find(key(from));
   return it == sent_.end() ? 0 : it->second;
}

void Network::noteChanges() {
   U64 total = countedChanges_;
   for (const SimBridge* b : askedForChanges_) total += b->changes();
   if (total == changes_) return;
   changes_ = total;
   lastChange_ = elapsed();
   // The two lists share one limit; once it is reached, the views of the bridges are no longer
   // collected on each change.
   if (!loopCheck_ ||
       transientFindings_.size() + staleRootFindings_.size() >= maxTransientFindings) {
      return;
   }
   for (const std::string& f : checkNoForwardingLoop(topo_, views())) {
      std::ostringstream at;
      at << "at " << std::fixed << std::setprecision(3) << lastChange_ << " s: " << f;
      (staleRootLoop(f) ? staleRootFindings_ : transientFindings_).push_back(at.str());
   }
}

// Frames due now go before the test against `target`, so one due at the target itself is still
// delivered. `done` is tested after pending work and before the next frame, so the network stops
// right at the step that made it true.
void Network::runTo(double target, const std::function<bool()>& done) {
   auto* am = Kiv::activityManager();
   U64 atThisInstant = 0;
   U64 standingStill = 0;
   double instant = Kiv::now();
   for (;;) {
      am->runPending();
      noteChanges();
      if (done && done()) return;
      double now = Kiv::now();
      // Times are sums of doubles and may miss each other by a rounding, so a frame due within the
      // tolerance counts as due.
      if (!holding_ && !wire_.empty() &&
          wire_.top().at <= now + Kiv::ActivityManager::advanceTolerance) {
         if (now != instant) {
            instant = now;
            atThisInstant = 0;
         }
         if (++atThisInstant > stormLimit) {
            loopFindings_.push_back("frame storm: more than " + std::to_string(stormLimit) +
                                    " deliveries at " + std::to_string(elapsed()) + " s");
            wire_ = {};
            continue;
         }
         InFlight f = wire_.top();
         wire_.pop();
         // The link is looked at again on arrival: a frame under way when its link goes down is
         // lost.
         if (f.link >= 0 && !topo_.links[f.link].up) {
            ++dropped_;
            continue;
         }
         const size_t to = f.to.first;
         if (to >= bridges_.size() || topo_.bridges[to].silent) {
            ++dropped_;
            continue;
         }
         ++delivered_;
         bridges_[to]->frameIs(f.to.second, f.frame);
         continue;
      }
      if (now >= target - Kiv::ActivityManager::advanceTolerance) return;
      double next = std::min(target, am->nextDeadline());
      // A held frame must not set the next time: once due it would keep `next` at the present
      // without being delivered, and the loop would run into the standstill limit.
      if (!wire_.empty() && !holding_) next = std::min(next, wire_.top().at);
      if (next <= now && ++standingStill > stormLimit) {
         // Work that keeps re-arming itself at the present time.
         loopFindings_.push_back("time stands still at " + std::to_string(elapsed()) + " s");
         return;
      }
      if (next > now) standingStill = 0;
      // A deadline already past gives a negative difference, which becomes 0: the clock stays and
      // the next round runs the work.
      am->advance(std::max(0.0, next - now));
   }
}

void Network::advance(double seconds) {
   start();
   runTo(Kiv::now() + seconds);
}

bool Network::advanceUntil(const std::function<bool()>& done, double limit) {
   start();
   runTo(Kiv::now() + limit, done);
   // Asked again, as runTo also returns at the limit or when time stands still.
   return done();
}

void Network::linkIs(const PortRef& end, bool up) {
   Event e;
   e.kind = up ? Event::Kind::linkUp : Event::Kind::linkDown;
   e.port = end;
   apply(e);
}

void Network::priorityIs(const std::string& name, U16 instance, U16 priority) {
   Event e;
   e.kind = Event::Kind::priority;
   e.bridge = name;
   e.instance = instance;
   e.priority = priority;
   apply(e);
}

void Network::costIs(const PortRef& end, U32 cost) {
   Event e;
   e.kind = Event::Kind::cost;
   e.port = end;
   e.cost = cost;
   apply(e);
}

void Network::treeIs(const std::string& name, U16 tree, bool enabled) {
   Event e;
   e.kind = enabled ? Event::Kind::treeUp : Event::Kind::treeDown;
   e.bridge = name;
   e.instance = tree;
   apply(e);
}

void Network::treePortIs(const PortRef& port, U16 tree, bool enabled) {
   Event e;
   e.kind = enabled ? Event::Kind::treePortUp : Event::Kind::treePortDown;
   e.port = port;
   e.instance = tree;
   apply(e);
}

void Network::silentIs(const std::string& name) {
   Event e;
   e.kind = Event::Kind::silent;
   e.bridge = name;
   apply(e);
}

void Network::apply(const Event& e) {
   // No bridge is told: transmit and runTo read `silent` from topo_ and drop the frames there.
   if (e.kind == Event::Kind::silent) {
      applyEvent(topo_, e);
      return;
   }
   if (e.kind == Event::Kind::priority) {
      if (!topo_.bridge(e.bridge)) return;
      applyEvent(topo_, e);
      if (SimBridge* b = bridge(e.bridge)) b->priorityIs(e.instance, e.priority);
      return;
   }
   if (e.kind == Event::Kind::treeDown || e.kind == Event::Kind::treeUp) {
      if (!topo_.bridge(e.bridge)) return;
      applyEvent(topo_, e);
      if (SimBridge* b = bridge(e.bridge)) b->treeIs(e.instance, e.kind == Event::Kind::treeUp);
      return;
   }
   if (e.kind == Event::Kind::treePortDown || e.kind == Event::Kind::treePortUp) {
      if (!topo_.bridge(e.port.bridge)) return;
      applyEvent(topo_, e);
      if (SimBridge* b = bridge(e.port.bridge)) {
         b->treePortIs(e.port.port, e.instance, e.kind == Event::Kind::treePortUp);
      }
      return;
   }
   if (e.kind == Event::Kind::cost) {
      int link = topo_.linkAt(e.port);
      if (link < 0) return;
      applyEvent(topo_, e);
      for (const PortRef& p : {topo_.links[link].a, topo_.links[link].b}) {
         if (SimBridge* b = bridge(p.bridge)) b->costIs(p.port, e.cost);
      }
      return;
   }
   int link = topo_.linkAt(e.port);
   bool up = e.kind == Event::Kind::linkUp;
   // A link already in the wanted state is left alone, so the bridges are told of real changes
   // only.
   if (link < 0 || topo_.links[link].up == up) return;
   applyEvent(topo_, e);
   const LinkSpec& l = topo_.links[link];
   for (const PortRef& p : {l.a, l.b}) {
      if (SimBridge* b = bridge(p.bridge)) b->linkIs(p.port, up);
   }
}

std::vector<PhaseResult> Network::run(const std::function<void(const PhaseResult&)>& onPhase) {
   start();
   std::vector<PhaseResult> results;
   const auto& events = topo_.events;
   size_t next = 0;
   double phaseStart = 0.0;
   std::string after = "start";
   for (size_t phase = 0;; ++phase) {
      // Events at 40, 40 and 80 with runFor 120 give three phases: 0 to 40, 40 to 80 and 80 to
      // 120; the two at 40 are applied together.
      double phaseEnd = next < events.size() ? events[next].at : topo_.runFor;
      runTo(startTime_ + phaseEnd);

      PhaseResult r;
      r.phase = phase;
      r.after = after;
      r.start = phaseStart;
      r.end = phaseEnd;
      // runTo may stop a tolerance short of an event's time, so a change the event causes can be
      // stamped just before phaseStart; max keeps the result from going negative.
      r.convergedAfter = std::max(0.0, lastChange_ - phaseStart);
      r.views = views();
      r.invariants = checkInvariants(topo_, r.views);
      // topo_ holds the links and priorities as the events so far left them, so the reference is
      // that of this phase.
      r.reference = checkReference(topo_, computeReference(topo_), r.views);
      r.expectations = checkExpectations(topo_, phase, version_, r.views, r.convergedAfter);
      r.transient = transientFindings_;
      transientFindings_.clear();
      r.staleRoot = staleRootFindings_;
      staleRootFindings_.clear();
      r.loop = loopFindings_;
      loopFindings_.clear();
      if (onPhase) onPhase(r);
      results.push_back(std::move(r));

      if (next >= events.size()) break;
      phaseStart = events[next].at;
      after.clear();
      lastChange_ = phaseStart;
      while (next < events.size() && events[next].at == phaseStart) {
         after += (after.empty() ? "" : "; ") + events[next].text;
         apply(events[next]);
         ++next;
      }
      // Catches a loop that the events themselves open, before runTo lets the bridges' pending
      // work change the roles again.
      noteChanges();
   }
   return results;
}

std::vector<std::string> phaseLines(const PhaseResult& r) {
   std::vector<std::string> lines;
   for (const auto& b : r.views) {
      Json j;
      j.beginObject().key("time").value(r.end).key("phase").value(U64(r.phase));
      j.key("after").value(r.after).key("bridge").value(b.name).key("trees").beginArray();
      for (const auto& t : b.trees) {
         j.beginObject().key("tree").value(treeName(t.instance));
         j.key("root").value(bridgeIdText(t.root));
         if (t.instance == 0) j.key("regionalRoot").value(bridgeIdText(t.regionalRoot));
         j.key("rootPort");
         // A root port of 0 means none, as on the root itself, and is written as null.
         if (unsigned p = t.rootPort()) j.value(b.name + "." + std::to_string(p));
         else j.null();
         j.key("ports").beginArray();
         for (const auto& p : t.ports) {
            j.beginObject().key("port").value(b.name + "." + std::to_string(p.port));
            j.key("role").value(roleName(p.role)).key("state").value(portStateName(p.state));
            if (p.edge) j.key("edge").value(true);
            if (p.sends == Version::stp) j.key("sends").value(versionName(p.sends));
            j.endObject();
         }
         j.endArray().endObject();
      }
      j.endArray().endObject();
      lines.push_back(j.text());
   }
   Json s;
   s.beginObject().key("time").value(r.end).key("phase").value(U64(r.phase));
   s.key("after").value(r.after).key("convergedAfter").value(r.convergedAfter);
   s.key("ok").value(r.ok());
   s.key("invariants").strings(r.invariants).key("reference").strings(r.reference);
   s.key("expectations").strings(r.expectations).key("transient").strings(r.transient);
   s.key("staleRoot").strings(r.staleRoot);
   s.key("loop").strings(r.loop);
   s.endObject();
   lines.push_back(s.text());
   return lines;
}

} // namespace Sim
