// Trace facilities and the trace statement.
//
// A statement is written with KIV_TRACE(facility, level, pieces...), where each piece is a
// string literal or a value:
//
//    KIV_TRACE(stpPktTrace, 6, "Received BPDU on ", portName(), " length ", pkt->len());
//
// It writes to two sinks, in this order:
//  - while a Blinklog trace file is open, one record into the file's ring for the level;
//    on the statement's first execution it first registers a descriptor whose text is the
//    facility name, a blank and the statement's text with "%s" for each value ("%x" for a
//    Kiv::traceHex value), at most 255 characters;
//  - when the facility has the level enabled, or the coverage stream is set, a text line
//    built with 12 significant digits and handed to Kiv::traceHelper.
// Value pieces are evaluated only for the text line: a statement that is off computes
// nothing. A piece that contains a comma outside parentheses must be parenthesised.
#pragma once
#include <functional>
#include <iosfwd>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <vector>

#include "blinklog/Blinklog.h"
#include "kiv/String.h"

namespace Kiv {

constexpr int traceLevelCount = 10;
constexpr U16 allTraceLevels = (1u << traceLevelCount) - 1;

// A named trace facility with its enabled levels (0 to 9), switchable at run time.
class TraceHandle {
public:
   // `enabled` switches every level on from the start; a setting for the name in the
   // trace registry overrides it either way.
   TraceHandle(const char* name, bool enabled);
   ~TraceHandle();
   TraceHandle(const TraceHandle&) = delete;
   TraceHandle& operator=(const TraceHandle&) = delete;

   const String8& name() const { return name_; }
   bool enabled(int level) const {
      return level >= 0 && level < traceLevelCount && (levels_ >> level) & 1;
   }
   U16 levels() const { return levels_; }
   void levelsIs(U16 levels) { levels_ = levels & allTraceLevels; }
   void levelEnabledIs(int level, bool enabled);

private:
   String8 name_;
   U16 levels_ = 0;
};

// Every facility by name. A setting made by name also reaches facilities made later, so
// that a facility made on first use starts with what was asked for it.
class TraceRegistry {
public:
   // The first facility of that name, or null.
   TraceHandle* facility(std::string_view name) const;
   const std::vector<TraceHandle*>& facilities() const { return facilities_; }

   void levelsIs(std::string_view name, U16 levels);
   // A comma list of entries "Name" (every level), "Name/5" or "Name/0-9"; entries for
   // one name add up. Malformed entries are skipped; false when there was one.
   bool settingsIs(std::string_view settings);
   // Every facility off and every setting forgotten.
   void allOffIs();

   // The environment variable read once, when the registry is first used.
   static constexpr const char* environmentVariable = "KIV_TRACE";

private:
   friend class TraceHandle;
   void facilityIs(TraceHandle* facility, bool registered);
   std::vector<TraceHandle*> facilities_;
   std::vector<std::pair<String8, U16>> settings_;
};

TraceRegistry* traceRegistry();

// One text line of the text sink.
struct TraceLine {
   String8 facility;
   String8 objectName;
   String8 text;
   int level;
   bool enabled;
   const char* file;
   int line;
   const char* function;
};
using TraceTextSink = std::function<void(const TraceLine&)>;
// Null restores the default sink, which writes to stderr.
void traceTextSinkIs(TraceTextSink sink);
const TraceTextSink& traceTextSink();

// When set, every statement builds its text and writes it here too, enabled or not.
extern std::ostream* coverageStream_;

// Hands a built statement to the text sink (when `enabled`) and to the coverage stream.
void traceHelper(const TraceHandle& facility, const String8& objectName, const String8& text,
                 int level, bool enabled, const char* file, int line, const char* function);

// The object name of statements that name their object in their text.
constexpr const char* unknownObjectName = "<unknown>";

// A value printed in hexadecimal; "%x" in the descriptor.
template <class T> struct TraceHex { T value; };
template <class T> TraceHex<T> traceHex(const T& v) { return TraceHex<T>{v}; }

// The first piece of a function-entry statement: the function's signature.
struct TraceSignature {};

namespace TraceDetail {

// What a piece's lambda returns: a reference for an lvalue (a literal keeps its array type,
// a large value is not copied), a value for anything else, so that a member of a temporary
// is never returned as a dangling reference.
template <class T> struct Piece { using Type = T; };
template <class T> struct Piece<T&> { using Type = T&; };
template <class T> struct Piece<T&&> { using Type = T; };

template <class R> struct IsLiteral : std::false_type {};
template <size_t N> struct IsLiteral<const char (&)[N]> : std::true_type {};
template <class R> struct IsHex : std::false_type {};
template <class T> struct IsHex<TraceHex<T>> : std::true_type {};

void descriptorIs(U32& msgId, const char* file, int line, const Blinklog::BlString& text);
void recordIs(U32 msgId, int level);

inline void descriptorPiece(Blinklog::BlString& text, const char* function, TraceSignature) {
   text += function;
}
template <class PieceFn>
void descriptorPiece(Blinklog::BlString& text, const char*, const PieceFn& piece) {
   using R = decltype(piece());
   if constexpr (IsLiteral<R>::value) {
      text += piece();
   } else if constexpr (IsHex<std::decay_t<R>>::value) {
      text += "%x";
   } else {
      text += "%s";
   }
}

template <class T> void valueText(std::ostream& s, const T& v) {
   // Octets are numbers in protocol traces, not characters.
   if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, signed char>) {
      s << int(v);
   } else {
      s << v;
   }
}
template <class T> void valueText(std::ostream& s, const TraceHex<T>& v) {
   auto flags = s.flags();
   s << std::hex;
   valueText(s, v.value);
   s.flags(flags);
}

inline void textPiece(std::ostream& s, const char* function, TraceSignature) { s << function; }
template <class PieceFn> void textPiece(std::ostream& s, const char*, const PieceFn& piece) {
   valueText(s, piece());
}

} // namespace TraceDetail

