// The reactor mechanism every engine machine is built from, written once.
//
// A machine holds each input it watches (a state entity or the timer wheel) through a
// reactor nested in it. Every notification enters the reactor at the entry point of its
// attribute, is offered to the framework for deferral and, unless deferred or the reactor
// is marked for deletion, calls exactly one handler of the owner. A reactor declares only
// its table: which handler serves which attribute (in the watched type's slot order) and
// which handlers a re-point runs (in the owner's declaration order), plus one-line
// overrides of the watched type's notification slots that call enter().
//
//    class MstSm::KivConfig : public Reactor<KivConfig, MstSm, const Config> {
//    public:
//       using Reactor::Reactor;
//       static constexpr Entry entries[] = {{Config::maxAgeAttrId, &MstSm::handleConfigMaxAge}};
//       static constexpr Handler repointOrder[] = {&MstSm::handleConfigMaxAge};
//       void onMaxAge() override { enter(Config::maxAgeAttrId); }
//    };
//
// A const watched type gives a read-only reactor (the type's NotifieeConst), a non-const
// one a writable reactor (its Notifiee).
#pragma once
#include <array>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/TimerSet.h"

#include "engine/EngineMachine.h"
#include "kiv/Activity.h"
#include "kiv/Notifiee.h"

namespace Stp {

template <class Watched>
using NotifieeOf = std::conditional_t<std::is_const_v<Watched>,
                                      typename std::remove_const_t<Watched>::NotifieeConst,
                                      typename std::remove_const_t<Watched>::Notifiee>;

// Where a reactor finds its owner: a pointer of its own, or (inOwner) the owner it lies
// in, at the distance it was made at. Such a reactor lives only inside its owner (held
// Embedded in the machine's block) and never changes owners; the thousands a bridge
// holds of one kind then keep no pointer each.
inline constexpr bool inOwner = true;

// What every reactor has: its owner (not owned), the notification switch and the
// marked-for-deletion state. Its activity state machine is the platform's one.
template <class Owner, class Watched, bool InOwner = false>
class ReactorBase : public NotifieeOf<Watched> {
public:
   using WatchedType = Watched;
   using OwnerType = Owner;
   using NotifieeBase = NotifieeOf<Watched>;

   // Attaches and registers without running a handler.
   ReactorBase(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<Watched>& notifier,
               Owner* owner)
       : owner_(ownerField(owner)) {
      attach(activity, notifier);
   }
   ~ReactorBase() override { kivDoZombieReactors(true); }

   Owner* owner() const {
      if constexpr (InOwner) {
         const char* at =
             reinterpret_cast<const char*>(static_cast<const Kiv::PtrInterface*>(this));
         auto* holder = reinterpret_cast<const Kiv::PtrInterface*>(at - this->kivHolderDistance());
         return static_cast<Owner*>(const_cast<Kiv::PtrInterface*>(holder));
      } else {
         return owner_;
      }
   }
   void ownerIs(Owner* owner) requires(!InOwner) { owner_ = owner; }

   Watched* watched() const {
      return static_cast<Watched*>(const_cast<Kiv::PtrInterface*>(this->notifierRaw()));
   }
   Kiv::Ptr<Watched> notifier() const { return Kiv::Ptr<Watched>(watched()); }

   Kiv::Ptr<Kiv::ActivitySm> actsm() const { return Kiv::PtrInterface::kivActivitySmFor(nullptr); }
   // The platform's activity state machines carry no configuration of their own, and every
   // activity runs on the one the platform gives.
   void kivFwkActivityIs(const Kiv::Ptr<Kiv::ActivityConfig>&) {}
   Kiv::Ptr<Kiv::ActivityConfig> kivFwkActivity() const { return nullptr; }

   // Marking switches notification off, unmarking switches it on again.
   void kivDoZombieReactors(bool marked) {
      if (marked == this->kivMarkedForDeletion()) return;
      if (this->notifierRaw()) this->hasNotificationActiveIs(!marked);
      this->kivMarkedForDeletionIs(marked);
   }

protected:
   void call(void (Owner::*handler)()) {
      Owner* o = owner();
      if (o && !this->kivMarkedForDeletion()) (o->*handler)();
   }
   template <class Key> void call(void (Owner::*handler)(Key), Key key) {
      Owner* o = owner();
      if (o && !this->kivMarkedForDeletion()) (o->*handler)(key);
   }
   // After a re-point. A reactor switched off registers when it is switched on again, so
   // a machine whose notification is off hears nothing from its new input meanwhile.
   void registerWithNotifier() {
      if (this->hasNotificationActive()) this->isRegisteredNotifieeIs(true);
      else this->kivRegisterWhenActiveIs();
   }

