// Keeps one packet access per desired interface in the packet-access collection, opened
// with the capture settings given before it is enabled. How a packet access is made is
// the host's: it installs a factory that puts a capture socket behind each one; without
// one, packet accesses are plain CaptureEthDevPam objects that send nowhere.
#pragma once
#include <functional>

#include "interface/CaptureEthDevPam.h"
#include "model/EthDevPam.h"
#include "model/InterfaceStatus.h"

namespace Interface {

typedef std::function<Kiv::Ptr<CaptureEthDevPam>(
    const Weln::IntfId& intfId, const Kiv::String8& deviceName, const EthCaptureSettings& settings)>
    EthDevPamFactory;

// The process's factory; null restores the default.
void ethDevPamFactoryIs(EthDevPamFactory factory);
const EthDevPamFactory& ethDevPamFactory();

class EthDevPamManager : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<EthDevPamManager> Ptr;
   EthDevPamManager(const Kiv::Ptr<const PamDesiredIntfDir>& pamDesiredIntfDir,
                    const Kiv::Ptr<EthDevPamCollection>& ethDevPamCollection,
                    const Kiv::Ptr<const DeviceIntfStatusDir>& deviceIntfStatusDir);
   ~EthDevPamManager() override;

   const Kiv::Ptr<const PamDesiredIntfDir>& pamDesiredIntfDir() const { return pamDesiredIntfDir_; }
   const Kiv::Ptr<EthDevPamCollection>& ethDevPamCollection() const { return ethDevPamCollection_; }
   const Kiv::Ptr<const DeviceIntfStatusDir>& deviceIntfStatusDir() const {
      return deviceIntfStatusDir_;
   }

   // Capture settings; they apply to packet accesses opened after the change.
   const EthCaptureSettings& settings() const { return settings_; }
   void ethProtocolIs(U32 protocol);
   void filterIs(const sock_fprog& program);
   void ethAddrIs(const Weln::EthAddr& addr);
   void createKivFileDescOnEnabledIs(bool v);
   void perIntfSocketIs(bool v);
   // 0 to 15; anything else raises the range exception.
   void sockPrioIs(U32 prio);
   // Enabled, the collection follows the desired interfaces; disabled, it is emptied.
   bool enabled() const { return enabled_; }
   void enabledIs(bool enabled);
   // Settings made, in order, by name ("ethProtocol", "filter", ...): what a host checks.
   const std::vector<Kiv::String8>& settingsLog() const { return settingsLog_; }

private:
   class KivPamDesiredIntfDir;
   void handleIntf(const Weln::IntfId& id);
   void doSyncAll();

   Kiv::Ptr<const PamDesiredIntfDir> pamDesiredIntfDir_;
   Kiv::Ptr<EthDevPamCollection> ethDevPamCollection_;
   Kiv::Ptr<const DeviceIntfStatusDir> deviceIntfStatusDir_;
   EthCaptureSettings settings_;
   bool enabled_ = false;
   std::vector<Kiv::String8> settingsLog_;
   Kiv::Ptr<KivPamDesiredIntfDir> kivPamDesiredIntfDir_;
};

} // namespace Interface
