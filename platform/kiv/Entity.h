// Named entities with typed attributes. Setters (generated from the model tables)
// store a value and, only when it changed, notify the registered notifiees of that
// attribute synchronously, in registration order, as the list stood when the walk began:
// a notifiee removed meanwhile is skipped, one registered meanwhile waits for the next
// walk, and a notifiee's exception goes to its exception hook while the walk goes on.
// A notifiee whose interest leaves the attribute out (its slot for it does nothing) is
// not called; an entity with many notifiees keeps them in one list per interest, so
// that such a notifiee is not even visited.
#pragma once
#include <vector>

#include "kiv/Collections.h"
#include "kiv/Notifiee.h"
#include "kiv/String.h"

namespace Kiv {

class Entity : public PtrInterface {
public:
   class NotifieeConst : public PtrInterface::NotifieeConst {
   public:
      NotifieeConst() { kivIsEntityNotifieeIs(true); }
      // Leaves the list while its links are still there.
      ~NotifieeConst() override;
      virtual void onParent() {}
      virtual void onVersion() {}
      virtual void onIsNondestructing() {}

      // The attributes, of those whose slots this class declares, whose slots `N` (a class
      // derived from this one) declares again; each model entity's notifiee adds its own.
      // An attribute left out reaches only this class's slot, which does nothing.
      template <class N> static constexpr AttributeMask kivSlotsOf() {
         AttributeMask heard = 0;
         // clang-format off
         if constexpr (!requires { inheritedSlot<void (NotifieeConst::*)()>(&N::onParent); }) {
            heard |= attributeBit(parentAttrId);
         }
         if constexpr (!requires { inheritedSlot<void (NotifieeConst::*)()>(&N::onVersion); }) {
            heard |= attributeBit(versionAttrId);
         }
         if constexpr (!requires {
                          inheritedSlot<void (NotifieeConst::*)()>(&N::onIsNondestructing);
                       }) {
            heard |= attributeBit(isNondestructingAttrId);
         }
         // clang-format on
         return heard;
      }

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

   explicit Entity(const Name& name)
       : nameOrderPrefix_(hashOrderPrefix(HashOrderKey<Name>::hashOf(name))), name_(name) {}
   ~Entity() override;

   // The registered type name ("Stp::MstiPortStatus").
   virtual const char* fwkType() const { return "Kiv::Entity"; }

   const Name& name() const { return name_; }
   // The first 16 bits of the name's place in a hashed order (Kiv::NameMap): a search
   // compares them before it hashes the name.
   U16 kivNameOrderPrefix() const { return nameOrderPrefix_; }
   Entity* parent() const { return parent_; }
   void parentIs(Entity* parent) { parent_ = parent; }
   bool isNondestructing() const { return isNondestructing_; }
   void isNondestructingIs(bool v);

   void kivNotifieeIs(PtrInterface::NotifieeConst* notifiee, bool registered) override;
   size_t notifieeCount() const { return notifieeCount_; }

protected:
   // Calls `f(n)` for every registered notifiee of type N that hears attribute `id`.
   template <class N, class F> void kivNotify(AttributeId id, F&& f) const {
      if (!many_) {
         NotifieeConst* first = lists_.one.first;
         if (first == lists_.one.last) {
            // None, or the one notifiee: a walk would take it and end, so none is set up
            // (a walk nested in its handler has nothing of this one to follow).
            if (first && first->kivHears(id)) deliver<N>(first, f);
            return;
         }
         // Most writes of a busy entity are heard by nobody: a short list is looked over
         // before a walk is set up.
         if (!hears(first, id)) return;
      } else if (lists_.many->listed == 0) {
         return;
      }
      notifyWalk<N>(id, f);
   }
   // The same for a notification that names no attribute: every notifiee hears it.
   template <class N, class F> void kivNotify(F&& f) const { kivNotify<N>(AttributeId(0), f); }

private:
   // One list of notifiees in registration order.
   struct NotifieeList {
      NotifieeConst* first = nullptr;
      NotifieeConst* last = nullptr;
   };
   // From `manyListsFrom` notifiees on: list 0 holds those of every interest and those the
   // others have no room for, each other list those of one interest.
   static constexpr U32 manyListsFrom = 16;
   static constexpr unsigned maxLists = 8;
   struct NotifieeLists {
      NotifieeList list[maxLists];
      U8 interest[maxLists] = {};
      U8 count = 1;
      // Registration order across the lists.
      U32 nextSeq = 0;
      U32 listed = 0;
   };

