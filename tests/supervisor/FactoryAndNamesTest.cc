// Instance names and their strict reading, the enumerations' text forms, and the
// make-or-check factories of the supervisor and its followers with their error texts.
#include <gtest/gtest.h>

#include <functional>

#include "kiv/Exception.h"
#include "tests/supervisor/SupervisorFixture.h"

namespace SupervisorTesting {
namespace {

using Stp::ProtocolSm;

// The prefix test and the strict reading are separate answers. The prefix test is case-sensitive
// and looks only at the leading "Vl", so "Vlan10" and "Vl4095" pass it and still give VLAN 0. A
// name is usable only when the id is non-zero, that is 1 to 4094 in plain decimal: "Vl010" is
// refused for its leading zero although 10 is in range.
TEST(InstanceNames, PvstNamesAreReadStrictly) {
   struct Case {
      const char* name;
      bool pvstPrefix;
      U16 vlan; // 0: refused
   };
   // clang-format off
   const Case cases[] = {
      {"Vl10",   true,  10},
      {"Vl1",    true,  1},
      {"Vl4094", true,  4094},
      {"Vl",     true,  0},
      {"Vl0",    true,  0},
      {"Vl010",  true,  0},
      {"Vlan10", true,  0},
      {"Vl-1",   true,  0},
      {"Vl+1",   true,  0},
      {"Vl10x",  true,  0},
      {"Vl4095", true,  0},
      {"Vl99999999999", true, 0},
      {"vl10",   false, 0},
      {"VL10",   false, 0},
      {"Mst",    false, 0},
   };
   // clang-format on
   for (const Case& c : cases) {
      EXPECT_EQ(Stp::isPvstInstanceName(c.name), c.pvstPrefix) << c.name;
      // A refused name gives an id whose value() is 0, so the table needs no separate column for
      // refusal.
      EXPECT_EQ(Stp::pvstInstanceVlanId(c.name).value(), c.vlan) << c.name;
   }
   // The digits must be the id's own decimal form, so "Mst07" does not match 7. Zero matches
   // neither "Mst0" nor "Cist": a true result is for a numbered MSTI alone.
   EXPECT_TRUE(Stp::mstInstanceNameMatches("Mst7", 7));
   EXPECT_FALSE(Stp::mstInstanceNameMatches("Mst7", 8));
   EXPECT_FALSE(Stp::mstInstanceNameMatches("Mst0", 0));
   EXPECT_FALSE(Stp::mstInstanceNameMatches("Mst07", 7));
   EXPECT_FALSE(Stp::mstInstanceNameMatches("Cist", 0));
}

// A bad PVST name in the configuration is refused with a trace before anything is built.
TEST_F(SupervisorFixture, BadPvstNamesBuildNothing) {
   supervisorIs(Stp::smRunModeActive);
   // All six names pass the prefix test of the table above, so it is the strict reading that has
   // to stop them. The entries stay in the configuration from one name to the next, and the
   // emptiness checks below therefore cover the earlier names as well.
   for (const char* name : {"Vl", "Vl0", "Vlan10", "Vl-1", "Vl10x", "Vl4095"}) {
      // A new capture for each name, so that a trace already caught for an earlier name cannot
      // satisfy the check.
      Testing::TraceCapture traces("StpProto/3");
      treeIs(name, name, 10)->enabledIs(true);
      settle();
      EXPECT_TRUE(traces.contains("is no pvst instance name")) << name;
      // A refused name must not choose the protocol family either; the run mode stays none
      // although an enabled tree is configured.
      EXPECT_EQ(sm->protocolRunMode(), ProtocolSm::protocolRunModeNone) << name;
      EXPECT_TRUE(enabledPvsti().empty()) << name;
      EXPECT_TRUE(bridges().empty()) << name;
      EXPECT_TRUE(stpiStatuses().empty()) << name;
   }
}

// A tree whose instance id disagrees with its name is refused, not asserted on.
TEST_F(SupervisorFixture, TreeWithAnotherInstanceIdThanItsNameIsRefused) {
   supervisorIs(Stp::smRunModeActive);
   struct Case {
      const char* stpi;
      const char* msti;
      int id;
   };
   // "Mst0" with id 0 is refused although the numbers agree, because zero is no MSTI number. The
   // "Vl10" case shows that a PVST tree's id has to be its VLAN: 11 is refused for 10.
   for (const Case& c : {Case{"Mst", "Mst2", 3}, Case{"Mst", "Cist", 5}, Case{"Mst", "Mst0", 0},
                         Case{"Vl10", "Vl10", 11}}) {
      Testing::TraceCapture traces("StpProto/3");
      treeIs(c.stpi, c.msti, c.id)->enabledIs(true);
      settle();
      EXPECT_TRUE(traces.contains("name and instance id disagree")) << c.msti;
      EXPECT_TRUE(bridges().empty()) << c.msti;
      // Three cases share the instance set "Mst". Without the removal, an enabled tree refused
      // earlier would still be configured while the next one is judged.
      config->stpiConfigDelAll();
      settle();
   }
}

TEST(ProtocolSmEnumerations, TextsAndParsers) {
   EXPECT_EQ(Stp::stringValue(ProtocolSm::protocolRunModePvst), "protocolRunModePvst");
   // A number without an enumerator is still printable: it gives the qualified type with the
   // number in parentheses, where a known value gives its bare enumerator name.
   EXPECT_EQ(Stp::stringValue(ProtocolSm::ProtocolRunMode(7)), "ProtocolSm::ProtocolRunMode(7)");
   EXPECT_EQ(Stp::stringValue(ProtocolSm::TimerId(9)), "ProtocolSm::TimerId(9)");
   EXPECT_EQ(Stp::stringValue(ProtocolSm::TimerState(3)), "ProtocolSm::TimerState(3)");
   EXPECT_EQ(Stp::valueToStrep(ProtocolSm::protocolRunModeMstp), "'protocolRunModeMstp'");
   // The parsers are overloaded. Text must be the full enumerator name, while an unsigned number
   // is taken as the value, so 2u gives timerExpired and 3u, just past it, is refused below.
   EXPECT_EQ(ProtocolSm::TimerIdInstance("mstiSmProcessWhileId"), ProtocolSm::mstiSmProcessWhileId);
   EXPECT_EQ(ProtocolSm::TimerStateInstance(2u), ProtocolSm::timerExpired);
   struct Refusal {
      std::function<void()> parse;
      const char* text;
   };
   // The error text tells which overload refused: the numeric one names the qualified type,
   // "ProtocolSm::TimerId", and the text one the bare "TimerId".
   const Refusal refusals[] = {
       {[] { ProtocolSm::ProtocolRunModeInstance(3u); }, "ProtocolSm::ProtocolRunMode"},
       {[] { ProtocolSm::ProtocolRunModeInstance("none"); }, "ProtocolRunMode"},
       {[] { ProtocolSm::TimerIdInstance(2u); }, "ProtocolSm::TimerId"},
       {[] { ProtocolSm::TimerIdInstance("stableDelay"); }, "TimerId"},
       {[] { ProtocolSm::TimerStateInstance(3u); }, "ProtocolSm::TimerState"},
       {[] { ProtocolSm::TimerStateInstance("running"); }, "TimerState"},
   };
   for (const Refusal& r : refusals) {
      try {
         r.parse();
         // Reached only when the parser accepted the value, since a refusal leaves by the
         // exception.
         ADD_FAILURE() << r.text;
      } catch (const Kiv::RangeException& e) {
         EXPECT_STREQ(e.what(), r.text);
      }
   }
}

// The message of a refused make-or-check, or "" when it made or found one.
std::string refusal(const std::function<void()>& make) {
   // Only the name-in-use exception becomes text. Another exception passes through and fails the
   // test, so it cannot be mistaken for a refusal.
   try {
      make();
   } catch (const Kiv::NameInUseException& e) {
      return e.what();
   }
   return "";
}

// Checks the frame of the message and leaves out the two printed values. The underscore before the
// attribute and the words after it pin the whole name: "config" does not match a message about
// _mstiConfig.
bool namesAttribute(const std::string& text, const char* attribute) {
   const std::string prefix =
       std::string(
           "Reinstantiating the pointer interface where constructor parameter attribute _") +
       attribute + " has a different value of ";
   // rfind from position 0 is a starts-with test. The ending " not allowed" has 12 characters, and
   // the size is tested before the subtraction because it is unsigned and would wrap for a shorter
   // text.
   return text.rfind(prefix, 0) == 0 &&
          text.find(" than the current value of ") != std::string::npos && text.size() > 12 &&
          text.compare(text.size() - 12, 12, " not allowed") == 0;
}

TEST_F(SupervisorFixture, MakeOrCheckRefusesOtherParametersNamingTheFirst) {
   supervisorIs(Stp::smRunModeActive);
   Kiv::Ptr<Stp::Status> otherStatus = Kiv::make<Stp::Status>("other");
   Kiv::Ptr<Stp::Config> otherConfig = Kiv::make<Stp::Config>("other");
   Kiv::Ptr<Stp::StpiStatus> stpiStatus = status->stpiStatusIs("Mst");
   Kiv::Ptr<Stp::MstSm> bridge = sm->mstSmIs(nullptr, "Mst", Stp::smRunModeActive, config, status,
                                             sm.ptr(), sm->timerWheel(), false);
   // The run mode is not one of the compared parameters: asking with standby finds the same
   // machine and moves it to that mode.
   EXPECT_EQ(sm->mstSmIs(nullptr, "Mst", Stp::smRunModeStandby, config, status, sm.ptr(),
                         sm->timerWheel(), false),
             bridge);
   EXPECT_EQ(bridge->smRunMode(), Stp::smRunModeStandby);

   struct Case {
      const char* what;
      std::function<void()> make;
      const char* attribute;
   };
   Kiv::Ptr<Stp::StpiConfig> stpi = config->stpiConfigIs("Mst");
   // The same name under the other configuration, so a refusal comes from the entity being another
   // one and not from its name.
   Kiv::Ptr<Stp::StpiConfig> otherStpi = otherConfig->stpiConfigIs("Mst");
   Kiv::Ptr<Stp::StpiConfigSm> follower = sm->stpiConfigSmIs(nullptr, "Mst", stpi, config);
   Kiv::Ptr<Stp::MstiConfig> msti = stpi->mstiConfigIs("Mst1", 1);
   Kiv::Ptr<Stp::MstiConfig> otherMsti = otherStpi->mstiConfigIs("Mst1", 1);
   settle();
   Kiv::Ptr<Stp::StpiStatus> otherStpiStatus = otherStatus->stpiStatusIs("Mst");
   Kiv::Ptr<Stp::MstiStatus> mstiStatus = stpiStatus->mstiStatusIs("Mst1", 1);
   Kiv::Ptr<Stp::MstiStatus> otherMstiStatus = otherStpiStatus->mstiStatusIs("Mst1", 1);
   sm->mstInfoIs("Mst", config, status, sm.ptr());
   Kiv::Ptr<Stp::StpiStatusSm> statusFollower = sm->stpiStatusSmIs(status, stpiStatus);
   statusFollower->mstiStatusSmIs(sm.ptr(), status, mstiStatus);
   // Only its address is used, as a supervisor that differs from the real one.
   ProtocolSm other;
   // Where several parameters differ, the expected attribute is the one compared first, so these
   // cases fix the order of comparison. The order is per factory: the instance-set follower
   // compares its own entry before the configuration, the tree follower the configuration before
   // its tree.
   const Case cases[] = {
       {"bridge, configuration and status differ",
        [&] {
           sm->mstSmIs(nullptr, "Mst", Stp::smRunModeActive, otherConfig, otherStatus, sm.ptr(),
                       sm->timerWheel(), false);
        },
        "config"},
       {"bridge, status differs",
        [&] {
           sm->mstSmIs(nullptr, "Mst", Stp::smRunModeActive, config, otherStatus, sm.ptr(),
                       sm->timerWheel(), false);
        },
        "status"},
       {"bridge, supervisor differs",
        [&] {
           sm->mstSmIs(nullptr, "Mst", Stp::smRunModeActive, config, status, &other,
                       sm->timerWheel(), false);
        },
        "protocolSm"},
       {"bridge, clock differs",
        [&] {
           // A null clock counts as a different value; it does not mean that the clock is left
           // unchecked.
           sm->mstSmIs(nullptr, "Mst", Stp::smRunModeActive, config, status, sm.ptr(), nullptr,
                       false);
        },
        "unstableTimeCheckClock"},
       {"bridge, stable init differs",
        [&] {
           sm->mstSmIs(nullptr, "Mst", Stp::smRunModeActive, config, status, sm.ptr(),
                       sm->timerWheel(), true);
        },
        "stableInit"},
       {"instance-set follower, both differ",
        [&] { sm->stpiConfigSmIs(nullptr, "Mst", otherStpi, otherConfig); }, "stpiConfig"},
       {"instance-set follower, configuration differs",
        [&] { sm->stpiConfigSmIs(nullptr, "Mst", stpi, otherConfig); }, "config"},
       {"tree follower, both differ",
        [&] { follower->mstiConfigSmIs(nullptr, "Mst1", otherConfig, otherMsti); }, "config"},
       {"tree follower, tree differs",
        [&] { follower->mstiConfigSmIs(nullptr, "Mst1", config, otherMsti); }, "mstiConfig"},
       {"status follower, both differ", [&] { sm->stpiStatusSmIs(otherStatus, otherStpiStatus); },
        "status"},
       {"tree status follower, supervisor and status differ",
        [&] { statusFollower->mstiStatusSmIs(&other, otherStatus, otherMstiStatus); },
        "protocolSm"},
       {"tree status follower, tree status differs",
        [&] { statusFollower->mstiStatusSmIs(sm.ptr(), status, otherMstiStatus); }, "mstiStatus"},
   };
   for (const Case& c : cases) {
      // The streamed text is evaluated only on failure and then runs the factory a second time to
      // show its message.
      EXPECT_TRUE(namesAttribute(refusal(c.make), c.attribute))
          << c.what << ": " << refusal(c.make);
   }
   // The mirror root is found whatever the other values.
   EXPECT_EQ(sm->mstInfoIs("Mst", otherConfig, otherStatus, sm.ptr()), sm->mstInfo("Mst"));
   // The refused calls have not replaced the follower: the original parameters still find the
   // first one.
   EXPECT_EQ(sm->stpiConfigSmIs(nullptr, "Mst", stpi, config), follower);
   EXPECT_TRUE(refusal([&] { sm->doReconcileMstSm("Mst", false); }).empty());
   // These objects were made by direct calls and not by enabling a tree, so the test removes them
   // itself, in the reverse order of their making.
   sm->stpiStatusSmDelAll();
   sm->mstInfoDelAll();
   sm->stpiConfigSmDelAll();
   sm->mstSmDelAll();
}

// The reconciliation after a restart meets a machine left with another stable-init flag.
TEST_F(SupervisorFixture, ReconciliationTracesARefusedBridgeMachine) {
   supervisorIs(Stp::smRunModeActive);
   status->stpiStatusIs("Mst");
   sm->mstSmIs(nullptr, "Mst", Stp::smRunModeActive, config, status, sm.ptr(), sm->timerWheel(),
               false);
   Testing::TraceCapture traces("StpProto/3");
   // The mismatch that throws from mstSmIs comes out of the reconciliation as a trace and a false
   // result.
   EXPECT_FALSE(sm->doReconcileMstSm("Mst", true));
   EXPECT_TRUE(traces.contains("_stableInit"));
   // The refusal leaves the machine in place, so the same call with the machine's own flag
   // succeeds.
   EXPECT_TRUE(sm->doReconcileMstSm("Mst", false));
   sm->mstSmDelAll();
}

} // namespace
} // namespace SupervisorTesting
