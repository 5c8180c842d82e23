// The agent as a host runs it: libstp.so opened with dlopen, the agent made by its
// exported factory, its mounts requested and completed through the state database, and
// what it built read back from the database. Active, standby, staged switchover and
// fast-upgrade starts; a start-up that cannot complete stops with a reason.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>

#include "agentbase/AgentBase.h"
#include "agentbase/Cell.h"
#include "blinklog/AgentTraceFile.h"
#include "blinklog/Blinklog.h"
#include "errdisable/CauseAgentSm.h"
#include "interface/CaptureEthDevPam.h"
#include "interface/EthDevPamManager.h"
#include "model/AgentStartup.h"
#include "model/InterfaceStatus.h"
#include "model/RuxStatus.h"
#include "model/Stage.h"
#include "model/StpConfig.h"
#include "model/StpProtoStatus.h"
#include "model/StpStatus.h"
#include "testing/Captures.h"
#include "testing/PlatformFixture.h"
#include "weln/BpfProgram.h"

namespace {

// Returns null both when the library cannot be opened and when it lacks the symbol; callers check
// the result.
AgentBase::AgentFactory loadFactory() {
   // Static, so the library is opened once and stays loaded for the life of the process, which
   // keeps the code of its objects in memory across tests. RTLD_NOW resolves the functions at
   // once, so an undefined symbol fails here and not in the middle of a test.
   static void* library = dlopen(STP_LIBSTP, RTLD_NOW | RTLD_GLOBAL);
   if (!library) return nullptr;
   return reinterpret_cast<AgentBase::AgentFactory>(dlsym(library, "agentFactory"));
}

// Unlike the in-process tests, these see the agent through its base interface and judge it by what
// it leaves in the database and by the count of cause machines started.
class AgentLoadTest : public Testing::PlatformFixture {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      setenv("BLINKLOG_DISABLE", "", 1);
      factory = loadFactory();
      ASSERT_NE(factory, nullptr) << dlerror();
      em = Kiv::make<Kovra::EntityManager>();
      redundancy = Kiv::make<Redundancy::RedundancyStatus>("redundancy");
      redundancyMgr = Kiv::make<Redundancy::Agent::RedundancyStatusManager>(redundancy);
      // Taken before an agent exists, so the tests compare differences and starts made by earlier
      // tests do not matter.
      causeStartsBefore = ErrdisableLib::causeAgentSmStarts();
   }
   void TearDown() override {
      // The agent goes first, while the platform and the environment it was started in are still
      // there.
      agent = nullptr;
      unsetenv("BLINKLOG_DISABLE");
      // Set by the trace file tests, which share this TearDown().
      unsetenv("BLINKLOGDIR");
      PlatformFixture::TearDown();
   }
   // Makes the agent as a host does and runs it until its mounts have completed.
   void startAgent(const char* name = "Stp") {
      agent = Kiv::adopt(factory(name));
      ASSERT_TRUE(agent);
      agent->entityManagerIs(em);
      agent->cellIdIs(Cell::cellId());
      // Cell id 1 gives "cell/1", the prefix of the cell's own paths.
      agent->cellPathIs(Kiv::format("cell/%u", unsigned(Cell::cellId())));
      agent->redundancyStatusIs(redundancy);
      agent->redundancyStatusMgrIs(redundancyMgr);
      agent->doInit();
      am()->runPending();
   }
   // Looks the entity up on each call instead of keeping it, because some tests replace the
   // database between rows. The result is null while nothing is mounted at the path.
   template <class T> Kiv::Ptr<T> at(const Kiv::String8& path) { return em->entity<T>(path); }
   Kiv::Ptr<Stp::Status> status() { return at<Stp::Status>("stp/status"); }
   Kiv::Ptr<Stp::ProtoStatus> protoStatus() { return at<Stp::ProtoStatus>("stp/protoStatus"); }
   // Takes the path from the agent, so it can be used only while there is one.
   Kiv::Ptr<Agent::StartupStatus> startupStatus() {
      return at<Agent::StartupStatus>(agent->cellPath() + "/agent/startupStatus/Stp");
   }
   Kiv::Ptr<Stage::AgentConfig> switchoverConfig() {
      return at<Stage::AgentConfig>(
          Kiv::format("cell/%u/stage/switchover/config/inputDir/Stp", unsigned(Cell::cellId())));
   }
   // Active as the creator makes it: the topology syncer registered and the two cause
   // machines started.
   bool active() {
      // The comparison is exact. A second change to active starts two more machines, which would
      // make the difference 4, so this holds for the first activation of a test.
      return status()->stableCounterSyncer("stpTopo") &&
             ErrdisableLib::causeAgentSmStarts() == causeStartsBefore + 2;
   }

