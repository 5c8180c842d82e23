// What the scale benchmarks share: memory probes, and a bridge of 48 ports that the
// protocol supervisor brings up from its configuration alone.
#pragma once
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "kiv/Log.h"
#include "supervisor/StpProtocolSm.h"
#include "testing/PlatformFixture.h"
#include "weln/FramePam.h"

namespace ScaleBench {

constexpr int portCount = 48;

inline double residentBytes() {
   std::ifstream statm("/proc/self/statm");
   long size = 0, resident = 0;
   statm >> size >> resident;
   return double(resident) * double(sysconf(_SC_PAGESIZE));
}

inline double heapBytes() { return double(mallinfo2().uordblks); }

// The memory a bridge's bring-up adds: what the bridge before it left behind (released
// only by the platform's reset, which a new bridge runs first) is released before the
// baseline, free pages go back to the system, and what the first bring-up makes once for
// the process (type registrations, tables sized on first use) is made beforehand by
// `warmUp`, so that every repetition measures the same growth.
struct MemoryGrowth {
   template <class WarmUp> explicit MemoryGrowth(WarmUp&& warmUp) {
      static bool warm = false;
      if (!warm) warmUp();
      warm = true;
      Testing::resetPlatform();
      malloc_trim(0);
      resident = residentBytes();
      heap = heapBytes();
   }
   double residentPer(double n) const { return (residentBytes() - resident) / n; }
   double heapPer(double n) const { return (heapBytes() - heap) / n; }
   double resident = 0, heap = 0;
};

inline std::string portName(int p) { return "Et" + std::to_string(p); }

// The platform reset, the event log's messages and every port's sent frames counted, the
// supervisor made, and no receive rate limit (the repeated BPDUs of one instant are all
// taken). The caller writes its trees, then waits for them with bringUp().
struct ScaleBridge {
   explicit ScaleBridge(Stp::Version version) {
      Testing::resetPlatform();
      Kiv::logSinkIs([this](const Kiv::LogHandle&, const Kiv::String8&,
                            const std::vector<Kiv::LogArg>&) { ++logged; });
      config = Kiv::make<Stp::Config>("config");
      status = Kiv::make<Stp::Status>("status");
      hw = Kiv::make<Stp::Hw>("hw");
      auto pams = Kiv::make<Interface::EthDevPamCollection>("pamColl");
      for (int p = 1; p <= portCount; ++p) {
         auto pam = Kiv::make<Weln::FramePam>(portName(p));
         pam->txSinkIs([this](const Weln::Pkt::Ptr&) { ++sent; });
         pams->intfPamIs(Weln::IntfId(portName(p)), pam);
         if (p == 1) firstPam = pam;
      }
      config->bridgeAddrIs(Weln::EthAddr::fromU64(0x10));
      config->versionIs(version);
      // PVST ports send PVST BPDUs only when the bridge is forced to the protocol too.
      if (version == Stp::pvstVersion_) config->forceProtocolVersionIs(version);
      sm = Stp::protocolSmFactory(
          nullptr, Stp::smRunModeActive, config, status, hw,
          Kiv::make<Errdisable::CauseStatus>("bpduguard"),
          Kiv::make<Errdisable::CauseStatus>("portchannelguard"), pams,
          Kiv::make<Stp::ProtoStatus>("ps"), Kiv::make<Stp::StableFileController>("sfc"),
          Kiv::make<Stp::RuxState>("rux"), Kiv::make<Bridging::Topology::Config>("btc"));
      for (int p = 1; p <= portCount; ++p) config->portConfigIs(portName(p))->rateLimitEnabledIs(0);
      madeAt = Kiv::now();
   }
   ~ScaleBridge() {
      sm->hasNotificationActiveIs(false);
      sm = nullptr;
   }
   ScaleBridge(const ScaleBridge&) = delete;
   ScaleBridge& operator=(const ScaleBridge&) = delete;

   // The deferred processing runs every tree.
   void bringUp() {
      while (sm->mstiSmProcesss() != 0) Kiv::activityManager()->advance(0.05);
      broughtUpAfter = Kiv::now() - madeAt;
   }

   Kiv::Ptr<Stp::Config> config;
   Kiv::Ptr<Stp::Status> status;
   Kiv::Ptr<Stp::Hw> hw;
   Kiv::Ptr<Weln::FramePam> firstPam;
   Stp::ProtocolSm::Ptr sm;
   U64 sent = 0;
   U64 logged = 0;
   Kiv::Seconds madeAt = 0;
   Kiv::Seconds broughtUpAfter = 0; // fake seconds from the supervisor made to every tree run
};

} // namespace ScaleBench
