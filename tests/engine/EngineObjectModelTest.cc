// The engine's machines as data: membership in their collections, the make-or-check rule
// of every factory, the notification switch and teardown.
#include <gtest/gtest.h>

#include "testing/ExceptionText.h"
#include "tests/engine/EngineFixture.h"

namespace EngineTesting {
namespace {

using Stp::MstiPortSm;
using Stp::MstiSm;
using Stp::MstPortSm;
using Stp::MstSm;

// Builds the exact text of a factory's refusal. The rejected value comes first and the one in
// force second: refusal("cist", "true", "false") ends in "attribute _cist has a different value of
// true than the current value of false not allowed". The underscore is added here, so callers pass
// the bare attribute name.
Kiv::String8 refusal(const char* attribute, const Kiv::String8& given,
                     const Kiv::String8& current) {
   return "Reinstantiating the pointer interface where constructor parameter attribute _" +
          Kiv::String8(attribute) + " has a different value of " + given +
          " than the current value of " + current + " not allowed";
}
// Taking a const void pointer makes the text depend on the object's address alone. Expected texts
// must therefore be built from the very object that was passed to the factory; an equal one of the
// same name gives another text.
Kiv::String8 entityText(const void* p) { return Kiv::valueToStrep(p); }

template <class F> std::string nameInUseText(F&& f) {
   return Testing::exceptionText<Kiv::NameInUseException>(f);
}

// The cast turns the signed result of std::count into the unsigned type that the expectations
// compare against.
size_t count(const std::vector<Kiv::String8>& v, const Kiv::String8& s) {
   return size_t(std::count(v.begin(), v.end(), s));
}

class EngineObjectModelTest : public EngineFixture {
protected:
   // Tree 0 is the CIST, 1 and 2 are the MSTIs. The list has to agree with the trees that
   // bridgeIs() makes by default, since the counts of 3, 2 and 9 below rest on it.
   const std::vector<InstanceId> trees = {0, 1, 2};

