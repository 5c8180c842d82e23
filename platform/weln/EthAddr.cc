/*
 * Converts addresses between six bytes and text. The parser reads colon-separated groups through
 * hexDigit and raises on any deviation; the writer fills a fixed-size buffer with a form the
 * parser accepts again.
 */
#include "weln/EthAddr.h"

#include <cctype>

#include "kiv/Exception.h"

namespace Weln {

namespace {
int hexDigit(char c) {
   if (c >= '0' && c <= '9') return c - '0';
   if (c >= 'a' && c <= 'f') return c - 'a' + 10;
   if (c >= 'A' && c <= 'F') return c - 'A' + 10;
   return -1;
}
} // namespace

EthAddr::EthAddr(const Kiv::String8& text) {
   size_t pos = 0;
   for (unsigned i = 0; i < 6; ++i) {
      if (i > 0) {
         if (pos >= text.size() || text[pos] != ':') break;
         ++pos;
      }
      unsigned value = 0, digits = 0;
      // Takes at most two digits. A third stays unread and then fails the colon test of the next
      // group or, in the last group, the end test.
      while (pos < text.size() && digits < 2 && hexDigit(text[pos]) >= 0) {
         value = value * 16 + unsigned(hexDigit(text[pos++]));
         ++digits;
      }
      if (digits == 0) Kiv::throwRangeException("EthAddr: bad text form " + text);
      b_[i] = U8(value);
      // The only successful way out: six groups read and no text left over.
      if (i == 5 && pos == text.size()) return;
   }
   Kiv::throwRangeException("EthAddr: bad text form " + text);
}

// Written by hand: event logs and status write addresses often enough for a format call to show.
Kiv::String8 EthAddr::stringValue() const {
   static constexpr char digits[] = "0123456789abcdef";
   // Six digit pairs and five colons make 17 characters. There is no terminator, so the length is
   // passed along below.
   char text[17];
   for (unsigned i = 0; i < 6; ++i) {
      // Byte 1 with value 0x0a puts "0a" at positions 3 and 4 and its colon at 5.
      text[3 * i] = digits[b_[i] >> 4];
      text[3 * i + 1] = digits[b_[i] & 0xf];
      if (i < 5) text[3 * i + 2] = ':';
   }
   return Kiv::String8(text, sizeof(text));
}

std::ostream& operator<<(std::ostream& os, const EthAddr& a) { return os << a.stringValue(); }

} // namespace Weln
