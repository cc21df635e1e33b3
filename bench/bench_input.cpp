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

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// Its floor: the one virtual read of the key code and two compares.
void BM_Floor_VirtualReadAndTwoCompares(benchmark::State& state) {
  Rig rig;
  InputPlatform& os = rig.os;
  benchmark::DoNotOptimize(&os);
  const SimKeyEvent typed{keyDownEvent, 0, 0};
  const std::uint16_t selected = rig.helper.state.selected;
  for (auto _ : state) {
    const std::uint16_t code = os.keyCode(&typed);
    benchmark::DoNotOptimize(code != selected && code != escapeKey);
  }
}
BENCHMARK(BM_Floor_VirtualReadAndTwoCompares);

// A captured press and its release, each recording and reporting as the
// helper does. Recorded presses are forgotten every 4096 presses, as a
// "complete" would, inside the timing: forgetting them is part of the cost.
void BM_OnKeyCapturedPressAndRelease(benchmark::State& state) {
  Rig rig;
  const SimKeyEvent pressed{flagsChangedEvent, leftOptionKey, 0x80020};
  const SimKeyEvent released{flagsChangedEvent, leftOptionKey, 0};
  const long long before = bench_support::allocations.load();
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(onKey(rig.helper, pressed.type, &pressed));
    benchmark::DoNotOptimize(onKey(rig.helper, released.type, &released));
    if (++n % 4096 == 0) rig.helper.state.sessions.clear();
  }
  reportAllocs(state, before);
}
BENCHMARK(BM_OnKeyCapturedPressAndRelease);

// The caller's cost of emit in the helper's real situation: the writer
// thread asleep, woken by this line. Only the call is timed; between calls
// the line is written and the writer goes back to sleep.
void BM_EmitCallerCost(benchmark::State& state) {
  NullProcess process;
  common::SerialQueue queue;
  Output output(queue, process);
  const long long before = bench_support::allocations.load();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    output.emitUp();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    queue.drain(std::nullopt);
    std::this_thread::sleep_for(std::chrono::microseconds(50));  // the writer is asleep again
  }
  reportAllocs(state, before);
}
BENCHMARK(BM_EmitCallerCost)->UseManualTime();

// Its floor: a bare hand-off to a sleeping thread through a mutex and a
// condition variable, with no allocation: a flag set and the sleeper woken.
void BM_Floor_MutexConditionHandOff(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable wake, done;
  bool pending = false, stop = false;
  std::thread sleeper([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return pending || stop; });
      if (stop) return;
      pending = false;
      done.notify_one();
    }
  });
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex);
      pending = true;
    }
    wake.notify_one();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    {
      std::unique_lock lock(mutex);
      done.wait(lock, [&] { return !pending; });
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_one();
  sleeper.join();
}
BENCHMARK(BM_Floor_MutexConditionHandOff)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
