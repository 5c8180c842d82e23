// The frames a port machine really sends, read back by an independent decoder (tshark):
// none is malformed, and the framing fields are what the port's configuration says.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "tests/engine/MstPortSmFixture.h"

namespace {

using namespace EngineTesting;

const char* const tshark = "/usr/bin/tshark";

std::string decode(const std::string& pcap, const std::vector<std::string>& fields) {
   std::string command =
       std::string(tshark) + " -r " + pcap + " -T fields -E occurrence=f -E separator='|'";
   for (const auto& f : fields) command += " -e " + f;
   command += " 2>/dev/null";
   std::string out;
   if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
   }
   return out;
}

class MstPortSmTsharkTest : public PortMachineFixture {};

TEST_F(MstPortSmTsharkTest, EveryKindOfFrameSentDecodesCleanly) {
   if (access(tshark, X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
   config->bridgeAddrIs(Weln::EthAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0x01));
   bridgeIs({2, 5, 9}, {"Ethernet1"});
   epochsOff();
   portsDesignated(Weln::EthAddr(0x00, 0x00, 0x00, 0x00, 0x00, 0x01));
   Stp::MstPortSm* sm = port("Ethernet1");
   Kiv::Ptr<Stp::StpiPortConfig> spc = stpiPortConfig("Ethernet1");
   spc->vlanIdIs(20);
   auto send = [&](Stp::Version version, bool rapid, bool ieee, bool pvst, bool tagged) {
      config->forceProtocolVersionIs(version);
      portStatus("Ethernet1")->sendRstpIs(rapid);
      spc->useIeeeBpdusIs(ieee);
      spc->usePvstBpdusIs(pvst);
      config->portConfig("Ethernet1")->acceptTaggedPduIs(tagged);
      config->portConfig("Ethernet1")->allowedTagIs(tagged ? 10 : 0);
      sm->txCountIs(0);
      sm->newInfoIs(true);
      sm->doTxBpdu();
   };
   send(Stp::mstpVersion_, true, true, false, false); // MST BPDU, three MSTIs
   send(Stp::pvstVersion_, true, true, true, true);   // RST, IEEE tagged and PVST tagged
   send(Stp::stpVersion_, false, true, true, false);  // configuration, IEEE and PVST
   mstiPortStatus(0, "Ethernet1")->roleIs(Stp::MstiPortStatus::root_);
   send(Stp::stpVersion_, false, true, true, false); // TCN, IEEE and PVST
   const std::vector<Bytes>& frames = sent("Ethernet1");
   ASSERT_EQ(frames.size(), 7u);

   std::string pcap = ::testing::TempDir() + "port-tx-" + std::to_string(getpid()) + ".pcap";
   ASSERT_TRUE(CodecTest::writePcap(pcap, frames));
   std::string out = decode(pcap, {"_ws.malformed", "stp.type", "stp.version", "vlan.id",
                                   "stp.pvst.origvlan", "mstp.version_3_length"});
   unlink(pcap.c_str());
   const char* expected[] = {
       "|0x02|3|||112",  // MST BPDU, untagged
       "|0x02|2|10||",   // RST, IEEE, tagged for the allowed tag
       "|0x02|2|20|20|", // RST, PVST, tagged for the port's VLAN
       "|0x00|0|||",     // configuration, IEEE
       "|0x00|0|20|20|", // configuration, PVST
       "|0x80|0|||",     // TCN, IEEE
       "|0x80|0|20||",   // TCN, PVST (the decoder reads no PVID TLV behind a TCN)
   };
   std::istringstream lines(out);
   std::string line;
   for (size_t i = 0; i < 7; ++i) {
      ASSERT_TRUE(std::getline(lines, line)) << out;
      EXPECT_EQ(line, expected[i]) << "frame " << i;
   }
}

} // namespace
