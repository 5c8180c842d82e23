// Reference-counted framework objects and the intrusive pointers that own them.
//
// A new object starts with one reference, owned by whoever called `new`; Kiv::adopt
// takes that reference over without adding one. A Ptr made from a raw pointer adds a
// reference, so `Ptr<T>(this)` is always safe. An object whose count reaches zero is
// destroyed once: Ptrs made to it inside its own destructor come and go without
// destroying it again.
#pragma once
#include <cstddef>
#include <type_traits>
#include <utility>

#include "kiv/Exception.h"
#include "kiv/Types.h"

namespace Kiv {

class ActivityConfig;
class ActivitySm;
template <class T> class Ptr;

class PtrInterface {
public:
   class NotifieeConst;
   class Notifiee;

   PtrInterface() = default;
   PtrInterface(const PtrInterface&) = delete;
   PtrInterface& operator=(const PtrInterface&) = delete;
   virtual ~PtrInterface();

   // Inline, so that a reference costs an increment and a release a decrement. Forced, as
   // a big unit otherwise stops inlining them.
   [[gnu::always_inline]] void newRef() const { ++counter()->references_; }
   [[gnu::always_inline]] void deleteRef() const { counter()->counterDeleteRef(); }
   U32 references() const {
      const PtrInterface* c = counter();
      return c->flags_ & destroyingFlag ? 0 : c->references_;
   }
   bool destroying() const { return counter()->flags_ & destroyingFlag; }

   // The object this one's references are counted on: itself, or the holder it lives in
   // (kivCountHolder), which it keeps for good.
   [[gnu::always_inline]] const PtrInterface* counter() const {
      if (!(flags_ & countSharedFlag)) [[likely]]
         return this;
      return kivCountHolder();
   }
   // A reference held on an object's counter, found once: what a notification holds on
   // its notifiee while the handler runs.
   class CounterRef {
   public:
      [[gnu::always_inline]] explicit CounterRef(const PtrInterface* p) : c_(p->counter()) {
         ++c_->references_;
      }
      [[gnu::always_inline]] ~CounterRef() { c_->counterDeleteRef(); }
      CounterRef(const CounterRef&) = delete;
      CounterRef& operator=(const CounterRef&) = delete;

   private:
      const PtrInterface* c_;
   };

   bool hasNotificationActive() const { return flags_ & notificationActiveFlag; }
   virtual void hasNotificationActiveIs(bool active);
   bool kivMarkedForDeletion() const { return flags_ & markedForDeletionFlag; }
   void kivMarkedForDeletionIs(bool marked);

   // A notifier keeps the list of its registered notifiees; objects that notify nobody
   // ignore registration.
   virtual void kivNotifieeIs(NotifieeConst* notifiee, bool registered);

   // The activity a notifiee's deferred deliveries run in (always the default here).
   static Ptr<ActivitySm> kivActivitySmFor(const Ptr<ActivityConfig>& activity);

protected:
   // An object that lives inside another one (a reactor held in its machine) and is never
   // deleted on its own: its references are counted on the holder, which counts its own,
   // so a reference to either keeps both alive. While it is being destroyed (its override
   // already gone) it counts on itself, which never reaches zero.
   void kivCountSharedIs() { flags_ |= countSharedFlag; }
   virtual const PtrInterface* kivCountHolder() const { return this; }

private:
   // On the counter itself.
   [[gnu::always_inline]] void counterDeleteRef() const {
      if (--references_ == 0) [[unlikely]]
         lastReferenceDropped();
   }
   void lastReferenceDropped() const;

   static constexpr U16 notificationActiveFlag = 1;
   static constexpr U16 markedForDeletionFlag = 2;
   static constexpr U16 destroyingFlag = 4;
   static constexpr U16 countSharedFlag = 8;
   static constexpr U32 destroyingReferences = 1u << 30;
   mutable U32 references_ = 1;
   // Two bytes, so that the last two of the object are left to the classes below: a
   // narrow field they declare first goes there rather than into a word of its own.
   mutable U16 flags_ = 0;
};

template <class T> class Ptr {
public:
   Ptr() = default;
   Ptr(std::nullptr_t) {}
   // Taking and dropping a reference are forced inline, like newRef and deleteRef.
   [[gnu::always_inline]] Ptr(T* p) : p_(p) {
      if (p_) p_->newRef();
   }
   [[gnu::always_inline]] Ptr(const Ptr& o) : p_(o.p_) {
      if (p_) p_->newRef();
   }
   Ptr(Ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
   template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
   [[gnu::always_inline]] Ptr(const Ptr<U>& o) : p_(o.ptr()) {
      if (p_) p_->newRef();
   }
   template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
   Ptr(Ptr<U>&& o) noexcept : p_(o.release()) {}
   [[gnu::always_inline]] ~Ptr() {
      if (p_) p_->deleteRef();
   }

   Ptr& operator=(const Ptr& o) {
      Ptr(o).swap(*this);
      return *this;
   }
   Ptr& operator=(Ptr&& o) noexcept {
      Ptr(std::move(o)).swap(*this);
      return *this;
   }
   Ptr& operator=(std::nullptr_t) {
      Ptr().swap(*this);
      return *this;
   }

   T* ptr() const { return p_; }
   T* operator->() const { return p_; }
   T& operator*() const { return *p_; }
   explicit operator bool() const { return p_ != nullptr; }
   void swap(Ptr& o) noexcept { std::swap(p_, o.p_); }
   // Gives up ownership of the reference without dropping it.
   T* release() {
      T* p = p_;
      p_ = nullptr;
      return p;
   }

   static Ptr adopt(T* p) {
      Ptr r;
      r.p_ = p;
      return r;
   }

private:
   T* p_ = nullptr;
};

template <class T, class U> bool operator==(const Ptr<T>& a, const Ptr<U>& b) {
   return a.ptr() == b.ptr();
}
template <class T> bool operator==(const Ptr<T>& a, std::nullptr_t) { return !a; }
template <class T, class U> bool operator==(const Ptr<T>& a, const U* b) { return a.ptr() == b; }

// Takes over the reference a new object starts with.
template <class T> Ptr<T> adopt(T* p) { return Ptr<T>::adopt(p); }
template <class T, class... Args> Ptr<T> make(Args&&... args) {
   return Ptr<T>::adopt(new T(std::forward<Args>(args)...));
}

template <class T, class U> Ptr<T> ptrCast(const Ptr<U>& p) {
   return Ptr<T>(dynamic_cast<T*>(p.ptr()));
}
template <class T, class U> Ptr<T> constPtrCast(const Ptr<U>& p) {
   return Ptr<T>(const_cast<T*>(p.ptr()));
}

// A Ptr that refuses null with the range exception "null ValidPtr".
template <class T> class ValidPtr : public Ptr<T> {
public:
   ValidPtr(const Ptr<T>& p) : Ptr<T>(p) {
      if (!p) throwRangeException("null ValidPtr");
   }
   ValidPtr(T* p) : ValidPtr(Ptr<T>(p)) {}
   template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
   ValidPtr(const Ptr<U>& p) : ValidPtr(Ptr<T>(p)) {}
};

} // namespace Kiv

template <class T> struct std::hash<Kiv::Ptr<T>> {
   size_t operator()(const Kiv::Ptr<T>& p) const noexcept { return std::hash<T*>()(p.ptr()); }
};
