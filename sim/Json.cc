#include "sim/Json.h"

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

Json& Json::key(const std::string& k) {
   separate();
   out_ += quoted(k);
   out_ += ':';
   needComma_ = false;
   return *this;
}

Json& Json::value(const std::string& v) {
   separate();
   out_ += quoted(v);
   return *this;
}

Json& Json::value(double v) {
   separate();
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
   out_ += std::to_string(v);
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

std::string Json::quoted(const std::string& s) {
   std::string q = "\"";
   for (unsigned char c : s) {
      switch (c) {
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      case '\n': q += "\\n"; break;
      case '\t': q += "\\t"; break;
      default:
         if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            q += esc;
         } else {
            q += char(c);
         }
      }
   }
   return q + "\"";
}

} // namespace Sim
