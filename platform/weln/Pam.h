// The packet access of one interface: where its BPDUs arrive and leave.
//
// Arrival is told through `readableCount`: it goes up, and tells the notifiees, on a turn
// of the activity loop while frames wait, never from inside rxPkt(). A reader takes one
// frame per notification with rxPkt(), which answers null when none waits, and relies on
// being told again while frames remain. A host puts a capture socket behind this
// interface (its epoll reader raises the count); FramePam is a frame queue.
#pragma once
#include "kiv/Entity.h"
#include "weln/Pkt.h"

namespace Weln {

class Pam : public Kiv::Entity {
public:
   typedef Kiv::Ptr<Pam> Ptr;

   class NotifieeConst : public Kiv::Entity::NotifieeConst {
   public:
      virtual void onReadableCount() {}
   };
   class Notifiee : public NotifieeConst {};

   static constexpr Kiv::AttributeId readableCountAttrId = 4;

   explicit Pam(const Kiv::Name& name = Kiv::Name()) : Kiv::Entity(name) {}
   const char* fwkType() const override { return "Weln::Pam"; }

   // How often frames were found waiting.
   U32 readableCount() const { return readableCount_; }

   // The next received frame, or null when none waits.
   virtual Pkt::Ptr rxPkt() { return nullptr; }
   // Queues one complete Ethernet frame for transmission on the interface.
   virtual void txPktIs(const Pkt::Ptr& pkt) = 0;

protected:
   // Frames wait: raises the count and tells the notifiees. Only from the activity loop.
   void readableCountInc();

private:
   U32 readableCount_ = 0;
};

} // namespace Weln
