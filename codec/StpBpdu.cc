// BPDU layouts: MSTI message bounds and the packet-trace printers.
#include "Stp/StpBpdu.h"

#include <algorithm>
#include <cstddef>

namespace Stp {

using Text::decimal;

// Offsets of 802.1D-2004 9.3 and 802.1Q-2005 14.4, counted from the protocol identifier.
// The layouts derive from one another, so offsetof is outside the standard-layout
// guarantee; g++ computes it exactly for these single-inheritance chains without
// virtual bases, which is all these checks rely on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct BpduLayoutChecks {
   // These fail the build when a field moves, because the accessors read frame bytes through these
   // types. Each offset is the previous one plus that field's width, so padding or a reordered
   // member shows up here.
   static_assert(offsetof(CommonBpdu, protocolId_) == 0);
   static_assert(offsetof(CommonBpdu, version_) == 2);
   static_assert(offsetof(CommonBpdu, bpduType_) == 3);
   static_assert(offsetof(StpConfigBpdu, flags_) == 4);
   static_assert(offsetof(StpConfigBpdu, rootIdPriority_) == 5);
   static_assert(offsetof(StpConfigBpdu, rootIdAddr_) == 7);
   // The four-byte cost starts at 13, which is not a multiple of four, so the layout holds only
   // while the members are packed without alignment gaps.
   static_assert(offsetof(StpConfigBpdu, rootPathCostImpl_) == 13);
   static_assert(offsetof(StpConfigBpdu, bridgeIdPriority_) == 17);
   static_assert(offsetof(StpConfigBpdu, bridgeIdAddr_) == 19);
   static_assert(offsetof(StpConfigBpdu, portId_) == 25);
   static_assert(offsetof(StpConfigBpdu, messageAge_) == 27);
   static_assert(offsetof(StpConfigBpdu, maxAge_) == 29);
   static_assert(offsetof(StpConfigBpdu, helloTime_) == 31);
   static_assert(offsetof(StpConfigBpdu, fwdDelay_) == 33);
   // The configuration fields end at 35, with fwdDelay_ taking 33 and 34, and the RST field
   // follows directly.
   static_assert(offsetof(RstpBpdu, version1Len_) == 35);
   static_assert(offsetof(MstpBpdu, version3LenImpl_) == 36);
   static_assert(offsetof(MstpBpdu, configIdFormat_) == 38);
   static_assert(offsetof(MstpBpdu, configName_) == 39);
   // The name takes 32 bytes, 39 to 70, and the digest below takes 16, 73 to 88.
   static_assert(offsetof(MstpBpdu, configRevisionLevelImpl_) == 71);
   static_assert(offsetof(MstpBpdu, configDigest_) == 73);
   static_assert(offsetof(MstpBpdu, cistIntRootPathCostImpl_) == 89);
   static_assert(offsetof(MstpBpdu, cistBridgeIdPriority_) == 93);
   static_assert(offsetof(MstpBpdu, cistBridgeIdAddr_) == 95);
   static_assert(offsetof(MstpBpdu, cistRemainingHops_) == 101);
   // Counted from the start of one message, since messages repeat behind the MST BPDU. The last
   // field, at 15, closes a 16-byte record.
   static_assert(offsetof(MstiConfigMessage, flags_) == 0);
   static_assert(offsetof(MstiConfigMessage, regionalRootBridgeIdPriority_) == 1);
   static_assert(offsetof(MstiConfigMessage, regionalRootAddr_) == 3);
   static_assert(offsetof(MstiConfigMessage, intRootPathCostImpl_) == 9);
   static_assert(offsetof(MstiConfigMessage, bridgePriority_) == 13);
   static_assert(offsetof(MstiConfigMessage, portPriority_) == 14);
   static_assert(offsetof(MstiConfigMessage, remainingHops_) == 15);
   // Counted from the start of the TLV, not from the protocol identifier.
   static_assert(offsetof(PvstPvidTlv, typeCode_) == 0);
   static_assert(offsetof(PvstPvidTlv, len_) == 2);
   static_assert(offsetof(PvstPvidTlv, vlanId_) == 4);
};
#pragma GCC diagnostic pop

