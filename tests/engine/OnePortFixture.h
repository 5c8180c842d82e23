// One RSTP port of a bridge (00:00:00:00:00:01) whose interface keeps what it sends,
// started as the supervisor starts a port: with no information yet, so that role
// selection makes it designated.
#pragma once
#include "tests/engine/MstPortSmFixture.h"

namespace EngineTesting {

class OnePortFixture : public PortMachineFixture {
protected:
   static inline const Weln::EthAddr ownAddr{0x00, 0x00, 0x00, 0x00, 0x00, 0x01};

   void SetUp() override {
      PortMachineFixture::SetUp();
      config->bridgeAddrIs(ownAddr);
      config->forceProtocolVersionIs(Stp::rstpVersion_);
   }
   void start() {
      bridgeIs({}, {"Ethernet1"});
      mstiPortStatus(0, "Ethernet1")->infoIsIs(Stp::MstiPortStatus::infoAged_);
      tree(0)->msti()->reselectIs(true);
      tree(0)->epochInc(1);
   }
   Stp::MstPortSm* e1() { return port("Ethernet1"); }
   Kiv::Ptr<Stp::StpiPortStatus> ps() { return portStatus("Ethernet1"); }
   Kiv::Ptr<Stp::MstiPortStatus> cist() { return mstiPortStatus(0, "Ethernet1"); }
};

} // namespace EngineTesting
