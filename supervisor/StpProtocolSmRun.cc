// The protocol supervisor at work: its run modes, the enabling of tree ports, the runs
// and shutdowns of ports and tree ports with their status, hardware-feedback, mirror and
// flush-counter entities and their machines, and the batched processing of the trees
// those runs change.
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "engine/MstPortSm.h"
#include "engine/MstiPortSm.h"
#include "engine/MstiSm.h"
#include "flush/FdbFlushCodef.h"
#include "model/InstanceNames.h"
#include "supervisor/StpProtocolSmInternal.h"

namespace Stp {

namespace {

Kiv::LogHandle interfaceAddLog("SPANTREE_INTERFACE_ADD", 6,
                               "Interface %s has been added to instance %s",
                               "The given interface is now running the given spanning tree "
                               "instance.",
                               Kiv::NoActionRequired, 0.0, 1.0, 0);

Kiv::LogHandle interfaceDelLog("SPANTREE_INTERFACE_DEL", 6,
                               "Interface %s has been removed from instance %s",
                               "The given interface is no longer running the given spanning "
                               "tree instance.",
                               Kiv::NoActionRequired, 0.0, 1.0, 0);

Kiv::String8 bridgeOf(const ProtocolSm* sm) {
   Kiv::Ptr<const Config> config = sm->config();
   return config ? config->bridgeName() : Kiv::String8();
}

// The instance set's common tree: the CIST of MSTP, the one tree of a PVST set.
Kiv::String8 commonTreeOf(const Kiv::String8& stpiName) {
   return isPvstInstanceName(stpiName) ? stpiName : Kiv::String8(cistInstanceName);
}

void logTreePort(Kiv::LogHandle& handle, const ProtocolSm* sm, const MstiSm& mstiSm,
                 const Kiv::String8& portName) {
   Kiv::Ptr<const Config> config = sm->config();
   Kiv::Ptr<const PortConfig> portConfig = config ? config->portConfig(portName) : nullptr;
   if (!portConfig || !logSpanTreeIntf(config->spanTreeLogging(), portConfig->spanTreeLogging())) {
      return;
   }
   Kiv::log(handle, portName, instanceIdToCliName(mstiSm.name(), mstiSm.msti()->instanceId()));
}

} // namespace

// Run modes.

void ProtocolSm::handleRunMode() {
   if (!initialized_) return;
   STP_PROTO_TRACE_ENTRY(" SmRunMode is ", smRunMode_);
   switch (smRunMode_) {
   case smRunModeStandby:
      handleStpiConfig();
      // The status followers mirror what the active side publishes.
      handleStpiStatus();
      break;
   case smRunModeSwitchover:
      switchoverInProgress_ = true;
      // Ports started in switchover take the active path: the deferred processing they
      // ask for needs its timer.
      mstiSmProcessWhileIs(timerWheel());
      if (stpiConfigSm_.size() == 0) handleStpiConfig();
      if (stpiStatusSm_.size() != 0) doDeleteStatusSm();
      break;
   case smRunModeActive:
      mstiSmProcessWhileIs(timerWheel());
      doDeleteUnstableStatus();
      if (Kiv::Ptr<Status> s = status(); s && !s->stable()) {
         doRemoveStableFile(ProtocolSm::Ptr(this));
         doSetTimer(stableDelayWhileId, stableDelayInForce());
      }
      if (stpiConfigSm_.size() == 0) handleStpiConfig();
      if (stableInit_) {
         if (switchoverInProgress_) {
            doRestartAllMstiSm();
            doDetectInconsistentConfigStatus();
         }
         doRunSmPostInit(this);
         stableInit_ = false;
      } else if (switchoverInProgress_) {
         STP_PROTO_TRACE(0, "Spanning tree reinitializing after non-stateful restart.");
      }
      handleVersion();
      if (Kiv::Ptr<Status> s = status()) s->lastRestartIs(Kiv::now());
      switchoverInProgress_ = false;
      break;
   default:
      STP_PROTO_TRACE(1, "Unexpected SmRunMode");
      STP_PROTO_ASSERT_AS(false, "Unexpected SmRunMode");
   }

   STP_PROTO_TRACE(0, "Setting runMode - ", smRunMode_);
   Kiv::Ptr<Status> s = status();
   for (auto it = mstSm_.iterator(); it; ++it) {
      Kiv::Ptr<MstSm> bridge = it.value();
      bridge->smRunModeIs(smRunMode_);
      Kiv::Ptr<StpiStatus> stpiStatus = s ? s->stpiStatus(it.key()) : nullptr;
      for (auto p = bridge->mstPortSmIterator(); p; ++p) {
         Kiv::Ptr<MstPortSm> port = p.value();
         if (smRunMode_ == smRunModeSwitchover && !port->portStatus() && stpiStatus) {
            if (Kiv::Ptr<StpiPortStatus> ps = stpiStatus->stpiPortStatus(p.key())) {
               port->portStatusIs(ps);
            }
         }
         port->smRunModeIs(smRunMode_);
      }
   }
   for (auto it = portSm_.iterator(); it; ++it) it.value()->smRunModeIs(smRunMode_);
   STP_PROTO_TRACE(0, "Finished setting runMode - ", smRunMode_);
}

// A stable delay that is no time (NaN, negative) would arm the timer in the past or
// never: the default is used instead.
Kiv::Seconds ProtocolSm::stableDelayInForce() const {
   constexpr Kiv::Seconds defaultStableDelay = 10.0;
   Kiv::Ptr<Status> s = status();
   if (!s) return defaultStableDelay;
   const Kiv::Seconds delay = s->stableDelay();
   if (std::isnan(delay) || delay < 0) {
      STP_PROTO_TRACE(3, "ProtoSm: stableDelay ", delay, " refused, using ", defaultStableDelay);
      return defaultStableDelay;
   }
   return delay;
}

// Enabling and disabling of tree ports.

bool mstPortSmRunning(const ProtocolSm::Ptr& sm, const Kiv::String8& stpiName,
                      const Kiv::String8& portName) {
   STP_PROTO_TRACE(8,
                   "bool Stp::mstPortSmRunning(Stp::ProtocolSm::Ptr, const Kiv::String&, "
                   "const Kiv::String&)");
   STP_PROTO_TRACE(2, "ProtoSm::mstPortSmRunning ", stpiName, " ", portName);
   Kiv::Ptr<MstSm> mstSm = sm->mstSm(stpiName);
   if (!mstSm || !mstSm->mstPortSm(portName)) return false;
   STP_PROTO_TRACE(2, "ProtoSm::mstPortSmRunning ", stpiName, " ", portName, " returning true");
   return true;
}

void ProtocolSm::handleMstiPortConfigEnabled(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                             const Kiv::Ptr<const MstiConfig>& mstiConfig,
                                             const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig) {
   STP_PROTO_TRACE_ENTRY();
   if (!initialized_) return;
   doMstiPortConfigEnabled(stpiConfig, mstiConfig, mstiPortConfig, mstiPortConfig->enabled());
}

void ProtocolSm::handleMstiPortConfigRemoved(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                             const Kiv::Ptr<const MstiConfig>& mstiConfig,
                                             const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig) {
   STP_PROTO_TRACE_ENTRY();
   if (!initialized_) return;
   doMstiPortConfigEnabled(stpiConfig, mstiConfig, mstiPortConfig, false);
}

namespace {

// A tree port follows the configuration entity that stands under its name now: one made
// again under the same name replaces the one the machine was built on.
void treePortConfigIs(const Kiv::Ptr<MstiPortSm>& treePort,
                      const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig) {
   if (!treePort || treePort->mstiPortConfig() == mstiPortConfig) return;
   STP_PROTO_TRACE(2, "ProtoSm: ", treePort->name(), " follows a new MstiPortConfig");
   treePort->mstiPortConfigIs(mstiPortConfig);
}

} // namespace

void ProtocolSm::doMstiPortConfigEnabled(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                         const Kiv::Ptr<const MstiConfig>& mstiConfig,
                                         const Kiv::Ptr<const MstiPortConfig>& mstiPortConfig,
                                         bool enabled) {
   const Kiv::String8 bridge = bridgeOf(this);
   const Kiv::String8 stpiName = stpiConfig->name();
   const Kiv::String8 mstiName = mstiConfig->name();
   const Kiv::String8 portName = mstiPortConfig->name();
   STP_PROTO_TRACE(2, "ProtocolSm::handleMstiPortConfigEnabled ", bridge, ":", stpiName, ":",
                   mstiName, " ", portName, enabled ? " enabled " : " disabled ");

   const bool pvst = isPvstInstanceName(stpiName);
   if (stpiName == mstStpiName) {
      if (protocolRunMode_ != protocolRunModeMstp) {
         STP_PROTO_TRACE(2, "ProtocolSm::handleMstiPortConfigEnabled ", bridge,
                         " mstp/pvst not yet running");
         return;
      }
   } else if (pvst) {
      if (protocolRunMode_ != protocolRunModePvst) {
         STP_PROTO_TRACE(2, "ProtocolSm::handleMstiPortConfigEnabled ", bridge,
                         " mstp/pvst not yet running");
         return;
      }
      if (mstiName != stpiName) {
         STP_PROTO_TRACE(2, "ProtocolSm::handleMstiPortConfigEnabled ", bridge,
                         " ignoring bad pvst msti");
         return;
      }
   } else {
      STP_PROTO_TRACE(2, "ProtocolSm::handleMstiPortConfigEnabled ", bridge, " ignoring bad stpi");
      return;
   }
   const Kiv::String8 cistName = commonTreeOf(stpiName);
   const bool commonTree = mstiName == cistName;
   ProtocolSm::Ptr self(this);

   if (enabled) {
      // The configuration reports a tree before its ports; a port of a disabled tree, or
      // of a tree that did not start, is left alone.
      if (!treeConfigMayRun(stpiName, *mstiConfig)) {
         STP_PROTO_TRACE(3, "ProtocolSm::handleMstiPortConfigEnabled ", bridge, " ", mstiName,
                         " is disabled, ignoring ", portName);
         return;
      }
      Kiv::Ptr<MstSm> mstSm = this->mstSm(stpiName);
      if (!mstSm) {
         STP_PROTO_TRACE(3, "ProtocolSm::handleMstiPortConfigEnabled ", bridge, " ", stpiName,
                         " does not run, ignoring ", portName);
         return;
      }
      if (!mstSm->mstPortSm(portName)) {
         STP_PROTO_TRACE(2, "ProtoSm::handleMstiPortConfigEnabled: starting cist on ", portName);
         doRunMstPort(stpiName, cistName, portName);
      }
      if (commonTree || pvst) {
         if (Kiv::Ptr<MstPortSm> port = mstSm->mstPortSm(portName)) {
            treePortConfigIs(port->cistMstiPortSm(), mstiPortConfig);
         }
         return;
      }
      switch (smRunMode_) {
      case smRunModeActive: {
         // A port refused at its start has no port machine to run the tree port on.
         if (!mstSm->mstPortSm(portName) || !mstSm->cistSm()) return;
         // A repeated report of a running tree port has nothing left to do but follow
         // its entity.
         if (Kiv::Ptr<MstiSm> tree = mstSm->mstiSm(mstiName); tree && tree->mstiPortSm(portName)) {
            treePortConfigIs(tree->mstiPortSm(portName), mstiPortConfig);
            return;
         }
         if (!mstSm->mstiSm(mstiName)) {
            STP_PROTO_TRACE(3, "ProtocolSm::handleMstiPortConfigEnabled ", bridge, " ", mstiName,
                            " does not run, ignoring ", portName);
            return;
         }
         STP_PROTO_TRACE(2, "ProtoSm::handleMstiPortConfigEnabled: starting msti ", mstiName,
                         " on ", portName);
         doRunMstiPort(stpiName, mstiName, portName);
         break;
      }
      case smRunModeStandby:
         STP_PROTO_TRACE(2, "updateMstiPortInfo ", mstiName, " on ", portName);
         updateMstiPortInfo(this, stpiName, mstiName, portName, true);
         break;
      default: break;
      }
      return;
   }

   // What decides whether the port still runs is the configuration as it stands now: a
   // removed instance set, tree or tree port counts as disabled. Asked only of a port that
   // runs: a new, disabled tree port of a port that does not run has nothing to stop.
   auto portStays = [&] {
      Kiv::Ptr<const Config> current = config();
      Kiv::Ptr<const StpiConfig> currentStpi = current ? current->stpiConfig(stpiName) : nullptr;
      return portHasEnabledTreePort(currentStpi, portName);
   };
   if (smRunMode_ == smRunModeStandby) {
      if (!commonTree) updateMstiPortInfo(this, stpiName, mstiName, portName, false);
      if (!portStays()) {
         STP_PROTO_TRACE(2, "handleMstiPortConfigEnabled: shutting down mstp on port ", portName);
         updateMstiPortInfo(this, stpiName, cistName, portName, false);
         if (mstPortSmRunning(self, stpiName, portName)) {
            doShutdownMstPort(stpiName, cistName, portName);
         }
      }
      return;
   }
   if (smRunMode_ == smRunModeActive && !commonTree &&
       mstiPortSmRunning(self, stpiName, mstiName, portName)) {
      STP_PROTO_TRACE(2, "ProtoSm::handleMstiPortConfigEnabled: shutting down msti ", mstiName,
                      " on port ", portName);
      doShutdownMstiPort(stpiName, mstiName, portName);
   }
   // The port machine is what must go, also when the tree port did not run (its tree
   // stopped, or never started): a port started in switchover has no CIST tree port yet,
   // and the CIST tree port must not stay forwarding on a port with nothing enabled.
   if (mstPortSmRunning(self, stpiName, portName) && !portStays()) {
      STP_PROTO_TRACE(2, "ProtoSm::handleMstiPortConfigEnabled: shutting down mstp on port ",
                      portName);
      doShutdownMstPort(stpiName, cistName, portName);
   }
}

void ProtocolSm::doRunEnabledMstiPorts(const Kiv::String8& stpiName, const Kiv::String8& mstiName) {
   if (smRunMode_ != smRunModeActive) return;
   Kiv::Ptr<const Config> cfg = config();
   Kiv::Ptr<const StpiConfig> stpiConfig = cfg ? cfg->stpiConfig(stpiName) : nullptr;
   Kiv::Ptr<const MstiConfig> mstiConfig = stpiConfig ? stpiConfig->mstiConfig(mstiName) : nullptr;
   if (!mstiConfig || !treeConfigMayRun(stpiName, *mstiConfig)) return;
   std::vector<Kiv::Ptr<const MstiPortConfig>> ports;
   for (auto it = mstiConfig->mstiPortConfigIter(); it; ++it) {
      if (it.value() && it.value()->enabled()) ports.emplace_back(it.value());
   }
   STP_PROTO_TRACE(2, "ProtoSm::doRunEnabledMstiPorts ", stpiName, ":", mstiName, " ",
                   U32(ports.size()), " ports");
   for (const auto& port : ports) doMstiPortConfigEnabled(stpiConfig, mstiConfig, port, true);
}

void ProtocolSm::doShutdownIdleMstPorts(const Kiv::String8& stpiName) {
   Kiv::Ptr<MstSm> mstSm = this->mstSm(stpiName);
   if (!mstSm) return;
   Kiv::Ptr<const Config> cfg = config();
   Kiv::Ptr<const StpiConfig> stpiConfig = cfg ? cfg->stpiConfig(stpiName) : nullptr;
   std::vector<Kiv::String8> idle;
   for (auto it = mstSm->mstPortSmIterator(); it; ++it) {
      if (!portHasEnabledTreePort(stpiConfig, it.key())) idle.push_back(it.key());
   }
   for (const Kiv::String8& port : idle) {
      STP_PROTO_TRACE(2, "ProtoSm::doShutdownIdleMstPorts: shutting down ", stpiName, " on ", port);
      doShutdownMstPort(stpiName, commonTreeOf(stpiName), port);
   }
}

// Port entries.

void ProtocolSm::handlePortConfig(Kiv::Name portName) {
   if (!initialized_ || smRunMode_ == smRunModeStandby) return;
   Kiv::Ptr<const Config> cfg = config();
   Kiv::Ptr<const PortConfig> portConfig = cfg ? cfg->portConfig(portName) : nullptr;
   STP_PROTO_TRACE(2, "ProtoSm::handlePortConfig ", bridgeOf(this), " ", portName,
                   portConfig ? " present" : " gone");
   std::vector<Kiv::String8> sets;
   for (auto it = mstSm_.iterator(); it; ++it) sets.push_back(it.key());
   for (const Kiv::String8& stpiName : sets) doFollowPortEntries(stpiName, portName);
   Kiv::Ptr<PortSm> portSm = this->portSm(portName);
   if (portSm && portConfig && portSm->portConfig() != portConfig) portSm->portConfigIs(portConfig);
}

// A per-set port entry concerns its own instance set only: at bring-up every set's
// entries are written, and each must cost the same whatever the number of sets.
void ProtocolSm::handleStpiPortConfig(const Kiv::String8& stpiName, Kiv::Name portName) {
   if (!initialized_ || smRunMode_ == smRunModeStandby) return;
   doFollowPortEntries(stpiName, portName);
}

void ProtocolSm::handleStpiPortConfig(const Kiv::String8& stpiName) {
   if (!initialized_ || smRunMode_ == smRunModeStandby) return;
   Kiv::Ptr<const Config> cfg = config();
   Kiv::Ptr<const StpiConfig> stpiConfig = cfg ? cfg->stpiConfig(stpiName) : nullptr;
   std::set<Kiv::String8> ports;
   if (stpiConfig) {
      for (auto it = stpiConfig->stpiPortConfigIter(); it; ++it) ports.insert(it.key());
   }
   if (Kiv::Ptr<MstSm> mstSm = this->mstSm(stpiName)) {
      for (auto it = mstSm->mstPortSmIterator(); it; ++it) ports.insert(it.key());
   }
   for (const Kiv::String8& port : ports) doFollowPortEntries(stpiName, port);
}

void ProtocolSm::doFollowPortEntries(const Kiv::String8& stpiName, const Kiv::String8& portName) {
   Kiv::Ptr<const Config> cfg = config();
   Kiv::Ptr<const PortConfig> portConfig = cfg ? cfg->portConfig(portName) : nullptr;
   Kiv::Ptr<MstSm> mstSm = this->mstSm(stpiName);
   Kiv::Ptr<MstPortSm> port = mstSm ? mstSm->mstPortSm(portName) : nullptr;
   Kiv::Ptr<const StpiConfig> stpiConfig = cfg ? cfg->stpiConfig(stpiName) : nullptr;
   Kiv::Ptr<const StpiPortConfig> stpiPortConfig =
       stpiConfig ? stpiConfig->stpiPortConfig(portName) : nullptr;
   // A port whose entries went stops; one whose per-set entry was made again (its VLAN or
   // encapsulation may differ) stops and starts again.
   if (port && (!portConfig || port->stpiPortConfig() != stpiPortConfig)) {
      port = nullptr;
      doShutdownMstPort(stpiName, commonTreeOf(stpiName), portName);
   }
   if (port && port->portConfig() != portConfig) {
      port->portConfigIs(portConfig);
      if (const Kiv::Ptr<MstiPortSm>& cist = port->cistMstiPortSm()) cist->portConfigIs(portConfig);
      for (auto it = port->mstiPortSmIterator(); it; ++it) it.value()->portConfigIs(portConfig);
      return;
   }
   if (port || !portConfig || !mstSm || smRunMode_ != smRunModeActive) return;
   // The tree ports enabled while the entries were missing start now.
   if (!portHasEnabledTreePort(stpiConfig, portName)) return;
   for (auto it = stpiConfig->mstiConfigIter(); it; ++it) {
      Kiv::Ptr<const MstiConfig> tree = it.value();
      Kiv::Ptr<const MstiPortConfig> treePort = tree ? tree->mstiPortConfig(portName) : nullptr;
      if (!treePort || !treePort->enabled() || !treeConfigMayRun(stpiName, *tree)) continue;
      doMstiPortConfigEnabled(stpiConfig, tree, treePort, true);
   }
}

void ProtocolSm::handlePortConfig() {
   Kiv::Ptr<const Config> cfg = config();
   std::set<Kiv::String8> ports;
   if (cfg) {
      for (auto it = cfg->portConfigIter(); it; ++it) ports.insert(it.key());
   }
   for (auto it = portSm_.iterator(); it; ++it) ports.insert(it.key());
   for (auto set = mstSm_.iterator(); set; ++set) {
      for (auto it = set.value()->mstPortSmIterator(); it; ++it) ports.insert(it.key());
   }
   for (const Kiv::String8& port : ports) handlePortConfig(Kiv::Name(port));
}

// Port run and shutdown.

namespace {

// What a port's start needs of the configuration, checked before anything is built: a
// port whose entities are missing, or whose VLAN is none for PVST BPDUs, would be left
// half started.
bool portStartRefused(const ProtocolSm* sm, const PortStartEntries& entries,
                      const Kiv::String8& portName) {
   const Kiv::Ptr<const StpiConfig>& stpiConfig = entries.stpiConfig;
   const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig = entries.stpiPortConfig;
   const char* why = nullptr;
   if (!entries.portConfig) why = "PortConfig is NULL";
   else if (!stpiConfig) why = "stpiConfig is NULL";
   else if (!stpiPortConfig) why = "stpiPortConfig is NULL";
   else if (stpiPortConfig->usePvstBpdus() &&
            (stpiPortConfig->vlanId().isNone() ||
             stpiPortConfig->vlanId().value() > Bridging::VlanId::maxVlanId)) {
      why = "vlanId out of range for pvst bpdus";
   }
   if (!why) return false;
   STP_PROTO_TRACE(3, "ProtoSm::doRunMstPort ", bridgeOf(sm), " port ", portName,
                   " refused: ", why);
   return true;
}

} // namespace

PortStartEntries ProtocolSm::portStartEntries(const Kiv::String8& stpiName,
                                              const Kiv::String8& portName) const {
   PortStartEntries e;
   e.config = config();
   if (!e.config) return e;
   e.portConfig = e.config->portConfig(portName);
   e.stpiConfig = e.config->stpiConfig(stpiName);
   if (e.stpiConfig) e.stpiPortConfig = e.stpiConfig->stpiPortConfig(portName);
   return e;
}

void ProtocolSm::doRunMstPort(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                              const Kiv::String8& portName) {
   STP_PROTO_TRACE(8, "void Stp::ProtocolSm::doRunMstPort(Kiv::String, Kiv::String, Kiv::String)");
   const Kiv::String8 bridge = bridgeOf(this);
   STP_PROTO_TRACE(2, "ProtoSm::doRunMstPort ", bridge, " stpi ", stpiName, " msti ", mstiName,
                   " port ", portName);
   Kiv::Ptr<MstSm> mstSm = this->mstSm(stpiName);
   STP_PROTO_ASSERT(mstSm != 0);
   if (smRunMode_ == smRunModeStandby) {
      updateMstiPortInfo(this, stpiName, mstiName, portName, true);
      return;
   }
   const PortStartEntries entries = portStartEntries(stpiName, portName);
   if (portStartRefused(this, entries, portName)) return;
   Kiv::Ptr<StpiStatus> stpiStatus = status()->stpiStatus(stpiName);
   // In switchover the instance set's status is the one the active side published, and
   // it may not have published it yet: the port is left to the active step.
   if (!stpiStatus && smRunMode_ != smRunModeActive) {
      STP_PROTO_TRACE(2, "ProtoSm::doRunMstPort ", bridge, " port ", portName,
                      " no StpiStatus yet, left to active");
      return;
   }
   STP_PROTO_ASSERT(stpiStatus != 0);
   const bool reused = stableInit_ && stpiStatus->stpiPortStatus(portName);
   if (!reused) unstableGenIdInc(1);
   newPortStatus(stpiStatus, portName, bridge);
   Kiv::Ptr<MstPortSm> port =
       doRunMstPortInternal(this, stpiName, mstiName, portName, reused, entries, stpiStatus, mstSm);
   if (!port) return;
   // The port machines run on the loop's next turn, once for every port started meanwhile:
   // an epoch per port start would select the roles of the whole tree again for each.
   if (!stableInit_) port->epochIncNextTurn();
   // In switchover the trees are made again on the way to active, from the kept status;
   // their tree ports start there.
   if (!mstSm->cistSm() && smRunMode_ == smRunModeSwitchover) {
      STP_PROTO_TRACE(2, "ProtoSm::doRunMstPort ", bridge, " port ", portName,
                      " no cist yet, tree port left to active");
      return;
   }
   STP_PROTO_ASSERT(mstSm->cistSm() != 0);
   STP_PROTO_ASSERT_AS(mstSm->cistSm()->mstiPortSm(portName) == 0,
                       "mstSm->cistSm()->mstiPortSm( name ) == 0");
   doRunMstiPort(stpiName, mstiName, portName, entries, mstSm, stpiStatus);
   STP_PROTO_TRACE(2, "ProtoSm::doRunMstPort ", bridge, " port ", portName, " complete");
}

Kiv::Ptr<MstPortSm> doRunMstPortInternal(ProtocolSm* sm, const Kiv::String8& stpiName,
                                         const Kiv::String8& mstiName, const Kiv::String8& name,
                                         bool stableInit) {
   Kiv::Ptr<Status> status = sm->status();
   return doRunMstPortInternal(
       sm, stpiName, mstiName, name, stableInit, sm->portStartEntries(stpiName, name),
       status ? status->stpiStatus(stpiName) : nullptr, sm->mstSm(stpiName));
}

Kiv::Ptr<MstPortSm> doRunMstPortInternal(ProtocolSm* sm, const Kiv::String8& stpiName,
                                         const Kiv::String8& mstiName, const Kiv::String8& name,
                                         bool stableInit, const PortStartEntries& entries,
                                         const Kiv::Ptr<StpiStatus>& stpiStatus,
                                         const Kiv::Ptr<MstSm>& mstSm) {
   STP_PROTO_TRACE(8, "doRunMstPortInternal", "(stpiName=", stpiName, ",mstiName=", mstiName,
                   ",name=", name, ")");
   STP_PROTO_ASSERT(mstSm != 0);
   STP_PROTO_ASSERT_AS(mstSm->mstPortSm(name) == 0, "mstSm->mstPortSm( name ) == 0");
   const Kiv::String8 bridge = bridgeOf(sm);
   const Kiv::Ptr<const Config>& config = entries.config;
   Kiv::Ptr<Status> status = sm->status();
   // Configuration and published status come in any order in standby; a missing entity
   // there means the port waits. In the other modes the port's start checked them.
   auto missing = [&](const char* what) -> Kiv::Ptr<MstPortSm> {
      STP_PROTO_TRACE(7, what);
      STP_PROTO_ASSERT_AS(sm->smRunMode() == smRunModeStandby,
                          "sm->smRunMode() == SmRunMode::smRunModeStandby_");
      return nullptr;
   };
   const Kiv::Ptr<const PortConfig>& portConfig = entries.portConfig;
   if (!portConfig) return missing("PortConfig is NULL");
   STP_PROTO_ASSERT(entries.stpiConfig != 0);
   const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig = entries.stpiPortConfig;
   if (!stpiPortConfig) return missing("stpiPortConfig is NULL");
   if (!stpiStatus) return missing("StpiStatus is NULL ");
   Kiv::Ptr<StpiPortStatus> portStatus = stpiStatus->stpiPortStatus(name);
   if (!portStatus) return missing("StpiPortStatus is NULL");
   // A VLAN of none cannot carry PVST BPDUs: the port is attached untagged at most.
   const Bridging::VlanIdOrNone vlanId = stpiPortConfig->vlanId();
   if (stpiPortConfig->usePvstBpdus() && vlanId.isNone()) {
      STP_PROTO_TRACE(3, "doRunMstPortInternal: ", name, " uses pvst bpdus without a vlan");
   }

   // createPortSm
   Kiv::Ptr<Interface::EthDevPamCollection> pamColl = sm->pamColl();
   Kiv::Ptr<Weln::Pam> pam = pamColl ? pamColl->intfPam(Weln::IntfId(name)) : nullptr;
   if (pam) STP_PROTO_TRACE(7, "Setting the Pam for PortSm ", bridge, " ", name);
   else STP_PROTO_TRACE(7, "No pam for PortSm ", bridge, " ", name);
   STP_PROTO_TRACE(7, "Creating the PortSm for ", bridge, " ", name);
   Kiv::Ptr<PortSm> portSm =
       sm->portSmIs(nullptr, sm->smRunMode(), sm->timerWheel(), name, config, status, portConfig,
                    sm->bpduguardCause(), sm->portchannelguardCause());
   pamStpEnabledIs(pam, true);
   portSm->pamIs(pam);

   Kiv::Ptr<const Brel::TimerWheel> wheel = sm->timerWheel();
   Kiv::Ptr<MstPortSm> port =
       mstSm->mstPortSmIs(nullptr, name, sm->smRunMode(), portConfig, portStatus, portSm.ptr(),
                          vlanId, stpiPortConfig, wheel, wheel, wheel, wheel, wheel, stableInit);
   registerPortMachine(*portSm, port, *stpiPortConfig);
   return port;
}

namespace {

// Whether any port machine of any instance set still points at the interface machine,
// attached or not: the interface machine must outlive every such pointer.
bool portSmReferenced(const ProtocolSm* sm, const PortSm* portSm) {
   if (portSm->untaggedIeeeMstPortSm() || portSm->untaggedPvstMstPortSm() ||
       portSm->mstPortSms() != 0) {
      return true;
   }
   for (auto it = sm->mstSmIterator(); it; ++it) {
      Kiv::Ptr<MstPortSm> port = it.value()->mstPortSm(portSm->name());
      if (port && port->portSm() == portSm) return true;
   }
   return false;
}

} // namespace

void ProtocolSm::doShutdownMstPort(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                                   const Kiv::String8& portName) {
   STP_PROTO_TRACE(
       8, "void Stp::ProtocolSm::doShutdownMstPort(Kiv::String, Kiv::String, Kiv::String)");
   const Kiv::String8 bridge = bridgeOf(this);
   STP_PROTO_TRACE(2, "ProtoSm::doShutdownMstPort ", bridge, " stpi ", stpiName, " port ",
                   portName);
   Kiv::Ptr<MstSm> mstSm = this->mstSm(stpiName);
   STP_PROTO_ASSERT(mstSm != 0);
   Kiv::Ptr<MstPortSm> mstPortSm = mstSm->mstPortSm(portName);
   STP_PROTO_ASSERT(mstPortSm != 0);
   if (smRunMode_ == smRunModeActive) {
      if (mstiPortSmRunning(ProtocolSm::Ptr(this), stpiName, mstiName, portName)) {
         doShutdownMstiPort(stpiName, mstiName, portName);
      }
      // Tree ports still on the port hold a plain pointer to its machine: they stop too.
      doDetachMstiPortSms(stpiName, portName);
      unstableGenIdInc(1);
      // delPortStatus
      Kiv::Ptr<StpiStatus> stpiStatus = status()->stpiStatus(stpiName);
      if (stpiStatus && stpiStatus->stpiPortStatus(portName)) {
         STP_PROTO_TRACE(9, "Deleting StpiPortStatus for PortConfig ", bridge, " ", portName);
         stpiStatus->stpiPortStatusDel(portName);
      } else {
         STP_PROTO_TRACE(9, "StpiPortStatus ", portName, " does not exist.");
      }
   }
   if (smRunMode_ != smRunModeActive) doDetachMstiPortSms(stpiName, portName);
   mstSm->mstPortSmDel(portName);
   if (smRunMode_ == smRunModeActive) mstSm->doPostMstPortSmDeleteTasks();

   Kiv::Ptr<PortSm> portSm = this->portSm(portName);
   if (!portSm) {
      STP_PROTO_TRACE(3, "ProtoSm::doShutdownMstPort ", bridge, " port ", portName,
                      " has no PortSm");
      return;
   }
   unregisterPortMachine(*portSm, mstPortSm.ptr());
   mstPortSm = nullptr;
   if (portSmReferenced(this, portSm.ptr())) return;

   // delPortSm
   STP_PROTO_TRACE(7, "Deleting the PortSm for ", bridge, " ", portName);
   if (!this->portSm(portName)) return;
   if (smRunMode_ == smRunModeActive) status()->vlanMembershipDesiredDel(Weln::IntfId(portName));
   pamStpEnabledIs(portSm->pam(), false);
   portSmDel(portName);
}

// Takes every tree-port machine of the port out of its tree machine and of the port
// machine. In active mode the port's trees are stopped one by one before this; what is
// left (a port started in switchover, a stop that named another tree) is only detached.
void ProtocolSm::doDetachMstiPortSms(const Kiv::String8& stpiName, const Kiv::String8& portName) {
   Kiv::Ptr<MstSm> mstSm = this->mstSm(stpiName);
   Kiv::Ptr<MstPortSm> mstPortSm = mstSm ? mstSm->mstPortSm(portName) : nullptr;
   if (!mstPortSm) return;
   for (auto it = mstSm->mstiSmIterator(); it; ++it) {
      Kiv::Ptr<MstiSm> mstiSm = it.value();
      Kiv::Ptr<MstiPortSm> treePort = mstiSm->mstiPortSm(portName);
      if (!treePort || treePort->mstPortSm() != mstPortSm.ptr()) continue;
      STP_PROTO_TRACE(2, "ProtoSm::doShutdownMstPort: detaching msti ", it.key(), " on port ",
                      portName);
      if (smRunMode_ == smRunModeActive) {
         doShutdownMstiPort(stpiName, it.key(), portName);
         continue;
      }
      unregisterTreePort(*mstiSm, mstPortSm.ptr(), portName);
      doDeferMstiSmProcessing(mstiSm);
   }
}

// Tree-port run and shutdown.

namespace {

// The worst priority vector there is.
PriorityVector noInformationPriority() {
   const BridgeId worst(BridgePriority(BridgePriority::maxBridgePriority),
                        BridgeSystemId(BridgeSystemId::maxBridgeSystemId),
                        Weln::EthAddr::fromU64(0xFFFFFFFFFFFFull));
   const PathCost most(0xFFFFFFFFu);
   return PriorityVector(worst, most, worst, most, worst,
                         PortId(PortPriority(0xFF), PortNumber(PortNumber::maxPortNumber)));
}

Kiv::Ptr<MstiPortStatus> newMstiPortStatus(const Kiv::Ptr<MstiStatus>& mStatus,
                                           const Kiv::String8& portName, const Kiv::String8& bridge,
                                           U32 nonce) {
   if (Kiv::Ptr<MstiPortStatus> existing = mStatus->mstiPortStatus(portName)) {
      STP_PROTO_TRACE(9, "MstiPortStatus already exists.", portName);
      return existing;
   }
   STP_PROTO_TRACE(9, "Creating MstiPortStatus for MstiPortConfig ", bridge, " ", portName);
   Kiv::Ptr<MstiPortStatus> made = mStatus->mstiPortStatusIs(portName, nonce);
   // The port is enabled from its start on: its information is aged, so that role
   // selection makes it designated (802.1Q-2005 13.32, DISABLED to AGED). AGED also sets
   // reselect: without it a port joining a tree that already selected its roles waits,
   // roleless, for a BPDU from elsewhere to reselect the tree. And an aged port takes no
   // message before role selection updated it (AGED to UPDATE to CURRENT); until the
   // deferred processing runs its tree, a message that arrives is judged against the
   // port priority vector, which must then be one no message is worse than, not the
   // all-zero vector that beats every message and would drop it.
   if (made->infoIs() == MstiPortStatus::infoDisabled_) {
      made->infoIsIs(MstiPortStatus::infoAged_);
      made->portPriorityIs(noInformationPriority());
      mStatus->reselectIs(true);
   }
   return made;
}

Kiv::Ptr<MstiPortHw> newMstiPortHw(const Kiv::Ptr<MstiHw>& mHw, const Kiv::String8& portName,
                                   const Kiv::String8& bridge) {
   if (Kiv::Ptr<MstiPortHw> existing = mHw->mstiPortHw(portName)) {
      STP_PROTO_TRACE(9, "MstiPortHw already exists.");
      return existing;
   }
   STP_PROTO_TRACE(9, "Creating MstiPortHw for MstiPortConfig ", bridge, " ", portName);
   return mHw->mstiPortHwIs(portName);
}

} // namespace

void ProtocolSm::doRunMstiPort(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                               const Kiv::String8& portName) {
   doRunMstiPort(stpiName, mstiName, portName, portStartEntries(stpiName, portName),
                 this->mstSm(stpiName), status() ? status()->stpiStatus(stpiName) : nullptr);
}

void ProtocolSm::doRunMstiPort(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                               const Kiv::String8& portName, const PortStartEntries& entries,
                               const Kiv::Ptr<MstSm>& mstSm,
                               const Kiv::Ptr<StpiStatus>& stpiStatus) {
   STP_PROTO_TRACE(8, "void Stp::ProtocolSm::doRunMstiPort(Kiv::String, Kiv::String, Kiv::String)");
   const Kiv::String8 bridge = bridgeOf(this);
   STP_PROTO_TRACE(2, "ProtoSm::doRunMstiPort ", bridge, " stpi ", stpiName, " msti ", mstiName,
                   " port ", portName);
   // Configuration, status and the order they come in can take away what the start needs:
   // the tree port is refused, never half made.
   const char* why = nullptr;
   Kiv::Ptr<MstPortSm> mstPortSm = mstSm ? mstSm->mstPortSm(portName) : nullptr;
   Kiv::Ptr<MstiSm> mstiSm = mstSm ? mstSm->mstiSm(mstiName) : nullptr;
   const Kiv::Ptr<const Config>& cfg = entries.config;
   const Kiv::Ptr<const PortConfig>& pConfig = entries.portConfig;
   const Kiv::Ptr<const StpiConfig>& stpiConfig = entries.stpiConfig;
   const Kiv::Ptr<const StpiPortConfig>& stpiPortConfig = entries.stpiPortConfig;
   Kiv::Ptr<const MstiConfig> mConfig = stpiConfig ? stpiConfig->mstiConfig(mstiName) : nullptr;
   Kiv::Ptr<const MstiPortConfig> mstiPortConfig =
       mConfig ? mConfig->mstiPortConfig(portName) : nullptr;
   Kiv::Ptr<MstiStatus> mStatus = stpiStatus ? stpiStatus->mstiStatus(mstiName) : nullptr;
   Kiv::Ptr<MstiHw> mHw = hw_ ? hw_->mstiHw(mstiName) : nullptr;
   if (!mstSm || !mstiSm) why = "the tree does not run";
   else if (!mstPortSm) why = "the port does not run";
   else if (mstiSm->mstiPortSm(portName)) why = "the tree port runs already";
   else if (!pConfig) why = "PortConfig is NULL";
   else if (!stpiPortConfig) why = "stpiPortConfig is NULL";
   else if (!mstiPortConfig && !mstiSm->cist()) why = "mstiPortConfig is NULL";
   else if (!mStatus || !mHw) why = "the tree's status is gone";
   if (why) {
      STP_PROTO_TRACE(3, "ProtoSm::doRunMstiPort ", bridge, " ", stpiName, ":", mstiName, " port ",
                      portName, " refused: ", why);
      return;
   }

   const bool resumed = stableInit_ && mStatus->mstiPortStatus(portName);
   if (!resumed) unstableGenIdInc(1);
   Kiv::Ptr<StpiPortStatus> portStatus = newPortStatus(stpiStatus, portName, bridge);
   const U32 nonce = mstiPortConfig ? mstiPortConfig->enabledNonce() : 0;
   Kiv::Ptr<MstiPortStatus> portMsti = newMstiPortStatus(mStatus, portName, bridge, nonce);
   Kiv::Ptr<MstiPortHw> portHw = newMstiPortHw(mHw, portName, bridge);
   Kiv::Ptr<MstiPortInfo> info =
       newMstiPortInfo(this, stpiName, mstiName, portName, true, portMsti, mstPortSm.ptr());
   Kiv::Ptr<FdbFlushIn> flush = mstiSm->fdbFlushInCollection()->fdbFlushInIs(portName);
   Kiv::Ptr<const Brel::TimerWheel> wheel = timerWheel();
   Kiv::Ptr<MstiPortSm> treePort =
       mstiSm->mstiPortSmIs(nullptr, portName, cfg, pConfig, stpiPortConfig, portStatus,
                            mstiPortConfig, portMsti, flush, portHw, info, mstPortSm.ptr(), wheel,
                            wheel, timerWheel(), wheel, wheel, wheel, wheel, resumed);
   registerTreePort(*mstPortSm, *mstiSm, treePort);
   if (!stableInit_) {
      treePort->doSetOutOfDate();
      doDeferMstiSmProcessing(mstiSm);
   }
   logTreePort(interfaceAddLog, this, *mstiSm, portName);
   STP_PROTO_TRACE(2, "ProtoSm::doRunMstiPort ", bridge, " msti ", mstiName, " port ", portName,
                   " complete");
}

void updateMstiPortInfo(ProtocolSm* sm, const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                        const Kiv::String8& portName, bool create) {
   Kiv::Ptr<MstInfo> mstInfo = sm->mstInfo(stpiName);
   Kiv::Ptr<MstiInfo> mstiInfo = mstInfo ? mstInfo->mstiInfo(mstiName) : nullptr;
   if (!mstiInfo) return;
   Kiv::Ptr<MstiPortInfo> info = mstiInfo->mstiPortInfo(portName);
   Kiv::Ptr<MstiStatus> mStatus = mstiInfo->msti();
   Kiv::Ptr<MstiPortStatus> portStatus = mStatus ? mStatus->mstiPortStatus(portName) : nullptr;
   Kiv::Ptr<StpiStatusSm> stpiSm = sm->stpiStatusSm(stpiName);
   Kiv::Ptr<MstiStatusSm> mstiSm = stpiSm ? stpiSm->mstiStatusSm(mstiName) : nullptr;
   if (!portStatus || !mstiSm) return;
   if (create && !info) mstiSm->handleMstiPortStatusCreate(portStatus);
   else if (!create && info) mstiSm->handleMstiPortStatusDelete(portName);
}

void ProtocolSm::doShutdownMstiPort(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                                    const Kiv::String8& portName) {
   STP_PROTO_TRACE(
       8, "void Stp::ProtocolSm::doShutdownMstiPort(Kiv::String, Kiv::String, Kiv::String)");
   const Kiv::String8 bridge = bridgeOf(this);
   STP_PROTO_TRACE(2, "ProtoSm::doShutdownMstiPort ", bridge, " stpi ", stpiName, " msti ",
                   mstiName, " port ", portName);
   // The stop goes on without the port's configuration, which may have gone first.
   Kiv::Ptr<MstSm> mstSm = this->mstSm(stpiName);
   Kiv::Ptr<MstiSm> mstiSm = mstSm ? mstSm->mstiSm(mstiName) : nullptr;
   if (!mstiSm || !mstiSm->mstiPortSm(portName)) {
      STP_PROTO_TRACE(3, "ProtoSm::doShutdownMstiPort ", bridge, " ", stpiName, ":", mstiName,
                      " port ", portName, " does not run");
      return;
   }
   Kiv::Ptr<MstPortSm> mstPortSm = mstSm->mstPortSm(portName);
   Kiv::Ptr<StpiStatus> stpiStatus = status()->stpiStatus(stpiName);
   unstableGenIdInc(1);

   // delMstiPortStatus
   Kiv::Ptr<MstiStatus> mStatus = stpiStatus ? stpiStatus->mstiStatus(mstiName) : nullptr;
   if (!mStatus) {
      STP_PROTO_TRACE(9, "MstiStatus does not exist.");
   } else if (!mStatus->mstiPortStatus(portName)) {
      STP_PROTO_TRACE(9, "MstiPortStatus ", portName, " does not exist.");
   } else {
      STP_PROTO_TRACE(9, "Deleting MstiPortStatus for MstiPortConfig ", bridge, " ", portName);
      mStatus->mstiPortStatusDel(portName);
   }
   delMstiPortHw(hw_, mstiName, portName, bridge);

   unregisterTreePort(*mstiSm, mstPortSm.ptr(), portName);
   mstiSm->fdbFlushInCollection()->fdbFlushInDel(portName);
   // The status follower may have taken the mirror with the tree port's status.
   Kiv::Ptr<MstInfo> mstInfo = this->mstInfo(stpiName);
   Kiv::Ptr<MstiInfo> mstiInfo = mstInfo ? mstInfo->mstiInfo(mstiName) : nullptr;
   if (mstiInfo && mstiInfo->mstiPortInfo(portName)) {
      delMstiPortInfo(this, stpiName, mstiName, portName);
   }
   mstiSm->msti()->reselectIs(true);
   // A stop is a failure to act on (its link went down): the tree runs on the loop's next
   // turn, once the port is gone, not after the delay that gathers tree-port starts.
   mstiSm->epochIncNextTurn();
   logTreePort(interfaceDelLog, this, *mstiSm, portName);
}

// Deferred tree processing.

void ProtocolSm::doDeferMstiSmProcessing(const Kiv::Ptr<MstiSm>& mstiSm) {
   if (!mstiSm) return;
   mstiSmProcessIs(mstiSm->name(), mstiSm);
   if (mstiSmProcessWhileState_ == timerRunning) return;
   // A tree queued before the first entry into active mode still gets its timer.
   if (!kivMstiSmProcessWhile_) mstiSmProcessWhileIs(timerWheel());
   mstiSmProcessLastBatch_ = -1;
   doSetTimer(mstiSmProcessWhileId, mstiSmProcessDelay_);
}

void ProtocolSm::handleMstiSmProcessWhile() {
   if (!initialized_) return;
   mstiSmProcessWhileState_ = timerExpired;
   // An empty bookmark starts at the first entry, as one that names no entry left.
   auto it = mstiSmProcessBookmark_.empty() ? mstiSmProcess_.iterator()
                                            : mstiSmProcess_.iteratorAt(mstiSmProcessBookmark_);
   if (!it) {
      mstiSmProcessBookmark_ = Kiv::String8();
      it = mstiSmProcess_.iterator();
   }
   // The timer wheel rounds the batch delay up to its tick, so an expiry runs as many
   // batches as the delay fits into the time since the last one: trees start at the pace
   // the batch and its delay set, not at one batch per tick.
   const Kiv::Seconds now = Kiv::now();
   size_t batches = 1;
   if (mstiSmProcessLastBatch_ >= 0 && mstiSmProcessBatchDelay_ > 0) {
      double due = std::floor((now - mstiSmProcessLastBatch_) / mstiSmProcessBatchDelay_ + 1e-6);
      if (due > 1) {
         batches = due < double(mstiSmProcess_.size()) ? size_t(due) : mstiSmProcess_.size();
      }
   }
   const size_t limit = batches * mstiSmProcessBatch_;
   size_t count = 0;
   bool batchFull = false;
   while (it) {
      Kiv::Ptr<MstiSm> tree = it.value();
      const Kiv::String8 key = it.key();
      tree->epochInc(1);
      mstiSmProcess_.remove(key);
      ++it;
      if (++count == limit) {
         batchFull = true;
         break;
      }
   }
   if (mstiSmProcess_.size() == 0) {
      mstiSmProcessBookmark_ = Kiv::String8();
      mstiSmProcessLastBatch_ = -1;
      return;
   }
   mstiSmProcessBookmark_ = batchFull && it ? it.key() : Kiv::String8();
   mstiSmProcessLastBatch_ = now;
   doSetTimer(mstiSmProcessWhileId, mstiSmProcessBatchDelay_);
}

} // namespace Stp
