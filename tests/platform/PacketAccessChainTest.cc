// Interface status becomes one packet access per bridged Ethernet interface of this cell:
// status manager, filter and packet-access manager in a chain.
#include <gtest/gtest.h>

#include "interface/EthBridgeIntfFilter.h"
#include "interface/EthDevPamManager.h"
#include "interface/IntfStatusManager.h"
#include "testing/ExceptionText.h"
#include "testing/PlatformFixture.h"

namespace {

using namespace Interface;

// Wires the stages by hand and checks what comes out at the far end, the packet accesses in
// `edpc`. Interfaces enter through `all` and `local`; the status manager and the filter meet in
// `disd`, the filter and the packet-access manager in `pdid`. The tests look at the result
// straight after a change, without running the activity loop, so they depend on the whole chain
// reacting synchronously. Interfaces may exist before the chain is built or appear later.
class PacketAccessChainTest : public Testing::PlatformFixture {
protected:
   void SetUp() override {
      PlatformFixture::SetUp();
      all = Kiv::make<AllIntfStatusDir>("all");
      local = Kiv::make<AllIntfStatusLocalDir>("local");
      disd = Kiv::make<DeviceIntfStatusDir>("disd");
      pdid = Kiv::make<PamDesiredIntfDir>("pdid");
      edpc = Kiv::make<EthDevPamCollection>("edpc");
   }
   void TearDown() override {
      // The factory is set by a free function and outlives the fixture. Left in place, the lambda
      // of the host factory test would count into a local variable that is gone.
      ethDevPamFactoryIs(nullptr);
      PlatformFixture::TearDown();
   }
   void buildChain() {
      filter = Kiv::make<EthBridgeIntfFilter>(nullptr, disd, pdid);
      statusManager = Kiv::make<IntfStatusManager>(nullptr, all, local, disd, nullptr, nullptr);
      pamManager = Kiv::make<EthDevPamManager>(pdid, edpc, disd);
      // Enabled last: until then the manager leaves `edpc` empty, whatever the filter asks for.
      pamManager->enabledIs(true);
   }
   // Sets neither the bridged nor the Ethernet flag: the tests rely on a new status having both
   // and switch off the one they want gone. With no device given, the packet access falls back to
   // the interface name.
   Kiv::Ptr<IntfStatus> localIntf(const char* name, const char* device = "") {
      auto intf = local->intfStatusIs(Weln::IntfId(name));
      intf->deviceNameIs(device);
      return intf;
   }
   // Null when the interface has no packet access, which is how the tests check for absence.
   Kiv::Ptr<CaptureEthDevPam> pam(const char* name) {
      return Kiv::ptrCast<CaptureEthDevPam>(edpc->intfPam(Weln::IntfId(name)));
   }

