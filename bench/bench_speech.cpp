// The capture path: the tap block runs on the audio thread for every buffer,
// under the one lock the main thread also takes. Reports allocations per
// buffer as "allocs".

#include "alloc_counter.h"
#include "speech-helper/platform/sim/sim_platform.h"
#include "speech-helper/recognition.h"
#include "speech-helper/state.h"
#include "support/test_process.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace speech;

// The helper always runs other threads (the stop reader, the recogniser's),
// which makes every mutex take its multi-threaded path: so does this process.
const bool threadsRunning = [] {
  std::thread([] {}).join();
  return true;
}();

void BM_TapBlock(benchmark::State& state) {
  testing_support::TestProcess process;
  SimSpeechPlatform os([](const common::OutLine&) {});
  SpeechHelper helper(os, process);
  helper.state.recognizer = os.createRecognizer("");
  beginRequest(helper);
  SimAudioBuffer buffer;
  const long long before = bench_support::allocations.load();
  for (auto _ : state) appendCaptured(helper, &buffer);
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(bench_support::allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TapBlock);

// Its floor: the lock, the null test of the request and one virtual call.
struct Sink {
  virtual ~Sink() = default;
  virtual void take(const void* buffer) = 0;
};
struct NullSink final : Sink {
  void take(const void* buffer) override { benchmark::DoNotOptimize(buffer); }
};

void BM_Floor_MutexNullTestVirtualCall(benchmark::State& state) {
  std::mutex lock;
  NullSink sink;
  Sink* target = &sink;
  benchmark::DoNotOptimize(target);
  std::shared_ptr<int> request = std::make_shared<int>(1);
  SimAudioBuffer buffer;
  for (auto _ : state) {
    std::lock_guard guard(lock);
    if (request) target->take(&buffer);
  }
}
BENCHMARK(BM_Floor_MutexNullTestVirtualCall);

}  // namespace

BENCHMARK_MAIN();
