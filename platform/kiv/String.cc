#include "kiv/String.h"

#include <cstdio>
#include <vector>

namespace Kiv {

U64 stringHash(std::string_view s) {
   U64 h = 1469598103934665603ull;
   for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
   }
   return h;
}

U64 bitReverse(U64 v) {
   v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
   v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
   v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
   v = ((v >> 8) & 0x00FF00FF00FF00FFull) | ((v & 0x00FF00FF00FF00FFull) << 8);
   v = ((v >> 16) & 0x0000FFFF0000FFFFull) | ((v & 0x0000FFFF0000FFFFull) << 16);
   return (v >> 32) | (v << 32);
}

U64 Name::hash() const { return stringHash(*this); }

String8 vformat(const char* fmt, va_list args) {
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
