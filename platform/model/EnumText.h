// Text forms of enumerations, written once for the model, the codec and the engine.
//
// An enumeration supplies its table through `enumText(E)`, found by argument lookup: the
// type name and the name of each value, spelled as in the code. A value outside the table
// prints as the type name with the number ("SmRunMode(7)"). The templates below then
// give the enumeration stringValue, operator<<, valueToStrep (the name in single quotes)
// and sequenceToValue; enumFromNumber and enumFromName are the strict parsers. A range
// error of the number check names the type, one of the name parser the type's own name
// (the part after the last "::"). The model's generated functions use the same tables;
// their valueToStrep leaves a value outside the table unquoted and their reader
// (enumFromStrep) also takes a number of the underlying type.
//
//    const EnumText& enumText(SmRunMode) {
//       static const EnumName names[] = {{"smRunModeStandby", smRunModeStandby}, ...};
//       static const EnumText text{"SmRunMode", names};
//       return text;
//    }
#pragma once
#include <concepts>
#include <limits>
#include <ostream>
#include <span>
#include <string_view>
#include <type_traits>

#include "kiv/String.h"
#include "kiv/Types.h"
#include "model/ValueText.h"

namespace Stp {

struct EnumName {
   const char* name;
   S64 value;
};

struct EnumText {
   const char* typeName;
   std::span<const EnumName> values;

   // The value's name, or null outside the table.
   const char* name(S64 value) const;
   // The value's name, or the type name with the number.
   Kiv::String8 string(S64 value) const;
   // The value of that number; a number outside the table raises the range error.
   S64 fromNumber(U64 number) const;
   // The value of that bare name (exact, case-sensitive); anything else raises the range
   // error.
   S64 fromName(std::string_view name) const;
   // A name, with or without single quotes, or a number from `min` to `max`; anything else
   // raises "<type>: no value '<text>'".
   S64 fromStrep(const Kiv::String8& text, S64 min, S64 max) const;
};

// The next token of a text: a quoted string (quotes removed) or a bare word.
Kiv::String8 readEnumToken(TextIter& it, TextIter end);

template <class E>
concept TextEnum = std::is_enum_v<E> && requires(E e) {
   { enumText(e) } -> std::same_as<const EnumText&>;
};

template <TextEnum E> Kiv::String8 stringValue(E value) {
   return enumText(value).string(S64(value));
}

template <TextEnum E> std::ostream& operator<<(std::ostream& os, const E& value) {
   return os << stringValue(value);
}

// The form generic attribute access shows: the text between single quotes.
template <TextEnum E> Kiv::String8 valueToStrep(const E& value) {
   return "'" + stringValue(value) + "'";
}

template <TextEnum E> E enumFromNumber(U32 number) { return E(enumText(E{}).fromNumber(number)); }
template <TextEnum E> E enumFromName(const Kiv::String8& name) {
   return E(enumText(E{}).fromName(name));
}

// Reads a name, quoted or bare; the pointer only selects the type.
template <TextEnum E> E sequenceToValue(TextIter& it, TextIter end, E*) {
   return enumFromName<E>(readEnumToken(it, end));
}

// The model's lenient reader: a name, quoted or not, or any number of the underlying type.
template <TextEnum E> E enumFromStrep(const Kiv::String8& text) {
   using Underlying = std::underlying_type_t<E>;
   return E(enumText(E{}).fromStrep(text, S64(std::numeric_limits<Underlying>::min()),
                                    S64(std::numeric_limits<Underlying>::max())));
}

} // namespace Stp
