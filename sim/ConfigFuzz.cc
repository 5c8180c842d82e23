/*
 * Reads a byte string as a series of configuration writes, link changes, restarts and replayed
 * frames against bridge D of a small simulated network, and compares the running engine with what
 * the configuration asks for. runConfigFuzz builds a ConfigFuzzRun, whose constructor starts the
 * network, and run() then repeats: apply a step, recompute the expectations, check the registries,
 * advance the clock, check everything. It stops at the first step with a finding. A run takes over
 * the process-wide assertion handler, log sink and stable file directory until its destructor, so
 * two runs must not overlap.
 */
#include "sim/ConfigFuzz.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "engine/MstiSm.h"
#include "kiv/Exception.h"
#include "kiv/Log.h"
#include "model/InstanceNames.h"
#include "model/StableFile.h"
#include "sim/EngineBridge.h"
#include "sim/Network.h"
#include "sim/SupervisedBridge.h"

namespace Sim {

namespace {

// The trees the writes name: the MSTP set's CIST and three MSTIs, and three PVST sets of
// one tree each.
struct TreeRef {
   const char* set;
   const char* tree;
   U16 id;
   // Rests on the numbering in the table below: MSTP instances stay under 10, PVST trees carry
   // their VLAN number from 10 up. A new MSTI with ID 10 or more would be taken for a PVST tree.
   bool pvst() const { return id >= 10; }
   // A PVST tree is the sole tree of its set and so counts as that set's CIST. checkFrame relies
   // on this to leave such trees out when it lists the MSTIs expected in an MST BPDU.
   bool cist() const { return id == 0 || pvst(); }
};
// The order matters. step() takes indices 0 to 3 for the MSTP trees and 4 to 6 for the PVST ones,
// and admin_ is keyed by the index. That index is computed as `&t - trees`, so a TreeRef passed
// around must be a reference into this array, not a copy.
constexpr TreeRef trees[] = {{"Mst", "Cist", 0},  {"Mst", "Mst1", 1},   {"Mst", "Mst2", 2},
                             {"Mst", "Mst3", 3},  {"Vl10", "Vl10", 10}, {"Vl20", "Vl20", 20},
                             {"Vl30", "Vl30", 30}};
constexpr size_t treeCount = sizeof(trees) / sizeof(trees[0]);
constexpr const char* sets[] = {"Mst", "Vl10", "Vl20", "Vl30"};
// Equals the number of links D has in the topology below; ports are numbered from 1.
constexpr unsigned portCount = 4;

// D.1 and D.2 to the MSTP neighbour of D's region, D.3 to the PVST one, D.4 to the RSTP one.
const char* const topologyText = R"(
region R revision 1 map 1=10 2=20 3=30
bridge D address 00:00:00:00:00:10 version mstp region R vlans 10,20,30
bridge M address 00:00:00:00:00:01 priority 4096 version mstp region R msti-priority 2=0
bridge P address 00:00:00:00:00:02 pvst vlans 10,20,30 vlan-priority 20=4096
bridge R address 00:00:00:00:00:03 version rstp priority 61440
link D.1 M.1
link D.2 M.2
link D.3 P.1
link D.4 R.1
)";

// The replayed frames: the last one each neighbour port sent.
const PortRef neighbourPorts[] = {{"M", 1}, {"M", 2}, {"P", 1}, {"R", 1}};

// The assertion handler is a plain function and cannot carry the run with it, so it finds the
// current run's list here. Null outside a run, when failures are thrown but not recorded.
std::vector<std::string>* assertionsSeen = nullptr;

// Records the failure before throwing, so that it still reaches the findings when something on the
// way up catches the exception.
void recordingAssertionHandler(const char* expr, const char* file, int line, const char* fn) {
   std::string text = std::string("assertion \"") + expr + "\" in " + fn + " (" + file + ":" +
                      std::to_string(line) + ")";
   if (assertionsSeen) assertionsSeen->push_back(text);
   throw Kiv::AssertionFailure(text);
}

// The input cursor. Past the end next() gives 0 instead of failing, so a step begun on the last
// byte completes with zeros. A step consumes four bytes, three in step() and one for the pause in
// run(), so 40 bytes make at most ten steps.
class Bytes {
public:
   Bytes(const U8* data, size_t size) : data_(data), size_(size) {}
   bool done() const { return at_ >= size_; }
   U8 next() { return at_ < size_ ? data_[at_++] : 0; }

private:
   const U8* data_;
   size_t size_;
   size_t at_ = 0;
};

std::string treePortText(const TreeRef& t, unsigned port) {
   return std::string(t.tree) + "." + std::to_string(port);
}

class ConfigFuzzRun;

// The first bytes of a frame, for a finding about it.
std::string frameHead(const Frame& f) {
   static const char hex[] = "0123456789abcdef";
   std::string s = ": ";
   for (size_t i = 0; i < f.size() && i < 40; ++i) {
      s += hex[f[i] >> 4];
      s += hex[f[i] & 15];
   }
   return s + (f.size() > 40 ? "..." : "");
}

// D: link changes go to the run, which writes the configuration as the link wants it.
class FuzzedBridge : public SupervisedBridge {
public:
   FuzzedBridge(const BridgeSpec& spec, const Topology& topo, Transmit tx, ConfigFuzzRun* run)
       : SupervisedBridge(spec, topo, std::move(tx), TreeProcessing::deferred), run_(run) {}
   void linkIs(unsigned port, bool up) override;

private:
   ConfigFuzzRun* run_;
};

// A tree port as the checks name it: set, tree, port.
typedef std::tuple<std::string, std::string, unsigned> TreePortKey;

class ConfigFuzzRun {
public:
   explicit ConfigFuzzRun(ConfigOrders orders);
   ~ConfigFuzzRun();

   void run(Bytes& in, size_t maxSteps, ConfigFuzzResult& result);
   void linkIs(unsigned port, bool up);

private:
   // Operations.
   void step(Bytes& in, std::string& text);
   // Asked of the bridge on each call and not kept, so the helpers work on the configuration the
   // bridge holds at that moment.
   Kiv::Ptr<Stp::Config> config() const { return dut_->config(); }
   Kiv::Ptr<Stp::StpiConfig> setConfig(const char* set) const { return config()->stpiConfig(set); }
   Kiv::Ptr<Stp::MstiConfig> treeConfig(const TreeRef& t) const;
   Kiv::Ptr<Stp::StpiPortConfig> setPortConfig(const char* set, unsigned port) const;
   Kiv::Ptr<Stp::MstiPortConfig> treePortConfig(const TreeRef& t, unsigned port) const;
   Kiv::Ptr<Stp::StpiPortConfig> setPortMake(const char* set, unsigned port);
   void treeMake(const TreeRef& t, U8 how);
   void treeRemove(const TreeRef& t, U8 how);
   void treePortMake(const TreeRef& t, unsigned port, U8 how);
   void treePortRemove(const TreeRef& t, unsigned port, U8 how);
   void setPortRemove(const char* set, unsigned port, U8 how);
   void setRemove(const char* set);
   // Writes the tree port's `enabled` as its own setting, the link and err-disable want it.
   void treePortWrite(const TreeRef& t, unsigned port);
   // The same for every tree port of the port, in an order `order` picks.
   void portWrite(unsigned port, U8 order);
   void familySwitch(bool toPvst, U8 order);
   bool wanted(const TreeRef& t, unsigned port) const;

