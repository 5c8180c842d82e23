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

void Entity::kivNotifieeIs(PtrInterface::NotifieeConst* notifiee, bool registered) {
   if (registered == listed(notifiee)) return;
   if (registered) {
      notifiee->prevNotifiee_ = lastNotifiee_;
      notifiee->nextNotifiee_ = nullptr;
      if (lastNotifiee_) lastNotifiee_->nextNotifiee_ = notifiee;
      else firstNotifiee_ = notifiee;
      lastNotifiee_ = notifiee;
      ++notifieeCount_;
      return;
   }
   for (NotifyWalk* w = walks_; w; w = w->outer) {
      if (w->next == notifiee) w->next = notifiee == w->last ? nullptr : notifiee->nextNotifiee_;
      if (w->last == notifiee) w->last = notifiee->prevNotifiee_;
   }
   PtrInterface::NotifieeConst* prev = notifiee->prevNotifiee_;
   PtrInterface::NotifieeConst* next = notifiee->nextNotifiee_;
   (prev ? prev->nextNotifiee_ : firstNotifiee_) = next;
   (next ? next->prevNotifiee_ : lastNotifiee_) = prev;
   notifiee->prevNotifiee_ = nullptr;
   notifiee->nextNotifiee_ = nullptr;
   --notifieeCount_;
}

} // namespace Kiv
