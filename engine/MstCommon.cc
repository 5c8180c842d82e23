#include "engine/MstCommon.h"

#include <cctype>

#include "engine/MstPortSm.h"
#include "engine/MstSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "model/StpConfig.h"

namespace Stp {

// Enumeration texts.

Kiv::String8 enumStringValue(const EnumInfo& info, S32 value) {
   if (value >= 0 && size_t(value) < info.count) return info.names[value];
   return Kiv::format(info.fallback, int(value));
}

S32 enumFromNumber(const EnumInfo& info, U32 number) {
   if (number >= info.count) Kiv::throwRangeException(info.numberRange);
   return S32(number);
}

S32 enumFromName(const EnumInfo& info, const Kiv::String8& name) {
   for (size_t i = 0; i < info.count; ++i) {
      if (name == info.names[i]) return S32(i);
   }
   Kiv::throwRangeException(info.nameRange);
}

Kiv::String8 readEnumToken(TextIter& it, TextIter end) {
   Text::skipSpace(it, end);
   if (it != end && (*it == '\'' || *it == '"')) return Text::readQuoted(it, end);
   TextIter start = it;
   while (it != end && (isalnum((unsigned char)*it) || *it == '_')) ++it;
   return Kiv::String8(std::string_view(&*start, size_t(it - start)));
}

const EnumInfo& engineEnumInfo(SmRunMode) {
   static const char* const names[] = {"smRunModeStandby", "smRunModeSwitchover",
                                       "smRunModeActive"};
   static const EnumInfo info{names, std::size(names), "SmRunMode(%d)", "SmRunMode", "SmRunMode"};
   return info;
}
SmRunMode SmRunModeInstance(U32 number) {
   return SmRunMode(enumFromNumber(engineEnumInfo(SmRunMode{}), number));
}
SmRunMode SmRunModeInstance(const Kiv::String8& name) {
   return SmRunMode(enumFromName(engineEnumInfo(SmRunMode{}), name));
}

const EnumInfo& engineEnumInfo(MstiPortTimerState) {
   static const char* const names[] = {"timerDisabled", "timerRunning", "timerExpired"};
   static const EnumInfo info{names, std::size(names), "MstiPortTimerState(%d)",
                              "MstiPortTimerState", "MstiPortTimerState"};
   return info;
}
MstiPortTimerState MstiPortTimerStateInstance(U32 number) {
   return MstiPortTimerState(enumFromNumber(engineEnumInfo(MstiPortTimerState{}), number));
}
MstiPortTimerState MstiPortTimerStateInstance(const Kiv::String8& name) {
   return MstiPortTimerState(enumFromName(engineEnumInfo(MstiPortTimerState{}), name));
}

// Trace names.

Kiv::String8 bridgeTraceName(const MstSm* mstSm, const Kiv::String8& ownName) {
   Kiv::Ptr<const Config> config = mstSm ? mstSm->config() : nullptr;
   if (!config || config->bridgeName().empty()) return ownName;
   return config->bridgeName() + " " + ownName;
}

Kiv::String8 mstiPortSmTraceName(const MstiPortSm* sm) {
   return bridgeTraceName(sm->mstiSm() ? sm->mstiSm()->mstSm() : nullptr, sm->name());
}

Kiv::String8 mstiSmTraceName(const MstiSm* sm) { return bridgeTraceName(sm->mstSm(), sm->name()); }

Kiv::String8 mstPortSmTraceName(const MstPortSm* sm) {
   return bridgeTraceName(sm->mstSm(), sm->name());
}

Kiv::String8 unknownTraceName() { return Kiv::unknownObjectName; }

bool logSpanTreeIntf(Interface::IntfLoggingMode global, Interface::IntfLoggingMode intf) {
   if (intf == Interface::IntfLoggingMode(0)) return true;
   return intf == Interface::IntfLoggingMode(2) && global == Interface::IntfLoggingMode(0);
}

} // namespace Stp
