// Start-up reconciliation: on entry into active mode the status an earlier run left in
// the state database is kept (pruned of what the configuration no longer enables) only
// when that run proved it stable, it is not a restart loop and no major configuration
// change makes it stale; otherwise it is wiped with every machine built on it.
#include "Stp/StpBpdu.h"
#include "model/InstanceNames.h"
#include "model/StableFile.h"
#include "supervisor/StpProtocolSmInternal.h"

namespace Stp {

namespace {

// A change that makes the stored roles and states meaningless: another protocol,
// another MST region (802.1Q-2005 13.7), another bridge address. A priority change
// alone only re-elects, which the running machines handle.
bool detectMajorConfigChanges(const Kiv::Ptr<const Config>& config,
                              const Kiv::Ptr<Status>& status) {
   if (config->version() != status->version()) {
      STP_PROTO_TRACE(0, "detectMajorConfigChanges - different version");
      return true;
   }
   const MstConfigSpec& spec = config->mstConfigSpec();
   const MstpConfigDigest digest = calculateConfigDigest(spec.vlanToInstanceMap());
   if (spec.regionName() != status->mstpConfigName() ||
       spec.revisionLevel() != status->mstpConfigRevisionLevel() ||
       !(digest == status->mstpConfigDigest())) {
      STP_PROTO_TRACE(0, "detectMajorConfigChanges - different mstSpec");
      return true;
   }
   for (auto stpi = status->stpiStatusIter(); stpi; ++stpi) {
      for (auto tree = stpi.value()->mstiStatusIter(); tree; ++tree) {
         if (!(tree.value()->bridgeId().addr() == config->bridgeAddr())) {
            STP_PROTO_TRACE(0, "detectMajorConfigChanges - different bridgeAddr");
            return true;
         }
      }
   }
   STP_PROTO_TRACE(9, "No major config changes");
   return false;
}

// Deletes the stored status the configuration no longer enables; true when a deletion
// other than that of an instance set without valid trees was made.
bool deleteUnmatchedStatus(const Kiv::Ptr<const Config>& config, const Kiv::Ptr<Status>& status,
                           const Kiv::Ptr<Hw>& hw) {
   STP_PROTO_TRACE(9, "deleteUnmatchedStatus");
   bool deleted = false;
   for (auto stpi = status->stpiStatusIter(); stpi; ++stpi) {
      const Kiv::Ptr<StpiStatus> s = stpi.value();
      const Kiv::Name stpiName = stpi.key();
      STP_PROTO_TRACE(9, "Checking stpiStatus ", stpiName);
      Kiv::Ptr<const StpiConfig> c = config->stpiConfig(stpiName);
      if (!c) {
         STP_PROTO_TRACE(9, "No matching stpiConfig for ", stpiName);
         for (auto tree = s->mstiStatusIter(); tree; ++tree) {
            if (hw) hw->mstiHwDel(tree.key());
            s->mstiStatusDel(tree.key());
         }
         status->stpiStatusDel(stpiName);
         deleted = true;
         continue;
      }
      const Kiv::String8 commonTree =
          isPvstInstanceName(stpiName) ? Kiv::String8(stpiName) : Kiv::String8(cistInstanceName);
      for (auto tree = s->mstiStatusIter(); tree; ++tree) {
         const Kiv::Name treeName = tree.key();
         const Kiv::Ptr<MstiStatus> t = tree.value();
         STP_PROTO_TRACE(9, "Checking mstiStatus ", treeName);
         Kiv::Ptr<const MstiConfig> m = c->mstiConfig(treeName);
         // The common tree runs without a configuration entry of its own; any other tree
         // without one is removed configuration, and nothing would run its ports.
         const bool common = treeName == commonTree;
         for (auto port = t->mstiPortStatusIter(); port; ++port) {
            const Kiv::Name portName = port.key();
            STP_PROTO_TRACE(9, "Checking mstiPortStatus ", portName);
            Kiv::Ptr<const MstiPortConfig> q = m ? m->mstiPortConfig(portName) : nullptr;
            if (q && q->enabled()) {
               if (q->enabledNonce() == port.value()->creationNonce()) continue;
            } else if (common && portHasEnabledTreePort(c, portName)) {
               // The common tree's port runs for the port's other trees.
               continue;
            }
            if (hw && hw->mstiHw(treeName)) {
               delMstiPortHw(hw, treeName, portName, config->bridgeName());
            }
            t->mstiPortStatusDel(portName);
            deleted = true;
         }
         // The common tree runs while any tree of its instance set does (the instance set
         // itself goes below when none may run).
         if (!common && (!m || !m->enabled())) {
            if (hw) hw->mstiHwDel(treeName);
            s->mstiStatusDel(treeName);
            deleted = true;
         }
      }
      for (auto port = s->stpiPortStatusIter(); port; ++port) {
         STP_PROTO_TRACE(9, "Checking stpiPortStatus ", port.key());
         if (!portHasEnabledTreePort(c, port.key())) {
            s->stpiPortStatusDel(port.key());
            deleted = true;
         }
      }
      if (validEnabledMstiConfigs(c) == 0) status->stpiStatusDel(stpiName);
   }
   return deleted;
}

} // namespace

void ProtocolSm::doDeleteUnstableStatus() {
   STP_PROTO_TRACE_ENTRY();
   Kiv::Ptr<const Config> c = config();
   Kiv::Ptr<Status> s = status();
   if (!c || !s) return;
   const bool stableFile = stableFileExists(stableFileNameOf(c->bridgeName()));
   const bool recentRestart = s->recentlyRestarted();
   if (recentRestart) {
      STP_PROTO_TRACE(0, "Restarted less than 2 minutes ago ", s->lastRestart(),
                      " current time: ", Kiv::now(), "... deleting status ");
   }
   const bool majorChange = detectMajorConfigChanges(c, s);
   if (stableFile && !recentRestart && !majorChange) {
      STP_PROTO_TRACE(0, "Keeping Stp status from Kovra");
      s->stableIs(true);
      stableInit_ = true;
      if (deleteUnmatchedStatus(c, s, hw_)) unstableGenIdInc(1);
      return;
   }
   if (!stableFile) STP_PROTO_TRACE(0, "Stable file missing");

   s->stableIs(false);
   for (auto stpi = s->stpiStatusIter(); stpi; ++stpi) {
      const Kiv::Ptr<StpiStatus> stpiStatus = stpi.value();
      for (auto tree = stpiStatus->mstiStatusIter(); tree; ++tree) {
         const Kiv::Name treeName = tree.key();
         for (auto port = tree.value()->mstiPortStatusIter(); port; ++port) {
            STP_PROTO_TRACE(9, "Deleting MstiPortStatus and MstiPortHw for ", port.key());
            if (hw_ && hw_->mstiHw(treeName)) {
               delMstiPortHw(hw_, treeName, port.key(), c->bridgeName());
            }
            tree.value()->mstiPortStatusDel(port.key());
         }
         STP_PROTO_TRACE(9, "Deleting MstiStatus and MstiHW for ", treeName);
         if (hw_) hw_->mstiHwDel(treeName);
         stpiStatus->mstiStatusDel(treeName);
      }
      for (auto port = stpiStatus->stpiPortStatusIter(); port; ++port) {
         stpiStatus->stpiPortStatusDel(port.key());
      }
      s->stpiStatusDel(stpi.key());
   }
   doDeleteMstInfo();
   doDeleteConfigSm();
   doDeleteMstSm();
   doDeletePortSm();
   if (protocolRunMode_ == protocolRunModePvst) {
      for (auto it = runningPvstiIterator(); it; ++it) {
         STP_PROTO_TRACE(9, "Clearing runningPvsti state for ", it.key());
         runningPvstiDel(it);
      }
      STP_PROTO_ASSERT_AS(runningPvstis() == 0, "runningPvstis() == 0");
   }
   protocolRunMode_ = protocolRunModeNone;
   // The configuration followers are made again and report every enabled tree anew.
   enabledMstiConfigDelAll();
   cistMstiConfigEnabled_ = false;
   enabledPvstiDelAll();
}

} // namespace Stp
