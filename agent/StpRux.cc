// The fast-upgrade tracker: Stp::RuxSm mirrors the instance statuses of the boot-stage
// status (one KivInstStatus each) and ends the fast upgrade at the first one complete.
// Its two traces are text lines only, on "StpRux" at level 0.
#include "agent/StpRux.h"

#include "kiv/Exception.h"
#include "kiv/Trace.h"

namespace Stp {

namespace {

// A function-local static is built at the first call, so the handle is ready even if a trace is
// issued while other static objects are still being constructed.
Kiv::TraceHandle& stpRuxTrace() {
   static Kiv::TraceHandle handle("StpRux", false);
   return handle;
}

// A text line without a ring-buffer record.
void ruxTextTrace(const Kiv::String8& text, const char* file, int line, const char* function) {
   const Kiv::TraceHandle& facility = stpRuxTrace();
   bool enabled = facility.enabled(0);
   // A disabled facility alone does not end the call: with a coverage stream set, the line still
   // goes to the helper, which receives the enabled flag to tell the cases apart.
   if (!enabled && !Kiv::coverageStream_) return;
   Kiv::traceHelper(facility, Kiv::unknownObjectName, text, 0, enabled, file, line, function);
}

} // namespace

RuxState::Ptr ruxStateFactory(const Kiv::Name& name) { return Kiv::make<RuxState>(name); }

RuxSm::KivRuxState::KivRuxState(RuxSm* ruxSm, const Kiv::Ptr<RuxState>& ruxState) : ruxSm_(ruxSm) {
   Kiv::PtrInterface::NotifieeConst::notifierIs(ruxState);
   isRegisteredNotifieeIs(true);
}

RuxSm::KivBootStatus::KivBootStatus(RuxSm* ruxSm, const Kiv::Ptr<const Stage::Status>& bootStatus)
    : ruxSm_(ruxSm) {
   // The base setter is named on purpose. The override below would start a sync while
   // kivBootStatus_ is still unassigned, so bootStatus() would be null and nothing would be
   // mirrored. Whoever creates this reactor calls doSyncInstStatus() afterwards.
   Kiv::PtrInterface::NotifieeConst::notifierIs(bootStatus);
   isRegisteredNotifieeIs(true);
}

void RuxSm::KivBootStatus::notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) {
   if (notifier.ptr() == notifierRaw()) return;
   Kiv::PtrInterface::NotifieeConst::notifierIs(notifier);
   if (notifier) isRegisteredNotifieeIs(true);
   if (notifier && ruxSm_) ruxSm_->doSyncInstStatus();
}

// The name alone does not say whether the entry was added, replaced or removed; the sync looks it
// up in the boot status to decide.
void RuxSm::KivBootStatus::onInstStatus(Kiv::Name name) {
   if (!ruxSm_ || !notifierRaw()) return;
   ruxSm_->doSyncInstStatus(name);
}

// No name is given here, so the whole mirror is compared again.
void RuxSm::KivBootStatus::onInstStatuskivImmediate() {
   if (!ruxSm_ || !notifierRaw()) return;
   ruxSm_->doSyncInstStatus();
}

RuxSm::KivInstStatus::KivInstStatus(RuxSm* ruxSm,
                                    const Kiv::Ptr<const Stage::InstanceStatus>& instStatus)
    : ruxSm_(ruxSm) {
   Kiv::PtrInterface::NotifieeConst::notifierIs(instStatus);
   isRegisteredNotifieeIs(true);
}

Kiv::Name RuxSm::KivInstStatus::name() const {
   auto status = notifier();
   return status ? status->name() : Kiv::Name();
}

// Moving to another status evaluates it at once, because a status that is already complete may
// send no further notification. A null notifier ends the work before registration.
void RuxSm::KivInstStatus::notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) {
   if (notifier.ptr() == notifierRaw()) return;
   Kiv::PtrInterface::NotifieeConst::notifierIs(notifier);
   if (!notifier) return;
   isRegisteredNotifieeIs(true);
   if (!kivMarkedForDeletion()) handleRuxStagesComplete();
}

void RuxSm::KivInstStatus::onComplete() {
   if (!kivMarkedForDeletion()) handleRuxStagesComplete();
}

// Runs once for each mirrored stage. With one stage incomplete and another complete, the first
// call returns early and the second ends the fast upgrade; the stages are not required to finish
// together. Until initialized() is true it does nothing, which holds back the calls made during
// construction.
void RuxSm::KivInstStatus::handleRuxStagesComplete() {
   if (!ruxSm_ || !ruxSm_->initialized()) return;
   auto status = notifier();
   if (!status) return;
   bool complete = status->complete();
   ruxTextTrace(Kiv::String8(__PRETTY_FUNCTION__) + " complete: " + (complete ? "1" : "0"),
                __FILE__, __LINE__, __PRETTY_FUNCTION__);
   if (!complete) return;
   // The local Ptr keeps the state alive through both updates below, whatever their notifications
   // cause.
   auto ruxState = ruxSm_->ruxState();
   // A tracker is made only with the state it ends; without one there is nothing to end.
   if (!ruxState) return;
   ruxState->ruxInProgressIs(false);
   KIV_ASSERT(ruxSm()->ruxState()->startupModeConfig());
   ruxState->startupModeConfig()->startupCompleteIs(true);
}

