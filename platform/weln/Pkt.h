// Packets: a frame in a buffer with room before its data, so that headers are
// prepended and stripped without copying; and the allocator every packet comes from.
#pragma once
#include <cstddef>
#include <new>

#include "kiv/Ptr.h"
#include "kiv/Types.h"
#include "weln/Headers.h"

namespace Weln {

// Packets and their buffers come from blocks of a few sizes that a freed one leaves for
// the next one of its size (a bounded number of them), so that a BPDU sent every hello
// time costs no heap work. `bytes` is the object's whole size.
void* pktBlockNew(size_t bytes);
void pktBlockDelete(void* block, size_t bytes);

// The bytes a packet lives in; packets made from one another share it. The bytes follow
// the object in its one allocation, whose size the object keeps.
class PktBuffer : public Kiv::PtrInterface {
public:
   // `size` zeroed bytes.
   static Kiv::Ptr<PktBuffer> make(size_t size);
   U8* bytes() { return reinterpret_cast<U8*>(this + 1); }
   size_t size() const { return size_; }
   // The allocation's size is read from the object before it is destroyed.
   static void operator delete(PktBuffer* p, std::destroying_delete_t);

private:
   explicit PktBuffer(size_t size) : size_(size) {}
   size_t size_;
};

class Pkt : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<Pkt> Ptr;
   typedef Kiv::Ptr<const Pkt> PtrConst;

   // An empty packet whose data starts `headRoom` bytes into the buffer.
   Pkt(const Kiv::Ptr<PktBuffer>& buffer, size_t headRoom);
   Pkt(Kiv::Ptr<PktBuffer>&& buffer, size_t headRoom);
   // A packet whose data is the whole buffer, as it is.
   explicit Pkt(Kiv::Ptr<PktBuffer>&& buffer);

   static void* operator new(size_t bytes) { return pktBlockNew(bytes); }
   static void operator delete(void* p, size_t bytes) { pktBlockDelete(p, bytes); }

   U8* data() { return buffer_->bytes() + offset_; }
   const U8* data() const { return buffer_->bytes() + offset_; }
   size_t len() const { return len_; }
   size_t headRoom() const { return offset_; }
   size_t tailRoom() const { return buffer_->size() - offset_ - len_; }
   const Kiv::Ptr<PktBuffer>& buffer() const { return buffer_; }

   // Prepends n zeroed bytes and returns the new start of the data; null (and no
   // change) when the head room is smaller than n.
   U8* newSharedHeadData(size_t n);
   // Removes n bytes from the head; false (and no change) when n exceeds the length.
   bool delSharedHeadData(size_t n);
   // Appends n zeroed bytes and returns where they start; null when there is no room.
   U8* newTailData(size_t n);
   // Keeps only the first n bytes (no change when n is not smaller than the length).
   void truncate(size_t n) {
      if (n < len_) len_ = n;
   }

   // A T over the data at `offset`, or null when the data does not hold it.
   template <class T> const T* viewAt(size_t offset) const {
      return Weln::viewAt<T>(data(), len_, offset);
   }
   template <class T> T* viewAt(size_t offset) { return Weln::viewAt<T>(data(), len_, offset); }

private:
   Kiv::Ptr<PktBuffer> buffer_;
   size_t offset_;
   size_t len_ = 0;
};

// The packet allocator. Tests may make the next allocations fail.
class PktManager {
public:
   static constexpr size_t defaultBufferSize = 2048;

   // A new empty packet with the whole buffer as head room, or null when allocation
   // fails.
   Pkt::Ptr newPkt();
   // The same with a buffer of `headRoom` bytes: a frame built to its length, front to
   // back, with nothing to add in front of it.
   Pkt::Ptr newPkt(size_t headRoom);
   // A packet of `len` zeroed bytes in a buffer of that size: a frame written in place,
   // whose bytes are zeroed once.
   Pkt::Ptr newFrame(size_t len);
   // A packet holding a copy of `n` bytes (a received frame), with head room before
   // it; null when allocation fails.
   Pkt::Ptr newPkt(const U8* bytes, size_t n);

   // The next `count` allocations fail.
   void failNextAllocationsIs(U32 count) { failNext_ = count; }
   U32 failNextAllocations() const { return failNext_; }
   U64 allocations() const { return allocations_; }
   U64 failedAllocations() const { return failedAllocations_; }
   void reset();

private:
   bool allocationFails();
   U32 failNext_ = 0;
   U64 allocations_ = 0;
   U64 failedAllocations_ = 0;
};

PktManager* globalPktManager();

} // namespace Weln
