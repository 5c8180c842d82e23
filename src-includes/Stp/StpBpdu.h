// BPDU field types and layouts (802.1D-2004 9.3, 802.1Q-2005 14), the priority-vector
// comparison, per-tree BPDU information and the MST configuration digest.
//
// Field types are plain values whose bytes are the wire bytes; layouts are sequences
// of them (alignment 1, no padding) laid over the bytes of a BPDU, offsets counted from
// the protocol identifier. A layout checks nothing: received bytes are reached only
// through bpduView, which hands a layout out only when the frame holds all its bytes,
// and MSTI configuration messages only through MstpBpdu::mstiConfigMessage with the
// number of bytes the frame holds.
#pragma once
#include <cstddef>
#include <new>
#include <ostream>
#include <type_traits>

#include "kiv/String.h"
#include "kiv/Types.h"
#include "model/EnumText.h"
#include "model/StpValueTypes.h"
#include "model/ValueText.h"
#include "weln/EthAddr.h"
#include "weln/Headers.h"
#include "weln/NetField.h"

namespace Stp {

// ---------------------------------------------------------------------------------
// Field types

class StpBpduProtocolId {
public:
   constexpr StpBpduProtocolId() = default;
   constexpr explicit StpBpduProtocolId(U16 ctorValue) : v_(ctorValue) {}
   StpBpduProtocolId(TextIter& it, TextIter end);
   constexpr U16 value() const { return v_.value(); }
   constexpr Weln::NetU16 netValue() const { return v_; }
   constexpr bool operator==(const StpBpduProtocolId&) const = default;
   constexpr auto operator<=>(const StpBpduProtocolId&) const = default;

private:
   Weln::NetU16 v_;
};

class StpBpduVersion {
public:
   constexpr StpBpduVersion() = default;
   constexpr explicit StpBpduVersion(U8 v) : value_(v) {}
   StpBpduVersion(TextIter& it, TextIter end);
   constexpr U8 value() const { return value_; }
   constexpr void valueIs(U8 v) { value_ = v; }
   constexpr bool operator==(const StpBpduVersion&) const = default;
   constexpr auto operator<=>(const StpBpduVersion&) const = default;

private:
   U8 value_ = 0;
};

class StpBpduType {
public:
   constexpr StpBpduType() = default;
   constexpr explicit StpBpduType(U8 v) : value_(v) {}
   StpBpduType(TextIter& it, TextIter end);
   constexpr U8 value() const { return value_; }
   constexpr void valueIs(U8 v) { value_ = v; }
   constexpr bool operator==(const StpBpduType&) const = default;

private:
   U8 value_ = 0;
};

// Flags of a configuration BPDU: topology change (bit 0), acknowledgement (bit 7).
class StpBpduFlags {
public:
   constexpr StpBpduFlags() = default;
   constexpr explicit StpBpduFlags(U8 v) : v_(v) {}
   StpBpduFlags(TextIter& it, TextIter end);
   constexpr U8 value() const { return v_.value(); }
   constexpr void valueIs(U8 v) { v_.valueIs(v); }

   constexpr bool tc() const { return value() & 0x01; }
   constexpr void tcIs(bool v) { bitIs(0x01, v); }
   constexpr U8 unused() const { return U8((value() >> 1) & 0x3F); }
   constexpr void unusedIs(U8 v) { valueIs(U8((value() & 0x81) | ((v & 0x3F) << 1))); }
   constexpr bool tcAck() const { return value() & 0x80; }
   constexpr void tcAckIs(bool v) { bitIs(0x80, v); }

   constexpr bool operator==(const StpBpduFlags&) const = default;
   constexpr auto operator<=>(const StpBpduFlags&) const = default;

private:
   constexpr void bitIs(U8 mask, bool v) { valueIs(U8(v ? value() | mask : value() & ~mask)); }
   Weln::NetU8 v_;
};

// Flags of an RST or MST BPDU and of an MSTI configuration message.
class RstpBpduFlags {
public:
   enum PortRole : U8 { master = 0, alternateOrBackup = 1, root = 2, designated = 3 };
   // The role of a two-bit code; a code above 3 raises "RstpBpduFlags::PortRole".
   static PortRole PortRoleInstance(unsigned code);
   // The role of a name; any other name raises "PortRole".
   static PortRole PortRoleInstance(const Kiv::String8& name);

   constexpr RstpBpduFlags() = default;
   constexpr explicit RstpBpduFlags(U8 v) : v_(v) {}
   RstpBpduFlags(TextIter& it, TextIter end);
   constexpr U8 value() const { return v_.value(); }
   constexpr void valueIs(U8 v) { v_.valueIs(v); }

