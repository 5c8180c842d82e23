/*
 * Keeps the latest answer given for each stage and counts the calls that gave one. A stage nobody
 * declared reads as false, and asking about it adds no entry.
 */
#include "redundancy/RedundancyStatusManager.h"

namespace Redundancy::Agent {

void RedundancyStatusManager::kovraIndependentIs(const Kiv::String8& stage, bool independent) {
   ++kovraIndependentCalls_;
   kovraIndependent_[stage] = independent;
}

bool RedundancyStatusManager::kovraIndependent(const Kiv::String8& stage) const {
   auto it = kovraIndependent_.find(stage);
   return it != kovraIndependent_.end() && it->second;
}

} // namespace Redundancy::Agent