   // Checks.
   void expectationsIs();
   void check(Findings& out);
   void checkRegistries(Stp::ProtocolSm* sm, const std::string& who, Findings& out) const;
   void checkRunning(Stp::ProtocolSm* sm, Findings& out) const;
   void checkPublished(Findings& out) const;
   void sent(unsigned port, const Frame& frame);
   void checkFrame(unsigned port, const Frame& frame, Findings& out) const;

   friend class FuzzedBridge;
   // Decides in step() whether the whole range of operations is drawn from or just the ordinary
   // ones.
   ConfigOrders orders_;
   std::string stableDirectory_;
   Kiv::String8 previousStableDirectory_;
   Kiv::LogSink previousLogSink_;
   std::vector<std::string> assertions_;
   std::unique_ptr<Network> net_;
   // Borrowed: the factory hands the owning pointer to the network, so this is valid only while
   // net_ lives.
   FuzzedBridge* dut_ = nullptr;
   // The standby supervisor between the step that makes it and the one that switches over to it or
   // replaces it; null otherwise.
   Stp::ProtocolSm::Ptr twin_;
   // The agent shell's stable-counter syncer, acknowledged after a quiet step.
   Kiv::Ptr<Stp::StableCounterSyncer> syncer_;
   // Set by a quiet step; run() reads it to choose the long pause and clears it at the end of the
   // same step.
   bool quiet_ = false;
   // Each tree port's own setting, apart from its link and err-disable.
   std::map<std::pair<size_t, unsigned>, bool> admin_;
   // Ports whose link is down and ports that are err-disabled. wanted() combines both with admin_,
   // so a tree port returns to its own setting once the port leaves the two sets.
   std::set<unsigned> down_;
   std::set<unsigned> errdisabled_;

