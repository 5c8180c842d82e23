// Network-order integer fields: their bytes are the wire bytes, big-endian, so that
// structs of them lay directly over frame bytes (alignment 1, no padding).
#pragma once
#include <compare>

#include "kiv/Types.h"

namespace Weln {

class NetU8 {
public:
   constexpr NetU8() = default;
   constexpr explicit NetU8(U8 v) : b_(v) {}
   constexpr U8 value() const { return b_; }
   constexpr void valueIs(U8 v) { b_ = v; }
   constexpr bool operator==(const NetU8&) const = default;
   constexpr auto operator<=>(const NetU8&) const = default;

private:
   U8 b_ = 0;
};

class NetU16 {
public:
   constexpr NetU16() = default;
   constexpr explicit NetU16(U16 v) : b_{U8(v >> 8), U8(v)} {}
   constexpr U16 value() const { return U16((b_[0] << 8) | b_[1]); }
   constexpr void valueIs(U16 v) {
      b_[0] = U8(v >> 8);
      b_[1] = U8(v);
   }
   // The wire bytes, index 0 first on the wire.
   constexpr U8 byte(unsigned i) const { return b_[i]; }
   constexpr void byteIs(unsigned i, U8 v) { b_[i] = v; }
   // Byte-wise order of the big-endian bytes is the order of the value.
   constexpr bool operator==(const NetU16&) const = default;
   constexpr auto operator<=>(const NetU16&) const = default;

private:
   U8 b_[2] = {0, 0};
};

class NetU32 {
public:
   constexpr NetU32() = default;
   constexpr explicit NetU32(U32 v) : b_{U8(v >> 24), U8(v >> 16), U8(v >> 8), U8(v)} {}
   constexpr U32 value() const {
      return (U32(b_[0]) << 24) | (U32(b_[1]) << 16) | (U32(b_[2]) << 8) | U32(b_[3]);
   }
   constexpr void valueIs(U32 v) {
      b_[0] = U8(v >> 24);
      b_[1] = U8(v >> 16);
      b_[2] = U8(v >> 8);
      b_[3] = U8(v);
   }
   constexpr U8 byte(unsigned i) const { return b_[i]; }
   // Byte-wise order of the big-endian bytes is the order of the value.
   constexpr bool operator==(const NetU32&) const = default;
   constexpr auto operator<=>(const NetU32&) const = default;

private:
   U8 b_[4] = {0, 0, 0, 0};
};

static_assert(sizeof(NetU8) == 1 && alignof(NetU8) == 1);
static_assert(sizeof(NetU16) == 2 && alignof(NetU16) == 1);
static_assert(sizeof(NetU32) == 4 && alignof(NetU32) == 1);

} // namespace Weln
