/*
 * Keeps the packed parts of a port's BPDU, so that a transmission repacks only what changed. Each
 * bound mirror points back to its image and slot: cistSlot for the CIST, i + 1 for entry i of the
 * map. Changes only mark a slot or the whole layout stale; cistPartTo() and messages() call
 * refresh() first, which rebinds and repacks.
 */
#include "engine/TransmitImage.h"

#include <cstring>

#include "engine/MstInfo.h"
#include "engine/MstPortSm.h"

namespace Stp {

TransmitImage::~TransmitImage() {
   // The mirrors may outlive the port machine (the supervisor's status followers hold
   // them): none keeps a pointer to an image that is gone.
   clear();
   // clear() leaves the CIST mirror bound, so it is released separately.
   cistIs(nullptr);
}

// A mirror already listed under the id is unbound before it is replaced. The new one is bound by
// the next refresh(), when its position is known.
bool TransmitImage::insert(InstanceId id, Kiv::Ptr<MstiPortInfo> info) {
   if (const Kiv::Ptr<MstiPortInfo>* listed = mirrors_.findPtr(id)) unbind(listed->ptr());
   layoutStale_ = true;
   return mirrors_.insert(id, std::move(info));
}

Kiv::Ptr<MstiPortInfo> TransmitImage::remove(InstanceId id) {
   Kiv::Ptr<MstiPortInfo> info = mirrors_.remove(id);
   if (info) {
      unbind(info.ptr());
      layoutStale_ = true;
   }
   return info;
}

void TransmitImage::clear() {
   for (const Entry& e : mirrors_.entries()) unbind(e.value.ptr());
   mirrors_.clear();
   layoutStale_ = true;
}

void TransmitImage::cistIs(const Kiv::Ptr<MstiPortInfo>& info) {
   if (info == cist_) return;
   if (cist_) unbind(cist_.ptr());
   cist_ = info;
   if (cist_) bind(cist_.ptr(), cistSlot);
   staleIs(cistSlot);
}

void TransmitImage::bind(MstiPortInfo* info, U32 slot) {
   // A mirror is packed into one image: one that held it lays its messages out again.
   if (TransmitImage* other = info->txImage(); other && other != this) other->layoutStaleIs();
   info->txImageIs(this, slot);
}

// The owner check keeps a binding that another image has since taken over.
void TransmitImage::unbind(MstiPortInfo* info) {
   if (info && info->txImage() == this) info->txImageIs(nullptr, 0);
}

// With mst, the body must hold cistTailAt + cistTail_.size() bytes; the gap between head and tail
// is zeroed.
void TransmitImage::cistPartTo(U8* body, bool mst) {
   refresh();
   std::memcpy(body, cistHead_.data(), cistHead_.size());
   if (!mst) return;
   std::memset(body + cistHead_.size(), 0, cistTailAt - cistHead_.size());
   std::memcpy(body + cistTailAt, cistTail_.data(), cistTail_.size());
}

const std::vector<MstiConfigMessage>& TransmitImage::messages() {
   refresh();
   static const std::vector<MstiConfigMessage> none;
   return mstis_ ? mstis_->messages : none;
}

// Layout comes first, as it settles the slots. With two entries there are three stale flags, and
// stale slot 2 repacks entries[1] into messages[1].
void TransmitImage::refresh() {
   const std::vector<Entry>& entries = mirrors_.entries();
   if (layoutStale_) {
      layoutStale_ = false;
      cistStale_ = true;
      if (cist_) bind(cist_.ptr(), cistSlot);
      if (entries.empty()) {
         mstis_.reset();
      } else {
         if (!mstis_) mstis_ = std::make_unique<Mstis>();
         mstis_->messages.resize(entries.size());
         mstis_->stale.assign(entries.size() + 1, false);
         mstis_->staleSlots.clear();
         for (size_t i = 0; i < entries.size(); ++i) {
            bind(entries[i].value.ptr(), U32(i + 1));
            packMstiMessage(entries[i].value.ptr(), entries[i].key, &mstis_->messages[i]);
         }
      }
   }
   if (cistStale_ && cist_) {
      cistStale_ = false;
      MstpBpdu part;
      packCistPart(cist_.ptr(), CommonBpdu::mstpVersion, &part);
      part.versionIs(CommonBpdu::rstpVersion);
      const U8* bytes = reinterpret_cast<const U8*>(&part);
      std::memcpy(cistHead_.data(), bytes, cistHead_.size());
      std::memcpy(cistTail_.data(), bytes + cistTailAt, cistTail_.size());
   }
   if (!mstis_) return;
   for (U32 slot : mstis_->staleSlots) {
      mstis_->stale[slot] = false;
      packMstiMessage(entries[slot - 1].value.ptr(), entries[slot - 1].key,
                      &mstis_->messages[slot - 1]);
   }
   mstis_->staleSlots.clear();
}

} // namespace Stp
