/*
 * Wires the bridge, tree, port and tree-port machines to the configuration, status, hardware and
 * mirror entities they read, so that a test can drive them directly. Creation pulls in what it
 * needs: a tree port asks for its tree and port, and these ask for the bridge machine, found by
 * name when already there. Deletion goes the other way and takes a machine out of the lists and
 * collections that hold it before dropping its status and hardware entities. SetUp has to run
 * first, since these steps use the roots it makes. The last function turns captured trace lines
 * into a list of handler names.
 */
#include "tests/engine/EngineFixture.h"

namespace EngineTesting {

void EngineFixture::SetUp() {
   PlatformFixture::SetUp();
   config = Kiv::make<Stp::Config>("config");
   // The instance entries are made here because stpiConfig() and stpiStatus() look them up by
   // name, and the later steps use the result without a null check.
   config->stpiConfigIs(stpiName);
   status = Kiv::make<Stp::Status>("status");
   status->stpiStatusIs(stpiName);
   hw = Kiv::make<Stp::Hw>("hw");
   // The supervisor's wheel: 50 ms tick, 2000 ticks, no order preservation, buckets of 1024.
   wheel = Kiv::make<Brel::TimerWheel>(nullptr, Kiv::Ptr<const Kiv::Clock>(am()->clock()), 50, 2000,
                                       false, 1024);
   wheel->processTimeLimitIs(0);
   supervisor = Kiv::make<Stp::ProtocolSm>();
}

void EngineFixture::TearDown() {
   // The machines go before the platform is torn down. A test may already have removed its bridge,
   // as bridgeDel copes with none.
   bridgeDel();
   PlatformFixture::TearDown();
}

Stp::MstSm* EngineFixture::bridgeIs(std::initializer_list<InstanceId> mstis,
                                    const std::vector<Kiv::String8>& ports) {
   mstSmIs();
   treeIs(Stp::cistInstanceId);
   for (InstanceId id : mstis) treeIs(id);
   // A port starts in the CIST first.
   for (const Kiv::String8& p : ports) treePortIs(Stp::cistInstanceId, p);
   // Goes tree by tree: with the defaults, the CIST's three tree ports are followed by all three
   // of Mst1, then all three of Mst2, nine in total.
   for (InstanceId id : mstis) {
      for (const Kiv::String8& p : ports) treePortIs(id, p);
   }
   return mstSm();
}

Stp::MstSm* EngineFixture::mstSmIs() {
   // Made once and kept until bridgeDel clears it. treeIs relies on this call having run before it
   // uses mstInfo.
   if (!mstInfo) mstInfo = Kiv::make<Stp::MstInfo>(stpiName, config, status, supervisor.ptr());
   // The current runMode is passed on every call, so changing the member and calling again applies
   // the new mode to the existing bridge.
   return Stp::mstSmIsIn(bridges, nullptr, stpiName, runMode, config, status, supervisor.ptr(),
                         wheel, stableInit)
       .ptr();
}

Stp::MstiSm* EngineFixture::treeIs(InstanceId id) {
   Kiv::String8 name = treeName(id);
   bool cist = id == Stp::cistInstanceId;
   Kiv::Ptr<Stp::MstiConfig> treeConfig = stpiConfig()->mstiConfigIs(name, id);
   Kiv::Ptr<Stp::MstiStatus> msti = stpiStatus()->mstiStatusIs(name, id);
   Kiv::Ptr<Stp::MstiHw> treeHw = hw->mstiHwIs(name);
   Stp::MstSm* bridge = mstSmIs();
   Kiv::Ptr<Stp::MstiSm> sm =
       bridge->mstiSmIs(nullptr, name, msti, treeConfig, treeHw, cist, stableInit);
   // The bridge holds the CIST in a slot of its own as well as by name, so treeDel has to clear
   // both.
   if (cist) bridge->cistSmIs(sm);
   // The tree's set-up makes its flush request collection; this makes sure it is there.
   sm->fdbFlushInCollectionIs(name);
   // Runs on each call, not just the first: treePortIs comes through here for every tree port it
   // makes.
   sm->doPostMstiInitTasks();
   Kiv::Ptr<Stp::MstiInfo> info = mstInfo->mstiInfoIs(name, stpiStatus(), msti, cist);
   if (cist) mstInfo->cistInfoIs(info);
   return sm.ptr();
}

Stp::MstPortSm* EngineFixture::portIs(const Kiv::String8& port) {
   Kiv::Ptr<Stp::PortConfig> pc = config->portConfigIs(port);
   Kiv::Ptr<Stp::StpiPortConfig> spc = stpiConfig()->stpiPortConfigIs(port);
   Kiv::Ptr<Stp::StpiPortStatus> ps = stpiStatus()->stpiPortStatusIs(port, now());
   return mstSmIs()
       ->mstPortSmIs(nullptr, port, runMode, pc, ps, portSmOf(port), spc->vlanId(), spc, wheel,
                     wheel, wheel, wheel, wheel, stableInit)
       .ptr();
}

Stp::MstiPortSm* EngineFixture::treePortIs(InstanceId id, const Kiv::String8& port) {
   // An existing tree port is returned as it is, without being wired again or given the present
   // stableInit.
   if (Stp::MstiPortSm* existing = treePort(id, port)) return existing;
   Kiv::String8 name = treeName(id);
   bool cist = id == Stp::cistInstanceId;
   // Tree and port come first because the lookups below depend on what they make: the tree's
   // configuration, status, hardware entry, flush collection and mirror, and the port's
   // configuration and status.
   Stp::MstiSm* t = treeIs(id);
   Stp::MstPortSm* p = portIs(port);
   // Every tree but the CIST has a per-tree port configuration.
   Kiv::Ptr<Stp::MstiPortConfig> mpc = cist ? nullptr : mstiConfig(id)->mstiPortConfigIs(port);
   if (mpc) stpiPortConfig(port)->mstiPortConfigIs(id, mpc);
   Kiv::Ptr<Stp::MstiPortStatus> mps =
       mstiStatus(id)->mstiPortStatusIs(port, mpc ? mpc->enabledNonce() : 0);
   Kiv::Ptr<Stp::MstiPortHw> mph = hw->mstiHw(name)->mstiPortHwIs(port);
   Kiv::Ptr<Stp::FdbFlushIn> flush = t->fdbFlushInCollection()->fdbFlushInIs(port);

   Kiv::Ptr<Stp::MstiPortInfo> info = mstiInfo(id)->mstiPortInfoIs(port, mps);
   // The port keeps the CIST's mirror entry in a single slot and the other trees' entries in two
   // collections, one keyed by name and one by id. Both have to be filled here and emptied in
   // treePortDel, as neither follows the other.
   if (cist) {
      p->cistMstiPortInfoIs(info);
   } else {
      p->mstiPortInfoIs(name, info);
      p->sortedMstiPortInfoIs(id, info);
   }

   Kiv::Ptr<Stp::MstiPortSm> sm = t->mstiPortSmIs(
       nullptr, port, config, portConfig(port), stpiPortConfig(port), portStatus(port), mpc, mps,
       flush, mph, info, p, wheel, wheel, wheel, wheel, wheel, wheel, wheel, stableInit);
   if (cist) {
      p->cistMstiPortSmIs(sm);
   } else {
      p->mstiPortSmIs(name, sm);
      p->sortedMstiPortSmIs(id, sm);
   }
   return sm.ptr();
}

void EngineFixture::treePortDel(InstanceId id, const Kiv::String8& port) {
   Stp::MstiSm* t = tree(id);
   if (!t || !t->mstiPortSm(port)) return;
   Kiv::String8 name = treeName(id);
   bool cist = id == Stp::cistInstanceId;
   // The work lists hold references of their own, so a port left in one would outlive its removal
   // from the tree.
   t->alsoOutOfSyncPortDel(port);
   t->outOfSyncPortDel(port);
   t->reRootPortDel(port);
   t->outOfDatePortDel(port);
   t->mstiPortSmDel(port);
   if (t->fdbFlushInCollection()) t->fdbFlushInCollection()->fdbFlushInDel(port);
   if (Stp::MstPortSm* p = this->port(port)) {
      if (cist) {
         p->cistMstiPortSmIs(nullptr);
         p->cistMstiPortInfoIs(nullptr);
      } else {
         p->mstiPortSmDel(name);
         p->sortedMstiPortSmDel(id);
         p->mstiPortInfoDel(name);
         p->sortedMstiPortInfoDel(id);
      }
   }
   if (Kiv::Ptr<Stp::MstiInfo> info = mstiInfo(id)) info->mstiPortInfoDel(port);
   // The tree has lost a port and has to select roles again. The request comes after the port has
   // left the tree's collections.
   t->msti()->reselectIs(true);
   // Status and hardware entries go once the machine is out of its collections. The per-tree port
   // configuration is not deleted.
   mstiStatus(id)->mstiPortStatusDel(port);
   hw->mstiHw(name)->mstiPortHwDel(port);
}

void EngineFixture::portDel(const Kiv::String8& port) {
   Stp::MstSm* bridge = mstSm();
   if (!bridge) return;
   for (auto it = bridge->mstiSmIterator(); it; ++it) {
      treePortDel(it.value()->msti()->instanceId(), port);
   }
   // The follow-up work is done just when a port machine was really removed; an unknown name
   // changes nothing.
   if (bridge->mstPortSmDel(port)) bridge->doPostMstPortSmDeleteTasks();
}

void EngineFixture::treeDel(InstanceId id) {
   Stp::MstSm* bridge = mstSm();
   Stp::MstiSm* t = tree(id);
   if (!t) return;
   Kiv::String8 name = treeName(id);
   for (auto it = t->mstiPortSmIterator(); it; ++it) treePortDel(id, it.key());
   if (id == Stp::cistInstanceId) bridge->cistSmIs(nullptr);
   bridge->mstiSmDel(name);
   bridge->doPostMstiSmDeleteTasks();
   mstInfo->mstiInfoDel(name);
   stpiStatus()->mstiStatusDel(name);
   hw->mstiHwDel(name);
}

void EngineFixture::bridgeDel() {
   Stp::MstSm* bridge = mstSm();
   if (bridge) {
      // Ports first (each leaves every tree), then the trees, the CIST last.
      std::vector<Kiv::String8> ports;
      // Names are copied first because portDel removes entries from the very collection being
      // walked.
      for (auto it = bridge->mstPortSmIterator(); it; ++it) ports.push_back(it.key());
      for (const Kiv::String8& p : ports) portDel(p);
      std::vector<InstanceId> trees;
      for (auto it = bridge->mstiSmIterator(); it; ++it) {
         trees.push_back(it.value()->msti()->instanceId());
      }
      for (InstanceId id : trees) {
         if (id != Stp::cistInstanceId) treeDel(id);
      }
      treeDel(Stp::cistInstanceId);
      bridges.remove(stpiName);
   }
   // Outside the block above because a test can remove the bridge itself and leave the mirror
   // behind. The mirror's CIST slot is separate from its collection, so it is cleared explicitly.
   if (mstInfo) mstInfo->cistInfoIs(nullptr);
   mstInfo = nullptr;
}

Stp::MstiSm* EngineFixture::tree(InstanceId id) const {
   Stp::MstSm* bridge = mstSm();
   return bridge ? bridge->mstiSm(treeName(id)).ptr() : nullptr;
}

Stp::MstPortSm* EngineFixture::port(const Kiv::String8& port) const {
   Stp::MstSm* bridge = mstSm();
   return bridge ? bridge->mstPortSm(port).ptr() : nullptr;
}

Stp::MstiPortSm* EngineFixture::treePort(InstanceId id, const Kiv::String8& port) const {
   Stp::MstiSm* t = tree(id);
   return t ? t->mstiPortSm(port).ptr() : nullptr;
}

Kiv::Ptr<Stp::StpiPortConfig> EngineFixture::stpiPortConfig(const Kiv::String8& port) const {
   return stpiConfig()->stpiPortConfig(port);
}

Kiv::Ptr<Stp::MstiConfig> EngineFixture::mstiConfig(InstanceId id) const {
   return stpiConfig()->mstiConfig(treeName(id));
}

Kiv::Ptr<Stp::MstiPortConfig> EngineFixture::mstiPortConfig(InstanceId id,
                                                            const Kiv::String8& port) const {
   Kiv::Ptr<Stp::MstiConfig> c = mstiConfig(id);
   return c ? c->mstiPortConfig(port) : nullptr;
}

Kiv::Ptr<Stp::StpiPortStatus> EngineFixture::portStatus(const Kiv::String8& port) const {
   return stpiStatus()->stpiPortStatus(port);
}

Kiv::Ptr<Stp::MstiStatus> EngineFixture::mstiStatus(InstanceId id) const {
   return stpiStatus()->mstiStatus(treeName(id));
}

Kiv::Ptr<Stp::MstiPortStatus> EngineFixture::mstiPortStatus(InstanceId id,
                                                            const Kiv::String8& port) const {
   Kiv::Ptr<Stp::MstiStatus> s = mstiStatus(id);
   return s ? s->mstiPortStatus(port) : nullptr;
}

Kiv::Ptr<Stp::MstiPortHw> EngineFixture::mstiPortHw(InstanceId id, const Kiv::String8& port) const {
   Kiv::Ptr<Stp::MstiHw> h = hw->mstiHw(treeName(id));
   return h ? h->mstiPortHw(port) : nullptr;
}

Kiv::Ptr<Stp::MstiInfo> EngineFixture::mstiInfo(InstanceId id) const {
   return mstInfo ? mstInfo->mstiInfo(treeName(id)) : nullptr;
}

Kiv::Ptr<Stp::MstiPortInfo> EngineFixture::mstiPortInfo(InstanceId id,
                                                        const Kiv::String8& port) const {
   Kiv::Ptr<Stp::MstiInfo> i = mstiInfo(id);
   return i ? i->mstiPortInfo(port) : nullptr;
}

// Keeps the text between "Stp::" and the opening bracket, then adds what follows the closing
// bracket. A line with "Stp::MstSm::handleRunMode(Mst) SmRunMode is smRunModeStandby" gives
// "MstSm::handleRunMode SmRunMode is smRunModeStandby", so the arguments vanish but a trailing
// message stays in the entry.
std::vector<Kiv::String8> handlersRun(const Testing::TraceCapture& trace) {
   std::vector<Kiv::String8> run;
   bool inEpoch = false;
   for (const Testing::CapturedTrace& line : trace.lines()) {
      if (line.facility == "StpEpoch") {
         if (line.text.starts_with("New epoch for MstSm ")) inEpoch = true;
         // An epoch can end in two ways, normally or early after the CIST, and either line has to
         // reopen the list to handlers.
         if (line.text.starts_with("Done with MstSm::epochInc for ") ||
             line.text.starts_with("Epoch Inc exiting after cist only")) {
            inEpoch = false;
         }
         continue;
      }
      if (inEpoch || line.facility != "Stp" || line.level != 8) continue;
      // The climb is traced on "Stp" before the epoch's start line appears, so the inEpoch flag
      // alone would let it through.
      if (line.text.find("::epochInc(") != Kiv::String8::npos) continue;
      const Kiv::String8& text = line.text;
      size_t begin = text.find("Stp::");
      size_t open = text.find('(', begin);
      size_t close = text.find(')', open);
      // A line lacking one of the three marks is skipped before its positions are used for
      // cutting.
      if (begin == Kiv::String8::npos || open == Kiv::String8::npos ||
          close == Kiv::String8::npos) {
         continue;
      }
      // Steps over the five characters of "Stp::".
      begin += 5;
      run.push_back(text.substr(begin, open - begin) + text.substr(close + 1));
   }
   return run;
}

} // namespace EngineTesting
