// The hardware follower: HwSm owns one MstiHwSm per tree name present both in Stp::Hw
// ("stp/hw") and in the bridging topology status, each MstiHwSm one MstiPortHwSm per port
// present in both trees' entries. It watches the entries' collections on both sides and,
// in each mirror, the topology port's state; it writes only portState and active of the
// Stp::MstiPortHw entries, which the tree-port machines read.
#include "hardware/StpHwSm.h"

#include <vector>

#include "engine/Reactor.h"
#include "kiv/Trace.h"

namespace Stp {

namespace {

// A function-local static is constructed on first use, so tracing does not depend on the
// initialisation order of globals in other translation units.
Kiv::TraceHandle& stpHwTraceHandle() {
   static Kiv::TraceHandle handle("StpHw", false);
   return handle;
}

// One pass of the pairing rule: every entry of one side, then every child that has no
// entry there, whose entry went within a coalesced delivery (the entries alone would
// leave it following an entity that is gone).
template <class Iterator, class Children, class HasEntry, class Rule>
void pairingPass(Iterator entry, const Children& children, HasEntry hasEntry, Rule rule) {
   // The names are copied before any rule runs because a rule creates and deletes children, and so
   // changes the very map that children refers to. With entries Et1 and Et2 and children Et2 and
   // Et3, the list becomes Et1, Et2, Et3, and Et3 is the one that the second loop adds.
   std::vector<Kiv::String8> names;
   for (; entry; ++entry) names.push_back(Kiv::String8(entry.key()));
   // A child whose name has an entry was already collected above, so hasEntry must look in the
   // same collection that entry iterates, or names would be repeated or lost.
   for (auto it = children.iterator(); it; ++it) {
      if (!hasEntry(it.key())) names.push_back(it.key());
   }
   // The list only says which names to look at. The rules passed in this file look up both sides
   // again for each name, so the outcome follows what exists at that moment.
   for (const Kiv::String8& name : names) rule(name);
}

} // namespace

// Translated by name, so the two enumerations need not share numeric values. Only learning and
// forwarding are carried over; every other topology state reads as discarding, so a port is never
// reported further open than the topology says.
PortState mstiPortHwPortState(Bridging::Topology::PortState state) {
   switch (state) {
   case Bridging::Topology::learning_: return learning_;
   case Bridging::Topology::forwarding_: return forwarding_;
   default: return discarding_;
   }
}

// ---- MstiPortHwSm ----

// Holds the entry the mirror writes; it handles none of its notifications.
class MstiPortHwSm::KivMstiPortHw : public PassiveReactor<MstiPortHwSm, MstiPortHw> {
public:
   using PassiveReactor::PassiveReactor;
};

// The mirror's source side. The input is const: the topology status is read and never written from
// here.
class MstiPortHwSm::KivTopoPortStatus
    : public Reactor<MstiPortHwSm::KivTopoPortStatus, MstiPortHwSm,
                     const Bridging::Topology::TopoPortStatus> {
public:
   using Reactor::Reactor;
   // A state change and a re-point both lead to handlePortState, which reads the present state
   // instead of taking a value from the notification.
   static constexpr Entry entries[] = {
       {Bridging::Topology::TopoPortStatus::stateAttrId, &MstiPortHwSm::handlePortState},
   };
   static constexpr Handler repointOrder[] = {&MstiPortHwSm::handlePortState};
   void onState() override { enter(Bridging::Topology::TopoPortStatus::stateAttrId); }
};

// Leaves both reactors null; MstiPortHwSmIs binds them once the object exists, since they are made
// by member functions of the machine.
MstiPortHwSm::MstiPortHwSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, Kiv::String8 name)
    : EngineMachine(activity), name_(std::move(name)) {}

Kiv::Ptr<MstiPortHwSm> MstiPortHwSm::MstiPortHwSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, Kiv::String8 name,
    const Kiv::Ptr<MstiPortHw>& mstiPortHw,
    const Kiv::Ptr<const Bridging::Topology::TopoPortStatus>& topoPortStatus) {
   Kiv::Ptr<MstiPortHwSm> sm = Kiv::adopt(new MstiPortHwSm(activity, std::move(name)));
   // An input that is null gets no reactor, and handlePortState then writes nothing.
   if (mstiPortHw) sm->kivMstiPortHw_ = sm->newMstiPortHw(mstiPortHw);
   if (topoPortStatus) sm->kivTopoPortStatus_ = sm->newTopoPortStatus(topoPortStatus);
   // Still false while the inputs are being bound, so a handler that runs early returns at its
   // guard; handleInitialized makes the first copy.
   sm->initialized_ = false;
   sm->handleInitialized();
   // Comes after the first copy, so later notifications work on an entry that is already active
   // and filled.
   sm->hasNotificationActiveIs(true);
   return sm;
}