   constexpr bool tc() const { return value() & 0x01; }
   constexpr void tcIs(bool v) { bitIs(0x01, v); }
   constexpr bool proposal() const { return value() & 0x02; }
   constexpr void proposalIs(bool v) { bitIs(0x02, v); }
   constexpr PortRole portRole() const { return PortRole((value() >> 2) & 3); }
   constexpr void portRoleIs(PortRole r) { valueIs(U8((value() & ~0x0C) | ((r & 3) << 2))); }
   constexpr bool learning() const { return value() & 0x10; }
   constexpr void learningIs(bool v) { bitIs(0x10, v); }
   constexpr bool forwarding() const { return value() & 0x20; }
   constexpr void forwardingIs(bool v) { bitIs(0x20, v); }
   constexpr bool agreement() const { return value() & 0x40; }
   constexpr void agreementIs(bool v) { bitIs(0x40, v); }
   // Bit 7: the master flag in an MSTI message, the acknowledgement in the CIST part.
   constexpr bool masterFlag() const { return value() & 0x80; }
   constexpr void masterFlagIs(bool v) { bitIs(0x80, v); }
   constexpr bool tcAck() const { return masterFlag(); }
   constexpr void tcAckIs(bool v) { masterFlagIs(v); }
   constexpr U8 unused() const { return U8((value() >> 1) & 0x3F); }
   constexpr void unusedIs(U8 v) { valueIs(U8((value() & 0x81) | ((v & 0x3F) << 1))); }

   constexpr bool operator==(const RstpBpduFlags&) const = default;
   constexpr auto operator<=>(const RstpBpduFlags&) const = default;

private:
   constexpr void bitIs(U8 mask, bool v) { valueIs(U8(v ? value() | mask : value() & ~mask)); }
   Weln::NetU8 v_;
};

// The four most significant bits of a bridge priority (the priority is value x 4096).
class CompressedBridgePriority {
public:
   constexpr CompressedBridgePriority() = default;
   constexpr CompressedBridgePriority(U16 v) : value_(v) {}
   CompressedBridgePriority(TextIter& it, TextIter end);
   constexpr U16 value() const { return value_; }
   constexpr void valueIs(U16 v) { value_ = v; }
   constexpr bool operator==(const CompressedBridgePriority&) const = default;
   constexpr auto operator<=>(const CompressedBridgePriority&) const = default;

private:
   U16 value_ = 0;
};

// The four most significant bits of a port priority.
class CompressedPortPriority {
public:
   constexpr CompressedPortPriority() = default;
   constexpr CompressedPortPriority(U8 v) : value_(v) {}
   CompressedPortPriority(TextIter& it, TextIter end);
   constexpr U8 value() const { return value_; }
   constexpr void valueIs(U8 v) { value_ = v; }
   constexpr bool operator==(const CompressedPortPriority&) const = default;
   constexpr auto operator<=>(const CompressedPortPriority&) const = default;

private:
   U8 value_ = 0;
};

// The first 16 bits of a bridge identifier: priority (bits 15-12), system id (11-0).
class StpBridgeIdPriority {
public:
   constexpr StpBridgeIdPriority() = default;
   constexpr explicit StpBridgeIdPriority(U16 ctorValue) : v_(ctorValue) {}
   StpBridgeIdPriority(TextIter& it, TextIter end);
   constexpr U16 value() const { return v_.value(); }
   constexpr Weln::NetU16 netValue() const { return v_; }

   constexpr CompressedBridgePriority priority() const { return U16(value() >> 12); }
   constexpr void priorityIs(CompressedBridgePriority p) {
      v_.valueIs(U16((p.value() << 12) | (value() & 0x0FFF)));
   }
   constexpr BridgeSystemId systemId() const { return BridgeSystemId::fromIdField(value()); }
   constexpr void systemIdIs(BridgeSystemId s) {
      v_.valueIs(U16((value() & 0xF000) | (s.value() & 0x0FFF)));
   }

   constexpr bool operator==(const StpBridgeIdPriority&) const = default;
   constexpr auto operator<=>(const StpBridgeIdPriority&) const = default;

private:
   Weln::NetU16 v_;
};

// A port identifier on the wire: priority (bits 15-12), port number (11-0).
class StpPortIdAndPriority {
public:
   constexpr StpPortIdAndPriority() = default;
   constexpr explicit StpPortIdAndPriority(U16 ctorValue) : v_(ctorValue) {}
   StpPortIdAndPriority(TextIter& it, TextIter end);
   constexpr U16 value() const { return v_.value(); }
   constexpr Weln::NetU16 netValue() const { return v_; }

