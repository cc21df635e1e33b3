// The capture path: the tap block runs on the audio thread for every buffer,
// under the one lock the main thread also takes. Reports allocations per
// buffer as "allocs".

#include "alloc_counter.h"
#include "speech-helper/platform/sim/sim_platform.h"
#include "speech-helper/recognition.h"
#include "speech-helper/state.h"
#include "support/test_process.h"

#include <benchmark/benchmark.h>

namespace {

using namespace speech;

void BM_TapBlock(benchmark::State& state) {
  testing_support::TestProcess process;
  SimSpeechPlatform os([](const common::OutLine&) {});
  SpeechHelper helper(os, process);
  helper.state.recognizer = os.createRecognizer();
  beginRequest(helper);
  SimAudioBuffer buffer;
  const long long before = bench_support::allocations.load();
  for (auto _ : state) appendCaptured(helper, &buffer);
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(bench_support::allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TapBlock);

}  // namespace

BENCHMARK_MAIN();