   AgentBase::AgentFactory factory = nullptr;
   Kiv::Ptr<Kovra::EntityManager> em;
   Kiv::Ptr<Redundancy::RedundancyStatus> redundancy;
   Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager> redundancyMgr;
   AgentBase::CAgent::Ptr agent;
   U64 causeStartsBefore = 0;
};

TEST_F(AgentLoadTest, FactoryBuildsAnAgentThatMountsFifteenPathsInOrder) {
   agent = Kiv::adopt(factory("Stp"));
   EXPECT_STREQ(agent->fwkType(), "Stp::CAgent::Agent");
   EXPECT_STREQ(agent->attributeString(514), "blocking");
   EXPECT_STREQ(agent->attributeString(528), "handleStandbyMode");
   agent->entityManagerIs(em);
   // A fixed cell id lets the table below spell out its paths.
   agent->cellIdIs(1);
   agent->cellPathIs("cell/1");
   agent->redundancyStatusIs(redundancy);
   agent->redundancyStatusMgrIs(redundancyMgr);
   agent->doInit();
   // The agent's mounts are looked up by the agent itself. runPending() has not been called, so
   // the group is seen as requested and not yet completed.
   auto group = em->getMountGroup(agent.ptr());
   struct Row {
      const char* path;
      const char* type;
      const char* mode;
   };
   // Compared by position, so a mount added, removed or moved in the agent needs the same change
   // here.
   const Row rows[] = {
       {"stp/config", "Stp::Config", "r"},
       {"stp/status", "Stp::Status", "w"},
       {"stp/protoStatus", "Stp::ProtoStatus", "w"},
       {"interface/status/all", "Interface::AllIntfStatusDir", "r"},
       {"cell/1/interface/status/local", "Interface::AllIntfStatusLocalDir", "r"},
       {"bridging/topology/status", "Bridging::Topology::Status", "r"},
       {"interface/config/all", "Interface::AllIntfConfigDir", "r"},
       {"interface/errdisable/cause/bpduguard", "Errdisable::CauseStatus", "w"},
       {"interface/errdisable/cause/portchannelguard", "Errdisable::CauseStatus", "w"},
       {"stp/hw", "Stp::Hw", "w"},
       {"cell/1/stage/switchover/config/inputDir/Stp", "Stage::AgentConfig", "wcf"},
       {"rux/hardware/status", "Rux::RuxStatus", "r"},
       {"cell/1/stage/boot/status", "Stage::Status", "r"},
       {"cell/1/agent/startupStatus/Stp", "Agent::StartupStatus", "wf"},
       {"bridging/topology/config", "Bridging::Topology::Config", "r"},
   };
   // ASSERT, because the loop indexes mounts() by the table's size and would run past the end of a
   // shorter list.
   ASSERT_EQ(group->mounts().size(), std::size(rows));
   for (size_t i = 0; i < std::size(rows); ++i) {
      EXPECT_EQ(group->mounts()[i].path, rows[i].path) << "row " << i + 1;
      EXPECT_EQ(group->mounts()[i].typeName, rows[i].type) << "row " << i + 1;
      EXPECT_EQ(group->mounts()[i].mode, rows[i].mode) << "row " << i + 1;
   }
   EXPECT_TRUE(group->closed());
   // Closed without blocking, the group completes on a later turn of the loop, which is why the
   // status is still absent below.
   EXPECT_FALSE(group->closedBlocking());
   EXPECT_FALSE(status()) << "nothing is mounted before the group completes";
}

TEST_F(AgentLoadTest, ActiveStartBuildsAnActiveAgent) {
   redundancy->protocolIs(1);
   startAgent();
   EXPECT_EQ(agent->startupError(), "");
   EXPECT_TRUE(active());
   EXPECT_TRUE(startupStatus()->startupComplete()) << "not hitless: complete at once";
   EXPECT_NE(protoStatus()->runMode(), Stp::ProtoStatus::runModeNone_)
       << "an active supervisor publishes";
}