   constexpr CompressedPortPriority priority() const { return U8(value() >> 12); }
   constexpr void priorityIs(CompressedPortPriority p) {
      v_.valueIs(U16((p.value() << 12) | (value() & 0x0FFF)));
   }
   constexpr PortNumber portNumber() const { return PortNumber::fromIdField(value()); }
   constexpr void portNumberIs(PortNumber n) {
      v_.valueIs(U16((value() & 0xF000) | (n.value() & 0x0FFF)));
   }

   constexpr bool operator==(const StpPortIdAndPriority&) const = default;
   constexpr auto operator<=>(const StpPortIdAndPriority&) const = default;

private:
   Weln::NetU16 v_;
};

// The bridge or port priority byte of an MSTI message: priority in bits 7-4.
template <class Priority> class MstiPriorityByte {
public:
   static constexpr U8 defaultUnused = 0;
   constexpr MstiPriorityByte() = default;
   constexpr explicit MstiPriorityByte(U8 v) : value_(v) {}
   MstiPriorityByte(TextIter& it, TextIter end) : value_(Text::readNumber<U8>(it, end)) {}
   constexpr U8 value() const { return value_; }
   constexpr void valueIs(U8 v) { value_ = v; }
   constexpr Priority priority() const { return Priority(value_ >> 4); }
   constexpr void priorityIs(Priority p) { value_ = U8((p.value() << 4) | (value_ & 0x0F)); }
   constexpr U8 unused() const { return value_ & 0x0F; }
   constexpr void unusedIs(U8 v) { value_ = U8((value_ & 0xF0) | (v & 0x0F)); }
   constexpr bool operator==(const MstiPriorityByte&) const = default;

private:
   U8 value_ = 0;
};
using MstiBridgePriority = MstiPriorityByte<CompressedBridgePriority>;
using MstiPortPriority = MstiPriorityByte<CompressedPortPriority>;

// The MST configuration name: text padded with zero bytes, no terminator at 32 bytes.
class MstpConfigName {
public:
   static constexpr unsigned size = 32;
   MstpConfigName() = default;
   MstpConfigName(TextIter& it, TextIter end);
   // The first 32 bytes of `name` up to its first zero byte, padded with zeros.
   static MstpConfigName fromString(const Kiv::String8& name);

   U8 configName(unsigned index) const { return b_[index]; }
   void configNameIs(unsigned index, U8 v) { b_[index] = v; }
   // The bytes up to the first zero byte, at most 32.
   Kiv::String8 stringValue() const;
   std::string_view stringView() const;

   bool operator==(const MstpConfigName&) const = default;
   // No name: all 32 bytes are 0.
   bool operator!() const;

private:
   U8 b_[size] = {};
};

// ---------------------------------------------------------------------------------
// Layouts

class CommonBpdu {
public:
   static constexpr size_t size = 4;
   static constexpr StpBpduProtocolId stpProtocolId() { return StpBpduProtocolId(0); }
   static constexpr StpBpduProtocolId rstpProtocolId() { return StpBpduProtocolId(0); }
   static constexpr StpBpduVersion stpVersion{0};
   static constexpr StpBpduVersion rstpVersion{2};
   static constexpr StpBpduVersion mstpVersion{3};
   static constexpr StpBpduType stpConfigType{0};
   static constexpr StpBpduType rstpType{2};
   static constexpr StpBpduType stpTcnType{0x80};

   CommonBpdu() = default;

   StpBpduProtocolId protocolId() const { return protocolId_; }
   void protocolIdIs(StpBpduProtocolId v) { protocolId_ = v; }
   U16 protocolIdU16() const { return protocolId_.value(); }
   StpBpduVersion version() const { return version_; }
   void versionIs(StpBpduVersion v) { version_ = v; }
   StpBpduType bpduType() const { return bpduType_; }
   void bpduTypeIs(StpBpduType v) { bpduType_ = v; }

private:
   friend struct BpduLayoutChecks;
   StpBpduProtocolId protocolId_;
   StpBpduVersion version_;
   StpBpduType bpduType_;
};

// The topology change notification BPDU is the common header alone.
class StpTcnBpdu : public CommonBpdu {};

class StpConfigBpdu : public CommonBpdu {
public:
   static constexpr size_t size = 35;
   StpConfigBpdu() = default;

