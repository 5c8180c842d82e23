// Instance names and their parsing.
#include <gtest/gtest.h>

#include "RangeError.h"
#include "Stp/StpTopoNaming.h"
#include "model/StpValueTypes.h"
#include "testing/PlatformFixture.h"

namespace {

using namespace Stp;

// Checks the translation between instance names and numeric ids in both directions, including the
// names shown in the CLI. Failures come in two kinds that callers must tell apart: a number
// outside the VLAN range raises a range error, while a missing prefix or a number that reads as
// zero fails an assertion.
class TopoNamingTest : public Testing::PlatformFixture {};

TEST_F(TopoNamingTest, PvstNamesByPrefix) {
   // Only the case-sensitive prefix counts, so "Vl" passes without digits and a true result does
   // not promise a parsable VLAN id.
   for (const char* name : {"Vl10", "Vl", "Vlan10"}) EXPECT_TRUE(isPvstInstanceName(name)) << name;
   for (const char* name : {"vl10", "VL10", "Mst", "", "V"}) {
      EXPECT_FALSE(isPvstInstanceName(name)) << name;
   }
}

TEST_F(TopoNamingTest, VlanIdFromPvstName) {
   EXPECT_EQ(pvstInstanceNameToVlanId("Vl1"), Bridging::VlanId(1));
   EXPECT_EQ(pvstInstanceNameToVlanId("Vl4094"), Bridging::VlanId(4094));
   // Reading stops at the first character that is not a digit, so trailing text is ignored.
   EXPECT_EQ(pvstInstanceNameToVlanId("Vl10x"), Bridging::VlanId(10));
   EXPECT_EQ(prefixedInstanceNameToVlanId("Mst7", "Mst"), Bridging::VlanId(7));
   // The prefix is plain text, never a format.
   EXPECT_EQ(prefixedInstanceNameToVlanId("%d7", "%d"), Bridging::VlanId(7));
   // 65537 must not wrap to VLAN 1 on its way into 16 bits. Regression: 4294967297
   // wrapped to VLAN 1 through a 32-bit read.
   for (const char* name : {"Vl4095", "Vl65537", "Vl4294967297", "Vl99999999999999999999999"}) {
      EXPECT_EQ(CodecTest::rangeError([&] { pvstInstanceNameToVlanId(name); }),
                "VlanId::value < 1 or > 4094 not allowed")
          << name;
   }
}

TEST_F(TopoNamingTest, NamesThatBreakTheParseInvariantAssert) {
   // No digits and an explicit 0 both give zero, which the assertion catches before a VlanId is
   // built.
   for (const char* name : {"Vl", "Vl0"}) {
      try {
         pvstInstanceNameToVlanId(name);
         ADD_FAILURE() << name;
      } catch (const Kiv::AssertionFailure& e) {
         // The message begins with the asserted expression, so rewording that condition breaks
         // this match.
         EXPECT_TRUE(std::string(e.what()).starts_with("check && (vlanId != 0)")) << e.what();
      }
   }
   try {
      pvstInstanceNameToVlanId("Mst1");
      ADD_FAILURE();
   } catch (const Kiv::AssertionFailure& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("isPvstInstanceName( name )")) << e.what();
   }
}

TEST_F(TopoNamingTest, InstanceIdNames) {
   EXPECT_EQ(instanceIdToMstiName(0), "Cist");
   EXPECT_EQ(instanceIdToMstiName(7), "Mst7");
   EXPECT_EQ(instanceIdToMstiName(4094), "Mst4094");
   // Instance 0 is named Cist internally but appears as MST0 in the CLI.
   EXPECT_EQ(instanceIdToCliName("Cist", 0), "MST0");
   EXPECT_EQ(instanceIdToCliName("Mst7", 7), "MST7");
   EXPECT_EQ(instanceIdToCliName("Vl10", 10), "VL10");
   EXPECT_EQ(pvstInstanceName(Bridging::VlanId(10)), "Vl10");
}

} // namespace
