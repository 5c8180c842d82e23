// Value types of the spanning-tree model: bridge and port identifiers, path costs,
// protocol times, priority and times vectors, port counters and the MST configuration
// digest. All are plain values with default constructors, == and !=, a text form
// (valueToStrep, operator<<) and a parsing constructor from a pair of text iterators
// that raises Kiv::RangeException on bad text.
#pragma once
#include <compare>
#include <ostream>

#include "kiv/String.h"
#include "kiv/Types.h"
#include "model/ValueText.h"
#include "weln/EthAddr.h"

namespace Stp {

// The tree number: 0 is the CIST, MST instances are 1 to 4094.
typedef U16 InstanceId;
constexpr InstanceId cistInstanceId = 0;

// The tree name of an instance id: "Cist" for 0, else "Mst" and the id.
Kiv::String8 instanceIdToMstiName(InstanceId id);
// The instance as the command line shows it: "VL" and the VLAN id for a PVST tree,
// "MST" and the instance id otherwise.
Kiv::String8 instanceIdToCliName(const Kiv::String8& treeName, InstanceId id);

// Bridge priority, the top four bits of a bridge identifier's first 16 bits (a
// multiple of 4096 on the wire).
class BridgePriority {
public:
   static constexpr U16 minBridgePriority = 0;
   static constexpr U16 maxBridgePriority = 61440;
   static constexpr U16 defaultBridgePriority = 32768;
   static constexpr U16 bridgePriorityStep = 4096;

   constexpr BridgePriority() = default;
   BridgePriority(U16 v);
   // The top four bits of a bridge identifier's first 16 bits: always in range, unchecked.
   static constexpr BridgePriority fromIdField(U16 field) {
      BridgePriority p;
      p.v_ = U16(field & 0xF000);
      return p;
   }
   BridgePriority(TextIter& it, TextIter end);
   constexpr U16 value() const { return v_; }

   constexpr bool operator==(const BridgePriority&) const = default;
   constexpr auto operator<=>(const BridgePriority&) const = default;

private:
   U16 v_ = 0;
};

// The system id extension of a bridge identifier (12 bits; the instance or VLAN id).
class BridgeSystemId {
public:
   static constexpr U16 maxBridgeSystemId = 4095;

   constexpr BridgeSystemId() = default;
   BridgeSystemId(U16 v);
   // The low 12 bits of a bridge identifier's first 16 bits: always in range, unchecked.
   static constexpr BridgeSystemId fromIdField(U16 field) {
      BridgeSystemId id;
      id.v_ = U16(field & 0x0FFF);
      return id;
   }
   BridgeSystemId(TextIter& it, TextIter end);
   constexpr U16 value() const { return v_; }

   constexpr bool operator==(const BridgeSystemId&) const = default;
   constexpr auto operator<=>(const BridgeSystemId&) const = default;

private:
   U16 v_ = 0;
};

// Bridge identifier (802.1Q-2005 13.23.2): priority, system id extension, address;
// ordered by the three in that order, lower is better.
class BridgeId {
public:
   BridgeId() = default;
   BridgeId(BridgePriority priority, BridgeSystemId systemId, const Weln::EthAddr& addr)
       : priority_(priority), systemId_(systemId), addr_(addr) {}
   BridgeId(TextIter& it, TextIter end);

   BridgePriority priority() const { return priority_; }
   void priorityIs(BridgePriority p) { priority_ = p; }
   BridgeSystemId systemId() const { return systemId_; }
   void systemIdIs(BridgeSystemId s) { systemId_ = s; }
   const Weln::EthAddr& addr() const { return addr_; }
   void addrIs(const Weln::EthAddr& a) { addr_ = a; }
   bool isZero() const { return *this == BridgeId(); }

   [[gnu::always_inline]] bool operator==(const BridgeId&) const = default;
   auto operator<=>(const BridgeId&) const = default;

private:
   BridgePriority priority_;
   BridgeSystemId systemId_;
   Weln::EthAddr addr_;
};

// Port priority: 8 bits, a multiple of 16 on the wire; 255 marks "not configured"
// in per-tree configuration.
class PortPriority {
public:
   static constexpr U8 defaultPortPriority = 128;
   static constexpr U8 notConfigured = 255;

   constexpr PortPriority() = default;
   constexpr PortPriority(U8 v) : v_(v) {}
   PortPriority(TextIter& it, TextIter end);
   constexpr U8 value() const { return v_; }

