// The host's parts without a network: the packet socket's filter and tag restoration,
// link messages from rtnetlink, path costs from speeds, the loop's signals and timer,
// the control socket and the atomic status file.
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "agent/BpduCaptureFilter.h"
#include "host/ControlSocket.h"
#include "host/HostLoop.h"
#include "host/LinkMonitor.h"
#include "host/PacketPam.h"
#include "testing/PlatformFixture.h"

namespace {

// Writes the low 48 bits of `destination` most significant byte first: for 0x0180C2000000, i = 0
// shifts by 40 and gives 0x01, and i = 5 shifts by 0 and gives 0x00. The other 54 bytes stay zero,
// so a filter verdict can only come from the address.
std::vector<U8> frameTo(U64 destination) {
   std::vector<U8> frame(60, 0);
   for (int i = 0; i < 6; ++i) frame[i] = U8(destination >> (8 * (5 - i)));
   return frame;
}

// The capture settings a host socket gets are the agent's, as its packet-access manager
// hands them to the factory; the socket joins both BPDU groups.
TEST(PacketSocketTest, AgentSettingsPassOnlyTheTwoBpduAddresses) {
   struct Case {
      const char* meaning;
      U64 destination;
      bool passes;
   };
   // The rejected addresses are near misses. CDP differs from PVST only in its last byte (CC
   // against CD), and the last case shares the low four bytes C2000000 with the IEEE group but
   // starts 0100 instead of 0180, so a filter that compared only part of the address would fail
   // here.
   const Case cases[] = {
       {"IEEE BPDU group", 0x0180C2000000ull, true},
       {"PVST group", 0x01000CCCCCCDull, true},
       {"LLDP group", 0x0180C200000Eull, false},
       {"802.1X PAE group", 0x0180C2000003ull, false},
       {"broadcast", 0xFFFFFFFFFFFFull, false},
       {"unicast", 0x020000000001ull, false},
       {"CDP group", 0x01000CCCCCCCull, false},
       {"IEEE tail with another head", 0x0100C2000000ull, false},
   };
   Interface::EthDevPamManager manager(nullptr, nullptr, nullptr);
   Stp::Agent::doConfigureEthDevPamManager(manager);
   const Interface::EthCaptureSettings& s = manager.settings();
   EXPECT_EQ(s.filter.size(), 9u);
   EXPECT_EQ(s.sockPrio, 7u);
   // Compared as a vector, so the order counts too: the IEEE group comes first, then the PVST
   // group.
   EXPECT_EQ(Host::groupAddresses(s), (std::vector<U64>{0x0180C2000000ull, 0x01000CCCCCCDull}));
   for (const Case& c : cases) {
      std::vector<U8> frame = frameTo(c.destination);
      // A BPF program returns how many bytes to keep, and 0 means drop. Only zero against non-zero
      // matters here.
      EXPECT_EQ(Weln::bpfRun(s.filter, frame.data(), frame.size()) != 0, c.passes) << c.meaning;
   }
   // These three bytes match the start of the IEEE group, so only the missing rest of the address
   // can cause the drop.
   std::vector<U8> shortFrame = {0x01, 0x80, 0xC2};
   EXPECT_EQ(Weln::bpfRun(s.filter, shortFrame.data(), shortFrame.size()), 0u)
       << "a frame shorter than its address is dropped";
}

TEST(PacketSocketTest, TagFromAuxdataGoesBackAfterTheAddresses) {
   // clang-format off
   const std::vector<U8> untagged = {
      0x01, 0x80, 0xC2, 0x00, 0x00, 0x00,  // destination
      0x02, 0x00, 0x00, 0x00, 0x00, 0x01,  // source
      0x00, 0x26,                          // length
      0x42, 0x42, 0x03,                    // LLC
   };
   // The untagged frame with four bytes inserted at offset 12. The tag value 0x200A splits into
   // 0x200A >> 13 = 1 for the priority and 0x200A & 0xFFF = 10 for the VLAN.
   const std::vector<U8> tagged = {
      0x01, 0x80, 0xC2, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x00, 0x01,
      0x81, 0x00, 0x20, 0x0A,              // TPID, PCP 1 VLAN 10
      0x00, 0x26,
      0x42, 0x42, 0x03,
   };
   // clang-format on
   Weln::Pkt::Ptr pkt = Host::withVlanTag(untagged.data(), untagged.size(), 0x200A, 0x8100);
   ASSERT_TRUE(pkt);
   EXPECT_EQ(std::vector<U8>(pkt->data(), pkt->data() + pkt->len()), tagged);
   // The two addresses take 12 bytes, so 11 is the longest length that has no place for the tag.
   // The refusal is an empty pointer.
   EXPECT_FALSE(Host::withVlanTag(untagged.data(), 11, 1, 0x8100)) << "shorter than the addresses";
   // One byte more than the limit, so that the same buffer serves both the longest accepted frame
   // and the shortest one refused for its length.
   std::vector<U8> longest(Host::maxFrameBytes + 1, 0x42);
   pkt = Host::withVlanTag(longest.data(), Host::maxFrameBytes, 0x200A, 0x8100);
   ASSERT_TRUE(pkt) << "the longest frame a socket reads";
   // The limit applies to the frame as read, before the tag: the packet may end up four bytes
   // longer than `maxFrameBytes`.
   EXPECT_EQ(pkt->len(), Host::maxFrameBytes + 4);
   EXPECT_EQ(pkt->data()[pkt->len() - 1], 0x42);
   EXPECT_FALSE(Host::withVlanTag(longest.data(), longest.size(), 1, 0x8100)) << "longer than that";
}

TEST(PathCostTest, SpeedsGiveTheRecommendedCosts) {
   // Speeds are in Mb/s. The expected costs follow 20,000,000 / speed, so 10 gives 2,000,000 and
   // 100000 gives 200. The last two cases leave that rule: 0 has no quotient and gets the cost of
   // 1000 Mb/s, and 40000000 would give 0.5 but the cost does not go below 1.
   struct Case {
      U32 speed;
      U32 cost;
   };
   // 802.1D-2004 Table 17-3.
   const Case cases[] = {{10, 2000000}, {100, 200000}, {1000, 20000}, {10000, 2000},
                         {100000, 200}, {0, 20000},    {40000000, 1}};
   for (const Case& c : cases) EXPECT_EQ(Host::pathCostForSpeed(c.speed), c.cost) << c.speed;
}

// One RTM_NEWLINK or RTM_DELLINK message with the attributes the monitor reads.
std::vector<U8> linkMessage(U16 type, int ifindex, const char* name, unsigned flags, int master,
                            const char* kind = nullptr) {
   // Fixed room for the header and all attributes. `put` neither checks nor grows it, so names and
   // kinds must stay short; `h` points into it and relies on it not being reallocated.
   std::vector<U8> buffer(1024, 0);
   auto* h = reinterpret_cast<nlmsghdr*>(buffer.data());
   h->nlmsg_type = type;
   h->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
   auto* info = reinterpret_cast<ifinfomsg*>(NLMSG_DATA(h));
   info->ifi_family = AF_UNSPEC;
   info->ifi_index = ifindex;
   info->ifi_flags = flags;
   // Appends one attribute at the aligned end of the message and moves `nlmsg_len` past it. For
   // "br0" the headers end at 32; the name with its terminator takes 4 + 4 bytes, so the length
   // becomes 40, and the 6-byte address then takes 10, padded to 12, which makes 52.
   auto put = [&](U16 attr, const void* data, size_t length) {
      auto* a = reinterpret_cast<rtattr*>(buffer.data() + NLMSG_ALIGN(h->nlmsg_len));
      a->rta_type = attr;
      a->rta_len = U16(RTA_LENGTH(length));
      memcpy(RTA_DATA(a), data, length);
      h->nlmsg_len = NLMSG_ALIGN(h->nlmsg_len) + RTA_ALIGN(a->rta_len);
      return a;
   };
   put(IFLA_IFNAME, name, strlen(name) + 1);
   // A link without a master carries no IFLA_MASTER attribute at all, rather than one holding 0.
   if (master) put(IFLA_MASTER, &master, sizeof master);
   // The last byte is the interface index, so each link gets its own address: index 7 gives
   // 0x020000000007.
   const U8 mac[6] = {0x02, 0, 0, 0, 0, U8(ifindex)};
   put(IFLA_ADDRESS, mac, 6);
   // The kind is an attribute nested inside IFLA_LINKINFO. Unlike the name it is put without a
   // terminating zero, so a reader has to go by its length. The 4 spare bytes leave room for
   // padding: "bridge" needs 10, is padded to 12, and the vector has 14.
   if (kind) {
      std::vector<U8> nested(RTA_LENGTH(strlen(kind)) + 4, 0);
      auto* k = reinterpret_cast<rtattr*>(nested.data());
      k->rta_type = IFLA_INFO_KIND;
      k->rta_len = U16(RTA_LENGTH(strlen(kind)));
      memcpy(RTA_DATA(k), kind, strlen(kind));
      put(IFLA_LINKINFO, nested.data(), RTA_ALIGN(k->rta_len));
   }
   buffer.resize(h->nlmsg_len);
   return buffer;
}

// Feeds hand-built messages straight to the monitor, without a netlink socket, and records its two
// callbacks: `seen` holds a copy of every reported status, `gone` the names of removed links.
class LinkMonitorTest : public Testing::PlatformFixture {
protected:
   Host::LinkMonitor monitor{[this](const Host::LinkStatus& l) { seen.push_back(l); },
                             [this](const Host::LinkStatus& l) { gone.push_back(l.name); }};
   std::vector<Host::LinkStatus> seen;
   std::vector<std::string> gone;
};

TEST_F(LinkMonitorTest, LinkEventsBecomeStatusChanges) {
   auto bridge = linkMessage(RTM_NEWLINK, 3, "br0", IFF_UP | IFF_LOWER_UP, 0, "bridge");
   monitor.messagesIs(bridge.data(), bridge.size());
   // Administratively up but without IFF_LOWER_UP, and enslaved to index 3, the bridge announced
   // just before.
   auto down = linkMessage(RTM_NEWLINK, 7, "nope0", IFF_UP, 3);
   monitor.messagesIs(down.data(), down.size());
   ASSERT_EQ(seen.size(), 2u);
   EXPECT_TRUE(seen[0].isBridge);
   EXPECT_TRUE(seen[0].operUp);
   EXPECT_EQ(seen[1].name, "nope0");
   EXPECT_EQ(seen[1].master, 3);
   EXPECT_EQ(seen[1].address, 0x020000000007ull);
   EXPECT_TRUE(seen[1].adminUp);
   EXPECT_FALSE(seen[1].operUp) << "up without carrier is not up";

   monitor.messagesIs(down.data(), down.size());
   EXPECT_EQ(seen.size(), 2u) << "a message that changes nothing is not a change";
   auto up = linkMessage(RTM_NEWLINK, 7, "nope0", IFF_UP | IFF_LOWER_UP, 3);
   monitor.messagesIs(up.data(), up.size());
   ASSERT_EQ(seen.size(), 3u);
   EXPECT_TRUE(seen[2].operUp);
   EXPECT_EQ(monitor.link("nope0")->ifindex, 7);

   auto removed = linkMessage(RTM_DELLINK, 7, "nope0", 0, 0);
   monitor.messagesIs(removed.data(), removed.size());
   EXPECT_EQ(gone, std::vector<std::string>{"nope0"});
   EXPECT_EQ(monitor.link("nope0"), nullptr);
   monitor.messagesIs(removed.data(), removed.size());
   EXPECT_EQ(gone.size(), 1u) << "an unknown link goes only once";
}

TEST_F(LinkMonitorTest, TruncatedMessagesAreIgnored) {
   auto message = linkMessage(RTM_NEWLINK, 5, "eth5", IFF_UP, 0);
   // Tries every proper prefix, from no bytes up to one byte short of the whole message.
   for (size_t length = 0; length < message.size(); ++length) {
      // An exact-size copy, so a read past the cut leaves the vector instead of finding the rest
      // of the message behind it.
      std::vector<U8> cut(message.begin(), message.begin() + long(length));
      // The length field still claims the whole message.
      monitor.messagesIs(cut.data(), cut.size());
   }
   EXPECT_TRUE(seen.empty());
}

// The loop runs on the real clock; the platform is reset around each test.
class HostLoopTest : public ::testing::Test {
protected:
   // The activity manager is shared by the whole process. A reset drops its time sources and any
   // fake clock, so these tests neither inherit state from others nor leave their own behind.
   void SetUp() override { Kiv::activityManager()->reset(); }
   void TearDown() override { Kiv::activityManager()->reset(); }
};

// Registers with the manager's clock when made and unregisters when destroyed, and writes down
// when it fired. It does nothing until `timeMinIs` arms it and does not arm itself again;
// `firedAt` stays 0 until then.
class OneShot : public Kiv::Clock::NotifieeConst {
public:
   OneShot() {
      notifierIs(Kiv::Ptr<const Kiv::Clock>(Kiv::activityManager()->clock()));
      isRegisteredNotifieeIs(true);
   }
   ~OneShot() override { isRegisteredNotifieeIs(false); }
   void onTime() override { firedAt = Kiv::now(); }
   Kiv::Seconds firedAt = 0;
};

TEST_F(HostLoopTest, TimersFireAndSignalsStopOrReload) {
   // Must exist before the signals are raised: by default SIGHUP and SIGTERM would end the test
   // process.
   Host::HostLoop loop;
   ASSERT_TRUE(loop.ok()) << loop.error();
   int reloads = 0;
   loop.reloadHandlerIs([&] { ++reloads; });
   auto timer = Kiv::make<OneShot>();
   Kiv::Seconds armed = Kiv::now() + 0.05;
   timer->timeMinIs(armed);
   int turns = 0;
   // Drives the test from inside the loop: turns pass until the timer has fired, then SIGHUP is
   // raised; once the reload handler has counted it, SIGTERM makes `run` return.
   loop.afterTurnIs([&] {
      ++turns;
      if (timer->firedAt != 0 && reloads == 0) raise(SIGHUP);
      if (reloads == 1) raise(SIGTERM);
   });
   EXPECT_EQ(loop.run(), SIGTERM);
   EXPECT_GE(timer->firedAt, armed);
   EXPECT_LT(timer->firedAt, armed + 0.5) << "the timerfd woke the loop at the deadline";
   EXPECT_EQ(reloads, 1);
   // Waiting 50 ms for the timer should take a handful of turns; a loop that polled without
   // blocking would make far more.
   EXPECT_LT(turns, 20) << "the loop waited instead of spinning";
}

TEST_F(HostLoopTest, ControlSocketAnswersRootOnlyThroughAPrivateSocket) {
   Host::HostLoop loop;
   // A writable array, because `mkdtemp` replaces the X's in place.
   char dir[] = "/tmp/stphostXXXXXX";
   ASSERT_TRUE(mkdtemp(dir));
   std::string path = std::string(dir) + "/ctl";
   Host::ControlSocket control(path, [](const std::string& r) { return "answer to " + r + "\n"; });
   ASSERT_TRUE(control.open()) << control.error();
   struct stat st;
   ASSERT_EQ(stat(path.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0600u);
   std::string answer;
   bool answered = false;
   std::thread client([&] { answered = Host::controlRequest(path, "show json", answer); });
   while (!answered) loop.turn(0.05);
   client.join();
   if (getuid() == 0) EXPECT_EQ(answer, "answer to show json\n");
   else EXPECT_EQ(answer, "error: only root may ask\n");

   Host::ControlSocket second(path, [](const std::string&) { return std::string(); });
   // `answered` is true at this point, so the expectation below holds only if `open` itself
   // returned false. It runs on its own thread so that the first host's loop keeps turning
   // meanwhile.
   std::thread secondOpen([&] { answered = second.open(); });
   for (int i = 0; i < 20; ++i) loop.turn(0.01);
   secondOpen.join();
   EXPECT_FALSE(answered) << "a second host does not take a live host's socket";
   rmdir(dir);
}

// Clients of the control socket on the fake clock: the loop's turns never wait for them.
class ControlSocketTest : public Testing::PlatformFixture {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      ASSERT_TRUE(mkdtemp(dir));
      path = std::string(dir) + "/ctl";
   }
   // The host goes first, because `rmdir` removes only an empty directory and the socket lives in
   // it. The base fixture is torn down last, mirroring `SetUp`.
   void TearDown() override {
      control.reset();
      for (int fd : fds) close(fd);
      rmdir(dir);
      PlatformFixture::TearDown();
   }
   void start(Host::ControlSocket::Handler handler) {
      control = std::make_unique<Host::ControlSocket>(path, std::move(handler));
      ASSERT_TRUE(control->open()) << control->error();
   }
   // A connected client that has sent `sent` (no line, a part of one, or a whole one),
   // accepted on the loop's next turn.
   int client(const std::string& sent = "") {
      // Connecting and sending need no turn of the loop: the kernel queues the connection and its
      // bytes on the listening socket until the host accepts. The descriptor goes into `fds`, and
      // `TearDown` closes it.
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      strcpy(addr.sun_path, path.c_str());
      EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      if (!sent.empty()) {
         EXPECT_EQ(send(fd, sent.data(), sent.size(), 0), ssize_t(sent.size()));
      }
      fds.push_back(fd);
      turns(1);
      return fd;
   }
   // Turns of the loop that wait at most 10 ms each for the descriptors.
   void turns(int n) {
      // The wait is real time, while the fake clock moves only through `advance`. Client deadlines
      // therefore don't expire however many turns a test takes.
      for (int i = 0; i < n; ++i) am()->runOnce(0.01);
   }
   // What the host has written to `fd` so far; `closed` once it closed the connection.
   std::string received(int fd, bool& closed) {
      std::string text;
      char buffer[65536];
      closed = false;
      for (;;) {
         ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
         if (n > 0) {
            text.append(buffer, size_t(n));
            continue;
         }
         // No bytes means an orderly close. A reset counts as closed too, since that is what a
         // Unix socket may report when the peer closed with data unread. Any other error, normally
         // EAGAIN, means nothing more has arrived yet.
         closed = n == 0 || errno == ECONNRESET;
         return text;
      }
   }
   // Turns the loop until the host has answered `fd` in full and closed it.
   std::string answer(int fd) {
      std::string text;
      // Reading between turns empties the socket buffer, which lets the host write the next part
      // of an answer larger than the buffer. The bound turns a host that never closes into a
      // failure after about two seconds.
      for (int i = 0; i < 200; ++i) {
         bool closed;
         turns(1);
         text += received(fd, closed);
         if (closed) return text;
      }
      ADD_FAILURE() << "no whole answer after 200 turns; got " << text.size() << " bytes";
      return text;
   }

   char dir[32] = "/tmp/stphostXXXXXX";
   std::string path;
   std::unique_ptr<Host::ControlSocket> control;
   // In order of connection, so `fds[0]` is a test's first client.
   std::vector<int> fds;
};

// Regression: the host read each request with a wait of a second per part and wrote the
// answer with blocking writes, so idle, trickling and never-reading clients stopped the loop
// that sends the hellos.
TEST_F(ControlSocketTest, IdleTricklingAndNeverReadingClientsHoldUpNothing) {
   if (getuid() != 0) {
      GTEST_SKIP() << "the socket answers root only";
   }
   const std::string large(4 << 20, 'x'); // more than any socket buffer holds
   start([&](const std::string& r) { return r == "show json" ? large : "answer to " + r + "\n"; });
   // Six silent clients, the trickler and the one that never reads make the eight expected below.
   for (int i = 0; i < 6; ++i) client();
   int trickler = client("sh");
   int neverReads = client("show json\n");
   turns(5);
   EXPECT_EQ(control->clients(), 8u);
   EXPECT_EQ(answer(client("show\n")), "answer to show\n") << "served beside them";
   turns(5);
   // The request is now "sho", still without its newline, so the host has no whole line to answer.
   ASSERT_EQ(send(trickler, "o", 1, 0), 1);
   turns(5);
   EXPECT_EQ(control->clients(), 8u) << "still waiting for their lines and reads";

   advance(Host::ControlSocket::clientDeadline);
   turns(1);
   EXPECT_EQ(control->clients(), 0u) << "all dropped at the deadline";
   bool closed;
   // The text is of no interest here; the call is made for `closed`.
   received(fds[0], closed);
   EXPECT_TRUE(closed) << "the idle client's connection is closed";
   std::string part = received(neverReads, closed);
   EXPECT_TRUE(closed);
   EXPECT_LT(part.size(), large.size()) << "the unread answer was dropped, not waited for";
   EXPECT_EQ(answer(client("show json\n")).size(), large.size()) << "a reader gets it whole";
}

TEST_F(ControlSocketTest, OverlongRequestsAndSurplusClientsAreTurnedAway) {
   if (getuid() != 0) {
      GTEST_SKIP() << "the socket answers root only";
   }
   start([](const std::string& r) { return "answer to " + r + "\n"; });
   // The 300 bytes contain no newline: the request is refused for its length, without waiting for
   // the line to end.
   EXPECT_EQ(answer(client(std::string(300, 'a'))), "error: request longer than 255 bytes\n");
   // Takes every place with a client that sends nothing, so the next one is surplus.
   for (size_t i = 0; i < Host::ControlSocket::maxClients; ++i) client();
   turns(5);
   EXPECT_EQ(answer(client("show\n")), "error: too many clients, try again\n");
   advance(Host::ControlSocket::clientDeadline);
   EXPECT_EQ(answer(client("show\n")), "answer to show\n") << "served once the idle ones went";
}

// Regression: `stp-host show` read at most 16 MB and printed the part as if it were the
// answer; a client the host drops at its deadline got a part and no word of it either.
TEST_F(ControlSocketTest, ShowReadsTheWholeAnswerOrSaysItWasCut) {
   if (getuid() != 0) {
      GTEST_SKIP() << "the socket answers root only";
   }
   // 20 << 20 is 20,971,520 bytes, well past 16 MB, plus the newline.
   const std::string large = std::string(20 << 20, 'x') + "\n";
   start([&](const std::string&) { return large; });
   // The client thread fills the plain fields and sets `done` last. While it runs, the test looks
   // only at the atomic `done`; the others are read after `join`.
   struct Asked {
      std::string answer, cut;
      bool answered = false;
      std::atomic<bool> done = false;
   };
   auto ask = [&](Asked& a) {
      // The request blocks until the host answers, and the host answers only while the test turns
      // the loop, so it needs its own thread.
      return std::thread([&] {
         a.answered = Host::controlRequest(path, "show json", a.answer, &a.cut);
         a.done = true;
      });
   };
   Asked whole;
   std::thread client = ask(whole);
   for (int i = 0; i < 20000 && !whole.done; ++i) turns(1);
   client.join();
   EXPECT_TRUE(whole.answered);
   EXPECT_EQ(whole.answer.size(), large.size());
   EXPECT_EQ(whole.cut, "");

   Asked part;
   // Assigning to `client` is allowed only because the first thread has been joined; assigning
   // over a joinable thread ends the program.
   client = ask(part);
   // The host must have accepted the client before the clock is advanced, or its deadline would be
   // counted from the later time and not be reached.
   for (int i = 0; i < 200 && control->clients() == 0; ++i) turns(1);
   turns(2);
   advance(Host::ControlSocket::clientDeadline);
   for (int i = 0; i < 200 && !part.done; ++i) turns(1);
   client.join();
   // A cut answer still counts as answered: the caller has to look at `cut`, which is empty only
   // for a whole one.
   EXPECT_TRUE(part.answered);
   EXPECT_LT(part.answer.size(), large.size());
   EXPECT_NE(part.cut, "") << "a part of " << part.answer.size() << " bytes taken for the answer";
}

TEST(StatusFileTest, ReplacedWholeAndPrivate) {
   char dir[] = "/tmp/stphostXXXXXX";
   ASSERT_TRUE(mkdtemp(dir));
   std::string path = std::string(dir) + "/status.json";
   ASSERT_TRUE(Host::writeFileAtomically(path, "{\"a\":1}\n"));
   // The second write goes over an existing file. The text read back must be exactly this one,
   // with nothing left of the first.
   ASSERT_TRUE(Host::writeFileAtomically(path, "{\"b\":2}\n"));
   std::ifstream in(path);
   std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   EXPECT_EQ(text, "{\"b\":2}\n");
   EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0) << "no temporary file left";
   unlink(path.c_str());
   rmdir(dir);
}

} // namespace
