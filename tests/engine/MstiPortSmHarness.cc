/*
 * Drives the tree-port machines of one bridge by hand and checks every state they publish. Each
 * rebuild makes a fresh bridge with its epoch held, sets times and flags, and then puts a watch on
 * each tree port. Helpers write role selection's outcome and list the port as out of date;
 * settle() does the running, and ack() feeds the published state back as the hardware's. The
 * watches only collect violations, which TearDown() turns into a test failure.
 */
#include "tests/engine/MstiPortSmHarness.h"

namespace EngineTesting {

// Checks every publication of one tree port's state.
class TreePortHarness::StateWatch : public Stp::MstiPortStatus::NotifieeConst {
public:
   StateWatch(TreePortHarness* harness, InstanceId id, const Kiv::String8& port)
       : harness_(harness), id_(id), port_(port) {
      status_ = harness->mstiPortStatus(id, port);
      hw_ = harness->mstiPortHw(id, port);
      // The baseline for the first onState(), so it is read before the watch registers.
      published_ = status_->state();
      notifierIs(status_);
      isRegisteredNotifieeIs(true);
   }

   void onState() override {
      Stp::PortState next = status_->state();
      auto violation = [&](const char* what) {
         harness_->violations_.push_back(treeName(id_) + " " + port_ + ": " + what + " (" +
                                         Stp::portStateString(published_) + " -> " +
                                         Stp::portStateString(next) + ")");
      };
      // Learn is tested first: forward without learn still derives discarding.
      Stp::PortState derived = !status_->learn()     ? Stp::discarding_
                               : !status_->forward() ? Stp::learning_
                                                     : Stp::forwarding_;
      if (next != derived) violation("published state not derived from learn and forward");
      if (published_ == Stp::discarding_ && next == Stp::forwarding_) {
         violation("forwarding straight from discarding");
      }
      Kiv::Ptr<Stp::RuxState> rux = harness_->supervisor->ruxState();
      // An absent RuxState counts as no upgrade in progress. With the hold on, the hardware must
      // already show the state being replaced: going from learning to forwarding while it still
      // reports discarding is a violation.
      bool hold = hw_->active() && !(rux && rux->ruxInProgress());
      if (hold && hw_->portState() != published_) {
         violation("published before the hardware acknowledged the previous state");
      }
      // Updated last, since the checks above need the previous state, and also after a violation,
      // so that one bad step is not reported again at the next.
      published_ = next;
   }

private:
   TreePortHarness* harness_;
   InstanceId id_;
   Kiv::String8 port_;
   Kiv::Ptr<Stp::MstiPortStatus> status_;
   Kiv::Ptr<Stp::MstiPortHw> hw_;
   Stp::PortState published_;
};

TreePortHarness::TreePortHarness() = default;
TreePortHarness::~TreePortHarness() = default;

void TreePortHarness::SetUp() {
   EngineFixture::SetUp();
   rebuild();
}

void TreePortHarness::rebuild() {
   rebuildOver([this] { stableInit = false; });
}

void TreePortHarness::rebuildOver(const std::function<void()>& keep, bool passStartUp) {
   // Only the watches go; violations_ is kept, so a test that rebuilds in a loop still fails for
   // an earlier round.
   watches_.clear();
   bridgeDel();
   for (const Kiv::String8& p : threePorts) stpiStatus()->stpiPortStatusDel(p);
   // Runs after the old port status is deleted and before the bridge exists, so the new bridge
   // starts over whatever status it makes.
   keep();
   // Held before any tree port exists: no epoch (and so no role selection) runs.
   mstSmIs()->epochIncRunningIs(true);
   bridgeIs();
   // Past the port machines' start-up timers, so that nothing else counts instability.
   if (passStartUp) advance(25.0);
   timesIs(defaultTimes());
   sendRstpIs(true);
   hwActiveIs(true);
   for (InstanceId id : trees) {
      for (const Kiv::String8& p : threePorts) {
         watches_.push_back(Kiv::make<StateWatch>(this, id, p));
      }
   }
}

void TreePortHarness::TearDown() {
   EXPECT_TRUE(violations_.empty()) << ::testing::PrintToString(violations_);
   // Dropped before the epoch is released, so nothing published during teardown is checked.
   watches_.clear();
   if (mstSm()) mstSm()->epochIncRunningIs(false);
   EngineFixture::TearDown();
}

void TreePortHarness::hwActiveIs(bool active) {
   for (InstanceId id : trees) {
      for (const Kiv::String8& p : threePorts) mstiPortHw(id, p)->activeIs(active);
   }
}

void TreePortHarness::sendRstpIs(bool sendRstp) {
   for (const Kiv::String8& p : threePorts) portStatus(p)->sendRstpIs(sendRstp);
}

void TreePortHarness::timesIs(const Stp::TimesVector& times) {
   for (const Kiv::String8& p : threePorts) {
      st(cist, p)->designatedTimesIs(times);
      st(cist, p)->portTimesIs(times);
   }
   mstiStatus(cist)->rootTimesIs(times);
}

// Changes only the selected role; the role itself follows when the port runs in settle().
void TreePortHarness::select(InstanceId id, const Kiv::String8& port, Role role) {
   Stp::MstiPortStatus* s = st(id, port);
   s->selectedRoleIs(role);
   s->updtInfoIs(false);
   s->selectedIs(true);
   sm(id, port)->epochInc(1);
}

void TreePortHarness::rootPortIs(InstanceId id, const Kiv::String8& port) {
   // An empty port name clears the root port.
   mstiStatus(id)->rootPortIs(port.empty() ? nullptr : mstiPortStatus(id, port));
}

void TreePortHarness::settle() {
   // Far more runs than any settling needs; a run that never ends fails the test.
   for (int runs = 0; runs < 1000;) {
      bool ran = false;
      for (InstanceId id : trees) {
         Stp::MstiSm* t = tree(id);
         while (t->outOfDatePorts() != 0 && runs < 1000) {
            // The iterator is taken afresh each time because a run changes the list.
            t->outOfDatePortIterator().value()->doRunSm();
            ran = true;
            ++runs;
         }
      }
      if (!ran) return;
   }
   ADD_FAILURE() << "the tree ports did not settle";
}

void TreePortHarness::ack(InstanceId id, const Kiv::String8& port) {
   mstiPortHw(id, port)->portStateIs(st(id, port)->state());
   settle();
}

void TreePortHarness::ackAll() {
   // An acknowledgement can release the next held state. With learn and forward both set, round
   // one acknowledges learning, round two forwarding, and round three finds nothing lagging.
   for (int round = 0; round < 20; ++round) {
      bool acked = false;
      for (InstanceId id : trees) {
         for (const Kiv::String8& p : threePorts) {
            if (hwState(id, p) != st(id, p)->state()) {
               ack(id, p);
               acked = true;
            }
         }
      }
      if (!acked) return;
   }
   ADD_FAILURE() << "the hardware acknowledgements did not settle";
}

void TreePortHarness::forwardingDesignated(InstanceId id, const Kiv::String8& port) {
   // Set before the port runs, so it need not wait for fdWhile; no time passes here.
   st(id, port)->agreedIs(true);
   select(id, port, MstiPortStatus::designated_);
   settle();
   ackAll();
   // A failed ASSERT leaves only this helper; the calling test goes on.
   ASSERT_EQ(st(id, port)->state(), Stp::forwarding_) << treeName(id) << " " << port;
   ASSERT_EQ(sm(id, port)->tcSmState(), Stp::MstiPortSm::tcActive) << treeName(id) << " " << port;
}

void TreePortHarness::forwardingRoot(InstanceId id, const Kiv::String8& port) {
   rootPortIs(id, port);
   for (const Kiv::String8& p : threePorts) {
      // No time passes here, so the root port must forward by the rapid path; under STP it would
      // wait for fdWhile and the assertion below would fail.
      select(id, p, p == port ? MstiPortStatus::root_ : MstiPortStatus::alternate_);
   }
   settle();
   ackAll();
   ASSERT_EQ(st(id, port)->state(), Stp::forwarding_) << treeName(id) << " " << port;
}

} // namespace EngineTesting
