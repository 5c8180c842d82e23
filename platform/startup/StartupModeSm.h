// The start-up mode machine of an agent: works out at construction whether the agent
// starts hitless (the configuration asks for a hitless reload and does not force a
// hitfull start) and records it; a hitfull start with nothing to wait for is complete at
// once, a hitless one when the agent sets startupComplete of its configuration.
#pragma once
#include "model/AgentStartup.h"

namespace Agent {

class StartupModeSm : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<StartupModeSm> Ptr;
   StartupModeSm(const Kiv::Ptr<StartupModeConfig>& config,
                 const Kiv::Ptr<StartupModeStatus>& modeStatus,
                 const Kiv::Ptr<const StartupConfig>& startupConfig,
                 const Kiv::Ptr<StartupStatus>& startupStatus);
   ~StartupModeSm() override;

   const Kiv::Ptr<StartupModeConfig>& config() const { return config_; }
   const Kiv::Ptr<StartupModeStatus>& modeStatus() const { return modeStatus_; }
   const Kiv::Ptr<const StartupConfig>& startupConfig() const { return startupConfig_; }
   const Kiv::Ptr<StartupStatus>& startupStatus() const { return startupStatus_; }

private:
   class KivConfig;
   void handleStartupComplete();

   Kiv::Ptr<StartupModeConfig> config_;
   Kiv::Ptr<StartupModeStatus> modeStatus_;
   Kiv::Ptr<const StartupConfig> startupConfig_;
   Kiv::Ptr<StartupStatus> startupStatus_;
   Kiv::Ptr<KivConfig> kivConfig_;
};

// The start-up configuration that waits for nothing.
Kiv::Ptr<const StartupConfig> nullStartupConfigFactory();

} // namespace Agent
