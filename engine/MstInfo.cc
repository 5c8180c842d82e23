/*
 * Builds and tears down a three-level mirror of status objects: instance set, tree, and port
 * within a tree. At both lower levels the Is method returns the entry already listed after
 * checking that it was made with the same arguments, and otherwise hands over to the New method,
 * which creates and lists one. Parents hold counted references to their children, while children
 * point back with plain pointers.
 */
#include "engine/MstInfo.h"

#include "kiv/EntityHelpers.h"
#include "model/StpConfig.h"
#include "model/StpStatus.h"

namespace Stp {

MstiPortInfo::MstiPortInfo(const Kiv::String8& name, const Kiv::Ptr<MstiPortStatus>& mstiPortStatus,
                           MstiInfo* mstiInfo)
    : mstiPortStatus_(mstiPortStatus), mstiInfo_(mstiInfo) {
   // The null test must come first, since the name is read through the status; the name argument
   // is only compared, not stored.
   KIV_ASSERT(mstiPortStatus_ && mstiPortStatus_->name() == name);
}

MstiPortInfo::~MstiPortInfo() = default;

MstiInfo::MstiInfo(const Kiv::String8& name, const Kiv::Ptr<StpiStatus>& stpi,
                   const Kiv::Ptr<MstiStatus>& msti, bool cist, MstInfo* mstInfo)
    : name_(name), stpi_(stpi), msti_(msti), cist_(cist), mstInfo_(mstInfo) {}

// The tree's port entries are removed while its other members still exist.
MstiInfo::~MstiInfo() { mstiPortInfoDelAll(); }

Kiv::Ptr<MstiPortInfo> MstiInfo::mstiPortInfoIs(const Kiv::String8& port,
                                                const Kiv::Ptr<MstiPortStatus>& mstiPortStatus) {
   if (Kiv::Ptr<MstiPortInfo> info = mstiPortInfo_.find(port)) {
      // A found entry is not updated: a different status object raises the mismatch, the same one
      // returns the entry as it stands.
      Kiv::constructorArgumentCheck("mstiPortStatus", info->mstiPortStatus(), mstiPortStatus);
      return info;
   }
   return newMstiPortInfo(port, mstiPortStatus);
}

Kiv::Ptr<MstiPortInfo> MstiInfo::newMstiPortInfo(const Kiv::String8& port,
                                                 const Kiv::Ptr<MstiPortStatus>& mstiPortStatus) {
   // Passing this as a plain pointer avoids a reference cycle that would keep tree and port entry
   // alive forever.
   Kiv::Ptr<MstiPortInfo> info = Kiv::make<MstiPortInfo>(port, mstiPortStatus, this);
   mstiPortInfo_.insert(port, info);
   return Kiv::ValidPtr<MstiPortInfo>(info);
}

MstInfo::MstInfo(const Kiv::String8& name, const Kiv::Ptr<const Config>& config,
                 const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm)
    : name_(name), config_(config), status_(status), protocolSm_(protocolSm) {}

MstInfo::~MstInfo() { mstiInfoDelAll(); }

Kiv::Ptr<MstiInfo> MstInfo::mstiInfoIs(const Kiv::String8& tree, const Kiv::Ptr<StpiStatus>& stpi,
                                       const Kiv::Ptr<MstiStatus>& msti, bool cist) {
   if (Kiv::Ptr<MstiInfo> info = mstiInfo_.find(tree)) {
      // The checks run in this order, so when several arguments differ the first one is the one
      // reported.
      Kiv::constructorArgumentCheck("stpi", info->stpi(), stpi);
      Kiv::constructorArgumentCheck("msti", info->msti(), msti);
      Kiv::constructorArgumentCheck("cist", info->cist(), cist);
      return info;
   }
   return newMstiInfo(tree, stpi, msti, cist);
}

Kiv::Ptr<MstiInfo> MstInfo::newMstiInfo(const Kiv::String8& tree, const Kiv::Ptr<StpiStatus>& stpi,
                                        const Kiv::Ptr<MstiStatus>& msti, bool cist) {
   // The cist flag is only recorded in the new entry; cistInfo_ stays as it was until cistInfoIs
   // is called.
   Kiv::Ptr<MstiInfo> info = Kiv::make<MstiInfo>(tree, stpi, msti, cist, this);
   mstiInfo_.insert(tree, info);
   return Kiv::ValidPtr<MstiInfo>(info);
}

} // namespace Stp
