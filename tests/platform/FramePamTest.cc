// The frame-queue packet access: readers hear of waiting frames on a turn of the activity
// loop, never from inside rxPkt(), once per arrival and once more after each frame taken
// while others wait.
#include <vector>

#include "testing/PlatformFixture.h"
#include "weln/FramePam.h"

namespace {

// Takes at most one frame per notification, so emptying a queue of several frames needs a
// notification for each one. With takes set to false it only counts the calls and leaves the queue
// alone.
class Reader : public Weln::Pam::NotifieeConst {
public:
   explicit Reader(const Kiv::Ptr<Weln::FramePam>& pam) : pam_(pam) {
      notifierIs(Kiv::Ptr<const Kiv::PtrInterface>(pam));
      isRegisteredNotifieeIs(true);
   }
   // Registration ends in the destructor body, while pam_ still holds its reference, because
   // members are released after the body has run.
   ~Reader() override { isRegisteredNotifieeIs(false); }
   void onReadableCount() override {
      ++notified;
      if (takes) {
         inRxPkt = true;
         if (Weln::Pkt::Ptr p = pam_->rxPkt()) taken.push_back(p->data()[0]);
         inRxPkt = false;
      }
   }
   int notified = 0;
   bool takes = true;
   bool inRxPkt = false;
   std::vector<U8> taken;

private:
   Kiv::Ptr<Weln::FramePam> pam_;
};

class FramePamTest : public Testing::PlatformFixture {
protected:
   void arrive(const Kiv::Ptr<Weln::FramePam>& pam, U8 tag) {
      // Only the first byte carries the tag; the other fifteen are zero. Tests tell frames apart
      // by data()[0].
      U8 frame[16] = {tag};
      pam->rxPktEnqueue(Weln::globalPktManager()->newPkt(frame, sizeof frame));
   }
};

TEST_F(FramePamTest, ReadersAreToldOnTheLoopOneFrameATurn) {
   auto pam = Kiv::make<Weln::FramePam>("Ethernet1");
   auto reader = Kiv::make<Reader>(pam);
   arrive(pam, 1);
   arrive(pam, 2);
   arrive(pam, 3);
   EXPECT_EQ(reader->notified, 0) << "not from inside the arrival";
   am()->runPending();
   EXPECT_EQ(reader->taken, (std::vector<U8>{1, 2, 3}));
   EXPECT_EQ(reader->notified, 3);
   // Still 3 with nothing left to read, so this count goes up with notifications and is not the
   // number of frames waiting.
   EXPECT_EQ(pam->readableCount(), 3u);
}

TEST_F(FramePamTest, FramesNobodyTakesWaitWithoutSpinningTheLoop) {
   auto pam = Kiv::make<Weln::FramePam>("Ethernet1");
   auto reader = Kiv::make<Reader>(pam);
   reader->takes = false;
   arrive(pam, 1);
   arrive(pam, 2);
   EXPECT_TRUE(am()->runPending());
   // Two arrivals before the loop runs are merged into one notification. The loop then returns
   // although both frames are still queued.
   EXPECT_EQ(reader->notified, 1);
   EXPECT_EQ(pam->rxQueued(), 2u);
   // Frame 1 is taken here by the test, not by the reader. Frame 2 is still waiting, and that
   // causes the second notification.
   EXPECT_EQ(pam->rxPkt()->data()[0], 1);
   am()->runPending();
   EXPECT_EQ(reader->notified, 2) << "told again while a frame waits";
}

TEST_F(FramePamTest, AFullQueueDropsAndCounts) {
   // The second argument limits the queue to two frames. Tags 0 and 1 are kept and 2, 3 and 4 are
   // dropped, so a full queue loses the newcomer and the oldest frame stays at the head.
   auto pam = Kiv::make<Weln::FramePam>("Ethernet1", 2);
   for (U8 i = 0; i < 5; ++i) arrive(pam, i);
   EXPECT_EQ(pam->rxQueued(), 2u);
   EXPECT_EQ(pam->rxDropped(), 3u);
   EXPECT_EQ(pam->rxPkt()->data()[0], 0);
}

TEST_F(FramePamTest, SentFramesGoToTheSinkOrAreKept) {
   auto pam = Kiv::make<Weln::FramePam>("Ethernet1");
   U8 frame[16] = {7};
   pam->txPktIs(Weln::globalPktManager()->newPkt(frame, sizeof frame));
   // With no sink set, the sent frame is kept in txPkts().
   ASSERT_EQ(pam->txPkts().size(), 1u);
   std::vector<U8> sunk;
   pam->txSinkIs([&](const Weln::Pkt::Ptr& p) { sunk.push_back(p->data()[0]); });
   pam->txPktIs(Weln::globalPktManager()->newPkt(frame, sizeof frame));
   // One entry, not two: setting a sink does not replay the frame kept earlier. txCount() covers
   // both frames.
   EXPECT_EQ(sunk, std::vector<U8>{7});
   EXPECT_EQ(pam->txCount(), 2u);
}

} // namespace