   StpBpduFlags flags() const { return flags_; }
   void flagsIs(StpBpduFlags v) { flags_ = v; }
   StpBridgeIdPriority rootIdPriority() const { return rootIdPriority_; }
   void rootIdPriorityIs(StpBridgeIdPriority v) { rootIdPriority_ = v; }
   const Weln::EthAddr& rootIdAddr() const { return rootIdAddr_; }
   void rootIdAddrIs(const Weln::EthAddr& v) { rootIdAddr_ = v; }
   Weln::NetU32 rootPathCostImpl() const { return rootPathCostImpl_; }
   void rootPathCostImplIs(Weln::NetU32 v) { rootPathCostImpl_ = v; }
   U32 rootPathCost() const { return rootPathCostImpl_.value(); }
   void rootPathCostIs(U32 v) { rootPathCostImpl_.valueIs(v); }
   StpBridgeIdPriority bridgeIdPriority() const { return bridgeIdPriority_; }
   void bridgeIdPriorityIs(StpBridgeIdPriority v) { bridgeIdPriority_ = v; }
   const Weln::EthAddr& bridgeIdAddr() const { return bridgeIdAddr_; }
   void bridgeIdAddrIs(const Weln::EthAddr& v) { bridgeIdAddr_ = v; }
   StpPortIdAndPriority portId() const { return portId_; }
   void portIdIs(StpPortIdAndPriority v) { portId_ = v; }
   TimerVal messageAge() const { return messageAge_; }
   void messageAgeIs(TimerVal v) { messageAge_ = v; }
   U8 messageAgeSeconds() const { return messageAge_.seconds(); }
   U8 messageAgeFraction() const { return messageAge_.fraction(); }
   TimerVal maxAge() const { return maxAge_; }
   void maxAgeIs(TimerVal v) { maxAge_ = v; }
   U8 maxAgeSeconds() const { return maxAge_.seconds(); }
   U8 maxAgeFraction() const { return maxAge_.fraction(); }
   TimerVal helloTime() const { return helloTime_; }
   void helloTimeIs(TimerVal v) { helloTime_ = v; }
   U8 helloTimeSeconds() const { return helloTime_.seconds(); }
   U8 helloTimeFraction() const { return helloTime_.fraction(); }
   TimerVal fwdDelay() const { return fwdDelay_; }
   void fwdDelayIs(TimerVal v) { fwdDelay_ = v; }
   U8 fwdDelaySeconds() const { return fwdDelay_.seconds(); }
   U8 fwdDelayFraction() const { return fwdDelay_.fraction(); }

private:
   friend struct BpduLayoutChecks;
   StpBpduFlags flags_;
   StpBridgeIdPriority rootIdPriority_;
   Weln::EthAddr rootIdAddr_;
   Weln::NetU32 rootPathCostImpl_;
   StpBridgeIdPriority bridgeIdPriority_;
   Weln::EthAddr bridgeIdAddr_;
   StpPortIdAndPriority portId_;
   TimerVal messageAge_;
   TimerVal maxAge_;
   TimerVal helloTime_;
   TimerVal fwdDelay_;
};

class RstpBpdu : public StpConfigBpdu {
public:
   static constexpr size_t size = 36;
   static constexpr U8 rstpVersion1Len = 0;
   RstpBpdu() = default;

   RstpBpduFlags rstpFlags() const { return RstpBpduFlags(flags().value()); }
   void rstpFlagsIs(RstpBpduFlags v) { flagsIs(StpBpduFlags(v.value())); }
   U8 version1Len() const { return version1Len_; }
   void version1LenIs(U8 v) { version1Len_ = v; }

private:
   friend struct BpduLayoutChecks;
   U8 version1Len_ = 0;
};

class MstiConfigMessage {
public:
   static constexpr size_t size = 16;
   MstiConfigMessage() = default;

   RstpBpduFlags flags() const { return flags_; }
   void flagsIs(RstpBpduFlags v) { flags_ = v; }
   // Its system id is the MSTI number.
   StpBridgeIdPriority regionalRootBridgeIdPriority() const {
      return regionalRootBridgeIdPriority_;
   }
   void regionalRootBridgeIdPriorityIs(StpBridgeIdPriority v) { regionalRootBridgeIdPriority_ = v; }
   const Weln::EthAddr& regionalRootAddr() const { return regionalRootAddr_; }
   void regionalRootAddrIs(const Weln::EthAddr& v) { regionalRootAddr_ = v; }
   Weln::NetU32 intRootPathCostImpl() const { return intRootPathCostImpl_; }
   void intRootPathCostImplIs(Weln::NetU32 v) { intRootPathCostImpl_ = v; }
   U32 intRootPathCost() const { return intRootPathCostImpl_.value(); }
   void intRootPathCostIs(U32 v) { intRootPathCostImpl_.valueIs(v); }
   MstiBridgePriority bridgePriority() const { return bridgePriority_; }
   void bridgePriorityIs(MstiBridgePriority v) { bridgePriority_ = v; }
   MstiPortPriority portPriority() const { return portPriority_; }
   void portPriorityIs(MstiPortPriority v) { portPriority_ = v; }
   U8 remainingHops() const { return remainingHops_; }
   void remainingHopsIs(U8 v) { remainingHops_ = v; }

private:
   friend struct BpduLayoutChecks;
   RstpBpduFlags flags_;
   StpBridgeIdPriority regionalRootBridgeIdPriority_;
   Weln::EthAddr regionalRootAddr_;
   Weln::NetU32 intRootPathCostImpl_;
   MstiBridgePriority bridgePriority_;
   MstiPortPriority portPriority_;
   U8 remainingHops_ = 0;
};

// In an MST BPDU bytes 17-24 carry the CIST regional root identifier.
class MstpBpdu : public RstpBpdu {
public:
   static constexpr size_t size = 102;
   static constexpr U16 version3LenBase = 64;
   static constexpr U16 mstiConfigMessagesMax = 64;
   static constexpr U8 maxHops = 40;
   static constexpr U8 configIdFormat0 = 0;
   // The length of an MST BPDU with `messages` MSTI configuration messages.
   static constexpr size_t sizeWith(unsigned messages) {
      return size + messages * MstiConfigMessage::size;
   }

