// A received BPDU read into per-tree records: the wire identifiers at every value, the
// CIST and MSTI records of an MST BPDU written byte by byte, and the message read over
// the BPDU's CIST record agreeing with the message read whole.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Stp/StpBpdu.h"

namespace {

using namespace Stp;
using Bytes = std::vector<U8>;

const Weln::EthAddr cistRootAddr(0x00, 0x11, 0x22, 0x33, 0x44, 0x55);
const Weln::EthAddr regionalRootAddr(0x00, 0x22, 0x33, 0x44, 0x55, 0x66);
const Weln::EthAddr bridgeAddr(0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE);
const Weln::EthAddr mstiRootAddr(0x00, 0x33, 0x44, 0x55, 0x66, 0x77);
const Weln::EthAddr allOnesAddr(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF);

Bytes concat(std::initializer_list<Bytes> parts) {
   Bytes out;
   for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
   return out;
}

// An MST BPDU with two MSTI messages, the second with every bit set.
const Bytes mstBpduBytes = concat({
    {
        0x00, 0x00,                         // protocol identifier
        0x03,                               // version: MSTP
        0x02,                               // type: RST or MST
        0x7C,                               // CIST flags: designated, learning, forwarding,
                                            //             agreement
        0x10, 0x00,                         // CIST root: priority 4096, system id 0
        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, // CIST root: address
        0x00, 0x00, 0x4E, 0x20,             // external root path cost 20000
        0x80, 0x00,                         // CIST regional root: priority 32768, id 0
        0x00, 0x22, 0x33, 0x44, 0x55, 0x66, // CIST regional root: address
        0x80, 0x05,                         // port: priority 128, number 5
        0x01, 0x80,                         // message age 1.5 s
        0x14, 0x00,                         // max age 20 s
        0x02, 0x00,                         // hello time 2 s
        0x0F, 0x00,                         // forward delay 15 s
        0x00,                               // version 1 length
        0x00, 0x60,                         // version 3 length: 64 and two messages
        0x00,                               // configuration identifier format
    },
    Bytes(32, 0),    // configuration name: none
    {0x00, 0x01},    // revision level 1
    Bytes(16, 0xD1), // configuration digest
    {
        0x00, 0x00, 0x07, 0xD0,             // CIST internal root path cost 2000
        0x90, 0x00,                         // CIST bridge: priority 36864, system id 0
        0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, // CIST bridge: address
        0x14,                               // CIST remaining hops 20
        // MSTI message 1
        0x4A,                               // flags: proposal, root, agreement
        0x70, 0x03,                         // regional root: priority 28672, MSTI 3
        0x00, 0x33, 0x44, 0x55, 0x66, 0x77, // regional root: address
        0x00, 0x00, 0x4E, 0x20,             // internal root path cost 20000
        0xA0,                               // bridge priority 40960
        0x60,                               // port priority 96
        0x13,                               // remaining hops 19
        // MSTI message 2: the low nibbles of the priority bytes are not priority
        0xFF,                               // flags: all
        0xFF, 0xFF,                         // regional root: priority 61440, MSTI 4095
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // regional root: address
        0xFF, 0xFF, 0xFF, 0xFF,             // internal root path cost 4294967295
        0xFF,                               // bridge priority 61440
        0xFF,                               // port priority 240
        0xFF,                               // remaining hops 255
    },
});

const MstpBpdu& mstBpdu() { return *bpduView<MstpBpdu>(mstBpduBytes.data(), mstBpduBytes.size()); }

// A tree's record of the BPDU above: what the tree has of its own over what every tree
// takes from the CIST part.
MstiBpduInfo treeRecord(U16 mstiId, U8 flags, const BridgeId& bridge, PortId port, U32 intCost,
                        const BridgeId& regionalRoot, U8 hops) {
   MstiBpduInfo info;
   info.mstiIdIs(BridgeSystemId(mstiId));
   info.flagsIs(RstpBpduFlags(flags));
   info.bridgeIdIs(bridge);
   info.portIdIs(port);
   info.intRootPathCostIs(intCost);
   info.regionalRootBridgeIdIs(regionalRoot);
   info.remainingHopsIs(hops);
   info.cistRootBridgeIdIs(BridgeId(4096, 0, cistRootAddr));
   info.cistExtRootPathCostIs(20000);
   info.cistRegionalRootBridgeIdIs(BridgeId(32768, 0, regionalRootAddr));
   info.messageAgeIs(TimerVal(1, 0x80));
   info.maxAgeIs(TimerVal(20, 0));
   info.helloTimeIs(TimerVal(2, 0));
   info.fwdDelayIs(TimerVal(15, 0));
   return info;
}

TEST(MstiInfoCodecTest, WireIdentifiersSplitAtBit12ForEveryValue) {
   for (unsigned v = 0; v <= 0xFFFF; ++v) {
      // The checking constructors stand for the model's ranges.
      BridgeId bridge(BridgePriority(U16(v & 0xF000)), BridgeSystemId(U16(v & 0x0FFF)), bridgeAddr);
      ASSERT_EQ(bridgeIdFromWire(StpBridgeIdPriority(U16(v)), bridgeAddr), bridge) << v;
      ASSERT_EQ(bridgeIdPriorityToWire(bridge).value(), v);
      PortId port(PortPriority(U8((v >> 8) & 0xF0)), PortNumber(U16(v & 0x0FFF)));
      ASSERT_EQ(portIdFromWire(StpPortIdAndPriority(U16(v))), port) << v;
      ASSERT_EQ(portIdToWire(port).value(), v);
   }
}

TEST(MstiInfoCodecTest, RecordsOfAnMstBpdu) {
   const MstiBpduInfo cist = treeRecord(0, 0x7C, BridgeId(36864, 0, bridgeAddr), PortId(128, 5),
                                        2000, BridgeId(32768, 0, regionalRootAddr), 20);
   const MstiBpduInfo msti3 = treeRecord(3, 0x4A, BridgeId(40960, 3, bridgeAddr), PortId(96, 5),
                                         20000, BridgeId(28672, 3, mstiRootAddr), 19);
   const MstiBpduInfo msti4095 =
       treeRecord(4095, 0xFF, BridgeId(61440, 4095, bridgeAddr), PortId(240, 5), 0xFFFFFFFF,
                  BridgeId(61440, 4095, allOnesAddr), 255);

   const MstpBpdu& b = mstBpdu();
   ASSERT_EQ(b.mstiConfigMessagesHeld(mstBpduBytes.size()), 2u);
   const MstiConfigMessage* m1 = b.mstiConfigMessage(0, mstBpduBytes.size());
   const MstiConfigMessage* m2 = b.mstiConfigMessage(1, mstBpduBytes.size());
   EXPECT_EQ(decodeMstiBpduInfo(b), cist);
   EXPECT_EQ(decodeMstiBpduInfo(b, m1), msti3);
   EXPECT_EQ(decodeMstiBpduInfo(b, m2), msti4095);
   EXPECT_EQ(decodeMstiBpduInfo(cist, *m1), msti3);
   EXPECT_EQ(decodeMstiBpduInfo(cist, *m2), msti4095);
}

// The CIST part of a configuration or RST BPDU, of which bytes 17-24 name the
// designated bridge, which is also the regional root for a bridge outside any region.
TEST(MstiInfoCodecTest, CistRecordOfAConfigurationOrRstBpdu) {
   const BridgeId designated(32768, 0, regionalRootAddr);
   EXPECT_EQ(cistBpduInfo(mstBpdu(), RstpBpduFlags(0x01), MstpBpdu::maxHops),
             treeRecord(0, 0x01, designated, PortId(128, 5), 0, designated, MstpBpdu::maxHops));
}

// Also read in place, each message over the last, as the receive path reads them.
TEST(MstiInfoCodecTest, MessageOverTheCistRecordIsTheMessageReadWhole) {
   std::mt19937 rng(19);
   for (int round = 0; round < 200; ++round) {
      Bytes frame(MstpBpdu::sizeWith(4));
      for (U8& byte : frame) byte = U8(rng());
      const MstpBpdu& b = *bpduView<MstpBpdu>(frame.data(), frame.size());
      const MstiBpduInfo cist = decodeMstiBpduInfo(b);
      MstiBpduInfo inPlace = cist;
      for (unsigned k = 0; k < 4; ++k) {
         const MstiConfigMessage* m = b.mstiConfigMessage(k, frame.size());
         ASSERT_TRUE(m);
         ASSERT_EQ(decodeMstiBpduInfo(cist, *m), decodeMstiBpduInfo(b, m))
             << "round " << round << " message " << k;
         decodeMstiMessageOver(&inPlace, *m);
         ASSERT_EQ(inPlace, decodeMstiBpduInfo(b, m)) << "round " << round << " message " << k;
      }
   }
}

} // namespace
