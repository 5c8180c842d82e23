// A machine's protocol timers, written once. Each timer is a reactor on its timer wheel
// whose one notification, the expiry, runs the timer's handler (TimerSlot, engine/Reactor.h);
// the set keeps each timer's state beside it and arms a timer only through arm(), which
// the machine's one arming action (doSetTimer) calls. The timers are numbered by the
// machine's TimerId, in the order of the set's slots. The timer reactors themselves live
// in the machine's reactor block (Timers::Reactors), one allocation with its other
// reactors; the set is bound to them once, at construction.
//
//    using Timers = TimerSet<
//        TimerState, TimerSlot<MstiPortSm, const Brel::TimerWheel, &MstiPortSm::handleRrWhile>,
//        ...>;
//    STP_TIMER(rrWhile, rrWhileId)                   // in the class, after Timers
//    STP_TIMER_INPUT(MstiPortSm, rrWhile, rrWhileId) // in the machine's unit
//
// A slot written Lazily<TimerSlot<...>> is a timer that only some configurations arm.
//
// The operations that touch a reactor are instantiated only in the machine's own unit,
// where engine/Reactor.h and the wheel are complete.
#pragma once
#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

#include "kiv/Clock.h"
#include "kiv/Ptr.h"

namespace Stp {

template <class Owner, class Wheel, void (Owner::*expiry)()> class TimerSlot;
template <class R> class Embedded;
template <class Slot> class LazyTimer;

// A slot of a timer that only some configurations use (a guard's, the MST-PVST border's):
// its reactor is made when it is first armed, and until then the set keeps only its wheel.
template <class Slot> struct Lazily;

template <class Slot> struct TimerSlotTypes;
template <class Owner, class Wheel, void (Owner::*expiry)()>
struct TimerSlotTypes<TimerSlot<Owner, Wheel, expiry>> {
   using Wheel_ = Wheel;
   using Holder = Embedded<TimerSlot<Owner, Wheel, expiry>>;
};
template <class Slot> struct TimerSlotTypes<Lazily<Slot>> {
   using Wheel_ = typename TimerSlotTypes<Slot>::Wheel_;
   using Holder = LazyTimer<Slot>;
};

template <class State, class... Slots> class TimerSet {
public:
   template <size_t id> using Slot = std::tuple_element_t<id, std::tuple<Slots...>>;
   template <size_t id> using Wheel = typename TimerSlotTypes<Slot<id>>::Wheel_;
   // The timer reactors, as the machine's reactor block holds them (made by reactorsFor).
   // The first timer is never a lazy one: a lazy timer made late takes its notification
   // and marked states, which are the machine's reactors'.
   using Reactors = std::tuple<typename TimerSlotTypes<Slots>::Holder...>;
   template <class Owner> static Reactors reactorsFor(Owner* owner) {
      return Reactors(((void)sizeof(Slots*), owner)...);
   }

   // Every timer starts disabled.
   TimerSet() { states_.fill(State{}); }

   // Binds the set to its reactors, before any other operation.
   void reactorsIs(Reactors* reactors) { reactors_ = reactors; }

   State state(size_t id) const { return states_[id]; }
   void stateIs(size_t id, State s) { states_[id] = s; }

   // Arms timer `id` `duration` seconds from now, or disarms it for +infinity (or a
   // duration that is not a number); true when it now runs. `now`, when given, is the
   // present as the caller read it for this event, in place of a clock reading.
   template <class Owner>
   bool arm(Owner* owner, size_t id, Kiv::Seconds duration, const Kiv::Seconds* now = nullptr) {
      return armOne(owner, id, duration, now, std::index_sequence_for<Slots...>{});
   }

   // The timer's wheel: attached at construction (none: the timer only keeps its state),
   // re-pointed (running the expiry handler once) or dropped.
   template <size_t id> void attach(const Kiv::Ptr<Wheel<id>>& wheel) {
      reactorAttach(std::get<id>(*reactors_), wheel);
   }
   template <size_t id> Kiv::Ptr<Wheel<id>> wheel() const {
      return reactorNotifier(std::get<id>(*reactors_));
   }
   template <size_t id, class Owner> void wheelIs(Owner* owner, const Kiv::Ptr<Wheel<id>>& wheel) {
      reactorInputIs(owner, std::get<id>(*reactors_), wheel, false);
   }
   template <size_t id> Kiv::Ptr<Wheel<id>> wheelDel() {
      return reactorInputDel(std::get<id>(*reactors_));
   }

   // The reactors in slot order, for the machine's walk over its reactors.
   template <class F> void forEach(F&& f) {
      std::apply([&f](auto&... reactor) { (forReactor(f, reactor), ...); }, *reactors_);
   }

private:
   template <class Owner, size_t... id>
   bool armOne(Owner* owner, size_t which, Kiv::Seconds duration, const Kiv::Seconds* now,
               std::index_sequence<id...>) {
      bool running = false;
      // Only the slot named by `which` is armed; the fold stops at it.
      (void)((which == id && ((running = timerArm(owner, std::get<0>(*reactors_),
                                                  std::get<id>(*reactors_), duration, now)),
                              true)) ||
             ...);
      return running;
   }

   Reactors* reactors_ = nullptr;
   std::array<State, sizeof...(Slots)> states_;
};

} // namespace Stp

// Declares, in the machine's class, the accessors of one timer of its set `timers_`: the
// wheel, its re-point and removal (defined by STP_TIMER_INPUT in the machine's unit), and
// the timer's state, written through the machine's timerStateIs.
#define STP_TIMER(timer, id)                                     \
   Kiv::Ptr<Timers::Wheel<id>> timer() const;                    \
   void timer##Is(const Kiv::Ptr<Timers::Wheel<id>>& wheel);     \
   Kiv::Ptr<Timers::Wheel<id>> timer##Del();                     \
   TimerState timer##State() const { return timers_.state(id); } \
   void timer##StateIs(TimerState s) { timerStateIs(id, s); }

#define STP_TIMER_INPUT(Machine, timer, id)                                              \
   Kiv::Ptr<Machine::Timers::Wheel<Machine::id>> Machine::timer() const {                \
      return timers_.wheel<id>();                                                        \
   }                                                                                     \
   void Machine::timer##Is(const Kiv::Ptr<Machine::Timers::Wheel<Machine::id>>& wheel) { \
      timers_.wheelIs<id>(this, wheel);                                                  \
   }                                                                                     \
   Kiv::Ptr<Machine::Timers::Wheel<Machine::id>> Machine::timer##Del() {                 \
      return timers_.wheelDel<id>();                                                     \
   }