// Writes nothing: a mirror dropped without doPrepareToDie leaves its entry active.
MstiPortHwSm::~MstiPortHwSm() { kivReactorsDetach(); }

// Gives the base class, a friend, access to the reactors. A reactor added to the machine has to be
// listed here too. Either pointer may be null, since only inputs that were given are bound.
template <class F> void MstiPortHwSm::forEachReactor(F&& f) {
   f(kivMstiPortHw_);
   f(kivTopoPortStatus_);
}

STP_REACTOR_INPUT(MstiPortHwSm, MstiPortHw, mstiPortHw)
STP_REACTOR_INPUT(MstiPortHwSm, TopoPortStatus, topoPortStatus)

// Active first, so that the first state the tree-port machine sees is already the
// hardware's.
void MstiPortHwSm::handleInitialized() {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   // Must be set before handlePortState is called, whose guard would otherwise skip the first
   // copy.
   initialized_ = true;
   if (Kiv::Ptr<MstiPortHw> hw = mstiPortHw()) hw->activeIs(true);
   handlePortState();
}

// Written on every run, changed or not: the entry only notifies on a change.
void MstiPortHwSm::handlePortState() {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   if (!initialized_) return;
   Kiv::Ptr<const Bridging::Topology::TopoPortStatus> topo = topoPortStatus();
   Kiv::Ptr<MstiPortHw> hw = mstiPortHw();
   // With one side absent the entry keeps its last portState, and active is left as it is.
   if (!topo || !hw) return;
   PortState state = mstiPortHwPortState(topo->state());
   KIV_TRACE(stpHwTraceHandle(), 7, "MstiPortHwSm: setting port ", name_, " to state ", state);
   hw->portStateIs(state);
}

// Clears only active; portState keeps the last copied value. Running it again merely writes false
// once more. MstiHwSm calls it before dropping a single mirror, and for all its mirrors when the
// tree goes.
void MstiPortHwSm::doPrepareToDie() {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   Kiv::Ptr<MstiPortHw> hw = mstiPortHw();
   KIV_TRACE(stpHwTraceHandle(), 2, "MstiPortHwSm::doPrepareToDie: tearing down ",
             (hw ? hw->name() : Kiv::Name()));
   if (hw) hw->activeIs(false);
}

// ---- MstiHwSm ----

class MstiHwSm::KivMstiHw
    : public KeyedReactor<MstiHwSm::KivMstiHw, MstiHwSm, MstiHw, Kiv::String8> {
public:
   using KeyedReactor::KeyedReactor;
   static constexpr Kiv::AttributeId keyedId = MstiHw::mstiPortHwAttrId;
   // handleMstiPortHw is overloaded, and the type of each constant picks the version: KeyedHandler
   // the one taking a name, Handler the one without parameters.
   static constexpr KeyedHandler keyedHandler = &MstiHwSm::handleMstiPortHw;
   static constexpr Handler wholeHandler = &MstiHwSm::handleMstiPortHw;
   // The handler is null here because this attribute is served by keyedHandler and wholeHandler.
   static constexpr Entry entries[] = {{MstiHw::mstiPortHwAttrId, nullptr}};
   static constexpr Handler repointOrder[] = {wholeHandler};
   void onMstiPortHw(Kiv::Name name) override { enterKeyed(name); }
   void onMstiPortHw() override { enterWhole(); }
};

// Keyed by interface id, while the mirrors are keyed by name; handleTopoPortStatus converts
// between the two.
class MstiHwSm::KivTopoStatus
    : public KeyedReactor<MstiHwSm::KivTopoStatus, MstiHwSm, const Bridging::Topology::TopoStatus,
                          Weln::IntfId> {
public:
   using KeyedReactor::KeyedReactor;
   static constexpr Kiv::AttributeId keyedId = Bridging::Topology::TopoStatus::topoPortStatusAttrId;
   static constexpr KeyedHandler keyedHandler = &MstiHwSm::handleTopoPortStatus;
   static constexpr Handler wholeHandler = &MstiHwSm::handleTopoPortStatus;
   static constexpr Entry entries[] = {
       {Bridging::Topology::TopoStatus::topoPortStatusAttrId, nullptr}};
   static constexpr Handler repointOrder[] = {wholeHandler};
   void onTopoPortStatus(Weln::IntfId intfId) override { enterKeyed(intfId); }
   void onTopoPortStatus() override { enterWhole(); }
};

