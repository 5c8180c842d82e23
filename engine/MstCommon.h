// Definitions the engine's machines share: the run mode and tree-port timer states, the
// trace names of the machines and the per-interface logging gate. The trace facilities
// and event-log messages are in engine/StpTrace.h.
#pragma once
#include "engine/StpTrace.h"
#include "kiv/String.h"
#include "kiv/Types.h"
#include "model/EnumText.h"
#include "model/IntfLoggingMode.h"

namespace Brel {
class TimerWheel;
}

namespace Stp {

class MstSm;
class MstiSm;
class MstPortSm;
class MstiPortSm;
class MstInfo;
class MstiInfo;
class MstiPortInfo;
class ProtocolSm;
class PortSm;
class FdbFlushIn;
class FdbFlushInCollection;
class FdbFlushCodef;

// The run mode every machine follows.
enum SmRunMode : S32 {
   smRunModeStandby = 0,
   smRunModeSwitchover = 1,
   smRunModeActive = 2,
};
const EnumText& enumText(SmRunMode);
SmRunMode SmRunModeInstance(U32 number);
SmRunMode SmRunModeInstance(const Kiv::String8& name);

// The state of a tree-port timer (and of its tcWhile copy in the mirror).
enum MstiPortTimerState : S32 {
   timerDisabled = 0,
   timerRunning = 1,
   timerExpired = 2,
};
const EnumText& enumText(MstiPortTimerState);
MstiPortTimerState MstiPortTimerStateInstance(U32 number);
MstiPortTimerState MstiPortTimerStateInstance(const Kiv::String8& name);

// Trace names: the machine's own name (interface name, or instance name for a tree),
// preceded by the bridge name and one blank when the bridge has a name. The bridge
// name is read each time.
Kiv::String8 mstiPortSmTraceName(const MstiPortSm* sm);
Kiv::String8 mstiSmTraceName(const MstiSm* sm);
Kiv::String8 mstPortSmTraceName(const MstPortSm* sm);
Kiv::String8 bridgeTraceName(const MstSm* mstSm, const Kiv::String8& ownName);
// The object name every engine text trace hands to the trace sink.
Kiv::String8 unknownTraceName();

// Whether a per-interface event-log message may be raised, from the global logging mode
// (Config::spanTreeLogging) and the interface's (PortConfig::spanTreeLogging).
bool logSpanTreeIntf(Interface::IntfLoggingMode global, Interface::IntfLoggingMode intf);

} // namespace Stp
