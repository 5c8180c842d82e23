// Event-log handles: formatting, rate limiting by key, and the sinks a message reaches.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "blinklog/Blinklog.h"
#include "kiv/Log.h"
#include "testing/Captures.h"
#include "testing/PlatformFixture.h"

namespace {

// Raises messages through Kiv::LogHandle objects and checks how they are formatted, which repeats
// are dropped and where a written one arrives. Kiv::log builds a key from the id and the leading
// arguments and holds it against the handle's interval and burst; what passes goes to the log, to
// the trace and to an open Blinklog file. The handles here are shared by the tests, and each holds
// its own written and dropped counts. Time moves only when a test advances the fake clock, so the
// rate-limit windows are exact.
const int rootChangeLine = __LINE__ + 1;
// The arguments after the id are severity, format, explanation, recommended action, rate-limit
// interval in seconds and burst. An interval of 0.0 means the default one, which is a second in
// the window test.
Kiv::LogHandle rootChangeLog("TEST_ROOTCHANGE", 6, "Root changed for instance %s: %s",
                             "The root changed.", Kiv::NoActionRequired, 0.0, 1.0, 0);
Kiv::LogHandle otherLog("TEST_OTHER", 4, "Other %s: %s", "Another message.", "Do something.", 0.0,
                        1.0, 0);
// Has five placeholders because the rate-limit key stops at the fourth argument; a shorter format
// could not show that.
Kiv::LogHandle fiveArgLog("TEST_FIVE", 6, "%s %s %s %s %s", "Five arguments.",
                          Kiv::NoActionRequired, 0.0, 1.0, 0);
Kiv::LogHandle slowLog("TEST_SLOW", 4, "Tagged frame on %s", "Once in five minutes.",
                       Kiv::NoActionRequired, 300.0, 1.0, 0);
Kiv::LogHandle burstLog("TEST_BURST", 6, "Burst %s", "Three per second.", Kiv::NoActionRequired,
                        0.0, 3.0, 0);

struct MacAddress {
   U64 bits;
};
// The format test needs a type whose only text form is its stream operator, so that logArg has to
// go through it.
std::ostream& operator<<(std::ostream& s, const MacAddress& a) { return s << "mac-" << a.bits; }
enum class PortRole { rootPort = 1 };
// Prints a fixed word whatever the value. The format test logs the same enumerator as %s and as %d
// and expects "rootPort" and 1, so an argument must carry both its text and its number.
std::ostream& operator<<(std::ostream& s, PortRole) { return s << "rootPort"; }

class LogTest : public Testing::PlatformFixture {};

TEST_F(LogTest, FormatTakesEachArgumentByItsOwnType) {
   using Args = std::vector<Kiv::LogArg>;
   struct Case {
      const char* name;
      const char* format;
      Args args;
      const char* text;
   };
   // The argument's own type decides, not the length modifier: 300 under %hhd stays 300, where
   // printf would cut it to 44, and 1 shifted by 40 prints in full. U16 32769 lies above the
   // signed 16-bit range and must not turn negative. 2.25 under %.1f gives 2.2 because an exact
   // tie rounds to the even digit.
   const Case cases[] = {
       {"texts",
        "Interface %s instance %s",
        {Kiv::logArg("Et1"), Kiv::logArg(Kiv::String8("Mst1"))},
        "Interface Et1 instance Mst1"},
       {"16-bit port number as %d", "port id %d", {Kiv::logArg(U16(32769))}, "port id 32769"},
       {"signed and hexadecimal",
        "%d %x %X %o",
        {Kiv::logArg(-5), Kiv::logArg(255u), Kiv::logArg(255), Kiv::logArg(8)},
        "-5 ff FF 10"},
       {"width, alignment and precision",
        "[%5s|%-5s|%.2s|%04d]",
        {Kiv::logArg("ab"), Kiv::logArg("ab"), Kiv::logArg("abcd"), Kiv::logArg(7)},
        "[   ab|ab   |ab|0007]"},
       {"length modifiers follow the argument",
        "%lu %hhd %lld",
        {Kiv::logArg(1), Kiv::logArg(300), Kiv::logArg(U64(1) << 40)},
        "1 300 1099511627776"},
       {"real number", "%.1f %g", {Kiv::logArg(2.25), Kiv::logArg(3)}, "2.2 3"},
       {"number as %s", "%s", {Kiv::logArg(42)}, "42"},
       {"text as %d is printed as text", "%d", {Kiv::logArg("Et1")}, "Et1"},
       {"bool", "%s %d", {Kiv::logArg(true), Kiv::logArg(false)}, "true 0"},
       {"streamable value and enumeration",
        "%s %s %d",
        {Kiv::logArg(MacAddress{7}), Kiv::logArg(PortRole::rootPort),
         Kiv::logArg(PortRole::rootPort)},
        "mac-7 rootPort 1"},
       {"percent sign", "100%% %s", {Kiv::logArg("done")}, "100% done"},
       {"missing argument stays as written", "%s and %5d", {Kiv::logArg("one")}, "one and %5d"},
       {"extra arguments are ignored", "%s", {Kiv::logArg("a"), Kiv::logArg("b")}, "a"},
       {"not a conversion", "50%! %", {}, "50%! %"},
       {"null text", "[%s]", {Kiv::logArg((const char*)nullptr)}, "[]"},
   };
   for (const auto& c : cases) EXPECT_EQ(Kiv::logFormat(c.format, c.args), c.text) << c.name;
}

TEST_F(LogTest, RateLimitKeyIsIdAndLeadingArguments) {
   using Raise = std::function<void()>;
   struct Case {
      const char* name;
      Raise first;
      Raise second;
      bool secondWritten;
   };
   // The blank row guards against a key made by joining arguments with blanks, where "a b" with
   // "c" and "a" with "b c" would be the same. The typed row shows that arguments are compared as
   // text: the number 1 and the string "1" share a key.
   const Case cases[] = {
       {"same id and arguments", [] { Kiv::log(rootChangeLog, "Mst1", "Et1"); },
        [] { Kiv::log(rootChangeLog, "Mst1", "Et1"); }, false},
       {"first argument differs", [] { Kiv::log(rootChangeLog, "Mst1", "Et1"); },
        [] { Kiv::log(rootChangeLog, "Mst2", "Et1"); }, true},
       {"second argument differs", [] { Kiv::log(rootChangeLog, "Mst1", "Et1"); },
        [] { Kiv::log(rootChangeLog, "Mst1", "Et2"); }, true},
       {"fourth argument differs", [] { Kiv::log(fiveArgLog, "a", "b", "c", "d", "e"); },
        [] { Kiv::log(fiveArgLog, "a", "b", "c", "D", "e"); }, true},
       {"only the fifth argument differs", [] { Kiv::log(fiveArgLog, "a", "b", "c", "d", "e"); },
        [] { Kiv::log(fiveArgLog, "a", "b", "c", "d", "E"); }, false},
       {"other id, same arguments", [] { Kiv::log(rootChangeLog, "Mst1", "Et1"); },
        [] { Kiv::log(otherLog, "Mst1", "Et1"); }, true},
       {"blank moved between arguments", [] { Kiv::log(rootChangeLog, "a b", "c"); },
        [] { Kiv::log(rootChangeLog, "a", "b c"); }, true},
       {"typed and text argument with the same text", [] { Kiv::log(rootChangeLog, 1, "x"); },
        [] { Kiv::log(rootChangeLog, "1", "x"); }, false},
   };
   for (const auto& c : cases) {
      // The rows reuse the same handles and arguments and the clock stands still between them, so
      // without this the first raise of a later row could fall into an earlier row's window. The
      // new capture likewise counts one row only.
      Kiv::logRateLimitsClear();
      Testing::LogCapture capture;
      c.first();
      c.second();
      EXPECT_EQ(capture.messages().size(), c.secondWritten ? 2u : 1u) << c.name;
   }
}

TEST_F(LogTest, RateLimitWindows) {
   Testing::LogCapture capture;
   // The default interval: the same key again after a second.
   Kiv::log(rootChangeLog, "Mst1", "Et1");
   // The first message opens a window at 0 s. The repeat at 0.5 s is dropped and the one at 1.0 s
   // is written, since a window is over once the full interval has passed: two written, one
   // dropped.
   advance(0.5);
   Kiv::log(rootChangeLog, "Mst1", "Et1");
   advance(0.5);
   Kiv::log(rootChangeLog, "Mst1", "Et1");
   EXPECT_EQ(capture.count("TEST_ROOTCHANGE"), 2u);
   // These counts are kept in the shared handle, so the exact numbers hold only if its counters
   // start this test at zero.
   EXPECT_EQ(rootChangeLog.writtenCount(), 2u);
   EXPECT_EQ(rootChangeLog.droppedCount(), 1u);

   // The handle's own interval.
   Kiv::log(slowLog, "Et1");
   // 299 s is still inside the handle's 300 s window and 300 s is not, so the middle message of
   // the three is dropped.
   advance(299.0);
   Kiv::log(slowLog, "Et1");
   advance(1.0);
   Kiv::log(slowLog, "Et1");
   EXPECT_EQ(capture.count("TEST_SLOW"), 2u);

   // The handle's burst: three per interval.
   for (int i = 0; i < 5; ++i) Kiv::log(burstLog, "x");
   EXPECT_EQ(capture.count("TEST_BURST"), 3u);

   // A clock that goes back starts a new window instead of silencing the key.
   Kiv::log(otherLog, "a", "b");
   // The repeat comes at an elapsed time of -100 s. A plain test for "less than the interval"
   // would refuse it, and go on refusing until the clock had caught up.
   am()->fakeClock()->nowIs(now() - 100.0);
   Kiv::log(otherLog, "a", "b");
   EXPECT_EQ(capture.count("TEST_OTHER"), 2u);

   // A default interval of 0 lets every message through.
   Kiv::logDefaultRateLimitIntervalIs(0.0);
   for (int i = 0; i < 3; ++i) Kiv::log(otherLog, "c", "d");
   EXPECT_EQ(capture.count("TEST_OTHER"), 5u);
}

// A new key on every message, as a tree port's state change is: keys whose window is
// over are forgotten as messages come, also behind a key that keeps starting new windows.
TEST_F(LogTest, KeysAreForgottenSoonAfterTheirWindow) {
   Testing::LogCapture capture;
   // 20000 messages 0.01 s apart span 200 s. The busy key is raised every 50th time, that is every
   // 0.5 s, so 400 times in all; with a one-second window 200 are written and 200 dropped.
   for (int i = 0; i < 20000; ++i) {
      Kiv::log(rootChangeLog, Kiv::format("Mst%d", i), "Et1");
      if (i % 50 == 0) Kiv::log(otherLog, "busy", "key");
      advance(0.01);
   }
   // A second holds a hundred keys; the busy key is written once per window.
   EXPECT_LE(Kiv::logRateLimitKeyCount(), 250u);
   EXPECT_EQ(capture.count("TEST_ROOTCHANGE"), 20000u);
   EXPECT_EQ(capture.count("TEST_OTHER"), 200u);
   EXPECT_EQ(otherLog.droppedCount(), 200u);

   // A forgotten key is new again; one within its window is still refused.
   Kiv::log(rootChangeLog, "Mst0", "Et1");
   Kiv::log(rootChangeLog, "Mst19999", "Et1");
   EXPECT_EQ(capture.count("TEST_ROOTCHANGE"), 20001u);
}

TEST_F(LogTest, MessageIsWrittenToTheLogAndBothTraceSinks) {
   Kiv::String8 path = Kiv::String8(::testing::TempDir()) + "log.bl";
   ASSERT_TRUE(Blinklog::initialize(path.c_str()));
   // Messages are traced under the KivLog facility at level 0, as the checks below show, so that
   // level is switched on before the first raise.
   Kiv::logTraceHandle().levelEnabledIs(0, true);
   Testing::LogCapture logs;
   Testing::TraceCapture traces;

   Kiv::log(rootChangeLog, Kiv::String8("Mst1"), Kiv::String8("Et1"));
   Kiv::log(rootChangeLog, Kiv::String8("Mst1"), Kiv::String8("Et1")); // dropped

   ASSERT_EQ(logs.messages().size(), 1u);
   const Testing::CapturedLog& m = logs.messages()[0];
   EXPECT_EQ(m.id, "TEST_ROOTCHANGE");
   EXPECT_EQ(m.severity, 6);
   EXPECT_EQ(m.text, "Root changed for instance Mst1: Et1");
   EXPECT_EQ(m.args, (std::vector<Kiv::String8>{"Mst1", "Et1"}));

   ASSERT_EQ(traces.lines().size(), 1u);
   EXPECT_EQ(traces.lines()[0].facility, "KivLog");
   EXPECT_EQ(traces.lines()[0].level, 0);
   EXPECT_EQ(traces.lines()[0].objectName, "TEST_ROOTCHANGE");
   EXPECT_EQ(traces.lines()[0].text, "Root changed for instance Mst1: Et1");

   Blinklog::TraceFile* file = Blinklog::theTraceFile;
   auto records = file->ring(0)->records();
   // One record for two raises: a message the rate limit drops does not reach the trace file
   // either.
   ASSERT_EQ(records.size(), 1u);
   const Blinklog::MsgDesc* desc = file->msgDesc(records[0].msgId);
   ASSERT_NE(desc, nullptr);
   // The file's descriptor holds the format with its placeholders, while the two captures hold the
   // finished text.
   EXPECT_EQ(desc->text(), "KivLog TEST_ROOTCHANGE: Root changed for instance %s: %s");
   EXPECT_EQ(desc->unit(), __FILE__);
   // The line of the handle's definition (its last line, as the compiler reports it).
   EXPECT_EQ(desc->line(), rootChangeLog.line());
   // The handle's definition covers two lines, and compilers differ on which of them they report
   // for it, so either is accepted.
   EXPECT_GE(desc->line(), rootChangeLine);
   EXPECT_LE(desc->line(), rootChangeLine + 1);
   Blinklog::close();
   remove(path.c_str());
}

TEST_F(LogTest, HandlesAreRegisteredWithTheirFields) {
   Kiv::LogHandle* h = Kiv::logHandle("TEST_SLOW");
   // The registry must return the handle itself and not a copy, hence the comparison of addresses.
   ASSERT_EQ(h, &slowLog);
   EXPECT_EQ(h->severity(), 4);
   EXPECT_STREQ(h->format(), "Tagged frame on %s");
   EXPECT_STREQ(h->explanation(), "Once in five minutes.");
   EXPECT_STREQ(h->recommendedAction(), Kiv::NoActionRequired);
   EXPECT_EQ(h->rateLimitInterval(), 300.0);
   EXPECT_EQ(h->rateLimitBurst(), 1.0);
   EXPECT_EQ(Kiv::logHandle("TEST_NONE"), nullptr);
   // A handle that goes away while the trace file is open: closing the file later must
   // not write into it (the sanitizer build catches that).
   Kiv::String8 path = Kiv::String8(::testing::TempDir()) + "handles.bl";
   ASSERT_TRUE(Blinklog::initialize(path.c_str()));
   {
      // Lives only in this block. One message is written through it while the file is open, and
      // its destruction must take the id out of the registry, so the lookup after the block finds
      // nothing.
      Kiv::LogHandle local("TEST_LOCAL", 6, "", "", Kiv::NoActionRequired, 0.0, 1.0, 0);
      EXPECT_EQ(Kiv::logHandle("TEST_LOCAL"), &local);
      Testing::LogCapture capture;
      Kiv::log(local);
   }
   EXPECT_EQ(Kiv::logHandle("TEST_LOCAL"), nullptr);
   Blinklog::close();
   remove(path.c_str());
}

} // namespace
