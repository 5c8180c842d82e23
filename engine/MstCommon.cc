/*
 * Maps the run mode and the tree-port timer state to and from their texts, builds the names
 * machines carry in traces, and decides whether an interface's event-log message may be raised.
 * Each machine's trace-name function climbs from the machine to its bridge machine and leaves the
 * joining to bridgeTraceName.
 */
#include "engine/MstCommon.h"

#include "engine/MstPortSm.h"
#include "engine/MstSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "model/StpConfig.h"

namespace Stp {

// Enumeration texts.

const EnumText& enumText(SmRunMode) {
   // The unnamed argument only selects the overload; its value is not read.
   static const EnumName names[] = {
       {"smRunModeStandby", smRunModeStandby},
       {"smRunModeSwitchover", smRunModeSwitchover},
       {"smRunModeActive", smRunModeActive},
   };
   static const EnumText text{"SmRunMode", names};
   return text;
}
SmRunMode SmRunModeInstance(U32 number) { return enumFromNumber<SmRunMode>(number); }
SmRunMode SmRunModeInstance(const Kiv::String8& name) { return enumFromName<SmRunMode>(name); }

const EnumText& enumText(MstiPortTimerState) {
   static const EnumName names[] = {
       {"timerDisabled", timerDisabled},
       {"timerRunning", timerRunning},
       {"timerExpired", timerExpired},
   };
   static const EnumText text{"MstiPortTimerState", names};
   return text;
}
MstiPortTimerState MstiPortTimerStateInstance(U32 number) {
   return enumFromNumber<MstiPortTimerState>(number);
}
MstiPortTimerState MstiPortTimerStateInstance(const Kiv::String8& name) {
   return enumFromName<MstiPortTimerState>(name);
}

// Trace names.

Kiv::String8 bridgeTraceName(const MstSm* mstSm, const Kiv::String8& ownName) {
   Kiv::Ptr<const Config> config = mstSm ? mstSm->config() : nullptr;
   // A missing bridge machine, a missing configuration and an empty bridge name all fall back to
   // the bare own name, so no leading blank appears.
   if (!config || config->bridgeName().empty()) return ownName;
   return config->bridgeName() + " " + ownName;
}

Kiv::String8 mstiPortSmTraceName(const MstiPortSm* sm) {
   // The port machine reaches the bridge through its tree, which may be null; sm itself must not
   // be.
   return bridgeTraceName(sm->mstiSm() ? sm->mstiSm()->mstSm() : nullptr, sm->name());
}

Kiv::String8 mstiSmTraceName(const MstiSm* sm) { return bridgeTraceName(sm->mstSm(), sm->name()); }

Kiv::String8 mstPortSmTraceName(const MstPortSm* sm) {
   return bridgeTraceName(sm->mstSm(), sm->name());
}

Kiv::String8 unknownTraceName() { return Kiv::unknownObjectName; }

bool logSpanTreeIntf(Interface::IntfLoggingMode global, Interface::IntfLoggingMode intf) {
   // The interface's value 0 wins over the global one: global 1 with interface 0 gives true,
   // global 1 with interface 2 gives false.
   if (intf == Interface::IntfLoggingMode(0)) return true;
   return intf == Interface::IntfLoggingMode(2) && global == Interface::IntfLoggingMode(0);
}

} // namespace Stp
