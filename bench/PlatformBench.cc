// What the platform layer costs the agent.
#include <benchmark/benchmark.h>

#include <vector>

#include "brel/TimerWheel.h"
#include "kiv/Log.h"
#include "model/StpStatus.h"
#include "testing/PlatformFixture.h"

namespace {

// ---- Entities: attribute set with notification, keyed-map walk ----

struct SyncedReactor : Stp::MstiPortStatus::NotifieeConst {
   explicit SyncedReactor(const Stp::MstiPortStatus::PtrConst& status) {
      notifierIs(status);
      isRegisteredNotifieeIs(true);
   }
   void onSynced() override { ++calls; }
   U64 calls = 0;
};

// A changing setter with `range(0)` registered notifiees (0: none, the bare store).
void BM_EntityAttributeSetNotifies(benchmark::State& state) {
   Testing::resetPlatform();
   auto status = Kiv::make<Stp::MstiPortStatus>("Ethernet1", 0);
   std::vector<Kiv::Ptr<SyncedReactor>> reactors;
   for (int i = 0; i < state.range(0); ++i) reactors.push_back(Kiv::make<SyncedReactor>(status));
   bool value = false;
   for (auto _ : state) {
      value = !value;
      status->syncedIs(value);
   }
   benchmark::DoNotOptimize(reactors.empty() ? 0 : reactors.front()->calls);
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntityAttributeSetNotifies)->Arg(0)->Arg(1)->Arg(4)->Arg(16);

// The same value again: the comparison that keeps a quiet setter cheap.
void BM_EntityAttributeSetUnchanged(benchmark::State& state) {
   Testing::resetPlatform();
   auto status = Kiv::make<Stp::MstiPortStatus>("Ethernet1", 0);
   auto reactor = Kiv::make<SyncedReactor>(status);
   Stp::PriorityVector vector;
   for (auto _ : state) status->designatedPriorityIs(vector);
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntityAttributeSetUnchanged);

// A walk over a tree's port entries, as role selection does once per run.
void BM_EntityKeyedMapWalk(benchmark::State& state) {
   Testing::resetPlatform();
   auto tree = Kiv::make<Stp::MstiStatus>("Cist", Stp::InstanceId(0));
   for (int i = 0; i < state.range(0); ++i) tree->mstiPortStatusIs(Kiv::format("Ethernet%d", i), 0);
   for (auto _ : state) {
      unsigned selected = 0;
      for (auto it = tree->mstiPortStatusIter(); it; ++it) selected += it.value()->selected();
      benchmark::DoNotOptimize(selected);
   }
   state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EntityKeyedMapWalk)->Arg(8)->Arg(64)->Arg(512);

// A lookup by port name.
void BM_EntityKeyedMapLookup(benchmark::State& state) {
   Testing::resetPlatform();
   auto tree = Kiv::make<Stp::MstiStatus>("Cist", Stp::InstanceId(0));
   for (int i = 0; i < 64; ++i) tree->mstiPortStatusIs(Kiv::format("Ethernet%d", i), 0);
   const Kiv::Name key("Ethernet33");
   for (auto _ : state) benchmark::DoNotOptimize(tree->mstiPortStatus(key));
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntityKeyedMapLookup);

// A notifiee joining and leaving an entity that has `range(0)` others, in the middle of
// the list, as a tree port's reactors do on the one bridge-wide configuration.
void BM_NotifieeRegisterAndLeave(benchmark::State& state) {
   Testing::resetPlatform();
   auto status = Kiv::make<Stp::MstiPortStatus>("Ethernet1", 0);
   std::vector<Kiv::Ptr<SyncedReactor>> reactors;
   for (int i = 0; i < state.range(0); ++i) reactors.push_back(Kiv::make<SyncedReactor>(status));
   for (auto _ : state) {
      SyncedReactor* r = reactors[reactors.size() / 2].ptr();
      r->isRegisteredNotifieeIs(false);
      r->isRegisteredNotifieeIs(true);
   }
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NotifieeRegisterAndLeave)->Arg(16)->Arg(4096)->Arg(65536);

// ---- Event log: the rate limiter with many live keys ----

Kiv::LogHandle benchStateLog("BENCH_INTERFACE_STATE", 6, "Interface %s instance %s moving to %s",
                             "Benchmark message.", Kiv::NoActionRequired, 0.0, 1.0, 0);

// One message with a new key while `range(0)` keys are live, each of them written once;
// the clock moves so that keys leave their window at the rate new ones come.
void BM_LogNewKey(benchmark::State& state) {
   Testing::resetPlatform();
   Kiv::logSinkIs(
       [](const Kiv::LogHandle&, const Kiv::String8&, const std::vector<Kiv::LogArg>&) {});
   const int live = int(state.range(0));
   Kiv::logDefaultRateLimitIntervalIs(1.0);
   const Kiv::Seconds step = 1.0 / live;
   auto* clock = Kiv::activityManager()->fakeClock();
   U64 key = 0;
   for (int i = 0; i < live; ++i) Kiv::log(benchStateLog, "Et1", key++, "forwarding");
   for (auto _ : state) {
      clock->nowIs(clock->now() + step);
      Kiv::log(benchStateLog, "Et1", key++, "forwarding");
   }
   state.SetItemsProcessed(state.iterations());
   Kiv::logReset();
}
BENCHMARK(BM_LogNewKey)->Arg(1024)->Arg(16384)->Arg(196608);

// A message the limiter refuses: its key was written within the interval.
void BM_LogRefused(benchmark::State& state) {
   Testing::resetPlatform();
   Kiv::logSinkIs(
       [](const Kiv::LogHandle&, const Kiv::String8&, const std::vector<Kiv::LogArg>&) {});
   Kiv::log(benchStateLog, "Et1", 1, "forwarding");
   for (auto _ : state) Kiv::log(benchStateLog, "Et1", 1, "forwarding");
   state.SetItemsProcessed(state.iterations());
   Kiv::logReset();
}
BENCHMARK(BM_LogRefused);

// ---- Timers: arming and expiry on the wheel ----

struct CountingTimer : Brel::TimerWheel::NotifieeConst {
   explicit CountingTimer(const Brel::TimerWheel::Ptr& wheel) {
      notifierIs(wheel);
      isRegisteredNotifieeIs(true);
   }
   void onTime() override { ++fired; }
   U64 fired = 0;
};

Brel::TimerWheel::Ptr benchWheel() {
   Testing::resetPlatform();
   return Kiv::make<Brel::TimerWheel>(nullptr, Kiv::activityManager()->clock(), 50, 2000, false,
                                      1024);
}

// `range(0)` timers armed far ahead, as the protocol timers of many ports are.
std::vector<Kiv::Ptr<CountingTimer>> idleTimers(const Brel::TimerWheel::Ptr& wheel, int count) {
   std::vector<Kiv::Ptr<CountingTimer>> timers;
   for (int i = 0; i < count; ++i) {
      timers.push_back(Kiv::make<CountingTimer>(wheel));
      timers.back()->timeMinIs(Kiv::now() + 1000.0 + i * 0.001);
   }
   return timers;
}

// Moving a running timer to a new expiry, the common case (a received BPDU restarts
// rcvdInfoWhile), among `range(0)` armed timers.
void BM_TimerReArm(benchmark::State& state) {
   auto wheel = benchWheel();
   auto timers = idleTimers(wheel, int(state.range(0)));
   size_t next = 0;
   Kiv::Seconds offset = 0;
   for (auto _ : state) {
      offset += 0.001;
      timers[next]->timeMinIs(Kiv::now() + 500.0 + offset);
      if (++next == timers.size()) next = 0;
   }
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerReArm)->Arg(1)->Arg(64)->Arg(4096);

// Arming one timer and letting the fake clock reach it: the whole loop turn, beside
// `range(0)` idle timers.
void BM_TimerArmAndFire(benchmark::State& state) {
   auto wheel = benchWheel();
   auto idle = idleTimers(wheel, int(state.range(0)));
   auto timer = Kiv::make<CountingTimer>(wheel);
   auto* am = Kiv::activityManager();
   for (auto _ : state) {
      timer->timeMinIs(Kiv::now() + 0.05);
      am->advance(0.05);
   }
   if (timer->fired != U64(state.iterations())) state.SkipWithError("a timer did not fire");
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerArmAndFire)->Arg(0)->Arg(1024);

// `range(0)` timers due at distinct times, fired by one advance, each at its own time.
void BM_TimerFireMany(benchmark::State& state) {
   auto wheel = benchWheel();
   std::vector<Kiv::Ptr<CountingTimer>> timers;
   for (int i = 0; i < state.range(0); ++i) timers.push_back(Kiv::make<CountingTimer>(wheel));
   auto* am = Kiv::activityManager();
   for (auto _ : state) {
      const Kiv::Seconds start = Kiv::now();
      for (size_t i = 0; i < timers.size(); ++i) timers[i]->timeMinIs(start + 0.001 * (i + 1));
      am->advance(0.001 * timers.size());
   }
   state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TimerFireMany)->Arg(64)->Arg(1024);

struct PeriodicTimer : CountingTimer {
   using CountingTimer::CountingTimer;
   void onTime() override {
      ++fired;
      timeMinIs(Kiv::now() + period);
   }
   Kiv::Seconds period = 2.0;
};

// A hello round: `range(0)` timers of one period, due at one instant and re-armed from
// their own expiry, beside as many idle ones.
void BM_TimerPeriodicRound(benchmark::State& state) {
   auto wheel = benchWheel();
   const int count = int(state.range(0));
   auto idle = idleTimers(wheel, count);
   std::vector<Kiv::Ptr<PeriodicTimer>> timers;
   for (int i = 0; i < count; ++i) {
      timers.push_back(Kiv::make<PeriodicTimer>(wheel));
      timers.back()->timeMinIs(Kiv::now() + 2.0);
   }
   auto* am = Kiv::activityManager();
   for (auto _ : state) am->advance(2.0);
   if (timers.back()->fired != U64(state.iterations())) state.SkipWithError("a timer did not fire");
   state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TimerPeriodicRound)->Arg(1024)->Arg(196608)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
