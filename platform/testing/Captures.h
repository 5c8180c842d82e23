// Captures of event-log messages and trace lines for tests. Each capture takes over its
// sink while it lives and gives back the one it found; nothing reaches stderr meanwhile.
#pragma once
#include <string_view>
#include <vector>

#include "kiv/Log.h"
#include "kiv/Trace.h"

namespace Testing {

struct CapturedLog {
   Kiv::String8 id;
   int severity;
   Kiv::String8 text;
   std::vector<Kiv::String8> args;
};

class LogCapture {
public:
   LogCapture();
   ~LogCapture();
   LogCapture(const LogCapture&) = delete;
   LogCapture& operator=(const LogCapture&) = delete;

   const std::vector<CapturedLog>& messages() const { return messages_; }
   size_t count(std::string_view id) const;
   // The last message with that id, or null.
   const CapturedLog* last(std::string_view id) const;
   void clear() { messages_.clear(); }

private:
   Kiv::LogSink previous_;
   std::vector<CapturedLog> messages_;
};

struct CapturedTrace {
   Kiv::String8 facility;
   int level;
   Kiv::String8 objectName;
   Kiv::String8 text;
   bool enabled;
   Kiv::String8 file;
   int line;
   Kiv::String8 function;
};

class TraceCapture {
public:
   TraceCapture();
   // Also switches on the facilities and levels of `settings` ("Stp/5,StpPkt/0-9"); the
   // reset between tests switches them off again.
   explicit TraceCapture(std::string_view settings);
   ~TraceCapture();
   TraceCapture(const TraceCapture&) = delete;
   TraceCapture& operator=(const TraceCapture&) = delete;

   const std::vector<CapturedTrace>& lines() const { return lines_; }
   // The texts, on one facility or (empty) on all.
   std::vector<Kiv::String8> texts(std::string_view facility = {}) const;
   // Lines whose text contains `part`.
   size_t count(std::string_view part) const;
   bool contains(std::string_view part) const { return count(part) > 0; }
   void clear() { lines_.clear(); }

private:
   Kiv::TraceTextSink previous_;
   std::vector<CapturedTrace> lines_;
};

// Every facility off, no trace settings, no coverage stream, default sinks, rate-limit
// history and log counters cleared, no trace file. Registered as a platform reset hook.
void resetTraceAndLog();

} // namespace Testing
