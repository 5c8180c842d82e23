// Reading and writing the text forms of value types.
//
// Three shapes: a number in decimal; an enumeration value as its name in single quotes;
// a record as Value('Stp::TypeName', ** {'attr': value, ...}). Readers work on a pair
// of string iterators, leave the first after what they read and raise
// Kiv::RangeException on bad text.
#pragma once
#include <initializer_list>
#include <ostream>
#include <utility>

#include "kiv/Exception.h"
#include "kiv/String.h"

namespace Stp {

using TextIter = Kiv::String8::const_iterator;

namespace Text {

void skipSpace(TextIter& it, TextIter end);
// Reads `token`; a blank in the token stands for optional white space.
void needString(TextIter& it, TextIter end, const char* token);
// Leading white space, an optional sign, decimal digits.
S64 readInteger(TextIter& it, TextIter end);
// A string in single or double quotes (backslash escapes the next character).
Kiv::String8 readQuoted(TextIter& it, TextIter end);
Kiv::String8 quoted(const Kiv::String8& s);

// Re-raises a range error met while reading an attribute, naming the attribute.
[[noreturn]] void rethrowFromDeserializeAttr(const char* attr, const Kiv::RangeException& e);

// Reads an integer for `attr` and keeps its low bits, with no range test.
template <class T> T readIntegerAttr(TextIter& it, TextIter end, const char* attr) {
   try {
      return T(readInteger(it, end));
   } catch (const Kiv::RangeException& e) {
      rethrowFromDeserializeAttr(attr, e);
   }
}

// The number shape: one integer, its low bits kept; a text that is not a number is
// re-raised naming the attribute "value".
template <class T> T readNumber(TextIter& it, TextIter end) {
   return readIntegerAttr<T>(it, end, "value");
}
inline Kiv::String8 decimal(U64 v) { return Kiv::valueToStrep(v); }

// operator<< of a value type: its text form.
template <class T> std::ostream& writeStrep(std::ostream& os, const T& v) {
   return os << valueToStrep(v);
}

// Reads a record of type `typeName` (the name without "Stp::"): the header at
// construction, then each attribute name through next(); the caller reads the value.
class RecordReader {
public:
   RecordReader(TextIter& it, TextIter end, const char* typeName);
   // False at the closing brace, which it then consumes with the closing parenthesis.
   bool next(Kiv::String8* attr);
   [[noreturn]] void noSuchAttribute(const Kiv::String8& attr) const;
   // Runs `read` for the value of `attr`, re-raising its range error naming `attr`.
   template <class F> void value(const Kiv::String8& attr, F&& read) {
      try {
         read(it_, end_);
      } catch (const Kiv::RangeException& e) {
         rethrowFromDeserializeAttr(attr.c_str(), e);
      }
   }

private:
   TextIter& it_;
   TextIter end_;
   const char* typeName_;
   bool first_ = true;
};

// Writes Value('Stp::typeName', ** {'a': text, 'b': text}).
class RecordWriter {
public:
   explicit RecordWriter(const char* typeName);
   RecordWriter& field(const char* attr, const Kiv::String8& text);
   Kiv::String8 str() const { return text_ + "})"; }

private:
   Kiv::String8 text_;
   bool first_ = true;
};

} // namespace Text

// Parses a whole text with T's parsing constructor; only white space may follow.
template <class T> T strepToValue(const Kiv::String8& text) {
   TextIter it = text.begin();
   T v(it, text.end());
   Text::skipSpace(it, text.end());
   if (it != text.end()) Kiv::throwRangeException("unexpected text after value: " + text);
   return v;
}

} // namespace Stp