   struct HearsNothing {};
   ReactorBase(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<Watched>& notifier,
               Owner* owner, HearsNothing)
       : owner_(ownerField(owner)) {
      this->kivHearsNothingIs();
      attach(activity, notifier);
   }

   // What a new reactor is on `notifier`, for a reactor held in its machine (Embedded):
   // attached, registered and switched on, no handler run.
   void kivAttach(const Kiv::Ptr<Watched>& notifier) {
      attach(nullptr, notifier);
      this->hasNotificationActiveIs(true);
   }
   // Back to what it was before kivAttach: no input, switched off and unmarked, and a
   // delivery still queued for it finds nothing pending.
   void kivDetach() {
      // A timer attached again starts disarmed, as a new one does.
      if constexpr (std::is_base_of_v<Kiv::TimerNotifiee, NotifieeBase>) {
         this->timeMinIs(Kiv::infiniteSeconds);
      }
      this->kivPendingAttributeIdTake();
      kivDoZombieReactors(true);
      NotifieeBase::notifierIs(nullptr);
      this->kivMarkedForDeletionIs(false);
   }

private:
   void attach(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<Watched>& notifier) {
      NotifieeBase::notifierIs(Kiv::Ptr<const Kiv::PtrInterface>(notifier));
      kivFwkActivityIs(activity);
      this->isRegisteredNotifieeIs(true);
   }

   struct NoOwnerField {};
   using OwnerField = std::conditional_t<InOwner, NoOwnerField, Owner*>;
   OwnerField ownerField(Owner* owner) {
      if constexpr (InOwner) {
         const auto* self = reinterpret_cast<const char*>(static_cast<Kiv::PtrInterface*>(this));
         const auto* holder = reinterpret_cast<const char*>(static_cast<Kiv::PtrInterface*>(owner));
         const std::ptrdiff_t distance = self - holder;
         KIV_ASSERT(owner && distance > 0 && distance <= std::numeric_limits<U16>::max());
         this->kivHolderDistanceIs(U16(distance));
         return NoOwnerField{};
      } else {
         return owner;
      }
   }

   [[no_unique_address]] OwnerField owner_;
};

// A reactor that handles no attribute: it only holds its input.
template <class Owner, class Watched> class PassiveReactor : public ReactorBase<Owner, Watched> {
public:
   using ReactorBase<Owner, Watched>::ReactorBase;

   void handleNotification(Kiv::ActivityConfig* activity) override {
      Kiv::AttributeId id = this->kivPendingAttributeIdTake();
      this->handleDefault(activity, id, id == Kiv::wholeEntityAttributeId);
   }
};

// A reactor that only holds its input and overrides none of its slots: the input counts
// it among its notifiees but never walks it, so that holding it costs its notifications
// nothing.
template <class Owner, class Watched> class HoldingReactor : public PassiveReactor<Owner, Watched> {
public:
   HoldingReactor(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<Watched>& notifier,
                  Owner* owner)
       : PassiveReactor<Owner, Watched>(activity, notifier, owner,
                                        typename PassiveReactor<Owner, Watched>::HearsNothing{}) {}
};

// A reactor with handled attributes. Derived supplies `entries` and `repointOrder`.
template <class Derived, class Owner, class Watched, bool InOwner = false>
class Reactor : public ReactorBase<Owner, Watched, InOwner> {
public:
   using Handler = void (Owner::*)();
   // A null handler marks the keyed attribute (KeyedReactor).
   struct Entry {
      Kiv::AttributeId id;
      Handler handler;
   };

   using ReactorBase<Owner, Watched, InOwner>::ReactorBase;

   // Re-pointing runs each handler once for the new input, in the owner's declaration
   // order, and stops as soon as the reactor is marked.
   void notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) override {
      auto typed = dynamic_cast<const std::remove_const_t<Watched>*>(notifier.ptr());
      if (typed == this->notifierRaw()) return;
      ReactorBase<Owner, Watched, InOwner>::NotifieeBase::notifierIs(
          Kiv::Ptr<const Kiv::PtrInterface>(typed));
      if (typed) runRepointHandlers();
      this->registerWithNotifier();
   }

   // What a re-point runs, for an input that must also catch up when first attached.
   void runRepointHandlers() {
      for (Handler h : Derived::repointOrder) {
         if (this->kivMarkedForDeletion()) break;
         this->call(h);
      }
   }

