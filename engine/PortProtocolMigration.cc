// Port Protocol Migration (802.1Q-2005 13.29). It owns the port's sendRstp and its
// migration state with mDelayWhile; it watches the port's mcheck configuration and the
// rcvdRstp and rcvdStp that Port Receive records, and it wakes Port Transmit through
// sendRstp. Only the start in CHECKING_RSTP is built: the port sends the rapid BPDUs its
// bridge's version allows. Falling back to STP and the migration check are not built; a
// changed mcheck is refused with a trace.
#include "engine/MstPortSm.h"

#include "engine/MstSm.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

namespace Stp {

void MstPortSm::initProtocolMigration() {
   portStatus()->sendRstpIs(rstpVersion(mstSm_->config()));
   portStatus()->protocolMigrationStateIs(StpiPortStatus::checkingRstp_);
   doSetTimer(mDelayWhileId, mstSm_->config()->migrateTime());
}

bool runProtocolMigration(MstPortSm*) { return false; }

void MstPortSm::handleMcheckVer() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_ || smRunMode_ != smRunModeActive) return;
   if (portConfig()->mcheckVer() == portStatus()->mcheckVer()) return;
   KIV_TRACE(stpPpmTrace, 1, "mcheck of ", name_, " not acted on: protocol migration is not built");
}

} // namespace Stp
