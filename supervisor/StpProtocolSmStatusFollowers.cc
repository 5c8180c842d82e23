// The supervisor's status followers, which act only in standby: one per published
// instance set and tree. A tree follower has the supervisor mirror its tree, and mirrors
// each published tree port: the tree port's MstiPortInfo in the tree's mirror and in the
// port's machine, the port machine started from the status when the configuration
// enables the port and shut down when it no longer matches the published port status.
// The mirrors and port machines are what a switchover takes over. A follower whose
// entity is replaced under its name goes; the new entity gets a follower of its own.
#include "engine/MstPortSm.h"
#include "engine/Reactor.h"
#include "kiv/EntityHelpers.h"
#include "model/InstanceNames.h"
#include "supervisor/StpProtocolSmInternal.h"

namespace Stp {

namespace {

// Hands the trace a bare address, which tells apart two entities published in turn under the same
// name.
const void* entityText(const Kiv::PtrInterface* entity) { return entity; }

} // namespace

// Reactors.

// The status followers' reactors run every entry at once.
template <class Owner> class StatusHolder : public HoldingReactor<Owner, const Status> {
public:
   using HoldingReactor<Owner, const Status>::HoldingReactor;
};

// Adds no reaction of its own. The follower keeps hold of its Status through it, and
// StpiStatusSm::status() reads it back from there.
class StpiStatusSm::KivStatus : public StatusHolder<StpiStatusSm> {
public:
   using StatusHolder::StatusHolder;
};

// The tree follower's counterpart, read back by MstiStatusSm::status().
class MstiStatusSm::KivStatus : public StatusHolder<MstiStatusSm> {
public:
   using StatusHolder::StatusHolder;
};

// Turns changes of the watched StpiStatus into handler calls: an entry that carries a name leads
// to the handler for that one port or tree, the kivImmediate one to the sweep over the collection.
class StpiStatusSm::KivStpiStatus : public PassiveReactor<StpiStatusSm, const StpiStatus> {
public:
   using PassiveReactor::PassiveReactor;
   void onStpiPortStatus(Kiv::Name name) override {
      call(&StpiStatusSm::handleStpiPortStatus, name);
   }
   void onStpiPortStatuskivImmediate() override { call(&StpiStatusSm::handleStpiPortStatus); }
   void onMstiStatus(Kiv::Name name) override { call(&StpiStatusSm::handleMstiStatus, name); }
   void onMstiStatuskivImmediate() override { call(&StpiStatusSm::handleMstiStatus); }
   // Switches to another StpiStatus, or to none. An entity of another type becomes null in the
   // cast and counts as none, and setting the entity already watched changes nothing. A new one is
   // swept at once, so what it already holds is mirrored without waiting for a change.
   void notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) override {
      auto typed = dynamic_cast<const StpiStatus*>(notifier.ptr());
      if (typed == notifierRaw()) return;
      NotifieeBase::notifierIs(Kiv::Ptr<const Kiv::PtrInterface>(typed));
      if (typed) {
         // Trees go first: the port sweep works through the tree followers, and those are made
         // here.
         call(&StpiStatusSm::handleMstiStatus);
         call(&StpiStatusSm::handleStpiPortStatus);
      }
      // Reached with a null notifier too, so that the registration follows the change in both
      // directions.
      registerWithNotifier();
   }
};

// The same for one tree, whose single watched collection is its tree ports.
class MstiStatusSm::KivMstiStatus : public PassiveReactor<MstiStatusSm, const MstiStatus> {
public:
   using PassiveReactor::PassiveReactor;
   void onMstiPortStatus(Kiv::Name name) override {
      call(&MstiStatusSm::handleMstiPortStatus, name);
   }
   void onMstiPortStatuskivImmediate() override { call(&MstiStatusSm::handleMstiPortStatus); }
   void notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) override {
      auto typed = dynamic_cast<const MstiStatus*>(notifier.ptr());
      if (typed == notifierRaw()) return;
      NotifieeBase::notifierIs(Kiv::Ptr<const Kiv::PtrInterface>(typed));
      // As for the instance set, what the new entity already holds is run before the registration.
      if (typed) call(&MstiStatusSm::handleMstiPortStatus);
      registerWithNotifier();
   }
};


