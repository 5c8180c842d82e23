// The packet-port machine as an object: creation and re-creation, the per-VLAN registry,
// the packet-access binding, the transmit hand-off, names and enumerations, teardown.
#include "testing/Captures.h"
#include "testing/ExceptionText.h"
#include "tests/port/PortSmFixture.h"

namespace PortTesting {
namespace {

using Stp::PortSm;

// Tests make machines by hand through portSmIsIn in a map of their own, or use the fixture's
// machines, kept in portSms.
class PortSmObjectModelTest : public PortSmFixture {
protected:
   // Asking twice for the same name gives the same objects, which is what lets portSmIsIn match a
   // second request to an existing machine. A machine made from this has no packet access until
   // pamIs.
   Stp::PortSmInputs inputs(const Kiv::String8& port) {
      return {nullptr,
              Stp::smRunModeActive,
              wheel,
              port,
              config,
              status,
              config->portConfigIs(port),
              bpduguardCause,
              portchannelguardCause};
   }
   Stp::PortSmMap supervisorPortSms;
};

TEST_F(PortSmObjectModelTest, ANewMachineIsInitialisedWithItsLimitsAndTimerRunning) {
   Kiv::Ptr<PortSm> sm = Stp::portSmIsIn(supervisorPortSms, inputs("Ethernet1"));
   EXPECT_TRUE(sm->initialized());
   EXPECT_EQ(sm->pam(), nullptr);
   EXPECT_EQ(sm->untaggedIeeeMstPortSm(), nullptr);
   EXPECT_EQ(sm->mstPortSms(), 0u);
   EXPECT_EQ(sm->rateLimitInterval(), 10.0);
   // 10 s x 40 x (0 VLAN machines + 1).
   EXPECT_EQ(sm->rateLimitMaxCount(), 400u);
   EXPECT_EQ(sm->rateLimitTimerState(), PortSm::timerRunning);
   EXPECT_EQ(supervisorPortSms.find(Kiv::Name("Ethernet1")), sm);
}

TEST_F(PortSmObjectModelTest, ReCreationKeepsTheMachineOrNamesTheParameterThatDiffers) {
   Kiv::Ptr<PortSm> sm = Stp::portSmIsIn(supervisorPortSms, inputs("Ethernet1"));
   EXPECT_EQ(Stp::portSmIsIn(supervisorPortSms, inputs("Ethernet1")), sm);
   // Run mode is not among the compared parameters: a different value is set on the existing
   // machine.
   Stp::PortSmInputs standby = inputs("Ethernet1");
   standby.smRunMode = Stp::smRunModeStandby;
   EXPECT_EQ(Stp::portSmIsIn(supervisorPortSms, standby), sm);
   EXPECT_EQ(sm->smRunMode(), Stp::smRunModeStandby);

   Stp::PortSmInputs other = inputs("Ethernet1");
   // The machine is in standby by now, so finding it active after the exception shows that the run
   // mode is applied before the parameters are compared.
   other.smRunMode = Stp::smRunModeActive;
   other.portConfig = config->portConfigIs("Ethernet2");
   std::string text =
       Testing::exceptionText<Kiv::Exception>([&] { Stp::portSmIsIn(supervisorPortSms, other); });
   EXPECT_NE(text.find("Reinstantiating the pointer interface where constructor parameter "
                       "attribute _portConfig has a different value of "),
             std::string::npos)
       << text;
   EXPECT_EQ(sm->smRunMode(), Stp::smRunModeActive) << "the run mode was given first";
   EXPECT_EQ(sm->portConfig(), config->portConfig("Ethernet1"));
}

TEST_F(PortSmObjectModelTest, EveryChangeOfTheRegistryAndOnlyThatDerivesTheLimits) {
   bridgeUp({});
   PortSm* sm = packetPort("Ethernet1");
   // Starts after the bridge is up, so the derivations of the start do not count.
   Testing::TraceCapture trace("StpPkt/8");
   // Clears after counting, so each check sees only the calls since the one before.
   auto derivations = [&] {
      size_t n = trace.count("void Stp::PortSm::handleRateLimitConfig()");
      trace.clear();
      return n;
   };
   sm->mstPortSmIs(Bridging::VlanId(10), port("Ethernet2"));
   EXPECT_EQ(derivations(), 1u);
   sm->mstPortSmIs(Bridging::VlanId(10), port("Ethernet2"));
   EXPECT_EQ(derivations(), 0u) << "the same machine again";
   sm->mstPortSmIs(Bridging::VlanId(10), port("Ethernet3"));
   EXPECT_EQ(derivations(), 1u) << "another machine";
   sm->mstPortSmIs(Bridging::VlanId(20), port("Ethernet2"));
   // 10 s x 40 x (2 VLAN machines + 1); VLAN 10 moving to another machine still counts once.
   EXPECT_EQ(sm->rateLimitMaxCount(), 1200u);
   EXPECT_EQ(derivations(), 1u);
   sm->mstPortSmIs(Bridging::VlanId(20), nullptr);
   EXPECT_EQ(derivations(), 1u) << "removed by null";
   EXPECT_EQ(sm->mstPortSmDel(Bridging::VlanId(30)), nullptr);
   EXPECT_EQ(derivations(), 0u) << "nothing to remove";
   // Returns the machine removed, here the one that replaced Ethernet2's.
   EXPECT_EQ(sm->mstPortSmDel(Bridging::VlanId(10)), port("Ethernet3"));
   EXPECT_EQ(derivations(), 1u);
   sm->untaggedPvstMstPortSmIs(port("Ethernet2"));
   EXPECT_EQ(derivations(), 0u) << "the untagged machines change no limit";
}

TEST_F(PortSmObjectModelTest, BindingThePacketAccess) {
   Kiv::Ptr<PortSm> sm = Stp::portSmIsIn(supervisorPortSms, inputs("Ethernet1"));
   Bytes frame = NeighbourBpdu{}.frame();
   auto waiting = Kiv::make<Weln::FramePam>("Ethernet1");
   // Both frames wait before the binding, so no arrival can set off the reading: a frame taken is
   // due to pamIs or to the loop.
   waiting->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
   waiting->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
   sm->pamIs(waiting);
   EXPECT_EQ(waiting->rxQueued(), 2u) << "a first binding takes no frame";
   am()->runPending();
   EXPECT_EQ(waiting->rxQueued(), 0u) << "one frame per turn while frames wait";

   auto other = Kiv::make<Weln::FramePam>("Ethernet1");
   other->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
   other->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
   sm->pamIs(other);
   EXPECT_EQ(other->rxQueued(), 1u) << "a re-point takes one waiting frame at once";
   sm->pamIs(other);
   EXPECT_EQ(other->rxQueued(), 1u) << "the same packet access again does nothing";

   Testing::TraceCapture trace("StpPkt/1");
   sm->pamIs(nullptr);
   EXPECT_EQ(sm->pam(), nullptr);
   // One frame still waits, so a turn that kept reading the old packet access would take it.
   am()->runPending();
   EXPECT_EQ(other->rxQueued(), 1u) << "released: nothing is taken";
   sm->txPktIs(Weln::globalPktManager()->newPkt(frame.data(), frame.size()));
   EXPECT_TRUE(trace.contains("PortSm::txPktIs: no pam Ethernet1"));
}

TEST_F(PortSmObjectModelTest, FramesLeaveInTheOrderGiven) {
   PortSm* sm = packetPort("Ethernet1");
   for (U8 i = 1; i <= 3; ++i) {
      // Parentheses, not braces: twenty bytes of value i, so the first byte tells the frames
      // apart.
      Bytes f(20, i);
      sm->txPktIs(Weln::globalPktManager()->newPkt(f.data(), f.size()));
   }
   std::vector<Bytes> sent = sentFrames("Ethernet1");
   ASSERT_EQ(sent.size(), 3u);
   for (U8 i = 0; i < 3; ++i) EXPECT_EQ(sent[i][0], i + 1);
}

TEST_F(PortSmObjectModelTest, TraceNameAndEnumerationTexts) {
   EXPECT_EQ(packetPort("Ethernet1")->traceName(), "Ethernet1");
   config->bridgeNameIs("B1");
   EXPECT_EQ(packetPort("Ethernet1")->traceName(), "B1 Ethernet1");

   // A number outside the enumeration prints as its type and value instead of failing; the
   // Instance functions below throw for an unknown name or number.
   EXPECT_EQ(Stp::stringValue(PortSm::TimerState(7)), "PortSm::TimerState(7)");
   EXPECT_EQ(Stp::stringValue(PortSm::timerExpired), "timerExpired");
   EXPECT_EQ(Stp::stringValue(PortSm::TimerId(3)), "PortSm::TimerId(3)");
   EXPECT_EQ(PortSm::TimerIdInstance("rateLimitTimerId"), PortSm::rateLimitTimerId);
   EXPECT_EQ(PortSm::TimerStateInstance(2u), PortSm::timerExpired);
   EXPECT_NE(Testing::exceptionText<Kiv::Exception>([] {
                PortSm::TimerStateInstance("timerOff");
             }).find("TimerState"),
             std::string::npos);
   EXPECT_NE(Testing::exceptionText<Kiv::Exception>([] {
                PortSm::TimerIdInstance(1u);
             }).find("PortSm::TimerId"),
             std::string::npos);
}

TEST_F(PortSmObjectModelTest, TeardownReleasesTheEngineMachinesAndRunsNothing) {
   bridgeUp({});
   // This reference keeps the machine alive when the map is cleared, so that setting sm to null
   // below is what destroys it.
   Kiv::Ptr<PortSm> sm = portSms["Ethernet1"];
   sm->mstPortSmIs(Bridging::VlanId(10), port("Ethernet2"));
   // No other port machine is left to trace.
   for (auto& [name, other] : portSms) other->untaggedIeeeMstPortSmIs(nullptr);
   portSms.clear();
   // Counted once the map is empty, so the one reference lost is the VLAN 10 registration's.
   U32 before = port("Ethernet2")->references();
   Testing::TraceCapture trace("StpPkt/0-9");
   sm = nullptr;
   EXPECT_EQ(port("Ethernet2")->references(), before - 1);
   // Destruction gives up the registry without deriving the limits, unlike mstPortSmDel.
   EXPECT_FALSE(trace.contains("handleRateLimitConfig"));
   // Twice the 10 s interval, so a timer left on the wheel would have fired.
   advance(20.0);
   EXPECT_FALSE(trace.contains("handleRateLimitTimer"));
}

} // namespace
} // namespace PortTesting
