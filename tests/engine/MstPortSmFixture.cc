/*
 * Builds a neighbour's BPDUs as raw bytes, feeds frames to the port machines and puts tree ports
 * into a settled designated state. The message kind selects the layout; the common header and the
 * configuration fields are written by shared helpers, because the RST and MST layouts extend the
 * configuration BPDU. Port machines are made on first request, each with a packet access that
 * keeps its output under the same port name, so a port's machine must exist before its sent frames
 * are read.
 */
#include "tests/engine/MstPortSmFixture.h"

namespace EngineTesting {

namespace {

// RST and MST BPDUs carry the same type and differ only in version, so both values are passed in.
void fillCommon(Stp::CommonBpdu* b, Stp::StpBpduVersion version, Stp::StpBpduType type) {
   b->protocolIdIs(Stp::CommonBpdu::stpProtocolId());
   b->versionIs(version);
   b->bpduTypeIs(type);
}

} // namespace

// Each bridge identifier travels as two fields, priority and address, and the priority has to be
// converted to its wire form first.
void NeighbourBpdu::fillConfig(Stp::StpConfigBpdu* c) const {
   using namespace Stp;
   c->flagsIs(StpBpduFlags(flags));
   c->rootIdPriorityIs(bridgeIdPriorityToWire(root));
   c->rootIdAddrIs(root.addr());
   c->rootPathCostIs(rootPathCost);
   c->bridgeIdPriorityIs(bridgeIdPriorityToWire(bridge));
   c->bridgeIdAddrIs(bridge.addr());
   c->portIdIs(portIdToWire(port));
   c->messageAgeIs(messageAge);
   c->maxAgeIs(maxAge);
   c->helloTimeIs(helloTime);
   c->fwdDelayIs(fwdDelay);
}

Bytes NeighbourBpdu::body() const {
   using namespace Stp;
   // A topology change notification ends after the common header, so it returns before any
   // configuration field is written.
   if (kind == tcn) {
      Bytes b(CommonBpdu::size);
      fillCommon(newBpdu<StpTcnBpdu>(b.data(), b.size()), CommonBpdu::stpVersion,
                 CommonBpdu::stpTcnType);
      return b;
   }
   if (kind == config) {
      Bytes b(StpConfigBpdu::size);
      StpConfigBpdu* c = newBpdu<StpConfigBpdu>(b.data(), b.size());
      fillCommon(c, CommonBpdu::stpVersion, CommonBpdu::stpConfigType);
      fillConfig(c);
      return b;
   }
   if (kind == rst) {
      Bytes b(RstpBpdu::size);
      RstpBpdu* r = newBpdu<RstpBpdu>(b.data(), b.size());
      fillCommon(r, CommonBpdu::rstpVersion, CommonBpdu::rstpType);
      fillConfig(r);
      r->version1LenIs(version1Len);
      return b;
   }
   // The size is fixed before anything is laid into the buffer: growing the vector later would
   // move the bytes from under the message pointers.
   Bytes b(MstpBpdu::sizeWith(unsigned(mstis.size())));
   MstpBpdu* m = newBpdu<MstpBpdu>(b.data(), b.size());
   fillCommon(m, CommonBpdu::mstpVersion, CommonBpdu::rstpType);
   fillConfig(m);
   m->version1LenIs(version1Len);
   // Normally derived from the messages: two of them give 64 + 2 * 16 = 96. A test that sets
   // version3Len can announce a length that disagrees with the real one.
   m->version3LenIs(version3Len ? *version3Len
                                : U16(MstpBpdu::version3LenBase + 16 * mstis.size()));
   m->configIdFormatIs(configIdFormat);
   m->configNameStringIs(configName);
   m->configRevisionLevelIs(revision);
   m->configDigestIs(digest);
   m->cistIntRootPathCostIs(cistIntRootPathCost);
   // The sender's own identifier goes here, since the bridge field filled above carries the
   // regional root in an MST BPDU.
   m->cistBridgeIdPriorityIs(bridgeIdPriorityToWire(cistBridge));
   m->cistBridgeIdAddrIs(cistBridge.addr());
   m->cistRemainingHopsIs(cistRemainingHops);
   for (size_t i = 0; i < mstis.size(); ++i) {
      // Constructed in place inside the buffer, which keeps ownership; nothing is to be deleted.
      MstiConfigMessage* msg =
          new (m->mstiConfigMessage(unsigned(i), b.size())) MstiConfigMessage();
      const Msti& x = mstis[i];
      msg->flagsIs(RstpBpduFlags(x.flags));
      msg->regionalRootBridgeIdPriorityIs(bridgeIdPriorityToWire(x.regionalRoot));
      msg->regionalRootAddrIs(x.regionalRoot.addr());
      msg->intRootPathCostIs(x.intRootPathCost);
      msg->bridgePriorityIs(MstiBridgePriority(x.bridgePriority));
      msg->portPriorityIs(MstiPortPriority(x.portPriority));
      msg->remainingHopsIs(x.remainingHops);
   }
   return b;
}

Stp::PortSm* PortMachineFixture::portSmOf(const Kiv::String8& port) {
   // A reference to the map's slot, so the assignment below also stores the machine and later
   // calls return the same one.
   Kiv::Ptr<Stp::PortSm>& sm = portSms[port];
   if (!sm) {
      sm = Stp::newPortSm({.smRunMode = Stp::smRunModeActive, .name = port});
      pams[port] = Kiv::make<CapturePam>();
      sm->pamIs(pams[port]);
   }
   return sm.ptr();
}

void PortMachineFixture::portsDesignated(const Weln::EthAddr& addr) {
   for (auto t = mstSm()->mstiSmIterator(); t; ++t) {
      Stp::MstiSm* tree = t.value().ptr();
      InstanceId id = tree->msti()->instanceId();
      // The instance number becomes the system id, so the trees get distinct bridge identifiers
      // from one address: tree 1 has 32768, 1, addr.
      Stp::BridgeId own(32768, id, addr);
      tree->msti()->bridgeIdIs(own);
      for (auto p = tree->mstiPortSmIterator(); p; ++p) {
         Kiv::Ptr<Stp::MstiPortStatus> ps = p.value()->mstiPortStatus();
         Stp::PortId portId(128, config->portConfig(p.key())->portNumber());
         // An MSTI's vector keeps the initial CIST root and external cost.
         Stp::PriorityVector v;
         if (id == 0) {
            v.cistRootBridgeIdIs(own);
            v.extRootPathCostIs(0);
         }
         v.regionalRootBridgeIdIs(own);
         v.intRootPathCostIs(0);
         v.bridgeIdIs(own);
         v.portIdIs(portId);
         // The same values as the defaults of NeighbourBpdu, so a default BPDU brings no change of
         // timers with it.
         Stp::TimesVector times(Stp::TimerVal(), Stp::TimerVal(20, 0), Stp::TimerVal(15, 0),
                                Stp::TimerVal(2, 0), 20);
         ps->portIdIs(portId);
         ps->portPriorityIs(v);
         ps->designatedPriorityIs(v);
         ps->portTimesIs(times);
         ps->designatedTimesIs(times);
         // Own information, equal actual and selected roles and the selected flag together
         // describe a finished role selection, with no role change outstanding.
         ps->infoIsIs(Stp::MstiPortStatus::infoMine_);
         ps->roleIs(Stp::MstiPortStatus::designated_);
         ps->selectedRoleIs(Stp::MstiPortStatus::designated_);
         ps->selectedIs(true);
      }
   }
}

Sim::BpduHandler PortMachineFixture::receive(const Kiv::String8& port, const Bytes& frame) {
   Weln::Pkt::Ptr pkt = Weln::globalPktManager()->newPkt(frame.data(), frame.size());
   // The parameter hides the method of the same name, hence this->. The result tells the caller
   // which handler the frame was given to.
   return Sim::dispatchBpdu(this->port(port), pkt);
}

} // namespace EngineTesting
