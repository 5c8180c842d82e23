#include "weln/Pkt.h"

#include <cstring>
#include <new>
#include <type_traits>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define WELN_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define WELN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define WELN_POISON(p, n) ((void)(p), (void)(n))
#define WELN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace Weln {

namespace {

// Free blocks by size class (multiples of `grain` bytes), kept on a stack per class.
// Bounded in count per class and in bytes overall: what a hello round frees is taken
// again by the next one, and a burst leaves no more than the bound behind. Packets live
// on the loop's one thread, as the manager's counters do. Trivially destructible, so
// that it is still there for the packets freed at exit; the blocks kept then stay
// reachable from here. A kept block stays poisoned whole for the address sanitizer, so
// that a use after free is still caught.
struct BlockCache {
   static constexpr size_t grain = 64;
   static constexpr size_t classes = 64; // blocks up to 4 KB
   static constexpr size_t countMax = 64;
   static constexpr size_t bytesMax = 512 * 1024;

   void* blocks[classes][countMax];
   size_t count[classes];
   size_t bytes;
};
static_assert(std::is_trivially_destructible_v<BlockCache>);
constinit BlockCache blockCache{};

// The class of a block of `bytes`, or `classes` for one never kept.
size_t blockClass(size_t bytes) {
   return bytes ? (bytes - 1) / BlockCache::grain : BlockCache::classes;
}

size_t classSize(size_t c) { return (c + 1) * BlockCache::grain; }

} // namespace

void* pktBlockNew(size_t bytes) {
   size_t c = blockClass(bytes);
   if (c >= BlockCache::classes) return ::operator new(bytes);
   BlockCache& cache = blockCache;
   if (cache.count[c] == 0) return ::operator new(classSize(c));
   void* block = cache.blocks[c][--cache.count[c]];
   cache.bytes -= classSize(c);
   WELN_UNPOISON(block, classSize(c));
   return block;
}

void pktBlockDelete(void* block, size_t bytes) {
   size_t c = blockClass(bytes);
   BlockCache& cache = blockCache;
   if (!block || c >= BlockCache::classes || cache.count[c] == BlockCache::countMax ||
       cache.bytes + classSize(c) > BlockCache::bytesMax) {
      ::operator delete(block);
      return;
   }
   WELN_POISON(block, classSize(c));
   cache.blocks[c][cache.count[c]++] = block;
   cache.bytes += classSize(c);
}

Kiv::Ptr<PktBuffer> PktBuffer::make(size_t size) {
   auto* buffer = new (pktBlockNew(sizeof(PktBuffer) + size)) PktBuffer(size);
   memset(buffer->bytes(), 0, size);
   return Kiv::Ptr<PktBuffer>::adopt(buffer);
}

void PktBuffer::operator delete(PktBuffer* p, std::destroying_delete_t) {
   size_t bytes = sizeof(PktBuffer) + p->size_;
   p->~PktBuffer();
   pktBlockDelete(p, bytes);
}

Pkt::Pkt(const Kiv::Ptr<PktBuffer>& buffer, size_t headRoom)
    : buffer_(buffer), offset_(headRoom <= buffer->size() ? headRoom : buffer->size()) {}

Pkt::Pkt(Kiv::Ptr<PktBuffer>&& buffer, size_t headRoom)
    : buffer_(std::move(buffer)),
      offset_(headRoom <= buffer_->size() ? headRoom : buffer_->size()) {}

Pkt::Pkt(Kiv::Ptr<PktBuffer>&& buffer)
    : buffer_(std::move(buffer)), offset_(0), len_(buffer_->size()) {}

U8* Pkt::newSharedHeadData(size_t n) {
   if (n > offset_) return nullptr;
   offset_ -= n;
   len_ += n;
   memset(data(), 0, n);
   return data();
}

bool Pkt::delSharedHeadData(size_t n) {
   if (n > len_) return false;
   offset_ += n;
   len_ -= n;
   return true;
}

U8* Pkt::newTailData(size_t n) {
   if (n > tailRoom()) return nullptr;
   U8* tail = data() + len_;
   memset(tail, 0, n);
   len_ += n;
   return tail;
}

bool PktManager::allocationFails() {
   if (failNext_ == 0) return false;
   --failNext_;
   ++failedAllocations_;
   return true;
}

Pkt::Ptr PktManager::newPkt() { return newPkt(defaultBufferSize); }

Pkt::Ptr PktManager::newPkt(size_t headRoom) {
   if (allocationFails()) return nullptr;
   ++allocations_;
   return Kiv::make<Pkt>(PktBuffer::make(headRoom), headRoom);
}

Pkt::Ptr PktManager::newFrame(size_t len) {
   if (allocationFails()) return nullptr;
   ++allocations_;
   return Kiv::make<Pkt>(PktBuffer::make(len));
}

Pkt::Ptr PktManager::newPkt(const U8* bytes, size_t n) {
   if (allocationFails()) return nullptr;
   // Head room for the headers a forwarding path may add in front of a frame.
   constexpr size_t headRoom = 64;
   ++allocations_;
   auto pkt = Kiv::make<Pkt>(PktBuffer::make(headRoom + n), headRoom);
   U8* data = pkt->newTailData(n);
   if (n) memcpy(data, bytes, n);
   return pkt;
}

void PktManager::reset() { *this = PktManager(); }

PktManager* globalPktManager() {
   static PktManager manager;
   return &manager;
}

} // namespace Weln
