// The supervisor's stability bookkeeping and what hangs on it: the stable flag and its
// counter, the stable file that tells the next start the status may be kept, and the
// serving of counter update requests.
#include "engine/MstPortSm.h"
#include "model/StableFile.h"
#include "supervisor/StpProtocolSmInternal.h"

namespace Stp {

namespace {

Kiv::String8 configuredBridgeName(const ProtocolSm& sm) {
   Kiv::Ptr<const Config> config = sm.config();
   return config ? config->bridgeName() : Kiv::String8();
}

// Each control in the controller's order, after its trace.
template <class Call>
void callStableFileControls(const ProtocolSm& sm, const char* what, Call call) {
   const Kiv::Ptr<const StableFileController>& controller = sm.stableFileController();
   if (!controller) return;
   for (auto it = controller->stableFileControlIter(); it; ++it) {
      STP_PROTO_TRACE(8, "Calling ", what, " for ", it.key());
      if (it.value()) call(*it.value());
   }
}

// Counts since the last request added to the published totals; the two fields past
// the BPDU counters belong to neither side and are left as they are.
PortCounters countersAdded(const PortCounters& total, const PortCounters& counts) {
   PortCounters sum = total;
   sum.bpduTxIs(total.bpduTx() + counts.bpduTx());
   sum.bpduRxIs(total.bpduRx() + counts.bpduRx());
   sum.bpduTaggedDropIs(total.bpduTaggedDrop() + counts.bpduTaggedDrop());
   sum.bpduHeaderDropIs(total.bpduHeaderDrop() + counts.bpduHeaderDrop());
   return sum;
}

PortCounters countersServed(const PortCounters& counts) {
   PortCounters left = counts;
   left.bpduTxIs(0);
   left.bpduRxIs(0);
   left.bpduTaggedDropIs(0);
   left.bpduHeaderDropIs(0);
   return left;
}

} // namespace

void ProtocolSm::handleStable() {
   STP_PROTO_TRACE_ENTRY();
   if (!initialized_ || smRunMode_ != smRunModeActive) return;
   Kiv::Ptr<Status> s = status();
   if (!s) return;
   if (s->stable()) {
      s->stableCounterInc(1);
      STP_PROTO_TRACE(0, "Overall Status stable");
   } else {
      STP_PROTO_TRACE(0, "Stp Protocol unstable");
      doRemoveStableFile(ProtocolSm::Ptr(this));
   }
}

void ProtocolSm::handleStableCounterSynced() {
   STP_PROTO_TRACE_ENTRY();
   if (!initialized_) return;
   Kiv::Ptr<Status> s = status();
   if (!s || !s->stable() || s->stableCounter() == 0) return;
   for (auto it = s->stableCounterSyncerIter(); it; ++it) {
      if (it.value()->stableCounterSynced() != s->stableCounter()) {
         STP_PROTO_TRACE(9, it.key(), " has not synced stableCounter");
         return;
      }
   }
   doCreateStableFile(ProtocolSm::Ptr(this));
}

void doCreateStableFile(const ProtocolSm::Ptr& sm) {
   const Kiv::String8 bridgeName = configuredBridgeName(*sm);
   // A file made under the bridge's former name would otherwise vouch for nobody.
   if (sm->stableFileMade() && sm->stableFileBridgeName() != bridgeName) {
      removeStableFile(stableFileNameOf(sm->stableFileBridgeName()));
   }
   createStableFile(stableFileNameOf(bridgeName));
   sm->stableFileMadeIs(true, bridgeName);
   callStableFileControls(*sm, "postCreateStableFile",
                          [](StableFileControl& control) { control.postCreateStableFile(); });
}

void removeStableFiles(const ProtocolSm& sm) {
   const Kiv::String8 bridgeName = configuredBridgeName(sm);
   removeStableFile(stableFileNameOf(bridgeName));
   if (sm.stableFileMade() && sm.stableFileBridgeName() != bridgeName) {
      removeStableFile(stableFileNameOf(sm.stableFileBridgeName()));
   }
}

void doRemoveStableFile(const ProtocolSm::Ptr& sm) {
   removeStableFiles(*sm);
   sm->stableFileMadeIs(false, Kiv::String8());
   callStableFileControls(*sm, "postRemoveStableFile",
                          [](StableFileControl& control) { control.postRemoveStableFile(); });
}

void ProtocolSm::handleCounterUpdateRequest() {
   STP_PROTO_TRACE_ENTRY();
   if (!initialized_ || smRunMode_ == smRunModeStandby) return;
   Kiv::Ptr<const Config> c = config();
   Kiv::Ptr<Status> s = status();
   if (!c || !s) return;
   const Kiv::Seconds requested = c->counterUpdateRequestTime();
   STP_PROTO_TRACE(0, "handleCounterUpdateRequest: update request time is ", requested);
   if (!(s->counterUpdateTime() < requested)) {
      STP_PROTO_TRACE(0, "handleCounterUpdateRequest: status >= config");
      return;
   }
   for (auto bridge = mstSm_.iterator(); bridge; ++bridge) {
      STP_PROTO_TRACE(0, "handleCounterUpdateRequest: copying ", bridge.value()->name());
      for (auto it = bridge.value()->mstPortSmIterator(); it; ++it) {
         MstPortSm& port = *it.value();
         STP_PROTO_TRACE(1, "handleCounterUpdateRequest: copying ", port.name());
         Kiv::Ptr<StpiPortStatus> portStatus = port.portStatus();
         // Possible after a switchover whose status lacked the port: its counts wait
         // for a later request rather than being lost.
         if (!portStatus) {
            STP_PROTO_TRACE(3, "handleCounterUpdateRequest: no port status for ", port.name());
            continue;
         }
         portStatus->countersIs(countersAdded(portStatus->counters(), port.counters()));
         if (PortSm* portSm = port.portSm()) {
            portStatus->bpduCountIs(portSm->bpduCount());
            portStatus->rateLimitIntervalIs(portSm->rateLimitInterval());
            portStatus->rateLimitMaxCountIs(portSm->rateLimitMaxCount());
            portStatus->rateLimitEnabledIs(portSm->rateLimitEnabled());
         }
         port.countersIs(countersServed(port.counters()));
      }
   }
   STP_PROTO_TRACE(0, "handleCounterUpdateRequest: updating update time to ", requested);
   s->counterUpdateTimeIs(requested);
}

} // namespace Stp
