// Port Protocol Migration: each evaluation against the table of 802.1Q-2005 13.29, an
// STP neighbour turning the port to configuration BPDUs, and the operator's mcheck.
#include <gtest/gtest.h>

#include "codec/BpduFraming.h"
#include "testing/Captures.h"
#include "tests/engine/OnePortFixture.h"

namespace {

using namespace EngineTesting;
using Stp::MstPortSm;
using Stp::StpiPortStatus;

// Checks the port's choice between rapid and 802.1D BPDUs in two ways. The table test sets each
// input by hand and runs a single evaluation; the other tests let received frames, mchecks and
// passing time drive the machine, then read its state, its flags or the last frame sent. An mcheck
// is pending for as long as the version number in the configuration differs from the one in the
// port's status, and the machine takes it by making the two equal. After a start the first delay
// has to pass before a heard BPDU can move the machine.
class PortProtocolMigrationTest : public OnePortFixture {
protected:
   void mcheck() {
      Kiv::Ptr<Stp::PortConfig> c = portConfig("Ethernet1");
      c->mcheckVerIs(U16(c->mcheckVer() + 1));
   }
   bool mcheckPending() { return portConfig("Ethernet1")->mcheckVer() != ps()->mcheckVer(); }
   // The version and type of the last BPDU the port sent.
   std::pair<U8, U8> lastSent() {
      // back() needs at least one frame, so callers first assert that something was sent.
      const Bytes& f = sent("Ethernet1").back();
      size_t at = Stp::ieeeHeaderLen(false);
      // A BPDU starts with a two-byte protocol identifier; version and type follow as its third
      // and fourth bytes.
      return {f.at(at + 2), f.at(at + 3)};
   }
   // An STP neighbour's configuration BPDU; its bridge is worse than this one.
   void stpNeighbourSpeaks() {
      NeighbourBpdu b;
      b.kind = NeighbourBpdu::config;
      receive("Ethernet1", b.frame());
   }
   void rapidNeighbourSpeaks() { receive("Ethernet1", NeighbourBpdu{}.frame()); }
};

const std::pair<U8, U8> configBpdu{0, 0x00}, rstBpdu{2, 0x02};

// Entering SENSING clears both received flags and leaves the delay as it was; entering CHECKING or
// SELECTING keeps the flags and starts the delay. CHECKING turns rapid BPDUs on only if the forced
// version is above 1, and SELECTING turns them off.
TEST_F(PortProtocolMigrationTest, EachEvaluationMakesTheTransitionOfItsRow) {
   using S = StpiPortStatus;
   constexpr auto running = MstPortSm::timerRunning, expired = MstPortSm::timerExpired,
                  disabled = MstPortSm::timerDisabled;
   // The fields up to mDelay are the inputs, the rest is what one evaluation must leave. mcheck
   // and mcheckAfter say whether a request is pending, and flagsCleared false means that both
   // received flags keep their input values.
   struct Row {
      const char* meaning;
      bool rstp; // forceProtocolVersion above 1
      S::ProtocolMigrationState from;
      bool sendRstp, rcvdRstp, rcvdStp, mcheck, border;
      MstPortSm::TimerState mDelay;
      const char* trace; // null: no transition
      S::ProtocolMigrationState to;
      bool sendRstpAfter, flagsCleared, mcheckAfter;
      MstPortSm::TimerState mDelayAfter;
   } rows[] = {
       {"checking, delay running", true, S::checkingRstp_, true, true, true, false, false, running,
        nullptr, S::checkingRstp_, true, false, false, running},
       {"checking with an mcheck waits for the delay", true, S::checkingRstp_, true, false, false,
        true, false, running, nullptr, S::checkingRstp_, true, false, true, running},
       {"checking, delay out", true, S::checkingRstp_, true, true, true, false, false, expired,
        "PPM CHECKING to SENSING for port ", S::sensing_, true, true, false, expired},
       {"sensing, mcheck", true, S::sensing_, false, false, false, true, false, disabled,
        "PPM SENSING to CHECKING for port ", S::checkingRstp_, true, false, false, running},
       {"sensing, STP bridge, mcheck", false, S::sensing_, false, false, false, true, false,
        disabled, "PPM SENSING to CHECKING for port ", S::checkingRstp_, false, false, false,
        running},
       {"sensing, fallen back, rapid BPDU heard", true, S::sensing_, false, true, false, false,
        false, disabled, "PPM SENSING to CHECKING for port ", S::checkingRstp_, true, false, false,
        running},
       {"sensing, fallen back, both heard: checking", true, S::sensing_, false, true, true, false,
        false, disabled, "PPM SENSING to CHECKING for port ", S::checkingRstp_, true, false, false,
        running},
       {"sensing, rapid, both heard: selecting", true, S::sensing_, true, true, true, false, false,
        disabled, "PPM SENSING to SELECTING stp for port ", S::selecting_, false, false, false,
        running},
       {"sensing, STP bridge, rapid BPDU heard", false, S::sensing_, false, true, false, false,
        false, disabled, nullptr, S::sensing_, false, false, false, disabled},
       {"sensing, rapid, nothing heard", true, S::sensing_, true, false, false, false, false,
        disabled, nullptr, S::sensing_, true, false, false, disabled},
       {"selecting, delay running", true, S::selecting_, false, true, true, false, false, running,
        nullptr, S::selecting_, false, false, false, running},
       {"selecting, delay out", true, S::selecting_, false, true, true, false, false, expired,
        "PPM SELECTING to SENSING stp for port ", S::sensing_, false, true, false, expired},
       {"selecting, mcheck: sensing, the request stays", true, S::selecting_, false, true, true,
        true, false, running, "PPM SELECTING to SENSING stp for port ", S::sensing_, false, true,
        true, running},
       {"border, sending rapid BPDUs", true, S::sensing_, true, false, false, false, true, running,
        "PPM to MSTPVST for port ", S::sensing_, false, false, false, disabled},
       {"border, already quiet", true, S::checkingRstp_, false, false, false, false, true, expired,
        nullptr, S::checkingRstp_, false, false, false, expired},
       {"a state outside the machine", true, S::ProtocolMigrationState(3), true, true, true, true,
        false, expired, nullptr, S::ProtocolMigrationState(3), true, false, true, expired},
   };
   start();
   // The row's inputs must stay as set until the test itself calls the machine; an epoch running
   // in between could act on them half written.
   epochsOff();
   for (const auto& r : rows) {
      SCOPED_TRACE(r.meaning);
      config->forceProtocolVersionIs(r.rstp ? Stp::rstpVersion_ : Stp::stpVersion_);
      // First: the end of a border restarts the machine, before the row's inputs.
      ps()->mstpRegionPvstBorderIs(r.border);
      ps()->protocolMigrationStateIs(r.from);
      ps()->sendRstpIs(r.sendRstp);
      ps()->rcvdRstpIs(r.rcvdRstp);
      ps()->rcvdStpIs(r.rcvdStp);
      // Equal numbers first, so that no request is left over from an earlier row.
      ps()->mcheckVerIs(portConfig("Ethernet1")->mcheckVer());
      if (r.mcheck) mcheck();
      e1()->doSetTimer(MstPortSm::mDelayWhileId,
                       r.mDelay == disabled ? Kiv::infiniteSeconds : 10.0);
      // The state is written after the timer is armed: an expired row is armed for 10 s like a
      // running one and then marked expired without waiting.
      e1()->mDelayWhileStateIs(r.mDelay);

      Testing::TraceCapture trace("StpPpm/5");
      // In the row of an STP bridge with an mcheck this returns true: the state goes from SENSING
      // to CHECKING, sendRstp stays false since the version is not above 1, the request is taken
      // and the delay runs.
      EXPECT_EQ(Stp::runProtocolMigration(e1()), r.trace != nullptr);
      EXPECT_EQ(ps()->protocolMigrationState(), r.to);
      EXPECT_EQ(ps()->sendRstp(), r.sendRstpAfter);
      if (r.flagsCleared) {
         EXPECT_FALSE(ps()->rcvdRstp());
         EXPECT_FALSE(ps()->rcvdStp());
      } else {
         EXPECT_EQ(ps()->rcvdRstp(), r.rcvdRstp);
         EXPECT_EQ(ps()->rcvdStp(), r.rcvdStp);
      }
      EXPECT_EQ(mcheckPending(), r.mcheckAfter);
      EXPECT_EQ(e1()->mDelayWhileState(), r.mDelayAfter);
      if (r.trace) {
         EXPECT_EQ(trace.count(std::string(r.trace) + "Ethernet1"), 1u);
      } else {
         EXPECT_TRUE(trace.texts("StpPpm").empty());
      }
   }
}

// Port 1 ---- an 802.1D bridge (worse than this one, so the port is designated)
TEST_F(PortProtocolMigrationTest, AnStpNeighbourTurnsThePortToConfigurationBpdusUntilAnMcheck) {
   start();
   EXPECT_TRUE(ps()->sendRstp());
   stpNeighbourSpeaks();
   EXPECT_TRUE(ps()->sendRstp()) << "CHECKING ignores what it hears until the delay is out";
   advance(3.1);
   EXPECT_EQ(ps()->protocolMigrationState(), StpiPortStatus::sensing_);
   stpNeighbourSpeaks();
   EXPECT_EQ(ps()->protocolMigrationState(), StpiPortStatus::selecting_);
   EXPECT_FALSE(ps()->sendRstp());
   clearSent();
   // Long enough for a periodic BPDU; as the sent frames were cleared just before, lastSent can
   // only see one sent after the fallback.
   advance(2.1);
   ASSERT_FALSE(sent("Ethernet1").empty());
   EXPECT_EQ(lastSent(), configBpdu) << "a designated port speaks 802.1D";
   advance(3.0);
   EXPECT_EQ(ps()->protocolMigrationState(), StpiPortStatus::sensing_);
   EXPECT_FALSE(ps()->sendRstp()) << "it stays with 802.1D";

   // The operator's migration check: the port tries the rapid protocol again.
   mcheck();
   EXPECT_EQ(ps()->protocolMigrationState(), StpiPortStatus::checkingRstp_);
   EXPECT_TRUE(ps()->sendRstp());
   EXPECT_FALSE(mcheckPending());
   clearSent();
   advance(2.1);
   ASSERT_FALSE(sent("Ethernet1").empty());
   EXPECT_EQ(lastSent(), rstBpdu);

   // The neighbour still speaks 802.1D: the port falls back again.
   advance(1.0);
   stpNeighbourSpeaks();
   EXPECT_FALSE(ps()->sendRstp());
}

TEST_F(PortProtocolMigrationTest, ABpduHeardWhileSelectingIsForgottenOnEnteringSensing) {
   start();
   advance(3.1);
   stpNeighbourSpeaks();
   ASSERT_EQ(ps()->protocolMigrationState(), StpiPortStatus::selecting_);
   rapidNeighbourSpeaks();
   EXPECT_TRUE(ps()->rcvdRstp());
   // The delay ends and entering SENSING drops the flag; if it survived, the port would go on to
   // CHECKING.
   advance(3.1);
   EXPECT_EQ(ps()->protocolMigrationState(), StpiPortStatus::sensing_);
   EXPECT_FALSE(ps()->rcvdRstp());
   EXPECT_FALSE(ps()->sendRstp()) << "only a rapid BPDU heard in SENSING brings the port back";
   rapidNeighbourSpeaks();
   EXPECT_EQ(ps()->protocolMigrationState(), StpiPortStatus::checkingRstp_);
   EXPECT_TRUE(ps()->sendRstp());
}

TEST_F(PortProtocolMigrationTest, AnMcheckInCheckingWaitsForTheDelayThenRunsBothSteps) {
   start();
   advance(1.0);
   Testing::TraceCapture trace("StpPpm/5");
   mcheck();
   EXPECT_EQ(ps()->protocolMigrationState(), StpiPortStatus::checkingRstp_);
   EXPECT_TRUE(mcheckPending());
   // 1.0 and 2.1 s take the port past its first delay. It enters SENSING, finds the request still
   // pending and goes back to CHECKING, so the state looks unchanged; the taken request, the
   // running delay and the two traces show that both steps happened.
   advance(2.1);
   EXPECT_EQ(ps()->protocolMigrationState(), StpiPortStatus::checkingRstp_);
   EXPECT_FALSE(mcheckPending());
   EXPECT_EQ(e1()->mDelayWhileState(), MstPortSm::timerRunning) << "the delay starts again";
   EXPECT_EQ(trace.count("PPM CHECKING to SENSING for port Ethernet1"), 1u);
   EXPECT_EQ(trace.count("PPM SENSING to CHECKING for port Ethernet1"), 1u);
}

TEST_F(PortProtocolMigrationTest, AnStpBridgeSendsConfigurationBpdusFromTheStart) {
   // Replaces the fixture's RSTP version before the port starts, so that the first CHECKING
   // already leaves sendRstp false.
   config->forceProtocolVersionIs(Stp::stpVersion_);
   start();
   EXPECT_FALSE(ps()->sendRstp());
   advance(3.1);
   rapidNeighbourSpeaks();
   EXPECT_FALSE(ps()->sendRstp()) << "a rapid neighbour changes nothing";
   clearSent();
   advance(2.1);
   ASSERT_FALSE(sent("Ethernet1").empty());
   EXPECT_EQ(lastSent(), configBpdu);
   mcheck();
   EXPECT_EQ(ps()->protocolMigrationState(), StpiPortStatus::checkingRstp_);
   EXPECT_FALSE(ps()->sendRstp());
}

TEST_F(PortProtocolMigrationTest, AnMcheckOutsideActiveModeDoesNothing) {
   runMode = Stp::smRunModeStandby;
   start();
   // SENSING is the state from which an active port goes to CHECKING on an mcheck, so staying here
   // shows that the request had no effect.
   ps()->protocolMigrationStateIs(StpiPortStatus::sensing_);
   mcheck();
   EXPECT_FALSE(e1()->outOfDate());
   EXPECT_EQ(ps()->protocolMigrationState(), StpiPortStatus::sensing_);
}

TEST_F(PortProtocolMigrationTest, AnMcheckEndsTheInterfacesMstPvstBorder) {
   start();
   portSms["Ethernet1"]->untaggedIeeeMstPortSmIs(e1());
   // At such a border the port sends no rapid BPDUs and its migration state stands still, as the
   // table's border rows show; the mcheck has to lift that.
   ps()->mstpRegionPvstBorderIs(true);
   mcheck();
   EXPECT_FALSE(ps()->mstpRegionPvstBorder());
}

// Port machines made without an interface machine, as the plain engine fixture makes them.
class ProtocolMigrationWithoutInterfaceTest : public EngineFixture {};

TEST_F(ProtocolMigrationWithoutInterfaceTest, AnMcheckWorksWithoutAnInterfaceMachine) {
   config->forceProtocolVersionIs(Stp::rstpVersion_);
   bridgeIs({}, {"Ethernet1"});
   advance(3.1);
   Kiv::Ptr<StpiPortStatus> ps = portStatus("Ethernet1");
   // Written by hand to look like a port that fell back to 802.1D, so that the true expected at
   // the end must come from the mcheck.
   ps->sendRstpIs(false);
   ASSERT_EQ(ps->protocolMigrationState(), StpiPortStatus::sensing_);
   // One more than the number in the status makes a request pending; the mcheck helper belongs to
   // the other fixture.
   portConfig("Ethernet1")->mcheckVerIs(U16(ps->mcheckVer() + 1));
   EXPECT_EQ(ps->protocolMigrationState(), StpiPortStatus::checkingRstp_);
   EXPECT_TRUE(ps->sendRstp());
}

} // namespace
