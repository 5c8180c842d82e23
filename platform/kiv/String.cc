/*
 * Turns names into hash values and printf-style arguments or plain values into String8 text, with
 * the number and entity forms built on format and vformat.
 */
#include "kiv/String.h"

#include <cstdio>
#include <vector>

namespace Kiv {

U64 Name::hash() const { return stringHash(*this); }

String8 vformat(const char* fmt, va_list args) {
   // The first pass reads a copy, as args can be walked only once: 255 characters fit the stack
   // buffer, 256 need a second pass.
   va_list copy;
   va_copy(copy, args);
   char small[256];
   int n = vsnprintf(small, sizeof small, fmt, copy);
   va_end(copy);
   if (n < 0) return String8();
   if (size_t(n) < sizeof small) return String8(small, size_t(n));
   std::vector<char> big(size_t(n) + 1);
   vsnprintf(big.data(), big.size(), fmt, args);
   return String8(big.data(), size_t(n));
}

String8 format(const char* fmt, ...) {
   va_list args;
   va_start(args, fmt);
   String8 r = vformat(fmt, args);
   va_end(args);
   return r;
}

String8 valueToStrep(bool v) { return v ? "true" : "false"; }
String8 valueToStrep(U64 v) { return format("%llu", (unsigned long long)v); }
String8 valueToStrep(const void* entity) {
   return entity ? format("Entity(%p)", entity) : String8("null");
}

} // namespace Kiv
