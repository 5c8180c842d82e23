// The fast-upgrade (Rux) state and its tracker. The agent makes one Stp::RuxState and,
// for a hitless start only, the tracker Stp::RuxSm, which follows every instance status
// of the cell's boot-stage status and ends the fast upgrade as soon as any of them is
// complete: ruxInProgress goes false, then start-up complete is reported through the
// state's start-up mode configuration.
#pragma once
#include "kiv/Collections.h"
#include "model/AgentStartup.h"
#include "model/Stage.h"
#include "model/StpRux.h"

namespace Stp {

RuxState::Ptr ruxStateFactory(const Kiv::Name& name);

class RuxSm : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<RuxSm> Ptr;
   class KivRuxState;
   class KivBootStatus;
   class KivInstStatus;
   typedef Kiv::HashMap<Kiv::Name, Kiv::Ptr<KivInstStatus>> InstStatusMap;
   typedef InstStatusMap::Iterator InstStatusIterator;
   typedef InstStatusMap::Iterator InstStatusIteratorConst;

   // Ends with handleInitialized: a complete instance status ends the fast upgrade inside
   // the constructor.
   RuxSm(const Kiv::Ptr<RuxState>& ruxState, const Kiv::Ptr<const Stage::Status>& bootStatus);
   ~RuxSm() override;
   const char* fwkType() const { return "Stp::RuxSm"; }

   void hasNotificationActiveIs(bool active) override;
   void kivDoZombieReactors(bool marked);

   Kiv::Ptr<RuxState> ruxState() const;
   void ruxStateIs(const Kiv::Ptr<RuxState>& ruxState);
   Kiv::Ptr<RuxState> ruxStateDel();
   Kiv::Ptr<const Stage::Status> bootStatus() const;
   void bootStatusIs(const Kiv::Ptr<const Stage::Status>& bootStatus);
   Kiv::Ptr<const Stage::Status> bootStatusDel();

   // The mirror: one entry per instance status of the boot-stage status.
   Kiv::Ptr<const Stage::InstanceStatus> instStatus(const Kiv::Name& name) const;
   InstStatusIterator instStatusIter() const { return instStatus_.iterator(); }
   size_t instStatusSize() const { return instStatus_.size(); }
   void instStatusIs(const Kiv::Ptr<const Stage::InstanceStatus>& instStatus);
   Kiv::Ptr<const Stage::InstanceStatus> instStatusDel(const Kiv::Name& name);
   Kiv::Ptr<const Stage::InstanceStatus> instStatusDel(const InstStatusIterator& it);
   void instStatusDelAll();

   bool initialized() const { return initialized_; }
   void handleInitialized();

private:
   friend class KivBootStatus;
   // Entries for every instance status of the boot-stage status, none for absent names.
   void doSyncInstStatus();
   void doSyncInstStatus(const Kiv::Name& name);

   Kiv::Ptr<KivRuxState> kivRuxState_;
   Kiv::Ptr<KivBootStatus> kivBootStatus_;
   InstStatusMap instStatus_;
   bool initialized_ = false;
};

RuxSm::Ptr ruxSmFactory(const Kiv::Ptr<RuxState>& ruxState,
                        const Kiv::Ptr<const Stage::Status>& bootStatus);

// Holds the fast-upgrade state it writes; it handles none of its notifications.
class RuxSm::KivRuxState : public RuxState::Notifiee {
public:
   KivRuxState(RuxSm* ruxSm, const Kiv::Ptr<RuxState>& ruxState);
   void ruxSmIs(RuxSm* ruxSm) { ruxSm_ = ruxSm; }

private:
   RuxSm* ruxSm_;
};

class RuxSm::KivBootStatus : public Stage::Status::NotifieeConst {
public:
   KivBootStatus(RuxSm* ruxSm, const Kiv::Ptr<const Stage::Status>& bootStatus);
   void ruxSmIs(RuxSm* ruxSm) { ruxSm_ = ruxSm; }
   void notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) override;
   void onInstStatus(Kiv::Name name) override;
   void onInstStatuskivImmediate() override;

private:
   RuxSm* ruxSm_;
};

class RuxSm::KivInstStatus : public Stage::InstanceStatus::NotifieeConst {
public:
   KivInstStatus(RuxSm* ruxSm, const Kiv::Ptr<const Stage::InstanceStatus>& instStatus);
   void ruxSmIs(RuxSm* ruxSm) { ruxSm_ = ruxSm; }
   RuxSm* ruxSm() const { return ruxSm_; }
   Kiv::Name name() const;
   void notifierIs(const Kiv::Ptr<const Kiv::PtrInterface>& notifier) override;
   void onComplete() override;
   // Ends the fast upgrade when the instance status is complete.
   void handleRuxStagesComplete();

private:
   RuxSm* ruxSm_;
};

} // namespace Stp