   // Deferred delivery: the pending attribute, or every handled one in slot order.
   void handleNotification(Kiv::ActivityConfig* activity) override {
      Kiv::AttributeId id = this->kivPendingAttributeIdTake();
      Kiv::Ptr<Kiv::ActivitySm> sm = this->actsm();
      for (const Entry& e : Derived::entries) {
         if (e.id == id) {
            deliver(e, id);
            return;
         }
      }
      if (id == Kiv::wholeEntityAttributeId || id == Kiv::wholeEntityCollectionsAttributeId) {
         for (const Entry& e : Derived::entries) {
            deliver(e, id);
            this->redispatch(sm.ptr());
         }
         this->handleDefault(activity, id, false);
         return;
      }
      this->handleDefault(activity, id, true);
   }

protected:
   // The entry point of a handled attribute.
   void enter(Kiv::AttributeId id) {
      if (this->kivOnAttribute(id)) return;
      for (const Entry& e : Derived::entries) {
         if (e.id == id) {
            this->call(e.handler);
            return;
         }
      }
   }
   void deliverKeyed(Kiv::AttributeId) {}

private:
   void deliver(const Entry& e, Kiv::AttributeId id) {
      if (e.handler) enter(e.id);
      else static_cast<Derived*>(this)->deliverKeyed(id);
   }
};

// A reactor one of whose handled attributes is a keyed collection. Derived also supplies
// `keyedId`, `keyedHandler` (one entry) and `wholeHandler` (the collection as a whole),
// and lists the attribute in `entries` with a null handler.
template <class Derived, class Owner, class Watched, class Key, bool InOwner = false>
class KeyedReactor : public Reactor<Derived, Owner, Watched, InOwner> {
public:
   using KeyedHandler = void (Owner::*)(Key);
   using Reactor<Derived, Owner, Watched, InOwner>::Reactor;

protected:
   friend class Reactor<Derived, Owner, Watched, InOwner>;

   void enterKeyed(Key key) {
      lastPendingKey_ = key;
      if (this->kivOnAttribute(Derived::keyedId, &pendingKeys_)) return;
      this->call(Derived::keyedHandler, key);
   }
   // The whole-collection entry is never deferred.
   void enterWhole() { this->call(Derived::wholeHandler); }

   // One pending key reaches the keyed entry, several (or a whole-collection delivery)
   // the whole-collection entry.
   void deliverKeyed(Kiv::AttributeId id) {
      Key key = lastPendingKey_;
      U8 pending = pendingKeys_;
      pendingKeys_ = 0;
      if (pending >= 2 || id == Kiv::wholeEntityCollectionsAttributeId) enterWhole();
      else if (pending == 1) enterKeyed(key);
   }

private:
   Key lastPendingKey_{};
   U8 pendingKeys_ = 0;
};

// A timer reactor: the wheel's one notification is the expiry, served by `expiry`, which a
// re-point to another wheel runs once as well.
template <class Derived, class Owner, class Wheel, void (Owner::*expiry)()>
class TimerReactor : public Reactor<Derived, Owner, Wheel> {
   using Base = Reactor<Derived, Owner, Wheel>;

public:
   using Base::Base;
   static constexpr typename Base::Entry entries[] = {{Kiv::TimerNotifiee::timeAttrId, expiry}};
   static constexpr typename Base::Handler repointOrder[] = {expiry};
   void onTime() override { this->enter(Kiv::TimerNotifiee::timeAttrId); }
};

// Its input walks a reactor only for the attributes whose slots it overrides.
template <class R> void reactorInterestIs(R& r) {
   using Slots = NotifieeOf<typename R::WatchedType>;
   // clang-format off
   if constexpr (requires { Slots::template kivSlotsOf<R>(); }) {
      if (!r.kivHearsNothing()) r.kivInterestIs(Slots::template kivSlotsOf<R>());
   }
   // clang-format on
}

// A reactor held inside its machine (in the machine's reactor block) instead of in a heap
// block of its own. It has no input until attached, and it counts its references on its
// machine: a notifier's walk, the timer queue or a deferred delivery that holds it holds
// the machine, so nothing can hold it past its machine. It is never deleted on its own.
template <class R> class Embedded : public R {
public:
   using Owner = typename R::OwnerType;
   explicit Embedded(Owner* owner) : R(nullptr, nullptr, owner) {
      this->kivCountSharedIs();
      reactorInterestIs<R>(*this);
   }
   // Attached to an input.
   explicit operator bool() const { return this->notifierRaw() != nullptr; }
   using R::kivAttach;
   using R::kivDetach;
   // Its references count on its owner, which therefore stays.
   void ownerIs(Owner*) = delete;

protected:
   // Its owner is never cleared (ReactorOwnerClear leaves it): marked, it runs no handler.
   const Kiv::PtrInterface* kivCountHolder() const override { return this->owner(); }
};

