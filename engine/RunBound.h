// The iteration bound of a loop that runs machines until they are quiet. A run settles
// within a few passes, as every transition changes what its own condition tests; the bound
// only stops a machine that keeps firing (a fault), so that it cannot hang the agent.
// Reaching it is traced loudly and counted on the bridge (MstSm::runBoundHits).
#pragma once
#include "kiv/Types.h"

namespace Stp {

class MstSm;
class MstiSm;
class MstPortSm;
class MstiPortSm;

class RunBound {
public:
   constexpr RunBound(const char* loop, U32 limit) : loop_(loop), limit_(limit) {}
   const char* loop() const { return loop_; }
   U32 limit() const { return limit_; }

   // True when a loop of `machine` has made `passes` passes and must stop; the hit is then
   // counted and traced.
   template <class Machine> bool hit(U32 passes, Machine* machine) const {
      return passes >= limit_ && reachedBy(machine);
   }

private:
   bool reachedBy(MstSm* bridge) const;
   bool reachedBy(MstiSm* tree) const;
   bool reachedBy(MstPortSm* port) const;
   bool reachedBy(MstiPortSm* treePort) const;

   const char* loop_;
   U32 limit_;
};

// What one pass of a run did.
enum class Pass {
   quiet, // took nothing: the run ends
   again, // took something: another pass follows
   last,  // took something, and the run ends here
};

// The one pass-bounded run loop: runs `pass` until a pass is quiet or the last, or the
// bound stops the run; true when any pass took something.
template <class Machine, class OnePass>
bool runPasses(const RunBound& bound, Machine* machine, OnePass&& pass) {
   bool took = false;
   for (U32 passes = 0; !bound.hit(passes, machine); ++passes) {
      Pass p = pass();
      if (p == Pass::quiet) break;
      took = true;
      if (p == Pass::last) break;
   }
   return took;
}

} // namespace Stp
