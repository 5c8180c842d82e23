// The protocol supervisor's instance lifecycle: which protocol family runs (the MSTP
// instance set first, else the enabled PVST instance sets), the bring-up and shutdown of
// instance sets and trees with their status, hardware-feedback and mirror objects, the
// per-port mirrors, the bridge-wide reactions to version, MST-PVST border and
// port-channel guard, and the binding of the interfaces' packet access.
#include <limits>
#include <vector>

#include "kiv/EntityHelpers.h"
#include "model/InstanceNames.h"
#include "supervisor/StpProtocolSmInternal.h"
#include "weln/EthDevPam.h"

namespace Stp {

namespace {

const char* onOff(bool enabled) { return enabled ? " enabled" : " disabled"; }
const char* nullText(const void* p) { return p ? "not null" : "null"; }

// Used for trace text, so a supervisor without a configuration gives an empty name here instead of
// making each caller test for it.
Kiv::String8 bridgeNameOf(const ProtocolSm* sm) {
   Kiv::Ptr<const Config> config = sm->config();
   return config ? config->bridgeName() : Kiv::String8();
}

} // namespace

// Bridge-wide configuration.

void ProtocolSm::handleVersion() {
   // A standby supervisor publishes nothing here: run mode, version and border state are written
   // only after initialization and outside standby.
   if (!initialized_ || smRunMode_ == smRunModeStandby) return;
   STP_PROTO_TRACE_ENTRY();
   Kiv::Ptr<const Config> cfg = config();
   Kiv::Ptr<Status> s = status();
   if (!cfg || !s || !protoStatus_) return;
   const int version = int(cfg->version());
   // The three spanning tree versions of the MST family share one published mode, PVST has its
   // own, and any other value leaves the mode at none. This only reports the mode;
   // protocolRunMode_, which decides what really runs, is moved by doMstiConfigEnabled.
   ProtoStatus::RunMode runMode = ProtoStatus::runModeNone_;
   if (version == stpVersion_ || version == rstpVersion_ || version == mstpVersion_) {
      runMode = ProtoStatus::runModeMstp_;
   } else if (version == pvstVersion_) {
      runMode = ProtoStatus::runModePvst_;
   }
   protoStatus_->runModeIs(runMode);
   // The status version has to be written before the border is evaluated, because
   // evalMstPvstBorderEffective compares the version in the status and not the one in the
   // configuration.
   s->versionIs(cfg->version());
   evalMstPvstBorderEffective();
}

// Works on the difference between the wanted and the published state. With version MSTP and the
// border configured, the first call raises the generation once and sets the flag; a second call
// finds the flag already set and changes nothing. Changing the version away from MSTP clears it
// with one more raise, even if the border stays configured.
void ProtocolSm::evalMstPvstBorderEffective() {
   if (!initialized_ || smRunMode_ == smRunModeStandby) return;
   STP_PROTO_TRACE_ENTRY();
   Kiv::Ptr<const Config> cfg = config();
   Kiv::Ptr<Status> s = status();
   if (!cfg || !s) return;
   const bool effective = s->version() == mstpVersion_ && cfg->mstPvstBorder();
   if (effective && !s->mstPvstBorderEffective()) {
      unstableGenIdInc(1);
      s->mstPvstBorderEffectiveIs(true);
      STP_PROTO_TRACE(8, "set mstPvstBorderEffective");
   } else if (!effective && s->mstPvstBorderEffective()) {
      unstableGenIdInc(1);
      s->mstPvstBorderEffectiveIs(false);
      STP_PROTO_TRACE(8, "reset mstPvstBorderEffective");
   }
}

// Only the switch to disabled has work to do here: an enabled guard returns early, and a disabled
// one drops what the guard's cause holds for the interfaces. The mode test stands before the
// assertion, so a supervisor that is not active may be called before it is initialized.
void ProtocolSm::handlePortChannelGuardEnabled() {
   if (smRunMode_ != smRunModeActive) return;
   STP_PROTO_ASSERT(initialized());
   STP_PROTO_TRACE(9, "ProtococlSm::handlePortChannelGuardEnabled");
   Kiv::Ptr<const Config> cfg = config();
   if (!cfg || cfg->portChannelGuardEnabled()) return;
   if (portchannelguardCause_) portchannelguardCause_->intfStatusDelAll();
}

// Which protocol family runs.

void ProtocolSm::doRefuseMstiConfig(const Kiv::Ptr<const MstiConfig>& mstiConfig, const char* why) {
   // Refusing is only a trace. The callers return right after it, so the run mode and the records
   // of enabled trees stay as they were.
   STP_PROTO_TRACE(3, "ProtoSm::handleMstiConfigEnabled: refusing ", mstiConfig->name(),
                   " instance ", mstiConfig->instanceId(), ": ", why);
}

// Reports for a tree pass through here or through handleMstiConfigRemoved into the same worker;
// the enabled state is read from the entity at the time of the call.
void ProtocolSm::handleMstiConfigEnabled(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                         const Kiv::Ptr<const MstiConfig>& mstiConfig) {
   STP_PROTO_TRACE_ENTRY();
   if (!initialized_) return;
   doMstiConfigEnabled(stpiConfig, mstiConfig, mstiConfig->enabled(), false);
}

// A removal is worked off as a disable, whatever the entity's own enabled flag still says. The
// extra flag matters for the CIST alone, whose machine must let go of the entity.
void ProtocolSm::handleMstiConfigRemoved(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                         const Kiv::Ptr<const MstiConfig>& mstiConfig) {
   STP_PROTO_TRACE_ENTRY();
   if (!initialized_) return;
   doMstiConfigEnabled(stpiConfig, mstiConfig, false, true);
}

// Moves protocolRunMode_ between none, MSTP and PVST, with MST taking precedence. PVST sets are
// recorded in enabledPvsti_ even while MSTP runs. Example: two PVST sets run and the CIST is
// enabled; both stop, but stay recorded, and MSTP starts. When the last MST tree is disabled, MSTP
// stops, both recorded sets start again and the mode returns to PVST.
void ProtocolSm::doMstiConfigEnabled(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                                     const Kiv::Ptr<const MstiConfig>& mstiConfig, bool enabled,
                                     bool removed) {
   const Kiv::String8 stpiName = stpiConfig->name();
   const Kiv::String8 mstiName = mstiConfig->name();
   STP_PROTO_TRACE(2, "ProtoSm::handleMstiConfigEnabled: ", stpiName, " ", mstiName,
                   onOff(enabled));

   if (stpiName == mstStpiName) {
      const bool cist = mstiName == cistInstanceName;
      // A tree whose name and instance id disagree would build a status under one id
      // and find it under another.
      if (cist ? mstiConfig->instanceId() != cistInstanceId
               : !mstInstanceNameMatches(mstiName, mstiConfig->instanceId())) {
         // The check covers disable reports as well as enable reports, so nothing below it has to
         // handle a tree whose name and id differ.
         doRefuseMstiConfig(mstiConfig, "name and instance id disagree");
         return;
      }
      if (enabled) {
         // A repeated report for a running tree (its follower was made again) is done.
         if (!cist && protocolRunMode_ == protocolRunModeMstp &&
             enabledMstiConfig(mstiName) == mstiConfig) {
            // The configuration entity itself is compared, not its name, so one made again under
            // the same name goes through the start path. The CIST is left out of this shortcut
            // because each enable report binds its configuration again below.
            return;
         }
         // The two families never run together: the PVST branch asserts that no PVST set runs
         // while the mode is MSTP. Going through none lets the next test start MSTP in the same
         // call.
         if (protocolRunMode_ == protocolRunModePvst) {
            doShutdownAllPvsti();
            protocolRunMode_ = protocolRunModeNone;
         }
         if (protocolRunMode_ == protocolRunModeNone) {
            STP_PROTO_TRACE(2, "ProtoSm::handleMstiConfigEnabled: starting mstp");
            // This also builds the CIST tree in active mode, whichever MST tree was enabled first.
            // Enabling another tree therefore starts the CIST while cistMstiConfigEnabled_ is
            // still false.
            doRunMstp(stpiName);
            protocolRunMode_ = protocolRunModeMstp;
         }
         STP_PROTO_ASSERT_AS(protocolRunMode_ == protocolRunModeMstp,
                             "protocolRunMode() == protocolRunModeMstp_");
         // The CIST tree exists already from doRunMstp, so enabling it means setting the flag,
         // binding the configuration and starting its ports. It is not entered in the enabled tree
         // records, which hold the other trees.
         if (cist) {
            cistMstiConfigEnabled_ = true;
            maybeUpdateCistMstiConfig(this, stpiConfig, mstiConfig);
            doRunEnabledMstiPorts(stpiName, mstiName);
            return;
         }
         // The tree is built before it is recorded and before its ports are started. The last
         // argument is false because the common tree of the MST set is the CIST.
         doRunMsti(stpiName, mstiName, mstiConfig->instanceId(), false);
         enabledMstiConfigIs(mstiName, mstiConfig);
         doRunEnabledMstiPorts(stpiName, mstiName);
         return;
      }
      // With MSTP not running there is no tree to stop, and the assertion holds that no tree was
      // left recorded as enabled.
      if (protocolRunMode_ != protocolRunModeMstp) {
         STP_PROTO_TRACE(2, "ProtoSm::handleMstiConfigEnabled: ", mstiName,
                         " disabled, mstp not running");
         STP_PROTO_ASSERT_AS(enabledMstiConfig(mstiName) == 0,
                             "enabledMstiConfig( mstiName ) == 0");
         return;
      }
      if (cist) {
         // Disabling the CIST does not stop its tree, since the other MST trees run in the same
         // set. It loses its flag here and goes with the whole set in doShutdownMstp.
         cistMstiConfigEnabled_ = false;
         // A removed entity is not bound to the CIST machine any more.
         maybeUpdateCistMstiConfig(this, stpiConfig, removed ? nullptr : mstiConfig);
      } else if (!enabledMstiConfig(mstiName)) {
         // Leaving here also skips the test for the last tree below, so a disable report for a
         // tree that never ran cannot stop MSTP.
         STP_PROTO_TRACE(2, "ProtoSm::handleMstiConfigEnabled: msti ", mstiName,
                         " was not previously enabled, skipping");
         return;
      } else {
         doShutdownMsti(stpiName, mstiName);
         enabledMstiConfigDel(mstiName);
      }
      // MSTP stays up while either source says so. With the CIST and one more tree enabled,
      // disabling the CIST leaves a count of 1 and MSTP runs on; disabling the other tree then
      // gives 0 with the flag false, and the set is shut down.
      if (enabledMstiConfigs() != 0 || cistMstiConfigEnabled_) {
         STP_PROTO_TRACE(2, "ProtoSm::handleMstiConfigEnabled: still remaining msti");
         // Ports that took part only through the stopped tree may now have nothing left to run
         // for.
         doShutdownIdleMstPorts(stpiName);
         return;
      }
      STP_PROTO_TRACE(2, "ProtoSm::handleMstiConfigEnabled: shutting down mstp");
      doShutdownMstp(stpiName);
      // The mode becomes PVST only if a recorded set really came up. With no PVST set enabled it
      // stays none, and the next enable report starts from there.
      protocolRunMode_ = protocolRunModeNone;
      doRunAllPvsti();
      if (runningPvstis() != 0) protocolRunMode_ = protocolRunModePvst;
      // The PVST sets come back with their ports.
      for (auto it = runningPvsti_.iterator(); it; ++it) doRunEnabledMstiPorts(it.key(), it.key());
      return;
   }

   // A set that is neither the MST one nor named as a PVST one is ignored without a trace.
   if (!isPvstInstanceName(stpiName)) return;
   // A PVST set has exactly one tree, and it carries the name of the set. Any other tree
   // configured inside it is ignored.
   if (mstiName != stpiName) {
      STP_PROTO_TRACE(2, "ProtocolSm::handleMstiConfigEnabled ", bridgeNameOf(this),
                      " ignoring bad pvst msti");
      return;
   }
   // The name is configuration text: it is read strictly here, before anything is
   // recorded or built, so that a bad one never reaches the parse invariant.
   const Bridging::VlanIdOrNone vlanId = pvstInstanceVlanId(stpiName);
   if (vlanId.isNone()) {
      STP_PROTO_TRACE(3, "ProtoSm::handleMstiConfigEnabled: ", stpiName,
                      " is no pvst instance name, ignoring");
      return;
   }
   // The instance id of a PVST tree is its VLAN id. A name that reads as VLAN 10 with instance id
   // 20 is refused, because doRunPvsti builds the tree under the id taken from the name.
   if (mstiConfig->instanceId() != vlanId.value()) {
      doRefuseMstiConfig(mstiConfig, "name and instance id disagree");
      return;
   }
   if (enabled) {
      // Recorded before the run mode is looked at: while MSTP runs this record is the only effect,
      // and doRunAllPvsti reads it when MSTP stops.
      enabledPvstiIs(stpiName, true);
      if (protocolRunMode_ == protocolRunModeMstp) {
         STP_PROTO_TRACE(2, "ProtoSm::handleMstiConfigEnabled: mode is mstp, returning");
         STP_PROTO_ASSERT(runningPvstis() == 0);
         return;
      }
      // The first PVST set to be enabled switches the mode; later sets find it already at PVST.
      if (protocolRunMode_ == protocolRunModeNone) {
         STP_PROTO_ASSERT(runningPvstis() == 0);
         protocolRunMode_ = protocolRunModePvst;
      }
      STP_PROTO_ASSERT_AS(protocolRunMode_ == protocolRunModePvst,
                          "protocolRunMode() == protocolRunModePvst_");
      // A repeated report for a running instance set is done.
      if (runningPvsti(stpiName)) return;
      STP_PROTO_TRACE(2, "ProtoSm::handleMstiConfigEnabled: starting pvst instance ", stpiName);
      doRunPvsti(stpiName);
      // The running record is set after the set is built and before its ports start. It is what
      // makes a repeated report return early above.
      runningPvstiIs(stpiName, true);
      doRunEnabledMstiPorts(stpiName, stpiName);
      return;
   }
   // The record goes even while MSTP runs; otherwise doRunAllPvsti would start a disabled set once
   // MSTP stops.
   enabledPvstiDel(stpiName);
   if (protocolRunMode_ != protocolRunModePvst) {
      STP_PROTO_TRACE(2, "ProtoSm::handleMstiConfigEnabled: mode is not pvst, returning");
      STP_PROTO_ASSERT(runningPvstis() == 0);
      return;
   }
   if (!runningPvsti(stpiName)) {
      STP_PROTO_TRACE(2, "ProtoSm::handleMstiConfigEnabled: pvsti not running");
      return;
   }
   STP_PROTO_TRACE(2, "ProtoSm::handleMstiConfigEnabled: stopping pvst instance ", stpiName);
   doShutdownPvsti(stpiName);
   runningPvstiDel(stpiName);
   // Stopping the last set returns the mode to none, the state from which either family can be
   // started.
   if (runningPvstis() == 0) protocolRunMode_ = protocolRunModeNone;
}

// Instance sets.

void ProtocolSm::doRunMstp(const Kiv::String8& stpiName) {
   STP_PROTO_TRACE_ENTRY();
   STP_PROTO_ASSERT_AS(mstSm(stpiName) == 0, "mstSm( stpiName ) == 0");
   STP_PROTO_TRACE(2, "ProtoSm::doRunMstp: starting up mstp and the cist");
   Kiv::Ptr<Status> s = status();
   // Whether a status was kept must be decided before stpiStatusIs below, since after that call
   // the status is there in active mode in any case. A status found outside a stable init does not
   // count as kept.
   const bool kept = stableInit_ && s && s->stpiStatus(stpiName);
   if (smRunMode_ == smRunModeActive) s->stpiStatusIs(stpiName);
   // The mirror root and the bridge machine come before the tree, because doRunMsti looks both up
   // by the set name and asserts that they exist.
   mstInfoIs(stpiName, config(), s, this);
   mstSmIs(nullptr, stpiName, smRunMode_, config(), s, this, timerWheel(), kept);
   doRunMsti(stpiName, cistInstanceName, cistInstanceId, true);
   handleStpiStatus(stpiName);
   STP_PROTO_TRACE(2, "ProtoSm::doRunMstp:  mstp and cist startup complete");
}

void ProtocolSm::doRunPvsti(const Kiv::String8& stpiName) {
   STP_PROTO_TRACE_ENTRY();
   STP_PROTO_ASSERT_AS(!mstSm(stpiName), "!mstSm( stpiName )");
   STP_PROTO_TRACE(2, "ProtoSm::doRunPvsti: starting up mstp and the cist for ", stpiName);
   Kiv::Ptr<Status> s = status();
   // Taken before the status is created, for the same reason as in doRunMstp.
   const bool kept = stableInit_ && s && s->stpiStatus(stpiName);
   if (smRunMode_ == smRunModeActive) s->stpiStatusIs(stpiName);
   mstInfoIs(stpiName, config(), s, this);
   mstSmIs(nullptr, stpiName, smRunMode_, config(), s, this, timerWheel(), kept);
   // The conversion relies on a valid name. doMstiConfigEnabled reads the name strictly before
   // recording it, so the names that doRunAllPvsti takes from enabledPvsti_ hold to this too.
   const Bridging::VlanId vlanId = pvstInstanceNameToVlanId(stpiName);
   // The set name serves as the tree name, and the tree is marked as the common one, as the CIST
   // is in the MST set. For VLAN 10 the tree gets instance id 10.
   doRunMsti(stpiName, stpiName, vlanId.value(), true);
   handleStpiStatus(stpiName);
   STP_PROTO_TRACE(2, "ProtoSm::doRunPvsti:  mstp and cist startup complete");
}

// Expects that no PVST set runs, as doRunPvsti asserts that the set has no bridge machine yet.
// Setting the run mode and starting the ports is left to the caller.
void ProtocolSm::doRunAllPvsti() {
   STP_PROTO_TRACE_ENTRY();
   STP_PROTO_TRACE(2, "ProtoSm::doRunAllPvsti: bringing up all pvst instances");
   for (auto it = enabledPvsti_.iterator(); it; ++it) {
      const Kiv::String8 name = it.key();
      STP_PROTO_TRACE(2, "ProtoSm::doRunAllPvsti: bringing up ", name);
      doRunPvsti(name);
      runningPvstiIs(name, true);
   }
   STP_PROTO_ASSERT(runningPvstis() == enabledPvstis());
}

// The status follower of an instance set goes before its mirror root in every mode but
// active, where the removal of the status entity takes it.
void ProtocolSm::doShutdownMstp(const Kiv::String8& stpiName) {
   STP_PROTO_TRACE_ENTRY();
   Kiv::Ptr<MstSm> mstSm = this->mstSm(stpiName);
   if (!mstSm) {
      STP_PROTO_TRACE(3, "ProtoSm::doShutdownMstp: ", stpiName, " does not run");
      return;
   }
   if (smRunMode_ != smRunModeActive && stpiStatusSm(stpiName)) {
      STP_PROTO_TRACE(7, "Deleting StpiStatusSm for StpiStatus ", stpiName);
      stpiStatusSmDel(stpiName);
   }
   STP_PROTO_TRACE(2, "ProtoSm::doShutdownMstp: stopping mstp and the cist ", "mode: ", smRunMode_);
   // Ports and trees are taken down while the bridge machine, the mirror root and the set's status
   // can still be found by name, since the teardown of each tree looks them up.
   doShutdownInstanceSet(stpiName, cistInstanceName);
   mstSm = nullptr;
   mstSmDel(stpiName);
   mstInfoDel(stpiName);
   // The port machines still left go at once, as no other set runs beside the MST one.
   // doShutdownPvsti does not do this, because other PVST sets may still use their port machines.
   doDeletePortSm();
   // The status entity is removed last, and only in active mode, matching doRunMstp, which creates
   // it only in that mode.
   if (smRunMode_ == smRunModeActive) status()->stpiStatusDel(stpiName);
   STP_PROTO_TRACE(2, "ProtoSm::doShutdownMstp: mstp and cist shutdown complete");
}

void ProtocolSm::doShutdownPvsti(const Kiv::String8& stpiName) {
   STP_PROTO_TRACE_ENTRY();
   Kiv::Ptr<MstSm> mstSm = this->mstSm(stpiName);
   if (!mstSm) {
      STP_PROTO_TRACE(3, "ProtoSm::doShutdownPvsti: ", stpiName, " does not run");
      return;
   }
   STP_PROTO_TRACE(2, "ProtoSm::doShutdownPvsti: stopping mstp and the cist ",
                   "in mode: ", smRunMode_);
   if (smRunMode_ != smRunModeActive && stpiStatusSm(stpiName)) {
      STP_PROTO_TRACE(7, "Deleting StpiStatusSm for StpiStatus ", stpiName);
      stpiStatusSmDel(stpiName);
   }
   // The single tree of a PVST set is its common tree, so the set name is passed for both.
   doShutdownInstanceSet(stpiName, stpiName);
   mstSm = nullptr;
   mstInfoDel(stpiName);
   mstSmDel(stpiName);
   if (smRunMode_ == smRunModeActive) status()->stpiStatusDel(stpiName);
   STP_PROTO_TRACE(2, "ProtoSm::doShutdownPvsti: mstp and cist shutdown complete");
}

// An instance set's port machines go before its trees, each out of its interface machine
// (an interface machine left with none goes too); then every tree, the common one last.
void ProtocolSm::doShutdownInstanceSet(const Kiv::String8& stpiName,
                                       const Kiv::String8& commonTree) {
   Kiv::Ptr<MstSm> mstSm = this->mstSm(stpiName);
   if (!mstSm) return;
   // The names are collected first because stopping a port changes the collection being walked.
   // The same is done for the trees below.
   std::vector<Kiv::String8> ports;
   for (auto it = mstSm->mstPortSmIterator(); it; ++it) ports.push_back(it.key());
   for (const Kiv::String8& port : ports) doShutdownMstPort(stpiName, commonTree, port);
   std::vector<Kiv::String8> trees;
   for (auto it = mstSm->mstiSmIterator(); it; ++it) {
      if (it.key() != commonTree) trees.push_back(it.key());
   }
   for (const Kiv::String8& tree : trees) {
      // The trees other than the common one are normally stopped by their own disable reports, so
      // one found here is worth a trace. In a PVST set this list is empty unless a foreign tree
      // got in.
      STP_PROTO_TRACE(3, "ProtoSm: ", stpiName, " stops with ", tree, " still running");
      doShutdownMsti(stpiName, tree);
   }
   doShutdownMsti(stpiName, commonTree);
}

// Leaves enabledPvsti_ as it is, so the same sets can be started again after MSTP, and leaves the
// run mode to the caller.
void ProtocolSm::doShutdownAllPvsti() {
   STP_PROTO_TRACE_ENTRY();
   STP_PROTO_TRACE(2, "ProtoSm::doShutdownAllPvsti: bringing down all pvst instances");
   for (auto it = runningPvsti_.iterator(); it; ++it) {
      // The name is copied because the entry it comes from is deleted at the end of the turn. The
      // loop relies on an iterator that survives the deletion of its current entry.
      const Kiv::String8 name = it.key();
      STP_PROTO_TRACE(2, "ProtoSm::doShutdownAllPvsti: bringing down ", name);
      doShutdownPvsti(name);
      runningPvstiDel(name);
   }
   STP_PROTO_ASSERT(runningPvstis() == 0);
}

// Trees.

Kiv::Ptr<MstiStatus> newMstiStatusForInstance(const Kiv::Ptr<StpiStatus>& stpiStatus,
                                              const Kiv::String8& mstiName, InstanceId instanceId) {
   // A status that exists already is taken over instead of replaced, which is how a tree resumes
   // on what was kept.
   if (Kiv::Ptr<MstiStatus> mStatus = stpiStatus->mstiStatus(mstiName)) {
      // An id cannot change under a kept name; the name and id checks in doMstiConfigEnabled are
      // there to keep this true.
      STP_PROTO_ASSERT(mStatus->instanceId() == instanceId);
      STP_PROTO_TRACE(7, "MstiStatus exists for MstiConfig ", mstiName, " ", instanceId);
      return mStatus;
   }
   STP_PROTO_TRACE(7, "Creating MstiStatus for MstiConfig ", mstiName, " ", instanceId);
   return stpiStatus->mstiStatusIs(mstiName, instanceId);
}

namespace {

// Takes over an existing hardware entry or makes one. The entries are found by the tree name
// alone, without the set name.
Kiv::Ptr<MstiHw> newMstiHwForInstance(const Kiv::Ptr<Hw>& hw, const Kiv::String8& mstiName) {
   if (Kiv::Ptr<MstiHw> mHw = hw->mstiHw(mstiName)) {
      STP_PROTO_TRACE(7, "MstiHw exists for MstiConfig ", mstiName);
      return mHw;
   }
   STP_PROTO_TRACE(7, "Creating MstiHw for MstiConfig ", mstiName);
   return hw->mstiHwIs(mstiName);
}

// Gives null when the configuration, the set or the tree is absent. doRunMsti binds the result to
// the tree, and doShutdownMsti compares it with what the tree was bound to.
Kiv::Ptr<const MstiConfig> configuredTree(const ProtocolSm* sm, const Kiv::String8& stpiName,
                                          const Kiv::String8& mstiName) {
   Kiv::Ptr<const Config> config = sm->config();
   Kiv::Ptr<const StpiConfig> stpiConfig = config ? config->stpiConfig(stpiName) : nullptr;
   return stpiConfig ? stpiConfig->mstiConfig(mstiName) : nullptr;
}

} // namespace

void ProtocolSm::doRunMsti(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                           InstanceId instanceId, bool cist) {
   // The other modes build no tree machine here; their mirrors come through handleMstiStatus
   // instead.
   if (smRunMode_ != smRunModeActive) return;
   STP_PROTO_TRACE(2, "ProtoSm::doRunMsti: starting up instance ", stpiName, " ", mstiName, " ",
                   instanceId, " ", cist ? "1" : "0");
   Kiv::Ptr<MstSm> mstSm = this->mstSm(stpiName);
   Kiv::Ptr<MstInfo> mstInfo = this->mstInfo(stpiName);
   Kiv::Ptr<StpiStatus> stpiStatus = status()->stpiStatus(stpiName);
   STP_PROTO_ASSERT(mstSm != 0);
   STP_PROTO_ASSERT(mstInfo != 0);
   STP_PROTO_ASSERT(stpiStatus != 0);
   // Must be read before the status is made just below, or each tree would look resumed during a
   // stable init. A resumed tree does not raise the generation, as nothing about it has changed.
   const bool resumed = stableInit_ && stpiStatus->mstiStatus(mstiName);
   if (!resumed) unstableGenIdInc(1);
   Kiv::Ptr<MstiStatus> mStatus = newMstiStatusForInstance(stpiStatus, mstiName, instanceId);
   Kiv::Ptr<MstiHw> mHw = newMstiHwForInstance(hw_, mstiName);
   Kiv::Ptr<const MstiConfig> mConfig = configuredTree(this, stpiName, mstiName);
   Kiv::Ptr<MstiSm> mstiSm =
       mstSm->mstiSmIs(nullptr, mstiName, mStatus, mConfig, mHw, cist, resumed);
   // For the tree marked as common, which is the CIST in the MST set and the single tree in a PVST
   // set.
   if (cist) mstSm->cistSmIs(mstiSm);
   if (!stableInit_) mstiSm->doPostMstiInitTasks();
   // A mirror already present is left alone here. Whether it still matches its status is checked
   // in handleMstiStatus and doSetupMstiInfo.
   if (!mstInfo->mstiInfo(mstiName)) doSetupMstiInfo(stpiName, mstiName, cist);
   STP_PROTO_TRACE(2, "ProtoSm::doRunMsti:  msti startup complete");
}

// Needs the status of both the set and the tree to exist, as the mirror is built on these two
// entities.
void ProtocolSm::doSetupMstiInfo(const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                                 bool cist) {
   STP_PROTO_TRACE_SIGNATURE(2, ": creating MstiInfo for ", stpiName, " ", mstiName);
   Kiv::Ptr<Status> s = status();
   Kiv::Ptr<StpiStatus> stpiStatus = s ? s->stpiStatus(stpiName) : nullptr;
   Kiv::Ptr<MstInfo> mstInfo = this->mstInfo(stpiName);
   STP_PROTO_ASSERT(stpiStatus != 0);
   STP_PROTO_ASSERT(mstInfo != 0);
   Kiv::Ptr<MstiStatus> mStatus = stpiStatus->mstiStatus(mstiName);
   STP_PROTO_ASSERT(mStatus != 0);
   // A mirror of a status that was replaced under the same name goes with it.
   if (Kiv::Ptr<MstiInfo> old = mstInfo->mstiInfo(mstiName)) {
      // The entities are compared by identity, so a status deleted and made again under the same
      // name counts as different although its name and id agree.
      if (old->stpi() != stpiStatus || old->msti() != mStatus || old->cist() != cist) {
         STP_PROTO_TRACE(2, "ProtoSm::doSetupMstiInfo: replacing MstiInfo for ", stpiName, " ",
                         mstiName);
         doRemoveMstiInfo(stpiName, mstiName);
      }
   }
   Kiv::Ptr<MstiInfo> info = mstInfo->mstiInfoIs(mstiName, stpiStatus, mStatus, cist);
   if (cist) mstInfo->cistInfoIs(info);
}

void ProtocolSm::handleMstiStatus(const Kiv::String8& stpiName, const Kiv::String8& mstiName) {
   STP_PROTO_TRACE_ENTRY(" stpiName: ", stpiName, " mstiName: ", mstiName);
   Kiv::Ptr<Status> s = status();
   Kiv::Ptr<StpiStatus> stpiStatus = s ? s->stpiStatus(stpiName) : nullptr;
   Kiv::Ptr<MstInfo> mstInfo = this->mstInfo(stpiName);
   STP_PROTO_ASSERT(stpiStatus != 0);
   STP_PROTO_ASSERT(mstInfo != 0);
   // The common tree is known by name in the MST set; in a PVST set its one tree is the common
   // one, so the set name decides.
   const bool cist = mstiName == cistInstanceName || isPvstInstanceName(stpiName);
   Kiv::Ptr<MstiInfo> info = mstInfo->mstiInfo(mstiName);
   // A repeated report for the same entities ends here. If either the set's or the tree's status
   // is a new entity, doSetupMstiInfo replaces the mirror together with its port mirrors.
   if (info && info->msti() == stpiStatus->mstiStatus(mstiName) && info->stpi() == stpiStatus) {
      STP_PROTO_TRACE(8, "mstiInfo Already exists: ", stpiName, " ", mstiName);
      return;
   }
   doSetupMstiInfo(stpiName, mstiName, cist);
}

// In active mode the whole tree goes; in the other modes only its status follower, whose
// teardown takes the tree's mirrors.
void ProtocolSm::doShutdownMsti(const Kiv::String8& stpiName, const Kiv::String8& mstiName) {
   STP_PROTO_TRACE_ENTRY();
   if (smRunMode_ != smRunModeActive) {
      Kiv::Ptr<StpiStatusSm> stpiSm = stpiStatusSm(stpiName);
      if (stpiSm && stpiSm->mstiStatusSm(mstiName)) {
         STP_PROTO_TRACE(2, "ProtoSm::doShutdownMsti: delete mstiStatusSm ", stpiName, " ",
                         mstiName);
         stpiSm->mstiStatusSmDel(mstiName);
      }
      return;
   }
   STP_PROTO_TRACE(2, "ProtoSm::doShutdownMsti: bringing down instance ", stpiName, " ", mstiName);
   // Every tree port stops as it stops on its own, out of its port machine with its status,
   // hardware entry, mirror and flush counter, before the tree goes.
   if (Kiv::Ptr<MstSm> bridgeSm = this->mstSm(stpiName)) {
      if (Kiv::Ptr<MstiSm> running = bridgeSm->mstiSm(mstiName)) {
         // Copied before the loop, as stopping a tree port changes the collection being walked.
         std::vector<Kiv::String8> ports;
         for (auto it = running->mstiPortSmIterator(); it; ++it) ports.push_back(it.key());
         for (const Kiv::String8& port : ports) doShutdownMstiPort(stpiName, mstiName, port);
      }
   }
   Kiv::Ptr<StpiStatus> stpiStatus = status()->stpiStatus(stpiName);
   // Raised once for the tree, before its status and hardware entry go.
   unstableGenIdInc(1);

   // This pointer and the one to the hardware entry are fetched before the deletions, so the
   // comparison with the tree's own entities further down still works.
   Kiv::Ptr<MstiStatus> mStatus = stpiStatus ? stpiStatus->mstiStatus(mstiName) : nullptr;
   if (mStatus) {
      STP_PROTO_TRACE(7, "Deleting MstiStatus for MstiConfig ", mstiName, " ",
                      mStatus->instanceId());
      stpiStatus->mstiStatusDel(mstiName);
   } else {
      STP_PROTO_TRACE(7, "MstiStatus does not exist for MstiConfig ", mstiName);
   }
   Kiv::Ptr<MstiHw> mHw = hw_ ? hw_->mstiHw(mstiName) : nullptr;
   if (mHw) {
      STP_PROTO_TRACE(7, "Deleting MstiHw for MstiConfig ", mstiName);
      hw_->mstiHwDel(mstiName);
   } else {
      STP_PROTO_TRACE(9, "MstiHw does not exist for MstiConfig ", mstiName);
   }
   Kiv::Ptr<const MstiConfig> mConfig = configuredTree(this, stpiName, mstiName);
   Kiv::Ptr<MstSm> mstSm = this->mstSm(stpiName);
   // The bridge machine lets go of the CIST before the tree is deleted, so that it does not keep
   // pointing to a tree that is gone.
   if (mstSm && mstiName == cistInstanceName) mstSm->cistSmIs(nullptr);
   STP_PROTO_TRACE(7, "Deleting MstiSm for MstiConfig ", mstiName);
   Kiv::Ptr<MstiSm> mstiSm = mstSm ? mstSm->mstiSm(mstiName) : nullptr;
   if (!mstiSm) {
      STP_PROTO_TRACE(3, "ProtoSm::doShutdownMsti: no MstiSm for ", stpiName, " ", mstiName);
   } else if (mstiSm->msti() != mStatus || mstiSm->mstiConfig() != mConfig ||
              mstiSm->mstiHw() != mHw) {
      // The configuration (or a status entry) was replaced or removed under the same
      // name while the tree ran; the tree goes all the same.
      STP_PROTO_TRACE(3, "ProtoSm::doShutdownMsti: ", stpiName, " ", mstiName,
                      " runs on replaced entities");
   }
   // The order is the tree's process, its machine, then its mirrors; the bridge machine's
   // follow-up work comes last, when the tree can no longer be found in it.
   if (mstiSmProcess(mstiName)) mstiSmProcessDel(mstiName);
   if (mstSm) mstSm->mstiSmDel(mstiName);
   if (mstInfo(stpiName)) doRemoveMstiInfo(stpiName, mstiName);
   if (mstSm) mstSm->doPostMstiSmDeleteTasks();
   STP_PROTO_TRACE(2, "ProtoSm::doShutdownMsti: msti teardown complete");
}

void ProtocolSm::doRemoveMstiInfo(const Kiv::String8& stpiName, const Kiv::String8& mstiName) {
   STP_PROTO_TRACE_SIGNATURE(2, ": deleting MstiInfo for ", stpiName, " ", mstiName);
   Kiv::Ptr<MstInfo> mstInfo = this->mstInfo(stpiName);
   if (!mstInfo) return;
   // Its port mirrors leave their port machines first: a BPDU is packed from them.
   if (Kiv::Ptr<MstiInfo> tree = mstInfo->mstiInfo(mstiName)) {
      // delMstiPortInfo takes the port out of this collection, so the names are copied first.
      std::vector<Kiv::String8> ports;
      for (auto port = tree->mstiPortInfoIterator(); port; ++port) ports.push_back(port.key());
      for (const Kiv::String8& port : ports) delMstiPortInfo(this, stpiName, mstiName, port);
   }
   mstInfo->mstiInfoDel(mstiName);
}

Kiv::Ptr<MstiPortHw> delMstiPortHw(const Kiv::Ptr<Hw>& hw, const Kiv::String8& mstiName,
                                   const Kiv::String8& portName, const Kiv::String8& bridgeName) {
   Kiv::Ptr<MstiHw> mHw = hw ? hw->mstiHw(mstiName) : nullptr;
   if (!mHw) {
      STP_PROTO_TRACE(9, "MstiHw does not exist.");
      return nullptr;
   }
   Kiv::Ptr<MstiPortHw> portHw = mHw->mstiPortHw(portName);
   if (!portHw) {
      STP_PROTO_TRACE(9, "MstiPortHw ", portName, " does not exist.");
      return nullptr;
   }
   STP_PROTO_TRACE(9, "Deleting MstiPortHw for MstiPortConfig ", bridgeName, " ", portName);
   // Set inactive before it is removed, so that a holder of the entry sees it inactive. The
   // removed entry is returned to the caller; null means there was none.
   portHw->activeIs(false);
   mHw->mstiPortHwDel(portName);
   return portHw;
}

// Counting enabled configuration, and a port's status.

int validEnabledMstiConfigs(const Kiv::Ptr<const StpiConfig>& stpiConfig) {
   STP_PROTO_TRACE_ENTRY();
   const Kiv::String8 stpiName = stpiConfig->name();
   int count = 0;
   for (auto it = stpiConfig->mstiConfigIter(); it; ++it) {
      const Kiv::Ptr<MstiConfig>& m = it.value();
      if (!m->enabled()) continue;
      // In the MST set each enabled tree counts, in a PVST set only the tree with the set's own
      // name. A PVST set with its own tree and a foreign one, both enabled, gives 1. Instance ids
      // are not checked here, unlike in treeConfigMayRun.
      if (stpiName == mstStpiName || (isPvstInstanceName(stpiName) && m->name() == stpiName)) {
         STP_PROTO_TRACE(2, "ProtoSm::validEnabledMstiConfigs: found enabled ", m->name());
         ++count;
      }
   }
   return count;
}

// Counts what is enabled under the port's own configuration, without asking whether the trees
// themselves are enabled. A port that the set does not know gives 0.
int enabledMstiPortConfigs(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                           const Kiv::String8& portName) {
   STP_PROTO_TRACE_ENTRY();
   STP_PROTO_TRACE(2, "ProtoSm::enabledMstiPortConfigs ", stpiConfig->name(), " ", portName);
   Kiv::Ptr<StpiPortConfig> portConfig = stpiConfig->stpiPortConfig(portName);
   if (!portConfig) {
      STP_PROTO_TRACE(2, "ProtoSm::enabledMstiPortConfigs: no portConfig");
      return 0;
   }
   int count = 0;
   for (auto it = portConfig->mstiPortConfigIter(); it; ++it) {
      if (!it.value() || !it.value()->enabled()) continue;
      STP_PROTO_TRACE(2, "ProtoSm::enabledMstiPortConfigs: found enabled: ", it.key());
      ++count;
   }
   return count;
}

// Holds the same name and id rules as doMstiConfigEnabled, and the two must be changed together:
// otherwise a port could count as wanted for a tree that is refused. For a set name that reads as
// VLAN 10, a tree of that name passes with id 10 and fails with id 11.
bool treeConfigMayRun(const Kiv::String8& stpiName, const MstiConfig& mstiConfig) {
   if (!mstiConfig.enabled()) return false;
   const Kiv::String8& name = mstiConfig.name();
   if (stpiName == mstStpiName) {
      return name == cistInstanceName ? mstiConfig.instanceId() == cistInstanceId
                                      : mstInstanceNameMatches(name, mstiConfig.instanceId());
   }
   const Bridging::VlanIdOrNone vlanId = pvstInstanceVlanId(stpiName);
   return !vlanId.isNone() && name == stpiName && mstiConfig.instanceId() == vlanId.value();
}

// Differs from enabledMstiPortConfigs in going through the trees: a port enabled in a disabled or
// refused tree does not count. The port must also be configured in the set itself.
bool portHasEnabledTreePort(const Kiv::Ptr<const StpiConfig>& stpiConfig,
                            const Kiv::String8& portName) {
   if (!stpiConfig || !stpiConfig->stpiPortConfig(portName)) return false;
   for (auto it = stpiConfig->mstiConfigIter(); it; ++it) {
      const Kiv::Ptr<MstiConfig>& tree = it.value();
      if (!tree || !treeConfigMayRun(stpiConfig->name(), *tree)) continue;
      Kiv::Ptr<const MstiPortConfig> port = tree->mstiPortConfig(portName);
      if (port && port->enabled()) return true;
   }
   return false;
}

Kiv::Ptr<StpiPortStatus> newPortStatus(const Kiv::Ptr<StpiStatus>& stpiStatus,
                                       const Kiv::String8& portName,
                                       const Kiv::String8& bridgeName) {
   // An existing status is returned unchanged, so the current time is passed only when a status is
   // created.
   if (Kiv::Ptr<StpiPortStatus> existing = stpiStatus->stpiPortStatus(portName)) {
      STP_PROTO_TRACE(9, "StpiPortStatus already exists.", portName);
      return existing;
   }
   STP_PROTO_TRACE(9, "Creating StpiPortStatus for PortConfig ", bridgeName, " ", portName);
   return stpiStatus->stpiPortStatusIs(portName, Kiv::now());
}

// Port mirrors.

Kiv::Ptr<MstiPortInfo> newMstiPortInfo(ProtocolSm* sm, const Kiv::String8& stpiName,
                                       const Kiv::String8& mstiName, const Kiv::String8& portName) {
   Kiv::Ptr<StpiStatus> stpiStatus = sm->status()->stpiStatus(stpiName);
   Kiv::Ptr<MstiStatus> mStatus = stpiStatus ? stpiStatus->mstiStatus(mstiName) : nullptr;
   Kiv::Ptr<MstiPortStatus> portStatus = mStatus ? mStatus->mstiPortStatus(portName) : nullptr;
   Kiv::Ptr<MstSm> mstSm = sm->mstSm(stpiName);
   STP_PROTO_ASSERT(mstSm != 0);
   // The port machine may be null here. The other overload accepts that as long as a current
   // mirror already exists.
   return newMstiPortInfo(sm, stpiName, mstiName, portName, stpiStatus != nullptr, portStatus,
                          mstSm->mstPortSm(portName).ptr());
}

// Ends in one of three ways: the mirror exists on the same status and is returned, it exists on an
// older status and is replaced, or it is created. Each time the port machine, if given, ends up
// holding the returned mirror.
Kiv::Ptr<MstiPortInfo> newMstiPortInfo(ProtocolSm* sm, const Kiv::String8& stpiName,
                                       const Kiv::String8& mstiName, const Kiv::String8& portName,
                                       bool stpiStatusFound,
                                       const Kiv::Ptr<MstiPortStatus>& portStatus,
                                       MstPortSm* mstPortSm) {
   STP_PROTO_TRACE_ENTRY();
   STP_PROTO_TRACE(8, "stpi: ", stpiName, " msti: ", mstiName, " port: ", portName);
   Kiv::Ptr<MstInfo> mstInfo = sm->mstInfo(stpiName);
   Kiv::Ptr<MstiInfo> mstiInfo = mstInfo ? mstInfo->mstiInfo(mstiName) : nullptr;
   STP_PROTO_ASSERT(mstiInfo != 0);
   if (Kiv::Ptr<MstiPortInfo> existing = mstiInfo->mstiPortInfo(portName)) {
      if (existing->mstiPortStatus() == portStatus) {
         STP_PROTO_TRACE(9, "MstiPortInfo already exists.", portName);
         // A port machine made again since keeps no mirror: it gets this one back.
         if (mstPortSm) registerMstiPortInfo(*mstPortSm, *mstiInfo, mstiName, existing);
         return existing;
      }
      // The tree port's status was made again under its name: the mirror follows it.
      STP_PROTO_TRACE(9, "MstiPortInfo replaced for ", portName);
      delMstiPortInfo(sm, stpiName, mstiName, portName);
   }
   // These two are required only for making a mirror, which is why they are asserted after the
   // return for an existing one.
   STP_PROTO_ASSERT(stpiStatusFound);
   STP_PROTO_ASSERT(mstPortSm != 0);
   Kiv::Ptr<MstiPortInfo> info = mstiInfo->mstiPortInfoIs(portName, portStatus);
   registerMstiPortInfo(*mstPortSm, *mstiInfo, mstiName, info);
   return info;
}

// A port machine that no longer holds the mirror (its slot taken over, or the machine
// made again) only loses what it holds of this one.
void delMstiPortInfo(ProtocolSm* sm, const Kiv::String8& stpiName, const Kiv::String8& mstiName,
                     const Kiv::String8& portName) {
   STP_PROTO_TRACE_ENTRY();
   Kiv::Ptr<MstSm> mstSm = sm->mstSm(stpiName);
   Kiv::Ptr<MstInfo> mstInfo = sm->mstInfo(stpiName);
   STP_PROTO_ASSERT(mstInfo != 0);
   Kiv::Ptr<MstiInfo> mstiInfo = mstInfo->mstiInfo(mstiName);
   STP_PROTO_ASSERT(mstiInfo != 0);
   Kiv::Ptr<MstiPortInfo> info = mstiInfo->mstiPortInfo(portName);
   Kiv::Ptr<MstPortSm> mstPortSm = mstSm ? mstSm->mstPortSm(portName) : nullptr;
   // The result only decides on a trace; the mirror is deleted below in either case. It is taken
   // out of the port machine first, so that the machine does not keep a deleted mirror.
   if (mstPortSm && info && !unregisterMstiPortInfo(*mstPortSm, *mstiInfo, mstiName, info)) {
      STP_PROTO_TRACE(3, "delMstiPortInfo: ", stpiName, ":", mstiName, " port machine ", portName,
                      " does not hold the MstiPortInfo");
   }
   mstiInfo->mstiPortInfoDel(portName);
}

// Running means that the tree has a machine for the port. A set or tree that does not run gives
// false, so callers need not test for them first.
bool mstiPortSmRunning(const ProtocolSm::Ptr& sm, const Kiv::String8& stpiName,
                       const Kiv::String8& mstiName, const Kiv::String8& portName) {
   STP_PROTO_TRACE_ENTRY();
   STP_PROTO_TRACE(2, "ProtoSm::mstiPortSmRunning ", stpiName, " ", mstiName, " ", portName);
   Kiv::Ptr<MstSm> mstSm = sm->mstSm(stpiName);
   Kiv::Ptr<MstiSm> mstiSm = mstSm ? mstSm->mstiSm(mstiName) : nullptr;
   if (!mstiSm || !mstiSm->mstiPortSm(portName)) return false;
   STP_PROTO_TRACE(2, "ProtoSm::mstiPortSmRunning ", stpiName, " ", mstiName, " ", portName,
                   " returning true");
   return true;
}

void maybeUpdateCistMstiConfig(ProtocolSm* sm, const Kiv::Ptr<const StpiConfig>& stpiConfig,
                               const Kiv::Ptr<const MstiConfig>& mstiConfig) {
   // The other modes have no tree machines from doRunMsti, so they must leave before the
   // assertion. In active mode doRunMstp has to come first, as it builds the CIST. A null
   // configuration unbinds the one held so far.
   if (sm->smRunMode() != smRunModeActive) return;
   Kiv::Ptr<MstSm> mstSm = sm->mstSm(stpiConfig->name());
   Kiv::Ptr<MstiSm> cistMstiSm = mstSm ? mstSm->mstiSm(cistInstanceName) : nullptr;
   STP_PROTO_ASSERT(cistMstiSm);
   // A CIST configuration re-created under the same name replaces the one bound before.
   cistMstiSm->mstiConfigIs(mstiConfig);
}

// Packet access.

void pamStpEnabledIs(const Kiv::Ptr<Weln::Pam>& pam, bool enabled) {
   // The cast gives null for a null pointer and for other kinds of packet access, so callers may
   // pass either without a test.
   if (auto* eth = dynamic_cast<Weln::EthDevPam*>(pam.ptr())) eth->stpEnabledIs(enabled);
}

// The port machine takes the interface's current packet access; one that it leaves is no
// longer the agent's and loses its mark, unless another port machine still uses it.
void ProtocolSm::doBindPam(const Kiv::Ptr<PortSm>& portSm, const Kiv::Ptr<Weln::Pam>& pam) {
   // Read before pamIs replaces it, since the former access must still be known for the cleanup
   // below.
   Kiv::Ptr<Weln::Pam> former = portSm->pam();
   pamStpEnabledIs(pam, true);
   portSm->pamIs(pam);
   // When the access is unchanged the function stops here, or the mark just set would be cleared
   // again.
   if (!former || former == pam) return;
   for (auto it = portSm_.iterator(); it; ++it) {
      // The new access is already bound at this point, so the port machine itself no longer
      // matches. Example: A and B both use P and A moves to Q; B is found here and P keeps its
      // mark. When B leaves P as well, no match is found and P loses it.
      if (it.value()->pam() == former) return;
   }
   pamStpEnabledIs(former, false);
}

void ProtocolSm::handlePam(Weln::IntfId portId) {
   Kiv::Ptr<Interface::EthDevPamCollection> coll = pamColl();
   // No collection or no entry for the interface gives null, and null is bound like any other
   // value, so the port machine lets go of an access that has disappeared.
   Kiv::Ptr<Weln::Pam> pam = coll ? coll->intfPam(portId) : nullptr;
   if (protocolRunMode_ == protocolRunModeNone) {
      STP_PROTO_TRACE(7, "ProtoSm::handlePam: mode is ", protocolRunMode_, " pam is ",
                      nullText(pam.ptr()));
      return;
   }
   Kiv::Ptr<PortSm> portSm = this->portSm(portId.stringValue());
   if (!portSm) {
      STP_PROTO_TRACE(7, "ProtoSm::handlePam: no portsm for ", portId);
      return;
   }
   STP_PROTO_TRACE(2, "ProtoSm::handlePam: portSm: ", bridgeNameOf(this), " ", portId, " pam is ",
                   nullText(pam.ptr()));
   doBindPam(portSm, pam);
}

// Several interfaces changed at once (or the collection as a whole): every port machine
// is bound again, so that no change is lost.
void ProtocolSm::handlePam() {
   STP_PROTO_TRACE_ENTRY();
   // Without a collection the bindings stay as they are, whereas the call for a single interface
   // would bind null.
   if (protocolRunMode_ == protocolRunModeNone || !pamColl()) return;
   for (auto it = portSm_.iterator(); it; ++it) handlePam(Weln::IntfId(it.key()));
}

void ProtocolSm::doDeletePortSm() {
   STP_PROTO_TRACE_SIGNATURE(1);
   Kiv::Ptr<Status> s = status();
   for (auto it = portSm_.iterator(); it; ++it) {
      // A border port's VLAN membership request goes with the port.
      if (smRunMode_ == smRunModeActive && s) s->vlanMembershipDesiredDel(Weln::IntfId(it.key()));
      // The mark is cleared while the port machine can still be asked for its access. No search
      // for other users is needed as in doBindPam, because the loop removes each port machine.
      pamStpEnabledIs(it.value()->pam(), false);
      // Deletes the entry the iterator stands on, so nothing of this entry may be used after it in
      // the turn.
      portSmDel(it);
   }
   STP_PROTO_TRACE_SIGNATURE(1, ": Done");
}

} // namespace Stp