   constexpr bool operator==(const PortPriority&) const = default;
   constexpr auto operator<=>(const PortPriority&) const = default;

private:
   U8 v_ = 0;
};

// Port number, 12 bits.
class PortNumber {
public:
   static constexpr U16 maxPortNumber = 4095;

   constexpr PortNumber() = default;
   PortNumber(U16 v);
   // The low 12 bits of a port identifier: always in range, unchecked.
   static constexpr PortNumber fromIdField(U16 field) {
      PortNumber n;
      n.v_ = U16(field & 0x0FFF);
      return n;
   }
   PortNumber(TextIter& it, TextIter end);
   constexpr U16 value() const { return v_; }

   constexpr bool operator==(const PortNumber&) const = default;
   constexpr auto operator<=>(const PortNumber&) const = default;

private:
   U16 v_ = 0;
};

// Port identifier (802.1Q-2005 13.24.12): priority, then port number.
class PortId {
public:
   PortId() = default;
   PortId(PortPriority priority, PortNumber number) : priority_(priority), number_(number) {}
   PortId(TextIter& it, TextIter end);

   PortPriority priority() const { return priority_; }
   void priorityIs(PortPriority p) { priority_ = p; }
   PortNumber number() const { return number_; }
   void numberIs(PortNumber n) { number_ = n; }

   bool operator==(const PortId&) const = default;
   auto operator<=>(const PortId&) const = default;

private:
   PortPriority priority_;
   PortNumber number_;
};

// A port or root path cost (32 bits). Configured costs use 0 for "not set".
class PathCost {
public:
   static constexpr U32 invalidConfigurablePathCost() { return 0; }
   static constexpr U32 minConfigurablePathCost() { return 1; }
   static constexpr U32 maxConfigurablePathCost() { return 200000000; }

   constexpr PathCost() = default;
   constexpr PathCost(U32 v) : v_(v) {}
   PathCost(TextIter& it, TextIter end);
   constexpr U32 value() const { return v_; }

   constexpr PathCost operator+(const PathCost& o) const { return PathCost(v_ + o.v_); }
   constexpr bool operator==(const PathCost&) const = default;
   constexpr auto operator<=>(const PathCost&) const = default;

private:
   U32 v_ = 1;
};

// A protocol time as a BPDU carries it: whole seconds, then 1/256 s. Its two bytes
// are the wire bytes, so BPDU layouts hold it directly; it orders by the 16-bit count.
class TimerVal {
public:
   constexpr TimerVal() = default;
   constexpr TimerVal(U8 seconds, U8 fraction) : seconds_(seconds), fraction_(fraction) {}
   TimerVal(TextIter& it, TextIter end);
   // From a count of 1/256 s.
   static constexpr TimerVal fromCount(U16 count) { return TimerVal(U8(count >> 8), U8(count)); }
   // Whole seconds keep their low 8 bits; the fraction is truncated. A time that is not
   // a finite positive number is 0.
   static TimerVal fromSeconds(double seconds);
   // ms / 1000 seconds and (ms mod 1000) x 0.256 units of 1/256 s, truncated.
   static constexpr TimerVal fromMilliseconds(U32 ms) {
      return TimerVal(U8(ms / 1000), U8((ms % 1000) * 256 / 1000));
   }

   constexpr U8 seconds() const { return seconds_; }
   constexpr void secondsIs(U8 s) { seconds_ = s; }
   constexpr U8 fraction() const { return fraction_; }
   constexpr void fractionIs(U8 f) { fraction_ = f; }
   // The count of 1/256 s.
   constexpr U16 value() const { return U16((seconds_ << 8) | fraction_); }
   constexpr double inSeconds() const { return value() / 256.0; }

   // Member order (seconds, then fraction) is the order of the 1/256 s count.
   constexpr bool operator==(const TimerVal&) const = default;
   constexpr auto operator<=>(const TimerVal&) const = default;

private:
   U8 seconds_ = 0;
   U8 fraction_ = 0;
};
static_assert(sizeof(TimerVal) == 2 && alignof(TimerVal) == 1);

// Message age, max age, forward delay, hello time and remaining hops.
class TimesVector {
public:
   TimesVector() = default;
   TimesVector(TimerVal messageAge, TimerVal maxAge, TimerVal forwardDelay, TimerVal helloTime,
               U8 remainingHops)
       : messageAge_(messageAge), maxAge_(maxAge), forwardDelay_(forwardDelay),
         helloTime_(helloTime), remainingHops_(remainingHops) {}
   TimesVector(TextIter& it, TextIter end);

