// The MST-PVST border on one port: while MST-PVST interoperation is in effect, a PVST
// BPDU makes the port a border port facing a PVST region, an MST BPDU on the IEEE
// address (or mcheck, or the end of interoperation) makes it an ordinary one again. The
// state is the mstpRegionPvstBorder flag of the untagged IEEE engine machine's port
// status; the engine's border acts on it.
#include "engine/MstPortSm.h"
#include "engine/PacketPort.h"
#include "engine/StpTrace.h"
#include "port/StpPortSm.h"
#include "port/StpPortSmReactors.h"
#include "weln/IntfId.h"

namespace Stp {

Kiv::LogHandle mstPvstBorderDetectedLog(
    "SPANTREE_MSTPVST_BORDER_DETECTED", 6, "Detected MST-PVST border on %s ",
    "The given interface is a border port facing a PVST region. ", Kiv::NoActionRequired, 0.0, 1.0,
    0);
Kiv::LogHandle mstPvstBorderClearedLog(
    "SPANTREE_MSTPVST_BORDER_CLEARED", 6, "Cleared MST-PVST border on %s ",
    "The given interface is no longer a border port facing PVST region. ", Kiv::NoActionRequired,
    0.0, 1.0, 0);

namespace {
constexpr const char* enableMstPvstBorderSignature = "void Stp::PortSm::enableMstPvstBorder(bool)";
}

void PortSm::enableMstPvstBorder(bool enable) {
   if (!untaggedIeeeMstPortSm_) {
      KIV_TRACE(stpPktTrace, 8, enableMstPvstBorderSignature, " ", " no mstPortSm for ",
                traceName());
      return;
   }
   Kiv::Ptr<StpiPortStatus> portStatus = untaggedIeeeMstPortSm_->portStatus();
   if (!portStatus) {
      KIV_TRACE(stpPktTrace, 8, enableMstPvstBorderSignature, " ", " no port status for ",
                traceName());
      return;
   }
   if (portStatus->mstpRegionPvstBorder() == enable) return;
   untaggedIeeeMstPortSm_->unstableGenIdInc(1);
   KIV_TRACE(stpPktTrace, 8, enableMstPvstBorderSignature, " ", traceName(),
             enable ? " enable mstpRegionPvstBorder" : " disable mstpRegionPvstBorder");
   portStatus->mstpRegionPvstBorderIs(enable);
   if (Kiv::Ptr<Status> st = status()) {
      if (enable) st->vlanMembershipDesiredIs(Weln::IntfId(name_), true);
      else st->vlanMembershipDesiredDel(Weln::IntfId(name_));
   }
   Kiv::log(enable ? mstPvstBorderDetectedLog : mstPvstBorderClearedLog, name_);
   // The default maximum follows the border; the count and the interval run on, so that
   // BPDUs switching the border on and off get no fresh count each.
   doDeriveRateLimits();
}

void PortSm::handleMstPvstBorderEffective() {
   KIV_TRACE(stpPktTrace, 8, "void Stp::PortSm::handleMstPvstBorderEffective()", " ", traceName());
   Kiv::Ptr<Status> st = status();
   if (smRunMode_ == smRunModeActive && st && !st->mstPvstBorderEffective()) {
      enableMstPvstBorder(false);
   }
}

void portSmEnableMstPvstBorder(PortSm* portSm, bool enable) { portSm->enableMstPvstBorder(enable); }

} // namespace Stp
