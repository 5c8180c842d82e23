// After a stateful start: the machines built on the kept status run once together (the
// post-initialisation run); after a stateful switchover the trees and tree ports the
// standby side mirrored from the published status are started on that status first, and
// whatever disagrees with the configuration is repaired. Mirrored trees and tree ports
// that cannot start (their configuration is gone, they already run, a PVST mirror holds
// another tree) are passed over with a trace; a mirror left without machine is dropped,
// so that no port machine speaks for a tree that does not run.
#include <vector>

#include "engine/MstPortSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "model/InstanceNames.h"
#include "supervisor/StpProtocolSmInternal.h"

namespace Stp {

void doRunSmPostInit(ProtocolSm* sm) {
   STP_PROTO_TRACE_ENTRY();
   for (auto bridge = sm->mstSmIterator(); bridge; ++bridge) {
      Kiv::Ptr<MstSm> mstSm = bridge.value();
      for (auto tree = mstSm->mstiSmIterator(); tree; ++tree) {
         Kiv::Ptr<MstiSm> mstiSm = tree.value();
         for (auto port = mstiSm->mstiPortSmIterator(); port; ++port) {
            port.value()->doDetectConfigChanges();
         }
         mstiSm->doPostMstiInitTasks();
         mstiSm->doDetectConfigChanges();
      }
      for (auto port = mstSm->mstPortSmIterator(); port; ++port) {
         Kiv::Ptr<MstPortSm> mstPortSm = port.value();
         mstPortSm->doSetOutOfDate();
         mstPortSm->doDetectConfigChanges();
      }
      mstSm->epochInc(1);
      mstSm->doDetectConfigChanges();
   }
}

namespace {

// The tree port can be started by doRunMstiPort: it does not run yet and what the start
// needs is there. Why not, traced, otherwise; `running` tells the one case in which the
// tree port is fine as it is.
bool treePortStartable(ProtocolSm* sm, const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                       const Kiv::String8& portName, bool* running = nullptr) {
   Kiv::Ptr<MstSm> mstSm = sm->mstSm(stpiName);
   Kiv::Ptr<MstiSm> mstiSm = mstSm ? mstSm->mstiSm(mstiName) : nullptr;
   Kiv::Ptr<const Config> config = sm->config();
   Kiv::Ptr<const StpiConfig> stpiConfig = config ? config->stpiConfig(stpiName) : nullptr;
   Kiv::Ptr<const MstiConfig> mstiConfig = stpiConfig ? stpiConfig->mstiConfig(mstiName) : nullptr;
   Kiv::Ptr<Status> status = sm->status();
   Kiv::Ptr<StpiStatus> stpiStatus = status ? status->stpiStatus(stpiName) : nullptr;
   const char* why = nullptr;
   if (running) *running = false;
   if (!mstiSm) {
      why = "no mstiSm";
   } else if (mstiSm->mstiPortSm(portName)) {
      if (running) *running = true;
      why = "already running";
   } else if (!mstSm->mstPortSm(portName)) {
      why = "no mstPortSm";
   } else if (!config->portConfig(portName) || !stpiConfig ||
              !stpiConfig->stpiPortConfig(portName)) {
      why = "port configuration gone";
   } else if (mstiName != cistInstanceName &&
              (!mstiConfig || !mstiConfig->mstiPortConfig(portName))) {
      why = "tree port configuration gone";
   } else if (!stpiStatus || !stpiStatus->mstiStatus(mstiName) || !sm->hw() ||
              !sm->hw()->mstiHw(mstiName)) {
      why = "tree status gone";
   }
   if (!why) return true;
   STP_PROTO_TRACE(2, "ProtoSm: not starting ", stpiName, ":", mstiName, " on ", portName, ": ",
                   why);
   return false;
}

// An MST instance mirrored in standby runs again only while its configuration enables it
// and its status was kept.
bool mirroredTreeStartable(ProtocolSm* sm, const Kiv::String8& stpiName, const MstiInfo& tree) {
   Kiv::Ptr<const Config> config = sm->config();
   Kiv::Ptr<const StpiConfig> stpiConfig = config ? config->stpiConfig(stpiName) : nullptr;
   Kiv::Ptr<const MstiConfig> mstiConfig =
       stpiConfig ? stpiConfig->mstiConfig(tree.name()) : nullptr;
   Kiv::Ptr<StpiStatus> stpiStatus = sm->status()->stpiStatus(stpiName);
   const char* why = nullptr;
   if (!mstiConfig || !mstiConfig->enabled()) why = "no enabled configuration";
   else if (!tree.msti() || stpiStatus->mstiStatus(tree.name()) != tree.msti()) why = "status gone";
   else if (tree.msti()->instanceId() != mstiConfig->instanceId()) why = "instance id changed";
   if (!why) return true;
   STP_PROTO_TRACE(2, "ProtoSm::doRestartAllMstiSm: not starting ", stpiName, ":", tree.name(),
                   ": ", why);
   return false;
}

} // namespace

// A mirror the restart does not start is taken out of its port machine and its tree.
void ProtocolSm::doDropMstiPortInfo(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                                    const Kiv::String8& portName) {
   STP_PROTO_TRACE(2, "ProtoSm: dropping MstiPortInfo ", stpiName, ":", mstiName, " ", portName);
   delMstiPortInfo(this, stpiName, mstiName, portName);
}

void ProtocolSm::doRestartMstiPorts(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                                    const Kiv::Ptr<MstiInfo>& tree) {
   Kiv::Ptr<MstiStatus> mStatus = status()->stpiStatus(stpiName)->mstiStatus(mstiName);
   for (auto port = tree->mstiPortInfoIterator(); port; ++port) {
      const Kiv::String8 portName = port.key();
      // The reconciliation pruned the tree port's status: the mirror speaks for nothing.
      if (!mStatus || port.value()->mstiPortStatus() != mStatus->mstiPortStatus(portName)) {
         STP_PROTO_TRACE(2, "ProtoSm: not starting ", stpiName, ":", mstiName, " on ", portName,
                         ": tree port status gone");
         doDropMstiPortInfo(stpiName, mstiName, portName);
         continue;
      }
      bool running = false;
      if (treePortStartable(this, stpiName, mstiName, portName, &running)) {
         doRunMstiPort(stpiName, mstiName, portName);
      } else if (!running) {
         doDropMstiPortInfo(stpiName, mstiName, portName);
      }
   }
}

void ProtocolSm::doRestartAllMstiSm() {
   STP_PROTO_TRACE(1, "void Stp::ProtocolSm::doRestartAllMstiSm()");
   Kiv::Ptr<Status> s = status();
   for (auto it = mstInfo_.iterator(); s && it; ++it) {
      const Kiv::String8 stpiName = it.key();
      Kiv::Ptr<MstInfo> info = it.value() ? it.value()->mstInfo() : nullptr;
      if (!info || !s->stpiStatus(stpiName)) continue;
      if (!mstSm(stpiName)) {
         STP_PROTO_TRACE(3, "ProtoSm::doRestartAllMstiSm: ", stpiName, " has no mstSm");
         continue;
      }
      if (isPvstInstanceName(stpiName)) {
         const Bridging::VlanIdOrNone vlanId = pvstInstanceVlanId(stpiName);
         if (vlanId.isNone()) {
            STP_PROTO_TRACE(3, "ProtoSm::doRestartAllMstiSm: ", stpiName,
                            " is no pvst instance name");
            continue;
         }
         doRunMsti(stpiName, stpiName, vlanId.value(), true);
         for (auto tree = info->mstiInfoIterator(); tree; ++tree) {
            // A PVST instance set runs its one tree; another one in its mirror has no
            // tree machine to run on.
            if (tree.key() != stpiName) {
               STP_PROTO_TRACE(3, "ProtoSm::doRestartAllMstiSm: ", stpiName, " holds foreign tree ",
                               tree.key());
               continue;
            }
            doRestartMstiPorts(stpiName, tree.key(), tree.value());
         }
         continue;
      }
      doRunMsti(stpiName, cistInstanceName, cistInstanceId, true);
      Kiv::Ptr<MstInfo> current = mstInfo(stpiName);
      if (Kiv::Ptr<MstiInfo> cist = current ? current->cistInfo() : nullptr) {
         doRestartMstiPorts(stpiName, cistInstanceName, cist);
      }
      for (auto tree = info->mstiInfoIterator(); tree; ++tree) {
         const Kiv::String8 mstiName = tree.key();
         Kiv::Ptr<MstiInfo> mstiInfo = tree.value();
         if (mstiName == cistInstanceName) continue;
         if (!mirroredTreeStartable(this, stpiName, *mstiInfo)) {
            for (auto port = mstiInfo->mstiPortInfoIterator(); port; ++port) {
               doDropMstiPortInfo(stpiName, mstiName, port.key());
            }
            doRemoveMstiInfo(stpiName, mstiName);
            continue;
         }
         doRunMsti(stpiName, mstiName, mstiInfo->msti()->instanceId(), false);
         doRestartMstiPorts(stpiName, mstiName, mstiInfo);
      }
   }
   STP_PROTO_TRACE(1, "void Stp::ProtocolSm::doRestartAllMstiSm()", ": Done");
}

// The instance set lost its status while its bridge machine stands: the machine goes,
// its ports first so that no interface machine keeps one of them, and is made anew on a
// new status.
Kiv::Ptr<MstSm> ProtocolSm::doRestartMstSm(const Kiv::String8& stpiName) {
   STP_PROTO_TRACE(1, "Restarting mstSm for ", stpiName);
   if (Kiv::Ptr<MstSm> former = mstSm(stpiName)) {
      const Kiv::String8 commonTree =
          isPvstInstanceName(stpiName) ? stpiName : Kiv::String8(cistInstanceName);
      for (auto port = former->mstPortSmIterator(); port; ++port) {
         doShutdownMstPort(stpiName, commonTree, port.key());
      }
   }
   mstInfoDel(stpiName);
   mstSmDel(stpiName);
   status()->stpiStatusIs(stpiName);
   mstInfoIs(stpiName, config(), status(), this);
   return mstSmIs(nullptr, stpiName, smRunMode_, config(), status(), this, timerWheel(), false);
}

void ProtocolSm::doDetectInconsistentConfigStatus() {
   STP_PROTO_TRACE(1, "void Stp::ProtocolSm::doDetectInconsistentConfigStatus()");
   STP_PROTO_TRACE(1, "Look for enabled ports that need state machines");
   Kiv::Ptr<const Config> cfg = config();
   for (auto stpi = cfg->stpiConfigIter(); stpi; ++stpi) {
      for (auto msti = stpi.value()->mstiConfigIter(); msti; ++msti) {
         if (msti.value()->enabled()) doDetectInconsistentMsti(stpi.value(), msti.value());
      }
   }
   // Every port machine runs its common tree port, whichever of its trees brought it up:
   // one whose kept status was pruned, or whose tree ports all came from other trees, has
   // none yet. A port with nothing enabled left stops.
   ProtocolSm::Ptr self(this);
   for (auto set = mstSm_.iterator(); set; ++set) {
      const Kiv::String8 stpiName = set.key();
      Kiv::Ptr<MstSm> bridge = set.value();
      if (!bridge->cistSm()) continue;
      const Kiv::String8 commonTree = bridge->cistSm()->name();
      Kiv::Ptr<const StpiConfig> stpiConfig = cfg->stpiConfig(stpiName);
      std::vector<Kiv::String8> idle, bare;
      for (auto port = bridge->mstPortSmIterator(); port; ++port) {
         if (!portHasEnabledTreePort(stpiConfig, port.key())) idle.push_back(port.key());
         else if (!port.value()->cistMstiPortSm()) bare.push_back(port.key());
      }
      for (const Kiv::String8& port : idle) doShutdownMstPort(stpiName, commonTree, port);
      for (const Kiv::String8& port : bare) {
         STP_PROTO_TRACE(1, "Missing common tree port on ", port, " in stpi ", stpiName);
         if (treePortStartable(this, stpiName, commonTree, port)) {
            doRunMstiPort(stpiName, commonTree, port);
         }
      }
   }
   STP_PROTO_TRACE(1, "void Stp::ProtocolSm::doDetectInconsistentConfigStatus()", " done");
}

// One enabled tree: its instance set's mirror and status, its tree machine, then its
// tree ports, each repair needing the ones before it.
void ProtocolSm::doDetectInconsistentMsti(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                          const Kiv::Ptr<const MstiConfig>& mstiConfig) {
   const Kiv::String8 stpiName = stpiConfig->name();
   const Kiv::String8 mstiName = mstiConfig->name();
   const bool pvst = isPvstInstanceName(stpiName);
   Kiv::Ptr<MstSm> bridge = mstSm(stpiName);
   // A PVST instance set enabled while MSTP runs (or one of no family) has no bridge
   // machine: nothing of it runs, nothing is to repair.
   if (!bridge) {
      STP_PROTO_TRACE(2, "ProtoSm::doDetectInconsistentConfigStatus: ", stpiName, " does not run, ",
                      mstiName, " skipped");
      return;
   }
   if (!mstInfo(stpiName)) mstInfoIs(stpiName, config(), status(), this);
   if (!status()->stpiStatus(stpiName)) bridge = doRestartMstSm(stpiName);
   if (stpiName == mstStpiName && !bridge->mstiSm(cistInstanceName)) {
      doRunMsti(stpiName, cistInstanceName, cistInstanceId, true);
   }
   if (!bridge->mstiSm(mstiName)) {
      STP_PROTO_TRACE(1, "Missing mstiSm for ", mstiName);
      if (pvst) {
         const Bridging::VlanIdOrNone vlanId = pvstInstanceVlanId(stpiName);
         if (mstiName != stpiName || vlanId.isNone()) return;
         doRunMsti(stpiName, stpiName, vlanId.value(), true);
      } else {
         doRunMsti(stpiName, mstiName, mstiConfig->instanceId(), false);
      }
   }
   const Kiv::String8 commonTree = pvst ? stpiName : Kiv::String8(cistInstanceName);
   ProtocolSm::Ptr self(this);
   for (auto port = mstiConfig->mstiPortConfigIter(); port; ++port) {
      const Kiv::String8 portName = port.key();
      const Kiv::Ptr<const MstiPortConfig> portConfig = port.value();
      const bool running = mstiPortSmRunning(self, stpiName, mstiName, portName);
      if (portConfig->enabled() && !running) {
         STP_PROTO_TRACE(1, "Missing mstiPortSm for ", portName, " in msti ", mstiName,
                         " and stpi ", stpiName);
         handleMstiPortConfigEnabled(stpiConfig, mstiConfig, portConfig);
         // The common tree starts only together with a port machine: a port whose
         // machine was made without it (its first tree enabled in switchover) would
         // otherwise never run the protocol.
         Kiv::Ptr<MstSm> now = mstSm(stpiName);
         if (mstiName == commonTree && now && now->mstPortSm(portName) &&
             !mstiPortSmRunning(self, stpiName, mstiName, portName) &&
             treePortStartable(this, stpiName, mstiName, portName)) {
            doRunMstiPort(stpiName, mstiName, portName);
         }
      } else if (!portConfig->enabled() && running) {
         STP_PROTO_TRACE(1, "Still have mstiPortSm for disabled port ", portName, " in msti ",
                         mstiName, " and stpi ", stpiName);
         handleMstiPortConfigEnabled(stpiConfig, mstiConfig, portConfig);
      }
   }
}

} // namespace Stp
