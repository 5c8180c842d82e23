/*
 * Collects trace records in memory, one ring per level, and writes them with their message
 * descriptors as one binary file. A MsgDesc draws an id from its TraceFile and registers its text
 * with finish; startMsg and endMsg put timed ids into a ring; flush writes the whole state over
 * the former contents. One TraceFile is current at a time: theTraceFile points to it, and a static
 * owner destroys it, with a last flush, on close or at process exit. readTraceFile takes the
 * fields in the order flush writes them, so the two must change together.
 */
#include "blinklog/Blinklog.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kiv/Activity.h"

namespace Blinklog {

// On-disk format, host byte order:
//   magic "KIVBLTR1", U32 version, U32 process id, U32 descriptor count, U32 level count;
//   per descriptor: U32 id, S32 line, U16 length + source unit, U16 length + text;
//   per level: U32 capacity, U64 records ever written, U32 records held, and per record
//   (oldest first) F64 time in seconds and U32 message id.
namespace {
constexpr char fileMagic[8] = {'K', 'I', 'V', 'B', 'L', 'T', 'R', '1'};
// To be raised when the layout changes: readTraceFile refuses any other version.
constexpr U32 fileVersion = 1;

class ByteWriter {
public:
   template <class T> void put(T v) {
      const char* p = reinterpret_cast<const char*>(&v);
      bytes_.insert(bytes_.end(), p, p + sizeof v);
   }
   void putText(std::string_view s) {
      // The length goes out as a U16, so longer text is cut to 65535 bytes.
      size_t n = std::min<size_t>(s.size(), 0xffff);
      put(U16(n));
      bytes_.insert(bytes_.end(), s.data(), s.data() + n);
   }
   void putRaw(const char* p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
   const std::vector<char>& bytes() const { return bytes_; }

private:
   std::vector<char> bytes_;
};

// Every read is checked against the end: a truncated file reads as failed, never past it.
class ByteReader {
public:
   ByteReader(const std::vector<char>& bytes) : bytes_(bytes) {}
   template <class T> bool get(T* v) {
      // Compares with the bytes left, which cannot wrap because pos_ never passes the end. With 10
      // bytes and pos_ at 8, a U32 fails and pos_ stays at 8.
      if (bytes_.size() - pos_ < sizeof(T)) return false;
      memcpy(v, bytes_.data() + pos_, sizeof(T));
      pos_ += sizeof(T);
      return true;
   }
   bool getText(Kiv::String8* s) {
      U16 n;
      // When the text is cut short its length has already been consumed, so the caller has to give
      // up on the file.
      if (!get(&n) || bytes_.size() - pos_ < n) return false;
      *s = Kiv::String8(bytes_.data() + pos_, n);
      pos_ += n;
      return true;
   }
   bool getRaw(char* p, size_t n) {
      if (bytes_.size() - pos_ < n) return false;
      memcpy(p, bytes_.data() + pos_, n);
      pos_ += n;
      return true;
   }

private:
   // Only a reference: the vector must outlive the reader.
   const std::vector<char>& bytes_;
   size_t pos_ = 0;
};

// Closes the file at process exit so that its last records reach the disk.
struct TraceFileOwner {
   std::unique_ptr<TraceFile> file;
   ~TraceFileOwner() { close(); }
};
TraceFileOwner& owner() {
   static TraceFileOwner o;
   return o;
}

Kiv::String8 expandedPath(const char* fileName) {
   Kiv::String8 name;
   for (const char* p = fileName; *p; ++p) {
      // Only "%d" is replaced, wherever it stands; any other '%' is copied as it is, and the name
      // never serves as a format.
      if (p[0] == '%' && p[1] == 'd') {
         name += Kiv::format("%d", int(getpid()));
         ++p;
      } else {
         name += *p;
      }
   }
   if (name.find('/') != std::string::npos) return name;
   return directory() + "/" + name;
}

size_t ringCapacityFrom(const char* ringSize) {
   if (!ringSize || !*ringSize) return defaultRingCapacity;
   char* end = nullptr;
   unsigned long n = strtoul(ringSize, &end, 10);
   // A ring of millions of records per level is a typo, not a wish.
   if (*end || n == 0 || n > (1ul << 22)) return defaultRingCapacity;
   return n;
}
} // namespace

TraceFile* theTraceFile = nullptr;

BlString& BlString::operator+=(std::string_view s) {
   // Text beyond maxLength is dropped silently; size_ never exceeds maxLength, so the subtraction
   // cannot wrap.
   size_t n = std::min(s.size(), maxLength - size_);
   memcpy(text_ + size_, s.data(), n);
   size_ += n;
   text_[size_] = '\0';
   return *this;
}

BlString& BlString::shared() {
   static BlString s;
   return s;
}

// The result is the one shared string, which the next call clears, so its text has to be copied
// before then.
BlString& facility(std::string_view name) {
   BlString& s = BlString::shared();
   s.clear();
   s += name;
   s += " ";
   return s;
}

// The owning file is passed for records that will carry values; the record's time comes
// from the activity clock.
void RingBuf::startMsg(TraceFile*, U32 msgId) {
   // The record stays outside the ring until endMsg; a second startMsg before that replaces it.
   pending_ = Record{Kiv::now(), msgId};
   open_ = true;
}

void RingBuf::endMsg() {
   if (!open_) return;
   open_ = false;
   slots_[written_ % slots_.size()] = pending_;
   ++written_;
}

std::vector<Record> RingBuf::records() const {
   std::vector<Record> r;
   size_t held = size_t(std::min<U64>(written_, slots_.size()));
   // With 4 slots and 6 records written, i runs from 2 to 5 and reads slots 2, 3, 0, 1: oldest
   // first.
   for (U64 i = written_ - held; i < written_; ++i) r.push_back(slots_[i % slots_.size()]);
   return r;
}

MsgDesc::MsgDesc(TraceFile* file, const char* unit, int line)
    : file_(file), id_(file->newMsgId()), unit_(unit), line_(line) {}

void MsgDesc::textIs(std::string_view text) {
   text_ = Kiv::String8(text.substr(0, BlString::maxLength));
}

// The file stores a copy, so the text must be set before this.
void MsgDesc::finish() { file_->msgDescIs(*this); }

TraceFile::TraceFile(const Kiv::String8& path, size_t ringCapacity)
    : path_(path), rings_(levelCount, RingBuf(ringCapacity)) {
   out_ = fopen(path.c_str(), "wb");
}

TraceFile::TraceFile(const Kiv::String8& path, FILE* opened, size_t ringCapacity)
    : path_(path), out_(opened), rings_(levelCount, RingBuf(ringCapacity)) {}

TraceFile::~TraceFile() {
   flush();
   if (out_) fclose(out_);
   // Ids count within one file. Arrays still registered go back to 0, which names no message, so
   // that no old id is taken for one of the next file.
   for (auto& [ids, count] : msgIdArrs_) std::fill(ids, ids + count, 0u);
}

void TraceFile::msgDescIs(const MsgDesc& desc) { descs_.push_back(desc); }

const MsgDesc* TraceFile::msgDesc(U32 id) const {
   // Ids are handed out in order from 1, and every descriptor is finished at once.
   if (id == 0 || id > descs_.size() || descs_[id - 1].id() != id) return nullptr;
   return &descs_[id - 1];
}

// The array stays the caller's and is written to when the file is destroyed, so it must be
// withdrawn with msgIdArrDel if it goes earlier.
void TraceFile::msgIdArrIs(U32* ids, size_t count) { msgIdArrs_.emplace_back(ids, count); }

void TraceFile::msgIdArrDel(U32* ids) {
   std::erase_if(msgIdArrs_, [ids](const auto& arr) { return arr.first == ids; });
}

bool TraceFile::flush() {
   if (!out_) return false;
   ByteWriter w;
   w.putRaw(fileMagic, sizeof fileMagic);
   w.put(fileVersion);
   w.put(U32(getpid()));
   w.put(U32(descs_.size()));
   w.put(U32(levelCount));
   for (const MsgDesc& d : descs_) {
      w.put(d.id());
      w.put(S32(d.line()));
      w.putText(d.unit());
      w.putText(d.text());
   }
   for (const RingBuf& ring : rings_) {
      auto records = ring.records();
      w.put(U32(ring.capacity()));
      w.put(U64(ring.written()));
      w.put(U32(records.size()));
      for (const Record& r : records) {
         w.put(double(r.time));
         w.put(r.msgId);
      }
   }
   rewind(out_);
   const auto& bytes = w.bytes();
   bool ok = fwrite(bytes.data(), 1, bytes.size(), out_) == bytes.size();
   ok = fflush(out_) == 0 && ok;
   // After the fflush, so that the buffered bytes are in the file before its length is set to
   // exactly this content.
   ok = ftruncate(fileno(out_), off_t(bytes.size())) == 0 && ok;
   return ok;
}

bool initialize(const char* fileName, const char* ringSize, const char*, int) {
   // The former file is closed even if the new one then fails, and its last flush is done before
   // the same path could be opened again.
   close();
   if (!fileName || !*fileName) return false;
   auto file = std::make_unique<TraceFile>(expandedPath(fileName), ringCapacityFrom(ringSize));
   if (!file->isOpen()) return false;
   // Writes the header and empty rings at once, so the file is readable before any record exists.
   file->flush();
   theTraceFile = file.get();
   owner().file = std::move(file);
   return true;
}

bool initialize(std::unique_ptr<TraceFile> file) {
   close();
   if (!file || !file->isOpen()) return false;
   file->flush();
   theTraceFile = file.get();
   owner().file = std::move(file);
   return true;
}

void flush() {
   if (theTraceFile) theTraceFile->flush();
}

void close() {
   // No statement may reach the file while it is being written out.
   theTraceFile = nullptr;
   owner().file.reset();
}

const Kiv::String8& directory() {
   // The environment is read on the first call only; later changes to it have no effect.
   static const Kiv::String8 dir = [] {
      const char* env = getenv("BLINKLOGDIR");
      return Kiv::String8(env && *env ? env : "/tmp");
   }();
   return dir;
}

const TraceFileContents::Desc* TraceFileContents::desc(U32 id) const {
   for (const Desc& d : descs) {
      if (d.id == id) return &d;
   }
   return nullptr;
}

std::unique_ptr<TraceFileContents> readTraceFile(const Kiv::String8& path) {
   FILE* in = fopen(path.c_str(), "rb");
   if (!in) return nullptr;
   std::vector<char> bytes;
   char chunk[4096];
   for (size_t n; (n = fread(chunk, 1, sizeof chunk, in)) > 0;) {
      bytes.insert(bytes.end(), chunk, chunk + n);
   }
   fclose(in);

   ByteReader r(bytes);
   auto contents = std::make_unique<TraceFileContents>();
   char magic[sizeof fileMagic];
   U32 version, descCount, levels;
   if (!r.getRaw(magic, sizeof magic) || memcmp(magic, fileMagic, sizeof magic) != 0 ||
       !r.get(&version) || version != fileVersion || !r.get(&contents->pid) || !r.get(&descCount) ||
       !r.get(&levels) || levels != U32(levelCount)) {
      return nullptr;
   }
   // The count comes from the file, so no space is reserved for it; one that is too large ends at
   // the first failed read.
   for (U32 i = 0; i < descCount; ++i) {
      TraceFileContents::Desc d;
      S32 line;
      if (!r.get(&d.id) || !r.get(&line) || !r.getText(&d.unit) || !r.getText(&d.text)) {
         return nullptr;
      }
      d.line = line;
      contents->descs.push_back(std::move(d));
   }
   for (auto& ring : contents->rings) {
      U32 capacity, held;
      if (!r.get(&capacity) || !r.get(&ring.written) || !r.get(&held)) return nullptr;
      ring.capacity = capacity;
      for (U32 i = 0; i < held; ++i) {
         Record rec;
         if (!r.get(&rec.time) || !r.get(&rec.msgId)) return nullptr;
         ring.records.push_back(rec);
      }
   }
   // Bytes after the last ring are ignored.
   return contents;
}

} // namespace Blinklog
