// The model tables: enumeration texts, defaults that the agent depends on, type names,
// attribute ids and the hand-written operations.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpProtoStatus.h"
#include "model/StpStable.h"
#include "model/StpStatus.h"
#include "testing/PlatformFixture.h"

namespace {

using Role = Stp::MstiPortStatus::Role;

// Compares three text forms of each value: the plain string function, valueToStrep and the stream
// operator. A known value is quoted only by valueToStrep. A number without a name prints as the
// type with the number, such as Role(9), and has no quotes in any form.
TEST(ModelEnumTest, TextFormsNameTheValueAndNumberTheRest) {
   struct Case {
      Kiv::String8 plain, quoted, streamed;
      Kiv::String8 expectedPlain, expectedQuoted;
   };
   // Takes the value as auto so that one helper serves the different enumeration types, each
   // through its own stream operator.
   auto streamed = [](auto v) {
      std::ostringstream os;
      os << v;
      return Kiv::String8(os.str());
   };
   const Case cases[] = {
       {Stp::roleString(Stp::MstiPortStatus::root_), valueToStrep(Stp::MstiPortStatus::root_),
        streamed(Stp::MstiPortStatus::root_), "root_", "'root_'"},
       {Stp::roleString(Role(9)), valueToStrep(Role(9)), streamed(Role(9)), "Role(9)", "Role(9)"},
       {Stp::portStateString(Stp::forwarding_), valueToStrep(Stp::forwarding_),
        streamed(Stp::forwarding_), "forwarding_", "'forwarding_'"},
       {Stp::versionString(Stp::Version(7)), valueToStrep(Stp::Version(7)),
        streamed(Stp::Version(7)), "Version(7)", "Version(7)"},
       {Stp::infoStatusString(Stp::MstiPortStatus::infoMine_),
        valueToStrep(Stp::MstiPortStatus::infoMine_), streamed(Stp::MstiPortStatus::infoMine_),
        "infoMine_", "'infoMine_'"},
       {Stp::runModeString(Stp::ProtoStatus::runModeNone_),
        valueToStrep(Stp::ProtoStatus::runModeNone_), streamed(Stp::ProtoStatus::runModeNone_),
        "runModeNone_", "'runModeNone_'"},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(c.plain, c.expectedPlain);
      EXPECT_EQ(c.quoted, c.expectedQuoted);
      EXPECT_EQ(c.streamed, c.expectedPlain);
   }
}

TEST(ModelEnumTest, ParsesNamesQuotedNamesAndNumbers) {
   Role r{};
   Stp::valueFromStrep("'alternate_'", r);
   EXPECT_EQ(r, Stp::MstiPortStatus::alternate_);
   Stp::valueFromStrep("backup_", r);
   EXPECT_EQ(r, Stp::MstiPortStatus::backup_);
   // A number is accepted even when no Role has that value, so a code unknown to this table
   // survives being read.
   Stp::valueFromStrep("9", r);
   EXPECT_EQ(int(r), 9);
   // The refused texts are an empty one, a wrong name, an unclosed quote, a number past 8 bits, a
   // negative one and a number with a tail. 256 matters because cutting it to 8 bits would
   // silently give 0.
   for (const char* bad : {"", "rooty", "'root_", "256", "-1", "1x"}) {
      EXPECT_THROW(Stp::valueFromStrep(bad, r), Kiv::RangeException) << bad;
   }
}

// Pins the numeric codes, which the text tests would not notice changing: a value inserted in the
// middle of an enumeration shifts those after it. Codes are per enumeration, so infoReceived_ and
// guardRoot_ can both be 2.
TEST(ModelEnumTest, CodesAreTheOnesTheProtocolUses) {
   EXPECT_EQ(int(Stp::MstiPortStatus::disabled_), 0);
   EXPECT_EQ(int(Stp::MstiPortStatus::master_), 5);
   EXPECT_EQ(int(Stp::MstiPortStatus::infoReceived_), 2);
   EXPECT_EQ(int(Stp::MstiPortStatus::guardRoot_), 2);
   EXPECT_EQ(int(Stp::StpiPortStatus::checkingRstp_), 0);
   EXPECT_EQ(int(Stp::PortConfigBase::pointToPointForceFalse_), 2);
   EXPECT_EQ(int(Stp::pvstVersion_), 101);
   EXPECT_EQ(int(Stp::ProtoStatus::runModeNone_), 0);
   EXPECT_EQ(int(Interface::intfLoggingDefault_), 2);
}

TEST(ModelDefaultsTest, UnsetConfigurationReadsAsNotSet) {
   auto config = Kiv::make<Stp::Config>("config");
   auto port = config->portConfigIs("Ethernet1");
   // Each of these calls creates the child and returns it, so one chain builds the path from the
   // configuration down to a tree. The 2 passed here is what instanceId must read back.
   auto tree = config->stpiConfigIs("Mst")->mstiConfigIs("Mst2", 2);
   auto treePort = tree->mstiPortConfigIs("Ethernet1");
   EXPECT_EQ(port->extPathCost().value(), 0u);
   EXPECT_EQ(port->linkPathCost().value(), 0u);
   EXPECT_EQ(port->portPriority().value(), 128);
   EXPECT_EQ(treePort->intPathCost().value(), 0u);
   // The tree port's priority starts at 255 and the port's own at 128, while the three configured
   // costs start at 0. Code that tells set from unset by these values depends on each of them.
   EXPECT_EQ(treePort->portPriority().value(), 255);
   EXPECT_EQ(tree->bridgePriority().value(), 32768);
   EXPECT_EQ(tree->instanceId(), 2);
   EXPECT_FALSE(config->disabledVlan(Bridging::VlanId(10)));
   EXPECT_EQ(config->maxAge(), 20u);
   EXPECT_EQ(config->bridgeHelloTime(), 2000u);
   // Status path costs are value types whose default is 1.
   auto status = Kiv::make<Stp::MstiPortStatus>("Ethernet1", 0);
   EXPECT_EQ(status->operIntPathCost().value(), 1u);
   EXPECT_EQ(status->state(), Stp::discarding_);
}

TEST(ModelTypeTest, EveryEntityNamesItsType) {
   auto config = Kiv::make<Stp::Config>("config");
   auto status = Kiv::make<Stp::Status>("status");
   auto hw = Kiv::make<Stp::Hw>("hw");
   EXPECT_STREQ(config->fwkType(), "Stp::Config");
   EXPECT_STREQ(status->fwkType(), "Stp::Status");
   EXPECT_STREQ(hw->mstiHwIs("Cist")->mstiPortHwIs("Ethernet1")->fwkType(), "Stp::MstiPortHw");
   // Asks through a reference to the base class, so the name has to come from the object itself
   // and not from the type it is seen as.
   const Kiv::Entity& entity = *status->stpiStatusIs("Mst")->mstiStatusIs("Cist", 0);
   EXPECT_STREQ(entity.fwkType(), "Stp::MstiStatus");
}

// Deferred deliveries name the attribute by id, so ids must not repeat down a class
// hierarchy.
TEST(ModelTypeTest, AttributeIdsAreUniqueDownTheHierarchy) {
   std::set<Kiv::String8> names;
   Kiv::AttributeId id = 1;
   // Walks the ids upward from 1 until one has no name, so it relies on ids without gaps: a hole
   // would end the loop early. A name met twice makes the insert fail.
   for (; Stp::Config::attributeName(id); ++id) {
      EXPECT_TRUE(names.insert(Stp::Config::attributeName(id)).second)
          << Stp::Config::attributeName(id);
   }
   EXPECT_EQ(Stp::Config::attributeName(Stp::Config::maxAgeAttrId), Kiv::String8("maxAge"));
   EXPECT_EQ(Stp::Config::attributeName(Stp::Config::stpiConfigAttrId), Kiv::String8("stpiConfig"));
   EXPECT_EQ(Stp::Config::attributeName(Stp::Config::versionAttrId), Kiv::String8("version"));
   // The derived class must number on from where its base ends. If it started again from 1, a
   // deferred id could mean an attribute of either class.
   EXPECT_GT(Stp::Config::bridgeAddrAttrId, Stp::ConfigBase::maxPvstPerPortAttrId);
   // The id after the last attribute has no name, which is what stops the loop above.
   EXPECT_EQ(Stp::Config::attributeName(Stp::Config::counterUpdateRequestTimeAttrId + 1), nullptr);
}

class StatusOperationsTest : public Testing::PlatformFixture {};

TEST_F(StatusOperationsTest, RecentlyRestartedMeansLessThanTwoMinutesAgo) {
   auto status = Kiv::make<Stp::Status>("status");
   // Asked before a restart time is set: an unset time must not pass for a recent one.
   EXPECT_FALSE(status->recentlyRestarted()) << "a status never restarted";
   status->lastRestartIs(now());
   EXPECT_TRUE(status->recentlyRestarted());
   // 119.5 s after the restart still counts as recent. The next step reaches exactly 120 s and no
   // longer does, so the limit itself is outside.
   advance(119.5);
   EXPECT_TRUE(status->recentlyRestarted());
   advance(0.5);
   EXPECT_FALSE(status->recentlyRestarted());
}

TEST_F(StatusOperationsTest, StableFileControlsAreHeldAsTheirOwnClass) {
   // Overrides the hook in a local subclass, which the controller holds only as a
   // Stp::StableFileControl. The count reaches 1 only if the collection keeps this very object and
   // the call through the iterator arrives at the override.
   struct Control : Stp::StableFileControl {
      using StableFileControl::StableFileControl;
      void postCreateStableFile() override { ++created; }
      int created = 0;
   };
   auto controller = Kiv::make<Stp::StableFileController>("stableFileController");
   auto control = Kiv::make<Control>("plugin");
   controller->stableFileControlIs("plugin", control);
   for (auto it = controller->stableFileControlIter(); it; ++it) {
      it.value()->postCreateStableFile();
   }
   EXPECT_EQ(control->created, 1);
}

TEST(MstConfigSpecTest, TextFormReadsBack) {
   // The length is passed because the map contains zero bytes; read as a C string it would end at
   // the first byte and be empty. In the text form each byte becomes two hex digits, so 00 0a 00
   // 01 gives 000a0001.
   Stp::MstConfigSpec spec("region1", 3, Kiv::String8("\x00\x0a\x00\x01", 4));
   Kiv::String8 text = valueToStrep(spec);
   EXPECT_EQ(text,
             "Value('Stp::MstConfigSpec', ** {'regionName': 'region1', "
             "'revisionLevel': 3, 'vlanToInstanceMap': '000a0001'})");
   EXPECT_EQ(Stp::strepToValue<Stp::MstConfigSpec>(text), spec);
   // "zz" has the right length for one byte, so it must be refused for not being hex digits.
   EXPECT_THROW(Stp::strepToValue<Stp::MstConfigSpec>(
                    "Value('Stp::MstConfigSpec', ** {'vlanToInstanceMap': 'zz'})"),
                Kiv::RangeException);
}

} // namespace
