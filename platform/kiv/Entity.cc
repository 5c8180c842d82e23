/*
 * Keeps an entity's registered notifiees in linked lists and steps notification walks over them
 * while handlers register and remove notifiees. A new notifiee joins the end of a list, and one
 * list serves until the count reaches 16 outside a walk; from then on up to eight lists by
 * interest are merged by registration number. Walks in progress form a stack from walks_, which
 * unlink() searches so that no cursor is left on a notifiee that has gone.
 */
#include "kiv/Entity.h"

#include "kiv/Exception.h"

namespace Kiv {

namespace {
// The bytes the object base and the entity leave to the classes below them.
struct NarrowAfterObject : PtrInterface {
   U16 field;
};
static_assert(sizeof(NarrowAfterObject) == sizeof(PtrInterface));
struct NarrowAfterEntity : Entity {
   U32 field;
};
static_assert(sizeof(NarrowAfterEntity) == sizeof(Entity));
} // namespace

Entity::~Entity() {
   if (many_) delete lists_.many;
}

void Entity::isNondestructingIs(bool v) {
   if (v == isNondestructing_) return;
   isNondestructing_ = v;
   kivNotify<NotifieeConst>(isNondestructingAttrId,
                            [](NotifieeConst* n) { n->onIsNondestructing(); });
}

void Entity::walkStarted(NotifyWalk* walk) const { walks_ = walk; }
void Entity::walkEnded(NotifyWalk* outer) const { walks_ = outer; }

void Entity::startManyListWalk(NotifyWalk& walk) const {
   const NotifieeLists& m = *lists_.many;
   for (unsigned i = 0; i < m.count; ++i) {
      const NotifieeList& l = m.list[i];
      if (!l.first) continue;
      // List 0 mixes interests, so it is visited whatever the attribute, and kivHears() sorts out
      // its notifiees one by one.
      if (i != 0 && !attributeIn(NotifieeConst::interestMask(m.interest[i]), walk.id)) continue;
      walk.cursor[walk.cursors++] = {l.first, l.last, U8(i)};
   }
   if (walk.cursors == 0) walk.cursor[walk.cursors++] = {nullptr, nullptr, 0};
}

Entity::NotifieeConst* Entity::takeFromManyLists(NotifyWalk& walk) const {
   for (;;) {
      NotifyCursor* earliest = nullptr;
      for (unsigned i = 0; i < walk.cursors; ++i) {
         NotifyCursor& c = walk.cursor[i];
         if (!c.next) continue;
         // Each list is already in registration order, so comparing the heads is enough: 0, 3 in
         // one list and 1, 2 in another come out as 0, 1, 2, 3.
         if (!earliest || c.next->registrationSeq_ < earliest->next->registrationSeq_) {
            earliest = &c;
         }
      }
      if (!earliest) return nullptr;
      NotifieeConst* n = earliest->next;
      earliest->next = n == earliest->last ? nullptr : n->nextNotifiee_;
      if (n->kivHears(walk.id)) return n;
   }
}

// unlink() and listed() look the list up again from interest_, so that must stay the same while a
// notifiee is listed.
unsigned Entity::listOf(U8 interest, bool make) {
   if (!many_ || interest == 0) return 0;
   NotifieeLists& m = *lists_.many;
   for (unsigned i = 1; i < m.count; ++i) {
      if (m.interest[i] == interest) return i;
   }
   // Lists are never taken away: once they are all in use, an interest without one has
   // none for good, and its notifiees all stay in list 0.
   if (!make || m.count == maxLists) return 0;
   m.interest[m.count] = interest;
   return m.count++;
}

void Entity::append(NotifieeConst* n) {
   if (many_) {
      NotifieeLists& m = *lists_.many;
      if (m.nextSeq >= NotifieeConst::registrationSeqMax) renumber();
      n->registrationSeq_ = m.nextSeq++;
      ++m.listed;
   }
   NotifieeList& l = list(listOf(n->interest_, true));
   n->prevNotifiee_ = l.last;
   n->nextNotifiee_ = nullptr;
   if (l.last) l.last->nextNotifiee_ = n;
   else l.first = n;
   l.last = n;
}

void Entity::unlink(NotifieeConst* n) {
   const unsigned at = listOf(n->interest_);
   for (NotifyWalk* w = walks_; w; w = w->outer) {
      for (unsigned i = 0; i < w->cursors; ++i) {
         NotifyCursor& c = w->cursor[i];
         if (c.list != at) continue;
         // Tested before last is moved back. With A, B listed and C registered during the walk, B
         // leaving as both next and last ends the walk there rather than passing on to C.
         if (c.next == n) c.next = n == c.last ? nullptr : n->nextNotifiee_;
         if (c.last == n) c.last = n->prevNotifiee_;
      }
   }
   NotifieeList& l = list(at);
   NotifieeConst* prev = n->prevNotifiee_;
   NotifieeConst* next = n->nextNotifiee_;
   (prev ? prev->nextNotifiee_ : l.first) = next;
   (next ? next->prevNotifiee_ : l.last) = prev;
   n->prevNotifiee_ = nullptr;
   n->nextNotifiee_ = nullptr;
   if (many_) --lists_.many->listed;
}

// Only between walks: a walk's cursors follow the one list.
void Entity::spreadOverLists() {
   // Copied first, because one and many share storage.
   const NotifieeList one = lists_.one;
   lists_.many = new NotifieeLists;
   many_ = true;
   for (NotifieeConst* n = one.first; n;) {
      // Read before append() clears the link.
      NotifieeConst* next = n->nextNotifiee_;
      append(n);
      n = next;
   }
}

// Numbers the listed notifiees again from 0, in the order they registered.
void Entity::renumber() {
   NotifieeLists& m = *lists_.many;
   NotifieeConst* at[maxLists];
   for (unsigned i = 0; i < m.count; ++i) at[i] = m.list[i].first;
   U32 seq = 0;
   for (;;) {
      NotifieeConst** earliest = nullptr;
      for (unsigned i = 0; i < m.count; ++i) {
         if (at[i] && (!earliest || at[i]->registrationSeq_ < (*earliest)->registrationSeq_)) {
            earliest = &at[i];
         }
      }
      if (!earliest) break;
      (*earliest)->registrationSeq_ = seq++;
      *earliest = (*earliest)->nextNotifiee_;
   }
   // Numbers 5, 9, 12 become 0, 1, 2, and the next registration gets 3.
   m.nextSeq = seq;
}

Entity::NotifieeConst::~NotifieeConst() {
   // kivNotifieeIs() unlinks only what still says it is an entity notifiee, so the flag goes last.
   isRegisteredNotifieeIs(false);
   kivIsEntityNotifieeIs(false);
}

void Entity::countNotifiee() {
   // The 24-bit field would wrap to 0 on the next increment.
   KIV_ASSERT(notifieeCount_ < maxNotifieeCount);
   ++notifieeCount_;
}

void Entity::kivNotifieeIs(PtrInterface::NotifieeConst* notifiee, bool registered) {
   // Only an entity's own notifiees have slots a walk could call; the others are counted.
   auto* n = notifiee->kivIsEntityNotifiee() ? static_cast<NotifieeConst*>(notifiee) : nullptr;
   if (!n || notifiee->kivHearsNothing()) {
      // With no list membership to test, counted_ keeps a repeated call from changing the count
      // twice.
      if (registered == notifiee->counted_) return;
      notifiee->counted_ = registered;
      if (registered) countNotifiee();
      else --notifieeCount_;
      return;
   }
   if (registered == listed(n)) return;
   if (registered) {
      append(n);
      countNotifiee();
      // At least 16, not exactly: when a walk holds the change back, a later registration makes
      // it.
      if (!many_ && notifieeCount_ >= manyListsFrom && !walks_) spreadOverLists();
      return;
   }
   unlink(n);
   --notifieeCount_;
}

} // namespace Kiv
