// Trace statements, facilities and the ring-buffer trace file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <utility>

#include "blinklog/Blinklog.h"
#include "kiv/Trace.h"
#include "testing/Captures.h"
#include "testing/PlatformFixture.h"

namespace {

// Created switched off, so each test turns on the levels it wants text from. A level that is off
// stops the text and the evaluation of values, but an open trace file still gets a ring record.
Kiv::TraceHandle testTrace("TraceTestFacility", false);

class TraceTest : public Testing::PlatformFixture {
protected:
   // Closes the trace file before deleting anything, so no file stays open for the next test.
   // remove() simply fails for a path that was never created, such as "missing.bl", and its result
   // is ignored.
   void TearDown() override {
      Blinklog::close();
      for (const auto& p : paths_) remove(p.c_str());
      PlatformFixture::TearDown();
   }

   // Puts the path on the deletion list before any file exists, so it is cleaned up even when an
   // ASSERT ends the test early. The name is appended directly, which relies on TempDir() ending
   // in a separator.
   Kiv::String8 tempPath(const char* name) {
      Kiv::String8 p = Kiv::String8(::testing::TempDir()) + name;
      paths_.push_back(p);
      return p;
   }
   // Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failed
   // initialize the returned pointer is null, so a caller that goes on to use it should check it
   // first.
   Blinklog::TraceFile* openTraceFile(const char* name, const char* ringSize = nullptr) {
      EXPECT_TRUE(Blinklog::initialize(tempPath(name).c_str(), ringSize));
      return Blinklog::theTraceFile;
   }