inline const TraceHandle& traceFacility(const TraceHandle& h) { return h; }
inline const TraceHandle& traceFacility(const TraceHandle* h) { return *h; }

// The two sinks of a statement, each out of line: a statement costs its checks where it
// stands and no more.
template <class... Pieces>
[[gnu::noinline]] void traceRecordTaken(const TraceHandle& facility, int level, U32& msgId,
                                        const char* file, int line,
                                        [[maybe_unused]] const char* function,
                                        const Pieces&... pieces) {
   if (msgId == 0) {
      Blinklog::BlString& text = Blinklog::facility(facility.name());
      (TraceDetail::descriptorPiece(text, function, pieces), ...);
      TraceDetail::descriptorIs(msgId, file, line, text);
   }
   TraceDetail::recordIs(msgId, level);
}

template <class ObjectName, class... Pieces>
[[gnu::noinline]] void traceTextTaken(const TraceHandle& facility, const ObjectName& objectName,
                                      int level, bool enabled, const char* file, int line,
                                      const char* function, const Pieces&... pieces) {
   std::ostringstream s;
   s.precision(12);
   (TraceDetail::textPiece(s, function, pieces), ...);
   traceHelper(facility, String8(objectName()), String8(s.str()), level, enabled, file, line,
               function);
}

// The body of KIV_TRACE: `objectName` and each piece are callables, called only when needed.
template <class ObjectName, class... Pieces>
inline void traceStatement(const TraceHandle& facility, const ObjectName& objectName, int level,
                           U32& msgId, const char* file, int line, const char* function,
                           const Pieces&... pieces) {
   if (Blinklog::theTraceFile) {
      traceRecordTaken(facility, level, msgId, file, line, function, pieces...);
   }
   bool enabled = facility.enabled(level);
   if (!enabled && !coverageStream_) return;
   traceTextTaken(facility, objectName, level, enabled, file, line, function, pieces...);
}

} // namespace Kiv

// Wraps each piece in a lambda, so that it is evaluated only when called; a literal piece
// keeps its array type, which is how the descriptor tells text from values.
#define KIV_TRACE_PIECE(piece) \
   [&]() -> ::Kiv::TraceDetail::Piece<decltype((piece))>::Type { return (piece); }
#define KIV_TRACE_PARENS ()
#define KIV_TRACE_EXPAND(...) KIV_TRACE_EXPAND3(KIV_TRACE_EXPAND3(KIV_TRACE_EXPAND3(__VA_ARGS__)))
#define KIV_TRACE_EXPAND3(...) KIV_TRACE_EXPAND2(KIV_TRACE_EXPAND2(KIV_TRACE_EXPAND2(__VA_ARGS__)))
#define KIV_TRACE_EXPAND2(...) KIV_TRACE_EXPAND1(KIV_TRACE_EXPAND1(KIV_TRACE_EXPAND1(__VA_ARGS__)))
#define KIV_TRACE_EXPAND1(...) __VA_ARGS__
#define KIV_TRACE_PIECES(...) __VA_OPT__(KIV_TRACE_EXPAND(KIV_TRACE_PIECES_STEP(__VA_ARGS__)))
#define KIV_TRACE_PIECES_STEP(piece, ...) \
   , KIV_TRACE_PIECE(piece) __VA_OPT__(KIV_TRACE_PIECES_AGAIN KIV_TRACE_PARENS(__VA_ARGS__))
#define KIV_TRACE_PIECES_AGAIN() KIV_TRACE_PIECES_STEP

// A statement that names its object (the text sink's object name) apart from its text.
#define KIV_TRACE_OBJ(facility, objectName, level, ...)                                           \
   do {                                                                                           \
      static ::U32 kivTraceMsgId = 0;                                                             \
      ::Kiv::traceStatement(::Kiv::traceFacility(facility), KIV_TRACE_PIECE(objectName), (level), \
                            kivTraceMsgId, __FILE__, __LINE__,                                    \
                            __PRETTY_FUNCTION__ KIV_TRACE_PIECES(__VA_ARGS__));                   \
   } while (0)

#define KIV_TRACE(facility, level, ...) \
   KIV_TRACE_OBJ(facility, ::Kiv::unknownObjectName, level, __VA_ARGS__)

// Function entry (level 8): the function's signature, then any further pieces.
// clang-format off
#define KIV_TRACE_ENTRY(facility, ...)                                                        \
   do {                                                                                       \
      static ::U32 kivTraceMsgId = 0;                                                         \
      ::Kiv::traceStatement(                                                                  \
          ::Kiv::traceFacility(facility), KIV_TRACE_PIECE(::Kiv::unknownObjectName), 8,       \
          kivTraceMsgId, __FILE__, __LINE__, __PRETTY_FUNCTION__,                             \
          ::Kiv::TraceSignature{} KIV_TRACE_PIECES(__VA_ARGS__));                             \
   } while (0)
// clang-format on
