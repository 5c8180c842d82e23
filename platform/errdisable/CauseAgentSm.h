// The err-disable machine of one cause, as an agent starts it: it holds the cause's
// status, in which the agent records the interfaces it err-disabled, and re-enables
// them through the platform. This stand-in keeps what it was started with; the
// recovery timers are the platform's.
#pragma once
#include "agentbase/AgentBase.h"
#include "model/ErrdisableCause.h"
#include "model/InterfaceStatus.h"

namespace ErrdisableLib {

class CauseAgentSM : public Kiv::PtrInterface {
public:
   typedef Kiv::Ptr<CauseAgentSM> Ptr;
   CauseAgentSM(AgentBase::CAgent* agent, const Kiv::Ptr<Kovra::EntityManager>& entityManager,
                const Kiv::String8& cause, const Kiv::String8& reason,
                const Kiv::Ptr<Errdisable::CauseStatus>& causeStatus,
                const Kiv::Ptr<const Interface::AllIntfConfigDir>& intfConfigDir,
                const Kiv::Ptr<const Interface::AllIntfStatusDir>& intfStatusDir);

   AgentBase::CAgent* agent() const { return agent_; }
   const Kiv::Ptr<Kovra::EntityManager>& entityManager() const { return entityManager_; }
   const Kiv::String8& cause() const { return cause_; }
   const Kiv::String8& reason() const { return reason_; }
   const Kiv::Ptr<Errdisable::CauseStatus>& causeStatus() const { return causeStatus_; }
   const Kiv::Ptr<const Interface::AllIntfConfigDir>& intfConfigDir() const {
      return intfConfigDir_;
   }
   const Kiv::Ptr<const Interface::AllIntfStatusDir>& intfStatusDir() const {
      return intfStatusDir_;
   }

private:
   // The agent owns what owns this machine: no reference.
   AgentBase::CAgent* agent_;
   Kiv::Ptr<Kovra::EntityManager> entityManager_;
   Kiv::String8 cause_;
   Kiv::String8 reason_;
   Kiv::Ptr<Errdisable::CauseStatus> causeStatus_;
   Kiv::Ptr<const Interface::AllIntfConfigDir> intfConfigDir_;
   Kiv::Ptr<const Interface::AllIntfStatusDir> intfStatusDir_;
};

CauseAgentSM::Ptr CauseSMInit(AgentBase::CAgent* agent,
                              const Kiv::Ptr<Kovra::EntityManager>& entityManager,
                              const Kiv::String8& cause, const Kiv::String8& reason,
                              const Kiv::Ptr<Errdisable::CauseStatus>& causeStatus,
                              const Kiv::Ptr<const Interface::AllIntfConfigDir>& intfConfigDir,
                              const Kiv::Ptr<const Interface::AllIntfStatusDir>& intfStatusDir);

// Machines started so far in this process (tests count them).
U64 causeAgentSmStarts();

} // namespace ErrdisableLib
