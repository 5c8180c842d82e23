/*
 * Keeps one packet access per desired interface in the collection while the manager is enabled.
 * Changes in the desired directory arrive through the nested notifiee and end in handleIntf, which
 * opens, keeps or deletes the access of one interface; doSyncAll does the same for all ids on
 * either side. Settings are handed to the factory when an access is opened, so they should be set
 * before enabling.
 */
#include "interface/EthDevPamManager.h"

#include "kiv/Exception.h"

namespace Interface {

namespace {

EthDevPamFactory& theFactory() {
   static EthDevPamFactory factory;
   return factory;
}

const EthDevPamFactory& defaultFactory() {
   static const EthDevPamFactory factory = [](const Weln::IntfId& id,
                                              const Kiv::String8& deviceName,
                                              const EthCaptureSettings& settings) {
      return Kiv::make<CaptureEthDevPam>(id, deviceName, settings);
   };
   return factory;
}

} // namespace

void ethDevPamFactoryIs(EthDevPamFactory factory) { theFactory() = std::move(factory); }

// An empty function given to ethDevPamFactoryIs brings the default back. The choice is made on
// each call, so a new factory applies to the next access opened.
const EthDevPamFactory& ethDevPamFactory() {
   return theFactory() ? theFactory() : defaultFactory();
}

class EthDevPamManager::KivPamDesiredIntfDir : public PamDesiredIntfDir::NotifieeConst {
public:
   explicit KivPamDesiredIntfDir(EthDevPamManager* owner) : owner_(owner) {}
   // Clearing the owner as well as unregistering matters because another reference may keep the
   // notifiee alive after the manager is gone; later callbacks then do nothing.
   void unbind() {
      owner_ = nullptr;
      isRegisteredNotifieeIs(false);
   }
   void onIntfDeviceName(Weln::IntfId id) override {
      if (owner_) owner_->handleIntf(id);
   }
   void onIntfDeviceNamekivImmediate() override {
      if (owner_) owner_->doSyncAll();
   }
   void onIntfDeviceName() override {
      if (owner_) owner_->doSyncAll();
   }

private:
   EthDevPamManager* owner_;
};

EthDevPamManager::EthDevPamManager(const Kiv::Ptr<const PamDesiredIntfDir>& pamDesiredIntfDir,
                                   const Kiv::Ptr<EthDevPamCollection>& ethDevPamCollection,
                                   const Kiv::Ptr<const DeviceIntfStatusDir>& deviceIntfStatusDir)
    : pamDesiredIntfDir_(pamDesiredIntfDir), ethDevPamCollection_(ethDevPamCollection),
      deviceIntfStatusDir_(deviceIntfStatusDir) {
   if (!pamDesiredIntfDir_) return;
   kivPamDesiredIntfDir_ = Kiv::adopt(new KivPamDesiredIntfDir(this));
   kivPamDesiredIntfDir_->notifierIs(pamDesiredIntfDir_);
   kivPamDesiredIntfDir_->isRegisteredNotifieeIs(true);
}

EthDevPamManager::~EthDevPamManager() {
   if (kivPamDesiredIntfDir_) kivPamDesiredIntfDir_->unbind();
}

// Like the other setters, this records the call in settingsLog_ even when the value is unchanged,
// and leaves accesses that are already open as they are.
void EthDevPamManager::ethProtocolIs(U32 protocol) {
   settingsLog_.push_back("ethProtocol");
   settings_.ethProtocol = protocol;
}

void EthDevPamManager::ethAddrIs(const Weln::EthAddr& addr) {
   settingsLog_.push_back("ethAddr");
   settings_.ethAddr = addr;
}

void EthDevPamManager::createKivFileDescOnEnabledIs(bool v) {
   settingsLog_.push_back("createKivFileDescOnEnabled");
   settings_.createKivFileDescOnEnabled = v;
}

void EthDevPamManager::perIntfSocketIs(bool v) {
   settingsLog_.push_back("perIntfSocket");
   settings_.perIntfSocket = v;
}

void EthDevPamManager::filterIs(const sock_fprog& program) {
   settingsLog_.push_back("filter");
   // A null filter pointer gives an empty range whatever len says, which clears the filter.
   settings_.filter.assign(program.filter, program.filter + (program.filter ? program.len : 0));
}

void EthDevPamManager::sockPrioIs(U32 prio) {
   // Checked before logging, so a rejected priority such as 16 leaves both the log and the
   // settings untouched.
   if (prio > 15) Kiv::throwRangeException("EthDevPamManager::sockPrio < 0 or > 15 not allowed");
   settingsLog_.push_back("sockPrio");
   settings_.sockPrio = prio;
}

void EthDevPamManager::enabledIs(bool enabled) {
   settingsLog_.push_back("enabled");
   if (enabled_ == enabled) return;
   enabled_ = enabled;
   if (!enabled_) {
      // Dropping every access here means that enabling again opens them all with the settings of
      // that moment.
      if (ethDevPamCollection_) ethDevPamCollection_->intfPamDelAll();
      return;
   }
   doSyncAll();
}

void EthDevPamManager::doSyncAll() {
   if (!ethDevPamCollection_) return;
   // Ids are gathered first because handleIntf changes the collection being iterated. With A and B
   // desired and B and C held, the list is A, B, C: A is opened, B is checked and C is deleted.
   std::vector<Weln::IntfId> ids;
   if (pamDesiredIntfDir_) {
      for (auto it = pamDesiredIntfDir_->intfDeviceNameIter(); it; ++it) ids.push_back(it.key());
   }
   for (auto it = ethDevPamCollection_->intfPamIter(); it; ++it) {
      if (!pamDesiredIntfDir_ || !pamDesiredIntfDir_->intfDeviceNameIterAt(it.key()))
         ids.push_back(it.key());
   }
   for (const Weln::IntfId& id : ids) handleIntf(id);
}

void EthDevPamManager::handleIntf(const Weln::IntfId& id) {
   if (!enabled_ || !ethDevPamCollection_) return;
   auto desired = pamDesiredIntfDir_ ? pamDesiredIntfDir_->intfDeviceNameIterAt(id)
                                     : PamDesiredIntfDir::IntfDeviceNameIterator();
   if (!desired) {
      ethDevPamCollection_->intfPamDel(id);
      return;
   }
   Kiv::String8 deviceName = desired.value();
   auto held = Kiv::ptrCast<CaptureEthDevPam>(ethDevPamCollection_->intfPam(id));
   // Only the device name is compared, so a repeated notification keeps the open access, even if
   // the settings have changed since.
   if (held && held->deviceName() == deviceName) return;
   Kiv::Ptr<CaptureEthDevPam> pam = ethDevPamFactory()(id, deviceName, settings_);
   // A factory may return null; the entry is then deleted, so that an access for the former device
   // name does not stay behind.
   if (pam) ethDevPamCollection_->intfPamIs(id, pam);
   else ethDevPamCollection_->intfPamDel(id);
}

} // namespace Interface
