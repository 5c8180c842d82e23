// The capture filter, run by the kernel without privileges: attached to the receiving
// end of an AF_UNIX datagram socketpair, it passes or drops each frame sent through, and
// cuts what it passes to 1514 bytes. The in-process runner must agree with the kernel.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "agent/BpduCaptureFilter.h"
#include "testing/PlatformFixture.h"

namespace {

// The filter sits on fds_[1], so a frame sent on fds_[0] is judged as it is queued for the other
// end. Datagrams keep one frame per receive.
class KernelFilter {
public:
   // EXPECT and not ASSERT, because the fatal macros return from the function and cannot be used
   // in a constructor.
   KernelFilter() {
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds_.data()), 0);
      EXPECT_EQ(setsockopt(fds_[1], SOL_SOCKET, SO_ATTACH_FILTER, &Stp::Agent::bpduCaptureFilter,
                           sizeof Stp::Agent::bpduCaptureFilter),
                0);
   }
   ~KernelFilter() {
      close(fds_[0]);
      close(fds_[1]);
   }
   // The length received, or -1 when the filter dropped the frame.
   ssize_t passed(const std::vector<U8>& frame) {
      // The send is expected to report the full length for a dropped frame too, so the drop shows
      // only at the receiving end.
      EXPECT_EQ(send(fds_[0], frame.data(), frame.size(), 0), ssize_t(frame.size()));
      // Larger than the longest frame sent, 1600 bytes, so a result of 1514 is the filter's cut
      // and not the buffer's.
      std::vector<U8> buf(4096);
      // A dropped frame leaves the queue empty, and a blocking receive would wait for ever.
      return recv(fds_[1], buf.data(), buf.size(), MSG_DONTWAIT);
   }

private:
   // With -1 left in place after a failed socketpair(), the destructor's close() calls fail
   // without touching another descriptor.
   std::array<int, 2> fds_{-1, -1};
};

// The length must be at least 14, as bytes 12 and 13 are written without a check. The default
// 0x0026 is 38, below 0x0600, and so reads as an 802.3 length and not as an Ethertype.
std::vector<U8> frameTo(std::array<U8, 6> dst, size_t length, U16 etherType = 0x0026) {
   std::vector<U8> frame(length, 0x5a);
   std::copy(dst.begin(), dst.end(), frame.begin());
   // Network order: 0x8100 becomes 81 at byte 12 and 00 at byte 13.
   frame[12] = U8(etherType >> 8);
   frame[13] = U8(etherType);
   return frame;
}

TEST(BpduCaptureFilter, KernelPassesBpduAddressesOnlyAndCutsAt1514) {
   struct Case {
      const char* meaning;
      std::vector<U8> frame;
      ssize_t received; // -1: dropped
   };
   const std::array<U8, 6> ieee = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x00};
   const std::array<U8, 6> pvst = {0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcd};
   // The near misses differ from a passed address in a single byte: the last one (02 for 00, cc
   // for cd), the first (02 for 01) or the second (01 for 00). A filter that compares only part of
   // the address would pass one of them. The three-byte frame makes the filter load past the end,
   // which counts as a drop.
   const Case cases[] = {
       {"IEEE BPDU of 1600 bytes, cut", frameTo(ieee, 1600), 1514},
       {"IEEE BPDU", frameTo(ieee, 60), 60},
       {"PVST BPDU, whole", frameTo(pvst, 68), 68},
       {"PVST BPDU with an 802.1Q tag", frameTo(pvst, 72, 0x8100), 72},
       {"IEEE address with an IP Ethertype", frameTo(ieee, 64, 0x0800), 64},
       {"LLDP-ish 01:80:C2:00:00:02", frameTo({0x01, 0x80, 0xc2, 0x00, 0x00, 0x02}, 64), -1},
       {"CDP address 01:00:0C:CC:CC:CC", frameTo({0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc}, 64), -1},
       {"IEEE tail, unicast head 02:80", frameTo({0x02, 0x80, 0xc2, 0x00, 0x00, 0x00}, 64), -1},
       {"PVST tail, head 01:01", frameTo({0x01, 0x01, 0x0c, 0xcc, 0xcc, 0xcd}, 64), -1},
       {"unicast", frameTo({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 64), -1},
       {"shorter than an address", std::vector<U8>{0x01, 0x80, 0xc2}, -1},
   };
   KernelFilter kernel;
   Weln::BpfProgram program(Stp::Agent::bpduCaptureFilterInstructions,
                            Stp::Agent::bpduCaptureFilterInstructions + 9);
   for (const Case& c : cases) {
      EXPECT_EQ(kernel.passed(c.frame), c.received) << c.meaning;
      U32 inProcess = Weln::bpfRun(program, c.frame.data(), c.frame.size());
      // The in-process runner answers with the number of bytes to keep: 60 for the 60-byte frame,
      // 1514 for the one of 1600, and 0 where the kernel case has -1.
      EXPECT_EQ(inProcess, c.received < 0 ? 0u : U32(c.received)) << c.meaning << " (in process)";
   }
}

TEST(BpduCaptureFilter, IsNineInstructions) {
   EXPECT_EQ(Stp::Agent::bpduCaptureFilter.len, 9);
   // The last four bytes of 01:80:C2:00:00:00 compared as one word: 0xC2 is 194, and 194 times
   // 2^24 is 3254779904.
   EXPECT_EQ(Stp::Agent::bpduCaptureFilter.filter[1].k, 3254779904u)
       << "C2 00 00 00, most significant first";
}

class PacketAccessSettingsTest : public Testing::PlatformFixture {};

TEST_F(PacketAccessSettingsTest, SevenSettingsInOrderEnabledLast) {
   auto pdid = Kiv::make<Interface::PamDesiredIntfDir>("pdid");
   auto edpc = Kiv::make<Interface::EthDevPamCollection>("edpc");
   auto disd = Kiv::make<Interface::DeviceIntfStatusDir>("disd");
   // The device name is there before the manager is configured, so enabling it can open the packet
   // access for Ethernet1 at once.
   pdid->intfDeviceNameIs(Weln::IntfId("Ethernet1"), "et1");
   auto manager = Kiv::make<Interface::EthDevPamManager>(pdid, edpc, disd);
   Stp::Agent::doConfigureEthDevPamManager(*manager);
   const std::vector<Kiv::String8> order = {
       "ethProtocol",   "filter",   "ethAddr", "createKivFileDescOnEnabled",
       "perIntfSocket", "sockPrio", "enabled"};
   // The log is compared as a whole: a setting that is missing, repeated or out of order fails
   // here.
   EXPECT_EQ(manager->settingsLog(), order);
   auto pam = Kiv::ptrCast<Interface::CaptureEthDevPam>(edpc->intfPam(Weln::IntfId("Ethernet1")));
   ASSERT_TRUE(pam) << "enabled last: the packet access opens with every setting in place";
   const auto& s = pam->settings();
   EXPECT_EQ(s.ethProtocol, 3u);
   EXPECT_EQ(s.filter.size(), 9u);
   EXPECT_EQ(s.ethAddr, Weln::EthAddr(0x01, 0x80, 0xc2, 0x00, 0x00, 0x00));
   EXPECT_FALSE(s.createKivFileDescOnEnabled);
   EXPECT_TRUE(s.perIntfSocket);
   EXPECT_EQ(s.sockPrio, 7u);
}

} // namespace
