// A 48-bit Ethernet address, held as its six wire bytes (alignment 1).
#pragma once
#include <compare>
#include <functional>
#include <ostream>

#include "kiv/String.h"
#include "kiv/Types.h"

namespace Weln {

class EthAddr {
public:
   constexpr EthAddr() = default;
   constexpr EthAddr(U8 b0, U8 b1, U8 b2, U8 b3, U8 b4, U8 b5) : b_{b0, b1, b2, b3, b4, b5} {}
   // From the low 48 bits of a number, most significant byte first.
   static constexpr EthAddr fromU64(U64 v) {
      return EthAddr(U8(v >> 40), U8(v >> 32), U8(v >> 24), U8(v >> 16), U8(v >> 8), U8(v));
   }
   // Parses "xx:xx:xx:xx:xx:xx" (one or two hexadecimal digits per group); anything
   // else raises Kiv::RangeException.
   explicit EthAddr(const Kiv::String8& text);

   constexpr U8 byte(unsigned i) const { return b_[i]; }
   constexpr void byteIs(unsigned i, U8 v) { b_[i] = v; }
   const U8* bytes() const { return b_; }
   constexpr U64 toU64() const {
      U64 v = 0;
      for (U8 b : b_) v = (v << 8) | b;
      return v;
   }
   constexpr bool isZero() const { return toU64() == 0; }
   constexpr bool isMulticast() const { return b_[0] & 1; }

   // "xx:xx:xx:xx:xx:xx", lower-case hexadecimal.
   Kiv::String8 stringValue() const;

   // Byte-wise order of the big-endian bytes is the order of the value.
   constexpr bool operator==(const EthAddr&) const = default;
   constexpr auto operator<=>(const EthAddr&) const = default;

private:
   U8 b_[6] = {0, 0, 0, 0, 0, 0};
};

static_assert(sizeof(EthAddr) == 6 && alignof(EthAddr) == 1);

inline Kiv::String8 valueToStrep(const EthAddr& a) { return a.stringValue(); }
std::ostream& operator<<(std::ostream& os, const EthAddr& a);

} // namespace Weln

template <> struct std::hash<Weln::EthAddr> {
   size_t operator()(const Weln::EthAddr& a) const noexcept { return std::hash<U64>()(a.toU64()); }
};