MstiHwSm::MstiHwSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, Kiv::String8 name)
    : EngineMachine(activity), name_(std::move(name)) {}

Kiv::Ptr<MstiHwSm> MstiHwSm::MstiHwSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, Kiv::String8 name,
    const Kiv::Ptr<MstiHw>& mstiHw,
    const Kiv::Ptr<const Bridging::Topology::TopoStatus>& topoStatus) {
   Kiv::Ptr<MstiHwSm> sm = Kiv::adopt(new MstiHwSm(activity, std::move(name)));
   if (mstiHw) sm->kivMstiHw_ = sm->newMstiHw(mstiHw);
   if (topoStatus) sm->kivTopoStatus_ = sm->newTopoStatus(topoStatus);
   sm->initialized_ = false;
   // Runs the first pass, which creates the mirrors, so it has to follow the binding of both
   // inputs.
   sm->handleInitialized();
   sm->hasNotificationActiveIs(true);
   return sm;
}

// The mirrors go without a second prepare-to-die: the parent prepared them, or the
// whole follower is being released and leaves the entries as they stand.
MstiHwSm::~MstiHwSm() {
   // Detached before the mirrors are dropped, so that no notification runs a handler on the map
   // while it is being emptied.
   kivReactorsDetach();
   mstiPortHwSmDelAll();
}

template <class F> void MstiHwSm::forEachReactor(F&& f) {
   f(kivMstiHw_);
   f(kivTopoStatus_);
}

// Reaches the mirrors present now; one made later is switched on by mstiPortHwSmIs.
void MstiHwSm::childNotificationActiveIs(bool active) {
   for (auto it = mstiPortHwSm_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
}

STP_REACTOR_INPUT(MstiHwSm, MstiHw, mstiHw)
STP_REACTOR_INPUT(MstiHwSm, TopoStatus, topoStatus)

void MstiHwSm::newMstiPortHwSm(const Kiv::String8& name, const Kiv::Ptr<MstiPortHwSm>& sm) {
   mstiPortHwSm_.insert(name, sm);
}

Kiv::Ptr<MstiPortHwSm> MstiHwSm::mstiPortHwSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, Kiv::String8 name,
    const Kiv::Ptr<MstiPortHw>& mstiPortHw,
    const Kiv::Ptr<const Bridging::Topology::TopoPortStatus>& topoPortStatus) {
   // doCreateMstiPortHwSm never gets here with a mirror in place, since it has returned or deleted
   // it first. For other callers an existing mirror is returned without a new first copy.
   if (Kiv::Ptr<MstiPortHwSm> sm = mstiPortHwSm_.find(name)) {
      sm->kivFwkActivityIs(activity);
      Kiv::constructorArgumentCheck("mstiPortHw", sm->mstiPortHw(), mstiPortHw);
      Kiv::constructorArgumentCheck("topoPortStatus", sm->topoPortStatus(), topoPortStatus);
      return sm;
   }
   // Entered only once built: its first copy is made before anyone can find it.
   Kiv::Ptr<MstiPortHwSm> sm =
       MstiPortHwSm::MstiPortHwSmIs(activity, name, mstiPortHw, topoPortStatus);
   newMstiPortHwSm(name, sm);
   sm->hasNotificationActiveIs(true);
   return sm;
}

void MstiHwSm::handleInitialized() {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   initialized_ = true;
   // One pass over the hardware side finds every pair, because a mirror needs an entry on both
   // sides. A port known only to the topology has nothing to write to.
   handleMstiPortHw();
}

