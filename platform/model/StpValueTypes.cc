/*
 * Gives the spanning-tree value types their text form and reads it back. Each reading constructor
 * consumes text from an iterator pair, and compound types pass the iterators down to the
 * constructors of their parts, so a nested value meets the same range checks as one read alone.
 * The valueToStrep functions build the text the same way, from the inside out. Attribute names are
 * spelled once in a reader and once in its writer, and the two must agree for a value to survive
 * the round trip.
 */
#include "model/StpValueTypes.h"

#include <cmath>
#include <cstdlib>

#include "kiv/Exception.h"
#include "model/InstanceNames.h"

namespace Stp {

using Text::decimal;
using Text::readNumber;
using Text::RecordReader;
using Text::RecordWriter;
using Text::writeStrep;

namespace {

U8 readU8(TextIter& it, TextIter end) { return U8(Text::readInteger(it, end)); }

} // namespace

Kiv::String8 instanceIdToMstiName(InstanceId id) {
   // The CIST has a fixed name without a number; instance 5, as an MST instance, becomes "Mst5".
   if (id == cistInstanceId) return cistInstanceName;
   return Kiv::format(mstInstanceNameFormat, int(id));
}

Kiv::String8 instanceIdToCliName(const Kiv::String8& treeName, InstanceId id) {
   // For a PVST tree the number comes from the tree's name and `id` is ignored: "Vl100" becomes
   // "VL100". Otherwise the id is used, and the CIST gets no special name here, unlike in
   // instanceIdToMstiName.
   if (isPvstInstanceName(treeName)) return "VL" + treeName.substr(2);
   return "MST" + std::to_string(int(id));
}

// The check sits in the constructor, so a value over the maximum raises before an object exists.
BridgePriority::BridgePriority(U16 v) : v_(v) {
   if (v > maxBridgePriority) {
      Kiv::throwRangeException(
          "BridgePriority::value < BridgePriority::minBridgePriority or > "
          "BridgePriority::maxBridgePriority not allowed");
   }
}
// Delegating to the numeric constructor puts a number read from text through the same limit.
BridgePriority::BridgePriority(TextIter& it, TextIter end)
    : BridgePriority(readNumber<U16>(it, end)) {}

BridgeSystemId::BridgeSystemId(U16 v) : v_(v) {
   if (v > maxBridgeSystemId) {
      Kiv::throwRangeException("BridgeSystemId::value > 4095 not allowed");
   }
}
BridgeSystemId::BridgeSystemId(TextIter& it, TextIter end)
    : BridgeSystemId(readNumber<U16>(it, end)) {}

// Attributes are handled in whatever order the text gives them. Each lambda reads just its own
// value and writes it straight into the member, and a name outside the three goes to
// noSuchAttribute.
BridgeId::BridgeId(TextIter& it, TextIter end) {
   RecordReader r(it, end, "BridgeId");
   Kiv::String8 attr;
   while (r.next(&attr)) {
      if (attr == "priority") {
         r.value(attr, [&](TextIter& i, TextIter e) { priority_ = BridgePriority(i, e); });
      } else if (attr == "systemId") {
         r.value(attr, [&](TextIter& i, TextIter e) { systemId_ = BridgeSystemId(i, e); });
      } else if (attr == "addr") {
         // The address is read as a quoted string because valueToStrep writes it quoted; the two
         // numbers beside it are bare.
         r.value(attr,
                 [&](TextIter& i, TextIter e) { addr_ = Weln::EthAddr(Text::readQuoted(i, e)); });
      } else {
         r.noSuchAttribute(attr);
      }
   }
}

// Unlike PortNumber, this sets the member directly: no limit is applied here beyond reading the
// number as a U8.
PortPriority::PortPriority(TextIter& it, TextIter end) : v_(readNumber<U8>(it, end)) {}

// `v` is unsigned, so the upper limit is the only test needed; 4095 passes and 4096 raises.
PortNumber::PortNumber(U16 v) : v_(v) {
   if (v > maxPortNumber) Kiv::throwRangeException("PortNumber::value > 4095 not allowed");
}
PortNumber::PortNumber(TextIter& it, TextIter end) : PortNumber(readNumber<U16>(it, end)) {}

PortId::PortId(TextIter& it, TextIter end) {
   RecordReader r(it, end, "PortId");
   Kiv::String8 attr;
   while (r.next(&attr)) {
      if (attr == "priority") {
         r.value(attr, [&](TextIter& i, TextIter e) { priority_ = PortPriority(i, e); });
      } else if (attr == "number") {
         r.value(attr, [&](TextIter& i, TextIter e) { number_ = PortNumber(i, e); });
      } else {
         r.noSuchAttribute(attr);
      }
   }
}

PathCost::PathCost(TextIter& it, TextIter end) : v_(readNumber<U32>(it, end)) {}

TimerVal::TimerVal(TextIter& it, TextIter end) {
   RecordReader r(it, end, "TimerVal");
   Kiv::String8 attr;
   while (r.next(&attr)) {
      if (attr == "seconds") {
         r.value(attr, [&](TextIter& i, TextIter e) { seconds_ = readU8(i, e); });
      } else if (attr == "fraction") {
         r.value(attr, [&](TextIter& i, TextIter e) { fraction_ = readU8(i, e); });
      } else {
         r.noSuchAttribute(attr);
      }
   }
}

// Splits a time into whole seconds and 256ths of a second: 2.5 gives seconds 2 and fraction 128.
// Whole seconds wrap at 256, so 300.25 gives 44 and 64.
TimerVal TimerVal::fromSeconds(double seconds) {
   // Written as a negated comparison so that NaN, for which every ordering comparison is false, is
   // caught too. Zero, negative and infinite times also give the default TimerVal.
   if (!(seconds > 0) || !std::isfinite(seconds)) return TimerVal();
   double whole = std::floor(seconds);
   // The remainder is below 1, so the product stays below 256 and fits a U8; the cast drops what
   // is left of a 256th.
   U8 fraction = U8((seconds - whole) * 256.0);
   // fmod, not a cast to U64: converting a double beyond 2^64 is undefined.
   return TimerVal(U8(std::fmod(whole, 256.0)), fraction);
}

TimesVector::TimesVector(TextIter& it, TextIter end) {
   RecordReader r(it, end, "TimesVector");
   Kiv::String8 attr;
   while (r.next(&attr)) {
      // The four timers share one type, so the name picks a member and a single branch reads it. A
      // null pointer means the name is not a timer, though it may still be remainingHops, which is
      // a plain number.
      TimerVal* t = attr == "messageAge"     ? &messageAge_
                    : attr == "maxAge"       ? &maxAge_
                    : attr == "forwardDelay" ? &forwardDelay_
                    : attr == "helloTime"    ? &helloTime_
                                             : nullptr;
      if (t) {
         r.value(attr, [&](TextIter& i, TextIter e) { *t = TimerVal(i, e); });
      } else if (attr == "remainingHops") {
         r.value(attr, [&](TextIter& i, TextIter e) { remainingHops_ = readU8(i, e); });
      } else {
         r.noSuchAttribute(attr);
      }
   }
}

PriorityVector::PriorityVector(TextIter& it, TextIter end) {
   RecordReader r(it, end, "PriorityVector");
   Kiv::String8 attr;
   while (r.next(&attr)) {
      // Bridge ids and path costs have different types, hence two pointers. The names are
      // distinct, so at most one of the pointers is set, and portId is tried only when both are
      // null.
      BridgeId* b = attr == "cistRootBridgeId"       ? &cistRootBridgeId_
                    : attr == "regionalRootBridgeId" ? &regionalRootBridgeId_
                    : attr == "bridgeId"             ? &bridgeId_
                                                     : nullptr;
      PathCost* c = attr == "extRootPathCost"   ? &extRootPathCost_
                    : attr == "intRootPathCost" ? &intRootPathCost_
                                                : nullptr;
      if (b) {
         r.value(attr, [&](TextIter& i, TextIter e) { *b = BridgeId(i, e); });
      } else if (c) {
         r.value(attr, [&](TextIter& i, TextIter e) { *c = PathCost(i, e); });
      } else if (attr == "portId") {
         r.value(attr, [&](TextIter& i, TextIter e) { portId_ = PortId(i, e); });
      } else {
         r.noSuchAttribute(attr);
      }
   }
}

PortCounters::PortCounters(TextIter& it, TextIter end) {
   RecordReader r(it, end, "PortCounters");
   Kiv::String8 attr;
   while (r.next(&attr)) {
      U32* f = attr == "bpduTx"           ? &bpduTx_
               : attr == "bpduRx"         ? &bpduRx_
               : attr == "bpduTaggedDrop" ? &bpduTaggedDrop_
               : attr == "bpduHeaderDrop" ? &bpduHeaderDrop_
               : attr == "reserved5"      ? &reserved5_
               : attr == "reserved6"      ? &reserved6_
                                          : nullptr;
      // This call must not return: the next statement writes through `f`, which is null here.
      if (!f) r.noSuchAttribute(attr);
      r.value(attr, [&](TextIter& i, TextIter e) { *f = U32(Text::readInteger(i, e)); });
   }
}

// Accepts a digest in quotes or bare. A bare one ends at white space, a comma or a closing
// bracket, so it can stand inside a record, while its colons stay part of the token.
MstpConfigDigest::MstpConfigDigest(TextIter& it, TextIter end) {
   Text::skipSpace(it, end);
   Kiv::String8 token;
   if (it != end && (*it == '\'' || *it == '"')) {
      token = Text::readQuoted(it, end);
   } else {
      while (it != end && !isspace((unsigned char)*it) && *it != ',' && *it != '}' && *it != ')') {
         token += *it++;
      }
   }
   *this = fromHexStr(token);
}

// Reads hexadecimal groups separated by colons, one byte per group, until the text ends or all 16
// bytes are set. Fewer groups are accepted: "ac:36" sets bytes 0 and 1 and leaves the others as
// the default constructor made them.
MstpConfigDigest MstpConfigDigest::fromHexStr(const Kiv::String8& text) {
   MstpConfigDigest d;
   size_t pos = 0;
   unsigned index = 0;
   bool more = true;
   while (more && index < size) {
      size_t colon = text.find(':', pos);
      more = colon != Kiv::String8::npos;
      size_t groupEnd = more ? colon : text.size();
      // A group is empty when its end coincides with its start. That covers an empty text, two
      // colons in a row as in "a::b", and a final colon as in "a:", where the last group would
      // begin at the end of the text.
      if (groupEnd == pos) {
         Kiv::throwRangeException("MstpConfigDigest: empty group in \"" + text + "\"");
      }
      Kiv::String8 group = text.substr(pos, groupEnd - pos);
      d.b_[index++] = U8(strtoul(group.c_str(), nullptr, 16));
      // Steps over the colon; after the last group it moves to the end of the text.
      pos = more ? colon + 1 : text.size();
   }
   // A ":" that ends the text after the 16th group leaves an empty group too.
   if (more && pos == text.size()) {
      Kiv::throwRangeException("MstpConfigDigest: empty group in \"" + text + "\"");
   }
   return d;
}

void MstpConfigDigest::rawByteIs(unsigned index, U8 byte) {
   // The index is unsigned, so a negative argument arrives as a huge number and this one test
   // rejects it as well.
   if (index >= size) Kiv::throwRangeException("MstpConfigDigest::index > 15 not allowed");
   b_[index] = byte;
}

Kiv::String8 MstpConfigDigest::stringValue() const {
   Kiv::String8 s;
   for (unsigned i = 0; i < size; ++i) {
      // The last byte gets no colon, since fromHexStr rejects a trailing one. A full digest is 32
      // digits and 15 colons, 47 characters.
      s += Kiv::format(i + 1 < size ? "%02x:" : "%02x", b_[i]);
   }
   return s;
}

PacketsPerSecond::PacketsPerSecond(TextIter& it, TextIter end) : v_(readNumber<U8>(it, end)) {}

// Single-number types print as bare decimals, the form their reading constructors take through
// readNumber, so they can be placed in a record without quotes.
Kiv::String8 valueToStrep(BridgePriority v) { return decimal(v.value()); }
Kiv::String8 valueToStrep(BridgeSystemId v) { return decimal(v.value()); }
Kiv::String8 valueToStrep(const BridgeId& v) {
   return RecordWriter("BridgeId")
       .field("priority", valueToStrep(v.priority()))
       .field("systemId", valueToStrep(v.systemId()))
       .field("addr", Text::quoted(v.addr().stringValue()))
       .str();
}
Kiv::String8 valueToStrep(PortPriority v) { return decimal(v.value()); }
Kiv::String8 valueToStrep(PortNumber v) { return decimal(v.value()); }
Kiv::String8 valueToStrep(PortId v) {
   return RecordWriter("PortId")
       .field("priority", valueToStrep(v.priority()))
       .field("number", valueToStrep(v.number()))
       .str();
}
Kiv::String8 valueToStrep(PathCost v) { return decimal(v.value()); }
// The fraction is shown as its raw count of 256ths, so two and a half seconds appear as seconds 2
// and fraction 128, not as 2.5.
Kiv::String8 valueToStrep(TimerVal v) {
   return RecordWriter("TimerVal")
       .field("seconds", decimal(v.seconds()))
       .field("fraction", decimal(v.fraction()))
       .str();
}
Kiv::String8 valueToStrep(const TimesVector& v) {
   return RecordWriter("TimesVector")
       .field("messageAge", valueToStrep(v.messageAge()))
       .field("maxAge", valueToStrep(v.maxAge()))
       .field("forwardDelay", valueToStrep(v.forwardDelay()))
       .field("helloTime", valueToStrep(v.helloTime()))
       .field("remainingHops", decimal(v.remainingHops()))
       .str();
}
// The fields follow the order in which 802.1Q compares the components of a priority vector, most
// significant first. The reader does not depend on that order.
Kiv::String8 valueToStrep(const PriorityVector& v) {
   return RecordWriter("PriorityVector")
       .field("cistRootBridgeId", valueToStrep(v.cistRootBridgeId()))
       .field("extRootPathCost", valueToStrep(v.extRootPathCost()))
       .field("regionalRootBridgeId", valueToStrep(v.regionalRootBridgeId()))
       .field("intRootPathCost", valueToStrep(v.intRootPathCost()))
       .field("bridgeId", valueToStrep(v.bridgeId()))
       .field("portId", valueToStrep(v.portId()))
       .str();
}
// The reserved counters are written too, because the reader knows them by name and they would
// otherwise be lost in a round trip.
Kiv::String8 valueToStrep(const PortCounters& v) {
   return RecordWriter("PortCounters")
       .field("bpduTx", decimal(v.bpduTx()))
       .field("bpduRx", decimal(v.bpduRx()))
       .field("bpduTaggedDrop", decimal(v.bpduTaggedDrop()))
       .field("bpduHeaderDrop", decimal(v.bpduHeaderDrop()))
       .field("reserved5", decimal(v.reserved5()))
       .field("reserved6", decimal(v.reserved6()))
       .str();
}
// The digest goes out without quotes, which the reading constructor's bare form accepts:
// hexadecimal digits and colons include none of the characters that end it.
Kiv::String8 valueToStrep(const MstpConfigDigest& v) { return v.stringValue(); }
Kiv::String8 valueToStrep(PacketsPerSecond v) { return decimal(v.value()); }

// These overloads live in the namespace of their types, so argument-dependent lookup finds them
// when a value is streamed from code in another namespace.
std::ostream& operator<<(std::ostream& os, BridgePriority v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, BridgeSystemId v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, const BridgeId& v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, PortPriority v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, PortNumber v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, PortId v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, PathCost v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, TimerVal v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, const TimesVector& v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, const PriorityVector& v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, const PortCounters& v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, const MstpConfigDigest& v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, PacketsPerSecond v) { return writeStrep(os, v); }

} // namespace Stp
