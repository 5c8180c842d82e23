// Named entities with typed attributes. Setters (generated from the model tables)
// store a value and, only when it changed, notify the registered notifiees of that
// attribute synchronously, in registration order, over a snapshot of the list: a
// notifiee removed meanwhile is skipped, and a notifiee's exception goes to its
// exception hook while the walk goes on.
#pragma once
#include <vector>

#include "kiv/Notifiee.h"
#include "kiv/String.h"

namespace Kiv {

class Entity : public PtrInterface {
public:
   class NotifieeConst : public PtrInterface::NotifieeConst {
   public:
      virtual void onParent() {}
      virtual void onVersion() {}
      virtual void onIsNondestructing() {}
   };
   class Notifiee : public NotifieeConst {};

   // Ids of the attributes every entity has; the model's own attributes follow.
   static constexpr AttributeId parentAttrId = 1;
   static constexpr AttributeId versionAttrId = 2;
   static constexpr AttributeId isNondestructingAttrId = 3;

   explicit Entity(const Name& name) : name_(name) {}
   ~Entity() override;

   // The registered type name ("Stp::MstiPortStatus").
   virtual const char* fwkType() const { return "Kiv::Entity"; }

   const Name& name() const { return name_; }
   Entity* parent() const { return parent_; }
   void parentIs(Entity* parent) { parent_ = parent; }
   bool isNondestructing() const { return isNondestructing_; }
   void isNondestructingIs(bool v);

   void kivNotifieeIs(PtrInterface::NotifieeConst* notifiee, bool registered) override;
   size_t notifieeCount() const { return notifiees_.size(); }

protected:
   // Calls `f(n)` for every registered notifiee of type N.
   template <class N, class F> void kivNotify(F&& f) const {
      if (notifiees_.empty()) return;
      if (notifiees_.size() == 1) {
         Ptr<PtrInterface::NotifieeConst> keep(notifiees_.front());
         deliver<N>(keep.ptr(), f);
         return;
      }
      std::vector<Ptr<PtrInterface::NotifieeConst>> snapshot(notifiees_.begin(), notifiees_.end());
      for (auto& n : snapshot) deliver<N>(n.ptr(), f);
   }

private:
   template <class N, class F> void deliver(PtrInterface::NotifieeConst* n, F& f) const {
      if (!n->isRegisteredNotifiee() || n->notifierRaw() != this) return;
      N* typed = n->template kivCast<N>();
      if (!typed) return;
      try {
         f(typed);
      } catch (const std::exception& e) {
         n->onNotificationException(e);
      }
   }

   Name name_;
   Entity* parent_ = nullptr;
   bool isNondestructing_ = false;
   std::vector<PtrInterface::NotifieeConst*> notifiees_;
};

} // namespace Kiv
