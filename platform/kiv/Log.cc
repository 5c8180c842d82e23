#include "kiv/Log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "kiv/Activity.h"
#include "kiv/Trace.h"

namespace Kiv {

const char* const NoActionRequired = "No action is required.";

namespace {

struct KeyWindow {
   Seconds start;
   Seconds interval;
   U32 count;
};

// A key's bytes, after their length, in one allocation: a kept key costs its record a
// pointer rather than a string.
class StoredKey {
public:
   StoredKey() = default;
   // Room for a key of `length` bytes, written through data().
   explicit StoredKey(size_t length) : bytes_(new char[sizeof(U32) + length]) {
      const U32 n = U32(length);
      std::memcpy(bytes_.get(), &n, sizeof n);
   }
   char* data() { return bytes_.get() + sizeof(U32); }
   std::string_view view() const {
      if (!bytes_) return {};
      U32 length;
      std::memcpy(&length, bytes_.get(), sizeof length);
      return {bytes_.get() + sizeof length, length};
   }

private:
   std::unique_ptr<char[]> bytes_;
};

// The window of every key whose history is kept. A bring-up of thousands of tree ports
// writes as many keys at one instant, so a lookup costs one probe of a flat index (its
// slot holds the key's hash, so a miss reads no key) and keys live in one array; a key
// costs its bytes, a pointer to them, its window and an 8-byte slot.
class KeyWindows {
public:
   static constexpr U32 none = ~U32(0);

   // The key's record, made with `made` when new; `inserted` tells which.
   U32 findOrAdd(StoredKey&& key, const KeyWindow& made, bool& inserted) {
      const U32 hash = slotHash(key.view());
      if ((live_ + 1) * 2 > slots_.size()) grow();
      size_t at = size_t(hash) & mask();
      for (; slots_[at].record != none; at = (at + 1) & mask()) {
         const Slot& slot = slots_[at];
         if (slot.hash == hash && records_[slot.record].key.view() == key.view()) {
            inserted = false;
            return slot.record;
         }
      }
      U32 record;
      if (free_.empty()) {
         record = U32(records_.size());
         records_.push_back(Record{std::move(key), made});
      } else {
         record = free_.back();
         free_.pop_back();
         records_[record] = Record{std::move(key), made};
      }
      slots_[at] = Slot{hash, record};
      ++live_;
      inserted = true;
      return record;
   }
   KeyWindow& window(U32 record) { return records_[record].window; }
   void erase(U32 record) {
      const U32 hash = slotHash(records_[record].key.view());
      size_t at = size_t(hash) & mask();
      while (slots_[at].record != record) at = (at + 1) & mask();
      // Backward shift: every later entry of the run that may sit nearer its home moves
      // into the hole, so no lookup needs tombstones.
      for (size_t next = (at + 1) & mask(); slots_[next].record != none;
           next = (next + 1) & mask()) {
         const size_t home = size_t(slots_[next].hash) & mask();
         if (((next - home) & mask()) >= ((next - at) & mask())) {
            slots_[at] = slots_[next];
            at = next;
         }
      }
      slots_[at] = Slot{};
      records_[record].key = StoredKey();
      free_.push_back(record);
      // The last key gone, the room a burst of keys took goes back.
      if (--live_ == 0) clear();
   }
   size_t size() const { return live_; }
   void clear() { *this = KeyWindows(); }

private:
   // The hash's low half: a key's place in an index of up to 2^32 slots, and a filter
   // before its bytes are compared.
   static U32 slotHash(std::string_view key) { return U32(stringHash(key)); }
   struct Slot {
      U32 hash = 0;
      U32 record = none;
   };
   struct Record {
      StoredKey key;
      KeyWindow window;
   };
   size_t mask() const { return slots_.size() - 1; }
   void grow() {
      std::vector<Slot> old(std::max<size_t>(slots_.size() * 2, 64));
      old.swap(slots_);
      for (const Slot& slot : old) {
         if (slot.record == none) continue;
         size_t at = size_t(slot.hash) & mask();
         while (slots_[at].record != none) at = (at + 1) & mask();
         slots_[at] = slot;
      }
   }

