// The machines one at a time: re-pointing inputs, the collections and work lists, timers,
// instability forwarding and the edge cases of their factories and teardown.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "engine/MachineName.h"
#include "flush/FdbFlushCodef.h"
#include "tests/engine/EngineFixture.h"

namespace EngineTesting {
namespace {

using Handlers = std::vector<Kiv::String8>;
using Stp::MstiPortSm;
using Stp::MstPortSm;

// Gives its tests a bridge with the CIST and Mst1 over two ports, hence four tree ports. The
// capture starts after the bridge is up, so the handlers run by the set-up are not in it.
class EngineMachineTest : public EngineFixture {
protected:
   void SetUp() override {
      EngineFixture::SetUp();
      bridgeIs({1}, {"Ethernet1", "Ethernet2"});
      capture = std::make_unique<Testing::TraceCapture>(handlerTraceSettings);
   }
   Handlers ran() const { return handlersRun(*capture); }
   // Has the same clock and settings as the fixture's wheel but is another object, so pointing a
   // timer at it counts as a change of input.
   Kiv::Ptr<Brel::TimerWheel> newWheel() const {
      return Kiv::make<Brel::TimerWheel>(nullptr, Kiv::Ptr<const Kiv::Clock>(am()->clock()), 50,
                                         2000, false, 1024);
   }

