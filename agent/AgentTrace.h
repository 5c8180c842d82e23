// Trace statements of the agent tree: facility "Stp", object name "<unknown>".
#pragma once
#include "engine/StpTrace.h"

#define STP_AGENT_TRACE(level, ...) KIV_TRACE(::Stp::stpTraceHandle(), level, __VA_ARGS__)
#define STP_AGENT_TRACE_ENTRY(...) KIV_TRACE_ENTRY(::Stp::stpTraceHandle(), __VA_ARGS__)
// A statement that starts with the function's signature, at another level than entry.
#define STP_AGENT_TRACE_SIGNATURE(level, ...)                                          \
   do {                                                                                \
      static ::U32 kivTraceMsgId = 0;                                                  \
      ::Kiv::traceStatement(                                                           \
          ::Stp::stpTraceHandle(), KIV_TRACE_PIECE(::Kiv::unknownObjectName), (level), \
          kivTraceMsgId, __FILE__, __LINE__, __PRETTY_FUNCTION__,                      \
          ::Kiv::TraceSignature {} KIV_TRACE_PIECES(__VA_ARGS__));                     \
   } while (0)