// Arms a timer reactor `duration` seconds from now, or disarms it for +infinity; true when
// the timer now runs. A duration that is not a number disarms too, so a timer is never
// left "running" without an expiry. Without a reactor only the answer is given.
template <class R> bool timerArm(const Kiv::Ptr<R>& timer, Kiv::Seconds duration) {
   bool running = duration <= std::numeric_limits<double>::max();
   if (timer) timer->timeMinIs(running ? Kiv::now() + duration : Kiv::infiniteSeconds);
   return running;
}

// Operations of a machine on one reactor-held input.

// A new reactor on `input`, in the owner's activity, switched on; no handler runs.
template <class R, class Owner>
Kiv::Ptr<R> newReactor(Owner* owner, const Kiv::Ptr<typename R::WatchedType>& input) {
   Kiv::Ptr<R> r = Kiv::adopt(new R(owner->kivFwkActivity(), input, owner));
   reactorInterestIs(*r);
   r->hasNotificationActiveIs(true);
   return r;
}

// Attaches, re-points (running the handlers once) or drops the input. A new attachment
// runs no handler unless `catchUpOnAttach` asks for the re-point's handlers.
template <class R, class Owner>
void reactorInputIs(Owner* owner, Kiv::Ptr<R>& field,
                    const Kiv::Ptr<typename R::WatchedType>& input, bool catchUpOnAttach = false) {
   Kiv::Ptr<R> r = field;
   if (r) {
      if (r->notifierRaw() == input.ptr()) return;
      if (!input) {
         field = nullptr;
         r->kivDoZombieReactors(true);
         r->ownerIs(nullptr);
         return;
      }
      r->notifierIs(input);
   } else {
      if (!input) return;
      r = newReactor<R>(owner, input);
      field = r;
      r->notifierIs(input);
      // clang-format off
      if constexpr (requires(R& x) { x.runRepointHandlers(); }) {
         if (catchUpOnAttach && !owner->kivMarkedForDeletion()) r->runRepointHandlers();
      }
      // clang-format on
   }
   // A machine being torn down marks a reactor attached to it at once.
   r->kivDoZombieReactors(owner->kivMarkedForDeletion());
}

// Detaches the input; returns it (null when there was none).
template <class R> Kiv::Ptr<typename R::WatchedType> reactorInputDel(Kiv::Ptr<R>& field) {
   Kiv::Ptr<R> r = std::move(field);
   field = nullptr;
   if (!r) return nullptr;
   r->kivDoZombieReactors(true);
   r->ownerIs(nullptr);
   r->hasNotificationActiveIs(false);
   return r->notifier();
}

template <class R> Kiv::Ptr<typename R::WatchedType> reactorNotifier(const Kiv::Ptr<R>& field) {
   return field ? field->notifier() : nullptr;
}

// The same operations on a reactor held in its machine: attaching it stands for making
// it, detaching for dropping it.
// `now`, when given, is the present as the caller read it for this event: it stands for the
// clock's reading.
template <class R>
bool timerArm(Embedded<R>& timer, Kiv::Seconds duration, const Kiv::Seconds* now = nullptr) {
   bool running = duration <= std::numeric_limits<double>::max();
   if (!timer) return running;
   if (!running) {
      timer.timeMinIs(Kiv::infiniteSeconds);
   } else {
      const Kiv::Seconds present = now ? *now : Kiv::now();
      timer.timeMinIs(present + duration, present);
   }
   return running;
}

template <class R>
void reactorAttach(Embedded<R>& r, const Kiv::Ptr<typename R::WatchedType>& input) {
   if (input) r.kivAttach(input);
}

template <class R, class Owner>
void reactorInputIs(Owner* owner, Embedded<R>& r, const Kiv::Ptr<typename R::WatchedType>& input,
                    bool catchUpOnAttach = false) {
   if (r.notifierRaw() == input.ptr()) return;
   if (!input) {
      r.kivDetach();
      return;
   }
   if (r) {
      r.notifierIs(input);
   } else {
      r.kivAttach(input);
      r.notifierIs(input);
      // clang-format off
      if constexpr (requires(R& x) { x.runRepointHandlers(); }) {
         if (catchUpOnAttach && !owner->kivMarkedForDeletion()) r.runRepointHandlers();
      }
      // clang-format on
   }
   r.kivDoZombieReactors(owner->kivMarkedForDeletion());
}

template <class R> Kiv::Ptr<typename R::WatchedType> reactorInputDel(Embedded<R>& r) {
   Kiv::Ptr<typename R::WatchedType> input = r.notifier();
   if (input) r.kivDetach();
   return input;
}

template <class R> Kiv::Ptr<typename R::WatchedType> reactorNotifier(const Embedded<R>& r) {
   return r.notifier();
}

