// The coalescing deferral base: a derived class collects pending work in a backlog of its
// own and sets the base's clock notifiee (`clockNotifiee()->timeMinIs(t)`) when the
// backlog goes from empty to non-empty. When the clock reaches that time the base starts
// a processing run: it calls `processBacklog` with the run's start time, and as long as
// `backlogSize()` is not 0 afterwards it runs again after a pause of one backlog quantum,
// so a long backlog is worked off in slices with the activity loop free in between.
#pragma once
#include "kiv/Activity.h"

namespace Brel {

class CodefBase : public Kiv::PtrInterface {
public:
   class KivClock;

   // Builds the clock notifiee when `clock` is not null; backlog quantum 0.01 s.
   explicit CodefBase(const Kiv::Ptr<const Kiv::Clock>& clock);
   ~CodefBase() override;

   // The work still pending, and one slice of working it off: handle entries until done
   // or until the clock reaches `startTime` + backlogQuantum; return how many were handled.
   virtual U64 backlogSize() const = 0;
   virtual U64 processBacklog(const Kiv::Seconds& startTime) = 0;

   Kiv::Seconds backlogQuantum() const { return backlogQuantum_; }
   virtual void backlogQuantumIs(Kiv::Seconds quantum) { backlogQuantum_ = quantum; }

   // Statistics. updatesSeen is counted by the derived class; runs count the others.
   U64 updatesSeen() const { return updatesSeen_; }
   U64 updatesProcessed() const { return updatesProcessed_; }
   Kiv::Seconds timeUsed() const { return timeUsed_; }
   U64 dispatchCount() const { return dispatchCount_; }
   U64 yieldBeforeFinishingCount() const { return yieldBeforeFinishingCount_; }
   virtual void updatesSeenInc(U64 n) { updatesSeen_ += n; }
   virtual void updatesProcessedInc(U64 n) { updatesProcessed_ += n; }
   virtual void timeUsedInc(Kiv::Seconds s) { timeUsed_ += s; }
   virtual void dispatchCountInc(U64 n) { dispatchCount_ += n; }
   virtual void yieldBeforeFinishingCountInc(U64 n) { yieldBeforeFinishingCount_ += n; }

   // Marking switches the clock notifiee off, so a marked base starts no run.
   virtual void kivDoZombieReactors(bool marked);
   void hasNotificationActiveIs(bool active) override;

   Kiv::Ptr<const Kiv::Clock> clock() const;
   // Null when there is no clock.
   Kiv::Clock::NotifieeConst* clockNotifiee() const;
   // Detaches the clock notifiee and returns the clock it watched.
   virtual Kiv::Ptr<const Kiv::Clock> clockDel();
   // The same clock changes nothing; null drops the notifiee; another clock re-points it.
   virtual void clockIs(const Kiv::Ptr<const Kiv::Clock>& clock);

   virtual void updatesSeenIs(U64 v) { updatesSeen_ = v; }
   virtual void updatesProcessedIs(U64 v) { updatesProcessed_ = v; }
   virtual void timeUsedIs(Kiv::Seconds v) { timeUsed_ = v; }
   virtual void dispatchCountIs(U64 v) { dispatchCount_ = v; }
   virtual void yieldBeforeFinishingCountIs(U64 v) { yieldBeforeFinishingCount_ = v; }

   // Always the host's default activity.
   Kiv::Ptr<Kiv::ActivityConfig> kivFwkActivity() const { return nullptr; }

   // One processing run, started by the clock notifiee.
   void handleClockTime();

private:
   Kiv::Ptr<KivClock> newClock(const Kiv::Ptr<const Kiv::Clock>& clock);

   Kiv::Ptr<KivClock> clock_;
   Kiv::Seconds backlogQuantum_ = 0.01;
   U64 updatesSeen_ = 0;
   U64 updatesProcessed_ = 0;
   Kiv::Seconds timeUsed_ = 0;
   U64 dispatchCount_ = 0;
   U64 yieldBeforeFinishingCount_ = 0;
};

class CodefBase::KivClock : public Kiv::Clock::NotifieeConst {
public:
   KivClock(const Kiv::Ptr<const Kiv::Clock>& clock, CodefBase* codefBase);
   ~KivClock() override;

   void codefBaseIs(CodefBase* codefBase) { codefBase_ = codefBase; }
   void onTime() override;
   void handleNotification(Kiv::ActivityConfig* activity) override;
   void kivDoZombieReactors(bool marked);

private:
   CodefBase* codefBase_;
};

} // namespace Brel
