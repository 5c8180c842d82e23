/*
 * Keeps the trace facilities and the level settings made for them by name, and delivers finished
 * trace statements to their outputs. Each TraceHandle enters itself in the process-wide registry
 * when built and leaves it when destroyed; the registry pushes stored settings into handles, both
 * those present and those that come later. Text lines go through traceHelper to a replaceable sink
 * and, when set, the coverage stream, while ring records go through descriptorIs and recordIs.
 */
#include "kiv/Trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "kiv/Activity.h"

namespace Kiv {

std::ostream* coverageStream_ = nullptr;

namespace {

void stderrSink(const TraceLine& l) {
   fprintf(stderr, "%.6f %s/%d %s: %s\n", double(now()), l.facility.c_str(), l.level,
           l.objectName.c_str(), l.text.c_str());
}

TraceTextSink& currentSink() {
   static TraceTextSink sink = stderrSink;
   return sink;
}

// "5" or "0-9" into a level mask; 0 when malformed.
U16 levelsFrom(std::string_view text) {
   auto digit = [](char c) { return c >= '0' && c <= '9'; };
   if (text.size() == 1 && digit(text[0])) return U16(1u << (text[0] - '0'));
   if (text.size() == 3 && digit(text[0]) && text[1] == '-' && digit(text[2]) &&
       text[0] <= text[2]) {
      // "2-4" sets bits 2, 3 and 4 and gives 28. A well-formed text sets at least one bit, which
      // leaves 0 free to mean malformed.
      U16 mask = 0;
      for (char c = text[0]; c <= text[2]; ++c) mask |= U16(1u << (c - '0'));
      return mask;
   }
   return 0;
}

} // namespace

TraceHandle::TraceHandle(const char* name, bool enabled)
    : name_(name), levels_(enabled ? allTraceLevels : 0) {
   // Runs once name_ and levels_ are set: the registry looks its settings up by name and
   // overwrites the levels given here.
   traceRegistry()->facilityIs(this, true);
}

TraceHandle::~TraceHandle() { traceRegistry()->facilityIs(this, false); }

void TraceHandle::levelEnabledIs(int level, bool enabled) {
   if (level < 0 || level >= traceLevelCount) return;
   if (enabled) {
      levels_ |= U16(1u << level);
   } else {
      levels_ &= U16(~(1u << level));
   }
}

TraceRegistry* traceRegistry() {
   // Lives for the process: facilities of other libraries leave it from their own
   // destructors, in whatever order those run.
   static TraceRegistry* registry = [] {
      auto* r = new TraceRegistry;
      // The settings go in through r, because calling traceRegistry() here would re-enter the
      // initialisation of its own static. They are stored before the first facility registers, so
      // it finds them.
      if (const char* env = getenv(TraceRegistry::environmentVariable)) r->settingsIs(env);
      return r;
   }();
   return registry;
}

void TraceRegistry::facilityIs(TraceHandle* facility, bool registered) {
   auto it = std::find(facilities_.begin(), facilities_.end(), facility);
   // Settings stay when a facility leaves, so a later one of the same name gets them again.
   if (!registered) {
      if (it != facilities_.end()) facilities_.erase(it);
      return;
   }
   if (it == facilities_.end()) facilities_.push_back(facility);
   for (auto& [name, levels] : settings_) {
      if (name == facility->name()) facility->levelsIs(levels);
   }
}

TraceHandle* TraceRegistry::facility(std::string_view name) const {
   for (TraceHandle* f : facilities_) {
      if (f->name() == name) return f;
   }
   return nullptr;
}

void TraceRegistry::levelsIs(std::string_view name, U16 levels) {
   auto it = std::find_if(settings_.begin(), settings_.end(),
                          [&](const auto& s) { return s.first == name; });
   if (it == settings_.end()) {
      settings_.emplace_back(String8(name), levels);
   } else {
      it->second = levels;
   }
   for (TraceHandle* f : facilities_) {
      if (f->name() == name) f->levelsIs(levels);
   }
}

bool TraceRegistry::settingsIs(std::string_view settings) {
   bool wellFormed = true;
   // Entries are combined per name first because levelsIs replaces a setting: "A/1,A/3-4" collects
   // 2, then 2 | 24 = 26, and stores 26 once. Levels an earlier call set for A are replaced.
   std::vector<std::pair<String8, U16>> asked;
   while (!settings.empty()) {
      size_t comma = settings.find(',');
      std::string_view entry = settings.substr(0, comma);
      settings = comma == std::string_view::npos ? std::string_view() : settings.substr(comma + 1);
      // A doubled or leading comma does not count as malformed.
      if (entry.empty()) continue;
      size_t slash = entry.find('/');
      std::string_view name = entry.substr(0, slash);
      U16 levels =
          slash == std::string_view::npos ? allTraceLevels : levelsFrom(entry.substr(slash + 1));
      if (name.empty() || levels == 0) {
         wellFormed = false;
         continue;
      }
      auto it =
          std::find_if(asked.begin(), asked.end(), [&](const auto& a) { return a.first == name; });
      if (it == asked.end()) {
         asked.emplace_back(String8(name), levels);
      } else {
         it->second |= levels;
      }
   }
   for (auto& [name, levels] : asked) levelsIs(name, levels);
   return wellFormed;
}

void TraceRegistry::allOffIs() {
   // Without this a facility made later would take its old setting; now it starts with the levels
   // of its constructor.
   settings_.clear();
   for (TraceHandle* f : facilities_) f->levelsIs(0);
}

void traceTextSinkIs(TraceTextSink sink) { currentSink() = sink ? std::move(sink) : stderrSink; }

const TraceTextSink& traceTextSink() { return currentSink(); }

void traceHelper(const TraceHandle& facility, const String8& objectName, const String8& text,
                 int level, bool enabled, const char* file, int line, const char* function) {
   if (enabled) {
      currentSink()(
          TraceLine{facility.name(), objectName, text, level, enabled, file, line, function});
   }
   if (coverageStream_) {
      *coverageStream_ << file << ':' << line << ' ' << facility.name() << '/' << level << ' '
                       << text << '\n';
   }
}

namespace TraceDetail {

// msgId is the statement's own static, so the id set here is still there on its next execution,
// and traceRecordTaken skips this step while it is nonzero.
void descriptorIs(U32& msgId, const char* file, int line, const Blinklog::BlString& text) {
   Blinklog::TraceFile* traceFile = Blinklog::theTraceFile;
   Blinklog::MsgDesc desc(traceFile, file, line);
   msgId = desc.id();
   traceFile->msgIdArrIs(&msgId);
   desc.textIs(text.c_str());
   desc.finish();
}

void recordIs(U32 msgId, int level) {
   Blinklog::RingBuf* ring = Blinklog::theTraceFile->ring(level);
   // A level outside 0 to 9 has no ring; such a statement is dropped here, not trusted.
   if (!ring) return;
   // Nothing is written between start and end, so the record is given no piece values.
   ring->startMsg(Blinklog::theTraceFile, msgId);
   ring->endMsg();
}

} // namespace TraceDetail

} // namespace Kiv
