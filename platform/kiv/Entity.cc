#include "kiv/Entity.h"

namespace Kiv {

Entity::~Entity() = default;

void Entity::isNondestructingIs(bool v) {
   if (v == isNondestructing_) return;
   isNondestructing_ = v;
   kivNotify<NotifieeConst>([](NotifieeConst* n) { n->onIsNondestructing(); });
}

void Entity::walkStarted(NotifyWalk* walk) const { walks_ = walk; }
void Entity::walkEnded(NotifyWalk* outer) const { walks_ = outer; }

Entity::NotifieeConst::~NotifieeConst() { isRegisteredNotifieeIs(false); }

void Entity::kivNotifieeIs(PtrInterface::NotifieeConst* notifiee, bool registered) {
   // Only an entity's own notifiees have slots a walk could call; the others are counted.
   auto* n = dynamic_cast<NotifieeConst*>(notifiee);
   if (!n || notifiee->kivHearsNothing()) {
      if (registered == notifiee->counted_) return;
      notifiee->counted_ = registered;
      if (registered) ++notifieeCount_;
      else --notifieeCount_;
      return;
   }
   if (registered == listed(n)) return;
   if (registered) {
      n->prevNotifiee_ = lastNotifiee_;
      n->nextNotifiee_ = nullptr;
      if (lastNotifiee_) lastNotifiee_->nextNotifiee_ = n;
      else firstNotifiee_ = n;
      lastNotifiee_ = n;
      ++notifieeCount_;
      return;
   }
   for (NotifyWalk* w = walks_; w; w = w->outer) {
      if (w->next == n) w->next = n == w->last ? nullptr : n->nextNotifiee_;
      if (w->last == n) w->last = n->prevNotifiee_;
   }
   NotifieeConst* prev = n->prevNotifiee_;
   NotifieeConst* next = n->nextNotifiee_;
   (prev ? prev->nextNotifiee_ : firstNotifiee_) = next;
   (next ? next->prevNotifiee_ : lastNotifiee_) = prev;
   n->prevNotifiee_ = nullptr;
   n->nextNotifiee_ = nullptr;
   --notifieeCount_;
}

} // namespace Kiv