TEST_F(AgentLoadTest, StandbyStartFollowsAndBecomesActiveLater) {
   redundancy->protocolIs(3);
   redundancy->modeIs(Redundancy::modeStandby_);
   startAgent();
   EXPECT_EQ(agent->startupError(), "");
   EXPECT_FALSE(status()->stableCounterSyncer("stpTopo"));
   // No machine was started in standby, so the two that active() counts later must come from the
   // change of mode.
   EXPECT_EQ(ErrdisableLib::causeAgentSmStarts(), causeStartsBefore);
   EXPECT_EQ(protoStatus()->runMode(), Stp::ProtoStatus::runModeNone_)
       << "a standby supervisor never publishes";
   EXPECT_TRUE(redundancyMgr->kovraIndependent("TimeCriticalServices"));
   // Delivered inside the call; the loop is not run again before the checks.
   redundancy->modeIs(Redundancy::modeActive_);
   EXPECT_TRUE(active());
   EXPECT_NE(protoStatus()->runMode(), Stp::ProtoStatus::runModeNone_);
}

TEST_F(AgentLoadTest, StagedSwitchoverMarksEachStageAndEndsActive) {
   redundancy->protocolIs(3);
   redundancy->modeIs(Redundancy::modeStandby_);
   startAgent();
   redundancy->modeIs(Redundancy::modeSwitchover_);
   redundancy->switchoverStageIs("TimeCriticalServices", true);
   // ASSERT, as the next line goes through the pointer. The agent mounts this configuration and
   // creates the stage's entry when the stage is reached.
   ASSERT_TRUE(switchoverConfig()->eventConfig("TimeCriticalServices"));
   EXPECT_TRUE(switchoverConfig()->eventConfig("TimeCriticalServices")->complete("default"));
   EXPECT_FALSE(status()->stableCounterSyncer("stpTopo")) << "still standby";
   redundancy->switchoverStageIs("CriticalServices", true);
   EXPECT_TRUE(switchoverConfig()->eventConfig("CriticalServices")->complete("default"));
   EXPECT_TRUE(active());
   EXPECT_NE(protoStatus()->runMode(), Stp::ProtoStatus::runModeNone_);
}

// Only the flag together with state 1 gives start-up mode 2, hitless; the other rows give 1. A
// hitless start is reported complete when a boot stage completes, the others as soon as they have
// started.
TEST_F(AgentLoadTest, HitlessStartWaitsForABootStageOthersCompleteAtOnce) {
   struct Case {
      const char* meaning;
      bool ruxEnabled;
      U32 ruxState;
      U32 startupMode;
   };
   const Case cases[] = {
       {"flag clear, state 1: hitfull", false, 1, 1},
       {"flag set, state 1: hitless", true, 1, 2},
       {"flag set, state 0: hitfull", true, 0, 1},
       {"flag set, state 2: hitfull", true, 2, 1},
   };
   for (const Case& c : cases) {
      // A new database for each row, so the statuses left by the previous agent cannot satisfy the
      // checks of this one.
      em = Kiv::make<Kovra::EntityManager>();
      auto rux = Kiv::make<Rux::RuxStatus>("status");
      rux->ruxEnabledIs(c.ruxEnabled);
      rux->ruxStateIs(c.ruxState);
      em->entityIs("rux/hardware/status", rux);
      auto boot = Kiv::make<Stage::Status>("status");
      // Entered before the start, so the agent mounts this very object and the test can complete a
      // stage through its own pointer.
      em->entityIs(Cell::path("stage/boot/status", 0), boot);
      redundancy->protocolIs(1);
      startAgent();
      ASSERT_EQ(agent->startupError(), "") << c.meaning;
      EXPECT_EQ(startupStatus()->startupMode(), c.startupMode) << c.meaning;
      bool hitless = c.startupMode == 2;
      EXPECT_EQ(startupStatus()->startupComplete(), !hitless) << c.meaning;
      // In the hitless row this is what completes the start-up. In the others it was complete
      // already and has to stay so.
      boot->instStatusIs("boot")->completeIs(true);
      EXPECT_TRUE(startupStatus()->startupComplete()) << c.meaning;
      // Released at the end of the row, while the database it worked on is still there.
      agent = nullptr;
   }
}