   // A walk in progress: for each list it visits, the notifiee it reaches next there and
   // the last one it will reach. Leaving a list moves the walks past the leaver, so
   // nothing is copied per walk. Walks nest when a handler sets another attribute of the
   // same entity. Over several lists the walk takes the earliest registered of the
   // notifiees it reaches next.
   struct NotifyCursor {
      NotifieeConst* next;
      NotifieeConst* last;
      U8 list;
   };
   struct NotifyWalk {
      NotifyWalk(const Entity* e, AttributeId attribute)
          : entity(e), outer(e->walks_), id(attribute) {
         if (e->many_) {
            e->startManyListWalk(*this);
         } else {
            cursor[0] = {e->lists_.one.first, e->lists_.one.last, 0};
            cursors = 1;
         }
         e->walkStarted(this);
      }
      ~NotifyWalk() { entity->walkEnded(outer); }
      NotifyWalk(const NotifyWalk&) = delete;
      NotifyWalk& operator=(const NotifyWalk&) = delete;

      NotifieeConst* take() {
         if (cursors != 1) return entity->takeFromManyLists(*this);
         NotifyCursor& c = cursor[0];
         while (NotifieeConst* n = c.next) {
            c.next = n == c.last ? nullptr : n->nextNotifiee_;
            if (n->kivHears(id)) return n;
         }
         return nullptr;
      }

      const Entity* entity;
      NotifyWalk* outer;
      AttributeId id;
      unsigned cursors = 0;
      NotifyCursor cursor[maxLists];
   };

   static bool hears(const NotifieeConst* n, AttributeId id) {
      for (; n; n = n->nextNotifiee_) {
         if (n->kivHears(id)) return true;
      }
      return false;
   }

   // Out of line, so that a write heard by one notifiee or none sets up no frame for it.
   template <class N, class F> [[gnu::noinline]] void notifyWalk(AttributeId id, F& f) const {
      NotifyWalk walk(this, id);
      while (NotifieeConst* n = walk.take()) deliver<N>(n, f);
   }

   // `n` is listed here, so registered with this entity.
   template <class N, class F> void deliver(NotifieeConst* n, F& f) const {
      // A notifiee that drops its last reference in its handler lives until it returns.
      // Its counter is found once, not again for the release.
      PtrInterface::CounterRef keep(n);
      N* typed = n->template kivCast<N>();
      if (!typed) return;
      try {
         f(typed);
      } catch (const std::exception& e) {
         n->kivHandlerThrew(e);
      }
   }

   // Out of line: g++ 12 takes the stack address left in walks_ for a dangling one.
   void walkStarted(NotifyWalk* walk) const;
   void walkEnded(NotifyWalk* outer) const;
   void startManyListWalk(NotifyWalk& walk) const;
   NotifieeConst* takeFromManyLists(NotifyWalk& walk) const;

   NotifieeList& list(unsigned i) { return many_ ? lists_.many->list[i] : lists_.one; }
   // The list a notifiee of this interest is kept in; with `make`, one is added for it
   // when there is room.
   unsigned listOf(U8 interest, bool make = false);
   bool listed(const NotifieeConst* n) {
      return n->prevNotifiee_ || list(listOf(n->interest_)).first == n;
   }
   void countNotifiee();
   void append(NotifieeConst* n);
   void unlink(NotifieeConst* n);
   void spreadOverLists();
   void renumber();

   // First, in the bytes the base leaves.
   const U16 nameOrderPrefix_;
   Name name_;
   Entity* parent_ = nullptr;
   // One list, or (many_) the lists by interest.
   union Lists {
      NotifieeList one;
      NotifieeLists* many;
      Lists() : one() {}
   } lists_;
   mutable NotifyWalk* walks_ = nullptr;
   // A notifiee costs tens of bytes, so 2^24 of them would take gigabytes; the count
   // shares a word with the flags, and the entity's last four bytes stay free for the
   // fields of the classes below (a flush counter's or a hardware entry's fit there).
   static constexpr U32 maxNotifieeCount = (U32(1) << 24) - 1;
   U32 notifieeCount_ : 24 = 0;
   bool isNondestructing_ : 1 = false;
   bool many_ : 1 = false;
};

} // namespace Kiv
