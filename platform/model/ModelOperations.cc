// The hand-written operations that the model tables declare.
#include "kiv/Clock.h"
#include "model/StpStatus.h"

namespace Stp {

bool Status::recentlyRestarted() const { return Kiv::now() - lastRestart_ < 120.0; }

} // namespace Stp