// The order matters: the sync reads the boot status through kivBootStatus_, so that reactor must
// be assigned first. handleInitialized() comes last, when the state reactor and the mirror are
// both in place for the evaluation.
RuxSm::RuxSm(const Kiv::Ptr<RuxState>& ruxState, const Kiv::Ptr<const Stage::Status>& bootStatus) {
   if (ruxState) kivRuxState_ = Kiv::adopt(new KivRuxState(this, ruxState));
   if (bootStatus) kivBootStatus_ = Kiv::adopt(new KivBootStatus(this, bootStatus));
   if (bootStatus) doSyncInstStatus();
   handleInitialized();
}

// Reactors are counted objects and may outlive this one, so they are marked and lose their back
// pointer before they are deregistered. A late callback then finds a null ruxSm_ and returns.
RuxSm::~RuxSm() {
   kivDoZombieReactors(true);
   if (kivRuxState_) kivRuxState_->ruxSmIs(nullptr);
   if (kivBootStatus_) kivBootStatus_->ruxSmIs(nullptr);
   for (auto it = instStatus_.iterator(); it; ++it) {
      it.value()->ruxSmIs(nullptr);
      it.value()->isRegisteredNotifieeIs(false);
   }
   instStatus_.clear();
   if (kivBootStatus_) kivBootStatus_->isRegisteredNotifieeIs(false);
   if (kivRuxState_) kivRuxState_->isRegisteredNotifieeIs(false);
}

RuxSm::Ptr ruxSmFactory(const Kiv::Ptr<RuxState>& ruxState,
                        const Kiv::Ptr<const Stage::Status>& bootStatus) {
   auto sm = Kiv::make<RuxSm>(ruxState, bootStatus);
   // The constructor activates only the instance entries; the state and boot-status reactors are
   // activated here, once the object is complete.
   sm->hasNotificationActiveIs(true);
   return sm;
}

void RuxSm::hasNotificationActiveIs(bool active) {
   if (active == hasNotificationActive()) return;
   Kiv::PtrInterface::hasNotificationActiveIs(active);
   if (kivRuxState_) kivRuxState_->hasNotificationActiveIs(active);
   if (kivBootStatus_) kivBootStatus_->hasNotificationActiveIs(active);
   for (auto it = instStatus_.iterator(); it; ++it) it.value()->hasNotificationActiveIs(active);
}

void RuxSm::kivDoZombieReactors(bool marked) {
   if (marked == kivMarkedForDeletion()) return;
   if (kivRuxState_) kivRuxState_->kivMarkedForDeletionIs(marked);
   if (kivBootStatus_) kivBootStatus_->kivMarkedForDeletionIs(marked);
   for (auto it = instStatus_.iterator(); it; ++it) it.value()->kivMarkedForDeletionIs(marked);
   // The machine's own mark is set last, after its reactors; the test at the top relies on it to
   // skip a repeated call.
   kivMarkedForDeletionIs(marked);
}

Kiv::Ptr<RuxState> RuxSm::ruxState() const {
   return kivRuxState_ ? kivRuxState_->notifier() : nullptr;
}

void RuxSm::ruxStateIs(const Kiv::Ptr<RuxState>& ruxState) {
   if (ruxState == this->ruxState()) return;
   if (kivRuxState_) {
      kivRuxState_->kivMarkedForDeletionIs(true);
      kivRuxState_->ruxSmIs(nullptr);
      kivRuxState_->isRegisteredNotifieeIs(false);
      kivRuxState_ = nullptr;
   }
   if (!ruxState) return;
   kivRuxState_ = Kiv::adopt(new KivRuxState(this, ruxState));
   kivRuxState_->kivMarkedForDeletionIs(kivMarkedForDeletion());
}

Kiv::Ptr<RuxState> RuxSm::ruxStateDel() {
   // Taken before the reactor is dropped, since ruxState() returns null afterwards.
   auto held = ruxState();
   ruxStateIs(nullptr);
   return held;
}

Kiv::Ptr<const Stage::Status> RuxSm::bootStatus() const {
   return kivBootStatus_ ? kivBootStatus_->notifier() : nullptr;
}