   Kiv::Ptr<AllIntfStatusDir> all;
   Kiv::Ptr<AllIntfStatusLocalDir> local;
   Kiv::Ptr<DeviceIntfStatusDir> disd;
   Kiv::Ptr<PamDesiredIntfDir> pdid;
   Kiv::Ptr<EthDevPamCollection> edpc;
   Kiv::Ptr<EthBridgeIntfFilter> filter;
   Kiv::Ptr<IntfStatusManager> statusManager;
   Kiv::Ptr<EthDevPamManager> pamManager;
};

TEST_F(PacketAccessChainTest, EveryBridgedEthernetInterfaceOfTheCellGetsOnePacketAccess) {
   localIntf("Ethernet1", "et1");
   localIntf("Ethernet2");
   localIntf("Management1")->bridgedIs(false);
   // Entered in `all` but not in `local`. Membership in `local` decides what belongs to the cell,
   // so of the four interfaces only Ethernet1 and Ethernet2 count.
   all->intfStatusIs(Weln::IntfId("Ethernet9")); // another cell's
   buildChain();
   EXPECT_EQ(edpc->intfPamSize(), 2u);
   ASSERT_TRUE(pam("Ethernet1"));
   EXPECT_EQ(pam("Ethernet1")->deviceName(), "et1");
   EXPECT_EQ(pam("Ethernet2")->deviceName(), "Ethernet2") << "the interface name stands in";
   EXPECT_FALSE(pam("Management1"));
   EXPECT_FALSE(pam("Ethernet9"));
}

TEST_F(PacketAccessChainTest, InterfacesComingAndGoingAndChangingAreFollowed) {
   // Built on empty directories, so everything below must arrive as a change and not through the
   // initial scan.
   buildChain();
   auto et1 = localIntf("Ethernet1");
   ASSERT_TRUE(pam("Ethernet1"));
   // Holding the old packet access keeps it alive, so a new one cannot get the same address and
   // make the later comparison pass or fail by accident.
   auto first = pam("Ethernet1");
   et1->operStatusIs(operUp_);
   EXPECT_EQ(pam("Ethernet1"), first) << "a change that keeps the device keeps the packet access";
   et1->deviceNameIs("et1");
   ASSERT_TRUE(pam("Ethernet1"));
   EXPECT_NE(pam("Ethernet1"), first) << "another device, another packet access";
   // The status stays in `local`; losing the flag alone must take the packet access away, and
   // setting it again must bring one back.
   et1->ethernetIs(false);
   EXPECT_FALSE(pam("Ethernet1"));
   et1->ethernetIs(true);
   EXPECT_TRUE(pam("Ethernet1"));
   local->intfStatusDel(Weln::IntfId("Ethernet1"));
   EXPECT_FALSE(pam("Ethernet1"));
   // The deletion must also clear the directory between the status manager and the filter, not
   // just the end of the chain.
   EXPECT_FALSE(disd->intfStatus(Weln::IntfId("Ethernet1")));
}

TEST_F(PacketAccessChainTest, TheSystemWideStatusOfALocalInterfaceWins) {
   localIntf("Ethernet1", "local-name");
   // Both directories now hold Ethernet1 under different device names. `local` only says that the
   // interface is ours; the device comes from `all`, hence "et1" and not "local-name".
   all->intfStatusIs(Weln::IntfId("Ethernet1"))->deviceNameIs("et1");
   buildChain();
   ASSERT_TRUE(pam("Ethernet1"));
   EXPECT_EQ(pam("Ethernet1")->deviceName(), "et1");
}

TEST_F(PacketAccessChainTest, PacketAccessesOpenOnlyOnceEnabledWithTheSettingsGivenBefore) {
   localIntf("Ethernet1");
   // Assembled here instead of with buildChain(), which would enable the manager before the
   // priority could be set.
   filter = Kiv::make<EthBridgeIntfFilter>(nullptr, disd, pdid);
   statusManager = Kiv::make<IntfStatusManager>(nullptr, all, local, disd, nullptr, nullptr);
   pamManager = Kiv::make<EthDevPamManager>(pdid, edpc, disd);
   pamManager->sockPrioIs(7);
   EXPECT_EQ(edpc->intfPamSize(), 0u) << "nothing before enabled";
   pamManager->enabledIs(true);
   ASSERT_TRUE(pam("Ethernet1"));
   EXPECT_EQ(pam("Ethernet1")->settings().sockPrio, 7u);
   // Disabling removes the packet accesses that exist; it does not merely stop new ones.
   pamManager->enabledIs(false);
   EXPECT_EQ(edpc->intfPamSize(), 0u);
}

TEST_F(PacketAccessChainTest, SocketPriorityOutsideZeroToFifteenIsRefused) {
   buildChain();
   // 16 is the first value above the range.
   EXPECT_EQ(Testing::exceptionText<Kiv::RangeException>([&] { pamManager->sockPrioIs(16); }),
             "EthDevPamManager::sockPrio < 0 or > 15 not allowed");
   // The refused value must not have been stored: the setting is still the initial 0.
   EXPECT_EQ(pamManager->settings().sockPrio, 0u);
}

TEST_F(PacketAccessChainTest, HostFactoryMakesThePacketAccesses) {
   int made = 0;
   // Must be installed before the chain is built, because enabling makes the packet access for
   // Ethernet1 at once.
   ethDevPamFactoryIs(
       [&](const Weln::IntfId& id, const Kiv::String8& device, const EthCaptureSettings& s) {
          ++made;
          return Kiv::make<CaptureEthDevPam>(id, device, s);
       });
   localIntf("Ethernet1");
   buildChain();
   EXPECT_EQ(made, 1);
}

// Jump offsets count from the following instruction. If the byte equals 0x2a, the jump skips 0 and
// reaches the return of 64; otherwise it skips 1 and reaches the return of 0.
TEST(BpfRun, RunsAbsoluteLoadsJumpsAndReturnsLikeTheKernel) {
   // Accept at most 64 bytes of frames whose third byte is 0x2a.
   const Weln::BpfProgram program = {
       {BPF_LD | BPF_B | BPF_ABS, 0, 0, 2},
       {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0x2a},
       {BPF_RET | BPF_K, 0, 0, 64},
       {BPF_RET | BPF_K, 0, 0, 0},
   };
   // Longer than 64 bytes, so that the program's own limit shows in the first result.
   std::vector<U8> frame(100, 0);
   frame[2] = 0x2a;
   EXPECT_EQ(Weln::bpfRun(program, frame.data(), frame.size()), 64u);
   // Byte 2 lies within the 10 bytes, so the program accepts 64, cut down to min(64, 10) = 10.
   EXPECT_EQ(Weln::bpfRun(program, frame.data(), 10), 10u) << "never more than the frame";
   // With length 2 only offsets 0 and 1 exist, although the buffer behind the pointer is longer.
   EXPECT_EQ(Weln::bpfRun(program, frame.data(), 2), 0u) << "a load past the end drops";
   frame[2] = 0;
   EXPECT_EQ(Weln::bpfRun(program, frame.data(), frame.size()), 0u);
   // A program that ends without a return accepts nothing.
   const Weln::BpfProgram runsOff = {{BPF_LD | BPF_B | BPF_ABS, 0, 0, 0}};
   EXPECT_EQ(Weln::bpfRun(runsOff, frame.data(), frame.size()), 0u);
   // The run must stop with 0 at the first instruction; going on to the return would give 9.
   const Weln::BpfProgram unknown = {{BPF_LDX | BPF_MSH | BPF_B, 0, 0, 0},
                                     {BPF_RET | BPF_K, 0, 0, 9}};
   EXPECT_EQ(Weln::bpfRun(unknown, frame.data(), frame.size()), 0u);
}

} // namespace