   std::vector<Kiv::String8> paths_;
};

// Both lambdas raise the same counter, so a count of 0 shows that neither the message values nor
// the object name were evaluated.
TEST_F(TraceTest, StatementThatIsOffEvaluatesNoValue) {
   int evaluated = 0;
   auto value = [&] { return ++evaluated; };
   auto objectName = [&] {
      ++evaluated;
      return Kiv::String8("obj");
   };
   Testing::TraceCapture capture;

   // No trace file, facility off.
   KIV_TRACE(testTrace, 5, "count ", value(), " again ", value());
   KIV_TRACE_OBJ(testTrace, objectName(), 5, "named");
   EXPECT_EQ(evaluated, 0);

   // Trace file open, facility on at other levels only.
   openTraceFile("off.bl");
   // Turns everything on and then only level 5 off, so the statement stays silent only if its own
   // level is tested, not the facility as a whole.
   testTrace.levelsIs(Kiv::allTraceLevels);
   testTrace.levelEnabledIs(5, false);
   KIV_TRACE(testTrace, 5, "count ", value(), " again ", value());
   KIV_TRACE_OBJ(testTrace, objectName(), 5, "named");
   EXPECT_EQ(evaluated, 0);
   EXPECT_TRUE(capture.lines().empty());
}

TEST_F(TraceTest, EnabledStatementBuildsTheExactText) {
   Kiv::String8 port("Ethernet1");
   const char* state = "forwarding";
   struct Case {
      const char* name;
      // Held as a closure so that the statement runs in the loop, after its own capture is in
      // place, and not while the table is being built.
      std::function<void()> statement;
      const char* text;
   };
   // With 12 significant digits 1e15 + 1, which needs 16, comes out as 1e+15. traceHex covers one
   // piece only: 0xbeef gives "beef", yet the 10 after it stays decimal. The outer parentheses
   // around the pair are required, because the preprocessor would otherwise split the argument at
   // the comma between the template arguments.
   const Case cases[] = {
       {"literal and values",
        [&] { KIV_TRACE(testTrace, 5, "Port ", port, " cost ", 20000u, " is ", state); },
        "Port Ethernet1 cost 20000 is forwarding"},
       {"12 significant digits",
        [&] { KIV_TRACE(testTrace, 5, "t=", 1.0 / 3.0, " ", 2.5, " ", 1e15 + 1); },
        "t=0.333333333333 2.5 1e+15"},
       {"hexadecimal, then decimal again",
        [&] { KIV_TRACE(testTrace, 5, Kiv::traceHex(0xbeefu), " ", 10); }, "beef 10"},
       {"octets are numbers", [&] { KIV_TRACE(testTrace, 5, "flags ", U8(7), " ", S8(-2)); },
        "flags 7 -2"},
       {"expression in parentheses", [&] { KIV_TRACE(testTrace, 5, "sum ", (std::max(2, 3) + 1)); },
        "sum 4"},
       {"member of a temporary is copied, not left dangling",
        [&] { KIV_TRACE(testTrace, 5, "first ", (std::pair<Kiv::String8, int>(port, 1).first)); },
        "first Ethernet1"},
       {"no pieces", [&] { KIV_TRACE(testTrace, 5); }, ""},
   };
   testTrace.levelEnabledIs(5, true);
   for (const auto& c : cases) {
      Testing::TraceCapture capture;
      c.statement();
      // Must be an ASSERT: with no line captured, the index 0 below would be out of range.
      ASSERT_EQ(capture.lines().size(), 1u) << c.name;
      EXPECT_EQ(capture.lines()[0].text, c.text) << c.name;
   }

   Testing::TraceCapture capture;
   // Holds the line number of the statement that follows, so nothing may be inserted between the
   // two.
   int line = __LINE__ + 1;
   KIV_TRACE_OBJ(testTrace, port + " Cist", 5, "x");
   ASSERT_EQ(capture.lines().size(), 1u);
   const auto& l = capture.lines()[0];
   EXPECT_EQ(l.facility, "TraceTestFacility");
   EXPECT_EQ(l.objectName, "Ethernet1 Cist");
   EXPECT_EQ(l.level, 5);
   EXPECT_TRUE(l.enabled);
   EXPECT_EQ(l.file, __FILE__);
   EXPECT_EQ(l.line, line);
   // Matches only because the statement stands directly in the test body; inside a lambda,
   // __PRETTY_FUNCTION__ would name the lambda's call operator.
   EXPECT_EQ(l.function, __PRETTY_FUNCTION__);

   // A statement that gives no object name gets a placeholder. The capture already holds the "x"
   // line, hence back().
   KIV_TRACE(testTrace, 5, "y");
   EXPECT_EQ(capture.lines().back().objectName, "<unknown>");
}

// First checks switching by level: "five" passes while only 5 is on, then the levels swap and only
// "six" passes, so each text appears once. Then it checks switching by a settings string.
TEST_F(TraceTest, LevelsSwitchAtRunTimeAndByName) {
   Testing::TraceCapture capture;
   testTrace.levelEnabledIs(5, true);
   KIV_TRACE(testTrace, 5, "five");
   KIV_TRACE(testTrace, 6, "six");
   testTrace.levelEnabledIs(6, true);
   testTrace.levelEnabledIs(5, false);
   KIV_TRACE(testTrace, 5, "five");
   KIV_TRACE(testTrace, 6, "six");
   EXPECT_EQ(capture.texts(), (std::vector<Kiv::String8>{"five", "six"}));

   struct Case {
      const char* settings;
      // Bit n stands for level n: levels 2, 3 and 7 give 4 + 8 + 128, which is 0b10001100.
      U16 levels;
      bool wellFormed;
   };
   // Items for the same facility add up, an item for another name leaves this one alone, and a
   // bare name means levels 0 to 9. A malformed item makes the result false but does not stop the
   // rest: after "/x" the "/4" still takes effect. A reversed range or level 10 sets nothing,
   // while empty items between commas are accepted.
   const Case cases[] = {
       {"TraceTestFacility", Kiv::allTraceLevels, true},
       {"TraceTestFacility/5", 1u << 5, true},
       {"TraceTestFacility/0-9", Kiv::allTraceLevels, true},
       {"TraceTestFacility/2-3,Other/1,TraceTestFacility/7", 0b10001100, true},
       {"TraceTestFacility/3-1", 0, false},
       {"TraceTestFacility/x,TraceTestFacility/4", 1u << 4, false},
       {"TraceTestFacility/10", 0, false},
       {",TraceTestFacility/9,", 1u << 9, true},
   };
   for (const auto& c : cases) {
      // Starts each case from zero, so the levels seen come from its own string alone.
      Kiv::traceRegistry()->allOffIs();
      EXPECT_EQ(Kiv::traceRegistry()->settingsIs(c.settings), c.wellFormed) << c.settings;
      EXPECT_EQ(testTrace.levels(), c.levels) << c.settings;
   }

   // A facility made later starts with the setting asked for its name, whatever its flag.
   Kiv::traceRegistry()->settingsIs("Later/3");
   Kiv::TraceHandle later("Later", true);
   EXPECT_EQ(later.levels(), 1u << 3);
   EXPECT_EQ(Kiv::traceRegistry()->facility("Later"), &later);
   Kiv::TraceHandle unset("Unset", true);
   // No setting was asked for this name, so the flag decides, and true means all levels.
   EXPECT_EQ(unset.levels(), Kiv::allTraceLevels);
   Kiv::traceRegistry()->allOffIs();
   EXPECT_EQ(later.levels(), 0);
   EXPECT_EQ(unset.levels(), 0);
}

// With a coverage stream set, a statement whose level is off still evaluates its value, once, and
// writes facility, level and text to the stream, while the capture receives nothing.
TEST_F(TraceTest, CoverageStreamAloneBuildsTextMarkedNotEnabled) {
   std::ostringstream coverage;
   Kiv::coverageStream_ = &coverage;
   int evaluated = 0;
   Testing::TraceCapture capture;
   KIV_TRACE(testTrace, 7, "value ", ++evaluated);
   EXPECT_EQ(evaluated, 1);
   EXPECT_TRUE(capture.lines().empty());
   EXPECT_NE(coverage.str().find("TraceTestFacility/7 value 1"), std::string::npos);

   // traceHelper itself passes the flag on: a text sink sees enabled false only when asked.
   testTrace.levelEnabledIs(7, true);
   KIV_TRACE(testTrace, 7, "on");
   ASSERT_EQ(capture.lines().size(), 1u);
   EXPECT_TRUE(capture.lines()[0].enabled);
}

// A ring record carries a message id and a time, not the values, so with the levels off the values
// are never evaluated. The text lives in the descriptor, built from the literals with %s for a
// value and %x for a traceHex one.
TEST_F(TraceTest, RingRecordPerExecutionAndDescriptorOncePerStatement) {
   Blinklog::TraceFile* file = openTraceFile("ring.bl");
   ASSERT_NE(file, nullptr);
   int evaluated = 0;
   auto value = [&] { return ++evaluated; };
   int firstLine = 0;
   for (int i = 0; i < 3; ++i) {
      firstLine = __LINE__ + 1;
      KIV_TRACE(testTrace, 6, "value ", value(), " and ", Kiv::traceHex(value()), " done");
   }
   KIV_TRACE(testTrace, 2, "other statement");
   KIV_TRACE(testTrace, 12, "a level without a ring is dropped");

   EXPECT_EQ(evaluated, 0);
   // Three passes of the loop share id 1 and the second statement gets id 2. The level 12
   // statement is registered as the third, although no ring takes its record.
   EXPECT_EQ(file->msgDescCount(), 3u);
   const Blinklog::MsgDesc* desc = file->msgDesc(1);
   ASSERT_NE(desc, nullptr);
   EXPECT_EQ(desc->text(), "TraceTestFacility value %s and %x done");
   EXPECT_EQ(desc->unit(), __FILE__);
   EXPECT_EQ(desc->line(), firstLine);
   ASSERT_NE(file->msgDesc(2), nullptr);
   EXPECT_EQ(file->msgDesc(2)->text(), "TraceTestFacility other statement");

   auto level6 = file->ring(6)->records();
   ASSERT_EQ(level6.size(), 3u);
   for (const auto& r : level6) EXPECT_EQ(r.msgId, 1u);
   ASSERT_EQ(file->ring(2)->records().size(), 1u);
   EXPECT_EQ(file->ring(2)->records()[0].msgId, 2u);
   // Exact equality works because this test never advances the fixture's clock.
   EXPECT_EQ(file->ring(2)->records()[0].time, now());
   // These are the levels from 0 to 9 other than 2 and 6, the two that were traced.
   for (int level : {0, 1, 3, 4, 5, 7, 8, 9}) EXPECT_EQ(file->ring(level)->written(), 0u);
}

TEST_F(TraceTest, DescriptorIsCutAt255Characters) {
   Blinklog::TraceFile* file = openTraceFile("long.bl");
   testTrace.levelEnabledIs(3, true);
   Testing::TraceCapture capture;
// Macros, because adjacent literals join into one literal piece that goes into the descriptor as
// it stands; a string object of the same length would appear there only as %s.
#define TEN "0123456789"
#define HUNDRED TEN TEN TEN TEN TEN TEN TEN TEN TEN TEN
   KIV_TRACE(testTrace, 3, HUNDRED, 42, HUNDRED HUNDRED);
   // The full text has 18 + 100 + 2 + 200 = 320 characters, so the descriptor loses the last 65.
   const Kiv::String8 full = Kiv::String8("TraceTestFacility ") + HUNDRED "%s" HUNDRED HUNDRED;
#undef HUNDRED
#undef TEN
   ASSERT_EQ(file->msgDescCount(), 1u);
   EXPECT_EQ(file->msgDesc(1)->text(), full.substr(0, 255));
   // The text line is not cut.
   ASSERT_EQ(capture.lines().size(), 1u);
   // 100 + 2 + 200: the value 42 takes two characters and the facility name is not part of the
   // text.
   EXPECT_EQ(capture.lines()[0].text.size(), 302u);
}

// The signature counts as literal text, so the descriptor holds it in full, while the argument n
// becomes %s.
TEST_F(TraceTest, FunctionEntryTracesTheSignature) {
   struct Widget {
      static void handleThing(int n) { KIV_TRACE_ENTRY(testTrace, " n=", n); }
   };
   Blinklog::TraceFile* file = openTraceFile("entry.bl");
   testTrace.levelEnabledIs(8, true);
   Testing::TraceCapture capture;
   Widget::handleThing(5);
   ASSERT_EQ(capture.lines().size(), 1u);
   // Taken from the captured line, since compilers spell the signature of a local class's method
   // differently; only the part "handleThing(int)" is fixed here.
   const Kiv::String8 signature = capture.lines()[0].function;
   EXPECT_NE(signature.find("handleThing(int)"), std::string::npos) << signature;
   EXPECT_EQ(capture.lines()[0].text, signature + " n=5");
   EXPECT_EQ(capture.lines()[0].level, 8);
   EXPECT_EQ(file->msgDesc(1)->text(), "TraceTestFacility " + signature + " n=%s");
}

TEST_F(TraceTest, ClosingTheFileMakesStatementsRegisterAgain) {
   // One lambda, so that the same statement runs all three times; separate KIV_TRACE lines would
   // each register on their own and prove nothing.
   auto statement = [] { KIV_TRACE(testTrace, 1, "life cycle"); };
   openTraceFile("first.bl");
   statement();
   Blinklog::close();
   EXPECT_EQ(Blinklog::theTraceFile, nullptr);
   statement(); // no file: nothing to write, nothing registered

   Blinklog::TraceFile* second = openTraceFile("second.bl");
   statement();
   // Had the statement kept its registration from the first file, the second would have no
   // descriptor for its record. The ids start again at 1.
   ASSERT_EQ(second->msgDescCount(), 1u);
   EXPECT_EQ(second->msgDesc(1)->text(), "TraceTestFacility life cycle");
   EXPECT_EQ(second->ring(1)->records().size(), 1u);
}

TEST_F(TraceTest, TraceFileIsWrittenAndReadBack) {
   Kiv::String8 path = tempPath("readback.bl");
   // The ring size is passed as text and gives the number of records each level keeps.
   ASSERT_TRUE(Blinklog::initialize(path.c_str(), "4"));
   int line = 0;
   for (int i = 0; i < 6; ++i) {
      line = __LINE__ + 1;
      KIV_TRACE(testTrace, 2, "step ", i);
      advance(1.0);
   }
   // The clock moved once more after the last statement, so that statement's time is one second
   // back.
   Kiv::Seconds last = now() - 1.0;
   Blinklog::close();

   auto contents = Blinklog::readTraceFile(path);
   ASSERT_NE(contents, nullptr);
   EXPECT_EQ(contents->pid, U32(getpid()));
   ASSERT_EQ(contents->descs.size(), 1u);
   EXPECT_EQ(contents->descs[0].id, 1u);
   EXPECT_EQ(contents->descs[0].unit, __FILE__);
   EXPECT_EQ(contents->descs[0].line, line);
   EXPECT_EQ(contents->descs[0].text, "TraceTestFacility step %s");
   // The ring keeps the newest four of six, oldest first.
   const auto& ring = contents->rings[2];
   EXPECT_EQ(ring.capacity, 4u);
   // Counts all six writes, including the two records that were overwritten.
   EXPECT_EQ(ring.written, 6u);
   ASSERT_EQ(ring.records.size(), 4u);
   for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(ring.records[i].msgId, 1u);
      // If the first step ran at T, last is T + 5 and the records kept are T + 2 to T + 5: for i =
      // 0 this gives last - 3.
      EXPECT_EQ(ring.records[i].time, last - double(3 - i));
   }
   EXPECT_TRUE(contents->rings[0].records.empty());
   // A level that was never traced still has its ring, of the same size.
   EXPECT_EQ(contents->rings[0].capacity, 4u);