// The Stp:: qualifier is needed: inside the class the plain name finds this member, which takes no
// argument, and hides the namespace function.
Kiv::String8 MstpBpdu::configDigestHexStr() const { return Stp::configDigestHexStr(configDigest_); }

void MstpBpdu::configDigestHexStrIs(const Kiv::String8& text) {
   configDigestIs(MstpConfigDigest::fromHexStr(text));
}

// Counts the whole messages the length field announces, whether or not the frame holds them. With
// a base of 64 and 16-byte messages, a length of 100 gives (100 - 64) / 16 = 2. The test keeps a
// length below the base from wrapping round in the subtraction.
U16 MstpBpdu::mstiConfigMessages() const {
   U16 len = version3Len();
   return len <= version3LenBase ? 0 : U16((len - version3LenBase) / MstiConfigMessage::size);
}

// The bytes that do not make up a whole message; a length below the base is returned as it is.
// Taking the modulus of the full length matches taking it after subtracting the base only while
// the base is a multiple of the message size: 100 % 16 and 36 % 16 are both 4.
U16 MstpBpdu::mstiConfigMessagesRemainder() const {
   U16 len = version3Len();
   return len < version3LenBase ? len : U16(len % MstiConfigMessage::size);
}

unsigned MstpBpdu::mstiConfigMessagesHeld(size_t bpduLen) const {
   // A frame no longer than the fixed part holds no messages, and testing that first keeps the
   // unsigned subtraction from wrapping. With a fixed part of 102 bytes, a 140-byte BPDU has room
   // for (140 - 102) / 16 = 2, so 2 is the result even if 3 are announced.
   size_t held = bpduLen <= size ? 0 : (bpduLen - size) / MstiConfigMessage::size;
   return unsigned(std::min<size_t>({held, mstiConfigMessages(), mstiConfigMessagesMax}));
}

// ---------------------------------------------------------------------------------
// Printers

namespace {

constexpr const char* eol = "\n";

Kiv::String8 bridgeIdText(StpBridgeIdPriority priority, const Weln::EthAddr& addr) {
   return valueToStrep(priority.priority()) + "." + valueToStrep(priority.systemId()) + "." +
          addr.stringValue();
}

Kiv::String8 portIdText(StpPortIdAndPriority portId) {
   return valueToStrep(portId.priority()) + "." + valueToStrep(portId.portNumber());
}

// Each word brings its own trailing space, so words can be appended in any combination; with no
// flag set the result is empty.
Kiv::String8 configFlagWords(StpBpduFlags flags) {
   Kiv::String8 s;
   if (flags.tc()) s += "tc ";
   if (flags.tcAck()) s += "tcAck ";
   return s;
}

// The port role is a field rather than a single flag, so it is written unconditionally and the
// result is never empty.
Kiv::String8 rstpFlagWords(RstpBpduFlags flags) {
   Kiv::String8 s = stringValue(flags.portRole()) + " ";
   if (flags.tc()) s += "tc ";
   if (flags.proposal()) s += "proposal ";
   if (flags.learning()) s += "learning ";
   if (flags.forwarding()) s += "forwarding ";
   if (flags.agreement()) s += "agreement ";
   if (flags.masterFlag()) s += "masterFlag ";
   return s;
}

// Shared by the configuration, RST and MST printers. The caller passes the flag words because the
// same octet is read differently by type. The text ends without a newline, so a caller that
// appends more lines must add one first.
Kiv::String8 configBpduBody(const StpConfigBpdu& b, const Kiv::String8& flagWords) {
   Kiv::String8 s;
   s += " version: " + valueToStrep(b.version()) + " type: " + valueToStrep(b.bpduType()) + eol;
   s += " bridge: " + bridgeIdText(b.bridgeIdPriority(), b.bridgeIdAddr()) +
        " port: " + portIdText(b.portId()) + eol;
   s += " flags: " + flagWords + eol;
   s += " root: " + bridgeIdText(b.rootIdPriority(), b.rootIdAddr()) +
        " cost: " + decimal(b.rootPathCost()) + eol;
   s += " msgAge: " + valueToStrep(b.messageAge()) + " maxAge: " + valueToStrep(b.maxAge()) +
        " helloTime: " + valueToStrep(b.helloTime()) + " fwdDelay: " + valueToStrep(b.fwdDelay());
   return s;
}

// Takes the finished text in one insertion and flushes, so a trace record does not linger in the
// stream's buffer.
std::ostream& writeText(std::ostream& os, const Kiv::String8& text) {
   return os << text << std::flush;
}

} // namespace

