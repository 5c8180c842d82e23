// Event-log messages.
//
// A message is a static handle defined once per source unit:
//
//    static Kiv::LogHandle rootChangeLog("SPANTREE_ROOTCHANGE", 6, "Root changed for %s",
//                                        "Explanation.", Kiv::NoActionRequired, 0.0, 1.0, 0);
//    Kiv::log(rootChangeLog, instanceName);
//
// Kiv::log formats the message printf-style (each argument keeps its type, so "%d" takes a
// number and "%s" any argument's text) and writes it to the log sink and to both trace
// sinks: a ring-buffer record at level 0 (its descriptor is "KivLog", the id and the format)
// and, when the "KivLog" facility has level 0 on, a text line.
//
// Rate limiting: the key is the message id and its first logKeyArgCount arguments. Within
// one interval (the handle's first number, in seconds on Kiv::now(); 0.0 takes the default
// interval) a key is written at most as many times as the handle's second number says
// (at least once); further messages with that key are dropped and counted.
#pragma once
#include <functional>
#include <sstream>
#include <type_traits>
#include <vector>

#include "kiv/Clock.h"
#include "kiv/String.h"

namespace Kiv {

class TraceHandle;
struct LogArgs;

extern const char* const NoActionRequired;

constexpr size_t logKeyArgCount = 4;
constexpr Seconds logDefaultRateLimitIntervalAtStart = 1.0;

// Where a handle is defined. std::source_location needs a builtin clang 14 lacks;
// __builtin_FILE and __builtin_LINE, as default arguments, give the caller's place in
// both compilers.
struct SourceLocation {
   static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                           unsigned line = __builtin_LINE()) {
      return SourceLocation{file, line};
   }
   constexpr const char* file_name() const { return file; }
   constexpr unsigned line() const { return lineNumber; }
   const char* file;
   unsigned lineNumber;
};

class LogHandle {
public:
   // `flags` is kept for the caller and has no meaning here.
   LogHandle(const char* id, int severity, const char* format, const char* explanation,
             const char* recommendedAction, double rateLimitInterval, double rateLimitBurst,
             U8 flags, SourceLocation where = SourceLocation::current());
   ~LogHandle();
   LogHandle(const LogHandle&) = delete;
   LogHandle& operator=(const LogHandle&) = delete;

   const char* id() const { return id_; }
   int severity() const { return severity_; }
   const char* format() const { return format_; }
   const char* explanation() const { return explanation_; }
   const char* recommendedAction() const { return recommendedAction_; }
   double rateLimitInterval() const { return rateLimitInterval_; }
   double rateLimitBurst() const { return rateLimitBurst_; }
   U8 flags() const { return flags_; }
   const char* unit() const { return unit_; }
   int line() const { return line_; }

   U64 writtenCount() const { return writtenCount_; }
   U64 droppedCount() const { return droppedCount_; }

private:
   friend void logv(LogHandle&, const LogArgs&);
   friend void logReset();
   const char* id_;
   int severity_;
   const char* format_;
   const char* explanation_;
   const char* recommendedAction_;
   double rateLimitInterval_;
   double rateLimitBurst_;
   U8 flags_;
   const char* unit_;
   int line_;
   U32 traceMsgId_ = 0;
   U64 writtenCount_ = 0;
   U64 droppedCount_ = 0;
};

// One argument of a message: its text, and its number when it is one.
struct LogArg {
   enum Kind { text, signedNumber, unsignedNumber, realNumber };
   Kind kind = text;
   String8 str;
   S64 s = 0;
   U64 u = 0;
   double d = 0.0;
};

template <class T> LogArg logArg(const T& v) {
   LogArg a;
   if constexpr (std::is_convertible_v<const T&, String8>) {
      a.str = String8(v);
   } else if constexpr (std::is_same_v<T, bool>) {
      a.kind = LogArg::unsignedNumber;
      a.u = v;
      a.str = valueToStrep(v);
   } else if constexpr (std::is_enum_v<T>) {
      a.kind = LogArg::signedNumber;
      a.s = S64(v);
      // clang-format off
      // An enumeration with a text table (model/EnumText.h) is written as its operator<<
      // writes it, without a stream.
      if constexpr (requires { enumText(v).string(S64(v)); }) {
         a.str = enumText(v).string(S64(v));
      } else if constexpr (requires(std::ostream& o) { o << v; }) {
         std::ostringstream s;
         s << v;
         a.str = s.str();
      } else {
         a.str = format("%lld", (long long)a.s);
      }
      // clang-format on
   } else if constexpr (std::is_integral_v<T>) {
      if constexpr (std::is_signed_v<T>) {
         a.kind = LogArg::signedNumber;
         a.s = S64(v);
         a.str = format("%lld", (long long)a.s);
      } else {
         a.kind = LogArg::unsignedNumber;
         a.u = U64(v);
         a.str = format("%llu", (unsigned long long)a.u);
      }
   } else if constexpr (std::is_floating_point_v<T>) {
      a.kind = LogArg::realNumber;
      a.d = double(v);
      a.str = format("%g", a.d);
   } else {
      std::ostringstream s;
      s << v;
      a.str = s.str();
   }
   return a;
}

struct LogArgs {
   std::vector<LogArg> args;
};

// printf-style formatting over typed arguments: a conversion takes the next argument as a
// number when both are numeric and as text otherwise, so a mismatch never reads garbage.
// A conversion without an argument stays as written; extra arguments are ignored.
String8 logFormat(const char* format, const std::vector<LogArg>& args);

void logv(LogHandle& handle, const LogArgs& args);

template <class... Args> void log(LogHandle& handle, const Args&... args) {
   // Moved in, not copied from an initializer list.
   LogArgs logArgs;
   logArgs.args.reserve(sizeof...(Args));
   (logArgs.args.push_back(logArg(args)), ...);
   logv(handle, logArgs);
}

// What the log sink receives for each message written.
using LogSink = std::function<void(const LogHandle& handle, const String8& text,
                                   const std::vector<LogArg>& args)>;
// Null restores the default sink, which writes one line to stderr.
void logSinkIs(LogSink sink);
const LogSink& logSink();

// The interval used by handles whose own interval is 0.0.
void logDefaultRateLimitIntervalIs(Seconds interval);
Seconds logDefaultRateLimitInterval();
// Forgets every key's history.
void logRateLimitsClear();
// The keys whose history is kept.
size_t logRateLimitKeyCount();
// Back to the state at start: defaults, no history, counters zero, default sink.
void logReset();

// Every handle, in the order they were made.
const std::vector<LogHandle*>& logHandles();
LogHandle* logHandle(std::string_view id);

// The facility on which messages are traced.
TraceHandle& logTraceHandle();

} // namespace Kiv
