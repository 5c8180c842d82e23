#include "weln/Pkt.h"

#include <cstring>
#include <new>

namespace Weln {

Kiv::Ptr<PktBuffer> PktBuffer::make(size_t size) {
   auto* buffer = new (::operator new(sizeof(PktBuffer) + size)) PktBuffer(size);
   memset(buffer->bytes(), 0, size);
   return Kiv::Ptr<PktBuffer>::adopt(buffer);
}

Pkt::Pkt(const Kiv::Ptr<PktBuffer>& buffer, size_t headRoom)
    : buffer_(buffer), offset_(headRoom <= buffer->size() ? headRoom : buffer->size()) {}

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
