// BPDU decode and encode per type, priority-vector comparison, and the MST
// configuration digest of a full VLAN map.
#include <benchmark/benchmark.h>

#include <vector>

#include "Stp/StpBpdu.h"

namespace {

using namespace Stp;
using Bytes = std::vector<U8>;

// encodeConfig gives this address priority 4096 and bridgeAddr 32768, so its frames describe a
// sender that is not the root but lies at path cost 200000 from it.
const Weln::EthAddr rootAddr(0x00, 0x11, 0x22, 0x33, 0x44, 0x55);
const Weln::EthAddr bridgeAddr(0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE);

// Fills the leading fields that configuration, RST and MST BPDUs share; the version and type
// arguments tell the three apart. Fields beyond that common part are left to the caller.
void encodeConfig(StpConfigBpdu* b, StpBpduVersion version, StpBpduType type) {
   b->protocolIdIs(CommonBpdu::stpProtocolId());
   b->versionIs(version);
   b->bpduTypeIs(type);
   b->flagsIs(StpBpduFlags(0x01));
   // A bridge identifier goes out as two fields: this one takes the priority with system ID 0, and
   // the address is written separately, so both must name the same bridge.
   b->rootIdPriorityIs(bridgeIdPriorityToWire(BridgeId(4096, 0, rootAddr)));
   b->rootIdAddrIs(rootAddr);
   b->rootPathCostIs(200000);
   b->bridgeIdPriorityIs(bridgeIdPriorityToWire(BridgeId(32768, 0, bridgeAddr)));
   b->bridgeIdAddrIs(bridgeAddr);
   b->portIdIs(portIdToWire(PortId(128, 5)));
   b->messageAgeIs(TimerVal(1, 0));
   b->maxAgeIs(TimerVal(20, 0));
   b->helloTimeIs(TimerVal(2, 0));
   b->fwdDelayIs(TimerVal(15, 0));
}

// The common fields come first, then the CIST fields, then the MSTI messages. The frame must have
// room for all the messages, because the pointer found for each one is written through without a
// check; callers size it with sizeWith(messages) and pass that size as len.
void encodeMst(MstpBpdu* b, size_t len, unsigned messages, const MstpConfigDigest& digest) {
   encodeConfig(b, CommonBpdu::mstpVersion, CommonBpdu::rstpType);
   // Must follow encodeConfig, which has already written 0x01 as the flags; the RST flags take the
   // same octet.
   b->rstpFlagsIs(RstpBpduFlags(0x7C));
   b->version1LenIs(RstpBpdu::rstpVersion1Len);
   // The length grows with the message count: 0 messages leave the base alone, 2 add two message
   // sizes. It must agree with the number of messages the loop below writes.
   b->version3LenIs(U16(MstpBpdu::version3LenBase + messages * MstiConfigMessage::size));
   b->configIdFormatIs(MstpBpdu::configIdFormat0);
   b->configNameStringIs("region1");
   b->configRevisionLevelIs(1);
   b->configDigestIs(digest);
   b->cistIntRootPathCostIs(2000);
   b->cistBridgeIdPriorityIs(bridgeIdPriorityToWire(BridgeId(32768, 0, bridgeAddr)));
   b->cistBridgeIdAddrIs(bridgeAddr);
   b->cistRemainingHopsIs(20);
   for (unsigned k = 0; k < messages; ++k) {
      MstiConfigMessage* m = b->mstiConfigMessage(k, len);
      m->flagsIs(RstpBpduFlags(0x7C));
      // The system ID is the message index plus one, so message 0 carries 1 and message 63 carries
      // 64; 0 is the system ID encodeMst gives the CIST bridge.
      m->regionalRootBridgeIdPriorityIs(
          bridgeIdPriorityToWire(BridgeId(32768, BridgeSystemId(U16(k + 1)), rootAddr)));
      m->regionalRootAddrIs(rootAddr);
      m->intRootPathCostIs(20000);
      m->bridgePriorityIs(MstiBridgePriority(0x80));
      m->portPriorityIs(MstiPortPriority(0x80));
      m->remainingHopsIs(19);
   }
}

// The hop count the receive path gives the CIST part of a configuration or RST BPDU.
constexpr U8 maxHops = 20;

void BM_EncodeTcnBpdu(benchmark::State& state) {
   Bytes frame(CommonBpdu::size);
   for (auto _ : state) {
      // Laying out the BPDU is part of each timed pass; only the buffer's allocation stays
      // outside.
      StpTcnBpdu* b = newBpdu<StpTcnBpdu>(frame.data(), frame.size());
      b->bpduTypeIs(CommonBpdu::stpTcnType);
      // Exposes the buffer to the optimizer's view of outside code; with the clobber after it, the
      // stores count as observed and cannot be dropped as dead.
      benchmark::DoNotOptimize(frame.data());
      benchmark::ClobberMemory();
   }
}
BENCHMARK(BM_EncodeTcnBpdu);

void BM_DecodeTcnBpdu(benchmark::State& state) {
   Bytes frame(CommonBpdu::size);
   newBpdu<StpTcnBpdu>(frame.data(), frame.size())->bpduTypeIs(CommonBpdu::stpTcnType);
   for (auto _ : state) {
      // Makes the compiler treat the frame bytes as possibly changed, so the decode is repeated on
      // each pass instead of being computed once before the loop.
      benchmark::DoNotOptimize(frame.data());
      const StpTcnBpdu* b = bpduView<StpTcnBpdu>(frame.data(), frame.size());
      benchmark::DoNotOptimize(b->protocolId() == CommonBpdu::stpProtocolId() &&
                               b->bpduType() == CommonBpdu::stpTcnType);
   }
}
BENCHMARK(BM_DecodeTcnBpdu);

void BM_EncodeConfigBpdu(benchmark::State& state) {
   Bytes frame(StpConfigBpdu::size);
   for (auto _ : state) {
      encodeConfig(newBpdu<StpConfigBpdu>(frame.data(), frame.size()), CommonBpdu::stpVersion,
                   CommonBpdu::stpConfigType);
      benchmark::DoNotOptimize(frame.data());
      benchmark::ClobberMemory();
   }
}
BENCHMARK(BM_EncodeConfigBpdu);

void BM_DecodeConfigBpdu(benchmark::State& state) {
   Bytes frame(RstpBpdu::size);
   encodeConfig(newBpdu<StpConfigBpdu>(frame.data(), frame.size()), CommonBpdu::stpVersion,
                CommonBpdu::stpConfigType);
   for (auto _ : state) {
      benchmark::DoNotOptimize(frame.data());
      // The view is given the configuration BPDU's length, although the buffer behind it has the
      // size of an RST BPDU.
      const auto* b = bpduView<StpConfigBpdu>(frame.data(), StpConfigBpdu::size);
      // A configuration BPDU keeps only its tc and tcAck flags.
      MstiBpduInfo info = cistBpduInfo(*b, RstpBpduFlags(U8(b->flags().value() & 0x81)), maxHops);
      benchmark::DoNotOptimize(info);
   }
}
BENCHMARK(BM_DecodeConfigBpdu);

void BM_EncodeRstBpdu(benchmark::State& state) {
   Bytes frame(RstpBpdu::size);
   for (auto _ : state) {
      RstpBpdu* b = newBpdu<RstpBpdu>(frame.data(), frame.size());
      encodeConfig(b, CommonBpdu::rstpVersion, CommonBpdu::rstpType);
      b->rstpFlagsIs(RstpBpduFlags(0x7C));
      b->version1LenIs(RstpBpdu::rstpVersion1Len);
      benchmark::DoNotOptimize(frame.data());
      benchmark::ClobberMemory();
   }
}
BENCHMARK(BM_EncodeRstBpdu);

void BM_DecodeRstBpdu(benchmark::State& state) {
   Bytes frame(RstpBpdu::size);
   encodeConfig(newBpdu<RstpBpdu>(frame.data(), frame.size()), CommonBpdu::rstpVersion,
                CommonBpdu::rstpType);
   for (auto _ : state) {
      benchmark::DoNotOptimize(frame.data());
      const auto* b = bpduView<RstpBpdu>(frame.data(), frame.size());
      // The flags go in as received, without the mask that the configuration BPDU case applies.
      MstiBpduInfo info = cistBpduInfo(*b, b->rstpFlags(), maxHops);
      benchmark::DoNotOptimize(info);
   }
}
BENCHMARK(BM_DecodeRstBpdu);

void BM_EncodeMstBpdu(benchmark::State& state) {
   unsigned messages = unsigned(state.range(0));
   Bytes frame(MstpBpdu::sizeWith(messages));
   // Computed once before the loop, so the digest's cost stays out of the encode time.
   MstpConfigDigest digest = calculateConfigDigest("");
   for (auto _ : state) {
      encodeMst(newBpdu<MstpBpdu>(frame.data(), frame.size()), frame.size(), messages, digest);
      benchmark::DoNotOptimize(frame.data());
      benchmark::ClobberMemory();
   }
}
BENCHMARK(BM_EncodeMstBpdu)->Arg(0)->Arg(2)->Arg(64);

void BM_DecodeMstBpdu(benchmark::State& state) {
   unsigned messages = unsigned(state.range(0));
   Bytes frame(MstpBpdu::sizeWith(messages));
   MstpConfigDigest own = calculateConfigDigest("");
   encodeMst(newBpdu<MstpBpdu>(frame.data(), frame.size()), frame.size(), messages, own);
   for (auto _ : state) {
      benchmark::DoNotOptimize(frame.data());
      const auto* b = bpduView<MstpBpdu>(frame.data(), frame.size());
      MstiBpduInfo cist = decodeMstiBpduInfo(*b);
      benchmark::DoNotOptimize(cist);
      // The frame was built with this same digest, revision 1 and name, so no test fails early and
      // all three comparisons are timed. Changing those values in encodeMst alone would shorten
      // the measured path.
      bool sameRegion = b->configDigest() == own && b->configRevisionLevel() == 1 &&
                        b->configName() == MstpConfigName::fromString("region1");
      benchmark::DoNotOptimize(sameRegion);
      // The loop is bounded by what the frame size holds, so no message is looked up past the end.
      // The CIST record has to be decoded before it, since each message is decoded over it.
      unsigned held = b->mstiConfigMessagesHeld(frame.size());
      for (unsigned k = 0; k < held; ++k) {
         MstiBpduInfo info = decodeMstiBpduInfo(cist, *b->mstiConfigMessage(k, frame.size()));
         benchmark::DoNotOptimize(info);
      }
   }
}
BENCHMARK(BM_DecodeMstBpdu)->Arg(0)->Arg(2)->Arg(64);

// One MSTI configuration message of a 64-message MST BPDU, found and read as the receive
// path does for each tree, over the BPDU's CIST record; and read whole from the BPDU. The
// time is per message.
void BM_DecodeMstiMessage(benchmark::State& state) {
   // With overCist the CIST record decoded before the loop is reused, so a pass costs one message;
   // without it, each pass decodes from the whole BPDU.
   constexpr unsigned messages = MstpBpdu::mstiConfigMessagesMax;
   Bytes frame(MstpBpdu::sizeWith(messages));
   encodeMst(newBpdu<MstpBpdu>(frame.data(), frame.size()), frame.size(), messages,
             calculateConfigDigest(""));
   const bool overCist = state.range(0);
   const MstiBpduInfo cist = decodeMstiBpduInfo(*bpduView<MstpBpdu>(frame.data(), frame.size()));
   unsigned k = 0;
   for (auto _ : state) {
      benchmark::DoNotOptimize(frame.data());
      const auto* b = bpduView<MstpBpdu>(frame.data(), frame.size());
      // Steps through the messages in turn, 0 to 63 and then 0 again, so the time averages over
      // near and far positions in the frame.
      const MstiConfigMessage* msg = b->mstiConfigMessage(k++ % messages, frame.size());
      MstiBpduInfo info = overCist ? decodeMstiBpduInfo(cist, *msg) : decodeMstiBpduInfo(*b, msg);
      benchmark::DoNotOptimize(info);
   }
}
BENCHMARK(BM_DecodeMstiMessage)->ArgName("overCist")->Arg(1)->Arg(0);

void BM_PriorityVectorCmp(benchmark::State& state) {
   // Arg 0: equal vectors, every component compared; arg 1: differ in the first.
   PriorityVector a(BridgeId(4096, 0, rootAddr), 100, BridgeId(4096, 0, rootAddr), 200,
                    BridgeId(32768, 0, bridgeAddr), PortId(128, 5));
   PriorityVector b = a;
   // Only b changes: its root priority becomes 8192 against 4096 in a, so the first component
   // already decides.
   if (state.range(0)) b.cistRootBridgeIdIs(BridgeId(8192, 0, rootAddr));
   for (auto _ : state) {
      benchmark::DoNotOptimize(a);
      benchmark::DoNotOptimize(b);
      benchmark::DoNotOptimize(priorityVectorCmp(a, b));
   }
}
BENCHMARK(BM_PriorityVectorCmp)->Arg(0)->Arg(1);

void BM_ConfigDigestFullMap(benchmark::State& state) {
   Kiv::String8 map;
   for (unsigned vlan = 1; vlan <= 4094; ++vlan) {
      // Spreads the VLANs over MSTIs 1 to 64 in turn: VLAN 64 gets 64, VLAN 65 gets 1 again, and
      // VLAN 4094 gets 62.
      unsigned msti = (vlan - 1) % 64 + 1;
      // Four bytes per VLAN, high byte first in each pair: VLAN 258 with MSTI 2 gives 1, 2, 0, 2.
      // The bytes are appended by count, so the zeros stay in the map.
      map += {char(vlan >> 8), char(vlan), char(msti >> 8), char(msti)};
   }
   for (auto _ : state) benchmark::DoNotOptimize(calculateConfigDigest(map));
}
BENCHMARK(BM_ConfigDigestFullMap);

void BM_MstBpduPrinter(benchmark::State& state) {
   Bytes frame(MstpBpdu::sizeWith(2));
   encodeMst(newBpdu<MstpBpdu>(frame.data(), frame.size()), frame.size(), 2,
             calculateConfigDigest(""));
   const auto* b = bpduView<MstpBpdu>(frame.data(), frame.size());
   // The view points into frame, which must outlive the loop and not be resized. Building the
   // printed text is part of the time.
   for (auto _ : state) benchmark::DoNotOptimize(bpduStrep(*b, frame.size()));
}
BENCHMARK(BM_MstBpduPrinter);

} // namespace

// Stands outside the unnamed namespace because it defines main, which runs the benchmarks
// registered above during static initialization.
BENCHMARK_MAIN();