// The registration on one wheel of the timers of a set (engine/TimerSet.h) that are on
// that wheel: it sits in the wheel under the earliest of their deadlines, and its expiry
// runs the handler of the one due. Its notification switch and marked state are the
// timers'.
template <class Block>
class TimerHub : public ReactorBase<typename Block::Owner, typename Block::Wheel> {
   using Base = ReactorBase<typename Block::Owner, typename Block::Wheel>;

public:
   using Deadline = Kiv::TimerNotifiee::Deadline;
   using Base::Base;

   void blockIs(Block* block, U8 index) {
      block_ = block;
      index_ = index;
   }
   U8 index() const { return index_; }
   // Its expiry's handler runs (TimerBlock::fired).
   bool firing() const { return firing_; }
   void firingIs(bool firing) { firing_ = firing; }
   // Its timers that are armed, a bit each by slot.
   U8 armed() const { return armed_; }
   void armedIs(size_t id, bool armed) {
      armed_ = armed ? U8(armed_ | (1u << id)) : U8(armed_ & ~(1u << id));
   }
   void armedDelAll() { armed_ = 0; }
   using Kiv::TimerNotifiee::deadline;
   using Kiv::TimerNotifiee::deadlineFor;
   using Kiv::TimerNotifiee::deadlineIs;
   using Kiv::TimerNotifiee::inQueue;

   void onTime() override { block_->fired(*this); }
   // A timer's expiry, offered for deferral like any notification.
   void expire(size_t id) {
      if (this->kivOnAttribute(Kiv::TimerNotifiee::timeAttrId)) {
         pending_ |= U8(1u << id);
         return;
      }
      this->call(Block::handlers[id]);
   }
   // A dropped timer's deferred expiry is not delivered.
   void pendingDel(size_t id) { pending_ &= U8(~(1u << id)); }
   // Deferred delivery: every timer that expired meanwhile, in slot order.
   void handleNotification(Kiv::ActivityConfig*) override {
      this->kivPendingAttributeIdTake();
      const U8 pending = std::exchange(pending_, 0);
      for (size_t id = 0; id < Block::count; ++id) {
         if (pending & (1u << id)) expire(id);
      }
   }

protected:
   Deadline deadlineOnJoining() override { return block_->joined(*this); }
   void deadlinesDropped() override {
      Kiv::TimerNotifiee::deadlinesDropped();
      block_->dropped(*this);
   }

private:
   Block* block_ = nullptr;
   U8 index_ = 0;
   U8 pending_ = 0;
   U8 armed_ = 0;
   bool firing_ = false;
};

