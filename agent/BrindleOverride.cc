// Status override: while another feature controls port state (overriddenBy names it),
// an active agent keeps its supervisor in standby; when the override ends the standby
// supervisor is switched over to active.
#include "agent/AgentTrace.h"
#include "agent/Brindle.h"
#include "supervisor/StpProtocolSm.h"

namespace Stp::Agent {

Kiv::LogHandle statusOverrideLog("SPANTREE_OVERRIDE", 6,
                                 "Spanning tree is disabled, port state is controlled by %s.",
                                 "The spanning tree protocol is disabled and port state is now "
                                 "controlled by the specified feature.",
                                 Kiv::NoActionRequired, 0.0, 1.0, 0);

void AgentCreator::overrideIs(U32 count) {
   if (override_ == count) return;
   override_ = count;
   handleOverride();
}

void AgentCreator::handleOverride() {
   // The agent always passes both; a creator built without them has nothing to steer.
   if (!initialized_ || !inputs_.status || !inputs_.protoStatus) return;
   overrideEvaluated_ = true;
   Kiv::String8 overriddenBy = inputs_.status->overriddenBy();
   STP_AGENT_TRACE(0, "AgentCreator::", "handleOverride", " overriddenBy: ", overriddenBy,
                   " standbyMode: ", (standbyMode_ ? 1 : 0));
   if (!overriddenBy.empty()) {
      if (protocolSm_) {
         // The status is vouched for no longer: an active supervisor's stable file goes
         // before the supervisor that knows its names, so that a restart while overridden
         // does not keep it.
         if (!standbyMode_ && protocolSm_->smRunMode() == smRunModeActive) {
            removeStableFiles(*protocolSm_);
         }
         protocolSmDel();
         if (standbyMode_) return;
         inputs_.status->stableIs(false);
      } else {
         if (standbyMode_) return;
         STP_AGENT_TRACE(0, "runMode = ", inputs_.protoStatus->runMode(),
                         " ProtocolSm doesn't exist update runMode to runModeNone_");
         inputs_.protoStatus->runModeIs(ProtoStatus::runModeNone_);
      }
      // Only an active supervisor publishes run mode none on its way out; one left in
      // standby or switchover on an active agent does not.
      if (inputs_.protoStatus->runMode() != ProtoStatus::runModeNone_)
         inputs_.protoStatus->runModeIs(ProtoStatus::runModeNone_);
      Kiv::log(statusOverrideLog, overriddenBy);
      createProtocolSm(smRunModeStandby);
   } else if (standbyMode_) {
      createProtocolSm(smRunModeStandby);
      return;
   } else if (protocolSm_ && protocolSm_->smRunMode() == smRunModeStandby) {
      protocolSm_->smRunModeIs(smRunModeSwitchover);
      protocolSm_->smRunModeIs(smRunModeActive);
   } else {
      createProtocolSm(smRunModeActive);
   }
   inputs_.protoStatus->overrideCountIs(inputs_.status->overrideCount());
}

} // namespace Stp::Agent