Kiv::String8 bpduStrep(const StpTcnBpdu& b) {
   return " proto id: " + decimal(b.protocolIdU16()) + " version: " + valueToStrep(b.version()) +
          " type: " + valueToStrep(b.bpduType());
}

Kiv::String8 bpduStrep(const StpConfigBpdu& b) {
   return configBpduBody(b, configFlagWords(b.flags()));
}

// The overload is picked by static type: the same BPDU passed as a StpConfigBpdu would have its
// flags shown as tc and tcAck only.
Kiv::String8 bpduStrep(const RstpBpdu& b) {
   return configBpduBody(b, rstpFlagWords(b.rstpFlags()));
}

Kiv::String8 bpduStrep(const MstiConfigMessage& m) {
   Kiv::String8 s;
   // The message has no separate instance field; the MSTI number is the system id part of the
   // regional root's priority.
   s += " msti: " + valueToStrep(m.regionalRootBridgeIdPriority().systemId()) +
        " flags: " + rstpFlagWords(m.flags()) + eol;
   s += " reg root: " + bridgeIdText(m.regionalRootBridgeIdPriority(), m.regionalRootAddr()) + eol;
   s += " int cost: " + decimal(m.intRootPathCost()) +
        " bridge pri: " + valueToStrep(m.bridgePriority().priority()) +
        " port pri: " + valueToStrep(m.portPriority().priority()) +
        " hops: " + decimal(m.remainingHops()) + eol;
   return s;
}

// The caller must pass the BPDU's real length, since the structure covers only the fixed part and
// the messages lie behind it.
Kiv::String8 bpduStrep(const MstpBpdu& b, size_t bpduLen) {
   Kiv::String8 s = configBpduBody(b, rstpFlagWords(b.rstpFlags())) + eol;
   s += " v3Len: " + decimal(b.version3Len()) + " fmt: " + decimal(b.configIdFormat()) +
        " name: " + b.configNameString() + eol;
   s += " rev: " + decimal(b.configRevisionLevel()) + " digest: " + b.configDigestHexStr() + eol;
   s += " cist int cost: " + decimal(b.cistIntRootPathCost()) +
        " cist bridge: " + bridgeIdText(b.cistBridgeIdPriority(), b.cistBridgeIdAddr()) +
        " cist hops: " + decimal(b.cistRemainingHops()) + eol;
   // Never past the frame, whatever the version 3 length claims.
   unsigned held = b.mstiConfigMessagesHeld(bpduLen);
   // The lookup result is dereferenced directly, so the bound must come from the same bpduLen that
   // is passed to the lookup.
   for (unsigned k = 0; k < held; ++k) s += bpduStrep(*b.mstiConfigMessage(k, bpduLen));
   // The counts differ when the frame is cut short or more messages are announced than
   // mstiConfigMessagesMax; with 3 announced and 2 held, the line shows both numbers.
   if (held != b.mstiConfigMessages()) {
      s += " msti messages announced: " + decimal(b.mstiConfigMessages()) +
           " printed: " + decimal(held) + eol;
   }
   return s;
}

// Taking a pointer makes streaming a BPDU pointer print its fields instead of its address. The
// pointer is dereferenced at once and must not be null.
std::ostream& operator<<(std::ostream& os, const StpTcnBpdu* b) {
   return writeText(os, bpduStrep(*b));
}
std::ostream& operator<<(std::ostream& os, const StpConfigBpdu* b) {
   return writeText(os, bpduStrep(*b));
}
std::ostream& operator<<(std::ostream& os, const RstpBpdu* b) {
   return writeText(os, bpduStrep(*b));
}
std::ostream& operator<<(std::ostream& os, const MstiConfigMessage* m) {
   return writeText(os, bpduStrep(*m));
}
// An MST BPDU is streamed together with its length, which bpduStrep needs to bound the message
// list.
std::ostream& operator<<(std::ostream& os, MstpBpduInFrame b) {
   return writeText(os, bpduStrep(*b.bpdu, b.bpduLen));
}

} // namespace Stp
