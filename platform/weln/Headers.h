// Views of the Ethernet, 802.1Q, 802.2 LLC and SNAP headers. Each is laid directly
// over frame bytes (alignment 1, wire layout); viewAt hands one out only when the
// bytes it covers are all inside the frame.
#pragma once
#include <cstddef>

#include "kiv/Types.h"
#include "weln/EthAddr.h"
#include "weln/NetField.h"

namespace Weln {

// Type/length values: below 0x600 the field is an 802.3 length.
constexpr U16 ethTypeDot1q = 0x8100;
constexpr U16 ethMinType = 0x600;

class EthHdr {
public:
   static constexpr size_t size = 14;
   const EthAddr& dst() const { return dst_; }
   void dstIs(const EthAddr& a) { dst_ = a; }
   const EthAddr& src() const { return src_; }
   void srcIs(const EthAddr& a) { src_ = a; }
   U16 typeOrLen() const { return typeOrLen_.value(); }
   void typeOrLenIs(U16 v) { typeOrLen_.valueIs(v); }
   bool isLength() const { return typeOrLen() < ethMinType; }

private:
   EthAddr dst_;
   EthAddr src_;
   NetU16 typeOrLen_;
};

// The four bytes of an 802.1Q tag: TPID and tag control (priority, drop eligible,
// VLAN id).
class Dot1qTag {
public:
   static constexpr size_t size = 4;
   U16 tpid() const { return tpid_.value(); }
   void tpidIs(U16 v) { tpid_.valueIs(v); }
   U16 tci() const { return tci_.value(); }
   void tciIs(U16 v) { tci_.valueIs(v); }
   U8 priority() const { return U8(tci() >> 13); }
   bool dropEligible() const { return tci() & 0x1000; }
   U16 vlanId() const { return tci() & 0x0FFF; }
   void tciIs(U8 priority, bool dropEligible, U16 vlanId) {
      tciIs(U16((priority & 7) << 13 | (dropEligible ? 0x1000 : 0) | (vlanId & 0x0FFF)));
   }

private:
   NetU16 tpid_;
   NetU16 tci_;
};

// An Ethernet header with one 802.1Q tag: addresses, tag, inner type/length.
class EthDot1qHdr {
public:
   static constexpr size_t size = 18;
   const EthAddr& dst() const { return dst_; }
   void dstIs(const EthAddr& a) { dst_ = a; }
   const EthAddr& src() const { return src_; }
   void srcIs(const EthAddr& a) { src_ = a; }
   const Dot1qTag& tag() const { return tag_; }
   Dot1qTag& tag() { return tag_; }
   U16 typeOrLen() const { return typeOrLen_.value(); }
   void typeOrLenIs(U16 v) { typeOrLen_.valueIs(v); }

private:
   EthAddr dst_;
   EthAddr src_;
   Dot1qTag tag_;
   NetU16 typeOrLen_;
};

// 802.2 LLC header (unnumbered frames: one control byte).
class LlcHdr {
public:
   static constexpr size_t size = 3;
   static constexpr U8 stpSap = 0x42;
   static constexpr U8 snapSap = 0xAA;
   static constexpr U8 uiControl = 0x03;
   U8 dsap() const { return dsap_; }
   void dsapIs(U8 v) { dsap_ = v; }
   U8 ssap() const { return ssap_; }
   void ssapIs(U8 v) { ssap_ = v; }
   U8 control() const { return control_; }
   void controlIs(U8 v) { control_ = v; }
   bool is(U8 dsap, U8 ssap, U8 control) const {
      return dsap_ == dsap && ssap_ == ssap && control_ == control;
   }

private:
   U8 dsap_ = 0;
   U8 ssap_ = 0;
   U8 control_ = 0;
};

// SNAP header after an AA AA 03 LLC header: organisation code and protocol id.
class SnapHdr {
public:
   static constexpr size_t size = 5;
   U32 oui() const { return U32(oui_[0]) << 16 | U32(oui_[1]) << 8 | oui_[2]; }
   void ouiIs(U32 v) {
      oui_[0] = U8(v >> 16);
      oui_[1] = U8(v >> 8);
      oui_[2] = U8(v);
   }
   U16 protocolId() const { return protocolId_.value(); }
   void protocolIdIs(U16 v) { protocolId_.valueIs(v); }

private:
   U8 oui_[3] = {0, 0, 0};
   NetU16 protocolId_;
};

static_assert(sizeof(EthHdr) == EthHdr::size && alignof(EthHdr) == 1);
static_assert(sizeof(Dot1qTag) == Dot1qTag::size && alignof(Dot1qTag) == 1);
static_assert(sizeof(EthDot1qHdr) == EthDot1qHdr::size && alignof(EthDot1qHdr) == 1);
static_assert(sizeof(LlcHdr) == LlcHdr::size && alignof(LlcHdr) == 1);
static_assert(sizeof(SnapHdr) == SnapHdr::size && alignof(SnapHdr) == 1);

// A T laid over bytes [offset, offset + sizeof(T)) of a buffer of `len` bytes, or null
// when the buffer does not hold them all.
template <class T> const T* viewAt(const U8* data, size_t len, size_t offset) {
   static_assert(alignof(T) == 1);
   if (!data || offset > len || len - offset < sizeof(T)) return nullptr;
   return reinterpret_cast<const T*>(data + offset);
}
template <class T> T* viewAt(U8* data, size_t len, size_t offset) {
   return const_cast<T*>(viewAt<T>(static_cast<const U8*>(data), len, offset));
}

} // namespace Weln
