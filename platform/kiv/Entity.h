// Named entities with typed attributes. Setters (generated from the model tables)
// store a value and, only when it changed, notify the registered notifiees of that
// attribute synchronously, in registration order, as the list stood when the walk began:
// a notifiee removed meanwhile is skipped, one registered meanwhile waits for the next
// walk, and a notifiee's exception goes to its exception hook while the walk goes on.
#pragma once
#include <vector>

#include "kiv/Notifiee.h"
#include "kiv/String.h"

namespace Kiv {

class Entity : public PtrInterface {
public:
   class NotifieeConst : public PtrInterface::NotifieeConst {
   public:
      // Leaves the list while its links are still there.
      ~NotifieeConst() override;
      virtual void onParent() {}
      virtual void onVersion() {}
      virtual void onIsNondestructing() {}

   private:
      friend class Entity;
      // The entity's list of registered notifiees runs through its notifiees, so joining
      // and leaving it take constant time.
      NotifieeConst* prevNotifiee_ = nullptr;
      NotifieeConst* nextNotifiee_ = nullptr;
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
   size_t notifieeCount() const { return notifieeCount_; }

protected:
   // Calls `f(n)` for every registered notifiee of type N.
   template <class N, class F> void kivNotify(F&& f) const {
      if (!firstNotifiee_) return;
      NotifyWalk walk(this);
      while (NotifieeConst* n = walk.next) {
         walk.next = n == walk.last ? nullptr : n->nextNotifiee_;
         // A notifiee that drops its last reference in its handler lives until it returns.
         Ptr<NotifieeConst> keep(n);
         deliver<N>(n, f);
      }
   }

private:
   // A walk in progress: the notifiee it reaches next and the last one it will reach.
   // Leaving the list moves the walks past the leaver, so nothing is copied per walk.
   // Walks nest when a handler sets another attribute of the same entity.
   struct NotifyWalk {
      explicit NotifyWalk(const Entity* e)
          : entity(e), next(e->firstNotifiee_), last(e->lastNotifiee_), outer(e->walks_) {
         e->walkStarted(this);
      }
      ~NotifyWalk() { entity->walkEnded(outer); }
      NotifyWalk(const NotifyWalk&) = delete;
      NotifyWalk& operator=(const NotifyWalk&) = delete;
      const Entity* entity;
      NotifieeConst* next;
      NotifieeConst* last;
      NotifyWalk* outer;
   };

   template <class N, class F> void deliver(NotifieeConst* n, F& f) const {
      if (!n->isRegisteredNotifiee() || n->notifierRaw() != this) return;
      N* typed = n->template kivCast<N>();
      if (!typed) return;
      try {
         f(typed);
      } catch (const std::exception& e) {
         n->onNotificationException(e);
      }
   }

   // Out of line: g++ 12 takes the stack address left in walks_ for a dangling one.
   void walkStarted(NotifyWalk* walk) const;
   void walkEnded(NotifyWalk* outer) const;
   bool listed(const NotifieeConst* n) const { return n->prevNotifiee_ || firstNotifiee_ == n; }

   Name name_;
   Entity* parent_ = nullptr;
   NotifieeConst* firstNotifiee_ = nullptr;
   NotifieeConst* lastNotifiee_ = nullptr;
   mutable NotifyWalk* walks_ = nullptr;
   U32 notifieeCount_ = 0;
   bool isNondestructing_ = false;
};

} // namespace Kiv
