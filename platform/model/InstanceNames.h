// Names of spanning-tree instances: the CIST "Cist", MST instances "Mst" and the
// instance id, PVST instances "Vl" and the VLAN id (1 to 4094), all in decimal.
#pragma once
#include <string>

#include "kiv/String.h"
#include "weln/Bridging.h"

namespace Stp {

inline constexpr const char* mstStpiName = "Mst";
inline constexpr const char* cistInstanceName = "Cist";
inline constexpr const char* mstInstanceNamePrefix = "Mst";
inline constexpr const char* mstInstanceNameFormat = "Mst%d";
inline constexpr const char* pvstInstanceNamePrefix = "Vl";
inline constexpr const char* pvstInstanceNameFormat = "Vl%d";

// True when the name begins with "Vl"; nothing after the prefix is examined.
inline bool isPvstInstanceName(const Kiv::String8& name) {
   return name.compare(0, 2, pvstInstanceNamePrefix) == 0;
}

// The VLAN id written in decimal after `prefix`; characters after the number are
// ignored. Callers pass names of instances that exist: a missing number or 0 is a
// fatal assertion; a number outside 1 to 4094 raises VlanId's range exception.
Bridging::VlanId prefixedInstanceNameToVlanId(const Kiv::String8& name, const std::string& prefix);

Bridging::VlanId pvstInstanceNameToVlanId(const Kiv::String8& name);

Kiv::String8 pvstInstanceName(Bridging::VlanId vlanId);

} // namespace Stp
