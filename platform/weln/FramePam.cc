/*
 * Queues arriving frames and tells readers of them from the activity loop, not from inside the
 * enqueue. An arrival arms a timer, its firing raises readableCount, and taking a frame with rxPkt
 * arms it again while others wait.
 */
#include "weln/FramePam.h"

#include "kiv/Activity.h"

namespace Weln {

void Pam::readableCountInc() {
   // Raised before the notification, so handlers read the new count.
   ++readableCount_;
   kivNotify<NotifieeConst>([](NotifieeConst* n) { n->onReadableCount(); });
}

// A timer at the present time on the activity loop's clock: it fires on the loop's next
// turn, after the caller has returned.
class FramePam::ReadableTurn : public Kiv::Clock::NotifieeConst {
public:
   explicit ReadableTurn(FramePam* pam) : pam_(pam) {
      notifierIs(Kiv::Ptr<const Kiv::Clock>(Kiv::activityManager()->clock()));
      isRegisteredNotifieeIs(true);
   }
   ~ReadableTurn() override { isRegisteredNotifieeIs(false); }
   void pamIs(FramePam* pam) { pam_ = pam; }
   void onTime() override {
      if (pam_) pam_->handleReadableTurn();
   }

private:
   FramePam* pam_;
};

FramePam::FramePam(const Kiv::Name& name, size_t capacity)
    : Pam(name), capacity_(capacity), readableTurn_(Kiv::adopt(new ReadableTurn(this))) {}

FramePam::~FramePam() {
   // The timer object has only a plain pointer back, so that is cleared first; the infinite time
   // then disarms it.
   readableTurn_->pamIs(nullptr);
   readableTurn_->timeMinIs(Kiv::infiniteSeconds);
}

void FramePam::readableTurnIs() {
   // A turn already pending is left alone, so several arrivals before it fires share one
   // notification.
   if (readableTurn_->timeMin() == Kiv::infiniteSeconds) readableTurn_->timeMinIs(Kiv::now());
}

void FramePam::rxPktEnqueue(const Pkt::Ptr& pkt) {
   if (!pkt) return;
   // The newcomer is dropped and the waiting frames keep their order; a capacity of 0 drops every
   // frame.
   if (rx_.size() >= capacity_) {
      ++rxDropped_;
      return;
   }
   rx_.push_back(pkt);
   readableTurnIs();
}

Pkt::Ptr FramePam::rxPkt() {
   if (rx_.empty()) return nullptr;
   Pkt::Ptr pkt = std::move(rx_.front());
   rx_.pop_front();
   // Armed again so that a reader taking one frame per notification still gets through the queue.
   if (!rx_.empty()) readableTurnIs();
   return pkt;
}

void FramePam::handleReadableTurn() {
   // The queue may have been emptied since the timer was armed.
   if (!rx_.empty()) readableCountInc();
}

void FramePam::txPktIs(const Pkt::Ptr& pkt) {
   if (!pkt) return;
   // Counted before the sink runs, so a sink that reads txCount finds this frame included.
   ++txCount_;
   if (txSink_) txSink_(pkt);
   else txPkts_.push_back(pkt);
}

} // namespace Weln
