// An MSTP region of three bridges bordering a PVST ring of three bridges, VLANs 10, 20
// and 30 on both sides, every bridge running its own protocol family: every VLAN keeps
// one loop-free tree across the border, the border ports take the roles the consistency
// rules allow, a PVST root that claims to be better than the region's CIST root blocks
// the border port until it stops, and every BPDU that crosses the border decodes in
// tshark.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <numeric>
#include <set>
#include <sstream>

#include "model/StpStatus.h"
#include "sim/EngineBridge.h"
#include "sim/Network.h"
#include "sim/SupervisedBridge.h"
#include "testing/PlatformFixture.h"
#include "tests/codec/TestFrames.h"

namespace {

using Sim::PortRef;
using Sim::PortState;
using Sim::Role;

// M1 is the region's CIST root; each PVST bridge is the best of the ring in one VLAN,
// so that the ring blocks another link in each.
const char* const network = R"(
defaults version mstp hello 2 max-age 20 fwd-delay 15
region R1 revision 1 map 1=4000
bridge M1 address 00:00:00:00:00:01 priority 4096 region R1 pvst-border vlans 10,20,30
bridge M2 address 00:00:00:00:00:02 region R1 pvst-border vlans 10,20,30
bridge M3 address 00:00:00:00:00:03 region R1 pvst-border vlans 10,20,30
bridge P1 address 00:00:00:00:00:11 pvst vlans 10,20,30 vlan-priority 10=8192 20=16384 30=24576
bridge P2 address 00:00:00:00:00:12 pvst vlans 10,20,30 vlan-priority 10=24576 20=8192 30=16384
bridge P3 address 00:00:00:00:00:13 pvst vlans 10,20,30 vlan-priority 10=16384 20=24576 30=8192
link M1.1 M2.1
link M2.2 M3.1
link M3.2 M1.2
link P1.1 P2.1
link P2.2 P3.1
link P3.2 P1.2
link M2.3 P1.3
link M3.3 P2.3
)";

const std::vector<PortRef> borderPorts = {{"M2", 3}, {"M3", 3}};
const std::vector<PortRef> pvstBorderEnds = {{"P1", 3}, {"P2", 3}};

class MstPvstBorderScenarioTest : public Testing::PlatformFixture {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      std::istringstream in(network);
      Sim::Topology topo = Sim::parseTopology(in, "mst-pvst");
      // Every frame sent from either end of a border link is kept for the decoder.
      auto factory = [this](const Sim::BridgeSpec& spec, const Sim::Topology& t,
                            Sim::SimBridge::Transmit tx) {
         std::string name = spec.name;
         Sim::SimBridge::Transmit keep = [this, name, tx](unsigned port, Sim::Frame f) {
            PortRef from{name, port};
            for (const auto& list : {borderPorts, pvstBorderEnds}) {
               if (std::find(list.begin(), list.end(), from) != list.end()) crossing.push_back(f);
            }
            tx(port, std::move(f));
         };
         return Sim::newSupervisedBridge(spec, t, keep);
      };
      net = std::make_unique<Sim::Network>(topo, factory, Sim::Version::mstp);
      net->start();
   }
   void TearDown() override {
      net.reset();
      PlatformFixture::TearDown();
   }

   // The tree that carries `vlan` on a bridge: the CIST of an MSTP bridge (the region
   // maps the VLANs to it), the VLAN's own tree on a PVST bridge.
   const Sim::PortView* port(const std::vector<Sim::BridgeView>& views, const PortRef& p,
                             U16 vlan) const {
      for (const Sim::BridgeView& b : views) {
         if (b.name != p.bridge) continue;
         const Sim::TreeView* t = b.tree(net->topology().bridge(p.bridge)->pvst ? vlan : 0);
         return t ? t->port(p.port) : nullptr;
      }
      return nullptr;
   }
   bool forwarding(const std::vector<Sim::BridgeView>& views, const PortRef& p, U16 vlan) const {
      const Sim::PortView* v = port(views, p, vlan);
      return v && v->state == PortState::forwarding;
   }
   // Problems of one VLAN's forwarding graph: a loop, or a bridge cut off.
   std::string vlanTreeFault(U16 vlan) const {
      std::vector<Sim::BridgeView> views = net->views();
      const Sim::Topology& topo = net->topology();
      std::vector<size_t> parent(topo.bridges.size());
      std::iota(parent.begin(), parent.end(), 0);
      auto find = [&](size_t i) {
         while (parent[i] != i) i = parent[i] = parent[parent[i]];
         return i;
      };
      auto index = [&](const std::string& name) {
         for (size_t i = 0; i < topo.bridges.size(); ++i) {
            if (topo.bridges[i].name == name) return i;
         }
         return size_t(0);
      };
      size_t joined = 0;
      for (const Sim::LinkSpec& l : topo.links) {
         if (!l.up || !forwarding(views, l.a, vlan) || !forwarding(views, l.b, vlan)) continue;
         size_t a = find(index(l.a.bridge)), b = find(index(l.b.bridge));
         if (a == b) return "loop through " + l.a.text() + "-" + l.b.text();
         parent[a] = b;
         ++joined;
      }
      if (joined + 1 != topo.bridges.size()) {
         return std::to_string(topo.bridges.size() - 1 - joined) + " bridges cut off";
      }
      return "";
   }

   // The border status of an MSTP bridge's port.
   Kiv::Ptr<Stp::StpiPortStatus> borderStatus(const PortRef& p) const {
      Kiv::Ptr<Stp::Status> s = Sim::supervisedBridge(net->bridge(p.bridge))->status();
      return s->stpiStatus("Mst")->stpiPortStatus(Sim::enginePortName(p.port));
   }

   std::unique_ptr<Sim::Network> net;
   std::vector<Sim::Frame> crossing;
};