   TimerVal messageAge() const { return messageAge_; }
   void messageAgeIs(TimerVal v) { messageAge_ = v; }
   TimerVal maxAge() const { return maxAge_; }
   void maxAgeIs(TimerVal v) { maxAge_ = v; }
   TimerVal forwardDelay() const { return forwardDelay_; }
   void forwardDelayIs(TimerVal v) { forwardDelay_ = v; }
   TimerVal helloTime() const { return helloTime_; }
   void helloTimeIs(TimerVal v) { helloTime_ = v; }
   U8 remainingHops() const { return remainingHops_; }
   void remainingHopsIs(U8 v) { remainingHops_ = v; }

   // Forced inline: the status setters compare on every write, and the generated model
   // unit is past the size at which the compiler stops inlining on its own.
   [[gnu::always_inline]] bool operator==(const TimesVector&) const = default;

private:
   TimerVal messageAge_;
   TimerVal maxAge_;
   TimerVal forwardDelay_;
   TimerVal helloTime_;
   U8 remainingHops_ = 0;
};

// Spanning-tree priority vector (802.1Q-2005 13.9), components in comparison order.
class PriorityVector {
public:
   PriorityVector() = default;
   PriorityVector(const BridgeId& cistRootBridgeId, PathCost extRootPathCost,
                  const BridgeId& regionalRootBridgeId, PathCost intRootPathCost,
                  const BridgeId& bridgeId, PortId portId)
       : cistRootBridgeId_(cistRootBridgeId), extRootPathCost_(extRootPathCost),
         regionalRootBridgeId_(regionalRootBridgeId), intRootPathCost_(intRootPathCost),
         bridgeId_(bridgeId), portId_(portId) {}
   PriorityVector(TextIter& it, TextIter end);

   const BridgeId& cistRootBridgeId() const { return cistRootBridgeId_; }
   void cistRootBridgeIdIs(const BridgeId& v) { cistRootBridgeId_ = v; }
   PathCost extRootPathCost() const { return extRootPathCost_; }
   void extRootPathCostIs(PathCost v) { extRootPathCost_ = v; }
   const BridgeId& regionalRootBridgeId() const { return regionalRootBridgeId_; }
   void regionalRootBridgeIdIs(const BridgeId& v) { regionalRootBridgeId_ = v; }
   PathCost intRootPathCost() const { return intRootPathCost_; }
   void intRootPathCostIs(PathCost v) { intRootPathCost_ = v; }
   const BridgeId& bridgeId() const { return bridgeId_; }
   void bridgeIdIs(const BridgeId& v) { bridgeId_ = v; }
   PortId portId() const { return portId_; }
   void portIdIs(PortId v) { portId_ = v; }

   [[gnu::always_inline]] bool operator==(const PriorityVector&) const = default;

private:
   BridgeId cistRootBridgeId_;
   PathCost extRootPathCost_;
   BridgeId regionalRootBridgeId_;
   PathCost intRootPathCost_;
   BridgeId bridgeId_;
   PortId portId_;
};

// The per-port BPDU counters of an engine port machine.
class PortCounters {
public:
   PortCounters() = default;
   PortCounters(U32 bpduTx, U32 bpduRx, U32 bpduTaggedDrop, U32 bpduHeaderDrop, U32 reserved5 = 0,
                U32 reserved6 = 0)
       : bpduTx_(bpduTx), bpduRx_(bpduRx), bpduTaggedDrop_(bpduTaggedDrop),
         bpduHeaderDrop_(bpduHeaderDrop), reserved5_(reserved5), reserved6_(reserved6) {}
   PortCounters(TextIter& it, TextIter end);