// A set's timers: each one's deadline (the key its arming got on its wheel) and which
// registration it is on. In use the timers share one wheel and one registration; a timer
// re-pointed to another wheel takes a registration there, made once and kept.
template <class... Slots> class TimerBlock {
   using First = std::tuple_element_t<0, std::tuple<Slots...>>;

public:
   using Owner = typename First::OwnerType;
   using Wheel = const std::remove_const_t<typename First::WheelType>;
   using Hub = TimerHub<TimerBlock>;
   using Deadline = Kiv::TimerNotifiee::Deadline;
   static constexpr size_t count = sizeof...(Slots);
   static_assert(count <= 8, "a registration keeps its deferred expiries in a byte");
   using Handler = void (Owner::*)();
   static constexpr Handler handlers[count] = {Slots::handler...};
   static constexpr size_t seldomCount = (size_t(Slots::seldomArmed) + ...);

   explicit TimerBlock(Owner* owner) : hub_(owner) {
      hubOf_.fill(none);
      hub_.blockIs(this, 0);
   }
   TimerBlock(const TimerBlock&) = delete;
   TimerBlock& operator=(const TimerBlock&) = delete;

   void attach(size_t id, const Kiv::Ptr<Wheel>& wheel) {
      if (wheel) join(id, hubOn(wheel, hubStates()));
   }
   Kiv::Ptr<Wheel> wheel(size_t id) const {
      const Hub* h = hubOf(id);
      return h ? h->notifier() : nullptr;
   }

   // Inline in the machine's arming action, which an epoch runs for most tree ports.
   [[gnu::always_inline]] bool arm(size_t id, Kiv::Seconds duration, const Kiv::Seconds* now) {
      const bool running = duration <= std::numeric_limits<double>::max();
      // Disarming a timer that is not armed, the common case, changes nothing.
      if (!running && !deadlineOf(id).armed()) return false;
      if (hubOf_[id] == parked) {
         // Off every wheel for the moment (a re-point runs its handler): only the time.
         deadlineSet(id, running ? Deadline{(now ? *now : Kiv::now()) + duration} : Deadline{});
         return running;
      }
      Hub* h = hubOf(id);
      if (!h) return running;
      Deadline d;
      if (running) {
         const Kiv::Seconds present = now ? *now : Kiv::now();
         d = h->deadlineFor(present + duration, &present);
      }
      deadlineIs(*h, id, d);
      return running;
   }

   // A re-point runs the expiry handler once, off every wheel, and keeps the time, which
   // counts as armed again on the new wheel; a new attachment runs nothing and starts
   // disarmed.
   void wheelIs(size_t id, const Kiv::Ptr<Wheel>& wheel) {
      Hub* h = hubOf(id);
      if (h ? h->notifierRaw() == wheel.ptr() : !wheel) return;
      if (!wheel) {
         wheelDel(id);
         return;
      }
      if (!h) {
         join(id, hubOn(wheel, hubStates()));
         return;
      }
      const HubStates states{h->hasNotificationActive(), h->kivMarkedForDeletion()};
      const Deadline kept = deadlineOf(id);
      leave(id, *h);
      hubOf_[id] = parked;
      deadlineSet(id, kept);
      const Handler handler = handlers[id];
      if (!states.marked) (owner()->*handler)();
      if (hubOf_[id] != parked) return;
      hubOf_[id] = none;
      join(id, hubOn(wheel, states));
   }
   Kiv::Ptr<Wheel> wheelDel(size_t id) {
      Hub* h = hubOf(id);
      if (!h) return nullptr;
      Kiv::Ptr<Wheel> wheel = h->notifier();
      leave(id, *h);
      return wheel;
   }

   template <class F> void forEach(F& f) {
      f(hub_);
      if (extra_) {
         for (auto& h : extra_->more) f(*h);
      }
   }

   // The registration's expiry: the timer under whose deadline it sat is due.
   // While its handler runs, the registration is out of the queue, and the armings it
   // makes only write their deadlines: it sits under the earliest once, after.
   void fired(Hub& h) {
      const U64 arming = h.deadline().arming;
      struct Firing {
         TimerBlock& block;
         Hub& hub;
         ~Firing() {
            hub.firingIs(false);
            block.earliestIs(hub);
         }
      } firing{*this, h};
      h.firingIs(true);
      for (U8 armed = h.armed(); armed; armed &= U8(armed - 1)) {
         const size_t id = size_t(__builtin_ctz(armed));
         if (deadlineOf(id).arming != arming) continue;
         put(h, id, Deadline{});
         h.expire(id);
         return;
      }
   }
   // The registration joins its wheel's queue: each armed timer is armed again, in slot
   // order, as a timer of its own registering again would be.
   Deadline joined(Hub& h) {
      Deadline earliest;
      for (U8 armed = h.armed(); armed; armed &= U8(armed - 1)) {
         const size_t id = size_t(__builtin_ctz(armed));
         const Deadline d = h.deadlineFor(deadlineOf(id).time, nullptr);
         deadlineSet(id, d);
         if (d.before(earliest)) earliest = d;
      }
      return earliest;
   }
   void dropped(Hub& h) {
      for (U8 armed = h.armed(); armed; armed &= U8(armed - 1)) {
         deadlineSet(size_t(__builtin_ctz(armed)), Deadline{});
      }
      h.armedDelAll();
   }

private:
   static constexpr U8 none = 0xff;
   static constexpr U8 parked = 0xfe;

   // The machine, as the first registration keeps it (an embedded reactor's owner stays).
   Owner* owner() const { return hub_.owner(); }
   struct HubStates {
      bool active;
      bool marked;
   };

   Hub* hubAt(U8 index) const {
      return const_cast<Hub*>(index == 0 ? static_cast<const Hub*>(&hub_)
                                         : static_cast<const Hub*>(extra_->more[index - 1].get()));
   }
   Hub* hubOf(size_t id) const { return hubOf_[id] >= parked ? nullptr : hubAt(hubOf_[id]); }
   bool used(const Hub& h) const {
      for (U8 index : hubOf_) {
         if (index == h.index()) return true;
      }
      return false;
   }

   // What a registration made now is switched to: as the attached ones are, else on and
   // marked as the machine is.
   HubStates hubStates() const {
      const Embedded<Hub>* like = nullptr;
      if (hub_) like = &hub_;
      else if (extra_) {
         for (const auto& h : extra_->more) {
            if (*h) like = h.get();
         }
      }
      if (like) return {like->hasNotificationActive(), like->kivMarkedForDeletion()};
      return {true, owner()->kivMarkedForDeletion()};
   }
   // The registration on `wheel`: the one there, else one unused, else a new one.
   Hub& hubOn(const Kiv::Ptr<Wheel>& wheel, HubStates states) {
      Embedded<Hub>* free = nullptr;
      const auto consider = [&](Embedded<Hub>& h) -> bool {
         if (h.notifierRaw() == wheel.ptr()) return true;
         if (!free && !h) free = &h;
         return false;
      };
      if (consider(hub_)) return hub_;
      if (extra_) {
         for (auto& h : extra_->more) {
            if (consider(*h)) return *h;
         }
      }
      if (!free) {
         std::vector<std::unique_ptr<Embedded<Hub>>>& more = extra().more;
         more.push_back(std::make_unique<Embedded<Hub>>(owner()));
         free = more.back().get();
         free->blockIs(this, U8(more.size()));
      }
      free->kivAttach(wheel);
      free->hasNotificationActiveIs(states.active);
      free->kivDoZombieReactors(states.marked);
      return *free;
   }
   // Onto a registration, armed again there when it kept a time.
   void join(size_t id, Hub& h) {
      hubOf_[id] = h.index();
      const Deadline kept = deadlineOf(id);
      if (!kept.armed()) return;
      put(h, id, h.deadlineFor(kept.time, nullptr));
      earliestIs(h);
   }
   // Off its registration, disarmed; a registration no timer uses leaves its wheel.
   void leave(size_t id, Hub& h) {
      put(h, id, Deadline{});
      h.pendingDel(id);
      hubOf_[id] = none;
      earliestIs(h);
      if (!used(h)) static_cast<Embedded<Hub>&>(h).kivDetach();
   }

   void deadlineIs(Hub& h, size_t id, const Deadline& d) {
      if (h.firing()) {
         put(h, id, d);
         return;
      }
      const Deadline sitting = h.deadline();
      const Deadline was = deadlineOf(id);
      const bool wasEarliest =
          h.inQueue() && sitting.armed() && was.armed() && was.arming == sitting.arming;
      put(h, id, d);
      if (!h.inQueue() || wasEarliest) earliestIs(h);
      else if (d.armed() && (!sitting.armed() || d.before(sitting))) h.deadlineIs(d);
   }
   void earliestIs(Hub& h) {
      if (h.firing()) return;
      Deadline earliest;
      for (U8 armed = h.armed(); armed; armed &= U8(armed - 1)) {
         const Deadline d = deadlineOf(size_t(__builtin_ctz(armed)));
         if (d.before(earliest)) earliest = d;
      }
      h.deadlineIs(earliest);
   }
   // A timer's deadline on its registration.
   void put(Hub& h, size_t id, const Deadline& d) {
      deadlineSet(id, d);
      h.armedIs(id, d.armed());
   }

   // Each timer's index among the often armed ones, or seldomPlace and its index among the
   // seldom armed ones: one table read tells both.
   static constexpr U8 seldomPlace = 0x80;
   static constexpr std::array<U8, count> places = [] {
      constexpr bool seldom[count] = {Slots::seldomArmed...};
      std::array<U8, count> at{};
      U8 often = 0, seldomAt = 0;
      for (size_t id = 0; id < count; ++id) {
         at[id] = seldom[id] ? U8(seldomPlace | seldomAt++) : often++;
      }
      return at;
   }();

   // A timer's deadline: among the often armed ones here, or among the seldom armed ones
   // in the extra part (none until one of them is armed, which reads as disarmed).
   Deadline deadlineOf(size_t id) const {
      const U8 place = places[id];
      if (!(place & seldomPlace)) [[likely]]
         return deadlines_[place];
      return extra_ ? extra_->deadlines[place & ~seldomPlace] : Deadline{};
   }
   void deadlineSet(size_t id, const Deadline& d) {
      const U8 place = places[id];
      if (!(place & seldomPlace)) [[likely]] {
         deadlines_[place] = d;
         return;
      }
      if (!extra_ && d.time == Kiv::infiniteSeconds && d.arming == 0) return;
      extra().deadlines[place & ~seldomPlace] = d;
   }

   // What most machines never use, made when first needed: the seldom armed timers'
   // deadlines and the registrations on wheels other than the first.
   struct Extra {
      std::array<Deadline, seldomCount> deadlines{};
      std::vector<std::unique_ptr<Embedded<Hub>>> more;
   };
   Extra& extra() {
      if (!extra_) extra_ = std::make_unique<Extra>();
      return *extra_;
   }

   std::array<Deadline, count - seldomCount> deadlines_{};
   std::array<U8, count> hubOf_;
   Embedded<Hub> hub_;
   std::unique_ptr<Extra> extra_;
};

