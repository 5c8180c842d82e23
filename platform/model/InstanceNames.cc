#include "model/InstanceNames.h"

#include <cerrno>
#include <cstdlib>

#include "kiv/Exception.h"

namespace Stp {

Bridging::VlanId prefixedInstanceNameToVlanId(const Kiv::String8& name, const std::string& prefix) {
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

Bridging::VlanId pvstInstanceNameToVlanId(const Kiv::String8& name) {
   // The assertion's message is its expression as written, spaces included.
   // clang-format off
   KIV_ASSERT(isPvstInstanceName( name ));
   // clang-format on
   return prefixedInstanceNameToVlanId(name, pvstInstanceNamePrefix);
}

Kiv::String8 pvstInstanceName(Bridging::VlanId vlanId) {
   return Kiv::format(pvstInstanceNameFormat, int(vlanId.value()));
}

} // namespace Stp
