// The base of an agent that a host loads and drives. The host sets the agent's state
// database, cell and redundancy inputs, then calls doInit; the agent requests its mounts
// there and builds itself in doMountsComplete. The host finds the agent's factory in the
// agent's library by name and calls it with the agent's name.
#pragma once
#include "kovra/Kovra.h"
#include "redundancy/RedundancyStatusManager.h"

namespace AgentBase {

class CAgent : public Kovra::Mounter {
public:
   typedef Kiv::Ptr<CAgent> Ptr;
   explicit CAgent(const Kiv::Name& name);
   ~CAgent() override;
   const char* fwkType() const override { return "AgentBase::CAgent"; }

   const Kiv::Ptr<Kovra::EntityManager>& entityManager() const { return entityManager_; }
   void entityManagerIs(const Kiv::Ptr<Kovra::EntityManager>& entityManager);
   U16 cellId() const { return cellId_; }
   void cellIdIs(U16 cellId) { cellId_ = cellId; }
   const Kiv::String8& cellPath() const { return cellPath_; }
   void cellPathIs(const Kiv::String8& cellPath) { cellPath_ = cellPath; }
   const Kiv::Ptr<Redundancy::RedundancyStatus>& redundancyStatus() const {
      return redundancyStatus_;
   }
   void redundancyStatusIs(const Kiv::Ptr<Redundancy::RedundancyStatus>& status) {
      redundancyStatus_ = status;
   }
   const Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager>& redundancyStatusMgr() const {
      return redundancyStatusMgr_;
   }
   void redundancyStatusMgrIs(const Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager>& mgr) {
      redundancyStatusMgr_ = mgr;
   }

   virtual void doInit() {}
   // Why the agent stopped its start-up, or empty: a host exits non-zero when it is set.
   const Kiv::String8& startupError() const { return startupError_; }
   void startupErrorIs(const Kiv::String8& reason) { startupError_ = reason; }
   // The name of one of the agent's attributes, or null.
   virtual const char* attributeString(Kiv::AttributeId id) const;

private:
   Kiv::Ptr<Kovra::EntityManager> entityManager_;
   U16 cellId_ = 1;
   Kiv::String8 cellPath_ = "cell/1";
   Kiv::Ptr<Redundancy::RedundancyStatus> redundancyStatus_;
   Kiv::Ptr<Redundancy::Agent::RedundancyStatusManager> redundancyStatusMgr_;
   Kiv::String8 startupError_;
};

// The signature of an agent's exported factory, found by name in the agent's library.
// The agent comes with its one reference, which the caller takes over (Kiv::adopt).
typedef CAgent* (*AgentFactory)(const Kiv::Name& name);

} // namespace AgentBase
