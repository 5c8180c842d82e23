// Where the supervisor's machines are held besides their owner: a tree port in its port
// machine, a tree port's mirror in its port machine, a port machine in its interface's
// packet-port machine. Every start and every stop goes through these few functions, so
// that a machine its owner drops never stays reachable from a BPDU or a hello.
#include "engine/MstPortSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "supervisor/StpProtocolSmInternal.h"

namespace Stp {

// Tree ports.

void registerTreePort(MstPortSm& port, const MstiSm& tree, const Kiv::Ptr<MstiPortSm>& treePort) {
   if (tree.cist()) {
      if (port.cistMstiPortSm() && port.cistMstiPortSm() != treePort) {
         STP_PROTO_TRACE(3, "registerTreePort: ", port.name(), " held another cist tree port");
      }
      port.cistMstiPortSmIs(treePort);
      return;
   }
   const InstanceId id = tree.msti()->instanceId();
   if (Kiv::Ptr<MstiPortSm> held = port.mstiPortSm(tree.name()); held && held != treePort) {
      STP_PROTO_TRACE(3, "registerTreePort: ", port.name(), " held another tree port of ",
                      tree.name());
   }
   port.mstiPortSmIs(tree.name(), treePort);
   port.sortedMstiPortSmIs(id, treePort);
}

void unregisterTreePort(MstiSm& tree, MstPortSm* port, const Kiv::String8& portName) {
   Kiv::Ptr<MstiPortSm> treePort = tree.mstiPortSm(portName);
   tree.alsoOutOfSyncPortDel(portName);
   tree.outOfSyncPortDel(portName);
   tree.reRootPortDel(portName);
   tree.outOfDatePortDel(portName);
   if (port) {
      // Whatever the port machine holds for this tree goes: its own tree port, or one a
      // tree of the same name left behind.
      if (tree.cist()) {
         const Kiv::Ptr<MstiPortSm>& held = port->cistMstiPortSm();
         if (held && (held == treePort || held->mstiSm() == &tree)) {
            port->cistMstiPortSmIs(nullptr);
         }
      } else {
         port->mstiPortSmDel(tree.name());
         port->sortedMstiPortSmDel(tree.msti()->instanceId());
      }
   }
   tree.mstiPortSmDel(portName);
}

// Mirrors.

void registerMstiPortInfo(MstPortSm& port, const MstiInfo& mstiInfo, const Kiv::String8& mstiName,
                          const Kiv::Ptr<MstiPortInfo>& info) {
   if (mstiInfo.cist()) {
      if (port.cistMstiPortInfo() == info) return;
      if (port.cistMstiPortInfo()) {
         STP_PROTO_TRACE(3, "newMstiPortInfo: ", port.name(), " held another cist MstiPortInfo");
      }
      port.cistMstiPortInfoIs(info);
      return;
   }
   const InstanceId id = mstiInfo.msti()->instanceId();
   if (port.mstiPortInfo(mstiName) != info) port.mstiPortInfoIs(mstiName, info);
   if (port.sortedMstiPortInfo(id) != info) port.sortedMstiPortInfoIs(id, info);
}

bool unregisterMstiPortInfo(MstPortSm& port, const MstiInfo& mstiInfo, const Kiv::String8& mstiName,
                            const Kiv::Ptr<MstiPortInfo>& info) {
   if (mstiInfo.cist()) {
      if (port.cistMstiPortInfo() != info) return false;
      port.cistMstiPortInfoIs(nullptr);
      return true;
   }
   const InstanceId id = mstiInfo.msti()->instanceId();
   const bool held = port.mstiPortInfo(mstiName) == info;
   if (held) port.mstiPortInfoDel(mstiName);
   if (port.sortedMstiPortInfo(id) == info) port.sortedMstiPortInfoDel(id);
   return held;
}

// Port machines in their interface's packet-port machine.

void registerPortMachine(PortSm& portSm, const Kiv::Ptr<MstPortSm>& port,
                         const StpiPortConfig& stpiPortConfig) {
   const Bridging::VlanIdOrNone vlanId = port->vlanId();
   if (stpiPortConfig.useIeeeBpdus()) portSm.untaggedIeeeMstPortSmIs(port);
   if (!stpiPortConfig.usePvstBpdus()) return;
   if (stpiPortConfig.untagged()) portSm.untaggedPvstMstPortSmIs(port);
   if (!vlanId.isNone() && vlanId.value() <= Bridging::VlanId::maxVlanId) {
      portSm.mstPortSmIs(Bridging::VlanId(vlanId.value()), port);
   }
}

void unregisterPortMachine(PortSm& portSm, const MstPortSm* port) {
   if (portSm.untaggedIeeeMstPortSm() == port) portSm.untaggedIeeeMstPortSmIs(nullptr);
   if (portSm.untaggedPvstMstPortSm() == port) portSm.untaggedPvstMstPortSmIs(nullptr);
   // Only the entry this port machine holds goes: another instance set's port machine on
   // the same VLAN keeps its own.
   const Bridging::VlanIdOrNone vlanId = port->vlanId();
   if (!vlanId.isNone() && vlanId.value() <= Bridging::VlanId::maxVlanId) {
      const Bridging::VlanId vlan(vlanId.value());
      if (portSm.mstPortSm(vlan) == port) portSm.mstPortSmDel(vlan);
   }
}

} // namespace Stp