void RuxSm::bootStatusIs(const Kiv::Ptr<const Stage::Status>& bootStatus) {
   if (bootStatus == this->bootStatus()) return;
   if (!bootStatus) {
      if (kivBootStatus_) {
         kivBootStatus_->kivMarkedForDeletionIs(true);
         kivBootStatus_->ruxSmIs(nullptr);
         kivBootStatus_->isRegisteredNotifieeIs(false);
         kivBootStatus_ = nullptr;
      }
      return;
   }
   if (!kivBootStatus_) {
      kivBootStatus_ = Kiv::adopt(new KivBootStatus(this, bootStatus));
      kivBootStatus_->kivMarkedForDeletionIs(kivMarkedForDeletion());
      // A new reactor does not sync by itself, so this call fills the mirror. The move at the end
      // needs none, because notifierIs() syncs on its own.
      doSyncInstStatus();
      return;
   }
   kivBootStatus_->notifierIs(bootStatus);
}

Kiv::Ptr<const Stage::Status> RuxSm::bootStatusDel() {
   auto held = bootStatus();
   bootStatusIs(nullptr);
   return held;
}

Kiv::Ptr<const Stage::InstanceStatus> RuxSm::instStatus(const Kiv::Name& name) const {
   auto entry = instStatus_.find(name);
   return entry ? entry->notifier() : nullptr;
}

// Entries are keyed by the status name, which is why null is refused. The same object under a
// known name changes nothing, so a full sync can pass every status through here; a different
// object under that name is moved into the existing entry.
void RuxSm::instStatusIs(const Kiv::Ptr<const Stage::InstanceStatus>& instStatus) {
   if (!instStatus) {
      Kiv::throwRangeException(
          "null _instStatus parameter to mutator for Stp::RuxSm::instStatus not allowed\"");
   }
   Kiv::Name name = instStatus->name();
   Kiv::Ptr<KivInstStatus> entry = instStatus_.find(name);
   if (entry && entry->notifierRaw() == instStatus.ptr()) return;
   if (entry) {
      // A replaced instance status: the move evaluates the new one.
      entry->notifierIs(instStatus);
   } else {
      entry = Kiv::adopt(new KivInstStatus(this, instStatus));
      entry->hasNotificationActiveIs(true);
      instStatus_.insert(name, entry);
      // One that arrives already complete ends the fast upgrade too, or a start whose
      // only boot stage completed before the mirror saw it would stay in progress for
      // good.
      if (!entry->kivMarkedForDeletion()) entry->handleRuxStagesComplete();
   }
   entry->kivMarkedForDeletionIs(kivMarkedForDeletion());
}

// Returns null for an unknown name. The status is fetched before the entry is detached, so the
// caller still receives it.
Kiv::Ptr<const Stage::InstanceStatus> RuxSm::instStatusDel(const Kiv::Name& name) {
   Kiv::Ptr<KivInstStatus> entry = instStatus_.remove(name);
   if (!entry) return nullptr;
   auto status = entry->notifier();
   entry->kivMarkedForDeletionIs(true);
   entry->ruxSmIs(nullptr);
   entry->hasNotificationActiveIs(false);
   entry->isRegisteredNotifieeIs(false);
   return status;
}

Kiv::Ptr<const Stage::InstanceStatus> RuxSm::instStatusDel(const InstStatusIterator& it) {
   return it ? instStatusDel(it.key()) : nullptr;
}

void RuxSm::instStatusDelAll() {
   std::vector<Kiv::Name> names;
   // Names are collected first because instStatusDel() removes from the very map being walked.
   for (auto it = instStatus_.iterator(); it; ++it) names.push_back(it.key());
   for (const Kiv::Name& name : names) instStatusDel(name);
}

// Adds and replaces first, then removes. With A and B mirrored and B and C in the boot status, the
// first loop leaves B alone and inserts C, and the second finds A missing and deletes it. Without
// a boot status the mirror stays as it is.
void RuxSm::doSyncInstStatus() {
   auto status = bootStatus();
   if (!status) return;
   for (auto it = status->instStatusIter(); it; ++it) instStatusIs(it.value());
   std::vector<Kiv::Name> gone;
   for (auto it = instStatus_.iterator(); it; ++it) {
      if (!status->instStatus(it.key())) gone.push_back(it.key());
   }
   for (const Kiv::Name& name : gone) instStatusDel(name);
}

void RuxSm::doSyncInstStatus(const Kiv::Name& name) {
   auto status = bootStatus();
   if (!status) return;
   if (auto entry = status->instStatus(name)) instStatusIs(entry);
   else instStatusDel(name);
}

void RuxSm::handleInitialized() {
   ruxTextTrace(__PRETTY_FUNCTION__, __FILE__, __LINE__, __PRETTY_FUNCTION__);
   // Must be set before the loop, or every evaluation below would return at the initialized()
   // test.
   initialized_ = true;
   // A copy of the entries keeps each one alive and the walk valid even if an evaluation leads to
   // a change of the map.
   std::vector<Kiv::Ptr<KivInstStatus>> entries;
   for (auto it = instStatus_.iterator(); it; ++it) entries.push_back(it.value());
   for (auto& entry : entries) entry->handleRuxStagesComplete();
}

} // namespace Stp
