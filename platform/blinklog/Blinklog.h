// The binary ring-buffer trace. Every trace statement registers one message descriptor
// (source unit, line, text with "%s" where values go) on its first execution while a
// trace file is open, and then writes one small record per execution into the ring of its
// level. Records carry no values, so a statement whose text is off costs little.
//
// The rings live in memory; flush() and close() write the whole file (format in
// Blinklog.cc, read back by Blinklog::readTraceFile). Single-threaded: everything runs on
// the activity loop.
#pragma once
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/Clock.h"
#include "kiv/String.h"
#include "kiv/Types.h"

namespace Blinklog {

constexpr int levelCount = 10;
constexpr size_t defaultRingCapacity = 4096;

// The shared 256-byte text buffer in which descriptor texts are built: text beyond 255
// characters is cut.
class BlString {
public:
   static constexpr size_t capacity = 256;
   static constexpr size_t maxLength = capacity - 1;

   void clear() {
      size_ = 0;
      text_[0] = '\0';
   }
   BlString& operator+=(std::string_view s);
   const char* c_str() const { return text_; }
   size_t size() const { return size_; }

   static BlString& shared();

private:
   char text_[capacity] = {};
   size_t size_ = 0;
};

// Starts the shared buffer with a facility's name and one blank; the statement's text
// follows.
BlString& facility(std::string_view name);

struct Record {
   Kiv::Seconds time;
   U32 msgId;
};

class TraceFile;

// The ring of one level: the newest `capacity` records.
class RingBuf {
public:
   explicit RingBuf(size_t capacity) : slots_(capacity ? capacity : 1) {}

   // Opens a record for `msgId`; endMsg() commits it. Nothing can be added in between
   // yet, but keeping the pair leaves room for records with values.
   void startMsg(TraceFile* file, U32 msgId);
   void endMsg();

   size_t capacity() const { return slots_.size(); }
   // Every record ever committed, overwritten ones included.
   U64 written() const { return written_; }
   // The records still held, oldest first.
   std::vector<Record> records() const;

private:
   std::vector<Record> slots_;
   Record pending_ = {};
   U64 written_ = 0;
   bool open_ = false;
};

class MsgDesc {
public:
   // Takes the next message id from `file`.
   MsgDesc(TraceFile* file, const char* unit, int line);

   U32 id() const { return id_; }
   const Kiv::String8& unit() const { return unit_; }
   int line() const { return line_; }
   const Kiv::String8& text() const { return text_; }
   void textIs(std::string_view text);
   // Hands the descriptor to its file, which keeps it from then on.
   void finish();

private:
   TraceFile* file_;
   U32 id_;
   Kiv::String8 unit_;
   int line_;
   Kiv::String8 text_;
};

class TraceFile {
public:
   TraceFile(const Kiv::String8& path, size_t ringCapacity);
   // Takes over `opened`, a stream its caller opened for writing at `path`.
   TraceFile(const Kiv::String8& path, FILE* opened, size_t ringCapacity);
   ~TraceFile();
   TraceFile(const TraceFile&) = delete;
   TraceFile& operator=(const TraceFile&) = delete;

   const Kiv::String8& path() const { return path_; }
   bool isOpen() const { return out_ != nullptr; }

   // The ring of a level; null outside 0 to 9.
   RingBuf* ring(int level) { return level >= 0 && level < levelCount ? &rings_[level] : nullptr; }
   const RingBuf* ring(int level) const {
      return level >= 0 && level < levelCount ? &rings_[level] : nullptr;
   }

   U32 newMsgId() { return ++lastMsgId_; }
   void msgDescIs(const MsgDesc& desc);
   const MsgDesc* msgDesc(U32 id) const;
   size_t msgDescCount() const { return descs_.size(); }
   // Message-id statics of the statements that registered here: they are set back to 0
   // when the file closes, so that the next file registers its descriptors afresh.
   void msgIdArrIs(U32* ids, size_t count = 1);
   // For statics that die before the file closes (a handle made on the stack).
   void msgIdArrDel(U32* ids);

   // Writes everything to disk; false when the file cannot be written.
   bool flush();

private:
   friend class RingBuf;
   Kiv::String8 path_;
   FILE* out_ = nullptr;
   std::vector<RingBuf> rings_;
   std::vector<MsgDesc> descs_;
   std::vector<std::pair<U32*, size_t>> msgIdArrs_;
   U32 lastMsgId_ = 0;
};

// The open trace file, or null; statements write their records only while it is set.
extern TraceFile* theTraceFile;

// Opens the trace file, closing one that is open. Every "%d" in the name becomes the
// process id; a name without a '/' goes into directory(). `ringSize` is the number of
// records per ring (null or unreadable: defaultRingCapacity). `secondText` and `flags`
// are accepted for the callers' sake and unused. False when the file cannot be created.
bool initialize(const char* fileName, const char* ringSize = nullptr,
                const char* secondText = nullptr, int flags = 0);
// Makes `file` the open trace file, closing one that is open; false, and `file` dropped,
// when it is not open.
bool initialize(std::unique_ptr<TraceFile> file);
void flush();
// Writes and closes the trace file; no records are written until the next initialize.
void close();
// BLINKLOGDIR when set and not empty, else /tmp; read once.
const Kiv::String8& directory();

// What a trace file holds, as read back from disk.
struct TraceFileContents {
   struct Desc {
      U32 id;
      int line;
      Kiv::String8 unit;
      Kiv::String8 text;
   };
   struct Ring {
      size_t capacity = 0;
      U64 written = 0;
      std::vector<Record> records;
   };
   U32 pid = 0;
   std::vector<Desc> descs;
   Ring rings[levelCount];

   const Desc* desc(U32 id) const;
};

// Null when the file is missing, truncated or not a trace file.
std::unique_ptr<TraceFileContents> readTraceFile(const Kiv::String8& path);

} // namespace Blinklog
