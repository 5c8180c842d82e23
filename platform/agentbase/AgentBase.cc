#include "agentbase/AgentBase.h"

#include "kiv/EntityHelpers.h"

namespace AgentBase {

CAgent::CAgent(const Kiv::Name& name) : Kovra::Mounter(name) {}

CAgent::~CAgent() {
   // A completion still due must not reach an agent that is gone.
   if (entityManager_) entityManager_->mounterDel(this);
}

void CAgent::entityManagerIs(const Kiv::Ptr<Kovra::EntityManager>& entityManager) {
   if (entityManager_ == entityManager) return;
   if (entityManager_) entityManager_->mounterDel(this);
   entityManager_ = entityManager;
}

const char* CAgent::attributeString(Kiv::AttributeId id) const {
   return Kiv::entityAttributeName(id);
}

} // namespace AgentBase
