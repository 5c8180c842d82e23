/*
 * Builds the machine of one cause from the objects its agent hands in and counts how many were
 * requested through CauseSMInit; the machine itself merely stores what it receives.
 */
#include "errdisable/CauseAgentSm.h"

namespace ErrdisableLib {

namespace {
// Shared by the whole process and never reset, so a test should compare the count before and
// after.
U64 starts = 0;
}

// No argument is checked here, and the agent stays a plain pointer that must outlive its use
// through agent().
CauseAgentSM::CauseAgentSM(AgentBase::CAgent* agent,
                           const Kiv::Ptr<Kovra::EntityManager>& entityManager,
                           const Kiv::String8& cause, const Kiv::String8& reason,
                           const Kiv::Ptr<Errdisable::CauseStatus>& causeStatus,
                           const Kiv::Ptr<const Interface::AllIntfConfigDir>& intfConfigDir,
                           const Kiv::Ptr<const Interface::AllIntfStatusDir>& intfStatusDir)
    : agent_(agent), entityManager_(entityManager), cause_(cause), reason_(reason),
      causeStatus_(causeStatus), intfConfigDir_(intfConfigDir), intfStatusDir_(intfStatusDir) {}

// Counts before building, and only here: a machine constructed directly does not show in
// causeAgentSmStarts().
CauseAgentSM::Ptr CauseSMInit(AgentBase::CAgent* agent,
                              const Kiv::Ptr<Kovra::EntityManager>& entityManager,
                              const Kiv::String8& cause, const Kiv::String8& reason,
                              const Kiv::Ptr<Errdisable::CauseStatus>& causeStatus,
                              const Kiv::Ptr<const Interface::AllIntfConfigDir>& intfConfigDir,
                              const Kiv::Ptr<const Interface::AllIntfStatusDir>& intfStatusDir) {
   ++starts;
   return Kiv::make<CauseAgentSM>(agent, entityManager, cause, reason, causeStatus, intfConfigDir,
                                  intfStatusDir);
}

U64 causeAgentSmStarts() { return starts; }

} // namespace ErrdisableLib
