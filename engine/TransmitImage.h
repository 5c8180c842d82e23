// The transmit image of one port machine: its trees' parts of the RST and MST BPDUs it
// sends, packed as they go on the wire and kept in one place, so that a BPDU is copied
// from here rather than packed from a mirror and a status per tree, which lie scattered
// over the heap. It holds the port's mirror objects (the CIST's, and the MSTIs' in
// ascending instance id, the order an MST BPDU carries their messages). A mirror marks its
// part stale when its tree-port machine hears a status attribute the part is packed from
// change (or the tcWhile state), and a stale part is packed again, from the mirror and its
// status as Port Transmit always did, when the next BPDU is sent. The bridge-wide parts
// (the MST configuration identifier) and the framing are not kept here.
#pragma once
#include <array>
#include <memory>
#include <vector>

#include "Stp/StpBpdu.h"
#include "engine/InstanceOrderedMap.h"
#include "engine/MstCommon.h"
#include "kiv/Ptr.h"

namespace Stp {

class MstiPortInfo;

class TransmitImage {
public:
   using Mirrors = InstanceOrderedMap<InstanceId, Kiv::Ptr<MstiPortInfo>>;
   using Iterator = Mirrors::Iterator;
   using Entry = Mirrors::Entry;
   // The part of a mirror: the CIST's, or an MSTI's message at slot - 1.
   static constexpr U32 cistSlot = 0;

   TransmitImage() = default;
   TransmitImage(const TransmitImage&) = delete;
   TransmitImage& operator=(const TransmitImage&) = delete;
   ~TransmitImage();

   // The MSTIs' mirrors, as a keyed collection (InstanceOrderedMap's interface); a change
   // lays the messages out again on the next BPDU.
   Iterator iterator() const { return mirrors_.iterator(); }
   size_t size() const { return mirrors_.size(); }
   bool empty() const { return mirrors_.empty(); }
   Kiv::Ptr<MstiPortInfo> find(InstanceId id) const { return mirrors_.find(id); }
   const Kiv::Ptr<MstiPortInfo>* findPtr(InstanceId id) const { return mirrors_.findPtr(id); }
   const std::vector<Entry>& entries() const { return mirrors_.entries(); }
   MstiPortInfo* raw(InstanceId id, size_t& hint) const { return mirrors_.raw(id, hint); }
   bool insert(InstanceId id, Kiv::Ptr<MstiPortInfo> info);
   Kiv::Ptr<MstiPortInfo> remove(InstanceId id);
   void clear();

   // The CIST's mirror.
   const Kiv::Ptr<MstiPortInfo>& cist() const { return cist_; }
   void cistIs(const Kiv::Ptr<MstiPortInfo>& info);

   // A bound mirror's transmitted information changed.
   void staleIs(U32 slot) {
      if (slot == cistSlot) {
         cistStale_ = true;
      } else if (mstis_ && slot < mstis_->stale.size() && !mstis_->stale[slot]) {
         mstis_->stale[slot] = true;
         mstis_->staleSlots.push_back(slot);
      }
   }
   // A mirror bound here is taken by another image.
   void layoutStaleIs() { layoutStale_ = true; }

   // The CIST part, up to date, into a BPDU's body: the RST BPDU (36 bytes), and for an
   // MST BPDU (`mst`, a body of MstpBpdu::size bytes or more) also its CIST fields of
   // bytes 89 to 101, with the bytes between zeroed. The version is the RST BPDU's and
   // there is no configuration identifier. Only with a CIST mirror.
   void cistPartTo(U8* body, bool mst);
   // The CIST's designated hello time as its part carries it, up to date.
   TimerVal cistHelloTime() {
      refresh();
      return reinterpret_cast<const RstpBpdu*>(cistHead_.data())->helloTime();
   }
   // The MSTI messages in ascending instance id, up to date.
   const std::vector<MstiConfigMessage>& messages();

private:
   void refresh();
   void bind(MstiPortInfo* info, U32 slot);
   void unbind(MstiPortInfo* info);

   // The MSTIs' messages, laid out while there are MSTI mirrors: a port machine with the
   // CIST only (a PVST VLAN's, an RSTP bridge's) keeps none of it.
   struct Mstis {
      std::vector<MstiConfigMessage> messages;
      // The slots marked stale, and the same as a list (the CIST's apart).
      std::vector<U8> stale;
      std::vector<U32> staleSlots;
   };

   // Where an MST BPDU's CIST fields start: the internal root path cost, the bridge id
   // and the remaining hops, its last 13 bytes before the MSTI messages.
   static constexpr size_t cistTailAt = MstpBpdu::size - 13;

   Mirrors mirrors_;
   Kiv::Ptr<MstiPortInfo> cist_;
   // The CIST part as an MST BPDU carries it, without the bytes between: an RST BPDU's
   // image costs only a little more than what it sends.
   std::array<U8, RstpBpdu::size> cistHead_{};
   std::array<U8, MstpBpdu::size - cistTailAt> cistTail_{};
   bool cistStale_ = true;
   bool layoutStale_ = true;
   std::unique_ptr<Mstis> mstis_;
};

// The same collection under the name a keyed-references macro asks for.
template <class Key, class Value> using TransmitImageMap = TransmitImage;

// What a tree port sends, packed from its mirror and its status. The CIST's part of an
// RST or MST BPDU of `version`: bytes 0 to 35, and for an MST BPDU the CIST fields of
// bytes 89 to 101; the bytes between are left as they are.
void packCistPart(const MstiPortInfo* cist, StpBpduVersion version, MstpBpdu* b);
// An MSTI's message.
void packMstiMessage(const MstiPortInfo* info, InstanceId id, MstiConfigMessage* m);

} // namespace Stp
