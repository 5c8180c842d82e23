// Teardown: what a destroyed supervisor withdraws from the outside world, and the bulk
// deletions that empty its collections, each between its two level-1 traces.
#include <gtest/gtest.h>

#include <string>

#include "engine/MstPortSm.h"
#include "tests/supervisor/SupervisorFixture.h"
#include "weln/EthDevPam.h"

namespace SupervisorTesting {
namespace {

class TeardownTest : public SupervisorFixture {};

// Calls handleDestroyed directly while sm still holds the supervisor, so its effects can be read
// before the real release. Each pass builds its own supervisor and puts a new Et9 entry in the
// shared collection.
TEST_F(TeardownTest, DestroyedSupervisorClearsEveryPamAndPublishesNoneOnlyWhenActive) {
   for (Stp::SmRunMode mode : {Stp::smRunModeStandby, Stp::smRunModeActive}) {
      SCOPED_TRACE(mode);
      Kiv::Ptr<Weln::EthDevPam> unused = Kiv::make<Weln::EthDevPam>("Et9");
      pamColl->intfPamIs(Weln::IntfId("Et9"), unused);
      supervisorIs(mode);
      // Both values are set after the supervisor is built, so what is read later comes from the
      // teardown and not from start-up. Standby must leave runModePvst_ as it is, while active
      // must replace it with runModeNone_.
      unused->stpEnabledIs(true);
      protoStatus->runModeIs(Stp::ProtoStatus::runModePvst_);
      sm->handleDestroyed();
      EXPECT_EQ(sm->protocolRunMode(), Stp::ProtocolSm::protocolRunModeNone);
      EXPECT_FALSE(unused->stpEnabled()) << "also an interface without an interface machine";
      EXPECT_EQ(protoStatus->runMode(), mode == Stp::smRunModeActive
                                            ? Stp::ProtoStatus::runModeNone_
                                            : Stp::ProtoStatus::runModePvst_);
      supervisorDel();
   }
}

TEST_F(TeardownTest, BulkDeletionsOnEmptyCollectionsTraceBoth) {
   supervisorIs(Stp::smRunModeActive);
   const char* signatures[] = {
       "void Stp::ProtocolSm::doDeleteConfigSm()", "void Stp::ProtocolSm::doDeleteStatusSm()",
       "void Stp::ProtocolSm::doDeleteMstInfo()", "void Stp::ProtocolSm::doDeleteMstSm()",
       "void Stp::ProtocolSm::doDeletePortSm()"};
   // This first round runs before the capture starts, so the traced calls below find these
   // collections already emptied.
   sm->doDeleteConfigSm();
   sm->doDeleteStatusSm();
   Testing::TraceCapture traces("StpProto/1");
   sm->doDeleteConfigSm();
   sm->doDeleteStatusSm();
   sm->doDeleteMstInfo();
   sm->doDeleteMstSm();
   sm->doDeletePortSm();
   for (const char* signature : signatures) {
      SCOPED_TRACE(signature);
      EXPECT_EQ(traces.count(std::string(signature) + ": Done"), 1u);
      // The bare signature also matches its own "Done" line: one opening trace plus one closing
      // trace makes 2 for a single call.
      EXPECT_EQ(traces.count(signature), 2u);
   }
}

// The wipe's order: mirrors unlinked from their port machines first, then the
// followers, the bridge machines with their port machines, the interface machines.
TEST_F(TeardownTest, WipeLeavesEveryCollectionEmptyAndTheUsedPamsCleared) {
   supervisorIs(Stp::smRunModeActive);
   Kiv::Ptr<Weln::EthDevPam> pam = Kiv::make<Weln::EthDevPam>("Et1");
   pamColl->intfPamIs(Weln::IntfId("Et1"), pam);
   Kiv::Ptr<const Stp::PortConfig> portConfig = config->portConfigIs("Et1");
   Kiv::Ptr<const Stp::StpiPortConfig> stpiPortConfig =
       config->stpiConfigIs("Mst")->stpiPortConfigIs("Et1");
   Kiv::Ptr<Stp::StpiStatus> stpiStatus = status->stpiStatusIs("Mst");
   Kiv::Ptr<const Brel::TimerWheel> wheel = sm->timerWheel();
   // The machines are made by hand through the supervisor, with no tree enabled. The bridge and
   // interface machines come first because the port machine is created on the one and takes a
   // pointer to the other.
   Kiv::Ptr<Stp::MstSm> bridge = sm->mstSmIs(nullptr, Kiv::Name("Mst"), sm->smRunMode(), config,
                                             status, sm.ptr(), wheel, false);
   Kiv::Ptr<Stp::PortSm> portSm = sm->portSmIs(nullptr, sm->smRunMode(), wheel, "Et1", config,
                                               status, portConfig, bpduguard, portchannelguard);
   portSm->pamIs(pam);
   // Switched on here so that the false expected at the end can only come from the deletions.
   Stp::pamStpEnabledIs(pam, true);
   Kiv::Ptr<Stp::MstPortSm> port = bridge->mstPortSmIs(
       nullptr, "Et1", sm->smRunMode(), portConfig, Stp::newPortStatus(stpiStatus, "Et1", "br"),
       portSm.ptr(), Bridging::VlanIdOrNone(), stpiPortConfig, wheel, wheel, wheel, wheel, wheel,
       false);
   // Drops the test's own references, so these two locals don't keep the machines alive through
   // the deletions.
   bridge = nullptr;
   portSm = nullptr;
   sm->doDeleteMstInfo();
   sm->doDeleteConfigSm();
   sm->doDeleteMstSm();
   sm->doDeletePortSm();
   EXPECT_EQ(sm->mstInfos(), 0u);
   EXPECT_EQ(sm->stpiConfigSms(), 0u);
   EXPECT_EQ(sm->mstSms(), 0u);
   EXPECT_EQ(sm->portSms(), 0u);
   EXPECT_FALSE(pam->stpEnabled());
   // The test created this status itself, and emptying the supervisor's collections must not
   // remove it.
   EXPECT_TRUE(status->stpiStatus("Mst")) << "the status is the caller's to delete";
}

} // namespace
} // namespace SupervisorTesting