   // Walks the object graph from the bridge down and checks that each link leads to the same
   // object as the fixture's own lookup. The test calls it before and after the factory checks, so
   // it also proves that those put back everything they replaced. A failed assertion leaves only
   // this function, not the test that called it.
   void expectMemberships() {
      MstSm* bridge = mstSm();
      ASSERT_NE(bridge, nullptr);
      EXPECT_EQ(bridge->mstiSms(), 3u);
      EXPECT_EQ(bridge->mstPortSms(), 3u);
      EXPECT_EQ(bridge->cistSm().ptr(), tree(0));
      EXPECT_TRUE(bridge->initialized());
      for (InstanceId id : trees) {
         SCOPED_TRACE(treeName(id));
         MstiSm* t = tree(id);
         ASSERT_NE(t, nullptr);
         EXPECT_EQ(t->name(), treeName(id));
         EXPECT_EQ(t->cist(), id == 0);
         EXPECT_EQ(t->mstSm(), bridge);
         EXPECT_EQ(t->msti(), mstiStatus(id));
         EXPECT_EQ(t->mstiConfig(), mstiConfig(id));
         EXPECT_TRUE(t->initialized());
         EXPECT_EQ(t->mstiPortSms(), 3u);
         for (const Kiv::String8& p : threePorts) {
            SCOPED_TRACE(p);
            MstiPortSm* sm = treePort(id, p);
            ASSERT_NE(sm, nullptr);
            EXPECT_EQ(sm->mstiSm(), t);
            EXPECT_EQ(sm->mstPortSm(), port(p));
            EXPECT_EQ(sm->stpConfig(), config);
            EXPECT_EQ(sm->portConfig(), portConfig(p));
            EXPECT_EQ(sm->stpiPortConfig(), stpiPortConfig(p));
            EXPECT_EQ(sm->portStatus(), portStatus(p));
            EXPECT_EQ(sm->mstiPortConfig(), mstiPortConfig(id, p));
            EXPECT_EQ(sm->mstiPortStatus(), mstiPortStatus(id, p));
            // The flush entity belongs to the tree's own collection and is found there by port
            // name, so each tree has a separate one for the same port.
            EXPECT_EQ(sm->fdbFlushIn(), t->fdbFlushInCollection()->fdbFlushIn(p));
            EXPECT_EQ(sm->mstiPortHw(), mstiPortHw(id, p));
            EXPECT_EQ(sm->mstiPortInfo(), mstiPortInfo(id, p));
            // The machine takes a wheel for each timer, and the fixture passes the same one for
            // all of them. The three checked here stand for the rest.
            EXPECT_EQ(sm->rrWhile(), wheel);
            EXPECT_EQ(sm->fdWhile(), wheel);
            EXPECT_EQ(sm->bridgeAssuranceTimer(), wheel);
            EXPECT_TRUE(sm->initialized());
            EXPECT_TRUE(sm->smReadyToRun());
            // This first state holds only while the epoch is held; once the machines may run, the
            // check would depend on how far they got.
            EXPECT_EQ(sm->tcSmState(), MstiPortSm::tcBegin);
            EXPECT_EQ(mstiPortInfo(id, p)->mstiInfo(), mstiInfo(id).ptr());
            EXPECT_EQ(mstiPortInfo(id, p)->tcWhileState(), Stp::timerDisabled);
         }
      }
      for (const Kiv::String8& p : threePorts) {
         SCOPED_TRACE(p);
         MstPortSm* pm = port(p);
         ASSERT_NE(pm, nullptr);
         EXPECT_EQ(pm->mstSm(), bridge);
         EXPECT_TRUE(pm->initialized());
         // The CIST is held apart from the MSTI collections.
         EXPECT_EQ(pm->cistMstiPortSm().ptr(), treePort(0, p));
         EXPECT_EQ(pm->cistMstiPortInfo(), mstiPortInfo(0, p));
         // Neither the name nor the number 0 may find the CIST in these collections. Code that
         // loops over them must handle the CIST separately through cistMstiPortSm and
         // cistMstiPortInfo.
         EXPECT_EQ(pm->mstiPortSm("Cist"), nullptr);
         EXPECT_EQ(pm->sortedMstiPortSm(0), nullptr);
         EXPECT_EQ(pm->mstiPortInfo("Cist"), nullptr);
         EXPECT_EQ(pm->sortedMstiPortInfo(0), nullptr);
         // Three trees less the CIST leave two entries for each port.
         EXPECT_EQ(pm->mstiPortSms(), 2u);
         EXPECT_EQ(pm->mstiPortInfos(), 2u);
         std::vector<InstanceId> sortedSm, sortedInfo;
         // Each entry is checked against the lookup by name, which shows that the sorted and the
         // named collection hold the same machines. The keys are gathered to check their ascending
         // order afterwards.
         for (auto it = pm->sortedMstiPortSmIterator(); it; ++it) {
            EXPECT_EQ(it.value().ptr(), treePort(it.key(), p));
            EXPECT_EQ(pm->mstiPortSm(treeName(it.key())), it.value());
            sortedSm.push_back(it.key());
         }
         for (auto it = pm->sortedMstiPortInfoIterator(); it; ++it) {
            EXPECT_EQ(it.value(), mstiPortInfo(it.key(), p));
            EXPECT_EQ(pm->mstiPortInfo(treeName(it.key())), it.value());
            sortedInfo.push_back(it.key());
         }
         EXPECT_EQ(sortedSm, (std::vector<InstanceId>{1, 2}));
         EXPECT_EQ(sortedInfo, (std::vector<InstanceId>{1, 2}));
      }
      // Unlike the port machine's collections, the mirror counts the CIST among its entries, so
      // all three trees appear and cistInfo is one of them.
      EXPECT_EQ(mstInfo->mstiInfos(), 3u);
      EXPECT_EQ(mstInfo->cistInfo(), mstiInfo(0));
      EXPECT_EQ(mstInfo->protocolSm(), supervisor.ptr());
   }

