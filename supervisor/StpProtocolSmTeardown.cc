// Bulk removal of the supervisor's mirrors and bridge machines, children before their
// parents, for the wipe before a rebuild from the configuration.
#include "engine/MstInfo.h"
#include "engine/MstPortSm.h"
#include "supervisor/StpProtocolSmInternal.h"

namespace Stp {

void ProtocolSm::doDeleteMstInfo() {
   STP_PROTO_TRACE_SIGNATURE(1);
   for (auto stpi = mstInfo_.iterator(); stpi; ++stpi) {
      const Kiv::String8 stpiName = stpi.key();
      Kiv::Ptr<MstInfo> info = stpi.value() ? stpi.value()->mstInfo() : nullptr;
      if (info) {
         for (auto tree = info->mstiInfoIterator(); tree; ++tree) {
            const Kiv::String8 treeName = tree.key();
            // Unlinked from its port machine too, while the bridge machines still stand.
            for (auto port = tree.value()->mstiPortInfoIterator(); port; ++port) {
               delMstiPortInfo(this, stpiName, treeName, port.key());
            }
            doRemoveMstiInfo(stpiName, treeName);
         }
      }
      mstInfoDel(stpi);
   }
   STP_PROTO_TRACE_SIGNATURE(1, ": Done");
}

void ProtocolSm::doDeleteMstSm() {
   STP_PROTO_TRACE_SIGNATURE(1);
   for (auto bridge = mstSm_.iterator(); bridge; ++bridge) {
      Kiv::Ptr<MstSm> mstSm = bridge.value();
      for (auto port = mstSm->mstPortSmIterator(); port; ++port) mstSm->mstPortSmDel(port.key());
      mstSmDel(mstSm->name());
   }
   STP_PROTO_TRACE_SIGNATURE(1, ": Done");
}

} // namespace Stp
