// VLAN identifiers of the bridging platform.
#pragma once
#include <functional>
#include <ostream>

#include "kiv/Exception.h"
#include "kiv/Types.h"

namespace Bridging {

// A VLAN id, 1 to 4094.
class VlanId {
public:
   static constexpr U16 minVlanId = 1;
   // The 12-bit field could also hold 4095, but IEEE 802.1Q reserves it.
   static constexpr U16 maxVlanId = 4094;

   // A default-constructed id is VLAN 1, a real VLAN, and not a mark for "unset".
   VlanId() = default;
   // Not explicit, so a plain number converts by itself and is checked on the way: 1 and 4094
   // pass, 0 and 4095 raise.
   VlanId(U16 v) : v_(v) {
      if (v < minVlanId || v > maxVlanId) {
         Kiv::throwRangeException("VlanId::value < 1 or > 4094 not allowed");
      }
   }
   U16 value() const { return v_; }

   bool operator==(const VlanId& o) const { return v_ == o.v_; }
   bool operator!=(const VlanId& o) const { return v_ != o.v_; }
   bool operator<(const VlanId& o) const { return v_ < o.v_; }
   bool operator<=(const VlanId& o) const { return v_ <= o.v_; }
   bool operator>(const VlanId& o) const { return v_ > o.v_; }
   bool operator>=(const VlanId& o) const { return v_ >= o.v_; }

private:
   U16 v_ = minVlanId;
};

// A VLAN id or none: 0 to 4094, 0 standing for no VLAN.
class VlanIdOrNone {
public:
   static constexpr U16 none = 0;

   VlanIdOrNone() = default;
   // Only the upper bound needs a test, since the type is unsigned and 0 is allowed here.
   VlanIdOrNone(U16 v) : v_(v) {
      if (v > VlanId::maxVlanId) {
         Kiv::throwRangeException("VlanIdOrNone::value > 4094 not allowed");
      }
   }
   // A VlanId lies within 1 to 4094 already, so no check is needed and the result is not none.
   VlanIdOrNone(VlanId v) : v_(v.value()) {}
   U16 value() const { return v_; }
   bool isNone() const { return v_ == none; }
   // Only for a value that is not none.
   VlanId vlanId() const { return VlanId(v_); }

   bool operator==(const VlanIdOrNone& o) const { return v_ == o.v_; }
   bool operator!=(const VlanIdOrNone& o) const { return v_ != o.v_; }
   // None is held as 0 and so sorts before every real VLAN.
   bool operator<(const VlanIdOrNone& o) const { return v_ < o.v_; }
   bool operator>(const VlanIdOrNone& o) const { return v_ > o.v_; }

private:
   U16 v_ = none;
};

inline std::ostream& operator<<(std::ostream& os, VlanId v) { return os << v.value(); }
// None prints as 0.
inline std::ostream& operator<<(std::ostream& os, VlanIdOrNone v) { return os << v.value(); }

} // namespace Bridging

// Lets a VlanId be the key of an unordered container. The id is its own hash, so equal ids hash
// alike and different ids get different values.
template <> struct std::hash<Bridging::VlanId> {
   size_t operator()(Bridging::VlanId v) const noexcept { return v.value(); }
};
