// Interface identifiers, keyed by the interface name ("Ethernet1", "Port-Channel2").
#pragma once
#include <compare>
#include <functional>
#include <ostream>

#include "kiv/String.h"

namespace Weln {

// A value type around one string: equality, ordering, hashing and printing all work on the name
// alone, so ids made separately from the same name are interchangeable as keys.
class IntfId {
public:
   IntfId() = default;
   IntfId(const Kiv::String8& name) : name_(name) {}
   IntfId(const char* name) : name_(name) {}

   // The interface name.
   const Kiv::String8& stringValue() const { return name_; }
   explicit operator const Kiv::String8&() const { return name_; }
   bool isNone() const { return name_.empty(); }

   bool operator==(const IntfId& o) const = default;
   // Turns the sign of the string comparison into an ordering. Being hand-written, it does not
   // supply ==, which is therefore defaulted separately.
   auto operator<=>(const IntfId& o) const { return name_.compare(o.name_) <=> 0; }

private:
   Kiv::String8 name_;
};

inline Kiv::String8 valueToStrep(const IntfId& id) { return id.stringValue(); }
inline std::ostream& operator<<(std::ostream& os, const IntfId& id) {
   return os << id.stringValue();
}

} // namespace Weln

// Must stay consistent with ==: equal names have to give equal hashes.
template <> struct std::hash<Weln::IntfId> {
   size_t operator()(const Weln::IntfId& id) const noexcept {
      return Kiv::stringHash(id.stringValue());
   }
};
