// The notifiee (reactor) base: attachment to a notifier, registration, and the offer
// to defer a notification to the activity loop.
#pragma once
#include <exception>

#include "kiv/Ptr.h"

namespace Kiv {

class Entity;

// Attribute identifiers: positive per attribute; the whole-entity forms are -1 (all
// attributes) and -2 (all attributes, keyed ones in their whole-collection form).
typedef S32 AttributeId;
constexpr AttributeId wholeEntityAttributeId = -1;
constexpr AttributeId wholeEntityCollectionsAttributeId = -2;

// A set of attributes: bit n for attribute n up to 62, bit 63 for every later one. A
// notification that names no attribute (id 0, the whole-entity forms) reaches every set.
typedef U64 AttributeMask;
constexpr AttributeMask allAttributes = ~AttributeMask(0);
constexpr AttributeMask attributeBit(AttributeId id) {
   return AttributeMask(1) << (id >= 1 && id <= 62 ? id : 63);
}
constexpr bool attributeIn(AttributeMask attributes, AttributeId id) {
   return id <= 0 || (attributes & attributeBit(id)) != 0;
}

// Takes a notification slot as a member of the class `Slot` names. `&N::onX` converts
// only when N leaves onX to that class: a class below that declares onX (an override or
// an overload) makes it a member of its own, so `requires { inheritedSlot<...>(&N::onX); }`
// is false for every notifiee that may act on onX.
template <class Slot> constexpr bool inheritedSlot(Slot) { return true; }

class PtrInterface::NotifieeConst : public PtrInterface {
public:
   NotifieeConst() = default;
   ~NotifieeConst() override;

   const PtrInterface* notifierRaw() const { return notifier_.ptr(); }
   Ptr<const PtrInterface> notifierBase() const { return notifier_; }
   // Attaches to another notifier (leaving the old one's list); runs no handler and
   // leaves the notifiee unregistered with the new notifier.
   virtual void notifierIs(const Ptr<const PtrInterface>& notifier);

   bool isRegisteredNotifiee() const { return registered_; }
   void isRegisteredNotifieeIs(bool registered);

   // Switching off leaves the notifier's list and remembers whether it was on it;
   // switching on registers again only when it was.
   void hasNotificationActiveIs(bool active) override;

   // Offered by every deferring entry point. True means the notification was queued and
   // will arrive later through handleNotification; a keyed entry passes its pending-key
   // count, which is incremented on each deferral.
   bool kivOnAttribute(AttributeId id, U8* pendingKeyCount = nullptr) {
      // Every delivery asks; deferral is rare, so the answer is read inline.
      if (!deferring_) [[likely]]
         return false;
      return kivDefer(id, pendingKeyCount);
   }
   AttributeId kivPendingAttributeId() const { return pendingAttributeId_; }
   AttributeId kivPendingAttributeIdTake() {
      AttributeId id = pendingAttributeId_;
      pendingAttributeId_ = 0;
      return id;
   }
   bool kivDelivering() const { return delivering_; }

   // Deferred delivery, from the activity loop.
   virtual void handleNotification(ActivityConfig* activity);
   virtual void redispatch(ActivitySm* actsm);
   virtual void handleDefault(ActivityConfig* activity, AttributeId id, bool unhandled);

   // An exception raised by this notifiee's handler during a notification walk.
   virtual void onNotificationException(const std::exception& e);
   // Every handler's catch: reports an assertion (see caughtAssertionHandlerIs), then hands
   // the exception to onNotificationException.
   void kivHandlerThrew(const std::exception& e);

   // This notifiee as an N, or null. A notifier asks for the same type on every
   // notification, so the last type that answered is kept, as a byte: the walk pays for
   // dynamic_cast once per notifiee, not once per notification. It is kept only where
   // the static conversion gives the same object, so that a kept answer is the cast's.
   template <class N> [[gnu::always_inline]] N* kivCast() {
      if (castTag_ == castTagOf<N>) [[likely]]
         return static_cast<N*>(this);
      return kivCastAsked<N>();
   }

   // A notifiee that only holds its notifier and hears none of its notifications: an
   // entity counts it among its notifiees but never walks it.
   bool kivHearsNothing() const { return hearsNothing_; }

   // The attributes whose notifications can reach this notifiee (all unless said): an
   // entity walks it only for those, so that a notification costs nothing for notifiees
   // whose slot for it does nothing. Said right after construction: a registered notifiee
   // leaves its notifier's list and joins it again, last, as the newest it still is.
   void kivInterestIs(AttributeMask attributes);
   AttributeMask kivInterest() const { return interestMask(interest_); }
   bool kivHears(AttributeId id) const { return interest_ == 0 || attributeIn(kivInterest(), id); }