TEST_F(AgentLoadTest, AMountThatFailsStopsTheStartUpWithAReason) {
   // The path is taken by an object of another type, so the mount cannot be satisfied. The reason
   // has to name the path, and no cause machine may have been started.
   em->entityIs("stp/config", Kiv::make<Stp::Status>("config")); // the wrong type
   startAgent();
   EXPECT_NE(agent->startupError().find("stp/config"), std::string::npos) << agent->startupError();
   EXPECT_EQ(ErrdisableLib::causeAgentSmStarts(), causeStartsBefore);
}

TEST_F(AgentLoadTest, AMissingRedundancyStatusStopsTheStartUp) {
   // The manager made in SetUp() is still passed on, so the missing status alone has to stop the
   // start-up.
   redundancy = nullptr;
   startAgent();
   EXPECT_NE(agent->startupError(), "");
}

// Sends the trace files to a directory of its own, so that what is listed there comes from the
// agent under test.
class AgentTraceFileLoadTest : public AgentLoadTest {
protected:
   void SetUp() override {
      AgentLoadTest::SetUp();
      // An array and not a pointer to a literal, because mkdtemp() writes the chosen name over the
      // X characters.
      char pattern[] = "/tmp/agent-load-trace-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir = pattern;
      Blinklog::agentTraceDirectoryIs(dir);
   }
   void TearDown() override {
      // The file is closed before its directory is removed, and the trace directory is put back so
      // that later tests do not write to a path that is gone.
      Blinklog::close();
      Blinklog::agentTraceDirectoryIs(Blinklog::directory());
      std::filesystem::remove_all(dir.c_str());
      AgentLoadTest::TearDown();
   }
   // The order of a directory listing is unspecified. That does no harm here, as each row expects
   // one file at most.
   std::vector<Kiv::String8> files() const {
      std::vector<Kiv::String8> names;
      for (const auto& e : std::filesystem::directory_iterator(dir.c_str()))
         names.push_back(e.path().filename().string());
      return names;
   }
   Kiv::String8 dir;
};

TEST_F(AgentTraceFileLoadTest, TraceFileFollowsTheEnvironment) {
   struct Case {
      const char* meaning;
      const char* disable; // null: unset
      const char* blinklogDir;
      const char* agentName;
      Kiv::String8 expected; // empty: no file
   };
   const Kiv::String8 pid = Kiv::format("%d", int(getpid()));
   // With process id 4711 the second row expects "Stp-4711.bl". Setting BLINKLOGDIR takes the
   // number out of the name.
   const Case cases[] = {
       {"disabled, even empty", "", nullptr, "Stp", ""},
       {"no BLINKLOGDIR: the process id goes in", nullptr, nullptr, "Stp", "Stp-" + pid + ".bl"},
       {"BLINKLOGDIR set: no process id", nullptr, "/anywhere", "Stp", "Stp.bl"},
       {"another agent name", nullptr, "/anywhere", "Stp2", "Stp2.bl"},
       {"a name with a format is refused", nullptr, nullptr, "Stp%n", ""},
   };
   for (const Case& c : cases) {
      // Emptied and made again under the same path, so the trace directory stays valid and a file
      // from the previous row cannot be mistaken for this one's.
      std::filesystem::remove_all(dir.c_str());
      std::filesystem::create_directory(dir.c_str());
      // Null and the empty string are different cases: null removes the variable that SetUp() has
      // set, while the empty string sets it and still disables the file.
      if (c.disable) setenv("BLINKLOG_DISABLE", c.disable, 1);
      else unsetenv("BLINKLOG_DISABLE");
      // The file is still expected in the test's own directory and not under /anywhere; here the
      // variable affects the name alone.
      if (c.blinklogDir) setenv("BLINKLOGDIR", c.blinklogDir, 1);
      else unsetenv("BLINKLOGDIR");
      redundancy->protocolIs(1);
      em = Kiv::make<Kovra::EntityManager>();
      startAgent(c.agentName);
      // Ends this row's file before the listing, so that the next row opens one under its own
      // name.
      Blinklog::close();
      std::vector<Kiv::String8> expected;
      if (!c.expected.empty()) expected.push_back(c.expected);
      EXPECT_EQ(files(), expected) << c.meaning;
      // A trace file that is disabled or refused must not hold up the start: the mount count is
      // the same in every row.
      EXPECT_EQ(em->getMountGroup(agent.ptr())->mounts().size(), 15u)
          << c.meaning << ": mounts as always";
      agent = nullptr;
   }
}

} // namespace