// The supervisor's side.

// In this framework a deferred burst of entries, and a removal of every entry, reach only
// the whole-collection entry: followers of withdrawn instance sets go here too.
void ProtocolSm::handleStpiStatus() {
   if (smRunMode_ != smRunModeStandby) return;
   STP_PROTO_TRACE_ENTRY();
   Kiv::Ptr<Status> s = status();
   // Without a status the sweep leaves the followers as they are, whereas the entry for one name
   // below treats a missing status as a withdrawn instance set and deletes its follower.
   if (!s) return;
   for (auto it = s->stpiStatusIter(); it; ++it) handleStpiStatus(it.key());
   // The first loop sees published names alone, so a follower whose status went is found from this
   // side. The call deletes the entry the iterator stands on, so the walk depends on the iterator
   // bearing that.
   for (auto it = stpiStatusSm_.iterator(); it; ++it) {
      if (!s->stpiStatus(it.key())) handleStpiStatus(it.key());
   }
}

// Brings the follower of one instance set in line with the status: deleted when the set is no
// longer published, replaced when its entity or the whole Status is another one, and otherwise
// kept.
void ProtocolSm::handleStpiStatus(Kiv::Name stpiName) {
   if (smRunMode_ != smRunModeStandby) return;
   STP_PROTO_TRACE_ENTRY(" stpiName: ", stpiName);
   Kiv::Ptr<Status> s = status();
   Kiv::Ptr<const StpiStatus> stpiStatus = s ? s->stpiStatus(stpiName) : nullptr;
   StpiStatusSm::Ptr follower = stpiStatusSm(stpiName);
   if (!stpiStatus) {
      if (follower) {
         STP_PROTO_TRACE(7, "Deleting StpiStatusSm for StpiStatus ", stpiName);
         // The local reference is let go first, or it would keep the follower alive past the
         // deletion and put off its destructor, which does the unmirroring.
         follower = nullptr;
         stpiStatusSmDel(stpiName);
      }
      return;
   }
   // The followers hang their trees into this mirror, so without it none is made. The instance set
   // is taken up when this handler runs again after the mirror exists.
   if (!mstInfo(stpiName)) {
      STP_PROTO_TRACE(7, "mstInfo doesn't exist for StpiStatus ", stpiName);
      return;
   }
   // An instance set's status made again under the same name has a follower of its own.
   if (follower && (follower->stpiStatus() != stpiStatus || follower->status() != s)) {
      STP_PROTO_TRACE(7, "Deleting StpiStatusSm for StpiStatus ", stpiName);
      // The former follower has to be gone before the new one is made. Its destruction removes
      // mirrors by name, so if it came later it would take down those the new follower had just
      // set up under the same names.
      follower = nullptr;
      stpiStatusSmDel(stpiName);
   }
   STP_PROTO_TRACE(7, "Creating StpiStatusSm for StpiStatus ", stpiName);
   stpiStatusSmIs(s, stpiStatus);
}

// What this does to the mirrors depends on smRunMode() at the time of the call. In standby each
// tree follower destroyed here takes its mirror with it; in another mode the mirrors and port
// machines stay, and doRestartAllMstiSm() can start from them.
void ProtocolSm::doDeleteStatusSm() {
   STP_PROTO_TRACE_SIGNATURE(1);
   for (auto it = stpiStatusSm_.iterator(); it; ++it) stpiStatusSmDel(it);
   STP_PROTO_TRACE_SIGNATURE(1, ": Done");
}

// Instance-set status follower.

StpiStatusSm::StpiStatusSm(const Kiv::Ptr<const Status>& status,
                           const Kiv::Ptr<const StpiStatus>& stpiStatus, ProtocolSm* protocolSm)
    : EngineMachine(nullptr), protocolSm_(protocolSm) {
   ++FollowerCounts::stpiStatusSms;
   // The reactor holding the Status is set up ahead of the other, because handleMstiStatus()
   // passes status() on to the tree followers it makes.
   if (status) kivStatus_ = newReactor<KivStatus>(this, status);
   if (stpiStatus) kivStpiStatus_ = newReactor<KivStpiStatus>(this, stpiStatus);
}