TEST_F(MstPvstBorderScenarioTest, EveryVlanKeepsOneLoopFreeTreeAcrossTheBorder) {
   net->advance(60.0);
   for (U16 vlan : {10, 20, 30}) EXPECT_EQ(vlanTreeFault(vlan), "") << "vlan " << vlan;
   std::vector<Sim::BridgeView> views = net->views();
   // The region holds the best root: its border ports are designated and forward, and
   // the PVST bridges at the border reach the region through them.
   for (const PortRef& p : borderPorts) {
      EXPECT_TRUE(borderStatus(p)->mstpRegionPvstBorder()) << p.text();
      EXPECT_FALSE(borderStatus(p)->mstPvstBorderIncon()) << p.text();
      const Sim::PortView* v = port(views, p, 10);
      ASSERT_TRUE(v) << p.text();
      EXPECT_EQ(v->role, Role::designated) << p.text();
      EXPECT_EQ(v->state, PortState::forwarding) << p.text();
      EXPECT_EQ(v->sends, Sim::Version::stp) << p.text() << " speaks 802.1D to PVST";
   }
   for (U16 vlan : {10, 20, 30}) {
      for (const PortRef& p : pvstBorderEnds) {
         const Sim::PortView* v = port(views, p, vlan);
         ASSERT_TRUE(v) << p.text();
         EXPECT_NE(v->role, Role::designated) << p.text() << " vlan " << vlan;
      }
   }
   // Each VLAN's tree in the ring is its own: the ring blocks a link in each VLAN, not
   // always the same one.
   std::set<std::string> blocked;
   for (U16 vlan : {10, 20, 30}) {
      std::string b;
      for (const char* name : {"P1", "P2", "P3"}) {
         for (unsigned p : {1u, 2u}) {
            if (!forwarding(views, PortRef{name, p}, vlan)) b += PortRef{name, p}.text() + " ";
         }
      }
      blocked.insert(b);
   }
   EXPECT_GT(blocked.size(), 1u) << "the VLANs' trees differ";
}

