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

#include "kiv/EntityHelpers.h"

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

} // namespace Stp
