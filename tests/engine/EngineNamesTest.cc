// The engine's enumerations, trace names, logging gate, trace facilities and event-log
// catalogue.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <sstream>

#include "testing/ExceptionText.h"
#include "tests/engine/EngineFixture.h"

namespace EngineTesting {
namespace {

using Stp::MstiPortSm;
using Stp::MstPortSm;

// One enumeration type, seen through all of its text operations.
struct EnumType {
   const char* type;
   // The position in this list is the enumerator's number, and the list's size is the number of
   // valid values, so a row must name each enumerator in numeric order from 0 without gaps.
   std::vector<const char*> names;
   const char* fallback;    // printf format of a number outside the table
   const char* numberRange; // range text of the number check
   const char* nameRange;   // range text of the name parser
   // The operations take and return plain S32 instead of the enumeration. That lets rows of
   // different enumerations share one vector, and lets the test pass numbers that no enumerator
   // has, such as -1.
   std::function<Kiv::String8(S32)> stringValue;
   std::function<Kiv::String8(S32)> streamed;
   std::function<Kiv::String8(S32)> strep;
   std::function<S32(U32)> fromNumber;
   std::function<S32(const Kiv::String8&)> fromName;
   std::function<S32(const Kiv::String8&)> fromSequence;
};

// E is spelled out by each caller because the number and name parsers share one overloaded name.
// With E fixed, the two function pointer parameter types pick the right overload from the same
// &...Instance expression.
template <class E>
EnumType enumType(const char* type, std::vector<const char*> names, const char* fallback,
                  const char* numberRange, const char* nameRange, E (*fromNumber)(U32),
                  E (*fromName)(const Kiv::String8&)) {
   return EnumType{
       type,
       names,
       fallback,
       numberRange,
       nameRange,
       [](S32 v) { return Stp::stringValue(E(v)); },
       [](S32 v) {
          std::ostringstream s;
          E value = E(v);
          s << value;
          return Kiv::String8(s.str());
       },
       [](S32 v) { return Stp::valueToStrep(E(v)); },
       [fromNumber](U32 n) { return S32(fromNumber(n)); },
       [fromName](const Kiv::String8& s) { return S32(fromName(s)); },
       [](const Kiv::String8& s) {
          // The null E pointer holds no value and only selects the overload for this enumeration.
          // The iterator is dropped after the call, so these checks don't tell how far the parser
          // read.
          Stp::TextIter it = s.begin();
          return S32(Stp::sequenceToValue(it, s.end(), static_cast<E*>(nullptr)));
       },
   };
}

// The failing call must be handed over inside a callable, so that it throws within the helper and
// not while the arguments of the expectation are evaluated.
template <class F> std::string rangeText(F&& f) {
   return Testing::exceptionText<Kiv::RangeException>(f);
}

// Each row of the table goes through the same three stages: values inside the table must survive a
// round trip through text, numbers outside it must print in the fallback form, and bad numbers or
// names must be refused with the row's own range text. A new enumerator needs its name added at
// the right place in its row.
TEST(EngineEnumTest, EveryTypePrintsAndParsesItsValuesAndRefusesTheRest) {
   const std::vector<EnumType> types = {
       enumType<Stp::SmRunMode>("SmRunMode",
                                {"smRunModeStandby", "smRunModeSwitchover", "smRunModeActive"},
                                "SmRunMode(%d)", "SmRunMode", "SmRunMode", &Stp::SmRunModeInstance,
                                &Stp::SmRunModeInstance),
       enumType<Stp::MstiPortTimerState>(
           "MstiPortTimerState", {"timerDisabled", "timerRunning", "timerExpired"},
           "MstiPortTimerState(%d)", "MstiPortTimerState", "MstiPortTimerState",
           &Stp::MstiPortTimerStateInstance, &Stp::MstiPortTimerStateInstance),
       enumType<MstPortSm::TimerState>(
           "MstPortSm::TimerState", {"timerDisabled", "timerRunning", "timerExpired"},
           "MstPortSm::TimerState(%d)", "MstPortSm::TimerState", "TimerState",
           &MstPortSm::TimerStateInstance, &MstPortSm::TimerStateInstance),
       enumType<MstPortSm::TimerId>("MstPortSm::TimerId",
                                    {"edgeDelayWhileId", "helloWhenId", "mDelayWhileId",
                                     "mstPvstBorderInconWhileId", "mstPvstTxTimerId"},
                                    "MstPortSm::TimerId(%d)", "MstPortSm::TimerId", "TimerId",
                                    &MstPortSm::TimerIdInstance, &MstPortSm::TimerIdInstance),
       enumType<MstiPortSm::TimerId>(
           "MstiPortSm::TimerId",
           {"rrWhileId", "tcWhileId", "fdWhileId", "rbWhileId", "rcvdInfoWhileId",
            "rootGuardInfoWhileId", "bridgeAssuranceTimerId"},
           "MstiPortSm::TimerId(%d)", "MstiPortSm::TimerId", "TimerId",
           &MstiPortSm::TimerIdInstance, &MstiPortSm::TimerIdInstance),
       enumType<MstiPortSm::TcSmState>(
           "MstiPortSm::TcSmState", {"tcBegin", "tcInactive", "tcLearning", "tcActive"},
           "MstiPortSm::TcSmState(%d)", "MstiPortSm::TcSmState", "TcSmState",
           &MstiPortSm::TcSmStateInstance, &MstiPortSm::TcSmStateInstance),
   };
   for (const EnumType& t : types) {
      SCOPED_TRACE(t.type);
      // With names numbered from 0, the count is also the first invalid number. SmRunMode has 3
      // names, so 0 to 2 are valid and 3 is the first to be refused.
      const S32 count = S32(t.names.size());
      for (S32 v = 0; v < count; ++v) {
         Kiv::String8 name = t.names[v];
         EXPECT_EQ(t.stringValue(v), name);
         EXPECT_EQ(t.streamed(v), name);
         EXPECT_EQ(t.strep(v), "'" + name + "'");
         EXPECT_EQ(t.fromNumber(U32(v)), v);
         EXPECT_EQ(t.fromName(name), v);
         // The generic text form reads back, quoted or bare.
         EXPECT_EQ(t.fromSequence(t.strep(v)), v);
         // The sequence parser skips leading blanks and takes a bare name, whereas the name parser
         // below wants the exact name and refuses quotes or a trailing blank.
         EXPECT_EQ(t.fromSequence("  " + name), v);
      }
      // Printing never refuses a number. For SmRunMode the loop tries 3, 4, -1 and -2 and expects
      // "SmRunMode(3)" up to "SmRunMode(-2)", so the number is printed as signed.
      for (S32 outside : {count, count + 1, -1, -2}) {
         Kiv::String8 text = Kiv::format(t.fallback, int(outside));
         EXPECT_EQ(t.stringValue(outside), text);
         EXPECT_EQ(t.streamed(outside), text);
         EXPECT_EQ(t.strep(outside), "'" + text + "'");
      }
      EXPECT_EQ(rangeText([&] { t.fromNumber(U32(count)); }), t.numberRange);
      // This is the largest U32, the same bits as -1. It must be refused like any other large
      // number and not come back as a negative enumerator.
      EXPECT_EQ(rangeText([&] { t.fromNumber(0xFFFFFFFFu); }), t.numberRange);
      Kiv::String8 first = t.names[0];
      // A copy is changed, because the untouched first name is needed again for the quoted and the
      // trailing-blank variants.
      Kiv::String8 capitalised = first;
      capitalised[0] = char(toupper(capitalised[0]));
      // Near misses for the name parser, which must match exactly and with regard to case. For
      // SmRunMode they are "SmRunModeStandby", the quoted name, "0", "SmRunMode(3)", the empty
      // string and the name with a blank after it. The fallback form is therefore output only and
      // cannot be read back.
      for (const Kiv::String8& bad :
           {capitalised, "'" + first + "'", Kiv::String8("0"), Kiv::format(t.fallback, int(count)),
            Kiv::String8(""), first + " "}) {
         SCOPED_TRACE(bad);
         EXPECT_EQ(rangeText([&] { t.fromName(bad); }), t.nameRange);
      }
      // The sequence parser reports an unknown name with the range text of the name parser, not
      // with that of the number check. The two differ for the nested types, for example "TimerId"
      // against "MstPortSm::TimerId".
      EXPECT_EQ(rangeText([&] { t.fromSequence("'nonsense'"); }), t.nameRange);
   }
}

// The expected rule is that an interface mode of 0 raises the message whatever the global mode is,
// a mode of 2 raises it only when the global mode is 0, and every other interface mode tried here
// suppresses it. So global 5 with interface 0 logs, while global 1 with interface 2 does not.
TEST(EngineLoggingGateTest, InterfaceModeDecidesAndDefaultFollowsTheGlobalMode) {
   struct Case {
      // Both modes are kept as plain integers so that the table can also hold numbers such as 5
      // and 255, which are cast only at the call.
      int global;
      int intf;
      bool raised;
   };
   // clang-format off
   const std::vector<Case> cases = {
       {0, 0, true},  {5, 0, true},  {1, 0, true},  {2, 0, true},   // interface on
       {0, 2, true},  {1, 2, false}, {2, 2, false}, {3, 2, false},  // interface follows global
       {0, 1, false}, {1, 1, false}, {2, 1, false},                 // interface off
       {0, 3, false}, {0, 255, false},                              // anything else
   };
   // clang-format on
   for (const Case& c : cases) {
      EXPECT_EQ(Stp::logSpanTreeIntf(Interface::IntfLoggingMode(c.global),
                                     Interface::IntfLoggingMode(c.intf)),
                c.raised)
          << "global " << c.global << " interface " << c.intf;
   }
}

class EngineTraceNameTest : public EngineFixture {};

TEST_F(EngineTraceNameTest, OwnNameWithTheBridgeNameBeforeItWhenThereIsOne) {
   bridgeIs({1}, {"Ethernet1"});
   struct Case {
      const char* meaning;
      // A callable and not a finished string, because the same name is asked for twice, before and
      // after the bridge name changes.
      std::function<Kiv::String8()> traceName;
      const char* own;
   };
   const std::vector<Case> cases = {
       {"tree-port machine", [&] { return Stp::mstiPortSmTraceName(treePort(1, "Ethernet1")); },
        "Ethernet1"},
       {"CIST tree-port machine",
        [&] { return Stp::mstiPortSmTraceName(treePort(0, "Ethernet1")); }, "Ethernet1"},
       {"port machine", [&] { return Stp::mstPortSmTraceName(port("Ethernet1")); }, "Ethernet1"},
       {"tree machine", [&] { return Stp::mstiSmTraceName(tree(1)); }, "Mst1"},
       {"CIST tree machine", [&] { return Stp::mstiSmTraceName(tree(0)); }, "Cist"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      // An empty bridge name must add nothing, not even the separating blank: tree 1 is plain
      // "Mst1" here and "core1 Mst1" after the change below.
      config->bridgeNameIs("");
      EXPECT_EQ(c.traceName(), c.own);
      // Read each time: a new bridge name shows at once.
      config->bridgeNameIs("core1");
      EXPECT_EQ(c.traceName(), Kiv::String8("core1 ") + c.own);
   }
   // A bridge machine without configuration has no bridge name.
   Kiv::HashMap<Kiv::Name, Kiv::Ptr<Stp::MstSm>> others;
   // An active bridge machine finds its instance status made before it.
   status->stpiStatusIs("Vl10");
   // The machine goes into a collection of its own, apart from the fixture's bridge. Only a raw
   // pointer is kept and the returned Ptr ends with this statement, so the collection has to
   // outlive the checks on it.
   Stp::MstSm* bare = Stp::mstSmIsIn(others, nullptr, "Vl10", runMode, nullptr, status,
                                     supervisor.ptr(), wheel, false)
                          .ptr();
   EXPECT_EQ(Stp::bridgeTraceName(bare, "Ethernet9"), "Ethernet9");
   EXPECT_EQ(Stp::unknownTraceName(), "<unknown>");
}

// Arguments of a trace statement may be costly or have side effects, so the test counts how often
// one is evaluated. It must stay at 0 until facility and level both match.
TEST(EngineTraceTest, AStatementThatIsOffEvaluatesNoArgument) {
   Testing::resetPlatform();
   int evaluated = 0;
   auto value = [&] {
      ++evaluated;
      return 7;
   };
   // No capture is active yet, so both statements are expected to be off after the reset.
   KIV_TRACE(Stp::stpTraceHandle(), 5, "value ", value());
   KIV_TRACE(Stp::stpEpochTrace, 9, "value ", value());
   EXPECT_EQ(evaluated, 0);
   {
      // On one facility and level only.
      Testing::TraceCapture trace("StpEpoch/9");
      // Neither statement matches the setting "StpEpoch/9": this one has another facility, the
      // next has the right facility but level 8. Enabling level 9 does not bring in the lower
      // levels.
      KIV_TRACE(Stp::stpTraceHandle(), 5, "value ", value());
      KIV_TRACE(Stp::stpEpochTrace, 8, "value ", value());
      EXPECT_EQ(evaluated, 0);
      KIV_TRACE(Stp::stpEpochTrace, 9, "value ", value());
      EXPECT_EQ(evaluated, 1);
      // An assertion, because the lines after it index the first element and must not run on an
      // empty list.
      ASSERT_EQ(trace.lines().size(), 1u);
      EXPECT_EQ(trace.lines()[0].text, "value 7");
      // The statement runs outside any machine, so the line carries the placeholder name as its
      // object.
      EXPECT_EQ(trace.lines()[0].objectName, Stp::unknownTraceName());
   }
   // The reset stands after the inner block, so the capture has already been destroyed when it
   // runs.
   Testing::resetPlatform();
}

TEST(EngineTraceTest, EveryFacilityExistsUnderItsName) {
   // The handle is fetched before the registry is searched, so the lookups don't rely on some
   // earlier test having used it.
   Stp::stpTraceHandle();
   for (const char* name :
        {"Stp", "StpPkt", "StpTc", "StpPpm", "StpBd", "StpEpoch", "StpPktTime", "StpStable"}) {
      EXPECT_NE(Kiv::traceRegistry()->facility(name), nullptr) << name;
   }
   // Compares addresses: the handle has to be the registered facility itself and not a second one
   // of the same name.
   EXPECT_EQ(&Stp::stpTraceHandle(), Kiv::traceRegistry()->facility("Stp"));
}

TEST(EngineLogCatalogueTest, FifteenMessagesInTheOrderOfDefinition) {
   struct Message {
      Kiv::LogHandle* handle;
      const char* id;
      int severity;
   };
   const std::vector<Message> catalogue = {
       {&Stp::interfaceStateLog, "SPANTREE_INTERFACE_STATE", 6},
       {&Stp::interfaceSelfLoopedLog, "SPANTREE_INTERFACE_SELF_LOOPED", 4},
       {&Stp::rootGuardConfigChangeLog, "SPANTREE_ROOTGUARD_CONFIG_CHANGE", 6},
       {&Stp::rootGuardBlockLog, "SPANTREE_ROOTGUARD_BLOCK", 4},
       {&Stp::rootGuardUnblockLog, "SPANTREE_ROOTGUARD_UNBLOCK", 4},
       {&Stp::loopGuardConfigChangeLog, "SPANTREE_LOOPGUARD_CONFIG_CHANGE", 6},
       {&Stp::loopGuardBlockLog, "SPANTREE_LOOPGUARD_BLOCK", 4},
       {&Stp::loopGuardUnblockLog, "SPANTREE_LOOPGUARD_UNBLOCK", 4},
       {&Stp::bridgeAssuranceEnterLog, "SPANTREE_INTERFACE_BRIDGE_ASSURANCE_ENTER", 4},
       {&Stp::bridgeAssuranceExitLog, "SPANTREE_INTERFACE_BRIDGE_ASSURANCE_EXIT", 4},
       {&Stp::rootChangeLog, "SPANTREE_ROOTCHANGE", 6},
       {&Stp::regionBorderDetectedLog, "SPANTREE_MSTP_REGION_BORDER_DETECTED", 6},
       {&Stp::regionBorderClearedLog, "SPANTREE_MSTP_REGION_BORDER_CLEARED", 6},
       {&Stp::mstPvstBorderInconsistentEnterLog, "SPANTREE_MSTPVST_BORDER_INCONSISTENT_ENTER", 4},
       {&Stp::mstPvstBorderInconsistentExitLog, "SPANTREE_MSTPVST_BORDER_INCONSISTENT_EXIT", 4},
   };
   const std::vector<Kiv::LogHandle*>& all = Kiv::logHandles();
   // Gives the index in the registration order. A handle that is not registered would get
   // all.size(), behind every registered one.
   auto position = [&](Kiv::LogHandle* h) {
      return std::find(all.begin(), all.end(), h) - all.begin();
   };
   for (size_t i = 0; i < catalogue.size(); ++i) {
      const Message& m = catalogue[i];
      SCOPED_TRACE(m.id);
      EXPECT_STREQ(m.handle->id(), m.id);
      // Looking up the id must lead back to the same handle object, so an id used twice could not
      // pass for both of its handles.
      EXPECT_EQ(Kiv::logHandle(m.id), m.handle);
      EXPECT_EQ(m.handle->severity(), m.severity);
      EXPECT_EQ(m.handle->rateLimitInterval(), 0.0);
      EXPECT_EQ(m.handle->rateLimitBurst(), 1.0);
      EXPECT_EQ(m.handle->flags(), 0);
      // Only this part of the unit's name is required, so whatever surrounds it may vary.
      EXPECT_NE(Kiv::String8(m.handle->unit()).find("StpTrace"), Kiv::String8::npos);
      // The first message has no predecessor. Comparing neighbours is enough to prove the whole
      // order, and it leaves room for handles of other units in between.
      if (i > 0) {
         EXPECT_LT(position(catalogue[i - 1].handle), position(m.handle));
      }
   }
}

TEST(EngineLogCatalogueTest, MessageTextsAreTheSystemsOwn) {
   Testing::resetPlatform();
   Testing::LogCapture log;
   // The arguments fill the text from left to right: interface, instance, old state, new state.
   // Swapping the last two would reverse the meaning of the message without any other sign.
   Kiv::log(Stp::interfaceStateLog, "Ethernet1", "MST1", "discarding", "forwarding");
   Kiv::log(Stp::bridgeAssuranceEnterLog, "Ethernet2", "MST0");
   ASSERT_EQ(log.messages().size(), 2u);
   EXPECT_EQ(log.messages()[0].text,
             "Interface Ethernet1 instance MST1 moving from discarding to forwarding");
   // Trailing blanks are part of the texts.
   EXPECT_EQ(log.messages()[1].text,
             "Interface Ethernet2 in MST0 is entering the bridge assurance inconsistent state ");
   // The text is compared character by character, including the two blanks after each full stop
   // inside it.
   EXPECT_STREQ(Stp::interfaceSelfLoopedLog.recommendedAction(),
                "The interface appears to be looped back to itself.  First, find the source of "
                "the loop and remove it.  Then shutdown and re-enable the interface to restore "
                "normal traffic flow.");
   EXPECT_STREQ(Stp::rootChangeLog.recommendedAction(), Kiv::NoActionRequired);
   Testing::resetPlatform();
}

} // namespace
} // namespace EngineTesting