// Visitors for a machine's walk over its reactors in member order (absent ones skipped).
struct ReactorNotificationIs {
   bool active;
   template <class R> void operator()(const Kiv::Ptr<R>& r) const {
      if (r) r->hasNotificationActiveIs(active);
   }
   template <class R> void operator()(Embedded<R>& r) const {
      if (r) r.hasNotificationActiveIs(active);
   }
};
struct ReactorZombieIs {
   bool marked;
   template <class R> void operator()(const Kiv::Ptr<R>& r) const {
      if (r) r->kivDoZombieReactors(marked);
   }
   template <class R> void operator()(Embedded<R>& r) const {
      if (r) r.kivDoZombieReactors(marked);
   }
};
struct ReactorActivityIs {
   const Kiv::Ptr<Kiv::ActivityConfig>& activity;
   template <class R> void operator()(const Kiv::Ptr<R>& r) const {
      if (r) r->kivFwkActivityIs(activity);
   }
   template <class R> void operator()(Embedded<R>& r) const {
      if (r) r.kivFwkActivityIs(activity);
   }
};
// A reactor held in its machine keeps its owner: marked, it runs no handler, and it goes
// with the machine.
struct ReactorOwnerClear {
   template <class R> void operator()(const Kiv::Ptr<R>& r) const {
      if (r) r->ownerIs(nullptr);
   }
   template <class R> void operator()(Embedded<R>&) const {}
};

