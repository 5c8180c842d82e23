// The mechanics that every generated model entity shares (platform/tools/modelgen.py):
// collection bookkeeping, the re-creation check and enumeration parsing.
#pragma once
#include <cstdlib>
#include <limits>
#include <string_view>
#include <type_traits>

#include "kiv/Collections.h"
#include "kiv/Entity.h"
#include "kiv/Exception.h"
#include "kiv/String.h"

namespace Kiv {

template <class T> struct IsPtr : std::false_type {};
template <class T> struct IsPtr<Ptr<T>> : std::true_type {};

// The text form of a value in framework messages. Enumerations and value types bring
// their own valueToStrep, found by argument-dependent lookup.
template <class T> String8 attributeStrep(const T& v) {
   if constexpr (std::is_same_v<T, bool>) {
      return valueToStrep(v);
   } else if constexpr (std::is_enum_v<T>) {
      return valueToStrep(v);
   } else if constexpr (std::is_floating_point_v<T>) {
      return format("%.12g", double(v));
   } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      return format("%lld", (long long)v);
   } else if constexpr (std::is_integral_v<T>) {
      return valueToStrep(U64(v));
   } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return String8(std::string_view(v));
   } else if constexpr (IsPtr<T>::value) {
      return valueToStrep(static_cast<const void*>(v.ptr()));
   } else {
      return valueToStrep(v);
   }
}

// Re-creating an entry with another constructor argument is refused, and the entry
// stays as it was.
[[noreturn]] inline void throwConstructorArgumentMismatch(const char* attribute,
                                                          const String8& newValue,
                                                          const String8& currentValue) {
   throwNameInUseException(
       "Reinstantiating the pointer interface where constructor parameter attribute _" +
       String8(attribute) + " has a different value of " + newValue +
       " than the current value of " + currentValue + " not allowed");
}

template <class T>
void constructorArgumentCheck(const char* attribute, const T& current, const T& given) {
   if (!(current == given)) {
      throwConstructorArgumentMismatch(attribute, attributeStrep(given), attributeStrep(current));
   }
}

// An entry is named by its key.
template <class K> Name entryName(const K& key) {
   if constexpr (std::is_convertible_v<const K&, const Name&>) {
      return key;
   } else if constexpr (std::is_convertible_v<const K&, std::string_view>) {
      return Name(std::string_view(key));
   } else {
      return Name(attributeStrep(key));
   }
}

template <class K, class V, class O> V entryRemove(KeyedMapBase<K, V, O>& map, const K& key) {
   V entry = map.remove(key);
   if (entry) entry->parentIs(nullptr);
   return entry;
}

template <class K, class V, class O> void entriesDetach(KeyedMapBase<K, V, O>& map) {
   for (auto it = map.iterator(); it; ++it) it.value()->parentIs(nullptr);
}

// Removes every entry; false when there was none.
template <class K, class V, class O> bool entriesClear(KeyedMapBase<K, V, O>& map) {
   if (map.empty()) return false;
   entriesDetach(map);
   map.clear();
   return true;
}

// Kiv::Entity's own attributes.
inline const char* entityAttributeName(AttributeId id) {
   switch (id) {
   case Entity::parentAttrId: return "parent";
   case Entity::versionAttrId: return "version";
   case Entity::isNondestructingAttrId: return "isNondestructing";
   }
   return nullptr;
}

} // namespace Kiv
