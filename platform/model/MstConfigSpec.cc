/*
 * Converts the region configuration between its object and its record text, and packs a VLAN map
 * into the binary form the object holds. Since that form may contain zero and unprintable bytes,
 * it travels through text as hexadecimal: valueToStrep encodes it and the reading constructor
 * decodes it.
 */
#include "model/MstConfigSpec.h"

#include <cctype>

#include "kiv/Exception.h"

namespace Stp {

namespace {

// The mapping is binary; its text form is its bytes in hexadecimal.
Kiv::String8 hexOf(const Kiv::String8& bytes) {
   Kiv::String8 out;
   // The loop variable is unsigned because a negative char would be widened to int and print as
   // "ffffffff" instead of "ff".
   for (unsigned char c : bytes) out += Kiv::format("%02x", c);
   return out;
}

Kiv::String8 bytesOfHex(const Kiv::String8& hex) {
   if (hex.size() % 2 != 0) Kiv::throwRangeException("odd number of hex digits: " + hex);
   Kiv::String8 out;
   for (size_t i = 0; i < hex.size(); i += 2) {
      // Both digits are checked first because stoi alone would accept "+5" or " 5", and would
      // raise a standard library exception for "zz".
      if (!isxdigit((unsigned char)hex[i]) || !isxdigit((unsigned char)hex[i + 1])) {
         Kiv::throwRangeException("not a hex digit in: " + hex);
      }
      out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
   }
   return out;
}

} // namespace

MstConfigSpec::MstConfigSpec(TextIter& it, TextIter end) {
   Text::RecordReader r(it, end, "MstConfigSpec");
   Kiv::String8 attr;
   while (r.next(&attr)) {
      if (attr == "regionName") {
         r.value(attr, [&](TextIter& i, TextIter e) { regionName_ = Text::readQuoted(i, e); });
      } else if (attr == "revisionLevel") {
         r.value(attr, [&](TextIter& i, TextIter e) {
            revisionLevel_ = Text::readIntegerAttr<U16>(i, e, "revisionLevel");
         });
      } else if (attr == "vlanToInstanceMap") {
         r.value(attr, [&](TextIter& i, TextIter e) {
            vlanToInstanceMap_ = bytesOfHex(Text::readQuoted(i, e));
         });
      } else {
         r.noSuchAttribute(attr);
      }
   }
}

Kiv::String8 valueToStrep(const MstConfigSpec& v) {
   return Text::RecordWriter("MstConfigSpec")
       .field("regionName", Text::quoted(v.regionName()))
       .field("revisionLevel", Text::decimal(v.revisionLevel()))
       .field("vlanToInstanceMap", Text::quoted(hexOf(v.vlanToInstanceMap())))
       .str();
}

std::ostream& operator<<(std::ostream& os, const MstConfigSpec& v) { return os << valueToStrep(v); }

Kiv::String8 MstConfigSpec::vlanToInstanceRecords(const std::map<U16, U16>& vlanToInstance) {
   Kiv::String8 records;
   for (const auto& [vlan, instance] : vlanToInstance) {
      // VLAN 300 in instance 2 gives the bytes 01 2c 00 02, high byte first. The map's own
      // ordering puts the records in ascending VLAN order.
      for (U16 v : {vlan, instance}) {
         records += char(v >> 8);
         records += char(v & 0xFF);
      }
   }
   return records;
}

} // namespace Stp
