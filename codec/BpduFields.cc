// Text forms and parsers of the BPDU field types.
#include "Stp/StpBpdu.h"

namespace Stp {

using Text::decimal;
using Text::readNumber;
using Text::RecordReader;
using Text::RecordWriter;
using Text::writeStrep;

namespace {

// Record shape of a two-byte field: its wire bytes as 'v0' and 'v1'.
Kiv::String8 netU16Strep(const char* typeName, Weln::NetU16 v) {
   // Both bytes are written in decimal, not hex, so a wire byte of 0x80 appears as 128.
   return RecordWriter(typeName)
       .field("v0", decimal(v.byte(0)))
       .field("v1", decimal(v.byte(1)))
       .str();
}

// Reads back the record netU16Strep writes. Attributes may come in either order; a repeated one
// overwrites the earlier byte, and one left out keeps what a default NetU16 holds. `it` is shared
// with the record reader by reference, so each value has to be consumed before the next attribute
// is asked for.
U16 readNetU16Record(TextIter& it, TextIter end, const char* typeName) {
   Weln::NetU16 v;
   RecordReader r(it, end, typeName);
   Kiv::String8 attr;
   while (r.next(&attr)) {
      if (attr == "v0" || attr == "v1") {
         v.byteIs(attr == "v0" ? 0 : 1, Text::readIntegerAttr<U8>(it, end, attr.c_str()));
      } else if (attr == "ctorValue") {
         // The value is parsed and dropped: the result comes from 'v0' and 'v1' alone, but the
         // text still has to be stepped over for the next attribute to be found.
         Text::readIntegerAttr<S64>(it, end, attr.c_str());
      } else {
         r.noSuchAttribute(attr);
      }
   }
   return v.value();
}

} // namespace

// The type name given here has to match the one valueToStrep passes for the same type, or the
// written text no longer reads back.
StpBpduProtocolId::StpBpduProtocolId(TextIter& it, TextIter end)
    : v_(readNetU16Record(it, end, "StpBpduProtocolId")) {}
// One-number fields have no record around them: the text is a bare number, as valueToStrep writes
// it.
StpBpduVersion::StpBpduVersion(TextIter& it, TextIter end) : value_(readNumber<U8>(it, end)) {}
StpBpduType::StpBpduType(TextIter& it, TextIter end) : value_(readNumber<U8>(it, end)) {}
StpBpduFlags::StpBpduFlags(TextIter& it, TextIter end) : v_(readNumber<U8>(it, end)) {}
RstpBpduFlags::RstpBpduFlags(TextIter& it, TextIter end) : v_(readNumber<U8>(it, end)) {}
CompressedBridgePriority::CompressedBridgePriority(TextIter& it, TextIter end)
    : value_(readNumber<U16>(it, end)) {}
CompressedPortPriority::CompressedPortPriority(TextIter& it, TextIter end)
    : value_(readNumber<U8>(it, end)) {}
StpBridgeIdPriority::StpBridgeIdPriority(TextIter& it, TextIter end)
    : v_(readNetU16Record(it, end, "StpBridgeIdPriority")) {}
StpPortIdAndPriority::StpPortIdAndPriority(TextIter& it, TextIter end)
    : v_(readNetU16Record(it, end, "StpPortIdAndPriority")) {}

// Takes one attribute per byte, named by its index, in any order. Bytes not named keep their
// default.
MstpConfigName::MstpConfigName(TextIter& it, TextIter end) {
   RecordReader r(it, end, "MstpConfigName");
   Kiv::String8 attr;
   while (r.next(&attr)) {
      // An index of `size` stands for "not a byte of the name"; it stays so unless the attribute
      // parses as one.
      unsigned index = size;
      // Ten characters of prefix and one or two digits; the bare prefix is refused.
      if (attr.compare(0, 10, "configName") == 0 && attr.size() > 10 && attr.size() <= 12) {
         index = 0;
         for (size_t i = 10; i < attr.size() && index < size; ++i) {
            // "configName17" gives 1, then 17. A character that is no digit sets `size`, which
            // also ends the loop. The cast keeps a negative char out of isdigit, where it would be
            // undefined.
            index = isdigit((unsigned char)attr[i]) ? index * 10 + unsigned(attr[i] - '0') : size;
         }
         // "configName01" is not an attribute name.
         if (attr[10] == '0' && attr.size() > 11) index = size;
      }
      // The store below has no bound check of its own, so it relies on this call not returning.
      if (index >= size) r.noSuchAttribute(attr);
      b_[index] = Text::readIntegerAttr<U8>(it, end, attr.c_str());
   }
}

// Copies up to the first NUL or `size` bytes, whichever comes first; a longer name is cut without
// notice. A name of exactly `size` bytes has no terminator, which stringView allows for.
MstpConfigName MstpConfigName::fromString(const Kiv::String8& name) {
   MstpConfigName n;
   for (unsigned i = 0; i < size && i < name.size() && name[i] != '\0'; ++i) {
      n.b_[i] = U8(name[i]);
   }
   return n;
}

Kiv::String8 MstpConfigName::stringValue() const { return Kiv::String8(stringView()); }

// The view points into this object's own bytes: it must not outlive the object, and it shows later
// changes to them. Use stringValue for a copy that stands alone.
std::string_view MstpConfigName::stringView() const {
   unsigned n = 0;
   while (n < size && b_[n] != 0) ++n;
   return std::string_view(reinterpret_cast<const char*>(b_), n);
}

// Looks at the whole array, not just up to the first NUL. A name whose first byte is 0 but with a
// later byte set has an empty stringView, yet is not `!name`.
bool MstpConfigName::operator!() const {
   for (U8 b : b_) {
      if (b) return false;
   }
   return true;
}

// The argument's value is unused; its type alone picks this overload. The tables are static
// because the caller gets a reference that must stay valid after the return.
const EnumText& enumText(RstpBpduFlags::PortRole) {
   static const EnumName names[] = {
       {"master", RstpBpduFlags::master},
       {"alternateOrBackup", RstpBpduFlags::alternateOrBackup},
       {"root", RstpBpduFlags::root},
       {"designated", RstpBpduFlags::designated},
   };
   static const EnumText text{"RstpBpduFlags::PortRole", names};
   return text;
}

RstpBpduFlags::PortRole RstpBpduFlags::PortRoleInstance(unsigned code) {
   return enumFromNumber<PortRole>(code);
}

RstpBpduFlags::PortRole RstpBpduFlags::PortRoleInstance(const Kiv::String8& name) {
   return enumFromName<PortRole>(name);
}

Kiv::String8 valueToStrep(StpBpduProtocolId v) {
   return netU16Strep("StpBpduProtocolId", v.netValue());
}
Kiv::String8 valueToStrep(StpBpduVersion v) { return decimal(v.value()); }
Kiv::String8 valueToStrep(StpBpduType v) { return decimal(v.value()); }
Kiv::String8 valueToStrep(StpBpduFlags v) { return decimal(v.value()); }
Kiv::String8 valueToStrep(RstpBpduFlags v) { return decimal(v.value()); }
Kiv::String8 valueToStrep(CompressedBridgePriority v) { return decimal(v.value()); }
Kiv::String8 valueToStrep(CompressedPortPriority v) { return decimal(v.value()); }
Kiv::String8 valueToStrep(StpBridgeIdPriority v) {
   return netU16Strep("StpBridgeIdPriority", v.netValue());
}
Kiv::String8 valueToStrep(StpPortIdAndPriority v) {
   return netU16Strep("StpPortIdAndPriority", v.netValue());
}
// Writes all bytes, the zeros too, so that anything after a NUL survives a round trip that
// stringValue would lose. "%u" gives no leading zero, which the parser would refuse.
Kiv::String8 valueToStrep(const MstpConfigName& v) {
   RecordWriter w("MstpConfigName");
   for (unsigned i = 0; i < MstpConfigName::size; ++i) {
      w.field(Kiv::format("configName%u", i).c_str(), decimal(v.configName(i)));
   }
   return w.str();
}

std::ostream& operator<<(std::ostream& os, StpBpduProtocolId v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, StpBpduVersion v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, StpBpduType v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, StpBpduFlags v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, RstpBpduFlags v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, CompressedBridgePriority v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, CompressedPortPriority v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, StpBridgeIdPriority v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, StpPortIdAndPriority v) { return writeStrep(os, v); }
std::ostream& operator<<(std::ostream& os, const MstpConfigName& v) { return writeStrep(os, v); }

} // namespace Stp
