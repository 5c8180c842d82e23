// Per-tree information of a BPDU: a received BPDU's CIST part or one MSTI configuration
// message read into an MstiBpduInfo, and a tree port's designated information packed
// into an MSTI configuration message (802.1Q-2005 14.6).
#include <bit>
#include <cstring>

#include "Stp/StpBpdu.h"

namespace Stp {

// Fills the record from the wire, a bridge identifier formed in registers and written
// with two stores. A record is store-bound: written field by field, a message cost a
// store per 2-byte part. One built in memory and then copied in has its 2-byte parts read
// back 8 bytes wide, and that reload stalls: it made each MSTI message cost several times
// its reading.
struct MstiBpduInfoDecoder {
   static void bridgeIdIs(BridgeId* id, StpBridgeIdPriority priority, const Weln::EthAddr& addr) {
      if constexpr (std::endian::native == std::endian::little) {
         // The identifier's bytes: its priority and system id, each a U16, then the address.
         static_assert(sizeof(BridgeId) == 10 &&
                       std::has_unique_object_representations_v<BridgeId>);
         const U16 field = priority.value();
         U32 head;
         U16 tail;
         std::memcpy(&head, addr.bytes(), 4);
         std::memcpy(&tail, addr.bytes() + 4, 2);
         const U64 low = U64(field & 0xF000) | U64(field & 0x0FFF) << 16 | U64(head) << 32;
         unsigned char bytes[sizeof(BridgeId)];
         std::memcpy(bytes, &low, 8);
         std::memcpy(bytes + 8, &tail, 2);
         std::memcpy(static_cast<void*>(id), bytes, sizeof(BridgeId));
      } else {
         id->priorityIs(BridgePriority::fromIdField(priority.value()));
         id->systemIdIs(priority.systemId());
         id->addrIs(addr);
      }
   }

   // What the record of every tree of a BPDU takes from its CIST part.
   static void cistPartIs(MstiBpduInfo* info, const StpConfigBpdu& bpdu) {
      bridgeIdIs(&info->cistRootBridgeId_, bpdu.rootIdPriority(), bpdu.rootIdAddr());
      info->cistExtRootPathCost_ = PathCost(bpdu.rootPathCost());
      bridgeIdIs(&info->cistRegionalRootBridgeId_, bpdu.bridgeIdPriority(), bpdu.bridgeIdAddr());
      info->messageAge_ = bpdu.messageAge();
      info->maxAge_ = bpdu.maxAge();
      info->helloTime_ = bpdu.helloTime();
      info->fwdDelay_ = bpdu.fwdDelay();
   }

   static MstiBpduInfo cist(const StpConfigBpdu& bpdu, RstpBpduFlags flags, U8 maxHops) {
      MstiBpduInfo info;
      cistPartIs(&info, bpdu);
      info.flags_ = flags;
      bridgeIdIs(&info.bridgeId_, bpdu.bridgeIdPriority(), bpdu.bridgeIdAddr());
      bridgeIdIs(&info.regionalRootBridgeId_, bpdu.bridgeIdPriority(), bpdu.bridgeIdAddr());
      info.intRootPathCost_ = PathCost(0);
      info.portId_ = portIdFromWire(bpdu.portId());
      info.remainingHops_ = maxHops;
      return info;
   }

   // Each record is written in one straight run, so that no field is written twice.
   static MstiBpduInfo mst(const MstpBpdu& bpdu) {
      MstiBpduInfo info;
      cistPartIs(&info, bpdu);
      info.flags_ = bpdu.rstpFlags();
      bridgeIdIs(&info.bridgeId_, bpdu.cistBridgeIdPriority(), bpdu.cistBridgeIdAddr());
      info.portId_ = portIdFromWire(bpdu.portId());
      info.intRootPathCost_ = PathCost(bpdu.cistIntRootPathCost());
      bridgeIdIs(&info.regionalRootBridgeId_, bpdu.bridgeIdPriority(), bpdu.bridgeIdAddr());
      info.remainingHops_ = bpdu.cistRemainingHops();
      return info;
   }

