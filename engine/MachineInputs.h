// The make-or-check rule of the machine factories, driven by one field table per machine.
//
// Each machine keeps its fixed inputs in an inputs struct; the struct's field table says,
// for each input in order, how a machine the factory finds already made meets it: an
// applied input is handed to the machine, a checked one must equal what the machine holds
// (otherwise the constructor-argument mismatch is raised, naming the input; what was
// applied before stays applied).
//
//    constexpr auto fields = std::tuple{
//        appliedInput(&MstPortSm::Inputs::smRunMode, &MstPortSm::smRunModeIs),
//        checkedInput("portConfig", &MstPortSm::Inputs::portConfig, &MstPortSm::portConfig),
//        ...};
//    meetInputs(*sm, inputs, fields);
#pragma once
#include <functional>
#include <tuple>

#include "kiv/Activity.h"
#include "kiv/EntityHelpers.h"
#include "kiv/Ptr.h"

namespace Stp {

template <class Machine, class Inputs, class T, class Set> struct AppliedInput {
   T Inputs::*field;
   void (Machine::*set)(Set);

   void meet(Machine& machine, const Inputs& inputs) const { (machine.*set)(inputs.*field); }
};

template <class Machine, class Inputs, class T, class Current, class Project> struct CheckedInput {
   const char* name;
   T Inputs::*field;
   Current (Machine::*current)() const;
   // What is compared of the value (the value itself unless given).
   Project project;

   void meet(Machine& machine, const Inputs& inputs) const {
      Kiv::constructorArgumentCheck(name, std::invoke(project, (machine.*current)()),
                                    std::invoke(project, inputs.*field));
   }
};

template <class Machine, class Inputs, class T, class Set>
constexpr AppliedInput<Machine, Inputs, T, Set> appliedInput(T Inputs::*field,
                                                             void (Machine::*set)(Set)) {
   return {field, set};
}

template <class Machine, class Inputs, class T, class Current, class Project = std::identity>
constexpr CheckedInput<Machine, Inputs, T, Current, Project> checkedInput(
    const char* name, T Inputs::*field, Current (Machine::*current)() const, Project project = {}) {
   return {name, field, current, project};
}

// A found machine meets the inputs, field by field in table order.
template <class Machine, class Inputs, class Fields>
void meetInputs(Machine& machine, const Inputs& inputs, const Fields& fields) {
   std::apply([&](const auto&... field) { (field.meet(machine, inputs), ...); }, fields);
}

// The factories' rule over a collection of machines: the one found under `name` moves to
// the activity and meets the inputs; without one, `make` builds it.
template <class Map, class Key, class Inputs, class Make>
auto machineIsIn(Map& collection, const Kiv::Ptr<Kiv::ActivityConfig>& activity, const Key& name,
                 const Inputs& inputs, Make&& make) {
   if (auto sm = collection.find(name)) {
      // What is applied before a refusal stays applied.
      sm->kivFwkActivityIs(activity);
      sm->inputsIs(inputs);
      return sm;
   }
   return make();
}

// A new machine: initialised before it is listed, then switched on and inserted.
template <class Map, class Key, class Machine>
Kiv::Ptr<Machine> newMachineIn(Map& collection, const Key& name, Machine* made, bool stableInit) {
   Kiv::Ptr<Machine> sm = Kiv::adopt(made);
   sm->handleInitialized(stableInit);
   sm->hasNotificationActiveIs(true);
   collection.insert(name, sm);
   return Kiv::ValidPtr<Machine>(sm);
}

} // namespace Stp