   // What the configuration asks for, as of the last step.
   enum class Family { none, mstp, pvst };
   // Computed by expectationsIs() after a step, so step() sees the family as the previous step
   // left it.
   Family family_ = Family::none;
   std::set<TreePortKey> running_;
   std::set<std::pair<std::string, std::string>> runningTrees_;
   std::set<std::pair<std::string, unsigned>> runningPorts_;
   // True while the network starts or a step is being applied; sent() then lets frames pass
   // unchecked.
   bool applying_ = false;
   // Filled by sent() while the clock advances, which stops adding at eight, and moved into the
   // result by check().
   Findings frameFindings_;
};

// Does not call the base class. The run records the link state and rewrites the tree ports'
// `enabled`, which is how the link change reaches the engine.
void FuzzedBridge::linkIs(unsigned port, bool up) { run_->linkIs(port, up); }

ConfigFuzzRun::ConfigFuzzRun(ConfigOrders orders) : orders_(orders) {
   char pattern[] = "/tmp/stp-config-fuzz-XXXXXX";
   // mkdtemp fills in the pattern in place, hence the writable array. If it fails,
   // stableDirectory_ stays empty, and the destructor takes that as a sign that there is no
   // directory to restore or remove.
   if (mkdtemp(pattern)) {
      stableDirectory_ = pattern;
      previousStableDirectory_ = Stp::stableFileDirectory();
      Stp::stableFileDirectoryIs(stableDirectory_);
   }
   // The handlers are in place before the network is built, so an assertion during construction or
   // start is recorded as well.
   assertionsSeen = &assertions_;
   Kiv::assertionHandlerIs(&recordingAssertionHandler);
   // The event log of thousands of runs says nothing the checks do not.
   previousLogSink_ = Kiv::logSink();
   Kiv::logSinkIs(
       [](const Kiv::LogHandle&, const Kiv::String8&, const std::vector<Kiv::LogArg>&) {});
   std::istringstream in(topologyText);
   BridgeFactory factory = [this](const BridgeSpec& spec, const Topology& topo,
                                  SimBridge::Transmit tx) -> std::unique_ptr<SimBridge> {
      if (spec.name == "D") {
         auto b = std::make_unique<FuzzedBridge>(
             spec, topo,
             [this, tx](unsigned port, Frame frame) {
                // sent() must look at the frame before tx takes it by move; in the other order it
                // would check a moved-from frame.
                sent(port, frame);
                tx(port, std::move(frame));
             },
             this);
         // The raw pointer is taken before the unique_ptr is returned, because the network owns
         // the bridge from then on.
         dut_ = b.get();
         return b;
      }
      if (spec.pvst) {
         return std::make_unique<SupervisedBridge>(spec, topo, std::move(tx),
                                                   TreeProcessing::deferred);
      }
      return newEngineBridge(spec, topo, std::move(tx));
   };
   net_ = std::make_unique<Network>(parseTopology(in, "config-fuzz"), factory, Version::mstp);
   // running_ is still empty during the start, since run() computes the expectations later.
   // Checked now, the first frames of D would be reported as belonging to trees that do not run.
   applying_ = true;
   net_->start();
   applying_ = false;
   syncer_ = dut_->status()->stableCounterSyncerIs("stpTopo");
   // Takes over as each tree port's own setting whatever the start left in the configuration. A
   // tree port without configuration gets no entry, which wanted() reads as disabled.
   for (size_t i = 0; i < treeCount; ++i) {
      for (unsigned port = 1; port <= portCount; ++port) {
         Kiv::Ptr<Stp::MstiPortConfig> mpc = treePortConfig(trees[i], port);
         if (mpc) admin_[{i, port}] = mpc->enabled();
      }
   }
}

ConfigFuzzRun::~ConfigFuzzRun() {
   // The twin goes first, while the bridge that made it still exists. The network follows before
   // the handlers, the log sink and the directory are put back, so whatever its teardown asserts,
   // logs or writes still ends up with this run.
   twin_ = nullptr;
   net_.reset();
   if (!stableDirectory_.empty()) {
      Stp::stableFileDirectoryIs(previousStableDirectory_);
      // The overload with an error code reports failure instead of throwing, which matters in a
      // destructor.
      std::error_code ignored;
      std::filesystem::remove_all(stableDirectory_, ignored);
   }
   // Cleared because the list it points to is a member of this object and goes away with it.
   assertionsSeen = nullptr;
   Kiv::assertionHandlerIs(&Kiv::throwingAssertionHandler);
   Kiv::logSinkIs(previousLogSink_);
}

// This and the two lookups below return null when any level on the path is absent. The operations
// remove sets, trees and ports in any order, so callers have to test the result unless they have
// just made the object.
Kiv::Ptr<Stp::MstiConfig> ConfigFuzzRun::treeConfig(const TreeRef& t) const {
   Kiv::Ptr<Stp::StpiConfig> set = setConfig(t.set);
   return set ? set->mstiConfig(t.tree) : nullptr;
}

Kiv::Ptr<Stp::StpiPortConfig> ConfigFuzzRun::setPortConfig(const char* set, unsigned port) const {
   Kiv::Ptr<Stp::StpiConfig> s = setConfig(set);
   return s ? s->stpiPortConfig(enginePortName(port)) : nullptr;
}

Kiv::Ptr<Stp::MstiPortConfig> ConfigFuzzRun::treePortConfig(const TreeRef& t, unsigned port) const {
   Kiv::Ptr<Stp::MstiConfig> c = treeConfig(t);
   return c ? c->mstiPortConfig(enginePortName(port)) : nullptr;
}

Kiv::Ptr<Stp::StpiPortConfig> ConfigFuzzRun::setPortMake(const char* set, unsigned port) {
   Kiv::Ptr<Stp::StpiConfig> s = config()->stpiConfigIs(set);
   Kiv::Ptr<Stp::StpiPortConfig> spc = s->stpiPortConfig(enginePortName(port));
   // A port that exists is returned as it is; the BPDU settings below are written just for a new
   // one.
   if (spc) return spc;
   spc = s->stpiPortConfigIs(enginePortName(port));
   if (Stp::isPvstInstanceName(set)) {
      // Tagged PVST BPDUs of the set's VLAN only.
      spc->useIeeeBpdusIs(false);
      spc->usePvstBpdusIs(true);
      spc->vlanIdIs(Bridging::VlanIdOrNone(Stp::pvstInstanceNameToVlanId(set).value()));
      spc->untaggedIs(false);
   } else {
      spc->useIeeeBpdusIs(true);
   }
   // The port's entries of the trees, as the configuration side indexes them.
   for (const TreeRef& t : trees) {
      Kiv::Ptr<Stp::MstiPortConfig> mpc =
          std::string(t.set) == set ? treePortConfig(t, port) : nullptr;
      if (mpc) spc->mstiPortConfigIs(t.id, mpc);
   }
   return spc;
}

// The low four bits of `how` select a priority in steps of 4096, so 9 gives 36864 and the range is
// 0 to 61440. `enabled` is not written here.
void ConfigFuzzRun::treeMake(const TreeRef& t, U8 how) {
   Kiv::Ptr<Stp::MstiConfig> c = config()->stpiConfigIs(t.set)->mstiConfigIs(t.tree, t.id);
   c->bridgePriorityIs(Stp::BridgePriority(U16((how & 0x0f) * 4096)));
}

void ConfigFuzzRun::treeRemove(const TreeRef& t, U8 how) {
   Kiv::Ptr<Stp::StpiConfig> set = setConfig(t.set);
   if (!set || !set->mstiConfig(t.tree)) return;
   // The tree before its tree ports, or its tree ports first.
   if (how & 1) set->mstiConfigDel(t.tree);
   for (unsigned port = 1; port <= portCount; ++port) {
      if (Kiv::Ptr<Stp::StpiPortConfig> spc = set->stpiPortConfig(enginePortName(port))) {
         if (spc->mstiPortConfig(t.id)) spc->mstiPortConfigDel(t.id);
      }
      if (!(how & 1)) set->mstiConfig(t.tree)->mstiPortConfigDel(enginePortName(port));
   }
   if (!(how & 1)) set->mstiConfigDel(t.tree);
   for (unsigned port = 1; port <= portCount; ++port) {
      // Without an entry wanted() is false, and a later enable operation reports "(none)" instead
      // of writing.
      admin_.erase({size_t(&t - trees), port});
   }
}

// Needs the tree to exist and does nothing otherwise, while the set's port is made on demand. The
// tree port is linked from both sides, the tree and the set's port, since expectationsIs() counts
// it as running only when both hold the same object.
void ConfigFuzzRun::treePortMake(const TreeRef& t, unsigned port, U8 how) {
   Kiv::Ptr<Stp::MstiConfig> c = treeConfig(t);
   if (!c) return;
   Kiv::Ptr<Stp::StpiPortConfig> spc = setPortMake(t.set, port);
   Kiv::Ptr<Stp::MstiPortConfig> mpc = c->mstiPortConfig(enginePortName(port));
   if (!mpc) {
      mpc = c->mstiPortConfigIs(enginePortName(port));
      // A new tree port starts disabled until an operation enables it; one that exists keeps its
      // own setting and just has its priority rewritten.
      admin_[{size_t(&t - trees), port}] = false;
   }
   spc->mstiPortConfigIs(t.id, mpc);
   // Four bits select a priority in steps of 16, from 0 to 240. step() passes the high half of its
   // byte: 0x85 picks port 2 through its low bits and priority 8 * 16 = 128.
   mpc->portPriorityIs(Stp::PortPriority(U8((how & 0x0f) * 16)));
}

void ConfigFuzzRun::treePortRemove(const TreeRef& t, unsigned port, U8 how) {
   Kiv::Ptr<Stp::MstiConfig> c = treeConfig(t);
   Kiv::Ptr<Stp::StpiPortConfig> spc = setPortConfig(t.set, port);
   // Either side may go first, so the engine also runs with a tree port known to the tree but not
   // to the set's port, and the reverse.
   if (how & 1) {
      if (c) c->mstiPortConfigDel(enginePortName(port));
      if (spc) spc->mstiPortConfigDel(t.id);
   } else {
      if (spc) spc->mstiPortConfigDel(t.id);
      if (c) c->mstiPortConfigDel(enginePortName(port));
   }
   admin_.erase({size_t(&t - trees), port});
}

void ConfigFuzzRun::setPortRemove(const char* set, unsigned port, U8 how) {
   Kiv::Ptr<Stp::StpiConfig> s = setConfig(set);
   if (!s || !s->stpiPortConfig(enginePortName(port))) return;
   // The port with its tree ports in place, or its tree ports removed first.
   if (how & 1) {
      for (size_t i = 0; i < treeCount; ++i) {
         // Bit 0 of `how` has been used to get here; the shift hands the next bit to
         // treePortRemove as its choice of order.
         if (std::string(trees[i].set) == set) treePortRemove(trees[i], port, how >> 1);
      }
   }
   s->stpiPortConfigDel(enginePortName(port));
}

// Leaves the set's entries in admin_. They have no effect while treePortConfig() finds nothing,
// and treePortMake() resets an entry to false when it makes the tree port again.
void ConfigFuzzRun::setRemove(const char* set) { config()->stpiConfigDel(set); }

// The value `enabled` should have: the tree port's own setting is on, the link is up and the port
// is not err-disabled. A missing entry in admin_ counts as off.
bool ConfigFuzzRun::wanted(const TreeRef& t, unsigned port) const {
   auto a = admin_.find({size_t(&t - trees), port});
   return a != admin_.end() && a->second && !down_.count(port) && !errdisabled_.count(port);
}

void ConfigFuzzRun::treePortWrite(const TreeRef& t, unsigned port) {
   Kiv::Ptr<Stp::MstiPortConfig> mpc = treePortConfig(t, port);
   bool want = wanted(t, port);
   // Written on a change only, so repeating a state causes no write.
   if (mpc && mpc->enabled() != want) mpc->enabledIs(want);
}

void ConfigFuzzRun::portWrite(unsigned port, U8 order) {
   std::vector<size_t> all(treeCount);
   for (size_t i = 0; i < treeCount; ++i) all[i] = i;
   // Seeding with an input byte makes the order part of the input: the same bytes shuffle the same
   // way again when replayed with the same standard library.
   std::mt19937 g(order);
   std::shuffle(all.begin(), all.end(), g);
   for (size_t i : all) treePortWrite(trees[i], port);
}

// Every tree of one family disabled, then every tree of the other enabled with its tree
// ports, each in an order `order` picks.
void ConfigFuzzRun::familySwitch(bool toPvst, U8 order) {
   std::vector<size_t> off, on;
   // For a switch to PVST `on` receives indices 4, 5 and 6 and `off` receives 0 to 3; for MSTP it
   // is the reverse.
   for (size_t i = 0; i < treeCount; ++i) (trees[i].pvst() == toPvst ? on : off).push_back(i);
   std::mt19937 g(order);
   std::shuffle(off.begin(), off.end(), g);
   std::shuffle(on.begin(), on.end(), g);
   // As the configuration side switches: the version first.
   Stp::Version version = toPvst ? Stp::pvstVersion_ : Stp::mstpVersion_;
   config()->versionIs(version);
   config()->forceProtocolVersionIs(version);
   // The old family is disabled completely before any tree of the new one is enabled, so the
   // configuration does not ask for both at once during the switch.
   for (size_t i : off) {
      if (Kiv::Ptr<Stp::MstiConfig> c = treeConfig(trees[i])) c->enabledIs(false);
   }
   for (size_t i : on) {
      const TreeRef& t = trees[i];
      if (!treeConfig(t)) treeMake(t, g());
      treeConfig(t)->enabledIs(true);
      for (unsigned port = 1; port <= portCount; ++port) {
         treePortMake(t, port, g());
         // Set after treePortMake(), which enters false for a new tree port. treePortWrite() then
         // applies the link and err-disable state, so a port that is down stays disabled in the
         // new family until its link returns.
         admin_[{i, port}] = true;
         treePortWrite(t, port);
      }
   }
}

void ConfigFuzzRun::linkIs(unsigned port, bool up) {
   // down_ has to change before portWrite(), which reads it through wanted().
   if (up) down_.erase(port);
   else down_.insert(port);
   // The seed differs by port and direction: port 2 going up gives 15, going down 14.
   portWrite(port, U8(port * 7 + up));
}

// Applies one operation and describes it in `text`. Three bytes are read whatever the operation
// needs, so the meaning of later bytes does not depend on which operation came first.
void ConfigFuzzRun::step(Bytes& in, std::string& text) {
   // The operations of ordinary orders, by their codes below.
   static const U8 ordinary[] = {5, 6, 7, 12, 13, 15, 16, 17, 18, 19, 20, 21, 23};
   U8 op = in.next();
   // In the full range the byte is reduced to a code from 0 to 23. In ordinary mode it indexes the
   // 13 listed codes: 14 % 13 = 1, which is code 6, enabling a tree port.
   op = orders_ == ConfigOrders::any ? op % 24 : ordinary[op % sizeof(ordinary)];
   U8 a = in.next();
   U8 b = in.next();
   if (orders_ == ConfigOrders::ordinary && (op == 5 || op == 6 || op == 7)) {
      // A tree port of a tree that runs, as the configuration side writes it.
      a = U8(family_ == Family::pvst ? 4 + a % 3 : a % 4);
   }
   const TreeRef& t = trees[a % treeCount];
   // The low two bits of `b` pick the port, and the high half of `a` picks the set independently
   // of the tree. For a = 0x25 the tree is 37 % 7 = 2, Mst2, and the set is index 2, Vl20.
   unsigned port = (b % portCount) + 1;
   const char* set = sets[(a >> 4) % 4];
   std::ostringstream s;
   switch (op) {
   case 0:
      s << "make tree " << t.tree << " priority " << (b & 0x0f) * 4096;
      treeMake(t, b);
      break;
   case 1:
   case 2: {
      bool enabled = op == 1;
      s << (enabled ? "enable" : "disable") << " tree " << t.tree;
      if (Kiv::Ptr<Stp::MstiConfig> c = treeConfig(t)) c->enabledIs(enabled);
      else s << " (none)";
      break;
   }
   case 3:
      s << "remove tree " << t.tree
        << ((b & 1) ? " before its tree ports" : " after its tree ports");
      treeRemove(t, b);
      break;
   case 4:
      s << "make tree port " << treePortText(t, port);
      treePortMake(t, port, b >> 4);
      break;
   case 5:
   case 6:
   case 7: {
      // Codes 5 and 6 both enable, so enabling is drawn about twice as often as disabling and the
      // bridge tends to have something running.
      bool enabled = op != 7;
      s << (enabled ? "enable" : "disable") << " tree port " << treePortText(t, port);
      auto found = admin_.find({size_t(&t - trees), port});
      if (found == admin_.end()) {
         s << " (none)";
         break;
      }
      // The setting is kept even while the link is down or the port err-disabled; treePortWrite()
      // then writes nothing new, and the setting takes effect when the port recovers.
      found->second = enabled;
      treePortWrite(t, port);
      break;
   }
   case 8:
      s << "remove tree port " << treePortText(t, port);
      treePortRemove(t, port, b >> 4);
      break;
   case 9:
      s << "make port " << set << "." << port;
      setPortMake(set, port);
      break;
   case 10:
      s << "remove port " << set << "." << port
        << ((b & 0x10) ? " after its tree ports" : " with its tree ports");
      setPortRemove(set, port, b >> 4);
      break;
   case 11:
      s << "remove instance set " << set;
      setRemove(set);
      break;
   case 12:
      s << "priority " << t.tree << " " << (b >> 4) * 4096;
      if (Kiv::Ptr<Stp::MstiConfig> c = treeConfig(t)) {
         c->bridgePriorityIs(Stp::BridgePriority(U16((b >> 4) * 4096)));
      }
      break;
   case 13: {
      // Ranges from 1 for a = 0 to 510001 for a = 255, so the cost is never zero.
      U32 cost = 1 + U32(a) * 2000;
      s << "cost D." << port << " " << cost;
      if (Kiv::Ptr<Stp::PortConfig> pc = config()->portConfig(enginePortName(port))) {
         pc->linkPathCostIs(Stp::PathCost(cost));
      } else {
         s << " (no port configuration)";
      }
      break;
   }
   case 14:
      // Toggles the port configuration. While it is absent, portRuns() is false on this port for
      // all trees although their tree port configurations stay, so the engine has to stop them and
      // start them again later.
      if (config()->portConfig(enginePortName(port))) {
         s << "remove port configuration D." << port;
         config()->portConfigDel(enginePortName(port));
      } else {
         s << "make port configuration D." << port;
         BridgeSpec spec = *net_->topology().bridge("D");
         enginePortConfigIs(*config(), spec, port, 20000);
      }
      break;
   case 15: {
      bool up = down_.count(port) != 0;
      s << "link D." << port << (up ? " up" : " down");
      // down_ is not touched here; it changes in linkIs() when the network passes the link change
      // on to D.
      net_->linkIs({"D", port}, up);
      break;
   }
   case 16: {
      bool recover = errdisabled_.count(port) != 0;
      s << (recover ? "recover err-disabled D." : "err-disable D.") << port;
      if (recover) errdisabled_.erase(port);
      else errdisabled_.insert(port);
      // The set is updated first, because portWrite() derives the wanted value from it.
      portWrite(port, a);
      break;
   }
   case 17: {
      static const char* names[] = {"R", "Other", "R", "R"};
      // Only b % 4 == 0 gives the region that M has in the topology. The other three differ in the
      // name, the VLAN map or the revision, and since all of these have to agree, D then leaves
      // M's region.
      std::map<U16, U16> map = {{10, 1}, {20, 2}, {30, 3}};
      if (b % 4 == 2) map = {{10, 1}};
      U16 revision = b % 4 == 3 ? 2 : 1;
      s << "region " << names[b % 4] << " revision " << revision << " map of " << map.size();
      config()->mstConfigSpecIs(Stp::MstConfigSpec(names[b % 4], revision,
                                                   Stp::MstConfigSpec::vlanToInstanceRecords(map)));
      break;
   }
   case 18: {
      static const Stp::Version versions[] = {Stp::mstpVersion_, Stp::rstpVersion_,
                                              Stp::stpVersion_, Stp::pvstVersion_};
      static const char* names[] = {"mstp", "rstp", "stp", "pvst"};
      s << "version " << names[b % 4];
      // Changes the version without touching which trees are enabled, so the PVST sets may run
      // under another version. checkFrame() allows for that case.
      config()->versionIs(versions[b % 4]);
      config()->forceProtocolVersionIs(versions[b % 4]);
      break;
   }
   case 19:
      s << "restart on kept status";
      dut_->supervisorRestartIs(Stp::smRunModeActive);
      break;
   case 20:
      if (!twin_ || (b & 1)) {
         s << "standby twin made";
         // Drops the old twin before asking for a new one, so that this run holds no more than
         // one.
         twin_ = nullptr;
         twin_ = dut_->standbyTwin();
      } else {
         s << "switchover to the standby twin";
         // The local pointer keeps the twin alive through the takeover. twin_ is cleared first,
         // since from here on the machine is checked as the active supervisor and not as a
         // standby.
         Stp::ProtocolSm::Ptr twin = twin_;
         twin_ = nullptr;
         dut_->twinTakesOver(twin);
      }
      break;
   case 21: {
      const PortRef& from = neighbourPorts[a % 4];
      s << "replay the last frame of " << from.text() << " on D." << port;
      // The port is chosen separately from the sender, so a frame may arrive where its sender is
      // not connected, such as P's PVST BPDU on D.1.
      if (const Frame* f = net_->lastSent(from)) net_->inject({"D", port}, *f);
      else s << " (none)";
      break;
   }
   case 22:
      s << "switch to " << ((b & 1) ? "pvst" : "mstp");
      familySwitch(b & 1, a);
      break;
   default:
      // Long enough for a restart to keep the status: stable for more than two minutes,
      // the stable counter acknowledged.
      s << "quiet";
      quiet_ = true;
      break;
   }
   text = s.str();
}

// What the configuration asks for: the running family (MSTP when a tree of "Mst" is
// enabled, else the PVST sets whose tree is), and in it every enabled tree port of an
// enabled tree, on a port that has its port configuration and its entry in the set;
// the CIST of an MSTP port that runs any tree.
void ConfigFuzzRun::expectationsIs() {
   running_.clear();
   runningTrees_.clear();
   runningPorts_.clear();
   auto enabled = [this](const TreeRef& t) {
      Kiv::Ptr<Stp::MstiConfig> c = treeConfig(t);
      return c && c->enabled() && c->instanceId() == t.id;
   };
   auto portRuns = [this](const TreeRef& t, unsigned port) {
      Kiv::Ptr<Stp::MstiPortConfig> mpc = treePortConfig(t, port);
      Kiv::Ptr<Stp::StpiPortConfig> spc = setPortConfig(t.set, port);
      // The set's port must hold this very object under the tree's ID. An entry left from a tree
      // port that has since been removed and made again does not count.
      return mpc && mpc->enabled() && spc && spc->mstiPortConfig(t.id) == mpc &&
             config()->portConfig(enginePortName(port));
   };
   family_ = Family::none;
   for (const TreeRef& t : trees) {
      // MSTP takes precedence: with Mst1 and Vl10 both enabled the family is MSTP, and the PVST
      // sets are expected not to run.
      if (!t.pvst() && enabled(t)) family_ = Family::mstp;
   }
   if (family_ == Family::none) {
      for (const TreeRef& t : trees) {
         if (t.pvst() && enabled(t)) family_ = Family::pvst;
      }
   }
   for (const TreeRef& t : trees) {
      if (t.pvst() != (family_ == Family::pvst) || family_ == Family::none) continue;
      // The CIST is expected to run whenever the family is MSTP, even if its own configuration is
      // disabled or missing. Its tree ports are a separate matter: the test in the loop still
      // requires the tree to be enabled.
      bool runs = enabled(t) || t.id == 0;
      if (!runs) continue;
      runningTrees_.insert({t.set, t.tree});
      for (unsigned port = 1; port <= portCount; ++port) {
         if (!enabled(t) || !portRuns(t, port)) continue;
         running_.insert({t.set, t.tree, port});
         runningPorts_.insert({t.set, port});
      }
   }
   if (family_ == Family::mstp) {
      // A port that runs just Mst2 on D.3 is thereby also expected to run the CIST there.
      for (const auto& [set, port] : runningPorts_) running_.insert({set, "Cist", port});
   }
}

// For iterators that convert to false at their end and offer key() and value(), in place of a
// begin and end pair.
template <class It, class F> void forEach(It it, F&& f) {
   for (; it; ++it) f(it.key(), it.value());
}

// A registry by name and its copy by instance id hold the same objects.
template <class It, class Entries, class Fail>
void sortedMatches(It byName, const Entries& sorted, const std::string& at, const char* what,
                   const std::string& name, Fail&& fail) {
   // Objects are compared by address, so an equal but different object under the same name counts
   // as a mismatch.
   std::set<const void*> named;
   forEach(byName, [&](const auto&, const auto& v) { named.insert(v.ptr()); });
   for (const auto& e : sorted) {
      if (!named.count(e.value.ptr())) {
         fail(at + " holds in sorted" + name + " the " + what + " of MSTI " +
              std::to_string(e.key) + ", not in " + name);
      }
   }
   // The loop above finds entries of the copy that the registry lacks; the sizes show the
   // opposite, such as three named objects and two in the copy.
   if (sorted.size() != named.size()) {
      fail(at + " has " + std::to_string(named.size()) + " " + what + " in " + name + ", " +
           std::to_string(sorted.size()) + " in its copy by instance");
   }
}

// Every machine and mirror a registry holds is the one its owner holds under that name.
void ConfigFuzzRun::checkRegistries(Stp::ProtocolSm* sm, const std::string& who,
                                    Findings& out) const {
   auto fail = [&](const std::string& what) { out.push_back(who + ": " + what); };
   forEach(sm->portSmIterator(), [&](const Kiv::Name& name, const Kiv::Ptr<Stp::PortSm>& ps) {
      std::string intf = std::string(name);
      // A port machine is accepted if the bridge machine of any set has it under this interface
      // name, because an interface machine can serve several PVST sets at once.
      auto registered = [&](const Kiv::Ptr<Stp::MstPortSm>& mp, const std::string& where) {
         bool owned = false;
         forEach(sm->mstSmIterator(), [&](const Kiv::Name&, const Kiv::Ptr<Stp::MstSm>& b) {
            if (b->mstPortSm(intf) == mp) owned = true;
         });
         if (!owned) {
            fail("interface machine " + intf + " holds in " + where +
                 " a port machine no running bridge machine has");
         }
      };
      size_t held = 0;
      if (ps->untaggedIeeeMstPortSm()) {
         ++held;
         registered(ps->untaggedIeeeMstPortSm(), "untaggedIeeeMstPortSm");
      }
      if (ps->untaggedPvstMstPortSm()) {
         ++held;
         registered(ps->untaggedPvstMstPortSm(), "untaggedPvstMstPortSm");
      }
      forEach(ps->mstPortSmIterator(),
              [&](const Bridging::VlanId& vlan, const Kiv::Ptr<Stp::MstPortSm>& mp) {
                 ++held;
                 registered(mp, "mstPortSm of VLAN " + std::to_string(vlan.value()));
              });
      // An interface machine exists for the port machines it hands frames to; with all three
      // places empty it should have been removed with the last of them.
      if (held == 0) fail("interface machine " + intf + " is left without port machines");
   });
   forEach(sm->mstSmIterator(), [&](const Kiv::Name& setName, const Kiv::Ptr<Stp::MstSm>& b) {
      std::string set = std::string(setName);
      Kiv::Ptr<Stp::MstInfo> info = sm->mstInfo(set);
      forEach(b->mstPortSmIterator(), [&](const Kiv::String8& portName,
                                          const Kiv::Ptr<Stp::MstPortSm>& mp) {
         std::string port = std::string(portName);
         std::string at = set + " port machine " + port;
         Kiv::Ptr<Stp::MstiSm> cist = b->cistSm();
         // The CIST's tree port has a place of its own beside the mstiPortSm registry and is
         // compared with the CIST directly. A missing CIST machine makes any held tree port a
         // finding.
         if (mp->cistMstiPortSm() &&
             (!cist || cist->mstiPortSm(portName) != mp->cistMstiPortSm())) {
            fail(at + " holds a CIST tree port its CIST does not have");
         }
         forEach(mp->mstiPortSmIterator(),
                 [&](const Kiv::String8& tree, const Kiv::Ptr<Stp::MstiPortSm>& tp) {
                    Kiv::Ptr<Stp::MstiSm> m = b->mstiSm(tree);
                    if (!m || m->mstiPortSm(portName) != tp) {
                       fail(at + " holds in mstiPortSm the tree port of " + std::string(tree) +
                            (m ? ", which its tree does not have" : ", a tree that is gone"));
                    }
                 });
         sortedMatches(mp->mstiPortSmIterator(), mp->sortedMstiPortSmEntries(), at, "tree ports",
                       "mstiPortSm", fail);
         forEach(mp->mstiPortInfoIterator(),
                 [&](const Kiv::String8& tree, const Kiv::Ptr<Stp::MstiPortInfo>& pi) {
                    Kiv::Ptr<Stp::MstiInfo> ti = info ? info->mstiInfo(tree) : nullptr;
                    if (!ti || ti->mstiPortInfo(portName) != pi) {
                       fail(at + " holds in mstiPortInfo the mirror of " + std::string(tree) +
                            (ti ? ", which its tree's mirror does not have"
                                : ", a tree whose mirror is gone"));
                    }
                    // Asked of a supervisor in active mode only; in another mode a mirror without
                    // a tree machine is accepted.
                    if (!b->mstiSm(tree) && sm->smRunMode() == Stp::smRunModeActive) {
                       fail(at + " holds in mstiPortInfo the mirror of " + std::string(tree) +
                            ", a tree that does not run");
                    }
                 });
         sortedMatches(mp->mstiPortInfoIterator(), mp->sortedMstiPortInfoEntries(), at, "mirrors",
                       "mstiPortInfo", fail);
         if (mp->portSm() && sm->portSm(portName).ptr() != mp->portSm()) {
            fail(at + " points at an interface machine the supervisor does not have");
         }
      });
      forEach(b->mstiSmIterator(), [&](const Kiv::String8& tree, const Kiv::Ptr<Stp::MstiSm>& m) {
         forEach(m->mstiPortSmIterator(), [&](const Kiv::String8& portName,
                                              const Kiv::Ptr<Stp::MstiPortSm>& tp) {
            Kiv::Ptr<Stp::MstPortSm> mp = b->mstPortSm(portName);
            // The opposite direction of the checks above: what a tree has, the port machine must
            // hold too. The CIST's tree port is looked for in its own place, the others under the
            // tree's name.
            bool held =
                mp && (m == b->cistSm() ? mp->cistMstiPortSm() == tp : mp->mstiPortSm(tree) == tp);
            if (!held) {
               fail(set + " tree " + std::string(tree) + " has a tree port on " +
                    std::string(portName) + " its port machine does not hold");
            }
         });
      });
   });
}

// Exactly the tree ports, trees, bridge machines and interface machines the configuration
// asks for run.
void ConfigFuzzRun::checkRunning(Stp::ProtocolSm* sm, Findings& out) const {
   // Collects what the machines actually contain, then compares it with the expected sets in both
   // directions, so that a machine left over is found as well as one that is missing.
   std::set<TreePortKey> actual;
   std::set<std::pair<std::string, std::string>> actualTrees;
   std::set<std::string> actualSets;
   forEach(sm->mstSmIterator(), [&](const Kiv::Name& setName, const Kiv::Ptr<Stp::MstSm>& b) {
      actualSets.insert(std::string(setName));
      forEach(b->mstiSmIterator(), [&](const Kiv::String8& tree, const Kiv::Ptr<Stp::MstiSm>& m) {
         actualTrees.insert({std::string(setName), std::string(tree)});
         forEach(m->mstiPortSmIterator(),
                 [&](const Kiv::String8& port, const Kiv::Ptr<Stp::MstiPortSm>&) {
                    actual.insert({std::string(setName), std::string(tree),
                                   enginePortNumber(std::string(port))});
                 });
      });
   });
   std::set<std::string> expectedSets;
   for (const auto& [set, tree] : runningTrees_) expectedSets.insert(set);
   for (const std::string& set : expectedSets) {
      if (!actualSets.count(set)) out.push_back("instance set " + set + " does not run");
   }
   for (const std::string& set : actualSets) {
      if (!expectedSets.count(set)) out.push_back("instance set " + set + " runs");
   }
   for (const auto& t : runningTrees_) {
      // If the whole set is missing, that has been reported above and is not repeated for its
      // trees.
      if (actualSets.count(t.first) && !actualTrees.count(t)) {
         out.push_back("tree " + t.second + " does not run");
      }
   }
   for (const auto& t : actualTrees) {
      if (!runningTrees_.count(t)) out.push_back("tree " + t.second + " runs");
   }
   for (const auto& k : running_) {
      if (!actual.count(k)) {
         out.push_back("tree port " + std::get<1>(k) + ".D." + std::to_string(std::get<2>(k)) +
                       " does not run");
      }
   }
   for (const auto& k : actual) {
      if (!running_.count(k)) {
         out.push_back("tree port " + std::get<1>(k) + ".D." + std::to_string(std::get<2>(k)) +
                       " runs");
      }
   }
   for (unsigned port = 1; port <= portCount; ++port) {
      bool wantedPort = false;
      // One interface machine serves the port in all sets, so it has to exist exactly when the
      // port runs in at least one of them.
      for (const auto& p : runningPorts_) wantedPort = wantedPort || p.second == port;
      bool has = bool(sm->portSm(enginePortName(port)));
      if (wantedPort && !has)
         out.push_back("D." + std::to_string(port) + " has no interface machine");
      if (!wantedPort && has) {
         out.push_back("D." + std::to_string(port) + " has an interface machine, running nothing");
      }
   }
}

// A tree port that does not run is published as discarding, if at all.
void ConfigFuzzRun::checkPublished(Findings& out) const {
   forEach(dut_->status()->stpiStatusIter(), [&](const Kiv::Name& set,
                                                 const Kiv::Ptr<Stp::StpiStatus>& s) {
      forEach(s->mstiStatusIter(), [&](const Kiv::Name& tree, const Kiv::Ptr<Stp::MstiStatus>& m) {
         forEach(m->mstiPortStatusIter(), [&](const Kiv::Name& port,
                                              const Kiv::Ptr<Stp::MstiPortStatus>& ps) {
            TreePortKey k{std::string(set), std::string(tree), enginePortNumber(std::string(port))};
            if (running_.count(k) || ps->state() == Stp::discarding_) return;
            out.push_back("tree port " + std::string(tree) + "." + std::string(port) +
                          " does not run and is published " +
                          (ps->state() == Stp::forwarding_ ? "forwarding" : "learning"));
         });
      });
   });
}

void ConfigFuzzRun::sent(unsigned port, const Frame& frame) {
   // A write runs the supervisor through states between the two configurations, each
   // sending what it sends: the frames of a write are not checked against either.
   if (!applying_ && frameFindings_.size() < 8) checkFrame(port, frame, frameFindings_);
}

// An MST BPDU carries exactly the MSTIs running on its port; a port sends nothing for a
// tree that does not run there.
void ConfigFuzzRun::checkFrame(unsigned port, const Frame& f, Findings& out) const {
   static const U8 ieee[] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
   static const U8 pvst[] = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCD};
   // Guarantees the bytes read up to offset 17, which covers the tag; longer reads are guarded
   // separately further down.
   if (f.size() < 18) return;
   bool tagged = f[12] == 0x81 && f[13] == 0x00;
   std::string at = "D." + std::to_string(port);
   if (std::equal(pvst, pvst + 6, f.begin())) {
      // The VLAN ID is the low 12 bits of the tag: bytes 0x20 0x0a give 10 and so the set "Vl10".
      // An untagged frame counts as VLAN 0, for which no tree exists, and is reported.
      U16 vlan = tagged ? U16(((f[14] & 0x0f) << 8) | f[15]) : 0;
      std::string set = "Vl" + std::to_string(vlan);
      if (!running_.count({set, set, port})) {
         out.push_back(at + " sends a PVST BPDU of VLAN " + std::to_string(vlan) +
                       ", a tree that does not run there");
      }
      return;
   }
   if (!std::equal(ieee, ieee + 6, f.begin())) return;
   // Two addresses of 6 bytes, the 2-byte length and the 3-byte LLC header make 17; a tag adds 4.
   size_t body = tagged ? 21 : 17;
   if (family_ == Family::pvst && config()->forceProtocolVersion() != Stp::pvstVersion_) {
      // The PVST sets of a bridge whose version is not PVST send IEEE BPDUs.
      for (const TreeRef& t : trees) {
         if (t.pvst() && running_.count({t.set, t.tree, port})) return;
      }
   }
   if (!running_.count({"Mst", "Cist", port})) {
      out.push_back(at + " sends an IEEE BPDU and runs no CIST tree port" + frameHead(f));
      return;
   }
   // An MST BPDU has 102 bytes before its first MSTI message. Shorter frames, such as RST BPDUs,
   // have no MSTIs to compare.
   if (f.size() < body + 102) return;
   const U8* b = f.data() + body;
   if (b[2] < 3 || b[3] != 0x02) return;
   size_t v3 = size_t(b[36]) << 8 | b[37];
   // The version 3 length counts from offset 38 and includes 64 fixed bytes, so a smaller value,
   // or one reaching past the frame, is not parsed.
   if (v3 < 64 || body + 38 + v3 > f.size()) return;
   std::set<U16> carried;
   // Each MSTI message takes 16 bytes: a length of 112 means (112 - 64) / 16 = 3 messages.
   for (size_t m = 0; m < (v3 - 64) / 16; ++m) {
      const U8* msg = b + 102 + 16 * m;
      // After the flags byte comes the regional root identifier, whose first 16 bits are a 4-bit
      // priority and the 12-bit MSTI number. Bytes 0x80 0x02 give MSTI 2.
      carried.insert(U16(((msg[1] & 0x0f) << 8) | msg[2]));
   }
   std::set<U16> expected;
   for (const TreeRef& t : trees) {
      if (!t.cist() && running_.count({t.set, t.tree, port})) expected.insert(t.id);
   }
   if (carried == expected) return;
   auto list = [](const std::set<U16>& ids) {
      std::string s;
      for (U16 id : ids) {
         if (!s.empty()) s += ',';
         s += std::to_string(id);
      }
      return "{" + s + "}";
   };
   out.push_back(at + " sends an MST BPDU carrying MSTIs " + list(carried) + ", running " +
                 list(expected));
}