// The one place where a port's pairing is decided, whichever side changed. It uses the present
// contents of both sides, so running it twice or for a stale name does no harm to the result.
void MstiHwSm::handleMstiPortHw(Kiv::String8 name) {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   if (!initialized_) return;
   Kiv::Ptr<MstiHw> hw = mstiHw();
   Kiv::Ptr<const Bridging::Topology::TopoStatus> topo = topoStatus();
   MstiPortHw::Ptr portHw = hw ? hw->mstiPortHw(name) : nullptr;
   Bridging::Topology::TopoPortStatus::PtrConst portTopo =
       topo ? topo->topoPortStatus(Weln::IntfId(name)) : nullptr;
   // If the hardware side has Et1 and Et2 and the topology Et2 and Et3, only Et2 gets a mirror.
   // Et1 and Et3 go to the delete branch, which does nothing when no mirror exists.
   if (portHw && portTopo) {
      doCreateMstiPortHwSm(portHw, portTopo);
   } else {
      doDeleteMstiPortHwSm(name);
   }
}

void MstiHwSm::handleMstiPortHw() {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   if (!initialized_) return;
   Kiv::Ptr<MstiHw> hw = mstiHw();
   // Without an MstiHw there are no entries to iterate and hasEntry is false for every mirror, so
   // each one is handed to the rule and deleted.
   pairingPass(
       hw ? hw->mstiPortHwIter() : MstiHw::MstiPortHwIterator(), mstiPortHwSm_,
       [&](const Kiv::Name& name) { return hw && hw->mstiPortHw(name); },
       [this](const Kiv::String8& name) { handleMstiPortHw(name); });
}

void MstiHwSm::handleTopoPortStatus(Weln::IntfId intfId) {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   if (!initialized_) return;
   // The id's string form is the name under which the hardware entry and the mirror are kept;
   // handleMstiPortHw turns it back into an id for the topology lookup.
   handleMstiPortHw(intfId.stringValue());
}

// Several topology-side changes at once, or a re-point: the pass over the topology side.
void MstiHwSm::handleTopoPortStatus() {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   if (!initialized_) return;
   Kiv::Ptr<const Bridging::Topology::TopoStatus> topo = topoStatus();
   // Covers ports whose topology status came and mirrors whose status went. A port only on the
   // hardware side is not visited, and needs no action as it has no mirror.
   pairingPass(
       topo ? topo->topoPortStatusIter() : Bridging::Topology::TopoStatus::TopoPortStatusIterator(),
       mstiPortHwSm_,
       [&](const Kiv::Name& name) { return topo && topo->topoPortStatus(Weln::IntfId(name)); },
       [this](const Kiv::String8& name) { handleMstiPortHw(name); });
}

void MstiHwSm::doCreateMstiPortHwSm(
    const MstiPortHw::Ptr& mstiPortHw,
    const Bridging::Topology::TopoPortStatus::PtrConst& topoPortStatus) {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   Kiv::String8 name = mstiPortHw->name();
   if (Kiv::Ptr<MstiPortHwSm> sm = mstiPortHwSm_.find(name)) {
      // Compares identity, not contents: an equal-looking entity that is a different object still
      // means the mirror has to be replaced.
      if (sm->mstiPortHw() == mstiPortHw && sm->topoPortStatus() == topoPortStatus) {
         KIV_TRACE(stpHwTraceHandle(), 9, "MstiPortHwSm exists for MstiPortHw ", name);
         return;
      }
      // An entity removed and made again under this name while the notifications were
      // coalesced: the mirror follows the old one.
      doDeleteMstiPortHwSm(name);
   }
   KIV_TRACE(stpHwTraceHandle(), 7, "Creating MstiPortHwSm for MstiPortHw ", name);
   // The old mirror must be gone by now. If only the topology status was replaced, both mirrors
   // share one MstiPortHw: the old one sets active to false, then the new one sets it to true. In
   // the opposite order the entry would end inactive.
   mstiPortHwSmIs(nullptr, name, mstiPortHw, topoPortStatus);
}

void MstiHwSm::doDeleteMstiPortHwSm(Kiv::String8 name) {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   Kiv::Ptr<MstiPortHwSm> sm = mstiPortHwSm_.find(name);
   if (!sm) {
      KIV_TRACE(stpHwTraceHandle(), 9, "MstiPortHwSm does not exist for MstiPortHw ", name);
      return;
   }
   KIV_TRACE(stpHwTraceHandle(), 7, "Deleting MstiPortHwSm for MstiPortHw ", name);
   // Needed because the destructor writes nothing: without this call the entry would stay active
   // with no mirror updating it.
   sm->doPrepareToDie();
   mstiPortHwSmDel(name);
}

