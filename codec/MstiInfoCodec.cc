// Per-tree information of a BPDU: a received BPDU's CIST part or one MSTI configuration
// message read into an MstiBpduInfo, and a tree port's designated information packed
// into an MSTI configuration message (802.1Q-2005 14.6).
#include "Stp/StpBpdu.h"

namespace Stp {

MstiBpduInfo cistBpduInfo(const StpConfigBpdu& bpdu, RstpBpduFlags flags, U8 maxHops) {
   MstiBpduInfo info;
   info.mstiIdIs(BridgeSystemId(0));
   info.flagsIs(flags);
   info.cistRootBridgeIdIs(bridgeIdFromWire(bpdu.rootIdPriority(), bpdu.rootIdAddr()));
   info.cistExtRootPathCostIs(PathCost(bpdu.rootPathCost()));
   BridgeId bridge = bridgeIdFromWire(bpdu.bridgeIdPriority(), bpdu.bridgeIdAddr());
   info.bridgeIdIs(bridge);
   info.cistRegionalRootBridgeIdIs(bridge);
   info.regionalRootBridgeIdIs(bridge);
   info.intRootPathCostIs(PathCost(0));
   info.portIdIs(portIdFromWire(bpdu.portId()));
   info.remainingHopsIs(maxHops);
   info.messageAgeIs(bpdu.messageAge());
   info.maxAgeIs(bpdu.maxAge());
   info.helloTimeIs(bpdu.helloTime());
   info.fwdDelayIs(bpdu.fwdDelay());
   return info;
}

MstiBpduInfo decodeMstiBpduInfo(const MstpBpdu& bpdu, const MstiConfigMessage* msg) {
   MstiBpduInfo info;
   info.cistRootBridgeIdIs(bridgeIdFromWire(bpdu.rootIdPriority(), bpdu.rootIdAddr()));
   info.cistExtRootPathCostIs(PathCost(bpdu.rootPathCost()));
   BridgeId cistRegionalRoot = bridgeIdFromWire(bpdu.bridgeIdPriority(), bpdu.bridgeIdAddr());
   info.cistRegionalRootBridgeIdIs(cistRegionalRoot);
   info.messageAgeIs(bpdu.messageAge());
   info.maxAgeIs(bpdu.maxAge());
   info.helloTimeIs(bpdu.helloTime());
   info.fwdDelayIs(bpdu.fwdDelay());
   PortId port = portIdFromWire(bpdu.portId());
   if (!msg) {
      info.mstiIdIs(BridgeSystemId(0));
      info.flagsIs(bpdu.rstpFlags());
      info.bridgeIdIs(bridgeIdFromWire(bpdu.cistBridgeIdPriority(), bpdu.cistBridgeIdAddr()));
      info.portIdIs(port);
      info.intRootPathCostIs(PathCost(bpdu.cistIntRootPathCost()));
      info.regionalRootBridgeIdIs(cistRegionalRoot);
      info.remainingHopsIs(bpdu.cistRemainingHops());
      return info;
   }
   BridgeSystemId id = msg->regionalRootBridgeIdPriority().systemId();
   info.mstiIdIs(id);
   info.flagsIs(msg->flags());
   info.bridgeIdIs(BridgeId(BridgePriority(U16(msg->bridgePriority().priority().value() << 12)), id,
                            bpdu.cistBridgeIdAddr()));
   info.portIdIs(PortId(PortPriority(U8(msg->portPriority().value() & 0xF0)), port.number()));
   info.intRootPathCostIs(PathCost(msg->intRootPathCost()));
   info.regionalRootBridgeIdIs(
       bridgeIdFromWire(msg->regionalRootBridgeIdPriority(), msg->regionalRootAddr()));
   info.remainingHopsIs(msg->remainingHops());
   return info;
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