// Moves the recorded assertions and frame findings into `out` and empties the lists, so nothing is
// reported twice. A standby twin has its registries checked but is not compared with the running
// configuration.
void ConfigFuzzRun::check(Findings& out) {
   for (const std::string& a : assertions_) out.push_back(a);
   assertions_.clear();
   out.insert(out.end(), frameFindings_.begin(), frameFindings_.end());
   frameFindings_.clear();
   if (Stp::ProtocolSm* sm = dut_->supervisor()) {
      checkRegistries(sm, "active", out);
      checkRunning(sm, out);
   }
   if (twin_) checkRegistries(twin_.ptr(), "standby twin", out);
   checkPublished(out);
}

// Seconds the clock advances after a step, and after a quiet one.
constexpr double pauses[] = {0.01, 0.01, 0.05, 0.2, 0.5, 1.0, 3.0, 16.0};
constexpr double quietPause = 150.0;

void ConfigFuzzRun::run(Bytes& in, size_t maxSteps, ConfigFuzzResult& result) {
   // The state after the start is checked before any input is read, so a fault of the start is not
   // blamed on the first step.
   expectationsIs();
   check(result.findings);
   if (!result.ok()) {
      result.steps.push_back("start");
      result.failedStep = 0;
      return;
   }
   for (size_t n = 1; n <= maxSteps && !in.done(); ++n) {
      std::string text;
      applying_ = true;
      try {
         // Err-disabled by the bridge's own guards: the port's tree ports go as for any other.
         for (unsigned port = 1; port <= portCount; ++port) {
            // insert() reports true only for a port not yet in the set, so its tree ports are
            // rewritten once. This precedes step(), whose operation then sees the port as
            // err-disabled.
            if (dut_->errdisabled(port) && errdisabled_.insert(port).second) portWrite(port, 0);
         }
         step(in, text);
         // Lets the work scheduled by the writes finish, so the engine is compared after it has
         // reacted to the configuration.
         Kiv::activityManager()->runPending();
      } catch (const std::exception& e) {
         result.findings.push_back(std::string("exception: ") + e.what());
      }
      applying_ = false;
      expectationsIs();
      // The registries before the clock moves: a machine left in one is reached by the next
      // frame or timer.
      result.findings.insert(result.findings.end(), assertions_.begin(), assertions_.end());
      assertions_.clear();
      if (Stp::ProtocolSm* sm = dut_->supervisor()) checkRegistries(sm, "active", result.findings);
      if (twin_) checkRegistries(twin_.ptr(), "standby twin", result.findings);
      // Read even when a quiet step ignores it, so that four bytes per step holds throughout.
      U8 pauseCode = in.next();
      double pause = quiet_ ? quietPause : pauses[pauseCode % 8];
      text += ", then " + std::to_string(pause).substr(0, 4) + " s";
      result.steps.push_back(text);
      // After a finding the clock stays where it is, so the report describes the state the step
      // left and not what followed from it.
      if (result.ok()) {
         try {
            net_->advance(pause);
         } catch (const std::exception& e) {
            result.findings.push_back(std::string("exception: ") + e.what());
         }
         check(result.findings);
      }
      // Acknowledged after the pause, so the value confirmed is the one the counter reached during
      // the quiet time.
      if (quiet_) syncer_->stableCounterSyncedIs(dut_->status()->stableCounter());
      quiet_ = false;
      if (!result.ok()) {
         result.failedStep = n;
         return;
      }
   }
}

} // namespace

