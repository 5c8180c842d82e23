// Bounded random-frame run over every reader and printer: truncated, over-long and
// inconsistent frames, from a fixed seed. Under AddressSanitizer any read past a
// frame's bytes fails the run; each frame lives in an allocation of exactly its size.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "BpduReaders.h"
#include "TestFrames.h"

namespace {

using namespace Stp;
using CodecTest::Bytes;

Bytes validBody(std::mt19937& rng, unsigned kind) {
   switch (kind) {
   case 0: {
      Bytes b(CommonBpdu::size);
      newBpdu<StpTcnBpdu>(b.data(), b.size())->bpduTypeIs(CommonBpdu::stpTcnType);
      return b;
   }
   case 1: {
      Bytes b(StpConfigBpdu::size);
      newBpdu<StpConfigBpdu>(b.data(), b.size())->maxAgeIs(TimerVal(20, 0));
      return b;
   }
   case 2: {
      Bytes b(RstpBpdu::size);
      RstpBpdu* r = newBpdu<RstpBpdu>(b.data(), b.size());
      r->versionIs(CommonBpdu::rstpVersion);
      r->bpduTypeIs(CommonBpdu::rstpType);
      return b;
   }
   default: {
      unsigned messages = rng() % (MstpBpdu::mstiConfigMessagesMax + 2);
      Bytes b(MstpBpdu::sizeWith(messages));
      MstpBpdu* m = newBpdu<MstpBpdu>(b.data(), b.size());
      m->versionIs(CommonBpdu::mstpVersion);
      m->bpduTypeIs(CommonBpdu::rstpType);
      m->version3LenIs(U16(MstpBpdu::version3LenBase + messages * MstiConfigMessage::size));
      return b;
   }
   }
}

// One frame: a valid BPDU in IEEE or PVST framing, then damaged in one or more ways.
Bytes randomFrame(std::mt19937& rng) {
   Bytes body = validBody(rng, rng() % 4);
   const bool pvst = rng() % 2 == 0;
   const U16 vlanId = U16(rng() % 4096);
   const bool tagged = pvst && rng() % 2;
   Bytes frame = pvst ? CodecTest::pvstFrame(body, vlanId, tagged) : CodecTest::ieeeFrame(body);
   const size_t bodyOffset = pvst ? pvstHeaderLen(tagged) : ieeeHeaderLen(false);
   unsigned damage = rng() % 8;
   if (damage & 1) {
      // Inconsistent: random bytes anywhere, and the version 3 length of an MST body
      // (in either framing), else the body's last two bytes.
      for (unsigned n = rng() % 8; n > 0; --n) frame[rng() % frame.size()] = U8(rng());
      constexpr size_t version3LenOffset = 36;
      size_t at = body.size() >= MstpBpdu::size ? bodyOffset + version3LenOffset
                                                : bodyOffset + body.size() - 2;
      frame[at] = U8(rng());
      frame[at + 1] = U8(rng());
   }
   if (damage & 2) frame.resize(rng() % (frame.size() + 1)); // truncated
   if (damage & 4) {
      for (unsigned n = rng() % 64; n > 0; --n) frame.push_back(U8(rng())); // over-long
   }
   if (damage == 0 && rng() % 4 == 0) {
      frame.resize(rng() % 200);
      for (U8& b : frame) b = U8(rng()); // noise
   }
   return frame;
}

TEST(BpduFuzzLoopTest, RandomFramesNeverReadPastTheirBytes) {
   std::mt19937 rng(20261227);
   U64 sum = 0;
   for (int i = 0; i < 8000; ++i) {
      Bytes frame = randomFrame(rng);
      // Exactly the frame's size, so that one byte more is outside the allocation.
      std::unique_ptr<U8[]> exact(new U8[frame.size() ? frame.size() : 1]);
      std::copy(frame.begin(), frame.end(), exact.get());
      sum += CodecTest::readEveryField(exact.get(), frame.size());
   }
   EXPECT_NE(sum, 0u);
}

// One MST BPDU whose version 3 length claims far more messages than it has, cut at
// every byte.
TEST(BpduFuzzLoopTest, EveryTruncationOfAnMstBpdu) {
   Bytes body(MstpBpdu::sizeWith(4));
   MstpBpdu* m = newBpdu<MstpBpdu>(body.data(), body.size());
   m->versionIs(CommonBpdu::mstpVersion);
   m->bpduTypeIs(CommonBpdu::rstpType);
   m->version3LenIs(0xFFFF);
   Bytes frame = CodecTest::ieeeFrame(body);
   for (size_t len = 0; len <= frame.size(); ++len) {
      std::unique_ptr<U8[]> exact(new U8[len ? len : 1]);
      std::copy(frame.begin(), frame.begin() + len, exact.get());
      CodecTest::readEveryField(exact.get(), len);
   }
   SUCCEED();
}

} // namespace