   // Zeroes bytes 0 to 101, not the messages that follow.
   MstpBpdu() = default;

   U16 version3Len() const { return version3LenImpl_.value(); }
   void version3LenIs(U16 v) { version3LenImpl_.valueIs(v); }
   Weln::NetU16 version3LenImpl() const { return version3LenImpl_; }
   void version3LenImplIs(Weln::NetU16 v) { version3LenImpl_ = v; }
   U8 configIdFormat() const { return configIdFormat_; }
   void configIdFormatIs(U8 v) { configIdFormat_ = v; }
   const MstpConfigName& configName() const { return configName_; }
   void configNameIs(const MstpConfigName& v) { configName_ = v; }
   Kiv::String8 configNameString() const { return configName_.stringValue(); }
   void configNameStringIs(const Kiv::String8& name) {
      configNameIs(MstpConfigName::fromString(name));
   }
   U16 configRevisionLevel() const { return configRevisionLevelImpl_.value(); }
   void configRevisionLevelIs(U16 v) { configRevisionLevelImpl_.valueIs(v); }
   Weln::NetU16 configRevisionLevelImpl() const { return configRevisionLevelImpl_; }
   void configRevisionLevelImplIs(Weln::NetU16 v) { configRevisionLevelImpl_ = v; }
   const MstpConfigDigest& configDigest() const { return configDigest_; }
   void configDigestIs(const MstpConfigDigest& v) { configDigest_ = v; }
   Kiv::String8 configDigestHexStr() const;
   // Reads the digest text; a text with an empty group raises Kiv::RangeException and
   // leaves the stored digest unchanged.
   void configDigestHexStrIs(const Kiv::String8& text);
   U32 cistIntRootPathCost() const { return cistIntRootPathCostImpl_.value(); }
   void cistIntRootPathCostIs(U32 v) { cistIntRootPathCostImpl_.valueIs(v); }
   Weln::NetU32 cistIntRootPathCostImpl() const { return cistIntRootPathCostImpl_; }
   void cistIntRootPathCostImplIs(Weln::NetU32 v) { cistIntRootPathCostImpl_ = v; }
   StpBridgeIdPriority cistBridgeIdPriority() const { return cistBridgeIdPriority_; }
   void cistBridgeIdPriorityIs(StpBridgeIdPriority v) { cistBridgeIdPriority_ = v; }
   const Weln::EthAddr& cistBridgeIdAddr() const { return cistBridgeIdAddr_; }
   void cistBridgeIdAddrIs(const Weln::EthAddr& v) { cistBridgeIdAddr_ = v; }
   U8 cistRemainingHops() const { return cistRemainingHops_; }
   void cistRemainingHopsIs(U8 v) { cistRemainingHops_ = v; }

   // The messages the version 3 length announces: 0 up to 64, else (L - 64) / 16.
   U16 mstiConfigMessages() const;
   // L itself up to 63, else L mod 16. With mstiConfigMessages() at most
   // mstiConfigMessagesMax, a remainder of 0 holds for exactly the valid lengths.
   U16 mstiConfigMessagesRemainder() const;
   // The messages that are both announced and held by a BPDU of `bpduLen` bytes, at
   // most mstiConfigMessagesMax.
   unsigned mstiConfigMessagesHeld(size_t bpduLen) const;
   // Message k, or null unless it lies wholly within the `bpduLen` bytes of the BPDU.
   // (Not bounded by the version 3 length: a builder writes messages before it sets it.)
   const MstiConfigMessage* mstiConfigMessage(unsigned k, size_t bpduLen) const {
      return Weln::viewAt<MstiConfigMessage>(reinterpret_cast<const U8*>(this), bpduLen,
                                             size + size_t(k) * MstiConfigMessage::size);
   }
   MstiConfigMessage* mstiConfigMessage(unsigned k, size_t bpduLen) {
      return const_cast<MstiConfigMessage*>(
          static_cast<const MstpBpdu*>(this)->mstiConfigMessage(k, bpduLen));
   }

private:
   friend struct BpduLayoutChecks;
   Weln::NetU16 version3LenImpl_;
   U8 configIdFormat_ = 0;
   MstpConfigName configName_;
   Weln::NetU16 configRevisionLevelImpl_;
   MstpConfigDigest configDigest_;
   Weln::NetU32 cistIntRootPathCostImpl_;
   StpBridgeIdPriority cistBridgeIdPriority_;
   Weln::EthAddr cistBridgeIdAddr_;
   U8 cistRemainingHops_ = 0;
};

// The record after the body of a PVST frame that names the frame's VLAN.
class PvstPvidTlv {
public:
   static constexpr size_t size = 6;
   static constexpr U16 pvstPvidType = 0;
   static constexpr U16 pvstPvidLen = 2;
   PvstPvidTlv() = default;

