// The keyboard tap's cost: every key of the user's session waits for onKey.
// Each benchmark reports heap allocations per iteration as "allocs".

#include "alloc_counter.h"
#include "common/serial_queue.h"
#include "input-helper/helper.h"
#include "input-helper/hotkey.h"
#include "input-helper/main.h"
#include "input-helper/platform/sim/sim_platform.h"
#include "support/manual_loop.h"

#include <benchmark/benchmark.h>

namespace {

using namespace input;

// Process services that do nothing: the benchmarks measure the calling thread only.
struct NullProcess final : common::Process {
  common::MainLoop& loop() override { return loop_; }
  void runInBackground(std::function<void()>) override {}
  std::optional<std::string> readInputLine() override { return std::nullopt; }
  void writeOutput(std::string_view) override {}
  int signalZero(std::int32_t) override { return 0; }
  void exitProcess(int) override { std::abort(); }
  testing_support::ManualLoop loop_;
};

// Drops lines unwritten: the tap's cost without the output thread.
struct DiscardQueue final : common::Executor {
  void async(Block) override {}
  bool drain(std::optional<std::chrono::milliseconds>) override { return true; }
};

struct Rig {
  NullProcess process;
  DiscardQueue queue;
  SimInputPlatform os{process.loop_, [](const common::OutLine&) {}};
  InputHelper helper{os, process, queue};
  Rig() { startUp(helper, {"input-helper"}); }
};

void reportAllocs(benchmark::State& state, long long before) {
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(bench_support::allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_OnKeyPassThrough(benchmark::State& state) {
  Rig rig;
  const SimKeyEvent typed{keyDownEvent, 0, 0};  // the A key, outside a capture
  const long long before = bench_support::allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(onKey(rig.helper, typed.type, &typed));
  reportAllocs(state, before);
}
BENCHMARK(BM_OnKeyPassThrough);

void BM_OnKeyCapturedPressAndRelease(benchmark::State& state) {
  Rig rig;
  const SimKeyEvent pressed{flagsChangedEvent, leftOptionKey, 0x80020};
  const SimKeyEvent released{flagsChangedEvent, leftOptionKey, 0};
  const long long before = bench_support::allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(onKey(rig.helper, pressed.type, &pressed));
    benchmark::DoNotOptimize(onKey(rig.helper, released.type, &released));
    state.PauseTiming();
    rig.helper.state.sessions.clear();  // as "complete" would
    state.ResumeTiming();
  }
  reportAllocs(state, before);
}
BENCHMARK(BM_OnKeyCapturedPressAndRelease);

void BM_EmitCallerCost(benchmark::State& state) {
  NullProcess process;
  common::SerialQueue queue;
  Output output(queue, process);
  const long long before = bench_support::allocations.load();
  for (auto _ : state) output.emit({{"type", "up"}});
  reportAllocs(state, before);
  queue.drain(std::nullopt);
}
BENCHMARK(BM_EmitCallerCost);

}  // namespace

BENCHMARK_MAIN();
