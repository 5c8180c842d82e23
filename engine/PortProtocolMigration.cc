// Port Protocol Migration (802.1Q-2005 13.29). It owns the port's sendRstp and its
// migration state (CHECKING_RSTP, SENSING, SELECTING_STP) with mDelayWhile; it watches
// the port's mcheck configuration and the rcvdRstp and rcvdStp that Port Receive
// records; it wakes Port Transmit, Bridge Detection and the trees' timers through
// sendRstp. Not in the standard: the mcheck request is a version number in the
// configuration compared with a copy in the status; a port facing a PVST region stops
// sending rapid BPDUs altogether.
//
// Entering SENSING clears both receive flags, as 802.1Q-2005 13.29 does: a BPDU that
// arrives in CHECKING_RSTP or SELECTING_STP is forgotten, and only what arrives in
// SENSING moves the port (pinned by PortProtocolMigrationTest's
// "ABpduHeardWhileSelectingIsForgottenOnEnteringSensing").
#include "engine/MstPortSm.h"

#include "engine/MstSm.h"
#include "engine/PacketPort.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

namespace Stp {

void MstPortSm::initProtocolMigration() {
   portStatus()->sendRstpIs(rstpVersion(mstSm_->config()));
   portStatus()->protocolMigrationStateIs(StpiPortStatus::checkingRstp_);
   doSetTimer(mDelayWhileId, mstSm_->config()->migrateTime());
}

namespace {

bool mcheckPending(const MstPortSm* sm) {
   return sm->portConfig()->mcheckVer() != sm->portStatus()->mcheckVer();
}

bool expired(MstPortSm::TimerState state) { return state == MstPortSm::timerExpired; }

void enterSensing(MstPortSm* sm, const char* trace) {
   KIV_TRACE(stpPpmTrace, 5, trace, sm->name());
   StpiPortStatus* s = sm->portStatus().ptr();
   s->protocolMigrationStateIs(StpiPortStatus::sensing_);
   s->rcvdRstpIs(false);
   s->rcvdStpIs(false);
}

} // namespace

bool runProtocolMigration(MstPortSm* sm) {
   Kiv::Ptr<StpiPortStatus> s = sm->portStatus();
   // A machine made without its status or configuration (as in standby) has nothing to
   // migrate.
   if (!s || !sm->portConfig()) return false;
   if (s->mstpRegionPvstBorder()) {
      if (!s->sendRstp()) return false;
      s->sendRstpIs(false);
      KIV_TRACE(stpPpmTrace, 5, "PPM to MSTPVST for port ", sm->name());
      sm->doSetTimer(MstPortSm::mDelayWhileId, Kiv::infiniteSeconds);
      return true;
   }
   Kiv::Ptr<const Config> config = sm->mstSm()->config();
   bool rapid = rstpVersion(config);
   switch (s->protocolMigrationState()) {
   case StpiPortStatus::checkingRstp_:
      if (!expired(sm->mDelayWhileState())) return false;
      enterSensing(sm, "PPM CHECKING to SENSING for port ");
      return true;
   case StpiPortStatus::sensing_:
      if (mcheckPending(sm) || (rapid && !s->sendRstp() && s->rcvdRstp())) {
         KIV_TRACE(stpPpmTrace, 5, "PPM SENSING to CHECKING for port ", sm->name());
         s->protocolMigrationStateIs(StpiPortStatus::checkingRstp_);
         s->mcheckVerIs(sm->portConfig()->mcheckVer());
         s->sendRstpIs(rapid);
         sm->doSetTimer(MstPortSm::mDelayWhileId, config->migrateTime());
         return true;
      }
      if (s->sendRstp() && s->rcvdStp()) {
         KIV_TRACE(stpPpmTrace, 5, "PPM SENSING to SELECTING stp for port ", sm->name());
         s->protocolMigrationStateIs(StpiPortStatus::selecting_);
         s->sendRstpIs(false);
         sm->doSetTimer(MstPortSm::mDelayWhileId, config->migrateTime());
         return true;
      }
      return false;
   case StpiPortStatus::selecting_:
      if (!mcheckPending(sm) && !expired(sm->mDelayWhileState())) return false;
      enterSensing(sm, "PPM SELECTING to SENSING stp for port ");
      return true;
   }
   return false;
}

void MstPortSm::handleMcheckVer() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_ || smRunMode_ != smRunModeActive) return;
   if (!portStatus() || !portConfig()) return;
   if (portConfig()->mcheckVer() == portStatus()->mcheckVer()) return;
   KIV_TRACE(stpTraceHandle(), 7, "New mcheck for port ", name());
   // The check starts from a port that may speak the rapid protocols again: it ends the
   // interface's MST-PVST border. A port machine made without its interface's machine
   // has no border to end.
   if (portSm_) {
      portSmEnableMstPvstBorder(portSm_, false);
   } else {
      KIV_TRACE(stpPpmTrace, 3, "mcheck for port ", name(),
                ": no interface machine, no MST-PVST border to end");
   }
   unstableGenIdInc(1);
   epochInc(1);
}

void MstPortSm::handleMDelayWhile() {
   KIV_TRACE_ENTRY(stpTraceHandle());
   if (!initialized_ || smRunMode_ != smRunModeActive) return;
   KIV_TRACE(stpTraceHandle(), 7, "mDelayWhile expired for ", name());
   unstableGenIdInc(1);
   mDelayWhileStateIs(timerExpired);
   epochIncNextTurn();
}

} // namespace Stp
