// Priority-vector comparison (802.1Q-2005 13.10) and per-tree BPDU information.
#include <compare>
#include <type_traits>

#include "Stp/StpBpdu.h"

namespace Stp {

using Text::RecordReader;
using Text::RecordWriter;

// Each component is ordered once. Its ordering must be strong (neither less means
// equal), which the compiler checks, so "equal" never hides two different components.
#define STP_CMP_COMPONENT(component)                                                   \
   static_assert(std::is_same_v<decltype(vector1.component() <=> vector2.component()), \
                                std::strong_ordering>);                                \
   if (auto order = vector1.component() <=> vector2.component(); order < 0) {          \
      return vectorCmpBetter;                                                          \
   } else if (order > 0) {                                                             \
      return vectorCmpWorse;                                                           \
   }

// Compares component by component, and the first difference decides; lower is better, and the
// result tells how vector1 stands against vector2. The order of these lines is therefore the order
// of precedence: with equal CIST roots, a lower external path cost wins whatever the bridge and
// port identifiers are.
VectorCmpResult priorityVectorCmp(const PriorityVector& vector1, const PriorityVector& vector2) {
   STP_CMP_COMPONENT(cistRootBridgeId);
   STP_CMP_COMPONENT(extRootPathCost);
   STP_CMP_COMPONENT(regionalRootBridgeId);
   STP_CMP_COMPONENT(intRootPathCost);
   STP_CMP_COMPONENT(bridgeId);
   STP_CMP_COMPONENT(portId);
   // Reached only when all six components are equal.
   return vectorCmpEqual;
}

#undef STP_CMP_COMPONENT

// Attributes may come in any order; a repeated one overwrites the earlier value, and a field not
// named keeps its default.
MstiBpduInfo::MstiBpduInfo(TextIter& it, TextIter end) {
   RecordReader r(it, end, "MstiBpduInfo");
   Kiv::String8 attr;
   while (r.next(&attr)) {
      // The name is first turned into a pointer to the field it fills, grouped by type so that
      // fields of one type share a parser. The names are distinct, so at most one of the three
      // pointers is set.
      BridgeId* bridge = attr == "bridgeId"                   ? &bridgeId_
                         : attr == "cistRootBridgeId"         ? &cistRootBridgeId_
                         : attr == "cistRegionalRootBridgeId" ? &cistRegionalRootBridgeId_
                         : attr == "regionalRootBridgeId"     ? &regionalRootBridgeId_
                                                              : nullptr;
      PathCost* cost = attr == "cistExtRootPathCost" ? &cistExtRootPathCost_
                       : attr == "intRootPathCost"   ? &intRootPathCost_
                                                     : nullptr;
      TimerVal* time = attr == "messageAge"  ? &messageAge_
                       : attr == "maxAge"    ? &maxAge_
                       : attr == "helloTime" ? &helloTime_
                       : attr == "fwdDelay"  ? &fwdDelay_
                                             : nullptr;
      // Names without a pointer are listed here and again in the branches below. One added here
      // alone would fall into the last branch and be stored as remainingHops_.
      bool known = bridge || cost || time || attr == "mstiId" || attr == "flags" ||
                   attr == "portId" || attr == "remainingHops";
      // Refused before the value is read, since the last branch below takes whatever name is left.
      if (!known) r.noSuchAttribute(attr);
      // The lambda parses from the range it is handed, not from `it` and `end`. It captures the
      // pointers and `attr` by reference, so it must run before this loop pass ends.
      r.value(attr, [&](TextIter& i, TextIter e) {
         if (bridge) {
            *bridge = BridgeId(i, e);
         } else if (cost) {
            *cost = PathCost(i, e);
         } else if (time) {
            *time = TimerVal(i, e);
         } else if (attr == "mstiId") {
            mstiId_ = BridgeSystemId(i, e);
         } else if (attr == "flags") {
            flags_ = RstpBpduFlags(i, e);
         } else if (attr == "portId") {
            portId_ = PortId(i, e);
         } else {
            remainingHops_ = U8(Text::readInteger(i, e));
         }
      });
   }
}

// The attribute names must be those the text constructor accepts, so a field added to the record
// has to be added in both places. The constructor goes by name, so the order here matters only to
// whoever compares or reads the text. Identifiers, costs and times use their own text forms,
// nested as values; remainingHops is a plain integer and goes through decimal.
Kiv::String8 valueToStrep(const MstiBpduInfo& v) {
   return RecordWriter("MstiBpduInfo")
       .field("mstiId", valueToStrep(v.mstiId()))
       .field("flags", valueToStrep(v.flags()))
       .field("bridgeId", valueToStrep(v.bridgeId()))
       .field("portId", valueToStrep(v.portId()))
       .field("cistRootBridgeId", valueToStrep(v.cistRootBridgeId()))
       .field("cistExtRootPathCost", valueToStrep(v.cistExtRootPathCost()))
       .field("cistRegionalRootBridgeId", valueToStrep(v.cistRegionalRootBridgeId()))
       .field("intRootPathCost", valueToStrep(v.intRootPathCost()))
       .field("regionalRootBridgeId", valueToStrep(v.regionalRootBridgeId()))
       .field("remainingHops", Text::decimal(v.remainingHops()))
       .field("messageAge", valueToStrep(v.messageAge()))
       .field("maxAge", valueToStrep(v.maxAge()))
       .field("helloTime", valueToStrep(v.helloTime()))
       .field("fwdDelay", valueToStrep(v.fwdDelay()))
       .str();
}

std::ostream& operator<<(std::ostream& os, const MstiBpduInfo& v) { return os << valueToStrep(v); }

} // namespace Stp
