// A timer reactor for tests: records the time of every expiry that reaches it and runs an
// optional action there. With `deferring` it offers each expiry to the framework first,
// as the engine's timer reactors do. TimerFixture gives a fresh wheel and an expiry log.
#pragma once
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "brel/TimerWheel.h"
#include "testing/PlatformFixture.h"

namespace Testing {

template <class Base> class TimerProbeOf : public Base {
public:
   explicit TimerProbeOf(std::string name = "", bool deferring = false)
       : name_(std::move(name)), deferring_(deferring) {}

   template <class Notifier> void attach(const Kiv::Ptr<Notifier>& notifier) {
      this->notifierIs(notifier);
      this->isRegisteredNotifieeIs(true);
   }

   void onTime() override {
      if (deferring_ && this->kivOnAttribute(Kiv::TimerNotifiee::timeAttrId)) return;
      if (this->kivMarkedForDeletion()) return;
      maxDepth_ = std::max(maxDepth_, ++depth_);
      firedAt.push_back(Kiv::now());
      if (firedLog) firedLog->push_back(name_);
      try {
         if (action) action(*this);
      } catch (...) {
         --depth_;
         throw;
      }
      --depth_;
   }
   void handleNotification(Kiv::ActivityConfig*) override {
      deliveredIds.push_back(this->kivPendingAttributeIdTake());
      onTime();
   }

   void onNotificationException(const std::exception& e) override {
      exceptions.push_back(e.what());
   }

   const std::string& name() const { return name_; }
   // More than 1 means onTime ran inside its own onTime.
   int maxDepth() const { return maxDepth_; }

   std::vector<Kiv::Seconds> firedAt;
   std::vector<Kiv::AttributeId> deliveredIds;
   std::vector<std::string> exceptions;
   std::vector<std::string>* firedLog = nullptr;
   std::function<void(TimerProbeOf&)> action;

private:
   std::string name_;
   bool deferring_;
   int depth_ = 0;
   int maxDepth_ = 0;
};

using TimerProbe = TimerProbeOf<Brel::TimerWheel::NotifieeConst>;
using ClockProbe = TimerProbeOf<Kiv::Clock::NotifieeConst>;

inline Kiv::Ptr<Brel::TimerWheel> newTestWheel() {
   // The supervisor's parameters.
   return Kiv::make<Brel::TimerWheel>(nullptr, Kiv::activityManager()->clock(), 50, 2000, false,
                                      1024);
}

class TimerFixture : public PlatformFixture {
protected:
   // Also called by table-driven tests to start each row afresh.
   void SetUp() override {
      PlatformFixture::SetUp();
      wheel = newTestWheel();
      start = now();
      log.clear();
   }

   // A timer on the wheel whose expiries go to `log` under `name`.
   Kiv::Ptr<TimerProbe> timer(const std::string& name, bool deferring = false) {
      auto t = Kiv::make<TimerProbe>(name, deferring);
      t->attach(wheel);
      t->firedLog = &log;
      return t;
   }

   Kiv::Ptr<Brel::TimerWheel> wheel;
   Kiv::Seconds start = 0;
   std::vector<std::string> log;
};

} // namespace Testing
