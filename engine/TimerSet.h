// A machine's protocol timers, written once. A timer is a deadline slot, not a reactor:
// the timers on one wheel share one registration on it (TimerHub, engine/Reactor.h) that
// sits in the wheel under the earliest of their deadlines, and its expiry runs the
// handler of the timer due, so that the timers fire in the wheel's order (time, then
// arming) as timers of their own would. The set keeps each timer's state beside it and
// arms a timer only through arm(), which the machine's one arming action (doSetTimer)
// calls. The timers are numbered by the machine's TimerId, in the order of the set's
// slots. The deadlines and the registrations live in the machine's reactor block
// (Timers::Reactors), one allocation with its other reactors; the set is bound to them
// once, at construction.
//
//    using Timers = TimerSet<
//        TimerState, TimerSlot<MstiPortSm, const Brel::TimerWheel, &MstiPortSm::handleRrWhile>,
//        ...>;
//    STP_TIMER(rrWhile, rrWhileId)                   // in the class, after Timers
//    STP_TIMER_INPUT(MstiPortSm, rrWhile, rrWhileId) // in the machine's unit
//
// The operations that touch a registration are instantiated only in the machine's own
// unit, where engine/Reactor.h and the wheel are complete.
#pragma once
#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kiv/Clock.h"
#include "kiv/Ptr.h"

namespace Stp {

// One timer of a set: its wheel's type (const: the wheel is only read), its expiry
// handler, and whether it is seldom armed (a guard's or a backup port's timer): a seldom
// armed timer's deadline is kept outside the machine's block, made when one is first armed,
// so that a machine whose such timers never run pays a pointer for them.
template <class Owner, class Wheel, void (Owner::*expiry)(), bool seldom = false> struct TimerSlot {
   using OwnerType = Owner;
   using WheelType = Wheel;
   static constexpr void (Owner::*handler)() = expiry;
   static constexpr bool seldomArmed = seldom;
};

// The last argument of a TimerSlot that is seldom armed.
inline constexpr bool seldomArmed = true;

template <class... Slots> class TimerBlock;

template <class State, class... Slots> class TimerSet {
public:
   template <size_t id> using Slot = std::tuple_element_t<id, std::tuple<Slots...>>;
   template <size_t id> using Wheel = typename Slot<id>::WheelType;
   // The deadlines and registrations, as the machine's reactor block holds them.
   using Reactors = TimerBlock<Slots...>;
   template <class Owner> static Reactors reactorsFor(Owner* owner) { return Reactors(owner); }

   // Every timer starts disabled.
   TimerSet() { states_.fill(StoredState{}); }

   // Binds the set to its block, before any other operation.
   void reactorsIs(Reactors* reactors) { reactors_ = reactors; }

   State state(size_t id) const { return State(states_[id]); }
   void stateIs(size_t id, State s) { states_[id] = StoredState(s); }

   // Arms timer `id` `duration` seconds from now, or disarms it for +infinity (or a
   // duration that is not a number); true when it now runs. `now`, when given, is the
   // present as the caller read it for this event, in place of a clock reading.
   template <class Owner>
   bool arm(Owner*, size_t id, Kiv::Seconds duration, const Kiv::Seconds* now = nullptr) {
      return reactors_->arm(id, duration, now);
   }

   // The timer's wheel: attached at construction (none: the timer only keeps its state),
   // re-pointed (running the expiry handler once) or dropped.
   template <size_t id> void attach(const Kiv::Ptr<Wheel<id>>& wheel) {
      reactors_->attach(id, wheel);
   }
   template <size_t id> Kiv::Ptr<Wheel<id>> wheel() const {
      return Kiv::constPtrCast<std::remove_const_t<Wheel<id>>>(reactors_->wheel(id));
   }
   template <size_t id, class Owner> void wheelIs(Owner*, const Kiv::Ptr<Wheel<id>>& wheel) {
      reactors_->wheelIs(id, wheel);
   }
   template <size_t id> Kiv::Ptr<Wheel<id>> wheelDel() {
      return Kiv::constPtrCast<std::remove_const_t<Wheel<id>>>(reactors_->wheelDel(id));
   }

   // The registrations, for the machine's walk over its reactors.
   template <class F> void forEach(F&& f) { reactors_->forEach(f); }

private:
   // An enumerated state a byte each (its enumerators are small), so that the set costs a
   // machine of thousands of tree ports no padding.
   using StoredState = std::conditional_t<std::is_enum_v<State>, U8, State>;

   Reactors* reactors_ = nullptr;
   std::array<StoredState, sizeof...(Slots)> states_;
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