   // BPDUs sent.
   U32 bpduTx() const { return bpduTx_; }
   void bpduTxIs(U32 v) { bpduTx_ = v; }
   // BPDUs handed to the BPDU handlers.
   U32 bpduRx() const { return bpduRx_; }
   void bpduRxIs(U32 v) { bpduRx_ = v; }
   // 802.1Q-tagged IEEE BPDUs dropped.
   U32 bpduTaggedDrop() const { return bpduTaggedDrop_; }
   void bpduTaggedDropIs(U32 v) { bpduTaggedDrop_ = v; }
   // Frames refused by the BPDU header-size check.
   U32 bpduHeaderDrop() const { return bpduHeaderDrop_; }
   void bpduHeaderDropIs(U32 v) { bpduHeaderDrop_ = v; }
   U32 reserved5() const { return reserved5_; }
   void reserved5Is(U32 v) { reserved5_ = v; }
   U32 reserved6() const { return reserved6_; }
   void reserved6Is(U32 v) { reserved6_ = v; }

   bool operator==(const PortCounters&) const = default;

private:
   U32 bpduTx_ = 0;
   U32 bpduRx_ = 0;
   U32 bpduTaggedDrop_ = 0;
   U32 bpduHeaderDrop_ = 0;
   U32 reserved5_ = 0;
   U32 reserved6_ = 0;
};

// The 16-byte MST configuration digest (802.1Q-2005 13.7). Its bytes are the wire
// bytes. Text form: the bytes as two lower-case hex digits each, joined by ":".
class MstpConfigDigest {
public:
   static constexpr unsigned size = 16;

   MstpConfigDigest() = default;
   // Reads the text form (see fromHexStr), as one token.
   MstpConfigDigest(TextIter& it, TextIter end);
   // Groups separated by ":", each read as strtoul reads base 16, keeping the low 8
   // bits; fewer than 16 groups leave the rest 0, groups after the 16th are ignored.
   // An empty group (empty text, a leading, doubled or trailing ":") raises
   // Kiv::RangeException "MstpConfigDigest: empty group in " followed by the text.
   static MstpConfigDigest fromHexStr(const Kiv::String8& text);

   U8 rawByte(unsigned index) const { return b_[index]; }
   void rawByteIs(unsigned index, U8 byte);
   const U8* bytes() const { return b_; }
   Kiv::String8 stringValue() const;

   bool operator==(const MstpConfigDigest&) const = default;

private:
   U8 b_[size] = {};
};
static_assert(sizeof(MstpConfigDigest) == 16 && alignof(MstpConfigDigest) == 1);

// A transmit rate, 8 bits.
class PacketsPerSecond {
public:
   constexpr PacketsPerSecond() = default;
   constexpr PacketsPerSecond(U8 v) : v_(v) {}
   PacketsPerSecond(TextIter& it, TextIter end);
   constexpr U8 value() const { return v_; }

   constexpr bool operator==(const PacketsPerSecond&) const = default;
   constexpr auto operator<=>(const PacketsPerSecond&) const = default;

private:
   U8 v_ = 0;
};

Kiv::String8 valueToStrep(BridgePriority v);
Kiv::String8 valueToStrep(BridgeSystemId v);
Kiv::String8 valueToStrep(const BridgeId& v);
Kiv::String8 valueToStrep(PortPriority v);
Kiv::String8 valueToStrep(PortNumber v);
Kiv::String8 valueToStrep(PortId v);
Kiv::String8 valueToStrep(PathCost v);
Kiv::String8 valueToStrep(TimerVal v);
Kiv::String8 valueToStrep(const TimesVector& v);
Kiv::String8 valueToStrep(const PriorityVector& v);
Kiv::String8 valueToStrep(const PortCounters& v);
Kiv::String8 valueToStrep(const MstpConfigDigest& v);
Kiv::String8 valueToStrep(PacketsPerSecond v);

std::ostream& operator<<(std::ostream& os, BridgePriority v);
std::ostream& operator<<(std::ostream& os, BridgeSystemId v);
std::ostream& operator<<(std::ostream& os, const BridgeId& v);
std::ostream& operator<<(std::ostream& os, PortPriority v);
std::ostream& operator<<(std::ostream& os, PortNumber v);
std::ostream& operator<<(std::ostream& os, PortId v);
std::ostream& operator<<(std::ostream& os, PathCost v);
std::ostream& operator<<(std::ostream& os, TimerVal v);
std::ostream& operator<<(std::ostream& os, const TimesVector& v);
std::ostream& operator<<(std::ostream& os, const PriorityVector& v);
std::ostream& operator<<(std::ostream& os, const PortCounters& v);
std::ostream& operator<<(std::ostream& os, const MstpConfigDigest& v);
std::ostream& operator<<(std::ostream& os, PacketsPerSecond v);

} // namespace Stp