   Weln::NetU16 typeCode() const { return typeCode_; }
   void typeCodeIs(Weln::NetU16 v) { typeCode_ = v; }
   U16 typeCodeU16() const { return typeCode_.value(); }
   Weln::NetU16 len() const { return len_; }
   void lenIs(Weln::NetU16 v) { len_ = v; }
   U16 lenU16() const { return len_.value(); }
   Weln::NetU16 vlanId() const { return vlanId_; }
   void vlanIdIs(Weln::NetU16 v) { vlanId_ = v; }
   U16 vlanIdU16() const { return vlanId_.value(); }

private:
   friend struct BpduLayoutChecks;
   Weln::NetU16 typeCode_;
   Weln::NetU16 len_;
   Weln::NetU16 vlanId_;
};

static_assert(sizeof(CommonBpdu) == CommonBpdu::size && alignof(CommonBpdu) == 1);
static_assert(sizeof(StpTcnBpdu) == CommonBpdu::size);
static_assert(sizeof(StpConfigBpdu) == StpConfigBpdu::size && alignof(StpConfigBpdu) == 1);
static_assert(sizeof(RstpBpdu) == RstpBpdu::size && alignof(RstpBpdu) == 1);
static_assert(sizeof(MstpBpdu) == MstpBpdu::size && alignof(MstpBpdu) == 1);
static_assert(sizeof(MstiConfigMessage) == MstiConfigMessage::size);
static_assert(sizeof(PvstPvidTlv) == PvstPvidTlv::size && alignof(PvstPvidTlv) == 1);

// A layout over the first bytes of `len` bytes of received data, or null when they do
// not hold the whole layout.
template <class T> const T* bpduView(const U8* data, size_t len) {
   return Weln::viewAt<T>(data, len, 0);
}
// Lays a zeroed layout over `len` bytes of a frame being built, or null when too short.
template <class T> T* newBpdu(U8* data, size_t len) {
   if (!Weln::viewAt<T>(data, len, 0)) return nullptr;
   return new (data) T();
}

// ---------------------------------------------------------------------------------
// Between wire fields and the model's identifiers. Every field of 4 and 12 bits is in
// range, so the received side checks nothing: it runs for every tree of every BPDU.

inline BridgeId bridgeIdFromWire(StpBridgeIdPriority priority, const Weln::EthAddr& addr) {
   return BridgeId(BridgePriority::fromIdField(priority.value()), priority.systemId(), addr);
}
inline StpBridgeIdPriority bridgeIdPriorityToWire(const BridgeId& id) {
   return StpBridgeIdPriority(
       U16((id.priority().value() & 0xF000) | (id.systemId().value() & 0x0FFF)));
}
inline PortId portIdFromWire(StpPortIdAndPriority portId) {
   return PortId(PortPriority(U8(portId.priority().value() << 4)), portId.portNumber());
}
inline StpPortIdAndPriority portIdToWire(PortId id) {
   return StpPortIdAndPriority(
       U16(((id.priority().value() & 0xF0) << 8) | (id.number().value() & 0x0FFF)));
}

// ---------------------------------------------------------------------------------
// Priority vectors and per-tree BPDU information

enum VectorCmpResult { vectorCmpBetter = 0, vectorCmpWorse = 1, vectorCmpEqual = 2 };

// Compares component by component, cistRootBridgeId first and portId last; better
// means lower (802.1Q-2005 13.10).
VectorCmpResult priorityVectorCmp(const PriorityVector& vector1, const PriorityVector& vector2);

// The same as ==, for the vectors a repeated BPDU compares with its tree port's for every
// tree: a bridge identifier, which has no padding, is compared as its ten bytes at once,
// and a times vector as its nine.
inline bool sameBridgeId(const BridgeId& a, const BridgeId& b) {
   static_assert(std::has_unique_object_representations_v<BridgeId>);
   return __builtin_memcmp(&a, &b, sizeof(BridgeId)) == 0;
}
inline bool priorityVectorEqual(const PriorityVector& a, const PriorityVector& b) {
   return sameBridgeId(a.regionalRootBridgeId(), b.regionalRootBridgeId()) &&
          sameBridgeId(a.bridgeId(), b.bridgeId()) &&
          sameBridgeId(a.cistRootBridgeId(), b.cistRootBridgeId()) &&
          a.extRootPathCost() == b.extRootPathCost() &&
          a.intRootPathCost() == b.intRootPathCost() && a.portId() == b.portId();
}
inline bool timesVectorEqual(const TimesVector& a, const TimesVector& b) {
   static_assert(std::has_unique_object_representations_v<TimesVector>);
   return __builtin_memcmp(&a, &b, sizeof(TimesVector)) == 0;
}

// One tree's part of a received BPDU (the CIST, or one MSTI configuration message).
class MstiBpduInfo {
public:
   MstiBpduInfo() = default;
   MstiBpduInfo(TextIter& it, TextIter end);