// The shared operations of the engine machines (engine/EngineMachine.h).

template <class Derived>
void EngineMachine<Derived>::kivFwkActivityIs(const Kiv::Ptr<Kiv::ActivityConfig>& activity) {
   if (activity == kivFwkActivity_) return;
   kivFwkActivity_ = activity;
   derived().forEachReactor(ReactorActivityIs{kivFwkActivity_});
}

template <class Derived> void EngineMachine<Derived>::hasNotificationActiveIs(bool active) {
   if (active == hasNotificationActive()) return;
   PtrInterface::hasNotificationActiveIs(active);
   // clang-format off
   if constexpr (requires(Derived& d) { d.childNotificationActiveIs(active); }) {
      derived().childNotificationActiveIs(active);
   }
   // clang-format on
   derived().forEachReactor(ReactorNotificationIs{active});
}

template <class Derived> void EngineMachine<Derived>::kivDoZombieReactors(bool marked) {
   if (marked == kivMarkedForDeletion()) return;
   derived().forEachReactor(ReactorZombieIs{marked});
   kivMarkedForDeletionIs(marked);
}

template <class Derived> void EngineMachine<Derived>::kivReactorsDetach() {
   kivDoZombieReactors(true);
   derived().forEachReactor(ReactorOwnerClear{});
}

} // namespace Stp

// Defines a machine's three operations on one input held by a reactor of its reactor
// block `reactors_`, the reactor kiv<Input> of type Embedded<Kiv<Input>>: the accessor
// (the reactor's notifier), <input>Is and <input>Del.
#define STP_EMBEDDED_REACTOR_INPUT(Machine, Input, input)                         \
   Kiv::Ptr<Machine::Kiv##Input::WatchedType> Machine::input() const {            \
      return ::Stp::reactorNotifier(reactors_->kiv##Input);                       \
   }                                                                              \
   void Machine::input##Is(const Kiv::Ptr<Machine::Kiv##Input::WatchedType>& v) { \
      ::Stp::reactorInputIs(this, reactors_->kiv##Input, v);                      \
   }                                                                              \
   Kiv::Ptr<Machine::Kiv##Input::WatchedType> Machine::input##Del() {             \
      return ::Stp::reactorInputDel(reactors_->kiv##Input);                       \
   }

// Defines a machine's four operations on one reactor-held input named `input`, held in
// the member kiv<Input>_ by the reactor Kiv<Input>: the accessor (the reactor's notifier),
// new<Input>, <input>Is and <input>Del.
#define STP_REACTOR_INPUT(Machine, Input, input)                                  \
   Kiv::Ptr<Machine::Kiv##Input::WatchedType> Machine::input() const {            \
      return ::Stp::reactorNotifier(kiv##Input##_);                               \
   }                                                                              \
   Kiv::Ptr<Machine::Kiv##Input> Machine::new##Input(                             \
       const Kiv::Ptr<Machine::Kiv##Input::WatchedType>& v) {                     \
      return ::Stp::newReactor<Kiv##Input>(this, v);                              \
   }                                                                              \
   void Machine::input##Is(const Kiv::Ptr<Machine::Kiv##Input::WatchedType>& v) { \
      ::Stp::reactorInputIs(this, kiv##Input##_, v);                              \
   }                                                                              \
   Kiv::Ptr<Machine::Kiv##Input::WatchedType> Machine::input##Del() {             \
      return ::Stp::reactorInputDel(kiv##Input##_);                               \
   }
