// Names of spanning-tree instances: the CIST "Cist", MST instances "Mst" and the
// instance id, PVST instances "Vl" and the VLAN id (1 to 4094), all in decimal.
#pragma once
#include <cerrno>
#include <cstdlib>
#include <string>

#include "kiv/Exception.h"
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
inline Bridging::VlanId prefixedInstanceNameToVlanId(const Kiv::String8& name,
                                                     const std::string& prefix) {
   // The prefix is compared as text and the number read with strtoul: a prefix is never
   // taken for a format, and a number too long for its type is no undefined behaviour.
   const bool prefixed = name.compare(0, prefix.size(), prefix) == 0;
   const char* digits = name.c_str() + (prefixed ? prefix.size() : 0);
   char* end = nullptr;
   errno = 0;
   const unsigned long vlanId = prefixed ? strtoul(digits, &end, 10) : 0;
   const bool check = prefixed && end != digits;
   KIV_ASSERT(check && (vlanId != 0));
   if (errno == ERANGE || vlanId > Bridging::VlanId::maxVlanId) {
      Kiv::throwRangeException("VlanId::value < 1 or > 4094 not allowed");
   }
   return Bridging::VlanId(U16(vlanId));
}

inline Bridging::VlanId pvstInstanceNameToVlanId(const Kiv::String8& name) {
   KIV_ASSERT(isPvstInstanceName( name ));
   return prefixedInstanceNameToVlanId(name, pvstInstanceNamePrefix);
}

inline Kiv::String8 pvstInstanceName(Bridging::VlanId vlanId) {
   return Kiv::format(pvstInstanceNameFormat, int(vlanId.value()));
}

} // namespace Stp