   BridgeSystemId mstiId() const { return mstiId_; }
   void mstiIdIs(BridgeSystemId v) { mstiId_ = v; }
   RstpBpduFlags flags() const { return flags_; }
   void flagsIs(RstpBpduFlags v) { flags_ = v; }
   const BridgeId& bridgeId() const { return bridgeId_; }
   void bridgeIdIs(const BridgeId& v) { bridgeId_ = v; }
   PortId portId() const { return portId_; }
   void portIdIs(PortId v) { portId_ = v; }
   const BridgeId& cistRootBridgeId() const { return cistRootBridgeId_; }
   void cistRootBridgeIdIs(const BridgeId& v) { cistRootBridgeId_ = v; }
   PathCost cistExtRootPathCost() const { return cistExtRootPathCost_; }
   void cistExtRootPathCostIs(PathCost v) { cistExtRootPathCost_ = v; }
   const BridgeId& cistRegionalRootBridgeId() const { return cistRegionalRootBridgeId_; }
   void cistRegionalRootBridgeIdIs(const BridgeId& v) { cistRegionalRootBridgeId_ = v; }
   PathCost intRootPathCost() const { return intRootPathCost_; }
   void intRootPathCostIs(PathCost v) { intRootPathCost_ = v; }
   const BridgeId& regionalRootBridgeId() const { return regionalRootBridgeId_; }
   void regionalRootBridgeIdIs(const BridgeId& v) { regionalRootBridgeId_ = v; }
   U8 remainingHops() const { return remainingHops_; }
   void remainingHopsIs(U8 v) { remainingHops_ = v; }
   TimerVal messageAge() const { return messageAge_; }
   void messageAgeIs(TimerVal v) { messageAge_ = v; }
   TimerVal maxAge() const { return maxAge_; }
   void maxAgeIs(TimerVal v) { maxAge_ = v; }
   TimerVal helloTime() const { return helloTime_; }
   void helloTimeIs(TimerVal v) { helloTime_ = v; }
   TimerVal fwdDelay() const { return fwdDelay_; }
   void fwdDelayIs(TimerVal v) { fwdDelay_ = v; }

   bool operator==(const MstiBpduInfo&) const = default;

private:
   // The decoders of codec/MstiInfoCodec.cc, which fill the record in place.
   friend struct MstiBpduInfoDecoder;