   static MstiBpduInfo mst(const MstpBpdu& bpdu, const MstiConfigMessage& msg) {
      MstiBpduInfo info;
      cistPartIs(&info, bpdu);
      info.portId_ = portIdFromWire(bpdu.portId());
      mstiPartIs(&info, msg, &bpdu.cistBridgeIdAddr());
      return info;
   }

   // The fields of an MSTI message over a record that has the rest, with the CIST's port
   // number, and its bridge address unless `cistBridgeAddr` gives it.
   static void mstiPartIs(MstiBpduInfo* info, const MstiConfigMessage& msg,
                          const Weln::EthAddr* cistBridgeAddr = nullptr) {
      BridgeSystemId id = msg.regionalRootBridgeIdPriority().systemId();
      info->mstiId_ = id;
      info->flags_ = msg.flags();
      // The priority byte's top four bits are those of the identifier's first 16 bits.
      const U16 bridgePriority = U16((msg.bridgePriority().value() << 8) & 0xF000);
      if (cistBridgeAddr) {
         bridgeIdIs(&info->bridgeId_, StpBridgeIdPriority(U16(bridgePriority | id.value())),
                    *cistBridgeAddr);
      } else {
         info->bridgeId_.priorityIs(BridgePriority::fromIdField(bridgePriority));
         info->bridgeId_.systemIdIs(id);
      }
      info->portId_.priorityIs(PortPriority(U8(msg.portPriority().value() & 0xF0)));
      info->intRootPathCost_ = PathCost(msg.intRootPathCost());
      bridgeIdIs(&info->regionalRootBridgeId_, msg.regionalRootBridgeIdPriority(),
                 msg.regionalRootAddr());
      info->remainingHops_ = msg.remainingHops();
   }

   static MstiBpduInfo msti(const MstiBpduInfo& cist, const MstiConfigMessage& msg) {
      MstiBpduInfo info = cist;
      mstiPartIs(&info, msg);
      return info;
   }
};

MstiBpduInfo cistBpduInfo(const StpConfigBpdu& bpdu, RstpBpduFlags flags, U8 maxHops) {
   return MstiBpduInfoDecoder::cist(bpdu, flags, maxHops);
}

MstiBpduInfo decodeMstiBpduInfo(const MstpBpdu& bpdu, const MstiConfigMessage* msg) {
   return msg ? MstiBpduInfoDecoder::mst(bpdu, *msg) : MstiBpduInfoDecoder::mst(bpdu);
}

MstiBpduInfo decodeMstiBpduInfo(const MstiBpduInfo& cist, const MstiConfigMessage& msg) {
   return MstiBpduInfoDecoder::msti(cist, msg);
}

void decodeMstiMessageOver(MstiBpduInfo* info, const MstiConfigMessage& msg) {
   MstiBpduInfoDecoder::mstiPartIs(info, msg);
}

void packMstiConfigMessage(MstiConfigMessage* m, RstpBpduFlags flags,
                           const PriorityVector& designated, InstanceId instanceId,
                           U8 remainingHops) {
   const BridgeId& regionalRoot = designated.regionalRootBridgeId();
   m->flagsIs(flags);
   m->regionalRootBridgeIdPriorityIs(StpBridgeIdPriority(
       U16((regionalRoot.priority().value() & 0xF000) | (instanceId & 0x0FFF))));
   m->regionalRootAddrIs(regionalRoot.addr());
   m->intRootPathCostIs(designated.intRootPathCost().value());
   m->bridgePriorityIs(
       MstiBridgePriority(U8((designated.bridgeId().priority().value() >> 8) & 0xF0)));
   m->portPriorityIs(MstiPortPriority(U8(designated.portId().priority().value() & 0xF0)));
   m->remainingHopsIs(remainingHops);
}

} // namespace Stp