// The tree followers go while the reactors are still attached: each asks this object for name() to
// find its mirror, and name() is read through the reactor.
StpiStatusSm::~StpiStatusSm() {
   handleDestroyed();
   kivReactorsDetach();
   mstiStatusSmDelAll();
   --FollowerCounts::stpiStatusSms;
}

Kiv::Ptr<const Status> StpiStatusSm::status() const { return reactorNotifier(kivStatus_); }
Kiv::Ptr<const StpiStatus> StpiStatusSm::stpiStatus() const {
   return reactorNotifier(kivStpiStatus_);
}
// Not stored but read from the watched entity, so it is empty while there is no reactor or it
// watches nothing.
Kiv::Name StpiStatusSm::name() const {
   return kivStpiStatus_ && kivStpiStatus_->watched() ? kivStpiStatus_->watched()->name()
                                                      : Kiv::Name();
}

// Passes the notification state down, so that the tree followers are switched together with their
// instance set.
void StpiStatusSm::childNotificationActiveIs(bool active) {
   for (auto it = mstiStatusSm_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
}

void StpiStatusSm::handleInitialized() {
   STP_PROTO_TRACE_ENTRY();
   initialized_ = true;
   // Sweeping the trees is enough here: each new tree follower runs its own tree ports, and that
   // step looks up the port status itself.
   handleMstiStatus();
}

void StpiStatusSm::handleDestroyed() {
   STP_PROTO_TRACE_ENTRY();
   // Dropping a tree follower leads to its own handleDestroyed(), which unwires its tree ports
   // and, in standby, removes the tree's mirror.
   for (auto it = mstiStatusSm_.iterator(); it; ++it) mstiStatusSmDel(it);
}

// Trees no longer published go here too (see ProtocolSm::handleStpiStatus()).
void StpiStatusSm::handleMstiStatus() {
   STP_PROTO_TRACE_ENTRY();
   Kiv::Ptr<const StpiStatus> stpi = stpiStatus();
   if (!stpi) return;
   for (auto it = stpi->mstiStatusIter(); it; ++it) handleMstiStatus(it.key());
   for (auto it = mstiStatusSm_.iterator(); it; ++it) {
      if (!stpi->mstiStatus(it.key())) handleMstiStatus(it.key());
   }
}

void StpiStatusSm::handleMstiStatus(Kiv::Name mstiName) {
   STP_PROTO_TRACE_ENTRY();
   Kiv::Ptr<const StpiStatus> stpi = stpiStatus();
   Kiv::Ptr<const MstiStatus> msti = stpi ? stpi->mstiStatus(mstiName) : nullptr;
   MstiStatusSm::Ptr follower = mstiStatusSm(mstiName);
   // A withdrawn tree and one whose status was made again under its name share this deletion; the
   // second then goes on to a new follower. The entities are compared by identity, since the name
   // is the same in both.
   if (!msti || (follower && follower->mstiStatus() != msti)) {
      STP_PROTO_TRACE(7, "Deleting MstiStatusSm for ", name(), ":", mstiName);
      // Released before the deletion for the same reason as in ProtocolSm::handleStpiStatus(): the
      // old follower's cleanup by name must not run after the new one has mirrored.
      follower = nullptr;
      mstiStatusSmDel(mstiName);
   }
   if (!msti) return;
   STP_PROTO_TRACE(7, "Creating MstiStatusSm for ", name(), ":", mstiName);
   // For an unchanged tree this returns the standing follower, so a repeated sweep makes no second
   // one.
   MstiStatusSm::Ptr tree = mstiStatusSmIs(protocolSm_, status(), msti);
   STP_PROTO_ASSERT_AS(tree->mstiStatus() == msti, "mStatusSm->mstiStatus() == mStatus");
}

void StpiStatusSm::handleStpiPortStatus() {
   STP_PROTO_TRACE_ENTRY();
   Kiv::Ptr<const StpiStatus> stpi = stpiStatus();
   if (!stpi) return;
   for (auto it = stpi->stpiPortStatusIter(); it; ++it) handleStpiPortStatus(it.key());
}

// Every tree port recorded for the port, in every tree, is run again: completed when the
// port status is there, unwired when it went.
void StpiStatusSm::handleStpiPortStatus(Kiv::Name portName) {
   Kiv::Ptr<Status> s = protocolSm_ ? protocolSm_->status() : nullptr;
   Kiv::Ptr<StpiStatus> stpi = s ? s->stpiStatus(name()) : nullptr;
   const bool present = stpi && stpi->stpiPortStatus(portName);
   for (auto it = mstiStatusSm_.iterator(); it; ++it) {
      MstiStatusSm::Ptr tree = it.value();
      // Taken from what the tree follower recorded, not from the published tree. A tree port that
      // was published before its port status waits in that record and is completed here.
      Kiv::Ptr<const MstiPortStatus> recorded = tree->mstiPortStatus(portName);
      if (!recorded) continue;
      STP_PROTO_TRACE(7, "void Stp::StpiStatusSm::handleStpiPortStatus(Kiv::String)",
                      " StpiStatus: ", name(), " mstiStatus: ", tree->name(),
                      " portName: ", portName);
      if (present) tree->handleMstiPortStatusCreate(recorded);
      else tree->handleMstiPortStatusDelete(portName);
   }
}

MstiStatusSm::Ptr StpiStatusSm::newMstiStatusSm(ProtocolSm* protocolSm,
                                                const Kiv::Ptr<const Status>& status,
                                                const Kiv::Ptr<const MstiStatus>& mstiStatus) {
   // The new follower keeps a plain pointer to this object for its instance set's name, which
   // holds because the destructor here lets go of the tree followers first.
   MstiStatusSm::Ptr sm = Kiv::adopt(new MstiStatusSm(protocolSm, status, mstiStatus, this));
   // Runs the first mirroring before the follower enters the collection, so a walk over the tree
   // followers does not meet it half set up.
   sm->handleInitialized();
   sm->hasNotificationActiveIs(true);
   mstiStatusSm_.insert(sm->name(), sm);
   return Kiv::ValidPtr<MstiStatusSm>(sm);
}

// Finds the tree's follower by name or makes it. A follower found must have been made for the same
// supervisor, status and tree status, which is why handleMstiStatus() deletes one with a replaced
// entity beforehand.
MstiStatusSm::Ptr StpiStatusSm::mstiStatusSmIs(ProtocolSm* protocolSm,
                                               const Kiv::Ptr<const Status>& status,
                                               const Kiv::Ptr<const MstiStatus>& mstiStatus) {
   const Kiv::Name name = mstiStatus ? mstiStatus->name() : Kiv::Name();
   if (MstiStatusSm::Ptr sm = mstiStatusSm_.find(name)) {
      Kiv::constructorArgumentCheck("protocolSm", sm->protocolSm(), protocolSm);
      Kiv::constructorArgumentCheck("status", sm->status(), status);
      Kiv::constructorArgumentCheck("mstiStatus", sm->mstiStatus(), mstiStatus);
      return sm;
   }
   MstiStatusSm::Ptr sm = newMstiStatusSm(protocolSm, status, mstiStatus);
   sm->hasNotificationActiveIs(true);
   return sm;
}

// Tree status follower.

MstiStatusSm::MstiStatusSm(ProtocolSm* protocolSm, const Kiv::Ptr<const Status>& status,
                           const Kiv::Ptr<const MstiStatus>& mstiStatus, StpiStatusSm* stpiStatusSm)
    : EngineMachine(nullptr), protocolSm_(protocolSm), stpiStatusSm_(stpiStatusSm) {
   ++FollowerCounts::mstiStatusSms;
   if (status) kivStatus_ = newReactor<KivStatus>(this, status);
   if (mstiStatus) kivMstiStatus_ = newReactor<KivMstiStatus>(this, mstiStatus);
}

MstiStatusSm::~MstiStatusSm() {
   // Unwiring needs name() and status(), both read through the reactors, so it comes before they
   // are detached.
   handleDestroyed();
   kivReactorsDetach();
   mstiPortStatusDelAll();
   --FollowerCounts::mstiStatusSms;
}

Kiv::Ptr<const Status> MstiStatusSm::status() const { return reactorNotifier(kivStatus_); }
Kiv::Ptr<const MstiStatus> MstiStatusSm::mstiStatus() const {
   return reactorNotifier(kivMstiStatus_);
}
Kiv::Name MstiStatusSm::name() const {
   return kivMstiStatus_ && kivMstiStatus_->watched() ? kivMstiStatus_->watched()->name()
                                                      : Kiv::Name();
}
// Asked of the parent each time; empty for a follower made without one.
Kiv::Name MstiStatusSm::stpiName() const {
   return stpiStatusSm_ ? stpiStatusSm_->name() : Kiv::Name();
}

void MstiStatusSm::handleInitialized() {
   STP_PROTO_TRACE_ENTRY();
   initialized_ = true;
   STP_PROTO_TRACE(7, "Creating MstiInfo for MstiStatus ", name());
   // The tree's mirror has to exist before its ports are run, since handleMstiPortStatusCreate()
   // gives up on a tree port whose tree has none.
   if (protocolSm_ && stpiStatusSm_) protocolSm_->handleMstiStatus(stpiName(), name());
   handleMstiPortStatus();
}

void MstiStatusSm::handleDestroyed() {
   STP_PROTO_TRACE_ENTRY();
   // The tree ports go before the tree's mirror, because handleMstiPortStatusDelete() looks them
   // up in it and would otherwise return without touching the port machine.
   for (auto it = mstiPortStatus_.iterator(); it; ++it) {
      const Kiv::String8 port = it.key();
      handleMstiPortStatusDelete(port);
      mstiPortStatusDel(port);
   }
   // Outside standby the mirror is left standing: after a switchover the trees are started from
   // it.
   if (!protocolSm_ || protocolSm_->smRunMode() != smRunModeStandby) return;
   STP_PROTO_TRACE(7, "Deleting MstiInfo for stpi ", stpiName(), " MstiStatus ", name());
   if (protocolSm_->mstInfo(stpiName())) protocolSm_->doRemoveMstiInfo(stpiName(), name());
}

// Tree ports no longer published are unwired here too (see ProtocolSm::handleStpiStatus()).
void MstiStatusSm::handleMstiPortStatus() {
   STP_PROTO_TRACE_ENTRY();
   Kiv::Ptr<const MstiStatus> msti = mstiStatus();
   if (!msti) return;
   for (auto it = msti->mstiPortStatusIter(); it; ++it) handleMstiPortStatus(it.key());
   for (auto it = mstiPortStatus_.iterator(); it; ++it) {
      if (!msti->mstiPortStatus(it.key())) handleMstiPortStatus(it.key());
   }
}

void MstiStatusSm::handleMstiPortStatus(Kiv::Name portName) {
   STP_PROTO_TRACE_ENTRY();
   Kiv::Ptr<const MstiStatus> msti = mstiStatus();
   Kiv::Ptr<const MstiPortStatus> port = msti ? msti->mstiPortStatus(portName) : nullptr;
   if (port) {
      STP_PROTO_TRACE(7, "handleMstiPortStatus ", stpiName(), ":", name(), " create for ",
                      portName);
      handleMstiPortStatusCreate(port);
      return;
   }
   STP_PROTO_TRACE(7, "handleMstiPortStatus ", stpiName(), ":", name(), " deleting for ", portName);
   // Without a record this follower has wired nothing for the port, so a repeated removal ends
   // here.
   if (!mstiPortStatus(portName)) return;
   handleMstiPortStatusDelete(portName);
   mstiPortStatusDel(portName);
}

// A null status removes the port's record instead of storing an empty one, so an entry in the
// collection means a tree port was published.
void MstiStatusSm::mstiPortStatusIs(const Kiv::String8& port,
                                    const Kiv::Ptr<const MstiPortStatus>& v) {
   if (!v) mstiPortStatus_.remove(port);
   else mstiPortStatus_.assign(port, v);
}

// Mirrors a published tree port: its MstiPortInfo in the tree's mirror and in the port
// machine, which is started from the status when the port has none and the configuration
// enables the port in some tree. Running it again for a mirrored tree port changes
// nothing.
void MstiStatusSm::handleMstiPortStatusCreate(const Kiv::Ptr<const MstiPortStatus>& published) {
   if (!published || !protocolSm_) return;
   ProtocolSm* sm = protocolSm_;
   const Kiv::String8 stpi = stpiName();
   const Kiv::String8 tree = name();
   const Kiv::String8 port = published->name();
   Kiv::Ptr<Status> s = sm->status();
   Kiv::Ptr<StpiStatus> stpiStatus = s ? s->stpiStatus(stpi) : nullptr;
   Kiv::Ptr<StpiPortStatus> portStatus = stpiStatus ? stpiStatus->stpiPortStatus(port) : nullptr;
   Kiv::Ptr<MstSm> mstSm = sm->mstSm(stpi);
   STP_PROTO_TRACE(7, "MstiStatusSm::handleMstiPortStatusCreate: ", stpi, ":", tree, ":", port);
   // A tree port's status made again under its name is recorded anew; its mirror follows.
   Kiv::Ptr<const MstiPortStatus> recorded = mstiPortStatus(port);
   // Recorded ahead of the checks that may return below. If the port status is still missing,
   // StpiStatusSm::handleStpiPortStatus() finds the tree port through this record once it arrives.
   if (recorded != published) mstiPortStatusIs(port, published);
   if (!portStatus) {
      STP_PROTO_TRACE(7, "StpiPortStatus is not yet created ");
      return;
   }
   if (!mstSm) {
      STP_PROTO_TRACE(3, "MstiStatusSm::handleMstiPortStatusCreate: no mstSm for ", stpi);
      return;
   }
   Kiv::Ptr<MstPortSm> mstPortSm = mstSm->mstPortSm(port);
   if (!mstPortSm) {
      Kiv::Ptr<const Config> config = sm->config();
      Kiv::Ptr<const StpiConfig> stpiConfig = config ? config->stpiConfig(stpi) : nullptr;
      // One enabled tree is enough, and it need not be this one: with the port disabled in this
      // tree but enabled in another of the same instance set, the machine is started all the same.
      if (!portHasEnabledTreePort(stpiConfig, port)) {
         STP_PROTO_TRACE(2, "Unable to start mstPortSm on:", port);
         return;
      }
      STP_PROTO_TRACE(2, "MstiStatusSm::handleMstiPortStatusCreate: starting cist on ", port);
      // The machine starts on the instance set's common tree, not on the tree being mirrored. That
      // is the PVST set's own tree, or the CIST otherwise, so a port first seen in another MST
      // instance still starts on the CIST.
      const Kiv::String8 startTree =
          isPvstInstanceName(stpi) ? stpi : Kiv::String8(cistInstanceName);
      mstPortSm = doRunMstPortInternal(sm, stpi, startTree, port, true);
   } else {
      STP_PROTO_TRACE(8, "mstPortSm already exists");
   }
   if (!mstPortSm) {
      STP_PROTO_TRACE(7, "No mstPortSm skip creating MstiPortInfo");
      return;
   }
   Kiv::Ptr<MstInfo> mstInfo = sm->mstInfo(stpi);
   Kiv::Ptr<MstiInfo> mstiInfo = mstInfo ? mstInfo->mstiInfo(tree) : nullptr;
   Kiv::Ptr<MstiStatus> mStatus = stpiStatus->mstiStatus(tree);
   // The last test turns away a recorded tree port status that the supervisor's status has since
   // replaced or dropped; mirroring it would tie the port machine to an entity no longer
   // published.
   if (!mstiInfo || !mStatus || mStatus->mstiPortStatus(port) != published) {
      STP_PROTO_TRACE(3, "MstiStatusSm::handleMstiPortStatusCreate: no mirror of ", stpi, ":", tree,
                      " for ", port);
      return;
   }
   // The port machine may outlive a port status that was made again under its name. It is moved to
   // the current one before the tree port is added.
   if (mstPortSm->portStatus() != portStatus) {
      STP_PROTO_TRACE(7, "Update portStatus: ", entityText(mstPortSm->portStatus().ptr()),
                      " to stpiPortStatus: ", entityText(portStatus.ptr()));
      mstPortSm->portStatusIs(portStatus);
   }
   newMstiPortInfo(sm, stpi, tree, port);
}

// Takes a tree port out of the mirrors and shuts its port machine down when nothing is left to
// justify it. The follower's record is left to the caller, because a port status that went may
// return.
void MstiStatusSm::handleMstiPortStatusDelete(const Kiv::String8& portName) {
   if (!protocolSm_ || protocolSm_->smRunMode() != smRunModeStandby) return;
   ProtocolSm* sm = protocolSm_;
   STP_PROTO_TRACE(8, "void Stp::MstiStatusSm::handleMstiPortStatusDelete(Kiv::String) ", portName);
   const Kiv::String8 stpi = stpiName();
   const Kiv::String8 tree = name();
   Kiv::Ptr<MstInfo> mstInfo = sm->mstInfo(stpi);
   Kiv::Ptr<MstiInfo> mstiInfo = mstInfo ? mstInfo->mstiInfo(tree) : nullptr;
   if (!mstiInfo) {
      STP_PROTO_TRACE(3, "handleMstiPortStatusDelete ", stpi, ":", tree, " has no mirror");
      return;
   }
   // Not mirrored, or already unwired by an earlier call, so the port machine is left alone.
   if (!mstiInfo->mstiPortInfo(portName)) return;
   STP_PROTO_TRACE(7, "handleMstiPortStatusDelete ", stpi, ":", tree, " deleting MstiPortInfo for ",
                   portName);
   // Comes before the checks below, so that they count what the port machine still holds without
   // this tree port.
   delMstiPortInfo(sm, stpi, tree, portName);
   Kiv::Ptr<const Status> s = status();
   Kiv::Ptr<const StpiStatus> stpiStatus = s ? s->stpiStatus(stpi) : nullptr;
   Kiv::Ptr<const StpiPortStatus> published =
       stpiStatus ? stpiStatus->stpiPortStatus(portName) : nullptr;
   Kiv::Ptr<MstSm> mstSm = sm->mstSm(stpi);
   Kiv::Ptr<MstPortSm> mstPortSm = mstSm ? mstSm->mstPortSm(portName) : nullptr;
   if (!mstPortSm) {
      STP_PROTO_TRACE(7, "mstPortSm doesn't exist");
      return;
   }
   // Compared by identity, so a port status made again under the same name counts as different.
   const bool sameStatus = mstPortSm->portStatus().ptr() == published.ptr();
   const bool holdsTreePort = mstPortSm->cistMstiPortInfo() || mstPortSm->mstiPortInfos() != 0;
   // Take a port mirrored in the CIST and one other tree. Withdrawing the other tree's port leaves
   // the CIST's, so the machine stays; withdrawing the CIST's as well leaves none and it is shut
   // down. If the port status itself went, the machine goes at the first tree, and the call for
   // the second removes its mirror and finds no machine.
   if (sameStatus && holdsTreePort) return;
   STP_PROTO_TRACE(7, "portStatus: ", entityText(mstPortSm->portStatus().ptr()));
   STP_PROTO_TRACE(7, "stpiStatus : ", entityText(stpiStatus.ptr()));
   STP_PROTO_TRACE(7, "stpiPortStatus: ", entityText(published.ptr()));
   // Gives up the local reference so that it does not keep the machine alive through its shutdown.
   mstPortSm = nullptr;
   sm->doShutdownMstPort(stpi, tree, portName);
}

// Instantiates the base template for both followers at a point where their reactor classes are
// complete.
template class EngineMachine<MstiStatusSm>;
template class EngineMachine<StpiStatusSm>;

} // namespace Stp
