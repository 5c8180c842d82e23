/*
 * Implements the notifiee's life on a notifier's list and the optional detour of its notifications
 * through the activity loop. Registration changes go through the notifier's kivNotifieeIs, so
 * registered_ and the notifier's list move together. When deferral is on, kivDefer folds incoming
 * attribute ids into one pending id and queues the notifiee once; the loop later calls kivDeliver,
 * which runs handleNotification, and that takes the pending id and passes it to handleDefault.
 * Exceptions from a deferred handler end in kivHandlerThrew.
 */
#include "kiv/Notifiee.h"

#include <cstdio>
#include <iterator>

#include "kiv/Activity.h"
#include "kiv/Exception.h"

namespace Kiv {

PtrInterface::~PtrInterface() = default;

void PtrInterface::lastReferenceDropped() const {
   if (flags_ & destroyingFlag) return;
   // Set before the delete, so that references taken and dropped by destructors cannot start a
   // second one.
   flags_ |= destroyingFlag;
   references_ = destroyingReferences;
   delete this;
}

void PtrInterface::hasNotificationActiveIs(bool active) {
   if (active) flags_ |= notificationActiveFlag;
   else flags_ &= ~notificationActiveFlag;
}

void PtrInterface::kivMarkedForDeletionIs(bool marked) {
   if (marked) flags_ |= markedForDeletionFlag;
   else flags_ &= ~markedForDeletionFlag;
}

void PtrInterface::kivNotifieeIs(NotifieeConst*, bool) {}

Ptr<ActivitySm> PtrInterface::kivActivitySmFor(const Ptr<ActivityConfig>&) {
   return Ptr<ActivitySm>(activityManager()->defaultActivitySm());
}

U8 PtrInterface::NotifieeConst::nextCastTag() {
   static unsigned given = 0;
   // Tags run from 1 to 254. Once 254 is given, each further type gets 0, which castTag_ does not
   // keep, so its casts go through dynamic_cast every time.
   if (given + 1 == noCastTag) return 0;
   return U8(++given);
}

PtrInterface::NotifieeConst::~NotifieeConst() {
   if (registered_ && notifier_)
      const_cast<PtrInterface*>(notifier_.ptr())->kivNotifieeIs(this, false);
   registered_ = false;
}

void PtrInterface::NotifieeConst::notifierIs(const Ptr<const PtrInterface>& notifier) {
   if (notifier.ptr() == notifier_.ptr()) return;
   // The old notifier must be told while notifier_ still points to it.
   if (registered_ && notifier_) {
      const_cast<PtrInterface*>(notifier_.ptr())->kivNotifieeIs(this, false);
   }
   registered_ = false;
   // Forgotten too, or switching notification on later would register with the new notifier
   // unasked.
   registeredWhenActive_ = false;
   notifier_ = notifier;
}

void PtrInterface::NotifieeConst::isRegisteredNotifieeIs(bool registered) {
   if (registered == registered_ || !notifier_) return;
   registered_ = registered;
   const_cast<PtrInterface*>(notifier_.ptr())->kivNotifieeIs(this, registered);
}

void PtrInterface::NotifieeConst::hasNotificationActiveIs(bool active) {
   // A repeated switch-off must stop here: it would overwrite registeredWhenActive_ with the false
   // left by the first.
   if (active == hasNotificationActive()) return;
   PtrInterface::hasNotificationActiveIs(active);
   if (!active) {
      registeredWhenActive_ = registered_;
      isRegisteredNotifieeIs(false);
   } else if (registeredWhenActive_) {
      isRegisteredNotifieeIs(true);
   }
}

bool PtrInterface::NotifieeConst::kivDefer(AttributeId id, U8* pendingKeyCount) {
   ActivityManager* am = activityManager();
   // A notifiee in its destructor cannot be queued: the queue's reference would outlive it.
   if (!am->deferAllNotifications() || delivering_ || destroying()) return false;
   // Stops at 255, since wrapping to 0 would read as no key pending.
   if (pendingKeyCount && *pendingKeyCount < 255) ++*pendingKeyCount;
   if (pendingAttributeId_ == 0) {
      // Pending ids merge: 5 then 5 stays 5, 5 then 7 becomes -1, and a -2 on either side gives
      // -2, which later ids leave as it is.
      pendingAttributeId_ = static_cast<S16>(id);
   } else if (pendingAttributeId_ != id) {
      // Different attributes pending: the whole entity, in its whole-collection form when
      // either side asked for that (it asks for more than -1 does).
      bool collections = id == wholeEntityCollectionsAttributeId ||
                         pendingAttributeId_ == wholeEntityCollectionsAttributeId;
      pendingAttributeId_ = static_cast<S16>(collections ? wholeEntityCollectionsAttributeId
                                                         : wholeEntityAttributeId);
   }
   if (!queued_) {
      queued_ = true;
      am->defaultActivitySm()->deferredIs(Ptr<NotifieeConst>(this));
   }
   return true;
}

U8 PtrInterface::NotifieeConst::interestIndex(AttributeMask attributes) {
   for (unsigned i = 0; i < interestCount_; ++i) {
      if (interests_[i] == attributes) return U8(i);
   }
   // A full table answers 0, every attribute: the notifiee may be walked needlessly but misses
   // nothing.
   if (interestCount_ == std::size(interests_)) return 0;
   interests_[interestCount_] = attributes;
   return U8(interestCount_++);
}

void PtrInterface::NotifieeConst::kivInterestIs(AttributeMask attributes) {
   const U8 interest = interestIndex(attributes);
   if (interest == interest_) return;
   const bool registered = registered_;
   // Leaves the list under the old interest and joins under the new one; a notifiee that was not
   // registered stays so.
   isRegisteredNotifieeIs(false);
   interest_ = interest;
   isRegisteredNotifieeIs(registered);
}

void PtrInterface::NotifieeConst::handleNotification(ActivityConfig* activity) {
   handleDefault(activity, kivPendingAttributeIdTake(), true);
}

void PtrInterface::NotifieeConst::redispatch(ActivitySm*) {}
void PtrInterface::NotifieeConst::handleDefault(ActivityConfig*, AttributeId, bool) {}

void PtrInterface::NotifieeConst::onNotificationException(const std::exception& e) {
   fprintf(stderr, "notifiee %p: exception in notification: %s\n", (void*)this, e.what());
}

void PtrInterface::NotifieeConst::kivHandlerThrew(const std::exception& e) {
   // Reported first, so an override of onNotificationException cannot suppress it.
   if (auto* failure = dynamic_cast<const AssertionFailure*>(&e)) assertionCaught(*failure);
   onNotificationException(e);
}

void PtrInterface::NotifieeConst::kivDeliver(ActivityConfig* activity) {
   // Cleared even when nothing is delivered, so that the next deferral queues the notifiee again.
   queued_ = false;
   if (kivMarkedForDeletion() || pendingAttributeId_ == 0) {
      pendingAttributeId_ = 0;
      return;
   }
   // Cleared on every way out, so a notifiee whose handler threw can be deferred again.
   struct DeliveringFlag {
      NotifieeConst* n;
      explicit DeliveringFlag(NotifieeConst* notifiee) : n(notifiee) { n->delivering_ = true; }
      ~DeliveringFlag() { n->delivering_ = false; }
   } delivering(this);
   try {
      handleNotification(activity);
   } catch (const std::exception& e) {
      kivHandlerThrew(e);
   }
}

} // namespace Kiv
