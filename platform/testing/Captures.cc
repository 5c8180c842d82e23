/*
 * Replaces the process-wide log and trace sinks with lambdas that copy what they receive into
 * vectors, which the query methods then search. Each capture puts back the sink it found, so
 * nested captures of one kind must end in the reverse order of their construction.
 */
#include "testing/Captures.h"

#include "blinklog/Blinklog.h"
#include "testing/PlatformFixture.h"

namespace Testing {

void resetTraceAndLog() {
   Kiv::traceRegistry()->allOffIs();
   Kiv::traceTextSinkIs(nullptr);
   Kiv::coverageStream_ = nullptr;
   Kiv::logReset();
   Blinklog::close();
}

LogCapture::LogCapture() : previous_(Kiv::logSink()) {
   // The lambda holds this object's address, so the capture must stay where it was built for as
   // long as the sink is installed.
   Kiv::logSinkIs([this](const Kiv::LogHandle& handle, const Kiv::String8& text,
                         const std::vector<Kiv::LogArg>& args) {
      CapturedLog m{handle.id(), handle.severity(), text, {}};
      for (const auto& a : args) m.args.push_back(a.str);
      messages_.push_back(std::move(m));
   });
}

LogCapture::~LogCapture() { Kiv::logSinkIs(previous_); }

size_t LogCapture::count(std::string_view id) const {
   size_t n = 0;
   for (const auto& m : messages_) n += m.id == id;
   return n;
}

// Searches from the newest message back. The result points into messages_, so a further message or
// clear() can invalidate it.
const CapturedLog* LogCapture::last(std::string_view id) const {
   for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
      if (it->id == id) return &*it;
   }
   return nullptr;
}

TraceCapture::TraceCapture() : previous_(Kiv::traceTextSink()) {
   Kiv::traceTextSinkIs([this](const Kiv::TraceLine& l) {
      // A null file or function is stored as empty text.
      lines_.push_back(CapturedTrace{l.facility, l.level, l.objectName, l.text, l.enabled,
                                     l.file ? l.file : "", l.line, l.function ? l.function : ""});
   });
}

TraceCapture::TraceCapture(std::string_view settings) : TraceCapture() {
   // The delegated constructor has installed the sink by now, so lines enabled here are captured
   // from the first one.
   Kiv::traceRegistry()->settingsIs(settings);
}

TraceCapture::~TraceCapture() { Kiv::traceTextSinkIs(previous_); }

std::vector<Kiv::String8> TraceCapture::texts(std::string_view facility) const {
   std::vector<Kiv::String8> r;
   for (const auto& l : lines_) {
      if (facility.empty() || l.facility == facility) r.push_back(l.text);
   }
   return r;
}

size_t TraceCapture::count(std::string_view part) const {
   size_t n = 0;
   // Adds 1 per matching line, however often the line holds `part`.
   for (const auto& l : lines_) n += l.text.find(part) != std::string::npos;
   return n;
}

} // namespace Testing
