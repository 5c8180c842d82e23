// Text forms of the engine's enumerations, written once for all of them.
//
// Each enumeration supplies an EnumInfo through `engineEnumInfo(E)` (found by argument
// lookup); the templates below then give it stringValue, operator<<, valueToStrep and
// sequenceToValue, and the one-line `...Instance` parsers call enumFromNumber and
// enumFromName.
#pragma once
#include <concepts>
#include <cstddef>
#include <ostream>

#include "kiv/String.h"
#include "kiv/Types.h"
#include "model/ValueText.h"

namespace Stp {

struct EnumInfo {
   const char* const* names; // indexed by value, from 0
   size_t count;
   const char* fallback;    // printf format for a value outside the table, "X(%d)"
   const char* numberRange; // range text of the number check
   const char* nameRange;   // range text of the name parser
};

// The value's name, or the fallback text with the number as a signed decimal.
Kiv::String8 enumStringValue(const EnumInfo& info, S32 value);
// The value of that number; a number outside the table raises the range exception.
S32 enumFromNumber(const EnumInfo& info, U32 number);
// The value of that bare name (exact, case-sensitive); anything else raises the range
// exception.
S32 enumFromName(const EnumInfo& info, const Kiv::String8& name);
// The next token of a text: a quoted string (quotes removed) or a bare word.
Kiv::String8 readEnumToken(TextIter& it, TextIter end);

template <class E>
concept EngineEnum = requires(E e) {
   { engineEnumInfo(e) } -> std::same_as<const EnumInfo&>;
};

template <EngineEnum E> Kiv::String8 stringValue(E value) {
   return enumStringValue(engineEnumInfo(value), S32(value));
}

template <EngineEnum E> std::ostream& operator<<(std::ostream& os, const E& value) {
   return os << stringValue(value);
}

// The form generic attribute access shows: the text between single quotes.
template <EngineEnum E> Kiv::String8 valueToStrep(const E& value) {
   return "'" + stringValue(value) + "'";
}

// The pointer only selects the type.
template <EngineEnum E> E sequenceToValue(TextIter& it, TextIter end, E*) {
   return E(enumFromName(engineEnumInfo(E{}), readEnumToken(it, end)));
}

} // namespace Stp