   // Every factory asked again with the same inputs gives the machine it has, and with a
   // different one refuses with the exact text, keeping what it applied before.
   void expectFactoriesMakeOrCheck(Testing::TraceCapture& trace) {
      MstSm* bridge = mstSm();
      // Drops what was traced so far, so that the check for no handlers further down covers only
      // the repeated requests.
      trace.clear();
      EXPECT_EQ(mstSmIs(), bridge);
      EXPECT_EQ(treeIs(1), tree(1));
      EXPECT_EQ(portIs("Ethernet1"), port("Ethernet1"));
      MstiPortSm* sm = treePort(1, "Ethernet1");
      // The last argument differs from the value the machine was made with, yet the call succeeds.
      // For a tree-port machine stableInit is not among the compared inputs, while the bridge and
      // port machines refuse a change of it.
      EXPECT_EQ(tree(1)
                    ->mstiPortSmIs(nullptr, "Ethernet1", config, portConfig("Ethernet1"),
                                   stpiPortConfig("Ethernet1"), portStatus("Ethernet1"),
                                   mstiPortConfig(1, "Ethernet1"), mstiPortStatus(1, "Ethernet1"),
                                   sm->fdbFlushIn(), mstiPortHw(1, "Ethernet1"),
                                   mstiPortInfo(1, "Ethernet1"), port("Ethernet1"), wheel, wheel,
                                   wheel, wheel, wheel, wheel, wheel, !stableInit)
                    .ptr(),
                sm);
      EXPECT_EQ(mstiInfo(1)->mstiPortInfoIs("Ethernet1", mstiPortStatus(1, "Ethernet1")),
                mstiPortInfo(1, "Ethernet1"));
      EXPECT_EQ(mstInfo->mstiInfoIs("Mst1", stpiStatus(), mstiStatus(1), false), mstiInfo(1));
      EXPECT_EQ(bridge->mstiSms(), 3u);
      EXPECT_EQ(tree(1)->mstiPortSms(), 3u);
      EXPECT_TRUE(handlersRun(trace).empty()) << "nothing is initialised again";

      // A distinct activity object, passed in requests that will be refused, to show whether the
      // activity had moved before the refusal.
      auto elsewhere = Kiv::make<Kiv::ActivityConfig>();

      // Bridge machine: the activity and run mode are applied before the comparison.
      EXPECT_EQ(nameInUseText([&] {
                   Stp::mstSmIsIn(bridges, elsewhere, stpiName, Stp::smRunModeStandby, config,
                                  status, supervisor.ptr(), wheel, !stableInit);
                }),
                refusal("stableInit", "true", "false"));
      // A refused request is not free of effects: both values stay applied although the call
      // threw. A caller that catches the exception must not take the machine for unchanged.
      EXPECT_EQ(bridge->kivFwkActivity(), elsewhere);
      EXPECT_EQ(bridge->smRunMode(), Stp::smRunModeStandby);
      auto otherStatus = Kiv::make<Stp::Status>("other");
      EXPECT_EQ(nameInUseText([&] {
                   // Carries the null activity and the usual run mode, which are applied before
                   // the refusal. The call thus undoes the previous one while it tests the
                   // comparison of the status.
                   Stp::mstSmIsIn(bridges, nullptr, stpiName, runMode, config, otherStatus,
                                  supervisor.ptr(), wheel, stableInit);
                }),
                refusal("status", entityText(otherStatus.ptr()), entityText(status.ptr())));
      EXPECT_EQ(bridge->smRunMode(), runMode);
      EXPECT_EQ(bridge->status(), status);

      // Tree machine: its configuration is replaced before mstiHw and cist are compared.
      MstiSm* t = tree(1);
      // Both objects have the names of the ones in use but are separate objects. The factories
      // compare identity, so an equal name does not make them acceptable.
      auto otherConfig = Kiv::make<Stp::MstiConfig>("Mst1", 1);
      auto otherHw = Kiv::make<Stp::MstiHw>("Mst1");
      trace.clear();
      EXPECT_EQ(nameInUseText([&] {
                   bridge->mstiSmIs(nullptr, "Mst1", mstiStatus(1), otherConfig, otherHw, false,
                                    stableInit);
                }),
                refusal("mstiHw", entityText(otherHw.ptr()), entityText(t->mstiHw().ptr())));
      EXPECT_EQ(t->mstiConfig(), otherConfig);
      // Replacing the configuration runs this one handler and no other, although the request as a
      // whole is refused.
      EXPECT_EQ(handlersRun(trace),
                (std::vector<Kiv::String8>{"MstiSm::handleMstiConfigBridgePriority"}));
      EXPECT_EQ(nameInUseText([&] {
                   // Passing the usual configuration again restores it before the comparison of
                   // cist throws, as the check after this call confirms.
                   bridge->mstiSmIs(nullptr, "Mst1", mstiStatus(1), mstiConfig(1),
                                    hw->mstiHw("Mst1"), true, stableInit);
                }),
                refusal("cist", "true", "false"));
      EXPECT_EQ(t->mstiConfig(), mstiConfig(1));
      EXPECT_EQ(nameInUseText([&] {
                   // The status of tree 2 is a valid object of the right type, but it belongs to
                   // another tree than the one being asked for.
                   bridge->mstiSmIs(nullptr, "Mst1", mstiStatus(2), mstiConfig(1),
                                    hw->mstiHw("Mst1"), false, stableInit);
                }),
                refusal("msti", entityText(mstiStatus(2).ptr()), entityText(mstiStatus(1).ptr())));

      // Port machine: the port status is rebound before portSm and what follows are compared.
      MstPortSm* pm = port("Ethernet1");
      auto otherPortConfig = Kiv::make<Stp::PortConfig>("Ethernet1");
      auto otherPortStatus = Kiv::make<Stp::StpiPortStatus>("Ethernet1", now());
      EXPECT_EQ(nameInUseText([&] {
                   // Port configuration and port status are both new here. The refusal names the
                   // configuration, and the old status is still bound afterwards, so the
                   // configuration is compared before the status is replaced.
                   bridge->mstPortSmIs(elsewhere, "Ethernet1", Stp::smRunModeSwitchover,
                                       otherPortConfig, otherPortStatus, nullptr, 0,
                                       stpiPortConfig("Ethernet1"), wheel, wheel, wheel, wheel,
                                       wheel, stableInit);
                }),
                refusal("portConfig", entityText(otherPortConfig.ptr()),
                        entityText(portConfig("Ethernet1").ptr())));
      EXPECT_EQ(pm->kivFwkActivity(), elsewhere);
      EXPECT_EQ(pm->smRunMode(), Stp::smRunModeSwitchover);
      EXPECT_EQ(pm->portStatus(), portStatus("Ethernet1"));
      trace.clear();
      EXPECT_EQ(nameInUseText([&] {
                   // Now only the port status and the vlanId differ from the fixture's inputs. The
                   // status gets applied, the vlanId of 5 is refused against the current 0, and
                   // the run mode returns from switchover on the way.
                   bridge->mstPortSmIs(nullptr, "Ethernet1", runMode, portConfig("Ethernet1"),
                                       otherPortStatus, nullptr, 5, stpiPortConfig("Ethernet1"),
                                       wheel, wheel, wheel, wheel, wheel, stableInit);
                }),
                refusal("vlanId", "5", "0"));
      EXPECT_EQ(pm->portStatus(), otherPortStatus);
      // The exact list in its exact order: this single refused request changed the activity, the
      // run mode and the port status, and these are the handlers that ran for it.
      EXPECT_EQ(handlersRun(trace),
                (std::vector<Kiv::String8>{"MstPortSm::handleRunMode stableInit 0",
                                           "MstPortSm::handleHelloWhenRequest",
                                           "MstPortSm::handleMstpRegionPvstBorder"}));
      // Restored through the setter, so that the next request differs from the machine's state in
      // stableInit alone and the refusal can name nothing else.
      pm->portStatusIs(portStatus("Ethernet1"));
      EXPECT_EQ(nameInUseText([&] {
                   bridge->mstPortSmIs(nullptr, "Ethernet1", runMode, portConfig("Ethernet1"),
                                       portStatus("Ethernet1"), nullptr, 0,
                                       stpiPortConfig("Ethernet1"), wheel, wheel, wheel, wheel,
                                       wheel, !stableInit);
                }),
                refusal("stableInit", "true", "false"));
      pm->kivFwkActivityIs(nullptr);

      // Tree-port machine: every input is compared; only the activity moves.
      auto otherWheel = Kiv::make<Brel::TimerWheel>(
          nullptr, Kiv::Ptr<const Kiv::Clock>(am()->clock()), 50, 2000, false, 1024);
      // Asks for the same machine with every input as it was made, except the two parameters and
      // the activity. Each refusal can then be traced to the one argument that the caller varied.
      auto ask = [&](const Kiv::Ptr<Stp::MstiPortStatus>& mps,
                     const Kiv::Ptr<Brel::TimerWheel>& fd) {
         tree(1)->mstiPortSmIs(
             elsewhere, "Ethernet1", config, portConfig("Ethernet1"), stpiPortConfig("Ethernet1"),
             portStatus("Ethernet1"), mstiPortConfig(1, "Ethernet1"), mps, sm->fdbFlushIn(),
             mstiPortHw(1, "Ethernet1"), mstiPortInfo(1, "Ethernet1"), port("Ethernet1"), wheel,
             wheel, fd, wheel, wheel, wheel, wheel, stableInit);
      };
      EXPECT_EQ(nameInUseText([&] { ask(mstiPortStatus(2, "Ethernet1"), wheel); }),
                refusal("mstiPortStatus", entityText(mstiPortStatus(2, "Ethernet1").ptr()),
                        entityText(mstiPortStatus(1, "Ethernet1").ptr())));
      EXPECT_EQ(sm->kivFwkActivity(), elsewhere);
      EXPECT_EQ(nameInUseText([&] { ask(mstiPortStatus(1, "Ethernet1"), otherWheel); }),
                refusal("fdWhile", entityText(otherWheel.ptr()), entityText(wheel.ptr())));
      // Every call of ask leaves the other activity behind, even when it throws, so it has to be
      // cleared by hand.
      sm->kivFwkActivityIs(nullptr);

      // The mirror.
      EXPECT_EQ(
          nameInUseText([&] { mstInfo->mstiInfoIs("Mst1", stpiStatus(), mstiStatus(1), true); }),
          refusal("cist", "true", "false"));
      // The mirror keeps one port info for each tree and port; giving it the same port's status
      // from another tree is refused.
      EXPECT_EQ(nameInUseText([&] {
                   mstiInfo(1)->mstiPortInfoIs("Ethernet1", mstiPortStatus(2, "Ethernet1"));
                }),
                refusal("mstiPortStatus", entityText(mstiPortStatus(2, "Ethernet1").ptr()),
                        entityText(mstiPortStatus(1, "Ethernet1").ptr())));
      // None of the refused requests may have added a machine or dropped one.
      EXPECT_EQ(bridge->mstiSms(), 3u);
      EXPECT_EQ(bridge->mstPortSms(), 3u);
   }

