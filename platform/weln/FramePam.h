// A packet access over a frame queue, for the simulator and the tests: what a capture
// socket does, without the socket. Frames handed to rxPktEnqueue wait, at most
// `capacity` of them (further ones are dropped and counted, like a full socket buffer);
// a turn of the activity loop after each arrival, and after each frame taken while more
// wait, raises readableCount. Frames sent go to the transmit sink, or are kept.
#pragma once
#include <deque>
#include <functional>
#include <vector>

#include "kiv/Clock.h"
#include "weln/Pam.h"

namespace Weln {

class FramePam : public Pam {
public:
   typedef Kiv::Ptr<FramePam> Ptr;
   typedef std::function<void(const Pkt::Ptr&)> TxSink;

   static constexpr size_t defaultCapacity = 1024;

   explicit FramePam(const Kiv::Name& name = Kiv::Name(), size_t capacity = defaultCapacity);
   ~FramePam() override;
   const char* fwkType() const override { return "Weln::FramePam"; }

   // A frame arrives; the readers hear of it on the loop's next turn.
   void rxPktEnqueue(const Pkt::Ptr& pkt);
   size_t rxQueued() const { return rx_.size(); }
   size_t capacity() const { return capacity_; }
   // Frames that found the queue full.
   U64 rxDropped() const { return rxDropped_; }
   Pkt::Ptr rxPkt() override;

   void txPktIs(const Pkt::Ptr& pkt) override;
   // Where sent frames go; without a sink they are kept in txPkts.
   void txSinkIs(TxSink sink) { txSink_ = std::move(sink); }
   const std::vector<Pkt::Ptr>& txPkts() const { return txPkts_; }
   void txPktsDelAll() { txPkts_.clear(); }
   U64 txCount() const { return txCount_; }

private:
   class ReadableTurn;
   friend class ReadableTurn;
   void readableTurnIs();
   void handleReadableTurn();

   std::deque<Pkt::Ptr> rx_;
   size_t capacity_;
   U64 rxDropped_ = 0;
   TxSink txSink_;
   std::vector<Pkt::Ptr> txPkts_;
   U64 txCount_ = 0;
   Kiv::Ptr<ReadableTurn> readableTurn_;
};

} // namespace Weln