   BridgeSystemId mstiId_;
   RstpBpduFlags flags_;
   BridgeId bridgeId_;
   PortId portId_;
   BridgeId cistRootBridgeId_;
   PathCost cistExtRootPathCost_;
   BridgeId cistRegionalRootBridgeId_;
   PathCost intRootPathCost_;
   BridgeId regionalRootBridgeId_;
   U8 remainingHops_ = 0;
   TimerVal messageAge_;
   TimerVal maxAge_;
   TimerVal helloTime_;
   TimerVal fwdDelay_;
};

// ---------------------------------------------------------------------------------
// MST configuration digest (802.1Q-2005 13.7)

// HMAC-MD5 over the 4096-entry VLAN-to-MSTI table built from `vlanToMsti`: 4-byte
// records, VLAN id then MSTI, both big-endian; VLANs without a record are on the CIST.
// A record whose VLAN id or MSTI lies outside 1 to 4094 is skipped.
MstpConfigDigest calculateConfigDigest(const Kiv::String8& vlanToMsti);
// The digest as 16 two-digit lower-case hex groups joined by ":".
Kiv::String8 configDigestHexStr(const MstpConfigDigest& digest);

// ---------------------------------------------------------------------------------
// Text forms

// The role's text (model/EnumText.h): stringValue, <<, valueToStrep, sequenceToValue.
const EnumText& enumText(RstpBpduFlags::PortRole);

Kiv::String8 valueToStrep(StpBpduProtocolId v);
Kiv::String8 valueToStrep(StpBpduVersion v);
Kiv::String8 valueToStrep(StpBpduType v);
Kiv::String8 valueToStrep(StpBpduFlags v);
Kiv::String8 valueToStrep(RstpBpduFlags v);
Kiv::String8 valueToStrep(CompressedBridgePriority v);
Kiv::String8 valueToStrep(CompressedPortPriority v);
Kiv::String8 valueToStrep(StpBridgeIdPriority v);
Kiv::String8 valueToStrep(StpPortIdAndPriority v);
template <class P> Kiv::String8 valueToStrep(MstiPriorityByte<P> v) {
   return Text::decimal(v.value());
}
Kiv::String8 valueToStrep(const MstpConfigName& v);
Kiv::String8 valueToStrep(const MstiBpduInfo& v);

std::ostream& operator<<(std::ostream& os, StpBpduProtocolId v);
std::ostream& operator<<(std::ostream& os, StpBpduVersion v);
std::ostream& operator<<(std::ostream& os, StpBpduType v);
std::ostream& operator<<(std::ostream& os, StpBpduFlags v);
std::ostream& operator<<(std::ostream& os, RstpBpduFlags v);
// The bare role name.
std::ostream& operator<<(std::ostream& os, CompressedBridgePriority v);
std::ostream& operator<<(std::ostream& os, CompressedPortPriority v);
std::ostream& operator<<(std::ostream& os, StpBridgeIdPriority v);
std::ostream& operator<<(std::ostream& os, StpPortIdAndPriority v);
template <class P> std::ostream& operator<<(std::ostream& os, MstiPriorityByte<P> v) {
   return os << valueToStrep(v);
}
std::ostream& operator<<(std::ostream& os, const MstpConfigName& v);
std::ostream& operator<<(std::ostream& os, const MstiBpduInfo& v);

// One tree's part of a received BPDU: the CIST part of a configuration or RST BPDU; of
// an MST BPDU the CIST part, or with `msg` that MSTI's.
MstiBpduInfo cistBpduInfo(const StpConfigBpdu& bpdu, RstpBpduFlags flags, U8 maxHops);
MstiBpduInfo decodeMstiBpduInfo(const MstpBpdu& bpdu, const MstiConfigMessage* msg = nullptr);
// MSTI message `msg` over `cist`, the CIST record of its BPDU (decodeMstiBpduInfo(bpdu)),
// equal to decodeMstiBpduInfo(bpdu, &msg): what the trees share is read once per BPDU.
MstiBpduInfo decodeMstiBpduInfo(const MstiBpduInfo& cist, const MstiConfigMessage& msg);
// The same in place: `info` holds the CIST record of the BPDU, or an earlier MSTI message
// of it read the same way, and holds decodeMstiBpduInfo(bpdu, &msg) afterwards. The
// receive path reads every message of a BPDU into one record so.
void decodeMstiMessageOver(MstiBpduInfo* info, const MstiConfigMessage& msg);
// One MSTI configuration message of tree `instanceId`: the flags byte, the tree port's
// designated priority vector and its remaining hops.
void packMstiConfigMessage(MstiConfigMessage* m, RstpBpduFlags flags,
                           const PriorityVector& designated, InstanceId instanceId,
                           U8 remainingHops);

// Packet-trace printers. The MST printer is given the number of bytes the BPDU has in
// its frame and prints only the MSTI messages that are both announced and held there.
Kiv::String8 bpduStrep(const StpTcnBpdu& bpdu);
Kiv::String8 bpduStrep(const StpConfigBpdu& bpdu);
Kiv::String8 bpduStrep(const RstpBpdu& bpdu);
Kiv::String8 bpduStrep(const MstpBpdu& bpdu, size_t bpduLen);
Kiv::String8 bpduStrep(const MstiConfigMessage& msg);

std::ostream& operator<<(std::ostream& os, const StpTcnBpdu* bpdu);
std::ostream& operator<<(std::ostream& os, const StpConfigBpdu* bpdu);
std::ostream& operator<<(std::ostream& os, const RstpBpdu* bpdu);
std::ostream& operator<<(std::ostream& os, const MstiConfigMessage* msg);
// An MST BPDU with the number of bytes it has in its frame, for operator<<.
struct MstpBpduInFrame {
   const MstpBpdu* bpdu;
   size_t bpduLen;
};
std::ostream& operator<<(std::ostream& os, MstpBpduInFrame bpdu);

} // namespace Stp
