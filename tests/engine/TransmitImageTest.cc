// The port's transmit image: every RST and MST BPDU is the one packed from the mirrors
// and their statuses, whatever changed since the last. Every test of this binary runs
// with the check on, so each BPDU any of them sends is compared both ways.
#include <gtest/gtest.h>

#include <functional>

#include "tests/engine/MstPortSmFixture.h"

namespace {

using namespace EngineTesting;
using Stp::MstiPortStatus;

// Initialising this variable makes the call, so the check is on before main starts any test. The
// comma expression only gives the call a value to initialise with.
const bool checked = (Stp::transmitImageCheckedIs(true), true);

const Weln::EthAddr ownAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0x01);

class TransmitImageTest : public PortMachineFixture {
protected:
   void SetUp() override {
      PortMachineFixture::SetUp();
      config->bridgeAddrIs(ownAddr);
      // The instances are given out of order on purpose: the wire test below finds MSTI 5 in the
      // second record, between 2 and 9.
      bridgeIs({9, 2, 5}, {"Ethernet1", "Ethernet2"});
      epochsOff();
      portsDesignated(ownAddr);
   }
   // The body of the BPDU the port sends now, and the one packed from its mirrors.
   Bytes send(const Kiv::String8& name, Bytes* fromMirrors) {
      // Forces one BPDU out and packs a second from the same state for comparison. Both come from
      // the state at this call, so a change must be made before it.
      Stp::MstPortSm* p = port(name);
      clearSent();
      // A zero count keeps the many sends of one test from running into the transmit limit.
      p->txCountIs(0);
      p->newInfoIs(true);
      p->doTxBpdu();
      const std::vector<Bytes>& frames = sent(name);
      // On this path fromMirrors keeps what the previous call left there, so once a send has
      // succeeded, a later one that sends nothing compares unequal.
      if (frames.size() != 1) return {};
      // Skips the 14-byte Ethernet header and the 3-byte LLC header.
      Bytes body(frames[0].begin() + 17, frames[0].end());
      // The filler makes a byte that the packing leaves unwritten show up as a difference instead
      // of passing as zero.
      fromMirrors->assign(body.size(), 0xEE);
      // The number of MSTI records follows from the length sent. The comparison comes first
      // because the subtraction is unsigned: a shorter RST BPDU would wrap round to a huge count,
      // and gets 0 instead.
      size_t mstis = body.size() > Stp::MstpBpdu::size
                         ? (body.size() - Stp::MstpBpdu::size) / Stp::MstiConfigMessage::size
                         : 0;
      Stp::packBpduFromMirrors(p, fromMirrors->data(), body.size(), mstis);
      return body;
   }
   // Changes a copy and hands the whole vector back through the setter, so that the change takes
   // the path by which the status announces it.
   static void withDesignated(const Kiv::Ptr<MstiPortStatus>& s,
                              const std::function<void(Stp::PriorityVector&)>& change) {
      Stp::PriorityVector d = s->designatedPriority();
      change(d);
      s->designatedPriorityIs(d);
   }
   static void withTimes(const Kiv::Ptr<MstiPortStatus>& s,
                         const std::function<void(Stp::TimesVector&)>& change) {
      Stp::TimesVector t = s->designatedTimes();
      change(t);
      s->designatedTimesIs(t);
   }

   void checkEveryChange(Stp::Version version);
};

// The cases build on each other: nothing is reset between them, so each is sent on top of all
// earlier changes. MSTI 2 is removed only after the cases that use it, and a new case must allow
// for the state it inherits.
void TransmitImageTest::checkEveryChange(Stp::Version version) {
   auto e1 = [this](InstanceId id) { return mstiPortStatus(id, "Ethernet1"); };
   struct Case {
      const char* meaning;
      std::function<void()> change;
   } cases[] = {
       {"the CIST's role", [&] { e1(0)->roleIs(MstiPortStatus::root_); }},
       {"an MSTI's role", [&] { e1(5)->roleIs(MstiPortStatus::alternate_); }},
       {"proposing", [&] { e1(2)->proposingIs(true); }},
       {"agree", [&] { e1(9)->agreeIs(true); }},
       {"learn", [&] { e1(0)->learnIs(true); }},
       {"forward", [&] { e1(5)->forwardIs(true); }},
       {"the master flag",
        [&] {
           e1(2)->roleIs(MstiPortStatus::master_);
           e1(2)->sendMasterIs(true);
        }},
       {"a topology change",
        [&] { mstiPortInfo(9, "Ethernet1")->tcWhileStateIs(Stp::timerRunning); }},
       {"the CIST's root",
        [&] {
           withDesignated(e1(0), [](Stp::PriorityVector& d) {
              d.cistRootBridgeIdIs(Stp::BridgeId(4096, 0, NeighbourBpdu::neighbour));
              d.extRootPathCostIs(20000);
           });
        }},
       {"the CIST's regional root and internal cost",
        [&] {
           withDesignated(e1(0), [](Stp::PriorityVector& d) {
              d.regionalRootBridgeIdIs(Stp::BridgeId(8192, 0, NeighbourBpdu::neighbour));
              d.intRootPathCostIs(4000);
           });
        }},
       {"an MSTI's designated vector",
        [&] {
           withDesignated(e1(5), [](Stp::PriorityVector& d) {
              d.regionalRootBridgeIdIs(Stp::BridgeId(28672, 5, NeighbourBpdu::neighbour));
              d.intRootPathCostIs(2000);
              d.bridgeIdIs(Stp::BridgeId(16384, 5, ownAddr));
              d.portIdIs(Stp::PortId(64, 1));
           });
        }},
       {"the CIST's times",
        [&] {
           withTimes(e1(0), [](Stp::TimesVector& t) {
              t.messageAgeIs(Stp::TimerVal{3, 0});
              t.remainingHopsIs(7);
           });
        }},
       {"an MSTI's remaining hops",
        [&] { withTimes(e1(9), [](Stp::TimesVector& t) { t.remainingHopsIs(11); }); }},
       {"an MSTI added",
        [&] {
           treeIs(7);
           treePortIs(7, "Ethernet1");
           portsDesignated(ownAddr);
        }},
       {"an MSTI removed", [&] { treePortDel(2, "Ethernet1"); }},
       {"the CIST's mirror replaced",
        [&] {
           // The new mirror wraps the same status and instance, so only the object differs; the
           // image must follow the replacement even though no value changed.
           Kiv::Ptr<Stp::MstiPortInfo> info = port("Ethernet1")->cistMstiPortInfo();
           port("Ethernet1")
               ->cistMstiPortInfoIs(Kiv::make<Stp::MstiPortInfo>(
                   "Ethernet1", mstiPortStatus(0, "Ethernet1"), info->mstiInfo()));
        }},
   };
   // The count runs on across tests, so only its growth during this one is judged.
   const U64 mismatches = Stp::transmitImageMismatches();
   config->forceProtocolVersionIs(version);
   Bytes fromMirrors;
   // Besides proving that a BPDU goes out, this fills fromMirrors, without which an empty send
   // later would equal an empty buffer.
   ASSERT_FALSE(send("Ethernet1", &fromMirrors).empty());
   for (const auto& c : cases) {
      c.change();
      // The macro takes fromMirrors by reference and compares after send() has returned, so it
      // sees the newly packed bytes whichever argument is evaluated first.
      EXPECT_EQ(send("Ethernet1", &fromMirrors), fromMirrors) << c.meaning;
   }
   EXPECT_EQ(Stp::transmitImageMismatches(), mismatches);
}

