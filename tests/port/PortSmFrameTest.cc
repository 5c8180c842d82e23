// Every kind of received frame through the packet-port machine of Ethernet1, from its
// packet access to its outcome: the engine machine and handler that took it, or the
// trace of its drop, with the counters, err-disables and messages on the way.
//
//    Ethernet1's packet-port machine
//      untagged IEEE  -> Ethernet1's engine machine
//      untagged PVST  -> Ethernet2's engine machine
//      PVST VLAN 10   -> Ethernet3's engine machine
#include <functional>

#include "testing/Captures.h"
#include "tests/port/PortSmFixture.h"

namespace PortTesting {
namespace {

using Stp::PortConfig;

// Names the engine machine whose received-BPDU counter must rise by one. With none, the counters
// of all three ports must stand still.
enum class Target { none, ieee, pvst, vlan10 };

// Byte offsets in an untagged IEEE frame, a tagged IEEE frame and a PVST frame.
constexpr size_t lenAt = 12, taggedLenAt = 16, ieeeLlcAt = 14, pvstSnapAt = 17;
// An IEEE BPDU follows 12 address bytes, 2 length bytes and 3 LLC bytes, at 17. A tag adds 4,
// giving 21, and the SNAP header of a PVST frame adds 5, giving 22.
constexpr size_t ieeeBpduAt = 17, taggedIeeeBpduAt = 21, pvstBpduAt = 22;

// Works on its own copy, so calls can be nested to change several bytes of one frame. An offset
// past the end throws from at() and never writes outside the frame.
Bytes byteIs(Bytes f, size_t at, U8 v) {
   f.at(at) = v;
   return f;
}
// Writes the high byte first, as on the wire. In the length field 0x05FF, 1535, is still read as a
// length and is refused for passing the frame's end, while 0x0600, 1536, is already a type.
Bytes u16Is(Bytes f, size_t at, U16 v) { return byteIs(byteIs(f, at, U8(v >> 8)), at + 1, U8(v)); }
// n must not exceed the frame's size, or resize() would add zeros. The rows cut just below a
// limit: 13 is one short of the 14-byte header and 17 one short of the tagged 18. A TCN BPDU has 4
// bytes, so in a PVST frame it ends at 26, or 30 with a tag, and 25 and 29 miss it by one.
Bytes truncated(Bytes f, size_t n) {
   f.resize(n);
   return f;
}
// Adds zeros at the end and leaves the length field alone, so the field then states less than the
// frame holds, as with a short frame filled up to the Ethernet minimum.
Bytes padded(Bytes f, size_t n) {
   f.resize(n, 0);
   return f;
}

// Sets only the kind; every other field keeps the default of NeighbourBpdu, so rows differ just in
// what they name.
NeighbourBpdu bpdu(NeighbourBpdu::Kind kind) {
   NeighbourBpdu b;
   b.kind = kind;
   return b;
}
Bytes ieee(NeighbourBpdu::Kind kind) { return bpdu(kind).frame(); }
Bytes taggedIeee(NeighbourBpdu::Kind kind, U16 vlan) { return bpdu(kind).frame(true, vlan); }
Bytes pvst(NeighbourBpdu::Kind kind, U16 vlan, bool tagged) {
   return bpdu(kind).pvstFrame(vlan, tagged);
}
// An RST BPDU's frame with another version and type.
Bytes ieeeVersionType(U8 version, U8 type) {
   // The version and type follow the 2-byte protocol identifier, at offsets 19 and 20. The rest
   // stays an RST BPDU, so a row shows that the choice of handler rests on these two bytes:
   // version 3 with type 0x80 goes to the TCN handler.
   return byteIs(byteIs(ieee(NeighbourBpdu::rst), ieeeBpduAt + 2, version), ieeeBpduAt + 3, type);
}

using Setup = std::function<void(PortConfig*, Stp::Config*, Stp::StpiPortStatus*)>;

// One row: a frame, the configuration it meets and everything it should cause. Each row names
// either a handler, together with a target, or a drop trace with Target::none, never both.
struct FrameCase {
   const char* name;
   Bytes frame;
   // Runs after the bridge is built and before the frame arrives.
   Setup setup;
   Target target;
   const char* handler;   // the engine handler that took the frame, or null
   // Looked for as part of the trace, so a row may give only the telling piece of the message.
   const char* dropTrace; // what the drop traced on "StpPkt", or null
   U32 taggedDrops;       // bpduTaggedDrop of Ethernet1's engine machine
   bool errdisabled;      // through the "bpduguard" cause
   // Both message ids the test knows are counted for every row, so a message that is not named
   // here must not appear.
   const char* logId;     // the message raised, or null
};

// For rows that test the default configuration.
const Setup plain = [](PortConfig*, Stp::Config*, Stp::StpiPortStatus*) {};
// The tag is captured by value because the closure outlives this call in the table. With
// acceptTagged(20), VLAN 20 and the priority tag 0 are taken and VLAN 21 is refused.
Setup acceptTagged(U16 allowedTag) {
   return [allowedTag](PortConfig* pc, Stp::Config*, Stp::StpiPortStatus*) {
      pc->acceptTaggedPduIs(true);
      pc->allowedTagIs(Bridging::VlanIdOrNone(allowedTag));
   };
}
// Guard set on the port itself, which acts whether or not the port is an edge port.
const Setup guard = [](PortConfig* pc, Stp::Config*, Stp::StpiPortStatus*) { pc->bpduguardIs(1); };
const Setup filter = [](PortConfig* pc, Stp::Config*, Stp::StpiPortStatus*) {
   pc->bpdufilterIs(1);
};
// An operating edge port, configured as one, with BPDU guard for edge ports bridge-wide.
Setup edgePortGuard(U8 bpduguard) {
   // The port's own value is the parameter because it decides whether the bridge-wide setting
   // applies: with 0 the edge port is err-disabled, with 2 the guard stays off and the BPDU
   // reaches its handler.
   return [bpduguard](PortConfig* pc, Stp::Config* c, Stp::StpiPortStatus* ps) {
      pc->bpduguardIs(bpduguard);
      pc->adminEdgePortIs(true);
      ps->operEdgePortIs(true);
      c->portfastBpduguardIs(true);
   };
}

// These must match the handler names that handlersRun() returns, since the test compares them as
// text.
const char* const rst = "MstPortSm::handleRstBpdu";
// Serves the table only. Inside the fixture's methods and tests the inherited member config hides
// this name, so config.ptr() there means the bridge configuration.
const char* const config = "MstPortSm::handleStpConfigBpdu";
const char* const tcn = "MstPortSm::handleStpTcnBpdu";
const char* const mst = "MstPortSm::handleMstBpdu";

// clang-format off
const std::vector<FrameCase> frameCases = {
   // Sizes and the IEEE framing.
   {"13 bytes are undersized", truncated(ieee(NeighbourBpdu::rst), 13), plain, Target::none,
    nullptr, "Dropping undersized packet received on interface Ethernet1", 0, false, nullptr},
   {"14 bytes to the IEEE address are an undersized LLC frame",
    truncated(ieee(NeighbourBpdu::rst), 14), plain, Target::none, nullptr,
    "Dropping undersized LLC packet received on interface Ethernet1", 0, false, nullptr},
   {"an LLC length of 6 is undersized", u16Is(ieee(NeighbourBpdu::rst), lenAt, 6), plain,
    Target::none, nullptr, "Dropping undersized LLC packet received on interface", 0, false, nullptr},
   {"an LLC length past the frame's end is not trusted",
    u16Is(ieee(NeighbourBpdu::rst), lenAt, 0x05FF), plain, Target::none, nullptr,
    "Dropping undersized LLC packet received on interface", 0, false, nullptr},
   {"an LLC length short of a padded frame is an 802.3 length",
    padded(ieee(NeighbourBpdu::tcn), 60), plain, Target::ieee, tcn, nullptr, 0, false, nullptr},
   {"type 0x0600 is not an 802.2 LLC frame", u16Is(ieee(NeighbourBpdu::rst), lenAt, 0x0600), plain,
    Target::none, nullptr, "Dropping non 802.2 LLC packet on Ethernet1", 0, false, nullptr},
   {"DSAP 0x43 is a malformed LLC header", byteIs(ieee(NeighbourBpdu::rst), ieeeLlcAt, 0x43), plain,
    Target::none, nullptr, "Dropping malformed Eth8022LlcHdr packet on Ethernet1", 0, false, nullptr},
   {"control 0x13 is a malformed LLC header",
    byteIs(ieee(NeighbourBpdu::rst), ieeeLlcAt + 2, 0x13), plain, Target::none, nullptr,
    "Dropping malformed Eth8022LlcHdr packet on", 0, false, nullptr},
   {"protocol identifier 1 is dropped", u16Is(ieee(NeighbourBpdu::rst), ieeeBpduAt, 1), plain,
    Target::none, nullptr, "Dropping packet with bad protocol id 1 received on interface Ethernet1",
    0, false, nullptr},

   // Dispatch by type and version.
   {"an RST BPDU", ieee(NeighbourBpdu::rst), plain, Target::ieee, rst, nullptr, 0, false, nullptr},
   {"a configuration BPDU", ieee(NeighbourBpdu::config), plain, Target::ieee, config, nullptr, 0,
    false, nullptr},
   {"a TCN BPDU", ieee(NeighbourBpdu::tcn), plain, Target::ieee, tcn, nullptr, 0, false, nullptr},
   {"an MST BPDU", ieee(NeighbourBpdu::mst), plain, Target::ieee, mst, nullptr, 0, false, nullptr},
   {"version 2 with type 0 is a configuration BPDU", ieeeVersionType(2, 0x00), plain, Target::ieee,
    config, nullptr, 0, false, nullptr},
   {"version 1 with type 2 is refused", ieeeVersionType(1, 0x02), plain, Target::none, nullptr,
    "Dropping packet with bad version or type.  Version: 1 Type: 2", 0, false, nullptr},
   {"version 4 with type 2 is an MST BPDU", ieeeVersionType(4, 0x02), plain, Target::ieee, mst,
    nullptr, 0, false, nullptr},
   {"version 3 with type 0x80 is a TCN BPDU", ieeeVersionType(3, 0x80), plain, Target::ieee, tcn,
    nullptr, 0, false, nullptr},
   {"type 0x81 is refused", ieeeVersionType(2, 0x81), plain, Target::none, nullptr,
    "Dropping packet with bad version or type.  Version: 2 Type: 129", 0, false, nullptr},

   // The 802.1Q tag policy of IEEE frames.
   {"17 bytes with a tag are undersized", truncated(taggedIeee(NeighbourBpdu::rst, 0), 17), plain,
    Target::none, nullptr, "Dropping undersized 802.1Q RSTP packet on Ethernet1", 0, false, nullptr},
   {"a priority tag is refused by default", taggedIeee(NeighbourBpdu::rst, 0), plain, Target::none,
    nullptr,
    "Dropping IEEE RSTP dot1q packet on Ethernet1 acceptTaggedPdu:0 allowedTag:0 pktVlanId:0", 1,
    false, "SPANTREE_RXDOT1QPKT"},
   {"a priority tag is taken when tags are accepted", taggedIeee(NeighbourBpdu::rst, 0),
    acceptTagged(20), Target::ieee, rst, nullptr, 0, false, nullptr},
   {"the allowed tag is taken", taggedIeee(NeighbourBpdu::config, 20), acceptTagged(20),
    Target::ieee, config, nullptr, 0, false, nullptr},
   {"another tag is refused", taggedIeee(NeighbourBpdu::rst, 21), acceptTagged(20), Target::none,
    nullptr, "acceptTaggedPdu:1 allowedTag:20 pktVlanId:21", 1, false, "SPANTREE_RXDOT1QPKT"},
   {"a refused tag on a filtering port is neither counted nor logged",
    taggedIeee(NeighbourBpdu::rst, 5), filter, Target::none, nullptr,
    "Dropping IEEE RSTP dot1q packet on Ethernet1", 0, false, nullptr},
   {"an accepted tag's LLC length is checked too",
    u16Is(taggedIeee(NeighbourBpdu::rst, 0), taggedLenAt, 0x0500), acceptTagged(0), Target::none,
    nullptr, "Dropping undersized LLC packet received on interface", 0, false, nullptr},
   {"a protocol identifier after an accepted tag is checked",
    u16Is(taggedIeee(NeighbourBpdu::rst, 0), taggedIeeeBpduAt, 2), acceptTagged(0), Target::none,
    nullptr, "Dropping packet with bad protocol id 2", 0, false, nullptr},

   // PVST framing and the choice by VLAN.
   {"an untagged PVST BPDU", pvst(NeighbourBpdu::rst, 1, false), plain, Target::pvst, rst, nullptr,
    0, false, nullptr},
   {"a PVST BPDU tagged with VLAN 10", pvst(NeighbourBpdu::config, 10, true), plain, Target::vlan10,
    config, nullptr, 0, false, nullptr},
   {"a PVST BPDU of a VLAN without a machine", pvst(NeighbourBpdu::rst, 11, true), plain,
    Target::none, nullptr, "Dropping packet on interface Ethernet1 no MstPortSm for vlan 11", 0,
    false, nullptr},
   {"a PVST BPDU tagged with VLAN 4095", pvst(NeighbourBpdu::rst, 4095, true), plain, Target::none,
    nullptr, "no MstPortSm for vlan 4095", 0, false, nullptr},
   {"an MST BPDU to the PVST address", pvst(NeighbourBpdu::mst, 1, false), plain, Target::none,
    nullptr, "Dropping packet on interface Ethernet1 MST packet to PVST address.", 0, false,
    nullptr},
   {"25 bytes to the PVST address are undersized", truncated(pvst(NeighbourBpdu::tcn, 1, false), 25),
    plain, Target::none, nullptr, "Dropping undersized PVST packet on Ethernet1", 0, false, nullptr},
   {"29 bytes with a tag to the PVST address are undersized",
    truncated(pvst(NeighbourBpdu::tcn, 10, true), 29), plain, Target::none, nullptr,
    "Dropping undersized PVST packet on", 0, false, nullptr},
   {"17 bytes with a tag to the PVST address are undersized",
    truncated(pvst(NeighbourBpdu::tcn, 10, true), 17), plain, Target::none, nullptr,
    "Dropping undersized 802.1Q PVST packet on Ethernet1", 0, false, nullptr},
   {"a PVST length past the frame's end is not trusted",
    u16Is(pvst(NeighbourBpdu::rst, 1, false), lenAt, 0x0400), plain, Target::none, nullptr,
    "Dropping undersized PVST packet on", 0, false, nullptr},
   {"type 0x0600 to the PVST address", u16Is(pvst(NeighbourBpdu::rst, 1, false), lenAt, 0x0600),
    plain, Target::none, nullptr, "Dropping non 802.2 LLC packet on Ethernet1", 0, false, nullptr},
   {"an IEEE LLC header to the PVST address is malformed",
    byteIs(byteIs(pvst(NeighbourBpdu::rst, 1, false), ieeeLlcAt, 0x42), ieeeLlcAt + 1, 0x42), plain,
    Target::none, nullptr, "Dropping malformed PVST Eth8022LlcHdr packet on Ethernet1", 0, false,
    nullptr},
   {"another organisation in the SNAP header", byteIs(pvst(NeighbourBpdu::rst, 1, false), pvstSnapAt + 2, 0x0D),
    plain, Target::none, nullptr, "Dropping malformed PVST SNAP packet on Ethernet1", 0, false,
    nullptr},
   {"another SNAP protocol", u16Is(pvst(NeighbourBpdu::rst, 1, false), pvstSnapAt + 3, 0x010C),
    plain, Target::none, nullptr, "Dropping malformed PVST SNAP packet on", 0, false, nullptr},
   {"a bad protocol identifier in a PVST frame", u16Is(pvst(NeighbourBpdu::rst, 1, false), pvstBpduAt, 0x8000),
    plain, Target::none, nullptr, "Dropping packet with bad protocol id 32768", 0, false, nullptr},

   // BPDU guard and filter.
   {"BPDU guard err-disables on any BPDU", ieee(NeighbourBpdu::rst), guard, Target::none, nullptr,
    "Dropping packet due to bpduguard on interface Ethernet1", 0, true, "SPANTREE_BLOCK_BPDUGUARD"},
   {"BPDU guard err-disables before the protocol identifier is read",
    u16Is(ieee(NeighbourBpdu::rst), ieeeBpduAt, 1), guard, Target::none, nullptr,
    "Dropping packet due to bpduguard on interface", 0, true, "SPANTREE_BLOCK_BPDUGUARD"},
   {"the edge-port BPDU guard err-disables an operating edge port", ieee(NeighbourBpdu::config),
    edgePortGuard(0), Target::none, nullptr, "Dropping packet due to bpduguard", 0, true,
    "SPANTREE_BLOCK_BPDUGUARD"},
   {"BPDU guard 2 is off, even on an edge port", ieee(NeighbourBpdu::config), edgePortGuard(2),
    Target::ieee, config, nullptr, 0, false, nullptr},
   {"BPDU filter drops", ieee(NeighbourBpdu::rst), filter, Target::none, nullptr,
    "Dropping packet due to bpdufilter on interface Ethernet1", 0, false, nullptr},
   {"BPDU guard comes before the filter",
    ieee(NeighbourBpdu::rst),
    [](PortConfig* pc, Stp::Config*, Stp::StpiPortStatus*) {
       // Either setting alone would drop the frame, but only the guard err-disables and logs, so
       // the expected outcome shows which one ran first.
       pc->bpduguardIs(1);
       pc->bpdufilterIs(1);
    },
    Target::none, nullptr, "Dropping packet due to bpduguard", 0, true, "SPANTREE_BLOCK_BPDUGUARD"},
   {"a frame the framing refuses never reaches the guard", truncated(ieee(NeighbourBpdu::rst), 20),
    guard, Target::none, nullptr, "Dropping undersized LLC packet", 0, false, nullptr},
};
// clang-format on

class PortSmFrameTest : public PortSmFixture {
protected:
   // Gives Ethernet1 a different engine machine for each way a frame can be addressed, borrowing
   // those of Ethernet2 and Ethernet3. The counter that moves then tells which machine was chosen.
   void bridgeForCase() {
      bridgeUp({1});
      Stp::PortSm* sm = packetPort("Ethernet1");
      sm->untaggedPvstMstPortSmIs(port("Ethernet2"));
      // VLAN 10 is the only one with a machine, so the PVST rows for VLANs 11 and 4095 find none.
      sm->mstPortSmIs(Bridging::VlanId(10), port("Ethernet3"));
   }
};

// Runs every row in a single test, on a fresh bridge each time, and compares handler, counters,
// traces, err-disable and messages with the row.
TEST_F(PortSmFrameTest, EachFrameReachesItsOutcome) {
   bool first = true;
   for (const FrameCase& c : frameCases) {
      // Adds the row's name to each failure reported in this pass.
      SCOPED_TRACE(c.name);
      // gtest has already run SetUp() for the first row and will run TearDown() after the last, so
      // the fixture is rebuilt only in between. Without that, a port err-disabled by one row, or
      // its configuration, would carry over to the next.
      if (!first) {
         TearDown();
         SetUp();
      }
      first = false;
      bridgeForCase();
      c.setup(portConfig("Ethernet1").ptr(), config.ptr(), portStatus("Ethernet1").ptr());
      // Read just before the frame, so the checks below see only its effect.
      U32 rx1 = bpduRx("Ethernet1"), rx2 = bpduRx("Ethernet2"), rx3 = bpduRx("Ethernet3");
      // Both captures start after the setup, which keeps anything logged or traced while building
      // the bridge out of the results.
      Testing::LogCapture log;
      Testing::TraceCapture trace(EngineTesting::handlerTraceSettings +
                                  std::string(",StpPkt,StpPktTime"));
      receive("Ethernet1", c.frame);

      std::vector<Kiv::String8> handlers = EngineTesting::handlersRun(trace);
      std::vector<Kiv::String8> receiveHandlers;
      for (const Kiv::String8& h : handlers) {
         // Keeps the handlers of received BPDUs and leaves out others the engine may have run in
         // the same turn.
         if (h.find("Bpdu") != Kiv::String8::npos) receiveHandlers.push_back(h);
      }
      if (c.handler) {
         // An ASSERT, because front() of an empty vector is undefined.
         ASSERT_FALSE(receiveHandlers.empty());
         EXPECT_EQ(receiveHandlers.front(), c.handler);
      } else {
         EXPECT_TRUE(receiveHandlers.empty()) << receiveHandlers.size();
      }
      // At most one of the three may rise. For the PVST frame tagged with VLAN 10 the differences
      // are 0, 0 and 1, although the frame came in on Ethernet1.
      EXPECT_EQ(bpduRx("Ethernet1") - rx1, c.target == Target::ieee ? 1u : 0u);
      EXPECT_EQ(bpduRx("Ethernet2") - rx2, c.target == Target::pvst ? 1u : 0u);
      EXPECT_EQ(bpduRx("Ethernet3") - rx3, c.target == Target::vlan10 ? 1u : 0u);
      if (c.dropTrace) {
         EXPECT_TRUE(trace.contains(c.dropTrace)) << c.dropTrace;
      }
      // This trace marks a frame that reached a handler, so a dropped one must not show it.
      EXPECT_EQ(trace.contains("done with packet"), c.handler != nullptr);
      // Compared as a plain value, not a difference, because the machine is new for each row. A
      // refused tag counts 1, but 0 when the port filters BPDUs.
      EXPECT_EQ(port("Ethernet1")->counters().bpduTaggedDrop(), c.taggedDrops);
      EXPECT_EQ(errdisabled(bpduguardCause, "Ethernet1"), c.errdisabled);
      for (const char* id : {"SPANTREE_RXDOT1QPKT", "SPANTREE_BLOCK_BPDUGUARD"}) {
         // The null test comes first, so no string is built from a null logId; such a row expects
         // 0 of both messages.
         EXPECT_EQ(log.count(id), c.logId && std::string(c.logId) == id ? 1u : 0u) << id;
      }
      EXPECT_EQ(pam("Ethernet1")->rxQueued(), 0u) << "one frame taken per notification";
      // Leaves no facility on for the next row, whose own capture asks again for the ones it
      // needs.
      Kiv::traceRegistry()->allOffIs();
   }
}

} // namespace
} // namespace PortTesting