void MstiHwSm::doPrepareToDie() {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   KIV_TRACE(stpHwTraceHandle(), 2, "MstiHwSm::doPrepareToDie: notifying MstiHwPortSm of teardown");
   for (auto it = mstiPortHwSm_.iterator(); it; ++it) it.value()->doPrepareToDie();
}

// ---- HwSm ----

class HwSm::KivHw : public KeyedReactor<HwSm::KivHw, HwSm, Hw, Kiv::String8> {
public:
   using KeyedReactor::KeyedReactor;
   static constexpr Kiv::AttributeId keyedId = Hw::mstiHwAttrId;
   static constexpr KeyedHandler keyedHandler = &HwSm::handleMstiHw;
   static constexpr Handler wholeHandler = &HwSm::handleMstiHw;
   static constexpr Entry entries[] = {{Hw::mstiHwAttrId, nullptr}};
   static constexpr Handler repointOrder[] = {wholeHandler};
   void onMstiHw(Kiv::Name name) override { enterKeyed(name); }
   void onMstiHw() override { enterWhole(); }
};

// Trees have the same kind of key on both sides, a name, so no conversion is needed as it is for
// ports.
class HwSm::KivBrTopoStatus : public KeyedReactor<HwSm::KivBrTopoStatus, HwSm,
                                                  const Bridging::Topology::Status, Kiv::String8> {
public:
   using KeyedReactor::KeyedReactor;
   static constexpr Kiv::AttributeId keyedId = Bridging::Topology::Status::topoStatusAttrId;
   static constexpr KeyedHandler keyedHandler = &HwSm::handleTopoStatus;
   static constexpr Handler wholeHandler = &HwSm::handleTopoStatus;
   static constexpr Entry entries[] = {{Bridging::Topology::Status::topoStatusAttrId, nullptr}};
   static constexpr Handler repointOrder[] = {wholeHandler};
   void onTopoStatus(Kiv::Name name) override { enterKeyed(name); }
   void onTopoStatus() override { enterWhole(); }
};

HwSm::HwSm(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<Hw>& hw,
           const Kiv::Ptr<const Bridging::Topology::Status>& brTopoStatus)
    : EngineMachine(activity) {
   // initialized_ is already false here through its member initialiser, so a handler run during
   // binding returns at once.
   if (hw) kivHw_ = newHw(hw);
   if (brTopoStatus) kivBrTopoStatus_ = newBrTopoStatus(brTopoStatus);
}

// No prepare-to-die on any level: the entries keep their active and portState.
HwSm::~HwSm() {
   kivReactorsDetach();
   // Dropping each tree follower also drops its mirrors, through its destructor.
   mstiHwSmDelAll();
}

template <class F> void HwSm::forEachReactor(F&& f) {
   f(kivHw_);
   f(kivBrTopoStatus_);
}

