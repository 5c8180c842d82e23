// Helpers of the epoch and role-selection tests.
#pragma once
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/MstSm.h"
#include "kiv/Trace.h"

namespace EngineTesting {

// Acts in the middle of an epoch: while it lives, every trace line whose text contains
// `part` (on a facility and level switched on by `settings`) first runs `action`, then
// goes on to the sink that was installed before. The epoch's phases name themselves in
// such lines ("Calling runPortTransmitSm for "), so a test can make a change at an
// exact point of a phase without a hook in the engine.
class AtTrace {
public:
   AtTrace(std::string_view settings, std::string_view part, std::function<void()> action)
       : previous_(Kiv::traceTextSink()), part_(part), action_(std::move(action)) {
      for (Kiv::TraceHandle* f : Kiv::traceRegistry()->facilities()) {
         levelsBefore_.emplace_back(f, f->levels());
      }
      Kiv::traceRegistry()->settingsIs(settings);
      Kiv::traceTextSinkIs([this](const Kiv::TraceLine& line) {
         if (!running_ && line.text.find(part_) != Kiv::String8::npos) {
            // An action that traces the same text does not run itself again.
            running_ = true;
            struct Reset {
               bool& flag;
               ~Reset() { flag = false; }
            } reset{running_};
            ++hits_;
            action_();
         }
         if (previous_) previous_(line);
      });
   }
   // The facilities go back to the levels they had.
   ~AtTrace() {
      Kiv::traceTextSinkIs(previous_);
      for (auto [facility, levels] : levelsBefore_) facility->levelsIs(levels);
   }
   AtTrace(const AtTrace&) = delete;
   AtTrace& operator=(const AtTrace&) = delete;

   int hits() const { return hits_; }

private:
   Kiv::TraceTextSink previous_;
   std::vector<std::pair<Kiv::TraceHandle*, U16>> levelsBefore_;
   Kiv::String8 part_;
   std::function<void()> action_;
   bool running_ = false;
   int hits_ = 0;
};

} // namespace EngineTesting