// Two agents from the one library, each in its own state database.
class TwoAgentsTest : public Testing::PlatformFixture {
protected:
   // The manager is built from the redundancy status, so it has to be declared after it: the
   // initialisers run in the order of declaration.
   struct Switch {
      Kiv::Ptr<Kovra::EntityManager> em = Kiv::make<Kovra::EntityManager>();
      Kiv::Ptr<Redundancy::RedundancyStatus> redundancy =
          Kiv::make<Redundancy::RedundancyStatus>("redundancy");
      Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager> mgr =
          Kiv::make<Redundancy::Agent::RedundancyStatusManager>(redundancy);
      AgentBase::CAgent::Ptr agent;
      Kiv::Ptr<Stp::Status> status() const { return em->entity<Stp::Status>("stp/status"); }
      Kiv::Ptr<Stp::ProtoStatus> protoStatus() const {
         return em->entity<Stp::ProtoStatus>("stp/protoStatus");
      }
      // Null while the Mst set or its Cist has not been published. The status itself must be
      // mounted, so this is for use after start().
      Kiv::Ptr<Stp::MstiStatus> cist() const {
         auto set = status()->stpiStatus("Mst");
         return set ? set->mstiStatus("Cist") : nullptr;
      }
   };
   void SetUp() override {
      PlatformFixture::SetUp();
      setenv("BLINKLOG_DISABLE", "", 1);
   }
   void TearDown() override {
      // Both agents go before the platform they share.
      a.agent = nullptr;
      b.agent = nullptr;
      unsetenv("BLINKLOG_DISABLE");
      PlatformFixture::TearDown();
   }
   // With a device, the agent's one interface "Ethernet1" runs in the CIST on it.
   void start(Switch& s, U8 lastAddressByte, const char* device = nullptr) {
      auto config = Kiv::make<Stp::Config>("config");
      // The argument is the last byte of the bridge address, 02:00:00:00:00:01 for 1, and so
      // settles which of two otherwise equal bridges has the lower identifier.
      config->bridgeAddrIs(Weln::EthAddr(0x02, 0, 0, 0, 0, lastAddressByte));
      config->stpiConfigIs("Mst")->mstiConfigIs("Cist", Stp::InstanceId(0))->enabledIs(true);
      s.em->entityIs("stp/config", config);
      // Comes after the configuration has been entered, because wire() fetches it from the
      // database, and before the agent exists, so that the agent finds the port at its start.
      if (device) wire(s, device);
      auto factory = loadFactory();
      ASSERT_NE(factory, nullptr);
      s.agent = Kiv::adopt(factory("Stp"));
      s.agent->entityManagerIs(s.em);
      s.agent->redundancyStatusIs(s.redundancy);
      s.agent->redundancyStatusMgrIs(s.mgr);
      s.agent->doInit();
      am()->runPending();
      ASSERT_EQ(s.agent->startupError(), "");
   }
   Switch a, b;

private:
   // One interface in the CIST of `s`, with the host's device name `device`.
   void wire(Switch& s, const char* device) {
      auto config = s.em->entity<Stp::Config>("stp/config");
      config->portConfigIs("Ethernet1");
      auto spc = config->stpiConfigIs("Mst")->stpiPortConfigIs("Ethernet1");
      auto cist = config->stpiConfig("Mst")->mstiConfig("Cist");
      auto mpc = cist->mstiPortConfigIs("Ethernet1");
      // The same port configuration is now reachable in two ways: from the Cist by interface name
      // and from the set's port by instance number.
      spc->mstiPortConfigIs(Stp::InstanceId(0), mpc);
      mpc->enabledIs(true);
      auto local = Kiv::make<Interface::AllIntfStatusLocalDir>("local");
      // The device name is what the packet access factory later receives, and by which the wired
      // test tells the two ends apart.
      local->intfStatusIs(Weln::IntfId("Ethernet1"))->deviceNameIs(device);
      s.em->entityIs(Cell::path("interface/status/local", 0), local);
   }

public:
   // Null as long as either the Cist or its port status is missing.
   Kiv::Ptr<Stp::MstiPortStatus> port(const Switch& s) const {
      auto cist = s.cist();
      return cist ? cist->mstiPortStatus("Ethernet1") : nullptr;
   }
};

