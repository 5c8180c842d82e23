// Framework strings: String8 (bytes) and Name (hashed collection key).
#pragma once
#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

#include "kiv/Types.h"

namespace Kiv {

class String8 : public std::string {
public:
   String8() = default;
   String8(const char* s) : std::string(s ? s : "") {}
   String8(const char* s, size_t n) : std::string(s, n) {}
   // By reference, so that a Name converts to its String8 base before to std::string
   // (a by-value std::string made String8(name) ambiguous).
   String8(const std::string& s) : std::string(s) {}
   String8(std::string&& s) : std::string(std::move(s)) {}
   String8(std::string_view s) : std::string(s) {}
   String8(size_t n, char c) : std::string(n, c) {}

   String8& operator+=(const std::string& o) {
      append(o);
      return *this;
   }
   String8& operator+=(const char* o) {
      append(o);
      return *this;
   }
   String8& operator+=(char c) {
      push_back(c);
      return *this;
   }
};

inline String8 operator+(const String8& a, const String8& b) {
   String8 r(a);
   r += b;
   return r;
}
inline String8 operator+(const String8& a, const char* b) {
   String8 r(a);
   r += b;
   return r;
}
inline String8 operator+(const char* a, const String8& b) {
   String8 r(a);
   r += b;
   return r;
}

// A Name keys most collections; it hashes with the framework's string hash.
class Name : public String8 {
public:
   using String8::String8;
   Name() = default;
   Name(const String8& s) : String8(s) {}
   Name(const std::string& s) : String8(s) {}
   U64 hash() const;
};

// The framework's string hash (FNV-1a, 64 bits). Inline: a name map hashes the names a
// search passes.
inline U64 stringHash(std::string_view s) {
   U64 h = 1469598103934665603ull;
   for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
   }
   return h;
}
inline U64 bitReverse(U64 v) {
   v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
   v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
   v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
   v = ((v >> 8) & 0x00FF00FF00FF00FFull) | ((v & 0x00FF00FF00FF00FFull) << 8);
   v = ((v >> 16) & 0x0000FFFF0000FFFFull) | ((v & 0x0000FFFF0000FFFFull) << 16);
   return (v >> 32) | (v << 32);
}

String8 format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
String8 vformat(const char* fmt, va_list args);

// Text forms of plain values.
String8 valueToStrep(bool v);
String8 valueToStrep(U64 v);
String8 valueToStrep(const void* entity);

} // namespace Kiv

template <> struct std::hash<Kiv::String8> {
   size_t operator()(const Kiv::String8& s) const noexcept { return Kiv::stringHash(s); }
};
template <> struct std::hash<Kiv::Name> {
   size_t operator()(const Kiv::Name& s) const noexcept { return Kiv::stringHash(s); }
};
