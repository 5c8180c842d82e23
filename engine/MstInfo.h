// The passive mirror of one running instance set's status: MstInfo per set, MstiInfo
// per tree, MstiPortInfo per tree and port. Plain objects with no reactors and no
// activity, built and removed by the supervisor and its status followers; a port machine
// reaches every tree port's status through them, and each tree-port machine keeps its
// mirror's copy of the tcWhile state current and tells it when the status attributes
// its part of a BPDU is packed from change; the mirror marks that part stale in the
// transmit image of the port machine that lists it.
#pragma once
#include "engine/EngineMachine.h"
#include "engine/MstCommon.h"
#include "engine/TransmitImage.h"
#include "kiv/Collections.h"
#include "kiv/Ptr.h"
#include "model/FdbFlush.h"
#include "model/StpConfig.h"
#include "model/StpHw.h"
#include "model/StpStatus.h"

namespace Stp {


class MstiPortInfo : public Kiv::PtrInterface {
public:
   // The mirror of a tree port's status, which names it: `name` is the status's (one of
   // these per tree port keeps no name of its own).
   MstiPortInfo(const Kiv::String8& name, const Kiv::Ptr<MstiPortStatus>& mstiPortStatus,
                MstiInfo* mstiInfo);
   ~MstiPortInfo() override;

   const Kiv::String8& name() const { return mstiPortStatus_->name(); }
   const Kiv::Ptr<MstiPortStatus>& mstiPortStatus() const { return mstiPortStatus_; }
   // The tcWhile state of this tree port's tree-port machine.
   MstiPortTimerState tcWhileState() const { return tcWhileState_; }
   void tcWhileStateIs(MstiPortTimerState s) {
      if (tcWhileState_ == s) return;
      tcWhileState_ = s;
      txChanged();
   }
   MstiInfo* mstiInfo() const { return mstiInfo_; }
   void mstiInfoIs(MstiInfo* info) {
      mstiInfo_ = info;
      txChanged();
   }

   // The transmit image this tree port is packed into, and its part there
   // (TransmitImage::cistSlot or a message's); the image binds and unbinds.
   TransmitImage* txImage() const { return txImage_; }
   U32 txSlot() const { return txSlot_; }
   void txImageIs(TransmitImage* image, U32 slot) {
      txImage_ = image;
      txSlot_ = slot;
   }
   // What a BPDU carries of this tree port changed (a status attribute it is packed
   // from, as the tree-port machine hears it): its part of the image is packed again.
   void txChanged() {
      if (txImage_) txImage_->staleIs(txSlot_);
   }

private:
   Kiv::Ptr<MstiPortStatus> mstiPortStatus_;
   MstiPortTimerState tcWhileState_ = timerDisabled;
   U32 txSlot_ = 0;
   MstiInfo* mstiInfo_;
   TransmitImage* txImage_ = nullptr;
};

class MstiInfo : public Kiv::PtrInterface {
public:
   MstiInfo(const Kiv::String8& name, const Kiv::Ptr<StpiStatus>& stpi,
            const Kiv::Ptr<MstiStatus>& msti, bool cist, MstInfo* mstInfo);
   ~MstiInfo() override;

   const Kiv::String8& name() const { return name_; }

   STP_KEYED_COLLECTION(MstiPortInfo, mstiPortInfo, Kiv::NameMap, Kiv::String8, MstiPortInfo)
   // The port's entry, checking its status entry, or a new one.
   Kiv::Ptr<MstiPortInfo> mstiPortInfoIs(const Kiv::String8& port,
                                         const Kiv::Ptr<MstiPortStatus>& mstiPortStatus);
   Kiv::Ptr<MstiPortInfo> newMstiPortInfo(const Kiv::String8& port,
                                          const Kiv::Ptr<MstiPortStatus>& mstiPortStatus);

   const Kiv::Ptr<StpiStatus>& stpi() const { return stpi_; }
   const Kiv::Ptr<MstiStatus>& msti() const { return msti_; }
   bool cist() const { return cist_; }
   MstInfo* mstInfo() const { return mstInfo_; }
   void mstInfoIs(MstInfo* info) { mstInfo_ = info; }

private:
   Kiv::String8 name_;
   MstiPortInfoMap mstiPortInfo_;
   Kiv::Ptr<StpiStatus> stpi_;
   Kiv::Ptr<MstiStatus> msti_;
   bool cist_;
   MstInfo* mstInfo_;
};

class MstInfo : public Kiv::PtrInterface {
public:
   MstInfo(const Kiv::String8& name, const Kiv::Ptr<const Config>& config,
           const Kiv::Ptr<Status>& status, ProtocolSm* protocolSm);
   ~MstInfo() override;

   const Kiv::String8& name() const { return name_; }
   const Kiv::Ptr<const Config>& config() const { return config_; }
   const Kiv::Ptr<Status>& status() const { return status_; }
   ProtocolSm* protocolSm() const { return protocolSm_; }

   STP_KEYED_COLLECTION(MstiInfo, mstiInfo, Kiv::HashMap, Kiv::String8, MstiInfo)
   // The tree's entry, checking stpi, msti and cist, or a new one.
   Kiv::Ptr<MstiInfo> mstiInfoIs(const Kiv::String8& tree, const Kiv::Ptr<StpiStatus>& stpi,
                                 const Kiv::Ptr<MstiStatus>& msti, bool cist);
   Kiv::Ptr<MstiInfo> newMstiInfo(const Kiv::String8& tree, const Kiv::Ptr<StpiStatus>& stpi,
                                  const Kiv::Ptr<MstiStatus>& msti, bool cist);

   // The CIST's entry, a second reference to a member of mstiInfo.
   const Kiv::Ptr<MstiInfo>& cistInfo() const { return cistInfo_; }
   void cistInfoIs(const Kiv::Ptr<MstiInfo>& info) { cistInfo_ = info; }

private:
   Kiv::String8 name_;
   Kiv::Ptr<const Config> config_;
   Kiv::Ptr<Status> status_;
   ProtocolSm* protocolSm_;
   MstiInfoMap mstiInfo_;
   Kiv::Ptr<MstiInfo> cistInfo_;
};

} // namespace Stp