   // Called by the activity loop around a deferred delivery.
   void kivDeliver(ActivityConfig* activity);
   void kivDropPending() {
      pendingAttributeId_ = 0;
      queued_ = false;
   }

   // Whether this is an entity's notifiee (Kiv::Entity::NotifieeConst) or a timer
   // (Kiv::TimerNotifiee), as a dynamic_cast would answer, also while either part is made
   // or torn down; a notifier asks on every registration, so it is a flag, not a cast.
   bool kivIsEntityNotifiee() const { return entityNotifiee_; }
   bool kivIsTimerNotifiee() const { return timerNotifiee_; }

protected:
   // Before the first registration.
   void kivHearsNothingIs() { hearsNothing_ = true; }
   U16 kivHolderDistance() const { return holderDistance_; }
   void kivHolderDistanceIs(U16 distance) { holderDistance_ = distance; }
   // Said by the derived part's constructor, and unsaid at the end of its destructor.
   void kivIsEntityNotifieeIs(bool is) { entityNotifiee_ = is; }
   void kivIsTimerNotifieeIs(bool is) { timerNotifiee_ = is; }
   // Registers again when notification is next switched on.
   void kivRegisterWhenActiveIs() { registeredWhenActive_ = true; }
   // Said by the constructor of an entity's own notifiee class: the cast that entity's
   // notifications ask for is known, and a new notifiee's first one needs no dynamic_cast.
   template <class N> void kivCastIs(N* self) {
      const U8 tag = castTagOf<N>;
      castTag_ = tag != 0 && self == static_cast<N*>(this) ? tag : noCastTag;
   }

private:
   friend class Entity;
   friend class ActivityManager;
   bool kivDefer(AttributeId id, U8* pendingKeyCount);
   // The activity manager's deferAllNotifications, kept where kivOnAttribute reads it;
   // only the manager's setter writes it.
   static void kivDeferringIs(bool deferring) { deferring_ = deferring; }
   static inline bool deferring_ = false;
   // A small number per type asked for, 0 for none (also before it is given, and past
   // the 254th type): what castTag_ keeps, or noCastTag, which no type has.
   static constexpr U8 noCastTag = 255;
   template <class N> [[gnu::noinline]] N* kivCastAsked() {
      const U8 tag = castTagOf<N>;
      N* typed = dynamic_cast<N*>(this);
      castTag_ = typed && tag != 0 && typed == static_cast<N*>(this) ? tag : noCastTag;
      return typed;
   }
   static U8 nextCastTag();
   template <class N> static inline const U8 castTagOf = nextCastTag();
   // The registration order wraps below 2^24 (Entity renumbers), leaving a byte beside it.
   static constexpr U32 registrationSeqMax = (U32(1) << 24) - 1;

   // The distinct interests in use, each kept once so that a notifiee holds a byte: 0 is
   // every attribute, and so is an interest the table has no room left for.
   static AttributeMask interestMask(U8 interest) { return interests_[interest]; }
   static U8 interestIndex(AttributeMask attributes);
   static inline AttributeMask interests_[256] = {allAttributes};
   static inline unsigned interestCount_ = 1;

   // Attribute ids are small (the whole-entity forms are -1 and -2); kept short, first, in
   // the bytes the base leaves.
   S16 pendingAttributeId_ = 0;
   Ptr<const PtrInterface> notifier_;
   // The interest (interests_), and the registration order among the entity's notifiees
   // where it keeps them in several lists (Kiv::Entity).
   U32 registrationSeq_ : 24 = 0;
   U8 interest_ = 0;
   U8 castTag_ = noCastTag;
   bool registered_ : 1 = false;
   bool registeredWhenActive_ : 1 = false;
   bool queued_ : 1 = false;
   bool delivering_ : 1 = false;
   bool hearsNothing_ : 1 = false;
   // Counted by its entity notifier while it hears nothing (Kiv::Entity).
   bool counted_ : 1 = false;
   bool entityNotifiee_ : 1 = false;
   bool timerNotifiee_ : 1 = false;
   // From the object this one lies in to this one, for a notifiee made inside its holder
   // that finds it by place (0: none said).
   U16 holderDistance_ = 0;
};
static_assert(sizeof(PtrInterface::NotifieeConst) == 32);

class PtrInterface::Notifiee : public PtrInterface::NotifieeConst {};

} // namespace Kiv
