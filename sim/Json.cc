/*
 * Appends JSON text to one string, with a single flag for whether the next item needs a comma in
 * front. Opening a container or writing a key clears the flag; a value or a closing bracket sets
 * it. Nesting is not tracked, so the caller must pair the begin and end calls and put a key before
 * each value of an object.
 */
#include "sim/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace Sim {

void Json::separate() {
   if (needComma_) out_ += ',';
   needComma_ = true;
}

Json& Json::beginObject() {
   separate();
   out_ += '{';
   needComma_ = false;
   return *this;
}

Json& Json::endObject() {
   out_ += '}';
   needComma_ = true;
   return *this;
}

Json& Json::beginArray() {
   separate();
   out_ += '[';
   needComma_ = false;
   return *this;
}

Json& Json::endArray() {
   out_ += ']';
   needComma_ = true;
   return *this;
}

Json& Json::key(std::string_view k) {
   separate();
   appendQuoted(out_, k);
   out_ += ':';
   needComma_ = false;
   return *this;
}

Json& Json::value(std::string_view v) {
   separate();
   appendQuoted(out_, v);
   return *this;
}

Json& Json::value(double v) {
   separate();
   // JSON has no infinity or NaN, so these become null; a finite value is rounded to three
   // decimals, 1.23456 to 1.235.
   if (!std::isfinite(v)) {
      out_ += "null";
      return *this;
   }
   char text[32];
   std::snprintf(text, sizeof(text), "%.3f", v);
   out_ += text;
   return *this;
}

Json& Json::value(U64 v) {
   separate();
   char text[24];
   out_.append(text, std::to_chars(text, text + sizeof text, v).ptr);
   return *this;
}

Json& Json::value(bool v) {
   separate();
   out_ += v ? "true" : "false";
   return *this;
}

Json& Json::null() {
   separate();
   out_ += "null";
   return *this;
}

Json& Json::strings(const std::vector<std::string>& vs) {
   beginArray();
   for (const auto& s : vs) value(s);
   return endArray();
}

std::string Json::quoted(std::string_view s) {
   std::string q;
   appendQuoted(q, s);
   return q;
}

void Json::appendQuoted(std::string& out, std::string_view s) {
   out += '"';
   size_t plain = 0; // the start of the run that needs no escape
   for (size_t i = 0; i < s.size(); ++i) {
      // As an unsigned char, a UTF-8 byte from 0x80 up stays above 0x20 and is copied as it is; a
      // signed one would be negative and be escaped.
      unsigned char c = s[i];
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.append(s, plain, i - plain);
      plain = i + 1;
      switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: {
         char esc[8];
         std::snprintf(esc, sizeof(esc), "\\u%04x", c);
         out += esc;
      }
      }
   }
   out.append(s, plain, s.size() - plain);
   out += '"';
}

} // namespace Sim