TEST_F(TwoAgentsTest, OneOverriddenPublishesNoneTheOtherSwitchesOverWithoutATopologyChange) {
   // a is active through another protocol, while b runs protocol 3 and can therefore be switched
   // over later in the test.
   a.redundancy->protocolIs(1);
   b.redundancy->protocolIs(3);
   b.redundancy->modeIs(Redundancy::modeActive_);
   start(a, 1);
   start(b, 2);
   ASSERT_TRUE(a.cist());
   ASSERT_TRUE(b.cist());
   EXPECT_EQ(a.protoStatus()->runMode(), Stp::ProtoStatus::runModeMstp_);
   EXPECT_EQ(b.protoStatus()->runMode(), Stp::ProtoStatus::runModeMstp_);

   Testing::LogCapture logs;
   // The name is set before the count: the change of the count is what the agent follows, and the
   // message it then logs contains the name.
   a.status()->overriddenByIs("mlag");
   a.status()->overrideCountIs(1);
   EXPECT_EQ(a.protoStatus()->runMode(), Stp::ProtoStatus::runModeNone_);
   EXPECT_EQ(a.protoStatus()->overrideCount(), 1u);
   ASSERT_NE(logs.last("SPANTREE_OVERRIDE"), nullptr);
   EXPECT_EQ(logs.last("SPANTREE_OVERRIDE")->text,
             "Spanning tree is disabled, port state is controlled by mlag.");
   EXPECT_EQ(b.protoStatus()->runMode(), Stp::ProtoStatus::runModeMstp_)
       << "the other agent is untouched";

   // b goes to standby and back through a staged switchover; its tree stays as it was.
   const U32 tcnBefore = b.cist()->tcnCount();
   // Held by value, as the status it is compared with is published again in between.
   const Stp::BridgeId rootBefore = b.cist()->designatedRoot();
   // Standby withdraws the run mode. The two stages below bring it back, and the tree found then
   // has to have the same root and the same count of topology changes.
   b.redundancy->modeIs(Redundancy::modeStandby_);
   EXPECT_EQ(b.protoStatus()->runMode(), Stp::ProtoStatus::runModeNone_);
   b.redundancy->modeIs(Redundancy::modeSwitchover_);
   b.redundancy->switchoverStageIs("TimeCriticalServices", true);
   b.redundancy->switchoverStageIs("CriticalServices", true);
   EXPECT_EQ(b.protoStatus()->runMode(), Stp::ProtoStatus::runModeMstp_);
   ASSERT_TRUE(b.cist());
   EXPECT_EQ(b.cist()->tcnCount(), tcnBefore) << "no topology change";
   EXPECT_EQ(b.cist()->designatedRoot(), rootBefore);
   // The capture has been running since before the override, so b's way through standby must not
   // have logged one of its own.
   EXPECT_EQ(logs.count("SPANTREE_OVERRIDE"), 1u);
}

// A wire between two agents' packet accesses: a frame sent on one end arrives at the other
// on a later turn of the loop, if the end's capture filter passes it, as a socket would.
class WirePam : public Interface::CaptureEthDevPam {
public:
   using CaptureEthDevPam::CaptureEthDevPam;
   ~WirePam() override {
      if (turn_) {
         // The turn is a counted object that can outlive this one. Cutting its back pointer and
         // disarming its timer keeps a late call from reaching a destroyed packet access.
         turn_->pamIs(nullptr);
         turn_->timeMinIs(Kiv::infiniteSeconds);
      }
      // The ends know each other by plain pointers, so the one that goes first has to clear the
      // link in the other; frames sent afterwards are dropped.
      if (peer_) peer_->peer_ = nullptr;
   }
   static void connect(WirePam* a, WirePam* b) {
      a->peer_ = b;
      b->peer_ = a;
   }
   // Gives out one frame per call and null when there is none. If more are waiting it arms another
   // turn, so three queued frames are announced in three turns even if the reader takes one each
   // time.
   Weln::Pkt::Ptr rxPkt() override {
      if (rx_.empty()) return nullptr;
      Weln::Pkt::Ptr pkt = rx_.front();
      rx_.pop_front();
      if (!rx_.empty()) armTurn();
      return pkt;
   }
   // Without a peer, or with a null packet, nothing is sent, like a cable with its other end
   // unplugged.
   void txPktIs(const Weln::Pkt::Ptr& pkt) override {
      if (pkt && peer_) peer_->deliver(pkt);
   }

private:
   class Turn : public Kiv::Clock::NotifieeConst {
   public:
      explicit Turn(WirePam* pam) : pam_(pam) {
         // The clock is set before the registration, so that the turn has something to be
         // registered with.
         notifierIs(Kiv::Ptr<const Kiv::Clock>(Kiv::activityManager()->clock()));
         isRegisteredNotifieeIs(true);
      }
      ~Turn() override { isRegisteredNotifieeIs(false); }
      void pamIs(WirePam* pam) { pam_ = pam; }
      void onTime() override {
         // Raising the count tells the reader that a frame can be taken. The queue is looked at
         // again because it may have been emptied since the turn was armed.
         if (pam_ && !pam_->rx_.empty()) pam_->readableCountInc();
      }

