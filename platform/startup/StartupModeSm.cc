/*
 * Settles the start-up mode once, in the constructor, and writes it to both status objects. A
 * hitfull start is marked complete on the spot; a hitless one waits until the configuration
 * reports completion, which reaches handleStartupComplete through the KivConfig notifiee. A null
 * configuration or status object is tolerated, and the steps that need it are skipped.
 */
#include "startup/StartupModeSm.h"

namespace Agent {

class StartupModeSm::KivConfig : public StartupModeConfig::NotifieeConst {
public:
   KivConfig(StartupModeSm* owner, const Kiv::Ptr<StartupModeConfig>& config) : owner_(owner) {
      notifierIs(config);
      isRegisteredNotifieeIs(true);
   }
   void ownerIs(StartupModeSm* owner) { owner_ = owner; }
   void onStartupComplete() override {
      if (owner_) owner_->handleStartupComplete();
   }

private:
   StartupModeSm* owner_;
};

StartupModeSm::StartupModeSm(const Kiv::Ptr<StartupModeConfig>& config,
                             const Kiv::Ptr<StartupModeStatus>& modeStatus,
                             const Kiv::Ptr<const StartupConfig>& startupConfig,
                             const Kiv::Ptr<StartupStatus>& startupStatus)
    : config_(config), modeStatus_(modeStatus), startupConfig_(startupConfig),
      startupStatus_(startupStatus) {
   // Without a configuration the start is hitfull, and a forced hitfull start wins over a
   // requested hitless reload.
   bool hitless = config_ && config_->hitlessReload() && !config_->forceCurrStartupHitfull();
   auto mode =
       hitless ? StartupModeStatus::startupModeHitless_ : StartupModeStatus::startupModeHitfull_;
   if (modeStatus_) modeStatus_->startupModeIs(mode);
   if (startupStatus_) startupStatus_->startupModeIs(U32(mode));
   if (config_) kivConfig_ = Kiv::adopt(new KivConfig(this, config_));
   if (!hitless) {
      if (startupStatus_) startupStatus_->startupCompleteIs(true);
      return;
   }
   // Completion may have been set before the notifiee was there to hear it, so the present value
   // is looked at once as well.
   handleStartupComplete();
}

StartupModeSm::~StartupModeSm() {
   if (!kivConfig_) return;
   // The notifiee is reference counted and holds only a plain pointer back, so the pointer is
   // cleared before this object goes.
   kivConfig_->ownerIs(nullptr);
   kivConfig_->isRegisteredNotifieeIs(false);
}

void StartupModeSm::handleStartupComplete() {
   if (config_ && config_->startupComplete() && startupStatus_)
      startupStatus_->startupCompleteIs(true);
}

Kiv::Ptr<const StartupConfig> nullStartupConfigFactory() {
   static const Kiv::Ptr<const StartupConfig> empty = Kiv::make<StartupConfig>(Kiv::Name());
   return empty;
}

} // namespace Agent
