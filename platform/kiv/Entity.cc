#include "kiv/Entity.h"

#include <algorithm>

namespace Kiv {

Entity::~Entity() = default;

void Entity::isNondestructingIs(bool v) {
   if (v == isNondestructing_) return;
   isNondestructing_ = v;
   kivNotify<NotifieeConst>([](NotifieeConst* n) { n->onIsNondestructing(); });
}

void Entity::kivNotifieeIs(PtrInterface::NotifieeConst* notifiee, bool registered) {
   auto it = std::find(notifiees_.begin(), notifiees_.end(), notifiee);
   if (registered) {
      if (it == notifiees_.end()) notifiees_.push_back(notifiee);
   } else if (it != notifiees_.end()) {
      notifiees_.erase(it);
   }
}

} // namespace Kiv
