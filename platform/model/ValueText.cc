/*
 * Scans and prints the text forms by hand, one character at a time, with no tokenizer. The readers
 * advance the caller's iterator, so each starts where the last one stopped, and bad text is raised
 * from the spot where it is met. A record is read by building a RecordReader, which consumes the
 * header, then calling next() and reading one value in turn until next() returns false.
 * RecordWriter builds the same shape.
 */
#include "model/ValueText.h"

#include <cctype>

namespace Stp::Text {

void skipSpace(TextIter& it, TextIter end) {
   while (it != end && isspace((unsigned char)*it)) ++it;
}

// On a mismatch the iterator stays at the first character that differs, not back at the start of
// the token.
void needString(TextIter& it, TextIter end, const char* token) {
   for (const char* t = token; *t; ++t) {
      if (*t == ' ') {
         skipSpace(it, end);
         continue;
      }
      if (it == end || *it != *t) {
         Kiv::throwRangeException(Kiv::format("expected \"%s\"", token));
      }
      ++it;
   }
}

// Works on a copy, so a failure leaves the iterator at the sign or bad character. Digits wrap
// modulo 2^64; "-1" gives -1, which a U16 caller narrows to 65535.
S64 readInteger(TextIter& it, TextIter end) {
   skipSpace(it, end);
   TextIter p = it;
   bool negative = false;
   if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
   if (p == end || !isdigit((unsigned char)*p)) Kiv::throwRangeException("expected an integer");
   U64 v = 0;
   for (; p != end && isdigit((unsigned char)*p); ++p) v = v * 10 + U64(*p - '0');
   it = p;
   // Negated as unsigned: the low bits are kept, and -2^63 is no signed overflow.
   return S64(negative ? 0 - v : v);
}

Kiv::String8 readQuoted(TextIter& it, TextIter end) {
   skipSpace(it, end);
   if (it == end || (*it != '\'' && *it != '"')) {
      Kiv::throwRangeException("expected a quoted string");
   }
   char quote = *it++;
   Kiv::String8 s;
   while (it != end && *it != quote) {
      if (*it == '\\' && it + 1 != end) ++it;
      s += *it++;
   }
   if (it == end) Kiv::throwRangeException("unterminated quoted string");
   ++it;
   return s;
}

// Escapes what readQuoted unescapes: a'b becomes 'a\'b' and reads back unchanged.
Kiv::String8 quoted(const Kiv::String8& s) {
   Kiv::String8 r("'");
   for (char c : s) {
      if (c == '\'' || c == '\\') r += '\\';
      r += c;
   }
   r += '\'';
   return r;
}

void rethrowFromDeserializeAttr(const char* attr, const Kiv::RangeException& e) {
   Kiv::throwRangeException(Kiv::format("%s (attribute '%s')", e.what(), attr));
}

RecordReader::RecordReader(TextIter& it, TextIter end, const char* typeName)
    : it_(it), end_(end), typeName_(typeName) {
   needString(it_, end_, " Value");
   needString(it_, end_, " (");
   needString(it_, end_, (Kiv::String8(" 'Stp::") + typeName + "'").c_str());
   needString(it_, end_, " ,");
   needString(it_, end_, " **");
   needString(it_, end_, " {");
}

bool RecordReader::next(Kiv::String8* attr) {
   needString(it_, end_, " ");
   if (it_ == end_) {
      Kiv::throwRangeException(Kiv::String8("premature end of value type ") + typeName_);
   }
   if (*it_ == '}') {
      needString(it_, end_, "} ");
      needString(it_, end_, ") ");
      return false;
   }
   // The comma is demanded before every attribute but the first, so {} is accepted and a trailing
   // comma fails in readQuoted.
   if (!first_) needString(it_, end_, ", ");
   first_ = false;
   *attr = readQuoted(it_, end_);
   needString(it_, end_, " : ");
   return true;
}

void RecordReader::noSuchAttribute(const Kiv::String8& attr) const {
   Kiv::throwRangeException(Kiv::String8(typeName_) + " has no such attribute: " + attr);
}

RecordWriter::RecordWriter(const char* typeName)
    : text_(Kiv::String8("Value('Stp::") + typeName + "', ** {") {}

RecordWriter& RecordWriter::field(const char* attr, const Kiv::String8& text) {
   if (!first_) text_ += ", ";
   first_ = false;
   text_ += "'";
   text_ += attr;
   text_ += "': ";
   text_ += text;
   return *this;
}

} // namespace Stp::Text
