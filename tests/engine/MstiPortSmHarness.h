// A harness for the tree-port machines of one bridge: the CIST and MSTIs 1 and 2 over
// Ethernet1..3, driven directly. A test gives tree ports the outcome of role selection
// and the flags received BPDUs would set, runs the out-of-date tree ports to a fixed point
// (as an epoch does, without role selection), and plays the hardware follower by
// acknowledging the published port states.
//
//    select(cist, "Ethernet1", MstiPortStatus::root_);
//    settle();                        // every out-of-date tree port runs until quiet
//    ack(cist, "Ethernet1");          // the hardware now reports the published state
//    advanceAndSettle(15.0);          // fdWhile expires, the tree ports run
//
// The bridge's epoch is held closed throughout, so every epochInc only lists work and
// nothing runs behind the test's back. A watch on every tree port checks each published
// port state: derived from learn and forward, never forwarding straight from discarding,
// and, while the follower is active, never published before the previous one was
// acknowledged.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "tests/engine/EngineFixture.h"

namespace EngineTesting {

using Stp::MstiPortStatus;
using Role = MstiPortStatus::Role;

class TreePortHarness : public EngineFixture {
protected:
   static constexpr InstanceId cist = Stp::cistInstanceId;
   static inline const std::vector<InstanceId> trees = {0, 1, 2};

   TreePortHarness();
   ~TreePortHarness() override;
   void SetUp() override;
   void TearDown() override;
   // Tears the bridge down and builds it again as SetUp does: default times, sendRstp, the
   // hardware follower active, the epoch held, every tree port watched.
   void rebuild();
   // The same over kept status: `keep` makes the status entities a previous run left
   // (and sets stableInit).
   // With `passStartUp`, time moves on past the port machines' start-up timers.
   void rebuildOver(const std::function<void()>& keep, bool passStartUp = true);

   // Role selection's outcome for one tree port: its selected role, selected, no
   // updtInfo; the tree port is marked out of date.
   void select(InstanceId id, const Kiv::String8& port, Role role);
   // The root port as role selection records it in the tree's status.
   void rootPortIs(InstanceId id, const Kiv::String8& port);
   // Runs every out-of-date tree port, the CIST's first, until none is listed.
   void settle();
   // The hardware follower reports the published state; then the tree ports run.
   void ack(InstanceId id, const Kiv::String8& port);
   // Acknowledges every lagging tree port until none lags.
   void ackAll();
   void advanceAndSettle(Kiv::Seconds seconds) {
      advance(seconds);
      settle();
   }
   // Brings the tree port to a forwarding designated port in ACTIVE, acknowledged by
   // the hardware, as if the port below had agreed.
   void forwardingDesignated(InstanceId id, const Kiv::String8& port);
   // Makes the tree port the root port of its tree and every other port an alternate
   // port, and brings the root port to forwarding, acknowledged by the hardware.
   void forwardingRoot(InstanceId id, const Kiv::String8& port);

   void hwActiveIs(bool active);
   void sendRstpIs(bool sendRstp);
   // Times of every CIST tree port (designated and port times) and of the CIST root.
   void timesIs(const Stp::TimesVector& times);

   Stp::MstiPortStatus* st(InstanceId id, const Kiv::String8& port) const {
      return mstiPortStatus(id, port).ptr();
   }
   Stp::MstiPortSm* sm(InstanceId id, const Kiv::String8& port) const { return treePort(id, port); }
   Stp::StpiPortStatus* ps(const Kiv::String8& port) const { return portStatus(port).ptr(); }
   Stp::PortState hwState(InstanceId id, const Kiv::String8& port) const {
      return mstiPortHw(id, port)->portState();
   }
   U32 flushes(InstanceId id, const Kiv::String8& port) const {
      return sm(id, port)->fdbFlushIn()->fdbFlush();
   }
   bool helloRequested(InstanceId id, const Kiv::String8& port) const {
      return portStatus(port)->helloWhenRequest(id);
   }
   bool listed(InstanceId id, const Kiv::String8& port) const {
      return tree(id)->outOfDatePort(port).ptr() != nullptr;
   }

   // 20 s max age, 15 s forward delay, 2 s hello time.
   static Stp::TimesVector defaultTimes() {
      return Stp::TimesVector(Stp::TimerVal(0, 0), Stp::TimerVal(20, 0), Stp::TimerVal(15, 0),
                              Stp::TimerVal(2, 0), 20);
   }

   class StateWatch;
   std::vector<Kiv::Ptr<StateWatch>> watches_;
   std::vector<Kiv::String8> violations_;
};

} // namespace EngineTesting
