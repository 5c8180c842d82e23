// Frames the codec builds, decoded by an independent decoder (tshark): every field it
// reports must be what was encoded, and no frame may be malformed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <sstream>

#include "TestFrames.h"

namespace {

using namespace Stp;
using CodecTest::Bytes;

// Builds ten BPDU frames with the codec, writes them to one pcap file, has tshark print chosen
// fields and compares them with what was encoded. Each builder returns a Frame holding the bytes
// and a map of expected values keyed by tshark field name. The test merges the keys of all the
// maps into one column list, so a field that a frame does not mention must print empty for it.
// Frames match output lines, and fields match columns, by position alone, so neither list may
// change once the command is built.
const char* const tshark = "/usr/bin/tshark";
const Weln::EthAddr rootAddr(0x00, 0x11, 0x22, 0x33, 0x44, 0x55);
const Weln::EthAddr bridgeAddr(0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE);

using Fields = std::map<std::string, std::string>;

// The meaning labels failures, and expect is keyed by tshark's field names. A key absent here but
// named by another frame stands for an empty value.
struct Frame {
   std::string meaning;
   Bytes bytes;
   Fields expect;
};

// Widening to U64 makes one-byte values print as numbers instead of characters.
std::string dec(U64 v) { return std::to_string(v); }
// The digits argument is the minimum number of hex digits after 0x, since tshark pads to the field
// width: hex(2, 2) gives 0x02. The buffer holds the prefix, eight digits and the terminator.
std::string hex(unsigned v, int digits) {
   char buf[16];
   snprintf(buf, sizeof buf, "0x%0*x", digits, v);
   return buf;
}
// Default stream formatting drops trailing zeros: TimerVal(1, 0x80) gives 1.5 and TimerVal(20, 0)
// gives 20.
std::string seconds(TimerVal t) {
   std::ostringstream os;
   os << t.inSeconds();
   return os.str();
}
std::string flag(bool v) { return v ? "1" : "0"; }

// The fields tshark reports for the common part of configuration, RST and MST BPDUs.
void expectConfigFields(const StpConfigBpdu& b, Fields& f) {
   // Values are read back through the codec's getters. A byte-order mistake made alike in setter
   // and getter cancels out here but still differs from what tshark reads in the bytes.
   f["stp.protocol"] = hex(b.protocolIdU16(), 4);
   f["stp.version"] = dec(b.version().value());
   f["stp.type"] = hex(b.bpduType().value(), 2);
   f["stp.flags"] = hex(b.flags().value(), 2);
   // The wire keeps the priority as a four-bit step, while tshark reports the full number: 32768
   // is stored as 8, and 8 * 4096 restores it.
   f["stp.root.prio"] = dec(b.rootIdPriority().priority().value() * 4096u);
   f["stp.root.ext"] = dec(b.rootIdPriority().systemId().value());
   f["stp.root.hw"] = b.rootIdAddr().stringValue();
   f["stp.root.cost"] = dec(b.rootPathCost());
   f["stp.bridge.prio"] = dec(b.bridgeIdPriority().priority().value() * 4096u);
   f["stp.bridge.ext"] = dec(b.bridgeIdPriority().systemId().value());
   f["stp.bridge.hw"] = b.bridgeIdAddr().stringValue();
   f["stp.port"] = hex(b.portId().value(), 4);
   f["stp.msg_age"] = seconds(b.messageAge());
   f["stp.max_age"] = seconds(b.maxAge());
   f["stp.hello"] = seconds(b.helloTime());
   f["stp.forward"] = seconds(b.fwdDelay());
}

// Fills the part shared by configuration, RST and MST bodies, through the base type. Flags and the
// later length fields are left to the caller, and a caller may overwrite a field afterwards, as
// pvstFrame does with the bridge priority.
void fillConfig(StpConfigBpdu* b, StpBpduVersion version, StpBpduType type) {
   b->protocolIdIs(CommonBpdu::stpProtocolId());
   b->versionIs(version);
   b->bpduTypeIs(type);
   b->rootIdPriorityIs(bridgeIdPriorityToWire(BridgeId(4096, 0, rootAddr)));
   b->rootIdAddrIs(rootAddr);
   b->rootPathCostIs(200000);
   b->bridgeIdPriorityIs(bridgeIdPriorityToWire(BridgeId(32768, 1, bridgeAddr)));
   b->bridgeIdAddrIs(bridgeAddr);
   b->portIdIs(portIdToWire(PortId(128, 5)));
   // The fraction counts 1/256 s, so 0x80 is half a second and the 0x40 below a quarter. Both
   // print exactly, as 1.5 and 15.25.
   b->messageAgeIs(TimerVal(1, 0x80));
   b->maxAgeIs(TimerVal(20, 0));
   b->helloTimeIs(TimerVal(2, 0));
   b->fwdDelayIs(TimerVal(15, 0x40));
}

// The flag bit fields, reported for the CIST and then for each MSTI message.
void expectRstFlags(const std::vector<RstpBpduFlags>& flags, Fields& f) {
   // Collects one bit from every set of flags into a comma list, in the order tshark meets them.
   // In the MST frame, forwarding is set for the CIST and the second message, giving 1,0,1,0.
   auto join = [&flags](auto bit) {
      std::string s;
      for (RstpBpduFlags fl : flags) s += (s.empty() ? "" : ",") + bit(fl);
      return s;
   };
   f["stp.flags.tc"] = join([](RstpBpduFlags fl) { return flag(fl.tc()); });
   f["stp.flags.proposal"] = join([](RstpBpduFlags fl) { return flag(fl.proposal()); });
   f["stp.flags.port_role"] = join([](RstpBpduFlags fl) { return dec(fl.portRole()); });
   f["stp.flags.learning"] = join([](RstpBpduFlags fl) { return flag(fl.learning()); });
   f["stp.flags.forwarding"] = join([](RstpBpduFlags fl) { return flag(fl.forwarding()); });
   f["stp.flags.agreement"] = join([](RstpBpduFlags fl) { return flag(fl.agreement()); });
   f["stp.flags.tcack"] = join([](RstpBpduFlags fl) { return flag(fl.tcAck()); });
}

Frame ieee(const std::string& meaning, const Bytes& body) {
   Frame f{meaning, CodecTest::ieeeFrame(body), {}};
   f.expect["llc.dsap"] = "0x42";
   // The 802.3 length counts the body and the three LLC bytes, not the Ethernet header: a 35-byte
   // configuration BPDU gives 38.
   f.expect["eth.len"] = dec(body.size() + 3);
   return f;
}

Frame configFrame() {
   Bytes body(StpConfigBpdu::size);
   // The BPDU is laid over the vector's own storage, so the setters write straight into body, and
   // body must not be resized while b is in use.
   StpConfigBpdu* b = newBpdu<StpConfigBpdu>(body.data(), body.size());
   fillConfig(b, CommonBpdu::stpVersion, CommonBpdu::stpConfigType);
   StpBpduFlags flags;
   flags.tcIs(true);
   flags.tcAckIs(true);
   b->flagsIs(flags);
   // This copies body into the frame, so every setter has to run before it; a later change would
   // reach the expectations but not the captured bytes.
   Frame f = ieee("configuration BPDU with TC and TC-ack", body);
   expectConfigFields(*b, f.expect);
   f.expect["stp.flags.tc"] = "1";
   f.expect["stp.flags.tcack"] = "1";
   return f;
}

Frame tcnFrame() {
   Bytes body(CommonBpdu::size);
   StpTcnBpdu* b = newBpdu<StpTcnBpdu>(body.data(), body.size());
   // Only the type is set. Protocol id and version are expected to be zero from construction, and
   // the fields of the longer BPDUs must print empty because the body ends here.
   b->bpduTypeIs(CommonBpdu::stpTcnType);
   Frame f = ieee("TCN BPDU", body);
   f.expect["stp.protocol"] = "0x0000";
   f.expect["stp.version"] = "0";
   f.expect["stp.type"] = "0x80";
   return f;
}

Frame rstFrame(RstpBpduFlags::PortRole role, bool proposal, bool agreement, bool learning,
               bool forwarding) {
   Bytes body(RstpBpdu::size);
   RstpBpdu* b = newBpdu<RstpBpdu>(body.data(), body.size());
   fillConfig(b, CommonBpdu::rstpVersion, CommonBpdu::rstpType);
   RstpBpduFlags flags;
   flags.portRoleIs(role);
   flags.proposalIs(proposal);
   flags.agreementIs(agreement);
   flags.learningIs(learning);
   flags.forwardingIs(forwarding);
   // Topology change is set for one role only, so the calls together cover the bit both on and
   // off.
   flags.tcIs(role == RstpBpduFlags::designated);
   b->rstpFlagsIs(flags);
   b->version1LenIs(RstpBpdu::rstpVersion1Len);
   Frame f = ieee("RST BPDU, role " + stringValue(role), body);
   // The shared helper reads the flags through the base type, so the byte written by rstpFlagsIs
   // must come back whole there.
   expectConfigFields(*b, f.expect);
   expectRstFlags({flags}, f.expect);
   f.expect["stp.version_1_length"] = "0";
   return f;
}

Frame mstFrame() {
   struct Msti {
      U16 id;
      RstpBpduFlags flags;
      U16 priority;
      U32 cost;
      U8 bridgePriority, portPriority, hops;
   };
   RstpBpduFlags master(0x88), designated(0x7C), alternate(0x04);
   // Rows mix ordinary and extreme values. The last one combines priority 61440 with id 4094,
   // which makes the 16-bit word 0xFFFE, and has both four-bit priorities at 15 and one remaining
   // hop.
   const Msti mstis[] = {{1, master, 24576, 20000, 9, 8, 19},
                         {2, designated, 4096, 0, 2, 1, 20},
                         {4094, alternate, 61440, 200000000, 15, 15, 1}};
   const unsigned messages = 3;
   // The buffer is sized for all the messages up front, because they are written in place behind
   // the fixed part.
   Bytes body(MstpBpdu::sizeWith(messages));
   MstpBpdu* b = newBpdu<MstpBpdu>(body.data(), body.size());
   fillConfig(b, CommonBpdu::mstpVersion, CommonBpdu::rstpType);
   RstpBpduFlags cistFlags;
   cistFlags.portRoleIs(RstpBpduFlags::root);
   cistFlags.agreementIs(true);
   cistFlags.forwardingIs(true);
   cistFlags.learningIs(true);
   b->rstpFlagsIs(cistFlags);
   // This length covers the MST part alone, not the whole body. With the standard 64-byte base and
   // 16-byte messages, three messages give 112.
   b->version3LenIs(U16(MstpBpdu::version3LenBase + messages * MstiConfigMessage::size));
   b->configIdFormatIs(MstpBpdu::configIdFormat0);
   b->configNameStringIs("region-one");
   b->configRevisionLevelIs(7);
   Kiv::String8 map;
   // Each entry is four raw bytes with the VLAN id high byte first: 4094 becomes 0, 0x0F, 0xFE, 1.
   // Zero bytes are part of the data, so the string must be handled by its length.
   for (U16 vlan : {10, 20, 4094}) map += {char(0), char(vlan >> 8), char(vlan), char(1)};
   map = Kiv::String8(map);
   b->configDigestIs(calculateConfigDigest(map));
   b->cistIntRootPathCostIs(2000);
   b->cistBridgeIdPriorityIs(bridgeIdPriorityToWire(BridgeId(36864, 0, bridgeAddr)));
   b->cistBridgeIdAddrIs(bridgeAddr);
   b->cistRemainingHopsIs(MstpBpdu::maxHops);

   // The CIST flags go first because the CIST part precedes the messages in the BPDU, and the
   // expected lists follow that order.
   std::vector<RstpBpduFlags> allFlags = {cistFlags};
   std::map<std::string, std::string> msti;
   auto add = [&msti](const char* field, const std::string& v) {
      std::string& s = msti[field];
      s += (s.empty() ? "" : ",") + v;
   };
   for (unsigned k = 0; k < messages; ++k) {
      const Msti& m = mstis[k];
      // The body length goes along with the index, since the number of messages depends on how
      // long the BPDU is.
      MstiConfigMessage* msg = b->mstiConfigMessage(k, body.size());
      msg->flagsIs(m.flags);
      msg->regionalRootBridgeIdPriorityIs(
          bridgeIdPriorityToWire(BridgeId(m.priority, m.id, rootAddr)));
      msg->regionalRootAddrIs(rootAddr);
      msg->intRootPathCostIs(m.cost);
      MstiBridgePriority bp;
      bp.priorityIs(m.bridgePriority);
      msg->bridgePriorityIs(bp);
      MstiPortPriority pp;
      pp.priorityIs(m.portPriority);
      msg->portPriorityIs(pp);
      msg->remainingHopsIs(m.hops);
      add("mstp.msti.flags", hex(m.flags.value(), 2));
      // Shifting by 12 leaves the four-bit step, which tshark prints as hex here: 24576 becomes
      // 0x06. The instance id from the low 12 bits is reported separately.
      add("mstp.msti.priority", hex(m.priority >> 12, 2));
      add("mstp.msti.msti_id", dec(m.id));
      add("mstp.msti.root.hw", rootAddr.stringValue());
      add("mstp.msti.root_cost", dec(m.cost));
      add("mstp.msti.bridge_priority", dec(m.bridgePriority));
      add("mstp.msti.port_priority", dec(m.portPriority));
      add("mstp.msti.remaining_hops", dec(m.hops));
      allFlags.push_back(m.flags);
   }
   Frame f = ieee("MST BPDU with three MSTI messages", body);
   expectConfigFields(*b, f.expect);
   expectRstFlags(allFlags, f.expect);
   f.expect.insert(msti.begin(), msti.end());
   f.expect["stp.version_1_length"] = "0";
   f.expect["mstp.version_3_length"] = dec(b->version3Len());
   f.expect["mstp.config_format_selector"] = "0";
   f.expect["mstp.config_name"] = "region-one";
   f.expect["mstp.config_revision_level"] = "7";
   Kiv::String8 digest = b->configDigestHexStr();
   // The codec's text form puts colons between the bytes and tshark's does not, so they are
   // removed before comparing.
   digest.erase(std::remove(digest.begin(), digest.end(), ':'), digest.end());
   f.expect["mstp.config_digest"] = digest;
   f.expect["mstp.cist_internal_root_path_cost"] = "2000";
   f.expect["mstp.cist_bridge.prio"] = "36864";
   f.expect["mstp.cist_bridge.ext"] = "0";
   f.expect["mstp.cist_bridge.hw"] = bridgeAddr.stringValue();
   f.expect["mstp.cist_remaining_hops"] = "40";
   return f;
}

Frame pvstFrame(bool tagged, bool rapid) {
   U16 vlan = tagged ? 100 : 1;
   Bytes body(rapid ? RstpBpdu::size : StpConfigBpdu::size);
   // Points at either kind of body, so the code after the branch can treat an RST BPDU as a
   // configuration BPDU.
   StpConfigBpdu* b;
   RstpBpduFlags rapidFlags;
   if (rapid) {
      RstpBpdu* r = newBpdu<RstpBpdu>(body.data(), body.size());
      fillConfig(r, CommonBpdu::rstpVersion, CommonBpdu::rstpType);
      // 0x2C holds role 3 with forwarding on and learning off, so mixing up the two neighbouring
      // bits would show.
      r->rstpFlagsIs(RstpBpduFlags(0x2C));
      b = r;
      rapidFlags = r->rstpFlags();
   } else {
      b = newBpdu<StpConfigBpdu>(body.data(), body.size());
      fillConfig(b, CommonBpdu::stpVersion, CommonBpdu::stpConfigType);
      b->flagsIs(StpBpduFlags(0x01));
   }
   // Replaces the priority set by fillConfig so that the system id carries the VLAN: VLAN 100
   // gives 32768 + 100, or 0x8064. It must come before the frame is built below, which copies the
   // body.
   b->bridgeIdPriorityIs(bridgeIdPriorityToWire(BridgeId(32768, vlan, bridgeAddr)));
   Frame f{std::string("PVST ") + (rapid ? "RST" : "configuration") + " BPDU " +
               (tagged ? "tagged" : "untagged"),
           CodecTest::pvstFrame(body, vlan, tagged),
           {}};
   expectConfigFields(*b, f.expect);
   if (rapid) {
      expectRstFlags({rapidFlags}, f.expect);
      f.expect["stp.version_1_length"] = "0";
   } else {
      f.expect["stp.flags.tc"] = "1";
      f.expect["stp.flags.tcack"] = "0";
   }
   f.expect["llc.dsap"] = "0xaa";
   // tshark prints the OUI 00:00:0C as a decimal number.
   f.expect["llc.oui"] = "12";
   // The PVID TLV fields below are decoded only when the SNAP protocol id is PVST's.
   f.expect["stp.pvst.tlvtype"] = "0x0000";
   f.expect["stp.pvst.tlvlen"] = "2";
   f.expect["stp.pvst.origvlan"] = dec(vlan);
   // 802.3 length: body padded to even, SNAP header and PVID TLV.
   std::string llcLen = dec((body.size() + 1) / 2 * 2 + 14);
   // Both body sizes give 50: 35 is padded to 36 and 36 stays, plus 8 bytes of SNAP header and 6
   // of TLV. In a tagged frame the length follows the tag, so tshark reports it under the VLAN
   // fields.
   f.expect[tagged ? "vlan.len" : "eth.len"] = llcLen;
   f.expect["vlan.id"] = tagged ? dec(vlan) : "";
   f.expect["vlan.priority"] = tagged ? "7" : "";
   return f;
}

bool runCapture(const std::string& command, std::string* output) {
   FILE* p = popen(command.c_str(), "r");
   if (!p) return false;
   std::array<char, 4096> buf;
   size_t n;
   while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) output->append(buf.data(), n);
   // Closing waits for the command and yields its status. Success needs a normal exit with code 0,
   // so a signal or the shell's 127 for an unknown command counts as failure.
   int status = pclose(p);
   return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> split(const std::string& s, char sep) {
   std::vector<std::string> parts;
   std::string part;
   std::istringstream is(s);
   while (std::getline(is, part, sep)) parts.push_back(part);
   // getline does not report an empty last part. For "a||" it yields "a" and "", and this adds the
   // third, without which a row ending in empty fields would have too few columns.
   if (!s.empty() && s.back() == sep) parts.push_back("");
   return parts;
}

TEST(TsharkCrossCheckTest, EveryFieldIsWhatWasEncoded) {
   if (access(tshark, X_OK) != 0)
      GTEST_SKIP() << "tshark is not installed (apt-get install tshark)";

   std::vector<Frame> frames = {
       configFrame(),
       tcnFrame(),
       rstFrame(RstpBpduFlags::master, true, false, false, false),
       rstFrame(RstpBpduFlags::alternateOrBackup, false, true, false, false),
       rstFrame(RstpBpduFlags::root, false, true, true, true),
       rstFrame(RstpBpduFlags::designated, true, false, true, false),
       mstFrame(),
       pvstFrame(false, false),
       pvstFrame(true, false),
       pvstFrame(true, true),
   };
   // Every frame is checked for every field any frame names: absent means empty.
   std::vector<std::string> fields = {"_ws.malformed", "_ws.expert.message", "eth.dst"};
   std::map<std::string, bool> seen;
   for (const Frame& f : frames) {
      for (const auto& [field, value] : f.expect) {
         // Adds a name on first sight only. The column order is the order of discovery, and a
         // repeated name would print a second column.
         if (!seen[field]) fields.push_back(field);
         seen[field] = true;
      }
   }
   // The process id keeps test processes that run at the same time from overwriting each other's
   // capture.
   std::string path =
       ::testing::TempDir() + "codec-crosscheck-" + std::to_string(getpid()) + ".pcap";
   std::vector<Bytes> bytes;
   for (const Frame& f : frames) bytes.push_back(f.bytes);
   ASSERT_TRUE(CodecTest::writePcap(path, bytes)) << path;

   // All occurrences of a field are printed and joined with commas, matching the lists built for
   // the MSTI messages. The column separator is quoted because the shell would otherwise take it
   // as a pipe.
   std::string command = std::string(tshark) + " -r " + path +
                         " -T fields -E occurrence=a -E aggregator=, -E separator='|'";
   for (const std::string& field : fields) command += " -e " + field;
   command += " 2>/dev/null";
   std::string output;
   ASSERT_TRUE(runCapture(command, &output)) << command;
   unlink(path.c_str());

   std::vector<std::string> lines = split(output, '\n');
   // The output ends in a newline, which split turns into one empty last line.
   if (!lines.empty() && lines.back().empty()) lines.pop_back();
   ASSERT_EQ(lines.size(), frames.size()) << output;
   for (size_t i = 0; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      std::vector<std::string> values = split(lines[i], '|');
      ASSERT_EQ(values.size(), fields.size()) << f.meaning << ": " << lines[i];
      std::map<std::string, std::string> got;
      for (size_t k = 0; k < fields.size(); ++k) got[fields[k]] = values[k];
      EXPECT_EQ(got["_ws.malformed"], "") << f.meaning;
      EXPECT_EQ(got["_ws.expert.message"], "") << f.meaning;
      // A destination address proves that the row holds a decoded frame and is not just a line of
      // empty columns.
      EXPECT_NE(got["eth.dst"], "") << f.meaning;
      for (const std::string& field : fields) {
         // These columns were checked above, and no frame lists them in its expectations.
         if (field[0] == '_' || field == "eth.dst") continue;
         auto want = f.expect.find(field);
         EXPECT_EQ(got[field], want == f.expect.end() ? "" : want->second)
             << f.meaning << ", field " << field;
      }
   }
}

} // namespace