std::string ConfigFuzzResult::text() const {
   std::ostringstream out;
   for (size_t i = 0; i < steps.size(); ++i) {
      // Steps are numbered from 1, and the mark goes to the one whose number equals failedStep.
      out << (i + 1 == failedStep ? " >" : "  ") << (i + 1) << ". " << steps[i] << "\n";
   }
   for (const std::string& f : findings) out << "  ! " << f << "\n";
   return out.str();
}

ConfigFuzzResult runConfigFuzz(const U8* data, size_t size, size_t maxSteps, ConfigOrders orders) {
   ConfigFuzzResult result;
   {
      // The inner block destroys the run, and with it the bridges and the twin, before the live
      // objects are counted.
      ConfigFuzzRun run(orders);
      Bytes in(data, size);
      run.run(in, maxSteps, result);
   }
   // Work still queued may hold the last references to engine objects; it runs before the counts
   // are read.
   Kiv::activityManager()->runPending();
   // Nothing of a supervisor outlives its bridge.
   if (Stp::ProtocolSm::liveCount != 0) {
      result.findings.push_back(std::to_string(Stp::ProtocolSm::liveCount) +
                                " supervisors alive after the bridges went");
   }
   if (Stp::FollowerCounts::stpiConfigSms + Stp::FollowerCounts::mstiConfigSms +
           Stp::FollowerCounts::mstiPortConfigSms + Stp::FollowerCounts::stpiStatusSms +
           Stp::FollowerCounts::mstiStatusSms !=
       0) {
      result.findings.push_back("followers alive after the bridges went");
   }
   // A finding at the start or after the teardown has no step number yet. It is assigned to the
   // last entry of `steps`, which for a failed start is the single "start", number 1.
   if (!result.findings.empty() && result.failedStep == 0) result.failedStep = result.steps.size();
   return result;
}

std::vector<U8> configFuzzBytes(U64 seed, size_t size) {
   std::mt19937_64 g(seed);
   std::vector<U8> bytes(size);
   // Keeps the low 8 bits of each output. The sequence of mt19937_64 is fixed by the standard, so
   // a seed gives the same bytes everywhere, and a shorter input is a prefix of a longer one.
   for (U8& b : bytes) b = U8(g());
   return bytes;
}

} // namespace Sim
