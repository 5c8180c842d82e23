/*
 * Translates between enumeration values and their names by scanning one table, so where entries
 * repeat a name or number the first one wins. Printing accepts a value outside the table, while
 * the strict parsers raise the range exception. readEnumToken cuts the word out of a longer text
 * before fromName looks it up.
 */
#include "model/EnumText.h"

#include <cctype>
#include <cstdlib>

#include "kiv/Exception.h"

namespace Stp {

namespace {

// The type's own name: what follows the last "::".
std::string_view ownName(const char* typeName) {
   std::string_view name(typeName);
   size_t colons = name.rfind("::");
   return colons == std::string_view::npos ? name : name.substr(colons + 2);
}

} // namespace

const char* EnumText::name(S64 value) const {
   for (const EnumName& e : values) {
      if (e.value == value) return e.name;
   }
   return nullptr;
}

Kiv::String8 EnumText::string(S64 value) const {
   if (const char* n = name(value)) return n;
   return Kiv::format("%s(%lld)", typeName, (long long)value);
}

S64 EnumText::fromNumber(U64 number) const {
   for (const EnumName& e : values) {
      // The sign test keeps a negative entry from matching its wrapped form: U64(-1) is
      // 18446744073709551615.
      if (e.value >= 0 && U64(e.value) == number) return e.value;
   }
   Kiv::throwRangeException(typeName);
}

S64 EnumText::fromName(std::string_view name) const {
   for (const EnumName& e : values) {
      if (name == e.name) return e.value;
   }
   Kiv::throwRangeException(Kiv::String8(ownName(typeName)));
}

S64 EnumText::fromStrep(const Kiv::String8& text, S64 min, S64 max) const {
   std::string_view s(text);
   // A lone quote is both front and back, so the size test keeps it from passing as a quoted empty
   // name.
   if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') s = s.substr(1, s.size() - 2);
   for (const EnumName& e : values) {
      if (s == e.name) return e.value;
   }
   if (!s.empty() && s.find_first_not_of("-0123456789") == std::string_view::npos) {
      char* end = nullptr;
      Kiv::String8 digits(s);
      long long n = strtoll(digits.c_str(), &end, 10);
      // The character filter lets "1-2" and "-" through; strtoll stops before their end, so they
      // fall through to the error.
      if (*end == '\0' && n >= min && n <= max) return n;
   }
   Kiv::throwRangeException(Kiv::String8(typeName) + ": no value '" + text + "'");
}

Kiv::String8 readEnumToken(TextIter& it, TextIter end) {
   Text::skipSpace(it, end);
   if (it != end && (*it == '\'' || *it == '"')) return Text::readQuoted(it, end);
   TextIter start = it;
   while (it != end && (isalnum((unsigned char)*it) || *it == '_')) ++it;
   return Kiv::String8(std::string_view(start, it));
}

} // namespace Stp