void HwSm::childNotificationActiveIs(bool active) {
   // Each tree follower passes the setting on to its own mirrors.
   for (auto it = mstiHwSm_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
}

STP_REACTOR_INPUT(HwSm, Hw, hw)
STP_REACTOR_INPUT(HwSm, BrTopoStatus, brTopoStatus)

void HwSm::newMstiHwSm(const Kiv::String8& name, const Kiv::Ptr<MstiHwSm>& sm) {
   mstiHwSm_.insert(name, sm);
}

Kiv::Ptr<MstiHwSm> HwSm::mstiHwSmIs(
    const Kiv::Ptr<Kiv::ActivityConfig>& activity, Kiv::String8 name,
    const Kiv::Ptr<MstiHw>& mstiHw,
    const Kiv::Ptr<const Bridging::Topology::TopoStatus>& topoStatus) {
   if (Kiv::Ptr<MstiHwSm> sm = mstiHwSm_.find(name)) {
      sm->kivFwkActivityIs(activity);
      Kiv::constructorArgumentCheck("mstiHw", sm->mstiHw(), mstiHw);
      Kiv::constructorArgumentCheck("topoStatus", sm->topoStatus(), topoStatus);
      return sm;
   }
   // Entered only once built, with the mirrors of its first pass.
   Kiv::Ptr<MstiHwSm> sm = MstiHwSm::MstiHwSmIs(activity, name, mstiHw, topoStatus);
   newMstiHwSm(name, sm);
   sm->hasNotificationActiveIs(true);
   return sm;
}

void HwSm::handleInitialized() {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   initialized_ = true;
   // Each tree follower runs its own first pass while it is built, so when this returns the
   // matching ports of all matching trees have their mirrors and active entries.
   handleMstiHw();
}

void HwSm::handleMstiHw(Kiv::String8 name) {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   if (!initialized_) return;
   Kiv::Ptr<Hw> hwRoot = hw();
   Kiv::Ptr<const Bridging::Topology::Status> topoRoot = brTopoStatus();
   MstiHw::Ptr treeHw = hwRoot ? hwRoot->mstiHw(name) : nullptr;
   Bridging::Topology::TopoStatus::PtrConst treeTopo =
       topoRoot ? topoRoot->topoStatus(name) : nullptr;
   // The same rule as for ports, one level up: a tree missing on either side, or a missing root,
   // leads to deletion.
   if (treeHw && treeTopo) {
      doCreateMstiHwSm(treeHw, treeTopo);
   } else {
      doDeleteMstiHwSm(name);
   }
}

void HwSm::handleMstiHw() {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   if (!initialized_) return;
   Kiv::Ptr<Hw> hwRoot = hw();
   pairingPass(
       hwRoot ? hwRoot->mstiHwIter() : Hw::MstiHwIterator(), mstiHwSm_,
       [&](const Kiv::Name& name) { return hwRoot && hwRoot->mstiHw(name); },
       [this](const Kiv::String8& name) { handleMstiHw(name); });
}

void HwSm::handleTopoStatus(Kiv::String8 name) {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   if (!initialized_) return;
   // Both sides use the tree name as it stands, so the topology change goes straight to the common
   // rule.
   handleMstiHw(name);
}

// Several topology-side changes at once, or a re-point: the pass over the topology side.
void HwSm::handleTopoStatus() {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   if (!initialized_) return;
   Kiv::Ptr<const Bridging::Topology::Status> topoRoot = brTopoStatus();
   pairingPass(
       topoRoot ? topoRoot->topoStatusIter() : Bridging::Topology::Status::TopoStatusIterator(),
       mstiHwSm_, [&](const Kiv::Name& name) { return topoRoot && topoRoot->topoStatus(name); },
       [this](const Kiv::String8& name) { handleMstiHw(name); });
}

void HwSm::doCreateMstiHwSm(const MstiHw::Ptr& mstiHw,
                            const Bridging::Topology::TopoStatus::PtrConst& topoStatus) {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   Kiv::String8 name = mstiHw->name();
   if (Kiv::Ptr<MstiHwSm> sm = mstiHwSm_.find(name)) {
      // A tree object replaced on either side means a new follower, even if its ports are
      // unchanged: the old mirrors mark their entries inactive and the new follower's first pass
      // activates those still paired.
      if (sm->mstiHw() == mstiHw && sm->topoStatus() == topoStatus) {
         KIV_TRACE(stpHwTraceHandle(), 9, "MstiHwSm exists for MstiHw ", name);
         return;
      }
      // Re-created under this name within a coalesced delivery: replace the child.
      doDeleteMstiHwSm(name);
   }
   KIV_TRACE(stpHwTraceHandle(), 7, "Creating MstiHwSm for MstiHw ", name);
   mstiHwSmIs(nullptr, name, mstiHw, topoStatus);
}

void HwSm::doDeleteMstiHwSm(Kiv::String8 name) {
   KIV_TRACE_ENTRY(stpHwTraceHandle());
   Kiv::Ptr<MstiHwSm> sm = mstiHwSm_.find(name);
   if (!sm) {
      KIV_TRACE(stpHwTraceHandle(), 9, "MstiHwSm does not exist for MstiHw ", name);
      return;
   }
   KIV_TRACE(stpHwTraceHandle(), 7, "Deleting MstiHwSm for MstiHw ", name);
   // Marks the entries of all the tree's mirrors inactive while the mirrors still exist; the
   // follower's destructor would drop them without touching the entries.
   sm->doPrepareToDie();
   mstiHwSmDel(name);
}

// These match the extern template declarations in the header. They belong here, after the
// forEachReactor definitions and the reactor classes, which are complete only in this source file.
template class EngineMachine<MstiPortHwSm>;
template class EngineMachine<MstiHwSm>;
template class EngineMachine<HwSm>;

} // namespace Stp