   std::vector<Slot> slots_;
   std::vector<Record> records_;
   std::vector<U32> free_;
   size_t live_ = 0;
};

// A key in the order of forgetting, with the start of its window when it was queued.
struct QueuedKey {
   U32 record;
   Seconds start;
};

struct LogState {
   std::vector<LogHandle*> handles;
   KeyWindows windows;
   // Every key once, oldest window first: a few are looked at on every message, so no
   // message pays for the whole table and a key is forgotten soon after its window.
   std::deque<QueuedKey> forgetOrder;
   Seconds defaultInterval = logDefaultRateLimitIntervalAtStart;
   LogSink sink;
};

void stderrSink(const LogHandle& handle, const String8& text, const std::vector<LogArg>&) {
   fprintf(stderr, "%.6f [%d] %s: %s\n", double(now()), handle.severity(), handle.id(),
           text.c_str());
}

LogState& state() {
   // Lives for the process: handles of other libraries leave it from their destructors.
   static LogState* s = [] {
      auto* st = new LogState;
      st->sink = stderrSink;
      return st;
   }();
   return *s;
}

StoredKey rateLimitKey(const LogHandle& handle, const std::vector<LogArg>& args) {
   const std::string_view id(handle.id() ? handle.id() : "");
   size_t n = std::min(args.size(), logKeyArgCount);
   size_t length = id.size();
   for (size_t i = 0; i < n; ++i) length += 1 + args[i].str.size();
   StoredKey key(length);
   char* at = std::copy(id.begin(), id.end(), key.data());
   for (size_t i = 0; i < n; ++i) {
      // A unit separator keeps ("a b", "c") apart from ("a", "b c").
      *at++ = '\x1f';
      at = std::copy(args[i].str.begin(), args[i].str.end(), at);
   }
   return key;
}

bool windowOver(const KeyWindow& w, Seconds t) { return t < w.start || t - w.start >= w.interval; }

// Forgets at most two keys whose window is over, or moves a key whose window started
// again to the back; a message starts at most one window, so the queue keeps up.
void forgetOldKeys(LogState& st, Seconds t) {
   for (int step = 0; step < 2 && !st.forgetOrder.empty(); ++step) {
      QueuedKey front = st.forgetOrder.front();
      const KeyWindow& w = st.windows.window(front.record);
      if (windowOver(w, t)) {
         st.forgetOrder.pop_front();
         st.windows.erase(front.record);
      } else if (w.start != front.start) {
         st.forgetOrder.pop_front();
         st.forgetOrder.push_back(QueuedKey{front.record, w.start});
      } else {
         return;
      }
   }
}

bool rateLimitPasses(const LogHandle& handle, const std::vector<LogArg>& args) {
   LogState& st = state();
   Seconds interval =
       handle.rateLimitInterval() > 0.0 ? handle.rateLimitInterval() : st.defaultInterval;
   if (!(interval > 0.0)) return true;
   U32 burst = handle.rateLimitBurst() >= 1.0 ? U32(std::min(handle.rateLimitBurst(), 1e9)) : 1;
   Seconds t = now();
   forgetOldKeys(st, t);
   bool inserted = false;
   const U32 record =
       st.windows.findOrAdd(rateLimitKey(handle, args), KeyWindow{t, interval, 0}, inserted);
   KeyWindow& w = st.windows.window(record);
   if (inserted) st.forgetOrder.push_back(QueuedKey{record, t});
   // A clock that went back (a test switching to the fake clock) starts a new window
   // rather than silencing the key until the old time comes round again.
   else if (windowOver(w, t)) w = KeyWindow{t, interval, 0};
   if (w.count >= burst) return false;
   ++w.count;
   return true;
}

// Pads and cuts text as "%-8.3s" would.
String8 paddedText(const String8& text, bool leftAlign, int width, int precision) {
   String8 t = precision >= 0 && size_t(precision) < text.size()
                   ? String8(text.substr(0, precision))
                   : text;
   if (width > 0 && size_t(width) > t.size()) {
      String8 pad(size_t(width) - t.size(), ' ');
      t = leftAlign ? t + pad : pad + t;
   }
   return t;
}

String8 conversionText(const String8& directive, char conv, const LogArg& a, bool leftAlign,
                       int width, int precision) {
   bool isNumber = a.kind != LogArg::text;
   auto asText = [&] { return paddedText(a.str, leftAlign, width, precision); };
   switch (conv) {
   case 'd':
   case 'i':
      if (a.kind == LogArg::signedNumber)
         return format((directive + "lld").c_str(), (long long)a.s);
      if (a.kind == LogArg::unsignedNumber)
         return format((directive + "llu").c_str(), (unsigned long long)a.u);
      return asText();
   case 'u':
   case 'o':
   case 'x':
   case 'X':
      if (a.kind == LogArg::signedNumber || a.kind == LogArg::unsignedNumber) {
         U64 v = a.kind == LogArg::signedNumber ? U64(a.s) : a.u;
         return format((directive + "ll" + String8(1, conv)).c_str(), (unsigned long long)v);
      }
      return asText();
   case 'e':
   case 'E':
   case 'f':
   case 'F':
   case 'g':
   case 'G':
   case 'a':
   case 'A':
      if (isNumber) {
         double v = a.kind == LogArg::realNumber     ? a.d
                    : a.kind == LogArg::signedNumber ? double(a.s)
                                                     : double(a.u);
         return format((directive + String8(1, conv)).c_str(), v);
      }
      return asText();
   case 'c':
      if (a.kind == LogArg::signedNumber || a.kind == LogArg::unsignedNumber) {
         return format((directive + "c").c_str(),
                       int(a.kind == LogArg::signedNumber ? a.s : S64(a.u)));
      }
      return asText();
   default: return asText();
   }
}

} // namespace

LogHandle::LogHandle(const char* id, int severity, const char* format, const char* explanation,
                     const char* recommendedAction, double rateLimitInterval, double rateLimitBurst,
                     U8 flags, SourceLocation where)
    : id_(id ? id : ""), severity_(severity), format_(format ? format : ""),
      explanation_(explanation ? explanation : ""),
      recommendedAction_(recommendedAction ? recommendedAction : ""),
      rateLimitInterval_(rateLimitInterval), rateLimitBurst_(rateLimitBurst), flags_(flags),
      unit_(where.file_name()), line_(int(where.line())) {
   state().handles.push_back(this);
}

LogHandle::~LogHandle() {
   // The open trace file must not reset this handle's message id after it is gone.
   if (Blinklog::theTraceFile && traceMsgId_) Blinklog::theTraceFile->msgIdArrDel(&traceMsgId_);
   auto& handles = state().handles;
   handles.erase(std::remove(handles.begin(), handles.end(), this), handles.end());
}

String8 logFormat(const char* fmt, const std::vector<LogArg>& args) {
   String8 out;
   size_t next = 0;
   const char* p = fmt ? fmt : "";
   // Room for the usual message, its format with every argument's text.
   size_t room = strlen(p);
   for (const LogArg& a : args) room += a.str.size();
   out.reserve(room);
   while (*p) {
      if (*p != '%') {
         const char* run = strchrnul(p, '%');
         out.append(p, size_t(run - p));
         p = run;
         continue;
      }
      if (p[1] == '%') {
         out += '%';
         p += 2;
         continue;
      }
      const char* start = p++;
      // A plain "%s" is the argument's text as it is.
      if (*p == 's' && next < args.size()) {
         out += args[next++].str;
         ++p;
         continue;
      }
      String8 directive("%");
      bool leftAlign = false;
      while (*p && strchr("-+ #0", *p)) {
         leftAlign = leftAlign || *p == '-';
         directive += *p++;
      }
      int width = 0;
      while (isdigit((unsigned char)*p)) {
         width = std::min(width * 10 + (*p - '0'), 4096);
         directive += *p++;
      }
      int precision = -1;
      if (*p == '.') {
         directive += *p++;
         precision = 0;
         while (isdigit((unsigned char)*p)) {
            precision = std::min(precision * 10 + (*p - '0'), 4096);
            directive += *p++;
         }
      }
      // Length modifiers are dropped: the argument's own type decides.
      while (*p && strchr("hlLqjzt", *p)) ++p;
      char conv = *p;
      if (!conv || !strchr("diouxXeEfFgGaAcsp", conv)) {
         out.append(start, size_t(p - start));
         continue;
      }
      ++p;
      if (next >= args.size()) {
         out.append(start, size_t(p - start));
         continue;
      }
      // Width and precision were capped above, so no conversion can be made huge.
      out += conversionText(directive, conv, args[next++], leftAlign, width, precision);
   }
   return out;
}

void logv(LogHandle& handle, const LogArgs& logArgs) {
   const auto& args = logArgs.args;
   if (!rateLimitPasses(handle, args)) {
      ++handle.droppedCount_;
      return;
   }
   ++handle.writtenCount_;
   String8 text = logFormat(handle.format(), args);
   state().sink(handle, text, args);

   if (Blinklog::theTraceFile) {
      if (handle.traceMsgId_ == 0) {
         Blinklog::BlString& desc = Blinklog::facility(logTraceHandle().name());
         desc += handle.id();
         desc += ": ";
         desc += handle.format();
         TraceDetail::descriptorIs(handle.traceMsgId_, handle.unit(), handle.line(), desc);
      }
      TraceDetail::recordIs(handle.traceMsgId_, 0);
   }
   const TraceHandle& facility = logTraceHandle();
   bool enabled = facility.enabled(0);
   if (enabled || coverageStream_) {
      traceHelper(facility, handle.id(), text, 0, enabled, handle.unit(), handle.line(),
                  __PRETTY_FUNCTION__);
   }
}

void logSinkIs(LogSink sink) { state().sink = sink ? std::move(sink) : stderrSink; }

const LogSink& logSink() { return state().sink; }

void logDefaultRateLimitIntervalIs(Seconds interval) { state().defaultInterval = interval; }

Seconds logDefaultRateLimitInterval() { return state().defaultInterval; }

void logRateLimitsClear() {
   state().forgetOrder.clear();
   state().windows.clear();
}

size_t logRateLimitKeyCount() { return state().windows.size(); }

void logReset() {
   LogState& st = state();
   logRateLimitsClear();
   st.defaultInterval = logDefaultRateLimitIntervalAtStart;
   st.sink = stderrSink;
   for (LogHandle* h : st.handles) {
      h->writtenCount_ = 0;
      h->droppedCount_ = 0;
   }
}

const std::vector<LogHandle*>& logHandles() { return state().handles; }

LogHandle* logHandle(std::string_view id) {
   for (LogHandle* h : state().handles) {
      if (id == h->id()) return h;
   }
   return nullptr;
}

TraceHandle& logTraceHandle() {
   static TraceHandle* facility = new TraceHandle("KivLog", false);
   return *facility;
}

} // namespace Kiv
