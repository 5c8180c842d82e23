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
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "engine/EngineMachine.h"
#include "kiv/Activity.h"
#include "kiv/Notifiee.h"

namespace Stp {

template <class Watched>
using NotifieeOf = std::conditional_t<std::is_const_v<Watched>,
                                      typename std::remove_const_t<Watched>::NotifieeConst,
                                      typename std::remove_const_t<Watched>::Notifiee>;

// What every reactor has: its owner (not owned), the notification switch and the
// marked-for-deletion state. Its activity state machine is the platform's one.
template <class Owner, class Watched> class ReactorBase : public NotifieeOf<Watched> {
public:
   using WatchedType = Watched;
   using OwnerType = Owner;
   using NotifieeBase = NotifieeOf<Watched>;

   // Attaches and registers without running a handler.
   ReactorBase(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<Watched>& notifier,
               Owner* owner)
       : owner_(owner) {
      attach(activity, notifier);
   }
   ~ReactorBase() override { kivDoZombieReactors(true); }

   Owner* owner() const { return owner_; }
   void ownerIs(Owner* owner) { owner_ = owner; }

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
      if (owner_ && !this->kivMarkedForDeletion()) (owner_->*handler)();
   }
   template <class Key> void call(void (Owner::*handler)(Key), Key key) {
      if (owner_ && !this->kivMarkedForDeletion()) (owner_->*handler)(key);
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
       : owner_(owner) {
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

   Owner* owner_;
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
// it among its notifiees but never walks it, so that an input every tree port holds (the
// bridge's configuration) costs its notifications nothing per tree port.
template <class Owner, class Watched> class HoldingReactor : public PassiveReactor<Owner, Watched> {
public:
   HoldingReactor(const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Kiv::Ptr<Watched>& notifier,
                  Owner* owner)
       : PassiveReactor<Owner, Watched>(activity, notifier, owner,
                                        typename PassiveReactor<Owner, Watched>::HearsNothing{}) {}
};

// A reactor with handled attributes. Derived supplies `entries` and `repointOrder`.
template <class Derived, class Owner, class Watched>
class Reactor : public ReactorBase<Owner, Watched> {
public:
   using Handler = void (Owner::*)();
   // A null handler marks the keyed attribute (KeyedReactor).
   struct Entry {
      Kiv::AttributeId id;
      Handler handler;
   };

   using ReactorBase<Owner, Watched>::ReactorBase;

   // Re-pointing runs each handler once for the new input, in the owner's declaration
   // order, and stops as soon as the reactor is marked.
   void notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) override {
      auto typed = dynamic_cast<const std::remove_const_t<Watched>*>(notifier.ptr());
      if (typed == this->notifierRaw()) return;
      ReactorBase<Owner, Watched>::NotifieeBase::notifierIs(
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
template <class Derived, class Owner, class Watched, class Key>
class KeyedReactor : public Reactor<Derived, Owner, Watched> {
public:
   using KeyedHandler = void (Owner::*)(Key);
   using Reactor<Derived, Owner, Watched>::Reactor;

protected:
   friend class Reactor<Derived, Owner, Watched>;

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

// The timer reactor of one timer of a machine's timer set (engine/TimerSet.h).
template <class Owner, class Wheel, void (Owner::*expiry)()>
class TimerSlot : public TimerReactor<TimerSlot<Owner, Wheel, expiry>, Owner, Wheel, expiry> {
public:
   using TimerSlot::TimerReactor::TimerReactor;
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

// A timer of a set whose reactor is made when it is first armed (Lazily, engine/TimerSet.h);
// until then it keeps its wheel. Made, it is as if it had been there from the start.
template <class Slot> class LazyTimer {
public:
   using Owner = typename Slot::OwnerType;
   using Wheel = typename Slot::WatchedType;
   explicit LazyTimer(Owner*) {}

   const Kiv::Ptr<Wheel>& wheel() const { return wheel_; }
   void wheelIs(const Kiv::Ptr<Wheel>& wheel) { wheel_ = wheel; }
   Embedded<Slot>* timer() const { return timer_.get(); }
   // The reactor, made on the wheel with the notification and marked states of `like`
   // (the set's first timer) when that one is attached, else with the owner's marked one.
   template <class Like> Embedded<Slot>& made(Owner* owner, const Like* like) {
      if (timer_) return *timer_;
      timer_ = std::make_unique<Embedded<Slot>>(owner);
      reactorAttach(*timer_, wheel_);
      if (*timer_) {
         const bool likeAttached = like && bool(*like);
         timer_->hasNotificationActiveIs(likeAttached ? like->hasNotificationActive() : true);
         timer_->kivDoZombieReactors(likeAttached ? like->kivMarkedForDeletion()
                                                  : owner->kivMarkedForDeletion());
      }
      return *timer_;
   }

private:
   Kiv::Ptr<Wheel> wheel_;
   std::unique_ptr<Embedded<Slot>> timer_;
};

template <class S> void reactorAttach(LazyTimer<S>& t, const Kiv::Ptr<typename S::WatchedType>& w) {
   t.wheelIs(w);
}

template <class S> Kiv::Ptr<typename S::WatchedType> reactorNotifier(const LazyTimer<S>& t) {
   return t.wheel();
}

// A re-point of a timer not yet made makes it on its old wheel first, so that the re-point
// runs its expiry handler as it would have.
template <class S, class Owner>
void reactorInputIs(Owner* owner, LazyTimer<S>& t, const Kiv::Ptr<typename S::WatchedType>& w,
                    bool catchUpOnAttach = false) {
   if (t.wheel() == w) return;
   if (!t.timer() && t.wheel()) t.made(owner, static_cast<const Embedded<S>*>(nullptr));
   if (Embedded<S>* timer = t.timer()) reactorInputIs(owner, *timer, w, catchUpOnAttach);
   t.wheelIs(w);
}

template <class S> Kiv::Ptr<typename S::WatchedType> reactorInputDel(LazyTimer<S>& t) {
   Kiv::Ptr<typename S::WatchedType> wheel = t.wheel();
   if (Embedded<S>* timer = t.timer()) reactorInputDel(*timer);
   t.wheelIs(nullptr);
   return wheel;
}

// Arming one timer of a set (engine/TimerSet.h); `first` is the set's first timer.
template <class Owner, class First, class R>
bool timerArm(Owner*, const First&, Embedded<R>& timer, Kiv::Seconds duration,
              const Kiv::Seconds* now) {
   return timerArm(timer, duration, now);
}
template <class Owner, class First, class S>
bool timerArm(Owner* owner, const First& first, LazyTimer<S>& t, Kiv::Seconds duration,
              const Kiv::Seconds* now) {
   bool running = duration <= std::numeric_limits<double>::max();
   if (running && t.wheel()) return timerArm(t.made(owner, &first), duration, now);
   if (Embedded<S>* timer = t.timer()) timerArm(*timer, duration, now);
   return running;
}

// A timer set's walk over its reactors: a lazy timer's once it is made.
template <class F, class R> void forReactor(F& f, Embedded<R>& r) { f(r); }
template <class F, class S> void forReactor(F& f, LazyTimer<S>& t) {
   if (Embedded<S>* timer = t.timer()) f(*timer);
}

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