TEST_F(MstPvstBorderScenarioTest, APvstRootBetterThanTheCistRootBlocksTheBorderUntilItStops) {
   net->advance(60.0);
   // P2 claims VLAN 20 with a root better than the region's CIST root.
   net->priorityIs("P2", 20, 0);
   net->advance(10.0);
   std::vector<Sim::BridgeView> views = net->views();
   const Sim::PortView* m3 = port(views, {"M3", 3}, 20);
   ASSERT_TRUE(m3);
   // The claim crosses the ring: both border ports hear it, and both block in every tree.
   for (const PortRef& p : borderPorts) {
      EXPECT_TRUE(borderStatus(p)->mstPvstBorderIncon()) << p.text();
      for (U16 vlan : {10, 20, 30}) {
         EXPECT_EQ(port(views, p, vlan)->state, PortState::discarding) << p.text() << " " << vlan;
      }
   }
   EXPECT_EQ(m3->role, Role::designated) << "the role stays";
   for (U16 vlan : {10, 20, 30}) EXPECT_EQ(vlanTreeFault(vlan).find("loop"), std::string::npos);

   net->priorityIs("P2", 20, 8192);
   net->advance(60.0);
   views = net->views();
   m3 = port(views, {"M3", 3}, 20);
   ASSERT_TRUE(m3);
   for (const PortRef& p : borderPorts) EXPECT_FALSE(borderStatus(p)->mstPvstBorderIncon());
   EXPECT_EQ(m3->state, PortState::forwarding) << "released once the claim stops";
   for (U16 vlan : {10, 20, 30}) EXPECT_EQ(vlanTreeFault(vlan), "") << "vlan " << vlan;
}

// Each bridge's supervisor runs the protocol family its configuration enables: the MSTP
// bridges the instance set "Mst" alone, the PVST bridges one set per VLAN and no "Mst".
TEST_F(MstPvstBorderScenarioTest, EachBridgeRunsItsOwnProtocolFamily) {
   net->advance(30.0);
   for (const Sim::BridgeSpec& spec : net->topology().bridges) {
      Sim::SupervisedBridge* bridge = Sim::supervisedBridge(net->bridge(spec.name));
      ASSERT_TRUE(bridge && bridge->supervisor()) << spec.name;
      const Stp::ProtocolSm* sm = bridge->supervisor();
      std::set<std::string> sets;
      for (auto it = sm->mstSmIterator(); it; ++it) sets.insert(std::string(it.key()));
      if (spec.pvst) {
         EXPECT_EQ(sm->protocolRunMode(), Stp::ProtocolSm::protocolRunModePvst) << spec.name;
         EXPECT_EQ(sets, (std::set<std::string>{"Vl10", "Vl20", "Vl30"})) << spec.name;
         EXPECT_EQ(sm->runningPvstis(), 3u) << spec.name;
      } else {
         EXPECT_EQ(sm->protocolRunMode(), Stp::ProtocolSm::protocolRunModeMstp) << spec.name;
         EXPECT_EQ(sets, (std::set<std::string>{"Mst"})) << spec.name;
         EXPECT_EQ(sm->runningPvstis(), 0u) << spec.name;
      }
   }
}

TEST_F(MstPvstBorderScenarioTest, EveryBpduCrossingTheBorderDecodesInTshark) {
   const char* tshark = "/usr/bin/tshark";
   if (access(tshark, X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
   net->advance(40.0);
   ASSERT_FALSE(crossing.empty());
   std::string pcap = ::testing::TempDir() + "mst-pvst-" + std::to_string(getpid()) + ".pcap";
   ASSERT_TRUE(CodecTest::writePcap(pcap, crossing));
   std::string command = std::string(tshark) + " -r " + pcap +
                         " -T fields -E occurrence=f -E separator='|' -e _ws.malformed"
                         " -e stp.type -e eth.dst -e vlan.id -e stp.pvst.origvlan 2>/dev/null";
   std::string out;
   if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
   }
   unlink(pcap.c_str());
   std::istringstream lines(out);
   size_t decoded = 0, pvst = 0;
   for (std::string line; std::getline(lines, line); ++decoded) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string x; std::getline(fields, x, '|');) f.push_back(x);
      f.resize(5);
      EXPECT_EQ(f[0], "") << "malformed: " << line;
      EXPECT_NE(f[1], "") << "not a BPDU: " << line;
      if (f[2] == "01:00:0c:cc:cc:cd" && f[1] == "0x00") {
         ++pvst;
         EXPECT_EQ(f[3], f[4]) << "the PVID TLV names the tag's VLAN: " << line;
      }
   }
   EXPECT_EQ(decoded, crossing.size());
   EXPECT_GT(pvst, 0u);
}

} // namespace
