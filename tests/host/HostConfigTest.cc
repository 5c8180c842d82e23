// The configuration file: a good file read key by key, and every kind of fault answered
// with its one exact error naming the file, the line and the key.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/HostConfig.h"

namespace {

using namespace std::string_literals;

// The only interfaces the parser is told of, so the results do not depend on the machine the test
// runs on. The faulty files use br9 and eth9 because they are not in this set.
const std::set<std::string> interfaces = {"br0", "eth1", "eth2"};
// br0 is tested first because it is in the set too. The three answers lead to different errors:
// for the bridge key, br9 is no interface at all, while eth1 exists but is not a Linux bridge.
Host::InterfaceKind lookup(const std::string& name) {
   if (name == "br0") return Host::InterfaceKind::bridge;
   return interfaces.count(name) ? Host::InterfaceKind::other : Host::InterfaceKind::none;
}

// Parses text from memory. The name is only the label that error messages begin with, and no such
// file is opened. A ConfigError passes through to the caller.
Host::HostConfig parse(const std::string& text) {
   return Host::parseHostConfig(text, "stp.conf", lookup);
}

TEST(HostConfigTest, GoodFileIsReadKeyByKey) {
   Host::HostConfig c = parse(R"(
# a comment
[bridge]
bridge = br0
address = 02:00:00:00:00:0a
protocol = mstp
priority = 4096
hello-time = 1
forward-delay = 10
max-age = 12
tx-hold-count = 3
bpdu-guard = yes
rate-limit = on
rate-limit-max-count = 50
[mst]
name = R1
revision = 3
instance 1 = 10-12, 20
instance 2 = 30
[tree 1]
priority = 8192
[port eth1]
cost = 2000
priority = 64
edge = yes
point-to-point = no
root-guard = yes
[port eth1 tree 1]
cost = 100
[port eth2]
enabled = no
[errdisable-recovery]
bpduguard = 300
)");
   EXPECT_EQ(c.bridge.linuxBridge, "br0");
   // The six octets are read with the first as the highest, so 02:00:00:00:00:0a becomes
   // 0x02000000000a.
   EXPECT_EQ(*c.bridge.address, 0x02000000000aull);
   EXPECT_EQ(c.bridge.protocol, Host::Protocol::mstp);
   EXPECT_EQ(c.bridge.priority, 4096);
   EXPECT_EQ(c.bridge.helloTime, 1u);
   // The three times must also fit together: 2 x (10 - 1) = 18 is at least the max age of 12,
   // which is at least 2 x (1 + 1) = 4. A change to one of them has to keep this relation.
   EXPECT_EQ(c.bridge.forwardDelay, 10u);
   EXPECT_EQ(c.bridge.maxAge, 12u);
   EXPECT_EQ(c.bridge.txHoldCount, 3u);
   EXPECT_TRUE(c.bridge.bpduGuard);
   // The file says "on" here and "yes" for the guard above, and both are read as true.
   EXPECT_TRUE(c.bridge.rateLimit);
   EXPECT_EQ(c.bridge.rateLimitMaxCount, 50u);
   EXPECT_EQ(c.region.name, "R1");
   EXPECT_EQ(c.region.revision, 3);
   // Ranges are expanded to one element for each VLAN, so "10-12, 20" gives four. VLANs given to
   // no instance are not in the map.
   EXPECT_EQ(c.region.vlanToInstance,
             (std::map<U16, U16>{{10, 1}, {11, 1}, {12, 1}, {20, 1}, {30, 2}}));
   EXPECT_EQ(c.instances(), (std::vector<U16>{1, 2}));
   EXPECT_EQ(c.treePriority.at(1), 8192);
   // Two ports from three port sections, since the one for eth1 in tree 1 adds to eth1. Fatal on
   // failure, because the list is indexed below.
   ASSERT_EQ(c.ports.size(), 2u);
   // Ports keep the order of the file.
   const Host::PortSettings& p = c.ports[0];
   EXPECT_EQ(p.name, "eth1");
   EXPECT_EQ(p.cost, 2000u);
   EXPECT_EQ(p.priority, 64);
   EXPECT_TRUE(p.edge);
   EXPECT_EQ(p.pointToPoint, Host::PointToPoint::no);
   EXPECT_TRUE(p.rootGuard);
   // The cost for one tree is stored beside the port's own cost of 2000 and does not replace it.
   EXPECT_EQ(p.trees.at(1).cost, 100u);
   EXPECT_FALSE(c.ports[1].enabled);
   EXPECT_EQ(c.errdisableRecovery, (std::map<std::string, U32>{{"bpduguard", 300}}));
}

TEST(HostConfigTest, DefaultsFollowTheStandard) {
   // A port section is the least that a file must have; everything else here is left to its
   // default.
   Host::HostConfig c = parse("[port eth1]\n");
   EXPECT_EQ(c.bridge.protocol, Host::Protocol::rstp);
   EXPECT_EQ(c.bridge.priority, 32768);
   EXPECT_EQ(c.bridge.helloTime, 2u);
   EXPECT_EQ(c.bridge.forwardDelay, 15u);
   // The default times keep the relation too: 2 x (15 - 1) = 28, then 20, then 2 x (2 + 1) = 6.
   EXPECT_EQ(c.bridge.maxAge, 20u);
   EXPECT_EQ(c.bridge.txHoldCount, 6u);
   EXPECT_EQ(c.ports[0].priority, 128);
   EXPECT_TRUE(c.ports[0].autoEdge);
}

// One faulty file and the full error it must give. Except for the fault under test, a file should
// be good, since parsing stops at the error it throws. Many rows therefore end with a port section
// that is there only to avoid the error for having none.
struct BadFile {
   const char* meaning;
   // A std::string and not a C string, because one row has a NUL byte inside its text and another
   // is built at run time with a value of 1048576 digits.
   std::string text;
   std::string error;
};

// clang-format off
const BadFile badFiles[] = {
   {"unknown key", "[bridge]\nprority = 4096\n[port eth1]\n",
    "stp.conf:2: key 'prority': unknown key"},
   {"unknown port key", "[port eth1]\nspeed = 10\n",
    "stp.conf:2: key 'speed': unknown key"},
   {"priority off the 4096 grid", "[bridge]\npriority = 4097\n[port eth1]\n",
    "stp.conf:2: key 'priority': value 4097 is not a multiple of 4096"},
   {"priority too big", "[bridge]\npriority = 65536\n[port eth1]\n",
    "stp.conf:2: key 'priority': value 65536 is out of range 0-61440"},
   {"not a number", "[bridge]\nmax-age = twenty\n[port eth1]\n",
    "stp.conf:2: key 'max-age': value 'twenty' is not a number"},
   {"hello time out of range", "[bridge]\nhello-time = 3\n[port eth1]\n",
    "stp.conf:2: key 'hello-time': value 3 is out of range 1-2"},
   {"forward delay out of range", "[bridge]\nforward-delay = 31\n[port eth1]\n",
    "stp.conf:2: key 'forward-delay': value 31 is out of range 4-30"},
   {"max age out of range", "[bridge]\nmax-age = 41\n[port eth1]\n",
    "stp.conf:2: key 'max-age': value 41 is out of range 6-40"},
   {"transmit hold count out of range", "[bridge]\ntx-hold-count = 11\n[port eth1]\n",
    "stp.conf:2: key 'tx-hold-count': value 11 is out of range 1-10"},
   {"times that break the relation", "[bridge]\nforward-delay = 4\nmax-age = 20\n[port eth1]\n",
    "stp.conf:3: key 'max-age': the bridge times break 2 x (forward-delay - 1) >= max-age >= 2 x (hello-time + 1)"},
   {"unknown protocol", "[bridge]\nprotocol = rst\n[port eth1]\n",
    "stp.conf:2: key 'protocol': value 'rst' is not stp, rstp, mstp or pvst"},
   {"bad flag", "[port eth1]\nedge = maybe\n",
    "stp.conf:2: key 'edge': value 'maybe' is not yes or no"},
   {"port priority off its grid", "[port eth1]\npriority = 100\n",
    "stp.conf:2: key 'priority': value 100 is not a multiple of 16"},
   {"path cost zero", "[port eth1]\ncost = 0\n",
    "stp.conf:2: key 'cost': value 0 is out of range 1-200000000"},
   {"missing interface", "[port eth9]\n",
    "stp.conf:1: section '[port eth9]': no interface 'eth9'"},
   {"missing Linux bridge", "[bridge]\nbridge = br9\n[port eth1]\n",
    "stp.conf:2: key 'bridge': no interface 'br9'"},
   {"Linux bridge that is no bridge", "[bridge]\nbridge = eth1\n[port eth1]\n",
    "stp.conf:2: key 'bridge': 'eth1' is not a Linux bridge"},
   {"NUL byte in a value", "[port eth1]\ncost = 1\0 2\n"s,
    "stp.conf:2: key 'cost': value '1\\x00 2' is not a number"},
   {"1 MB line", "[port eth1]\ncost = " + std::string(1 << 20, '7') + "\n",
    "stp.conf:2: key 'cost': value '" + std::string(60, '7') + "...' is not a number"},
   {"unknown err-disable cause", "[errdisable-recovery]\nloopguard = 30\n[port eth1]\n",
    "stp.conf:2: key 'loopguard': not an err-disable cause (bpduguard, portchannelguard)"},
   {"recovery interval out of range", "[errdisable-recovery]\nbpduguard = 0\n[port eth1]\n",
    "stp.conf:2: key 'bpduguard': value 0 is out of range 1-86400"},
   {"duplicate section", "[port eth1]\n[port eth2]\n[port  eth1]\n",
    "stp.conf:3: section '[port  eth1]': duplicate of line 1"},
   {"key given twice", "[port eth1]\ncost = 10\ncost = 20\n",
    "stp.conf:3: key 'cost': given twice (first on line 2)"},
   {"malformed line", "[port eth1]\ncost 10\n",
    "stp.conf:2: malformed line 'cost 10'"},
   {"malformed section", "[port eth1\n",
    "stp.conf:1: malformed line '[port eth1'"},
   {"unknown section", "[ports eth1]\n",
    "stp.conf:1: unknown section '[ports eth1]'"},
   {"key outside a section", "cost = 10\n[port eth1]\n",
    "stp.conf:1: key 'cost': outside any section"},
   {"empty value", "[port eth1]\ncost =\n",
    "stp.conf:2: key 'cost': no value"},
   {"VLAN out of range", "[mst]\ninstance 1 = 4095\n[port eth1]\n",
    "stp.conf:2: key 'instance 1': VLAN '4095' is out of range 1-4094"},
   {"VLAN in two instances", "[mst]\ninstance 1 = 10-20\ninstance 2 = 20\n[port eth1]\n",
    "stp.conf:3: key 'instance 2': VLAN 20 is already in instance 1"},
   {"MSTI id out of range", "[mst]\ninstance 4095 = 10\n[port eth1]\n",
    "stp.conf:2: key 'instance 4095': '4095' is not an MSTI (1-4094)"},
   {"tree not in the map", "[mst]\ninstance 1 = 10\n[tree 2]\npriority = 0\n[port eth1]\n",
    "stp.conf:3: tree 2 is not an instance of the [mst] map"},
   {"port tree before its port", "[port eth1 tree 1]\n",
    "stp.conf:1: section '[port eth1 tree 1]': no [port eth1] above it"},
   {"region name too long", "[mst]\nname = 0123456789012345678901234567890123\n[port eth1]\n",
    "stp.conf:2: key 'name': value is longer than 32 characters"},
   {"group address as bridge address", "[bridge]\naddress = 01:00:00:00:00:01\n[port eth1]\n",
    "stp.conf:2: key 'address': value '01:00:00:00:00:01' is a group address"},
   {"no port", "[bridge]\npriority = 0\n",
    "stp.conf: no [port] section"},
   {"pvst without VLANs", "[bridge]\nprotocol = pvst\n[port eth1]\n",
    "stp.conf: pvst needs the VLANs of its trees: key 'vlans' in [bridge]"},
   {"pvst VLAN out of range", "[bridge]\nprotocol = pvst\nvlans = 1,4095\n[port eth1]\n",
    "stp.conf:3: key 'vlans': VLAN '4095' is out of range 1-4094"},
   {"native VLAN not a tree", "[bridge]\nprotocol = pvst\nvlans = 10\n[port eth1]\n",
    "stp.conf:3: key 'vlans': the native VLAN 1 is not one of the VLANs"},
   {"native VLAN out of range", "[bridge]\nnative-vlan = 0\n[port eth1]\n",
    "stp.conf:2: key 'native-vlan': value 0 is out of range 1-4094"},
   {"pvst tree not a VLAN", "[bridge]\nprotocol = pvst\nvlans = 1\n[tree 2]\npriority = 0\n[port eth1]\n",
    "stp.conf:4: tree 2 is not one of the VLANs"},
};
// clang-format on

TEST(HostConfigTest, EachFaultIsOneExactError) {
   for (const BadFile& bad : badFiles) {
      try {
         parse(bad.text);
         // Reached only when the file was accepted. The failure is not fatal, so the remaining
         // rows still run.
         ADD_FAILURE() << bad.meaning << ": accepted";
      } catch (const Host::ConfigError& e) {
         // Compares the whole text and not a part of it, so a change in the wording of a message
         // has to be made in the table as well.
         EXPECT_EQ(e.what(), bad.error) << bad.meaning;
      }
   }
}

TEST(HostConfigTest, PvstTreesAreTheVlans) {
   Host::HostConfig c = parse(R"(
[bridge]
protocol = pvst
vlans = 1, 10-12
native-vlan = 10
[tree 11]
priority = 4096
[port eth1]
[port eth1 tree 12]
enabled = no
)");
   // In pvst the trees come from this key and not from an [mst] section; the range gives one tree
   // for each VLAN.
   EXPECT_EQ(c.bridge.pvstVlans, (std::set<U16>{1, 10, 11, 12}));
   // The native VLAN has to be one of the listed VLANs. A file that leaves it out gets 1, which is
   // why a list of only 10 is refused in the table above.
   EXPECT_EQ(c.bridge.nativeVlan, 10);
   EXPECT_EQ(c.trees(), (std::vector<U16>{1, 10, 11, 12}));
   EXPECT_EQ(c.treePriority.at(11), 4096);
   // Turns the port off in one tree; at() also checks that the section for that tree made an
   // entry.
   EXPECT_FALSE(c.ports[0].trees.at(12).enabled);
   // trees() works from the protocol at the time of the call, so changing the setting after
   // parsing changes its answer while the VLAN set stays filled.
   c.bridge.protocol = Host::Protocol::rstp;
   EXPECT_TRUE(c.trees().empty()) << "no trees besides the CIST in rstp";
}

TEST(HostConfigTest, PvstTakesEveryVlanABridgeCarries) {
   struct Case {
      const char* meaning;
      const char* vlans;
      // The size of the expanded list: 1-64 gives 64 trees and VLAN 100 one more, so 65.
      size_t count;
      U16 last;
   };
   const Case cases[] = {
       // Regression: PVST was held to the 64 trees of an MST region.
       {"more trees than an MST region has MSTIs", "1-64,100", 65, 100},
       {"every VLAN", "1-4094", 4094, 4094},
   };
   for (const Case& c : cases) {
      Host::HostConfig config =
          parse(std::string("[bridge]\nprotocol = pvst\nvlans = ") + c.vlans + "\n[port eth1]\n");
      EXPECT_EQ(config.bridge.pvstVlans.size(), c.count) << c.meaning;
      EXPECT_EQ(config.trees().size(), c.count) << c.meaning;
      // The trees are in ascending order, so the last one is the highest VLAN.
      EXPECT_EQ(config.trees().back(), c.last) << c.meaning;
   }
}

TEST(HostConfigTest, AtMostSixtyFourMstis) {
   std::string text = "[mst]\n";
   // Gives each instance a VLAN of its own, so that no VLAN is used twice and the number of
   // instances is the only fault.
   for (int i = 1; i <= 65; ++i) {
      text += "instance " + std::to_string(i) + " = " + std::to_string(i) + "\n";
   }
   text += "[port eth1]\n";
   try {
      parse(text);
      ADD_FAILURE() << "65 MSTIs accepted";
   } catch (const Host::ConfigError& e) {
      EXPECT_STREQ(e.what(), "stp.conf:66: key 'instance 65': more than 64 MSTIs");
   }
}

TEST(HostConfigTest, InstalledExampleIsAGoodFile) {
   // The path is joined at compile time from the source directory and a literal. The example is
   // checked against the same three interfaces, so a port it names must be one of them.
   Host::HostConfig c = Host::loadHostConfig(STP_SOURCE_DIR "/host/stp-host.conf.example", lookup);
   EXPECT_EQ(c.bridge.linuxBridge, "br0");
   EXPECT_EQ(c.ports.size(), 2u);
}

// When the file cannot be read there is no line to name, so the error has the path and the
// system's reason only.
TEST(HostConfigTest, UnreadableFileIsNamedWithTheReason) {
   struct Case {
      const char* meaning;
      const char* path;
      const char* error;
   };
   const Case cases[] = {
       {"missing file", "/nonexistent/stp.conf",
        "/nonexistent/stp.conf: cannot be read (No such file or directory)"},
       // Regression: a directory read as an empty file, "no [port] section".
       {"directory", "/", "/: cannot be read (Is a directory)"},
   };
   for (const Case& c : cases) {
      try {
         // Must throw before any parsing: an unreadable path taken as empty text would give the
         // error for a missing port section instead.
         Host::loadHostConfig(c.path, lookup);
         ADD_FAILURE() << c.meaning << ": accepted";
      } catch (const Host::ConfigError& e) {
         EXPECT_STREQ(e.what(), c.error) << c.meaning;
      }
   }
}

} // namespace