   private:
      WirePam* pam_;
   };
   void deliver(const Weln::Pkt::Ptr& pkt) {
      // Runs on the receiving end and so applies that end's own filter. A result of 0 drops the
      // frame; any other lets it through whole, without a cut.
      if (Weln::bpfRun(settings().filter, pkt->data(), pkt->len()) == 0) return;
      rx_.push_back(pkt);
      armTurn();
   }
   void armTurn() {
      if (!turn_) turn_ = Kiv::adopt(new Turn(this));
      // Infinity means not armed, so frames arriving before the turn share one wake-up. Arming for
      // the present time leaves the delivery to the loop; calling the reader from here would run
      // one agent inside the other's send.
      if (turn_->timeMin() == Kiv::infiniteSeconds) turn_->timeMinIs(Kiv::now());
   }
   // Not owned; connect() sets it and the destructor of either end clears it.
   WirePam* peer_ = nullptr;
   std::deque<Weln::Pkt::Ptr> rx_;
   Kiv::Ptr<Turn> turn_;
};

class WiredAgentsTest : public TwoAgentsTest {
protected:
   void SetUp() override {
      TwoAgentsTest::SetUp();
      // Has to be installed before an agent starts, since the packet accesses are made through it
      // once the agents run.
      Interface::ethDevPamFactoryIs([this](const Weln::IntfId& id, const Kiv::String8& device,
                                           const Interface::EthCaptureSettings& settings) {
         auto pam = Kiv::make<WirePam>(id, device, settings);
         ends_[device] = pam.ptr();
         // The first end made finds no partner and stays unconnected; making the second joins
         // them, whichever agent comes first.
         if (ends_.count("a-et1") && ends_.count("b-et1"))
            WirePam::connect(ends_["a-et1"], ends_["b-et1"]);
         return Kiv::Ptr<Interface::CaptureEthDevPam>(pam);
      });
   }
   void TearDown() override {
      // The factory captures this fixture, so it is withdrawn before the fixture goes.
      Interface::ethDevPamFactoryIs(nullptr);
      TwoAgentsTest::TearDown();
   }
   std::map<Kiv::String8, WirePam*> ends_;
};

TEST_F(WiredAgentsTest, TwoAgentsOnOneWireAgreeOnTheLowerBridgeAsRoot) {
   // a (02:..:01) --- b (02:..:02)
   a.redundancy->protocolIs(1);
   b.redundancy->protocolIs(1);
   start(a, 1, "a-et1");
   start(b, 2, "b-et1");
   // ASSERT, because the condition below goes through both pointers each time it is evaluated.
   ASSERT_TRUE(port(a));
   ASSERT_TRUE(port(b));
   // Runs the loop until both ports forward, with a limit of 60 seconds. One port alone is not
   // enough, as the roles below need both bridges to have settled.
   EXPECT_TRUE(am()->advanceUntil(
       [&] { return port(a)->state() == Stp::forwarding_ && port(b)->state() == Stp::forwarding_; },
       60.0));
   EXPECT_EQ(a.cist()->designatedRoot(), b.cist()->designatedRoot()) << "one root";
   // a has the lower address and becomes root, so its port is designated and b reaches the root
   // through its own.
   EXPECT_EQ(port(a)->role(), Stp::MstiPortStatus::designated_);
   EXPECT_EQ(port(b)->role(), Stp::MstiPortStatus::root_);
}
