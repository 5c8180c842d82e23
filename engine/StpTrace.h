// The trace facilities and event-log messages of the spanning tree agent, for every layer
// from the engine up (port, supervisor, agent).
#pragma once
#include <atomic>

#include "kiv/Log.h"
#include "kiv/Trace.h"

namespace Stp {

// Trace facilities. "Stp" carries every engine statement without a facility of its own
// and is made on first use; the others exist once the library is loaded.
Kiv::TraceHandle& stpTraceHandleMade();
// Null until "Stp" is made. Every statement on it names it, those that are off too: once
// made it costs a load, not a call.
extern std::atomic<Kiv::TraceHandle*> stpTraceHandle_;
inline Kiv::TraceHandle& stpTraceHandle() {
   Kiv::TraceHandle* h = stpTraceHandle_.load(std::memory_order_acquire);
   return h ? *h : stpTraceHandleMade();
}
extern Kiv::TraceHandle stpPktTrace;     // BPDU receive and transmit
extern Kiv::TraceHandle stpTcTrace;      // topology change
extern Kiv::TraceHandle stpPpmTrace;     // port protocol migration
extern Kiv::TraceHandle stpBdTrace;      // bridge detection
extern Kiv::TraceHandle stpEpochTrace;   // epochs
extern Kiv::TraceHandle stpPktTimeTrace; // packet timing (port packet access)
extern Kiv::TraceHandle stpStableTrace;  // stability (no statement writes on it)

// The engine's event-log messages. Those marked gated are raised only when
// logSpanTreeIntf allows it.
extern Kiv::LogHandle interfaceStateLog;        // gated
extern Kiv::LogHandle interfaceSelfLoopedLog;   // gated
extern Kiv::LogHandle rootGuardConfigChangeLog; // gated
extern Kiv::LogHandle rootGuardBlockLog;        // gated
extern Kiv::LogHandle rootGuardUnblockLog;      // gated
extern Kiv::LogHandle loopGuardConfigChangeLog; // gated
extern Kiv::LogHandle loopGuardBlockLog;        // gated
extern Kiv::LogHandle loopGuardUnblockLog;      // gated
extern Kiv::LogHandle bridgeAssuranceEnterLog;  // gated
extern Kiv::LogHandle bridgeAssuranceExitLog;   // gated
extern Kiv::LogHandle rootChangeLog;
extern Kiv::LogHandle regionBorderDetectedLog;
extern Kiv::LogHandle regionBorderClearedLog;
extern Kiv::LogHandle mstPvstBorderInconsistentEnterLog;
extern Kiv::LogHandle mstPvstBorderInconsistentExitLog;

} // namespace Stp
