/*
 * Gives supervisor tests a set of fresh entities, a supervisor built over them, and short helpers
 * to write configuration and read back results. A test first calls supervisorIs, then writes
 * through the tree and port helpers, and reads status, hardware or the supervisor's own
 * collections. Everything shares the entities made in SetUp, so a write to the configuration
 * reaches whichever supervisor is attached at that moment. Helpers that enable something also run
 * the pending activities; the others leave that to the caller.
 */
#include "tests/supervisor/SupervisorFixture.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

#include "engine/MstiSm.h"
#include "model/StableFile.h"

namespace SupervisorTesting {

// No supervisor is built here: sm stays null until supervisorIs, so a test can prepare the
// entities beforehand.
void SupervisorFixture::SetUp() {
   PlatformFixture::SetUp();
   config = Kiv::make<Stp::Config>("config");
   status = Kiv::make<Stp::Status>("status");
   hw = Kiv::make<Stp::Hw>("hw");
   bpduguard = Kiv::make<Errdisable::CauseStatus>("bpduguard");
   portchannelguard = Kiv::make<Errdisable::CauseStatus>("portchannelguard");
   pamColl = Kiv::make<Interface::EthDevPamCollection>("pamColl");
   protoStatus = Kiv::make<Stp::ProtoStatus>("protoStatus");
   stableFiles = Kiv::make<Stp::StableFileController>("stableFiles");
   rux = Kiv::make<Stp::RuxState>("rux");
   brTopoConfig = Kiv::make<Bridging::Topology::Config>("brTopoConfig");
}

// Nothing the supervisor made outlives it: no supervisor, follower or reactor is left.
void SupervisorFixture::TearDown() {
   // Release comes first and pending work runs next, so the counts below are read only once the
   // queue has been run. The machine counts are static and cover every supervisor in the process,
   // so a derived fixture with a second one must release it before calling this.
   supervisorDel();
   settle();
   EXPECT_EQ(Stp::ProtocolSm::liveCount, 0u);
   EXPECT_EQ(Stp::FollowerCounts::stpiConfigSms, 0u);
   EXPECT_EQ(Stp::FollowerCounts::mstiConfigSms, 0u);
   EXPECT_EQ(Stp::FollowerCounts::mstiPortConfigSms, 0u);
   EXPECT_EQ(Stp::FollowerCounts::stpiStatusSms, 0u);
   EXPECT_EQ(Stp::FollowerCounts::mstiStatusSms, 0u);
   EXPECT_EQ(config->notifieeCount(), 0u);
   EXPECT_EQ(status->notifieeCount(), 0u);
   EXPECT_EQ(pamColl->notifieeCount(), 0u);
   // An empty path means the test never asked for a private directory. The checks above are
   // EXPECTs, so a wrong count still lets this restoration run.
   if (!privateStableFileDirectory_.empty()) {
      Stp::stableFileDirectoryIs(previousStableFileDirectory_);
      std::filesystem::remove_all(privateStableFileDirectory_);
      privateStableFileDirectory_.clear();
   }
   PlatformFixture::TearDown();
}

void SupervisorFixture::stableFileDirectoryIsPrivate() {
   // mkdtemp overwrites the X's in place, hence a writable array. On failure the member stays
   // empty and TearDown restores nothing. Call this once per test, since the directory in force is
   // what gets saved as the previous one.
   char pattern[] = "/tmp/stp-supervisor-test-XXXXXX";
   ASSERT_NE(mkdtemp(pattern), nullptr);
   privateStableFileDirectory_ = pattern;
   previousStableFileDirectory_ = Stp::stableFileDirectory();
   Stp::stableFileDirectoryIs(privateStableFileDirectory_);
}

// The returned pointer is borrowed from sm and ends with the next supervisorIs or supervisorDel.
Stp::ProtocolSm* SupervisorFixture::supervisorIs(Stp::SmRunMode mode) {
   supervisorDel();
   sm = Stp::protocolSmFactory(nullptr, mode, config, status, hw, bpduguard, portchannelguard,
                               pamColl, protoStatus, stableFiles, rux, brTopoConfig);
   return sm.ptr();
}

// As the agent shell releases it: notifications off, then the last reference.
void SupervisorFixture::supervisorDel() {
   // Makes a repeated release harmless, as when a test has already released the supervisor before
   // TearDown.
   if (!sm) return;
   sm->hasNotificationActiveIs(false);
   sm = nullptr;
}

Kiv::Ptr<Stp::MstiConfig> SupervisorFixture::treeIs(const std::string& stpi,
                                                    const std::string& msti, int id) {
   // The number follows a prefix of two characters for names starting with V and three otherwise:
   // "Vl10" gives 10, "Mst3" gives 3. Names without digits there give 0, so pass an id for them.
   if (id < 0) {
      id = msti == Stp::cistInstanceName ? 0 : std::atoi(msti.c_str() + (msti[0] == 'V' ? 2 : 3));
   }
   Kiv::Ptr<Stp::StpiConfig> set = config->stpiConfigIs(stpi);
   return set->mstiConfigIs(msti, Stp::InstanceId(id));
}

void SupervisorFixture::enabledIs(const std::string& stpi, const std::string& msti, bool enabled) {
   treeIs(stpi, msti)->enabledIs(enabled);
   settle();
}

// Nothing is settled here, so deferred notifications wait for a later settle. Call this before
// treePortIs, which expects the port to be in the instance set already.
Kiv::Ptr<Stp::StpiPortConfig> SupervisorFixture::portIs(const std::string& stpi,
                                                        const std::string& port, bool ieee,
                                                        bool pvst, U16 vlan, bool untagged) {
   config->portConfigIs(port);
   Kiv::Ptr<Stp::StpiPortConfig> spc = config->stpiConfigIs(stpi)->stpiPortConfigIs(port);
   spc->useIeeeBpdusIs(ieee);
   spc->usePvstBpdusIs(pvst);
   spc->vlanIdIs(Bridging::VlanIdOrNone(vlan));
   spc->untaggedIs(untagged);
   return spc;
}

void SupervisorFixture::treePortIs(const std::string& stpi, const std::string& msti,
                                   const std::string& port, bool enabled) {
   Kiv::Ptr<Stp::MstiConfig> t = treeIs(stpi, msti);
   Kiv::Ptr<Stp::MstiPortConfig> mpc = t->mstiPortConfigIs(port);
   // The same object is entered twice: under the tree by port name, and under the set's port by
   // instance id. Enabling comes last, when both paths already lead to it.
   config->stpiConfig(stpi)->stpiPortConfig(port)->mstiPortConfigIs(t->instanceId(), mpc);
   mpc->enabledIs(enabled);
   settle();
}

Kiv::Ptr<Stp::MstiSm> SupervisorFixture::tree(const std::string& stpi,
                                              const std::string& msti) const {
   return bridge(stpi) ? bridge(stpi)->mstiSm(msti) : nullptr;
}

Kiv::Ptr<Stp::MstiPortStatus> SupervisorFixture::treePortStatus(const std::string& stpi,
                                                                const std::string& msti,
                                                                const std::string& port) const {
   // A missing level yields null instead of a crash, so tests can assert that a status is absent.
   Kiv::Ptr<Stp::StpiStatus> s = status->stpiStatus(stpi);
   Kiv::Ptr<Stp::MstiStatus> m = s ? s->mstiStatus(msti) : nullptr;
   return m ? m->mstiPortStatus(port) : nullptr;
}

Kiv::Ptr<Stp::MstiPortHw> SupervisorFixture::treePortHw(const std::string& msti,
                                                        const std::string& port) const {
   Kiv::Ptr<Stp::MstiHw> m = hw->mstiHw(msti);
   return m ? m->mstiPortHw(port) : nullptr;
}

namespace {
// Copies the keys into a sorted set, so comparisons don't depend on iteration order.
template <class It> Names keysOf(It it) {
   Names names;
   for (; it; ++it) names.insert(std::string(it.key()));
   return names;
}
} // namespace

// These readers need a supervisor, except stpiStatuses, which reads the status entity and also
// works after supervisorDel.
Names SupervisorFixture::runningPvsti() const { return keysOf(sm->runningPvstiIterator()); }
Names SupervisorFixture::enabledPvsti() const { return keysOf(sm->enabledPvstiIterator()); }
Names SupervisorFixture::bridges() const { return keysOf(sm->mstSmIterator()); }
Names SupervisorFixture::stpiStatuses() const { return keysOf(status->stpiStatusIter()); }
Names SupervisorFixture::statusFollowers() const { return keysOf(sm->stpiStatusSmIterator()); }
Names SupervisorFixture::trees(const std::string& stpi) const {
   Kiv::Ptr<Stp::MstSm> bridge = sm->mstSm(stpi);
   // An absent bridge and a bridge without trees both give an empty set; check bridges() to tell
   // them apart.
   return bridge ? keysOf(bridge->mstiSmIterator()) : Names();
}

} // namespace SupervisorTesting