// Regression guard: a part of the image left stale sends what a tree port was.
TEST_F(TransmitImageTest, EveryChangeOfWhatATreePortSendsReachesTheNextMstBpdu) {
   checkEveryChange(Stp::mstpVersion_);
}

// An RST BPDU has no MSTI records, so here the MSTI cases check that such changes leave the image
// right.
TEST_F(TransmitImageTest, EveryChangeOfWhatTheCistSendsReachesTheNextRstBpdu) {
   checkEveryChange(Stp::rstpVersion_);
}

TEST_F(TransmitImageTest, AChangeShowsOnTheWire) {
   // The cases above are only as good as their changes: one that reaches the BPDU changes
   // its bytes.
   config->forceProtocolVersionIs(Stp::mstpVersion_);
   Bytes fromMirrors;
   Bytes before = send("Ethernet1", &fromMirrors);
   mstiPortStatus(5, "Ethernet1")->agreeIs(true);
   Bytes after = send("Ethernet1", &fromMirrors);
   ASSERT_EQ(after.size(), before.size());
   EXPECT_NE(after, before);
   // Flags are the first byte of a record, and skipping one record reaches MSTI 5. Designated
   // gives 0x0C and agreement 0x40, together 0x4C.
   EXPECT_EQ(after[Stp::MstpBpdu::size + Stp::MstiConfigMessage::size], 0x4C)
       << "MSTI 5's flags: designated, agreement";
}

TEST_F(TransmitImageTest, AMirrorListedByTwoPortMachinesIsPackedRightInBoth) {
   // A mirror is bound to one image at a time; the one it leaves lays itself out again.
   Kiv::Ptr<Stp::MstiPortInfo> shared = mstiPortInfo(5, "Ethernet1");
   // Ethernet2 now lists a mirror whose status is still that of Ethernet1, so one change has to
   // reach the BPDUs of both ports.
   port("Ethernet2")->sortedMstiPortInfoIs(5, shared);
   Bytes fromMirrors;
   for (int round = 0; round < 3; ++round) {
      // Proposing goes true, false, true over the rounds, changing while the mirror was last sent
      // from Ethernet1. Ethernet2 must then pick the change up, and the third send checks the way
      // back.
      mstiPortStatus(5, "Ethernet1")->proposingIs(round % 2 == 0);
      for (const char* name : {"Ethernet1", "Ethernet2", "Ethernet1"}) {
         EXPECT_EQ(send(name, &fromMirrors), fromMirrors) << name << " in round " << round;
      }
   }
}

TEST_F(TransmitImageTest, AMirrorThatOutlivesItsPortMachineKeepsNoPointerToIt) {
   // These references keep both mirrors alive after the port machine is deleted.
   Kiv::Ptr<Stp::MstiPortInfo> mirror = mstiPortInfo(9, "Ethernet1");
   Kiv::Ptr<Stp::MstiPortInfo> cistMirror = mstiPortInfo(0, "Ethernet1");
   Bytes fromMirrors;
   send("Ethernet1", &fromMirrors);
   // Sending has bound the mirror to an image; without this check the null expectations below
   // could hold trivially.
   ASSERT_NE(mirror->txImage(), nullptr);
   mstSm()->mstPortSmDel("Ethernet1");
   am()->runPending();
   EXPECT_EQ(mirror->txImage(), nullptr);
   EXPECT_EQ(cistMirror->txImage(), nullptr);
   // Heard by the mirror alone.
   mstiPortStatus(9, "Ethernet1")->roleIs(MstiPortStatus::backup_);
   // Nothing is expected of these last two changes beyond getting through them: a mirror still
   // pointing at the deleted machine's image would write to freed memory here.
   mstiPortStatus(0, "Ethernet1")->forwardIs(true);
}

} // namespace
