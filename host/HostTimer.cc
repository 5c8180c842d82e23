/*
 * Ties a callback to the activity manager's clock through a reference-counted notifiee, which can
 * outlive its HostTimer; setting the notifiee's earliest time is what arms and disarms it.
 */
#include "host/HostTimer.h"

#include "kiv/Activity.h"

namespace Host {

class HostTimer::Reactor : public Kiv::Clock::NotifieeConst {
public:
   explicit Reactor(std::function<void()> onTime) : onTime_(std::move(onTime)) {
      notifierIs(Kiv::Ptr<const Kiv::Clock>(Kiv::activityManager()->clock()));
      isRegisteredNotifieeIs(true);
   }
   ~Reactor() override { isRegisteredNotifieeIs(false); }
   void onTime() override {
      // After forget there is no function left, so an expiry that still arrives does nothing.
      if (onTime_) onTime_();
   }
   void forget() { onTime_ = nullptr; }

private:
   std::function<void()> onTime_;
};

HostTimer::HostTimer(std::function<void()> onTime)
    : reactor_(Kiv::adopt(new Reactor(std::move(onTime)))) {}

HostTimer::~HostTimer() {
   // The clock's queue may hold the reactor a little longer: it must call nothing then.
   reactor_->forget();
   reactor_->timeMinIs(Kiv::infiniteSeconds);
}

void HostTimer::timeIs(Kiv::Seconds time) { reactor_->timeMinIs(time); }

Kiv::Seconds HostTimer::time() const { return reactor_->timeMin(); }

} // namespace Host