   std::unique_ptr<Testing::TraceCapture> capture;
};

// Each row points one input at a new object and expects the exact handlers in their exact order,
// repeats included. The rows share one bridge and are not undone, so a row starts from the inputs
// its predecessors left; moving or inserting one can change what later rows see.
TEST_F(EngineMachineTest, RePointingAnInputRunsItsHandlersOnceInDeclarationOrder) {
   MstiPortSm* sm = treePort(1, "Ethernet1");
   MstPortSm* pm = port("Ethernet1");
   // One extra wheel is enough for all the timer rows, since each of them moves a different timer
   // from the fixture's wheel to this one.
   Kiv::Ptr<Brel::TimerWheel> other = newWheel();
   struct Case {
      const char* input;
      // Called from the loop, not while the table is built, so that its handlers fall between the
      // clearing of the capture and the comparison.
      std::function<void()> rePoint;
      Handlers expected;
   };
   // clang-format off
   const std::vector<Case> cases = {
       {"MstiPortSm portConfig",
        [&] { sm->portConfigIs(Kiv::make<Stp::PortConfig>("Ethernet1")); },
        // An admin edge change works out the guard; the costs of a configuration with
        // none set recompute (and keep the cost in use) and reselect.
        {"MstiPortSm::handleAdminEdgePortIntfConfig", "MstiPortSm::handleGuardIntfConfig",
         "MstiPortSm::handleGuardIntfConfig",
         "MstiPortSm::handleBridgeAssuranceIntfConfig", "MstiPortSm::handlePortPriority",
         "MstiPortSm::handleExtPathCost", "MstiPortSm::handleIntPathCost",
         "MstiPortSm::updateIntPathCostWithoutEpoch", "MstiPortSm::handleAlsoOutOfSyncAttrs",
         "MstiPortSm::handleLinkPathCost", "MstiPortSm::updateIntPathCostWithoutEpoch",
         "MstiPortSm::handleAlsoOutOfSyncAttrs"}},
       {"MstiPortSm stpiPortConfig",
        [&] { sm->stpiPortConfigIs(Kiv::make<Stp::StpiPortConfig>("Ethernet1")); },
        {"MstiPortSm::handleExtPathCost", "MstiPortSm::handleIntPathCost",
         "MstiPortSm::updateIntPathCostWithoutEpoch", "MstiPortSm::handleAlsoOutOfSyncAttrs"}},
       {"MstiPortSm portStatus",
        [&] { sm->portStatusIs(Kiv::make<Stp::StpiPortStatus>("Ethernet1", now())); },
        {"MstiPortSm::handleMstPvstBorderIncon", "MstiPortSm::handleBridgeAssuranceIntfConfig"}},
       {"MstiPortSm mstiPortConfig",
        [&] { sm->mstiPortConfigIs(Kiv::make<Stp::MstiPortConfig>("Ethernet1")); },
        {"MstiPortSm::handlePortPriority", "MstiPortSm::handleIntPathCost",
         "MstiPortSm::updateIntPathCostWithoutEpoch", "MstiPortSm::handleAlsoOutOfSyncAttrs"}},
       {"MstiPortSm mstiPortStatus",
        [&] { sm->mstiPortStatusIs(Kiv::make<Stp::MstiPortStatus>("Ethernet1", 0)); },
        {"MstiPortSm::handleReRoot", "MstiPortSm::handleSynced",
         "MstiPortSm::handleAlsoOutOfSyncAttrs", "MstiPortSm::handleGuardIntfStatus",
         "MstiPortSm::handleLoopGuardInconsistent", "MstiPortSm::handleRootGuardInconsistent",
         "MstiPortSm::handleBridgeAssuranceInconsistent",
         "MstiPortSm::handleBridgeAssuranceIntfStatus"}},
       {"MstiPortSm mstiPortHw", [&] { sm->mstiPortHwIs(Kiv::make<Stp::MstiPortHw>("Ethernet1")); },
        {"MstiPortSm::handleMstiPortHwPortState"}},
       {"MstiPortSm stpConfig, handled by nothing",
        [&] { sm->stpConfigIs(Kiv::make<Stp::Config>("other")); }, {}},
       {"MstiPortSm fdbFlushIn, handled by nothing",
        [&] { sm->fdbFlushInIs(Kiv::make<Stp::FdbFlushIn>("Ethernet1")); }, {}},
       {"MstiPortSm rrWhile", [&] { sm->rrWhileIs(other); }, {"MstiPortSm::handleRrWhile"}},
       {"MstiPortSm tcWhile", [&] { sm->tcWhileIs(other); }, {"MstiPortSm::handleTcWhile"}},
       {"MstiPortSm fdWhile", [&] { sm->fdWhileIs(other); }, {"MstiPortSm::handleFdWhile"}},
       {"MstiPortSm rbWhile", [&] { sm->rbWhileIs(other); }, {"MstiPortSm::handleRbWhile"}},
       {"MstiPortSm rcvdInfoWhile", [&] { sm->rcvdInfoWhileIs(other); },
        {"MstiPortSm::handleRcvdInfoWhile"}},
       {"MstiPortSm rootGuardInfoWhile", [&] { sm->rootGuardInfoWhileIs(other); },
        {"MstiPortSm::handleRootGuardInfoWhile"}},
       {"MstiPortSm bridgeAssuranceTimer", [&] { sm->bridgeAssuranceTimerIs(other); },
        {"MstiPortSm::handleBridgeAssuranceTimer"}},
       {"MstPortSm portConfig", [&] { pm->portConfigIs(Kiv::make<Stp::PortConfig>("Ethernet1")); },
        {"MstPortSm::handleMcheckVer", "MstPortSm::handleAdminPointToPoint",
         "MstPortSm::handleAutoEdge"}},
       {"MstPortSm portStatus",
        [&] { pm->portStatusIs(Kiv::make<Stp::StpiPortStatus>("Ethernet1", now())); },
        {"MstPortSm::handleHelloWhenRequest", "MstPortSm::handleMstpRegionPvstBorder"}},
       {"MstPortSm edgeDelayWhile", [&] { pm->edgeDelayWhileIs(other); },
        {"MstPortSm::handleEdgeDelayWhile"}},
       {"MstPortSm helloWhen", [&] { pm->helloWhenIs(other); }, {"MstPortSm::handleHelloWhen"}},
       {"MstPortSm mDelayWhile", [&] { pm->mDelayWhileIs(other); },
        {"MstPortSm::handleMDelayWhile"}},
       {"MstPortSm mstPvstBorderInconWhile", [&] { pm->mstPvstBorderInconWhileIs(other); },
        {"MstPortSm::handleMstPvstBorderInconWhile"}},
       {"MstPortSm mstPvstTxTimer", [&] { pm->mstPvstTxTimerIs(other); },
        {"MstPortSm::doMstPvstTx"}},
       {"MstiSm mstiConfig", [&] { tree(1)->mstiConfigIs(Kiv::make<Stp::MstiConfig>("Mst1", 1)); },
        {"MstiSm::handleMstiConfigBridgePriority"}},
       {"MstSm config", [&] { mstSm()->configIs(Kiv::make<Stp::Config>("other")); },
        // The global guard defaults reach every tree port (two trees of two ports).
        {"MstSm::handleConfigMaxAge", "MstSm::handleConfigBridgeHelloTime",
         "MstSm::handleConfigBridgeForwardDelay", "MstSm::handleConfigTxHoldCount",
         "MstSm::handleLoopGuardConfig", "MstiPortSm::handleGuardIntfConfig",
         "MstiPortSm::handleGuardIntfConfig", "MstiPortSm::handleGuardIntfConfig",
         "MstiPortSm::handleGuardIntfConfig", "MstSm::handleBridgeAssuranceConfig",
         "MstiPortSm::handleBridgeAssuranceIntfConfig",
         "MstiPortSm::handleBridgeAssuranceIntfConfig",
         "MstiPortSm::handleBridgeAssuranceIntfConfig",
         "MstiPortSm::handleBridgeAssuranceIntfConfig"}},
   };
   // clang-format on
   for (const Case& c : cases) {
      SCOPED_TRACE(c.input);
      // Without this, a row would also be charged with the handlers of the rows before it.
      capture->clear();
      c.rePoint();
      EXPECT_EQ(ran(), c.expected);
   }
}

// Walks one input through its cases: the same object is kept, another object replaces it, null
// drops it, and an object given after null is attached. Reactor counts show who is watching, and
// writes to synced show who is called.
TEST_F(EngineMachineTest, AnInputIsKeptLeftDroppedOrAttachedByItsSetter) {
   MstiPortSm* sm = treePort(1, "Ethernet1");
   Kiv::Ptr<Stp::MstiPortStatus> first = mstiPortStatus(1, "Ethernet1");
   Kiv::Ptr<Stp::MstiPortStatus> second = Kiv::make<Stp::MstiPortStatus>("Ethernet1", 0);

   sm->mstiPortStatusIs(first);
   EXPECT_TRUE(ran().empty()) << "the input it already watches";

   sm->mstiPortStatusIs(second);
   EXPECT_EQ(sm->mstiPortStatus(), second);
   // A count of 0 shows that the old reactor is gone and not merely silent; the writes below check
   // the same thing through the handlers.
   EXPECT_EQ(first->notifieeCount(), 0u);
   EXPECT_EQ(second->notifieeCount(), 1u);
   // Replacing the input has itself run the status handlers, so they are cleared before the single
   // write is judged.
   capture->clear();
   first->syncedIs(true);
   EXPECT_TRUE(ran().empty());
   second->syncedIs(true);
   EXPECT_EQ(ran(), (Handlers{"MstiPortSm::handleSynced"}));

   capture->clear();
   sm->mstiPortStatusIs(nullptr);
   EXPECT_EQ(sm->mstiPortStatus(), nullptr);
   EXPECT_EQ(second->notifieeCount(), 0u);
   // Dropping an input that is already gone is allowed, and deleting it then returns null.
   sm->mstiPortStatusIs(nullptr);
   EXPECT_EQ(sm->mstiPortStatusDel(), nullptr);
   second->syncedIs(false);
   EXPECT_TRUE(ran().empty());

   // A new reactor is attached without running a handler.
   sm->mstiPortStatusIs(first);
   EXPECT_TRUE(ran().empty());
   EXPECT_EQ(sm->mstiPortStatusDel(), first);
   EXPECT_EQ(first->notifieeCount(), 0u);

   // On a machine marked for deletion a new input is marked at once and calls nobody.
   sm->kivDoZombieReactors(true);
   sm->mstiPortStatusIs(second);
   EXPECT_EQ(second->notifieeCount(), 0u);
   // The writes to this object go true, false, true, false, so each is a real change and silence
   // can be put down to the missing reactor.
   second->syncedIs(true);
   EXPECT_TRUE(ran().empty());
   // Taking the mark away revives the reactor for the input set meanwhile: the count goes from 0
   // to 1 without the input being set again.
   sm->kivDoZombieReactors(false);
   EXPECT_EQ(second->notifieeCount(), 1u);
   second->syncedIs(false);
   EXPECT_EQ(ran(), (Handlers{"MstiPortSm::handleSynced"}));
}

TEST_F(EngineMachineTest, AnUnchangedSwitchOrActivityIsNotPassedOn) {
   Stp::MstSm* bridge = mstSm();
   MstPortSm* pm = port("Ethernet1");
   pm->hasNotificationActiveIs(false);
   // The bridge is already active, so this is no change and does not reach the port that was
   // switched off by hand one line above. Passing it on regardless would switch the port back on.
   bridge->hasNotificationActiveIs(true);
   EXPECT_FALSE(pm->hasNotificationActive());
   // The port machine's own reactor is gone while it is inactive, leaving one for the CIST's tree
   // port and one for Mst1's.
   EXPECT_EQ(portConfig("Ethernet1")->notifieeCount(), 2u) << "the two tree ports' reactors";

   auto elsewhere = Kiv::make<Kiv::ActivityConfig>();
   bridge->kivFwkActivityIs(elsewhere);
   // Unlike the notification switch, the activity stays with the machine it is set on, which is
   // why the port still has none.
   EXPECT_EQ(bridge->kivFwkActivity(), elsewhere);
   EXPECT_EQ(pm->kivFwkActivity(), nullptr) << "child machines keep their activity";
   bridge->kivFwkActivityIs(elsewhere);
   EXPECT_EQ(bridge->kivFwkActivity(), elsewhere);
}

// The bridge gets its mode through the factory and the port through its setter. In both, repeating
// the present mode runs nothing.
TEST_F(EngineMachineTest, ARunModeIsAppliedOnlyWhenItChanges) {
   capture->clear();
   mstSmIs();
   port("Ethernet1")->smRunModeIs(runMode);
   EXPECT_TRUE(ran().empty());
   runMode = Stp::smRunModeStandby;
   mstSmIs();
   port("Ethernet1")->smRunModeIs(runMode);
   // There is one port entry although the bridge has two ports: the bridge's change does not run
   // the ports' handlers, and the entry comes from the direct call on Ethernet1. The words after
   // each handler's name are the trace text that handlersRun keeps.
   EXPECT_EQ(ran(), (Handlers{"MstSm::handleRunMode SmRunMode is smRunModeStandby",
                              "MstPortSm::handleRunMode stableInit 0"}));
}

TEST_F(EngineMachineTest, ATreeFactoryReplacesTheConfigurationAndAcceptsAnotherStableInit) {
   Stp::MstSm* bridge = mstSm();
   Stp::MstiSm* t = tree(1);
   Kiv::Ptr<Stp::MstiConfig> configured = mstiConfig(1);
   capture->clear();
   // Asking for an existing tree with the opposite stableInit returns the same machine and runs
   // nothing, where a bridge machine asked for with another wheel throws.
   EXPECT_EQ(bridge
                 ->mstiSmIs(nullptr, "Mst1", mstiStatus(1), configured, hw->mstiHw("Mst1"), false,
                            !stableInit)
                 .ptr(),
             t);
   EXPECT_TRUE(ran().empty());

   // A null configuration drops the reactor.
   bridge->mstiSmIs(nullptr, "Mst1", mstiStatus(1), nullptr, hw->mstiHw("Mst1"), false, stableInit);
   EXPECT_EQ(t->mstiConfig(), nullptr);
   EXPECT_EQ(configured->notifieeCount(), 0u);
   // Written while nobody watches, so this change goes unheard. Attaching the configuration again
   // below does not make up for it.
   configured->bridgePriorityIs(Stp::BridgePriority(4096));
   EXPECT_TRUE(ran().empty());

   // Attached again, it runs nothing until the priority changes.
   t->mstiConfigIs(configured);
   EXPECT_TRUE(ran().empty());
   // Differs from the 4096 written while detached, so it is a true change and the new reactor has
   // to hear it.
   configured->bridgePriorityIs(Stp::BridgePriority(8192));
   EXPECT_EQ(ran(), (Handlers{"MstiSm::handleMstiConfigBridgePriority"}));

   // Deleting an unknown tree returns null and leaves the count at 2, the CIST and Mst1.
   EXPECT_EQ(bridge->mstiSmDel("Mst7"), nullptr);
   EXPECT_EQ(bridge->mstiSms(), 2u);
}

TEST_F(EngineMachineTest, ABridgeMachineWithoutConfigurationWatchesNothing) {
   // A collection separate from the fixture's bridges, so "Vl10" stays out of the way of mstSm()
   // and bridgeDel().
   Stp::MstSmBogon bogon;
   // An active bridge machine finds its instance status made before it.
   status->stpiStatusIs("Vl10");
   Stp::MstSm* bare =
       bogon.mstSmIs(nullptr, "Vl10", runMode, nullptr, status, supervisor.ptr(), nullptr, false)
           .ptr();
   EXPECT_EQ(bare->config(), nullptr);
   EXPECT_EQ(bare->unstableTimeCheckClock(), nullptr);
   EXPECT_TRUE(bare->initialized());
   EXPECT_EQ(bogon.mstSm("Vl10").ptr(), bare);
   // The same arguments, nulls included, find the machine already made. The calls after this
   // change one constructor argument each and are refused.
   EXPECT_EQ(
       bogon.mstSmIs(nullptr, "Vl10", runMode, nullptr, status, supervisor.ptr(), nullptr, false)
           .ptr(),
       bare);
   try {
      bogon.mstSmIs(nullptr, "Vl10", runMode, nullptr, status, supervisor.ptr(), wheel, false);
      FAIL() << "a different wheel";
   } catch (const Kiv::NameInUseException& e) {
      // The expected text is put together at run time because it contains the wheel's address,
      // which differs from run to run.
      EXPECT_EQ(Kiv::String8(e.what()),
                "Reinstantiating the pointer interface where constructor parameter attribute "
                "_unstableTimeCheckClock has a different value of " +
                    Kiv::valueToStrep(static_cast<const void*>(wheel.ptr())) +
                    " than the current value of null not allowed");
   }
   Stp::ProtocolSm otherSupervisor;
   EXPECT_THROW(
       bogon.mstSmIs(nullptr, "Vl10", runMode, nullptr, status, &otherSupervisor, nullptr, false),
       Kiv::NameInUseException);
   capture->clear();
   // Both bridges could hear this if the bare one watched the configuration; a count of 1 shows
   // that it does not.
   config->maxAgeIs(33);
   Handlers run = ran();
   EXPECT_EQ(std::count(run.begin(), run.end(), "MstSm::handleConfigMaxAge"), 1)
       << "only the fixture's bridge hears it";
}

// The machines of one name (a port's, in every tree) share one copy of it, which goes
// with the last of them; a tree-port machine and a port machine bear it like any other.
TEST_F(EngineMachineTest, MachinesOfOneNameShareItUntilTheLastGoes) {
   // The fixture's machines already keep some names, so the counts below are taken relative to
   // this one.
   const size_t before = Stp::MachineName::keptCount();
   {
      Stp::MachineName a("Ethernet9"), b(Kiv::String8("Ethernet9"));
      const Stp::MachineName copy(a);
      Stp::MachineName other("Ethernet10");
      // Addresses are compared, not text, because two separate copies of "Ethernet9" would also be
      // equal as strings.
      EXPECT_EQ(&a.get(), &b.get());
      EXPECT_EQ(&copy.get(), &a.get());
      EXPECT_EQ(a.get(), "Ethernet9");
      EXPECT_EQ(other.get(), "Ethernet10");
      // Four objects bear two different names: a, b and copy count once together, and other counts
      // once.
      EXPECT_EQ(Stp::MachineName::keptCount(), before + 2);
   }
   EXPECT_EQ(Stp::MachineName::keptCount(), before);
   // The port's tree port in each tree and its port machine.
   const Kiv::String8& kept = treePort(1, "Ethernet1")->name();
   EXPECT_EQ(kept, "Ethernet1");
   EXPECT_EQ(&treePort(0, "Ethernet1")->name(), &kept);
   EXPECT_EQ(&treePort(1, "Ethernet1")->mstPortSm()->name(), &kept);
   EXPECT_NE(&treePort(1, "Ethernet2")->name(), &kept);
}

// A work list is keyed by name. Adding a name twice keeps one entry, setting it to null removes
// it, and setting null for a name not listed adds nothing. Removal by machine returns a bool,
// removal by name returns the machine or null.
TEST_F(EngineMachineTest, WorkListsAddAndRemoveByName) {
   Stp::MstiSm* t = tree(1);
   Kiv::Ptr<MstiPortSm> a = treePort(1, "Ethernet1");
   Kiv::Ptr<MstiPortSm> b = treePort(1, "Ethernet2");
   t->reRootPortIs("Ethernet1", a);
   t->reRootPortIs("Ethernet1", a);
   EXPECT_EQ(t->reRootPorts(), 1u);
   t->reRootPortIs("Ethernet2", b);
   EXPECT_EQ(t->reRootPort("Ethernet2"), b);
   EXPECT_TRUE(t->reRootPortListed(a.ptr()));
   t->reRootPortIs("Ethernet1", nullptr);
   EXPECT_EQ(t->reRootPorts(), 1u);
   EXPECT_FALSE(t->reRootPortListed(a.ptr()));
   // Only Ethernet2 is still listed here, since Ethernet1 was taken out by the null above, so the
   // list ends up empty.
   EXPECT_TRUE(t->reRootPortDel(b.ptr()));
   EXPECT_EQ(t->reRootPorts(), 0u);
   t->reRootPortIs("Ethernet2", nullptr);
   EXPECT_EQ(t->reRootPorts(), 0u);
   EXPECT_EQ(t->outOfDatePortDel("Ethernet1"), nullptr);
   t->outOfSyncPortIs("Ethernet2", b);
   EXPECT_EQ(t->outOfSyncPortDel("Ethernet2"), b);
   EXPECT_EQ(mstSm()->outOfDatePortDel("Ethernet1"), nullptr);
   // The bridge lists whole trees the same way. Mst1 is still listed when the test ends, so
   // TearDown also has to delete a tree in that state.
   mstSm()->outOfDateMstiIs("Mst1", tree(1));
   EXPECT_EQ(mstSm()->outOfDateMsti("Mst1").ptr(), tree(1));
}

// The answer is true when no port except the one asked about is listed. With only A listed, A gets
// true because it is itself the entry, while B gets false because of A.
TEST_F(EngineMachineTest, NoOtherReRootPortLooksAtTheTreesReRootList) {
   Stp::MstiSm* t = tree(1);
   MstiPortSm* a = treePort(1, "Ethernet1");
   MstiPortSm* b = treePort(1, "Ethernet2");
   struct Case {
      const char* meaning;
      std::vector<MstiPortSm*> listed;
      bool forA;
      bool forB;
   };
   const std::vector<Case> cases = {
       {"none listed", {}, true, true},
       {"only A listed", {a}, true, false},
       {"A and B listed", {a, b}, false, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.meaning);
      // Empties the list so that a row starts from its own ports and not from those of the row
      // before.
      t->reRootPortDelAll();
      for (MstiPortSm* sm : c.listed) t->reRootPortIs(sm->name(), Kiv::Ptr<MstiPortSm>(sm));
      EXPECT_EQ(t->noOtherReRootPort(a), c.forA);
      EXPECT_EQ(t->noOtherReRootPort(b), c.forB);
   }
}

// A port machine reaches its tree ports through a CIST slot, a collection by name and one sorted
// by id. Each is changed separately, so code that removes a tree port has to clear every place it
// was entered, as treePortDel does.
TEST_F(EngineMachineTest, PortCollectionsAreUpdatedOneByOne) {
   MstPortSm* pm = port("Ethernet1");
   Kiv::Ptr<MstiPortSm> mst1 = treePort(1, "Ethernet1");
   EXPECT_EQ(pm->mstiPortSmDel("Mst1"), mst1);
   EXPECT_EQ(pm->sortedMstiPortSm(1), mst1) << "the twin is its own collection";
   EXPECT_EQ(pm->mstiPortSmDel("Mst1"), nullptr);
   pm->cistMstiPortSmIs(nullptr);
   // The CIST's tree port is in neither collection: by name there was just Mst1, now removed, and
   // by id Mst1 is still there, which gives 0 and 1.
   EXPECT_EQ(pm->mstiPortSms(), 0u);
   EXPECT_EQ(pm->sortedMstiPortSms(), 1u);
   EXPECT_EQ(tree(1)->mstiPortSm("Ethernet1"), mst1) << "the tree still holds it";
}

// Makes the port machine directly, since portIs would also create a port status and this test
// needs a machine that has none. The port joins no tree.
TEST_F(EngineMachineTest, ANewPortMachineStartsAtItsInitialValues) {
   Kiv::Ptr<Stp::PortConfig> pc = config->portConfigIs("Ethernet9");
   Kiv::Ptr<Stp::StpiPortConfig> spc = stpiConfig()->stpiPortConfigIs("Ethernet9");
   MstPortSm* pm = mstSm()
                       ->mstPortSmIs(nullptr, "Ethernet9", runMode, pc, nullptr, nullptr, 0, spc,
                                     wheel, wheel, wheel, wheel, wheel, stableInit)
                       .ptr();
   EXPECT_TRUE(pm->initialized());
   EXPECT_EQ(mstSm()->mstPortSm("Ethernet9").ptr(), pm);
   EXPECT_EQ(pm->portStatus(), nullptr);
   // None of the port's five timers may be armed merely by creating the machine.
   for (auto state : {pm->edgeDelayWhileState(), pm->helloWhenState(), pm->mDelayWhileState(),
                      pm->mstPvstBorderInconWhileState(), pm->mstPvstTxTimerState()}) {
      EXPECT_EQ(state, MstPortSm::timerDisabled);
   }
   EXPECT_EQ(pm->txCount(), 0u);
   EXPECT_EQ(pm->lastTxTime(), 0.0);
   EXPECT_FALSE(pm->newInfo());
   EXPECT_FALSE(pm->outOfDate());
   EXPECT_FALSE(pm->mstPvstSchedTcn());
   EXPECT_EQ(pm->mstPvstTxBurstSz(), 125u);
   EXPECT_EQ(pm->mstPvstTxBurstDurationMax(), 0.0);
   EXPECT_EQ(pm->mstPvstTxBurstGap(), 0.01);
   EXPECT_EQ(pm->initHelloTime(), 0.01);
   EXPECT_TRUE(pm->vidBookmark().isNone());
   EXPECT_EQ(pm->counters(), Stp::PortCounters());
   EXPECT_EQ(pm->cistMstiPortSm(), nullptr);
   EXPECT_EQ(pm->cistMstiPortInfo(), nullptr);
   // The sizes are unsigned, so a sum of 0 shows at one stroke that all four collections are
   // empty.
   EXPECT_EQ(pm->mstiPortSms() + pm->sortedMstiPortSms() + pm->mstiPortInfos() +
                 pm->sortedMstiPortInfos(),
             0u);
   EXPECT_EQ(pm->configMaxAge(), 20.0);

   // Its status bound later: the reactor is made and runs the status handlers once, so the
   // port catches up with the status it is given.
   capture->clear();
   // The first attachment runs handlers here, whereas a tree port given its mstiPortStatus after
   // null runs none. The two setters are not interchangeable in this respect.
   pm->portStatusIs(stpiStatus()->stpiPortStatusIs("Ethernet9", now()));
   EXPECT_EQ(ran(), (Handlers{"MstPortSm::handleHelloWhenRequest",
                              "MstPortSm::handleMstpRegionPvstBorder"}));
}

// The CIST has no per-tree port configuration and so reports the fallbacks, priority 255 and cost
// 0. Mst1 has one and reports what it holds.
TEST_F(EngineMachineTest, TreePortValuesComeFromItsTreesConfigurationOrTheirDefaults) {
   MstiPortSm* cist = treePort(0, "Ethernet1");
   MstiPortSm* mst1 = treePort(1, "Ethernet1");
   EXPECT_EQ(cist->mstiPortConfig(), nullptr);
   EXPECT_EQ(cist->mstiPortConfigPortPriority(), Stp::PortPriority(255));
   EXPECT_EQ(cist->mstiPortConfigPathCost(), Stp::PathCost(0));
   // Set after the machine was made: the getters below have to follow the configuration, not a
   // value from creation.
   mstiPortConfig(1, "Ethernet1")->portPriorityIs(Stp::PortPriority(64));
   mstiPortConfig(1, "Ethernet1")->intPathCostIs(Stp::PathCost(2000));
   EXPECT_EQ(mst1->mstiPortConfigPortPriority(), Stp::PortPriority(64));
   EXPECT_EQ(mst1->mstiPortConfigPathCost(), Stp::PathCost(2000));

   EXPECT_FALSE(mst1->hwForwarding());
   // As the hardware follower does, so that the tree port leaves portState to it.
   mstiPortHw(1, "Ethernet1")->activeIs(true);
   mstiPortHw(1, "Ethernet1")->portStateIs(Stp::learning_);
   // Learning does not count as forwarding; the answer turns true at the last state alone.
   EXPECT_FALSE(mst1->hwForwarding());
   mstiPortHw(1, "Ethernet1")->portStateIs(Stp::forwarding_);
   EXPECT_TRUE(mst1->hwForwarding());
}

// The machine compares a new state with its own and copies it to the mirror on a change. It does
// not look at what the mirror holds.
TEST_F(EngineMachineTest, TcWhileStateReachesTheMirrorOnlyWhenItChanges) {
   MstiPortSm* sm = treePort(1, "Ethernet1");
   Kiv::Ptr<Stp::MstiPortInfo> mirror = mstiPortInfo(1, "Ethernet1");
   sm->tcWhileStateIs(Stp::timerRunning);
   EXPECT_EQ(mirror->tcWhileState(), Stp::timerRunning);
   // Puts the mirror out of step on purpose, so that a needless copy by the next call would show
   // as timerRunning.
   mirror->tcWhileStateIs(Stp::timerExpired);
   sm->tcWhileStateIs(Stp::timerRunning);
   EXPECT_EQ(mirror->tcWhileState(), Stp::timerExpired) << "an unchanged state is not copied";
   // An infinite duration disarms the timer. The state goes from running to disabled, which is a
   // change and so reaches the mirror.
   sm->doSetTimer(MstiPortSm::tcWhileId, Kiv::infiniteSeconds);
   EXPECT_EQ(mirror->tcWhileState(), Stp::timerDisabled);
}

// Arms timers of a tree port and a port on the shared wheel, then moves the clock in steps and
// checks which handlers fire in each step.
TEST_F(EngineMachineTest, DoSetTimerArmsReplacesAndDisarms) {
   MstiPortSm* sm = treePort(1, "Ethernet1");
   MstPortSm* pm = port("Ethernet1");
   // The other port's active start armed its migration delay; it is not under test.
   port("Ethernet2")->doSetTimer(MstPortSm::mDelayWhileId, Kiv::infiniteSeconds);
   // Zero is a valid duration, not a way to disarm: the timer counts as running until the wheel
   // reaches it.
   sm->doSetTimer(MstiPortSm::rbWhileId, 0.0);
   EXPECT_EQ(sm->rbWhileState(), Stp::timerRunning);
   sm->doSetTimer(MstiPortSm::fdWhileId, 2.0);
   // Replaces the 2 s above instead of adding a second expiry. Both calls happen at the same
   // instant, so the timer is due 5 s from now.
   sm->doSetTimer(MstiPortSm::fdWhileId, 5.0);
   pm->doSetTimer(MstPortSm::mDelayWhileId, 1.0);
   pm->doSetTimer(MstPortSm::edgeDelayWhileId, 1.0);
   pm->doSetTimer(MstPortSm::edgeDelayWhileId, Kiv::infiniteSeconds);
   EXPECT_EQ(pm->edgeDelayWhileState(), MstPortSm::timerDisabled);
   EXPECT_EQ(pm->mDelayWhileState(), MstPortSm::timerRunning);
   capture->clear();
   // A zero duration fires at the wheel's next tick, not at the instant it is armed.
   advance(0.0);
   EXPECT_EQ(ran(), Handlers{});
   // One tick of the 50 ms wheel, the first moment at which the zero timer can fire.
   advance(0.05);
   EXPECT_EQ(ran(), (Handlers{"MstiPortSm::handleRbWhile"}));
   capture->clear();
   // Brings the clock to 3.05 s after arming. mDelayWhile was due at 1 s, and fdWhile would have
   // fired as well had its first 2 s survived.
   advance(3.0);
   EXPECT_EQ(ran(), (Handlers{"MstPortSm::handleMDelayWhile"}))
       << "fdWhile moved to 5 s, edgeDelayWhile never fires";
   capture->clear();
   // Now 5.05 s after arming, one tick beyond the 5 s that fdWhile was moved to.
   advance(2.0);
   EXPECT_EQ(ran(), (Handlers{"MstiPortSm::handleFdWhile"}));

   // A duration that is not a number never leaves a timer running without an expiry.
   sm->doSetTimer(MstiPortSm::rrWhileId, std::numeric_limits<double>::quiet_NaN());
   EXPECT_EQ(sm->rrWhileState(), Stp::timerDisabled);

   // A tree port has seven timers and a port has five, so counting from 0 these are the first ids
   // past the end. Both are refused with an assertion.
   EXPECT_THROW(sm->doSetTimer(MstiPortSm::TimerId(7), 1.0), Kiv::AssertionFailure);
   EXPECT_THROW(pm->doSetTimer(MstPortSm::TimerId(5), 1.0), Kiv::AssertionFailure);
}

TEST_F(EngineMachineTest, InstabilityClimbsToTheSupervisorAndCannotBeSet) {
   // Taken first because the total is checked as a difference, whatever the set-up has already
   // added.
   U32 before = supervisor->unstableGenId();
   // The four calls enter at different levels and add 1 + 2 + 3 + 4 = 10 at the supervisor. Each
   // returns 0, as the machines on the way keep no count of their own to report.
   EXPECT_EQ(treePort(1, "Ethernet1")->unstableGenIdInc(1), 0u);
   EXPECT_EQ(port("Ethernet2")->unstableGenIdInc(2), 0u);
   EXPECT_EQ(tree(0)->unstableGenIdInc(3), 0u);
   EXPECT_EQ(mstSm()->unstableGenIdInc(4), 0u);
   EXPECT_EQ(supervisor->unstableGenId(), before + 10);
   mstSm()->unstableGenIdInc(0);
   EXPECT_EQ(supervisor->unstableGenId(), before + 10);

   for (const std::function<void()>& set : std::vector<std::function<void()>>{
            [&] { mstSm()->unstableGenIdIs(1); }, [&] { tree(1)->unstableGenIdIs(1); },
            [&] { port("Ethernet1")->unstableGenIdIs(1); },
            [&] { treePort(1, "Ethernet1")->unstableGenIdIs(1); }}) {
      try {
         set();
         // Records the failure without leaving the test, so the remaining machines are still
         // tried.
         ADD_FAILURE() << "set directly";
      } catch (const Kiv::AssertionFailure& e) {
         // Just the start of the message is compared, the failed expression 0 and the bracket
         // after it.
         EXPECT_EQ(Kiv::String8(e.what()).substr(0, 3), "0 (");
      }
   }
}

// Follows the tree's flush collection and its codef through repeated requests, the notification
// switch, a change of name and the deletion of the tree. The local pointers keep the old objects
// alive so that they can be examined afterwards.
TEST_F(EngineMachineTest, TheTreesFlushObjectsAreDetachedAndSilencedWhenTheTreeGoes) {
   Stp::MstiSm* t = tree(1);
   Kiv::Ptr<Stp::FdbFlushInCollection> collection = t->fdbFlushInCollection();
   EXPECT_EQ(t->fdbFlushInCollectionIs("Mst1"), collection);
   Kiv::Ptr<const Kiv::Clock> clock(am()->clock());
   Kiv::Ptr<Stp::FdbFlushCodef> codef = t->fdbFlushCodefIs(clock, collection, mstiStatus(1));
   EXPECT_TRUE(codef->initialized());
   EXPECT_TRUE(codef->hasNotificationActive());
   EXPECT_EQ(t->fdbFlushCodefIs(clock, collection, mstiStatus(1)), codef);
   // Set on the bridge, yet it has to arrive at the codef two levels down, by way of the tree.
   mstSm()->hasNotificationActiveIs(false);
   EXPECT_FALSE(codef->hasNotificationActive());
   mstSm()->hasNotificationActiveIs(true);
   EXPECT_TRUE(codef->hasNotificationActive());

   // Another name replaces the collection and detaches the old one.
   Kiv::Ptr<Stp::Config> parent = Kiv::make<Stp::Config>("parent");
   // The parent is there to make detaching visible: it is set by hand and has to be null once the
   // tree lets the collection go.
   collection->parentIs(parent.ptr());
   Kiv::Ptr<Stp::FdbFlushInCollection> renamed = t->fdbFlushInCollectionIs("Mst1b");
   EXPECT_NE(renamed, collection);
   EXPECT_EQ(collection->parent(), nullptr);
   // Going back to the old name is one more change, so the collection is fetched again below
   // before its parent is set.
   t->fdbFlushInCollectionIs("Mst1");

   Kiv::Ptr<Stp::FdbFlushInCollection> current = t->fdbFlushInCollection();
   current->parentIs(parent.ptr());
   treeDel(1);
   EXPECT_EQ(current->parent(), nullptr);
   EXPECT_FALSE(codef->hasNotificationActive());
}

// Fills the work lists with all four tree ports, both ports and Mst1, then drops the bridge in one
// go without the orderly steps of bridgeDel. No handler may run during or after that.
TEST_F(EngineMachineTest, MachinesStillListedInWorkListsAreReleasedWithoutRunning) {
   Stp::MstSm* bridge = mstSm();
   for (const Kiv::String8& p : {Kiv::String8("Ethernet1"), Kiv::String8("Ethernet2")}) {
      for (InstanceId id : {0, 1}) {
         // Goes out of scope at each turn, so the references that remain are those of the
         // machines' own collections and lists.
         Kiv::Ptr<MstiPortSm> sm(treePort(id, p));
         tree(id)->outOfDatePortIs(p, sm);
         tree(id)->outOfSyncPortIs(p, sm);
         tree(id)->reRootPortIs(p, sm);
      }
      bridge->outOfDatePortIs(p, Kiv::Ptr<MstPortSm>(port(p)));
   }
   bridge->outOfDateMstiIs("Mst1", Kiv::Ptr<Stp::MstiSm>(tree(1)));
   // Hides the fixture's member of the same name. Holding the entity here lets the test write to
   // it after the machines are gone.
   Kiv::Ptr<Stp::MstiPortStatus> status = mstiPortStatus(1, "Ethernet1");
   capture->clear();
   // The bridge machine goes with everything still listed.
   bridges.remove(stpiName);
   EXPECT_EQ(status->notifieeCount(), 0u);
   // A write and then a second of wheel time check both ways back into a deleted machine, through
   // a reactor and through a timer.
   status->syncedIs(true);
   advance(1.0);
   EXPECT_TRUE(ran().empty());
}

// The mirror's collection and the port machine each hold a reference to the entry. Deleting it
// from the first leaves the port's in place, with its links to the tree's info and the status
// intact.
TEST_F(EngineMachineTest, AMirrorEntryOutlivesItsCollectionWhileAPortHoldsIt) {
   Kiv::Ptr<Stp::MstiPortInfo> info = mstiPortInfo(1, "Ethernet1");
   EXPECT_EQ(mstiInfo(1)->mstiPortInfoDel("Ethernet1"), info);
   EXPECT_EQ(mstiInfo(1)->mstiPortInfoDel("Ethernet1"), nullptr);
   EXPECT_EQ(port("Ethernet1")->mstiPortInfo("Mst1"), info);
   EXPECT_EQ(info->mstiInfo(), mstiInfo(1).ptr());
   EXPECT_EQ(info->mstiPortStatus(), mstiPortStatus(1, "Ethernet1"));
   EXPECT_EQ(mstInfo->mstiInfoDel("Mst9"), nullptr);
   EXPECT_EQ(mstInfo->mstiInfoDel("Cist"), mstiInfo(0));
   // TearDown still has to cope with this state: treePortDel checks for a missing mirror tree, and
   // bridgeDel clears cistInfo itself.
   EXPECT_NE(mstInfo->cistInfo(), nullptr) << "removal leaves cistInfo alone";
}

// The four bits become the top four of a 16-bit priority, a factor of 4096: 1 gives 4096, 8 gives
// 32768, and the largest, 15, gives 61440, which still fits.
TEST(EngineBridgePriorityTest, AFourBitPriorityBecomesItsBridgePriority) {
   struct Case {
      U8 fourBits;
      U16 priority;
   };
   for (const Case& c : std::vector<Case>{{0, 0}, {1, 4096}, {8, 32768}, {15, 61440}}) {
      // The cast makes a failure print the input as a number, since a U8 would be streamed as a
      // character.
      EXPECT_EQ(Stp::toBridgePriority(c.fourBits).value(), c.priority) << int(c.fourBits);
   }
}

} // namespace
} // namespace EngineTesting
