/*
 * Turns clock expiries into short slices of backlog work. The notifiee's handleNotification leads
 * through onTime to handleClockTime, which runs the derived class's processBacklog once and
 * re-arms the same notifiee while work remains. The base owns the notifiee by reference and the
 * notifiee points back without one, so the destructor and clockDel clear that pointer. A zombie
 * mark set on the base is carried over to the notifiee.
 */
#include "brel/CodefBase.h"

#include <algorithm>

namespace Brel {

CodefBase::KivClock::KivClock(const Kiv::Ptr<const Kiv::Clock>& clock, CodefBase* codefBase)
    : codefBase_(codefBase) {
   notifierIs(clock);
   isRegisteredNotifieeIs(true);
}

CodefBase::KivClock::~KivClock() { kivDoZombieReactors(true); }

void CodefBase::KivClock::onTime() {
   if (kivOnAttribute(Kiv::Clock::timeAttrId)) return;
   if (!kivMarkedForDeletion() && codefBase_) codefBase_->handleClockTime();
}

void CodefBase::KivClock::handleNotification(Kiv::ActivityConfig* activity) {
   Kiv::AttributeId id = kivPendingAttributeIdTake();
   if (id == Kiv::Clock::timeAttrId) {
      onTime();
   } else if (id == Kiv::wholeEntityAttributeId || id == Kiv::wholeEntityCollectionsAttributeId) {
      onTime();
      redispatch(kivActivitySmFor(nullptr).ptr());
      handleDefault(activity, id, false);
   } else {
      handleDefault(activity, id, true);
   }
}

void CodefBase::KivClock::kivDoZombieReactors(bool marked) {
   if (marked == kivMarkedForDeletion()) return;
   if (notifierRaw()) hasNotificationActiveIs(!marked);
   kivMarkedForDeletionIs(marked);
}

CodefBase::CodefBase(const Kiv::Ptr<const Kiv::Clock>& clock) {
   if (clock) clock_ = newClock(clock);
}

CodefBase::~CodefBase() {
   if (clock_) {
      clock_->kivDoZombieReactors(true);
      clock_->codefBaseIs(nullptr);
   }
}

Kiv::Ptr<CodefBase::KivClock> CodefBase::newClock(const Kiv::Ptr<const Kiv::Clock>& clock) {
   auto reactor = Kiv::adopt(new KivClock(clock, this));
   reactor->hasNotificationActiveIs(true);
   return reactor;
}

void CodefBase::kivDoZombieReactors(bool marked) {
   if (marked == kivMarkedForDeletion()) return;
   if (clock_) clock_->kivDoZombieReactors(marked);
   kivMarkedForDeletionIs(marked);
}

void CodefBase::hasNotificationActiveIs(bool active) {
   // Passed on even when this base's own flag already reads so: its clock notifiee is
   // switched on from the start, before the base ever is.
   PtrInterface::hasNotificationActiveIs(active);
   if (clock_) clock_->hasNotificationActiveIs(active);
}

Kiv::Ptr<const Kiv::Clock> CodefBase::clock() const {
   return clock_ ? clock_->notifier() : Kiv::Ptr<const Kiv::Clock>();
}

Kiv::Clock::NotifieeConst* CodefBase::clockNotifiee() const { return clock_.ptr(); }

Kiv::Ptr<const Kiv::Clock> CodefBase::clockDel() {
   if (!clock_) return nullptr;
   // The member is given up before the notifiee is shut down, and the local reference keeps the
   // notifiee alive until its clock has been read for the return.
   Kiv::Ptr<KivClock> old = std::move(clock_);
   old->kivDoZombieReactors(true);
   old->codefBaseIs(nullptr);
   old->hasNotificationActiveIs(false);
   return old->notifier();
}

void CodefBase::clockIs(const Kiv::Ptr<const Kiv::Clock>& clock) {
   if (!clock) {
      clockDel();
      return;
   }
   if (!clock_) {
      clock_ = newClock(clock);
   } else if (clock_->notifierRaw() != clock.ptr()) {
      clock_->notifierIs(clock);
      clock_->isRegisteredNotifieeIs(true);
   }
   // Copying the base's mark to a newly built notifiee keeps a clock given to a marked base from
   // starting runs.
   clock_->kivDoZombieReactors(kivMarkedForDeletion());
}

void CodefBase::handleClockTime() {
   if (kivMarkedForDeletion() || !clock_) return;
   // processBacklog is derived code that may release the last other reference to this base or call
   // clockDel; the local references keep base and clock usable until the run is booked.
   Kiv::Ptr<CodefBase> keep(this);
   Kiv::Ptr<const Kiv::Clock> clock = clock_->notifier();
   const Kiv::Seconds start = clock->now();
   dispatchCountInc(1);
   updatesProcessedInc(processBacklog(start));
   const Kiv::Seconds end = clock->now();
   // A clock that steps back, say from 5.0 to 4.9, adds 0 rather than a negative time.
   timeUsedInc(std::max(0.0, end - start));
   if (backlogSize() == 0 || !clock_) return;
   // Come back after a pause, unless the backlog's owner already asked for earlier.
   yieldBeforeFinishingCountInc(1);
   // With a run ending at 20.03 and a quantum of 0.01, a timeMin of 20.05 is pulled in to 20.04,
   // while 20.035 stays.
   const Kiv::Seconds resume = end + backlogQuantum_;
   if (clock_->timeMin() > resume) clock_->timeMinIs(resume);
}

} // namespace Brel