   // Switching the bridge machine's notification off silences every machine under it.
   void expectNotificationSwitch(Testing::TraceCapture& trace) {
      MstSm* bridge = mstSm();
      auto everyMachine = [&](bool active) {
         EXPECT_EQ(bridge->hasNotificationActive(), active);
         for (InstanceId id : trees) {
            EXPECT_EQ(tree(id)->hasNotificationActive(), active);
            for (const Kiv::String8& p : threePorts) {
               EXPECT_EQ(treePort(id, p)->hasNotificationActive(), active);
            }
         }
         for (const Kiv::String8& p : threePorts)
            EXPECT_EQ(port(p)->hasNotificationActive(), active);
      };
      // Writes to one entity for each kind of machine: bridge, port, tree and tree port. Each
      // write derives a new value from the current one, so it is a real change every time poke is
      // called. Writing a fixed value would change nothing on the second call.
      auto poke = [&] {
         config->maxAgeIs(config->maxAge() + 1);
         portConfig("Ethernet2")->autoEdgePortIs(!portConfig("Ethernet2")->autoEdgePort());
         // Flipping the 4096 bit gives another multiple of 4096, the step in which bridge
         // priorities are set: 32768 becomes 36864 and the next poke turns it back.
         mstiConfig(2)->bridgePriorityIs(
             Stp::BridgePriority(mstiConfig(2)->bridgePriority().value() ^ 4096));
         mstiPortStatus(2, "Ethernet3")->syncedIs(!mstiPortStatus(2, "Ethernet3")->synced());
      };
      everyMachine(true);
      // The bridge machine's configuration reactor: the nine tree ports read the
      // configuration through a plain reference, which no notification reaches.
      EXPECT_EQ(config->notifieeCount(), 1u);
      // Four matches the port machine together with the port's tree-port machines in the three
      // trees.
      EXPECT_EQ(portConfig("Ethernet2")->notifieeCount(), 4u);

      bridge->hasNotificationActiveIs(false);
      everyMachine(false);
      // Switching off detaches the reactors from their entities instead of leaving them attached
      // but mute, which is why the counts fall to 0.
      EXPECT_EQ(config->notifieeCount(), 0u);
      EXPECT_EQ(portConfig("Ethernet2")->notifieeCount(), 0u);
      trace.clear();
      poke();
      EXPECT_TRUE(handlersRun(trace).empty());

      bridge->hasNotificationActiveIs(true);
      everyMachine(true);
      EXPECT_EQ(config->notifieeCount(), 1u);
      // Handlers that run because of the switch itself are discarded, so the list below is the
      // work of poke alone.
      trace.clear();
      poke();
      // One handler for each write, in the order in which poke makes them. An extra entry would
      // mean that a machine reacts to an entity twice.
      EXPECT_EQ(handlersRun(trace),
                (std::vector<Kiv::String8>{"MstSm::handleConfigMaxAge", "MstPortSm::handleAutoEdge",
                                           "MstiSm::handleMstiConfigBridgePriority",
                                           "MstiPortSm::handleSynced"}));
   }
};

// Runs one bridge through its whole life. Under the epoch hold its structure, factories and
// notification switch are checked as plain data. Then the hold ends, timers are armed, the bridge
// is deleted, and the entities that outlive it are written to in order to show that nothing reacts
// any more.
TEST_F(EngineObjectModelTest, BridgeWithCistAndTwoMstisOverThreePortsFromStartToTeardown) {
   Testing::TraceCapture trace(handlerTraceSettings);
   {
      // The machines as data: with the epoch held, no machine runs meanwhile.
      Stp::EpochHold hold(mstSmIs());
      // The bridge machine already exists, because the hold needed it. Its initialisation is still
      // expected once in the trace, which is why the capture is opened before the hold.
      bridgeIs();
      std::vector<Kiv::String8> run = handlersRun(trace);
      EXPECT_EQ(count(run, "MstSm::handleInitialized stableInit 0"), 1u);
      EXPECT_EQ(count(run, "MstiSm::handleInitialized stableInit 0"), 3u);
      EXPECT_EQ(count(run, "MstPortSm::handleInitialized stableInit 0"), 3u);
      // One for each pair of tree and port: 3 trees times 3 ports make 9.
      EXPECT_EQ(count(run, "MstiPortSm::handleInitialized stableInit 0"), 9u);

      expectMemberships();
      expectFactoriesMakeOrCheck(trace);
      expectMemberships();
      expectNotificationSwitch(trace);
   }

   // Armed timers and every watched entity, kept past the teardown.
   // The ports' active starts armed their edge and migration delays already.
   treePort(1, "Ethernet2")->doSetTimer(MstiPortSm::rrWhileId, 1.0);
   // Together with the tree-port timer above, this leaves timers of two kinds of machine running
   // into the teardown, where each kind has to cancel its own.
   port("Ethernet3")->doSetTimer(MstPortSm::helloWhenId, 1.0);
   // A lower bound, since the port machines have armed delays of their own besides these two.
   EXPECT_GE(wheel->armedTimers(), 2u);
   // The pointers keep the entities alive beyond the teardown, so their reactor counts can still
   // be read. They must be gathered now, as some are reached through tree(id), which no longer
   // exists afterwards.
   std::vector<Kiv::Ptr<Kiv::Entity>> watched = {config, mstiConfig(1), mstiConfig(2)};
   for (const Kiv::String8& p : threePorts) {
      watched.push_back(portConfig(p));
      watched.push_back(stpiPortConfig(p));
      watched.push_back(portStatus(p));
      for (InstanceId id : trees) {
         watched.push_back(mstiPortStatus(id, p));
         watched.push_back(mstiPortHw(id, p));
         watched.push_back(tree(id)->fdbFlushInCollection()->fdbFlushIn(p));
         // Tree 0 is left out here, just as the list above starts with the MSTI configurations 1
         // and 2 only.
         if (id != 0) watched.push_back(mstiPortConfig(id, p));
      }
   }

   bridgeDel();
   EXPECT_EQ(mstSm(), nullptr);
   // No reactor is left on any entity or on the wheel: every machine is gone.
   for (const auto& e : watched) EXPECT_EQ(e->notifieeCount(), 0u) << e->name();
   // Covers both timers armed above with 1.0 as well as the delays of the ports; a machine that
   // left one behind would show here.
   EXPECT_EQ(wheel->armedTimers(), 0u);

   // The teardown may have traced handlers itself; only reactions to the writes below are of
   // interest.
   trace.clear();
   config->bridgeHelloTimeIs(1000);
   for (const Kiv::String8& p : threePorts) {
      portConfig(p)->mcheckVerIs(7);
      portStatus(p)->helloWhenRequestIs(1, true);
   }
   // Goes past the 1.0 set for the two timers, so a timer that had survived its machine would
   // expire within this span.
   advance(2.0);
   EXPECT_TRUE(handlersRun(trace).empty());
}

} // namespace
} // namespace EngineTesting