   // A truncated file is refused, not read past its end.
   FILE* f = fopen(path.c_str(), "r+");
   ASSERT_NE(f, nullptr);
   // Mode "r+" kept the contents, so what remains is the first 40 bytes of a real trace file.
   ASSERT_EQ(ftruncate(fileno(f), 40), 0);
   fclose(f);
   EXPECT_EQ(Blinklog::readTraceFile(path), nullptr);
   EXPECT_EQ(Blinklog::readTraceFile(tempPath("missing.bl")), nullptr);
}

TEST_F(TraceTest, TraceFileNaming) {
   // "%d" is the process id; a bare name goes into the trace directory.
   ASSERT_TRUE(Blinklog::initialize("TraceTest-%d.bl"));
   Kiv::String8 expected = Blinklog::directory() + Kiv::format("/TraceTest-%d.bl", int(getpid()));
   // This path did not come from tempPath(), so it has to be listed by hand to be deleted.
   paths_.push_back(expected);
   EXPECT_EQ(Blinklog::theTraceFile->path(), expected);
   EXPECT_EQ(access(expected.c_str(), F_OK), 0);

   // A file that cannot be created leaves no trace file; statements go on without one.
   EXPECT_FALSE(Blinklog::initialize("/nonexistent-dir/x.bl"));
   // The file opened above is not kept as a fallback: the failed call leaves the pointer null.
   EXPECT_EQ(Blinklog::theTraceFile, nullptr);
   KIV_TRACE(testTrace, 0, "still fine");
}

} // namespace
