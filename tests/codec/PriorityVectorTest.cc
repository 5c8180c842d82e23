// Priority-vector order in both directions, and per-tree BPDU information.
#include <gtest/gtest.h>

#include "RangeError.h"
#include "Stp/StpBpdu.h"

namespace {

using namespace Stp;

// Pins the order of spanning-tree priority vectors, the separate wide equality functions, and the
// defaults and text form of the information kept per MSTI. The comparison tests take base() or a
// default vector, change chosen components through the setters and compare the result with an
// unchanged one, so a failure points at the component that was touched. Text tests go out through
// valueToStrep and back through strepToValue, and malformed text goes through
// CodecTest::parseError, which hands back the error message for an exact match.
const Weln::EthAddr addrA(0x00, 0x00, 0x00, 0x00, 0x00, 0x0A);
const Weln::EthAddr addrB(0x00, 0x00, 0x00, 0x00, 0x00, 0x0B);

// Values leave room on both sides, so a row can make a component lower or higher. The two costs
// differ (100 and 200), and the designated bridge uses addrB so that addrA can beat it at equal
// priority.
PriorityVector base() {
   return PriorityVector(BridgeId(32768, 0, addrA), 100, BridgeId(32768, 0, addrA), 200,
                         BridgeId(32768, 0, addrB), PortId(128, 2));
}

TEST(PriorityVectorTest, FirstDifferingComponentDecidesBothWays) {
   // Each row makes vector1 better in one component and worse in every later one.
   struct Case {
      const char* meaning;
      // Lambdas without captures convert to this plain function pointer, so a row must not capture
      // anything.
      void (*better)(PriorityVector&);
   };
   const Case cases[] = {
       {"lower CIST root beats worse later components",
        [](PriorityVector& v) {
           // Priority 4096 beats 32768 although addrB is higher than addrA, so the priority has to
           // be weighed before the address.
           v.cistRootBridgeIdIs(BridgeId(4096, 0, addrB));
           v.extRootPathCostIs(999999);
           v.regionalRootBridgeIdIs(BridgeId(61440, 0, addrB));
           v.intRootPathCostIs(999999);
           v.bridgeIdIs(BridgeId(61440, 0, addrB));
           v.portIdIs(PortId(240, 4095));
        }},
       {"lower external root path cost",
        [](PriorityVector& v) {
           v.extRootPathCostIs(99);
           v.regionalRootBridgeIdIs(BridgeId(61440, 0, addrB));
           v.portIdIs(PortId(240, 4095));
        }},
       {"lower regional root",
        [](PriorityVector& v) {
           // Priority and system id already equal those in base(), so the default address has to
           // order below addrA for this row to win.
           v.regionalRootBridgeIdIs(BridgeId(32768, 0, Weln::EthAddr()));
           v.intRootPathCostIs(999999);
        }},
       {"lower internal root path cost",
        [](PriorityVector& v) {
           v.intRootPathCostIs(199);
           v.bridgeIdIs(BridgeId(61440, 0, addrB));
        }},
       {"lower designated bridge",
        [](PriorityVector& v) {
           // Same priority and system id as in base(); addrA against addrB decides, and the much
           // worse port must not be consulted.
           v.bridgeIdIs(BridgeId(32768, 0, addrA));
           v.portIdIs(PortId(240, 4095));
        }},
       {"lower designated port decides last",
        [](PriorityVector& v) { v.portIdIs(PortId(128, 1)); }},
   };
   for (const Case& c : cases) {
      PriorityVector vector1 = base();
      c.better(vector1);
      EXPECT_EQ(priorityVectorCmp(vector1, base()), vectorCmpBetter) << c.meaning;
      // Swapping the operands must mirror the answer. A comparison that skipped a component in one
      // direction would pass the line above and fail here.
      EXPECT_EQ(priorityVectorCmp(base(), vector1), vectorCmpWorse) << c.meaning;
      EXPECT_FALSE(priorityVectorEqual(vector1, base())) << c.meaning;
   }
}

// The wide equality of the repeated-BPDU path tells apart vectors that differ in any one
// byte of a bridge identifier, and times vectors that differ in any one field.
TEST(PriorityVectorTest, WideEqualityIsEquality) {
   const Weln::EthAddr firstByte(0x01, 0x00, 0x00, 0x00, 0x00, 0x0A);
   // Against a root of 32768, 0, addrA each entry changes one place: the priority (0x9000 against
   // 0x8000), the system id, the first address byte and the last one.
   const BridgeId differing[] = {BridgeId(36864, 0, addrA), BridgeId(32768, 1, addrA),
                                 BridgeId(32768, 0, firstByte), BridgeId(32768, 0, addrB)};
   EXPECT_TRUE(priorityVectorEqual(base(), base()));
   EXPECT_TRUE(priorityVectorEqual(PriorityVector(), PriorityVector()));
   for (const BridgeId& id : differing) {
      for (int component = 0; component < 3; ++component) {
         PriorityVector v = base();
         if (component == 0) v.cistRootBridgeIdIs(id);
         if (component == 1) v.regionalRootBridgeIdIs(id);
         if (component == 2) v.bridgeIdIs(id);
         // The expectation comes from operator== because one combination changes nothing: base()
         // already has 32768, 0, addrB as its designated bridge, so component 2 with the last
         // identifier must compare equal.
         EXPECT_EQ(priorityVectorEqual(v, base()), v == base()) << component << " " << id;
      }
   }
   PriorityVector port = base();
   // Priority goes from 128 to 144 while the number stays 2, so equality has to cover the priority
   // half of the port identifier too.
   port.portIdIs(PortId(144, 2));
   EXPECT_FALSE(priorityVectorEqual(port, base()));

   const TimesVector times(TimerVal(1, 0), TimerVal(20, 0), TimerVal(15, 0), TimerVal(2, 0), 20);
   EXPECT_TRUE(timesVectorEqual(times, times));
   // Each row changes one field of times. The first and fourth differ just in the fraction, so
   // comparing whole seconds would not be enough.
   const TimesVector other[] = {
       TimesVector(TimerVal(1, 1), TimerVal(20, 0), TimerVal(15, 0), TimerVal(2, 0), 20),
       TimesVector(TimerVal(1, 0), TimerVal(21, 0), TimerVal(15, 0), TimerVal(2, 0), 20),
       TimesVector(TimerVal(1, 0), TimerVal(20, 0), TimerVal(16, 0), TimerVal(2, 0), 20),
       TimesVector(TimerVal(1, 0), TimerVal(20, 0), TimerVal(15, 0), TimerVal(2, 9), 20),
       TimesVector(TimerVal(1, 0), TimerVal(20, 0), TimerVal(15, 0), TimerVal(2, 0), 19),
   };
   for (const TimesVector& t : other) EXPECT_FALSE(timesVectorEqual(t, times));
}

TEST(PriorityVectorTest, EqualOnlyWhenAllComponentsAre) {
   EXPECT_EQ(priorityVectorCmp(base(), base()), vectorCmpEqual);
   EXPECT_EQ(priorityVectorCmp(PriorityVector(), PriorityVector()), vectorCmpEqual);
   PriorityVector other = base();
   other.portIdIs(PortId(128, 3));
   EXPECT_NE(priorityVectorCmp(base(), other), vectorCmpEqual);
   // Fixes the numeric values of the results, so reordering the enumeration fails here even though
   // the comparisons by name would still pass.
   EXPECT_EQ(vectorCmpBetter, 0);
   EXPECT_EQ(vectorCmpWorse, 1);
   EXPECT_EQ(vectorCmpEqual, 2);
}

TEST(PriorityVectorTest, MstiVectorsDifferFromRegionalRootOn) {
   // MSTI vectors carry an all-zero CIST root and an external cost of 1.
   PriorityVector a, b;
   // The untouched components are equal defaults, so the regional root is the first difference.
   // 4096 wins over 8192 although its address is the higher one.
   a.regionalRootBridgeIdIs(BridgeId(4096, 5, addrB));
   b.regionalRootBridgeIdIs(BridgeId(8192, 5, addrA));
   EXPECT_EQ(priorityVectorCmp(a, b), vectorCmpBetter);
}

TEST(MstiBpduInfoTest, DefaultsAndEquality) {
   MstiBpduInfo a, b;
   EXPECT_EQ(a, b);
   // Costs start at 1 and not at 0, as a default PathCost does, while the hop count starts at 0.
   EXPECT_EQ(a.cistExtRootPathCost(), PathCost(1));
   EXPECT_EQ(a.intRootPathCost(), PathCost(1));
   EXPECT_EQ(a.remainingHops(), 0);
   EXPECT_TRUE(a.bridgeId().isZero());
   b.fwdDelayIs(TimerVal(15, 0));
   EXPECT_NE(a, b);
}

TEST(MstiBpduInfoTest, TextFormRoundTrips) {
   // Nearly every field gets a value of its own, so an attribute that is dropped or read into the
   // wrong field breaks the final equality.
   MstiBpduInfo info;
   info.mstiIdIs(BridgeSystemId(3));
   info.flagsIs(RstpBpduFlags(0x7C));
   info.bridgeIdIs(BridgeId(36864, 3, addrB));
   info.portIdIs(PortId(128, 9));
   info.cistRootBridgeIdIs(BridgeId(4096, 0, addrA));
   info.cistExtRootPathCostIs(20000);
   info.cistRegionalRootBridgeIdIs(BridgeId(8192, 0, addrA));
   info.intRootPathCostIs(2000);
   info.regionalRootBridgeIdIs(BridgeId(8192, 3, addrA));
   info.remainingHopsIs(18);
   info.messageAgeIs(TimerVal(1, 0));
   info.maxAgeIs(TimerVal(20, 0));
   info.helloTimeIs(TimerVal(2, 0));
   info.fwdDelayIs(TimerVal(15, 0));
   Kiv::String8 text = valueToStrep(info);
   // Flags 0x7C print as decimal 124. One-number types such as the instance id print bare, while
   // identifiers and times print as nested Value forms.
   EXPECT_TRUE(
       text.starts_with("Value('Stp::MstiBpduInfo', ** {'mstiId': 3, 'flags': 124, "
                        "'bridgeId': Value('Stp::BridgeId', ** {'priority': 36864, "))
       << text;
   EXPECT_NE(text.find("'remainingHops': 18, 'messageAge': Value('Stp::TimerVal'"),
             Kiv::String8::npos)
       << text;
   EXPECT_TRUE(
       text.ends_with("'fwdDelay': Value('Stp::TimerVal', ** {'seconds': 15, 'fraction': 0})})"))
       << text;
   EXPECT_EQ(strepToValue<MstiBpduInfo>(text), info);
}

TEST(MstiBpduInfoTest, ParsingStartsFromTheDefault) {
   // The hop count is not range checked but cut to 8 bits: 276 is 256 + 20, so 20 remains. The
   // identifiers below raise an error instead.
   MstiBpduInfo hops =
       strepToValue<MstiBpduInfo>("Value('Stp::MstiBpduInfo', ** {'remainingHops': 276})");
   MstiBpduInfo expected;
   expected.remainingHopsIs(20);
   EXPECT_EQ(hops, expected);
   EXPECT_EQ(hops.intRootPathCost(), PathCost(1));

   // Naming the instantiation gives a function pointer; each literal is converted to Kiv::String8
   // at the call.
   auto error = CodecTest::parseError<MstiBpduInfo>;
   EXPECT_EQ(error("Value('Stp::MstiBpduInfo', ** {"), "premature end of value type MstiBpduInfo");
   EXPECT_EQ(error("Value('Stp::MstiBpduInfo', ** {'ctorValue': 1})"),
             "MstiBpduInfo has no such attribute: ctorValue");
   // The identifier's own constructor raises this error, and the parser adds the name of the
   // attribute it was reading.
   EXPECT_EQ(error("Value('Stp::MstiBpduInfo', ** {'mstiId': 4096})"),
             "BridgeSystemId::value > 4095 not allowed (attribute 'mstiId')");
   // A time has to be written as a nested Value with seconds and fraction; a bare 20 is not taken
   // as seconds.
   EXPECT_EQ(error("Value('Stp::MstiBpduInfo', ** {'maxAge': 20})"),
             "expected \" Value\" (attribute 'maxAge')");
}

} // namespace
