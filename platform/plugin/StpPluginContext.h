// What a spanning-tree plug-in is handed: the state database, the redundancy status, the
// spanning-tree configuration and status, the stable-file controller, the agent's
// stable-counter syncers and whether the agent runs in standby.
#pragma once
#include "kovra/Kovra.h"
#include "model/Redundancy.h"
#include "model/StpConfig.h"
#include "model/StpStable.h"
#include "model/StpStatus.h"
#include "plugin/PluginLoader.h"

namespace Stp {

class PluginContext : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<PluginContext> Ptr;

   const Kiv::Ptr<Kovra::EntityManager>& entityManager() const { return entityManager_; }
   void entityManagerIs(const Kiv::Ptr<Kovra::EntityManager>& v) { entityManager_ = v; }
   const Kiv::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus() const {
      return redundancyStatus_;
   }
   void redundancyStatusIs(const Kiv::Ptr<const Redundancy::RedundancyStatus>& v) {
      redundancyStatus_ = v;
   }
   const Kiv::Ptr<const Config>& stpConfig() const { return stpConfig_; }
   void stpConfigIs(const Kiv::Ptr<const Config>& v) { stpConfig_ = v; }
   const Kiv::Ptr<Status>& stpStatus() const { return stpStatus_; }
   void stpStatusIs(const Kiv::Ptr<Status>& v) { stpStatus_ = v; }
   const Kiv::Ptr<StableFileController>& stableFileController() const {
      return stableFileController_;
   }
   void stableFileControllerIs(const Kiv::Ptr<StableFileController>& v) {
      stableFileController_ = v;
   }
   const Kiv::Ptr<StableCounterSyncerCollection>& stableCounterSyncerCollection() const {
      return stableCounterSyncerCollection_;
   }
   void stableCounterSyncerCollectionIs(const Kiv::Ptr<StableCounterSyncerCollection>& v) {
      stableCounterSyncerCollection_ = v;
   }
   bool standbyMode() const { return standbyMode_; }
   void standbyModeIs(bool v) { standbyMode_ = v; }

private:
   Kiv::Ptr<Kovra::EntityManager> entityManager_;
   Kiv::Ptr<const Redundancy::RedundancyStatus> redundancyStatus_;
   Kiv::Ptr<const Config> stpConfig_;
   Kiv::Ptr<Status> stpStatus_;
   Kiv::Ptr<StableFileController> stableFileController_;
   Kiv::Ptr<StableCounterSyncerCollection> stableCounterSyncerCollection_;
   bool standbyMode_ = true;
};

typedef Plugin::Loader<PluginContext> PluginLoader;

// The process's loader of plug-ins that are handed a PluginContext.
PluginLoader& DefaultPluginLoader();

} // namespace Stp
