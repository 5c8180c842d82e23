// The in-process state database: mount groups complete once, in order, and refuse what
// they cannot mount; the type registry builds what a mount names.
#include <gtest/gtest.h>

#include "agentbase/AgentBase.h"
#include "agentbase/Cell.h"
#include "kiv/TypeRegistry.h"
#include "kovra/Kovra.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"
#include "testing/PlatformFixture.h"

namespace {

// Mounts entities through groups handed out by an entity manager and checks when, how often and
// with what status the mounting agent hears back. RecordingMounter plays that agent: its
// completion callback counts calls and keeps the status and manager it was given. The fixture ties
// one such agent to a manager; a test then fills a group with doMount and closes it with doClose,
// and a non-blocking close also needs runPending before the callback comes. The tests at the end
// use the type registry and cell paths without completing a mount.
class RecordingMounter : public AgentBase::CAgent {
public:
   using AgentBase::CAgent::CAgent;
   void doMountsComplete(Kovra::MountStatus status,
                         const Kiv::Ptr<Kovra::EntityManager>& em) override {
      ++completions;
      lastStatus = status;
      lastManager = em;
   }
   int completions = 0;
   Kovra::MountStatus lastStatus = Kovra::mountPending_;
   Kiv::Ptr<Kovra::EntityManager> lastManager;
};

class KovraTest : public Testing::PlatformFixture {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      em = Kiv::make<Kovra::EntityManager>();
      agent = Kiv::make<RecordingMounter>("Stp");
      agent->entityManagerIs(em);
   }
   Kiv::Ptr<Kovra::EntityManager> em;
   Kiv::Ptr<RecordingMounter> agent;
};

TEST_F(KovraTest, NonBlockingCloseCompletesOnTheNextTurnWithEveryMountedEntity) {
   auto group = em->getMountGroup(agent.ptr());
   EXPECT_EQ(group, em->getMountGroup(agent.ptr())) << "one group per mounter";
   group->doMount({"stp/config", "Stp::Config", "r"});
   group->doMount({"stp/status", "Stp::Status", "w"});
   group->doClose(false, "", 0.0);
   EXPECT_EQ(agent->completions, 0) << "a non-blocking close returns before completion";
   am()->runPending();
   EXPECT_EQ(agent->completions, 1);
   EXPECT_EQ(agent->lastStatus, Kovra::mountSuccess());
   EXPECT_EQ(agent->lastManager, em);
   EXPECT_TRUE(em->entity<Stp::Config>("stp/config"));
   EXPECT_TRUE(em->entity<Stp::Status>("stp/status"));
   EXPECT_EQ(em->mountMode("stp/status"), "w");
   // Closing the finished group again must not schedule another callback, so the count is still 1
   // after one more turn.
   group->doClose(false, "", 0.0);
   am()->runPending();
   EXPECT_EQ(agent->completions, 1) << "a group completes once";
}

TEST_F(KovraTest, MountFindsWhatTheHostPublished) {
   auto published = Kiv::make<Stp::Config>("config");
   // Published before the mount, so the mount has to find this object. The last check compares
   // with the published pointer, and a new Stp::Config made at the path would fail it.
   em->entityIs("stp/config", published);
   auto group = em->getMountGroup(agent.ptr());
   group->doMount({"stp/config", "Stp::Config", "r"});
   group->doClose(true, "", 0.0);
   EXPECT_EQ(agent->completions, 1) << "a blocking close completes before it returns";
   EXPECT_EQ(em->getEntity("stp/config"), published);
}

TEST_F(KovraTest, GroupFailsOnTheFirstMountItCannotMake) {
   struct Case {
      const char* meaning;
      Kovra::Mount mount;
   };
   // Occupies the path with a Stp::Status, so that the last row, asking for a Stp::Config there,
   // is refused over the type.
   em->entityIs("stp/status", Kiv::make<Stp::Status>("status"));
   const Case cases[] = {
       {"unknown type", {"a/b", "No::Such", "r"}},
       {"unknown mode", {"a/b", "Stp::Config", "rw"}},
       {"empty mode", {"a/b", "Stp::Config", ""}},
       {"parent segment", {"a/../b", "Stp::Config", "r"}},
       {"empty segment", {"a//b", "Stp::Config", "r"}},
       {"empty path", {"", "Stp::Config", "r"}},
       {"control character", {"a/\nb", "Stp::Config", "r"}},
       {"another type at the path", {"stp/status", "Stp::Config", "r"}},
   };
   for (const Case& c : cases) {
      // Each row needs its own mounter: the manager keeps one group per mounter and a group
      // completes once, so a reused mounter would get the finished group back.
      auto mounter = Kiv::make<RecordingMounter>("m");
      mounter->entityManagerIs(em);
      auto group = em->getMountGroup(mounter.ptr());
      // A mount that works goes first, so the bad one is second and the failure reason must say
      // "mount 2".
      group->doMount({"ok/first", "Stp::Config", "r"});
      group->doMount(c.mount);
      group->doClose(true, "", 0.0);
      EXPECT_EQ(mounter->lastStatus, Kovra::mountFailure_) << c.meaning;
      EXPECT_NE(group->failureReason().find("mount 2"), std::string::npos)
          << c.meaning << ": " << group->failureReason();
   }
   EXPECT_TRUE(em->entity<Stp::Status>("stp/status")) << "a refused mount replaces nothing";
}

TEST_F(KovraTest, CompletionDueForAMounterThatWentAwayIsDropped) {
   auto group = em->getMountGroup(agent.ptr());
   group->doMount({"stp/config", "Stp::Config", "r"});
   group->doClose(false, "", 0.0);
   // Drops the fixture's reference after the completion is queued but before the turn that would
   // deliver it. The turn must get by without the agent, and the group then reports a null
   // mounter.
   agent = nullptr;
   am()->runPending();
   EXPECT_EQ(group->mounter(), nullptr);
}

TEST_F(KovraTest, TypeRegistryRefusesASecondRegistrationOfAName) {
   auto* registry = Kiv::typeRegistry();
   EXPECT_TRUE(registry->knows("Stp::Config"));
   // The rejected factory makes a Stp::Status on purpose: had it replaced the first one, newEntity
   // below would return the wrong type.
   EXPECT_FALSE(registry->typeIs("Stp::Config", [](const Kiv::Name& n) {
      return Kiv::Ptr<Kiv::Entity>(Kiv::make<Stp::Status>(n));
   }));
   EXPECT_STREQ(registry->newEntity("Stp::Config", "x")->fwkType(), "Stp::Config");
   EXPECT_EQ(registry->newEntity("No::Such", "x"), nullptr);
}

TEST_F(KovraTest, CellPathPrefixesTheCell) {
   // The cell id is set through a static call and outlives this test, so the old value is kept and
   // put back.
   U16 previous = Cell::cellId();
   Cell::cellIdIs(2);
   EXPECT_EQ(Cell::path("stage/boot/status", 0), "cell/2/stage/boot/status");
   Cell::cellIdIs(previous);
}

} // namespace
