// The Linux speech helper's capture callback: what the capture thread does
// with each buffer the sound server hands it (the platform's tap lock, the
// core's tap block with its meter and request lock, the conversion to 16 kHz
// mono, the queue insert under the recogniser's lock and the wake-up of the
// decoding thread), measured buffer by buffer in the helper's own situation:
// the decoder asleep between buffers, as it is between the server's
// fragments, on an engine that decodes nothing so that only the hand-off is
// timed. Beside it, its floors in the same run: the same buffer copied into
// a preallocated queue under one lock, and the same copy followed by the
// wake-up of a sleeping thread that takes it. Reports heap allocations per
// buffer over every thread of the process as "allocs".
//
// The source is 48 kHz stereo float, 1024 frames per buffer (21 ms), the
// format of a common desktop microphone.

#include "alloc_counter.h"
#include "speech-helper/platform/linux/linux_platform.h"
#include "speech-helper/recognition.h"
#include "speech-helper/state.h"
#include "support/test_process.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace speech;
using Clock = std::chrono::steady_clock;

constexpr std::size_t frames = 1024;
constexpr std::uint32_t channels = 2;
// Between buffers: long enough for the woken thread to finish and sleep again.
constexpr auto pause = std::chrono::microseconds(500);

std::vector<float> speechLikeBuffer() {
  std::vector<float> samples(frames * channels);
  for (std::size_t n = 0; n < samples.size(); ++n) samples[n] = 0.3f * std::sin(static_cast<float>(n) * 0.05f);
  return samples;
}

// An engine that hears nothing: the decoding thread wakes, takes its chunk and sleeps again.
struct DeafEngine final : Recognizer::Engine {
  void startUtterance() override {}
  void process(const std::int16_t*, std::size_t) override {}
  bool inSpeech() override { return false; }
  std::string hypothesis() override { return {}; }
  void endUtterance() override {}
};

// Times `work` once per iteration, after a pause that lets other threads settle.
template <typename Work>
void paced(benchmark::State& state, Work&& work) {
  const long long before = bench_support::allocations.load();
  for (auto _ : state) {
    std::this_thread::sleep_for(pause);
    const auto start = Clock::now();
    work();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(bench_support::allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}

void BM_LinuxCaptureCallback(benchmark::State& state) {
  testing_support::TestProcess process;
  LinuxSpeechPlatform os([](const ModelFiles&) { return std::make_unique<DeafEngine>(); });
  SpeechHelper helper(os, process);
  helper.state.levels = true;  // as a host that shows the level runs it
  helper.state.recognizer = os.createRecognizer("en_US");
  if (!helper.state.recognizer) {
    state.SkipWithError("no en_US model installed");
    return;
  }
  os.createEngine();  // the recogniser's thread; no sound server is needed
  beginRequest(helper);
  os.installTap(0, frames, {48000, channels}, [&helper](AudioBuffer buffer) { appendCaptured(helper, buffer); });
  const std::vector<float> samples = speechLikeBuffer();
  paced(state, [&] { os.deliver(samples.data(), frames); });
  os.removeTap(0);
}
BENCHMARK(BM_LinuxCaptureCallback)->UseManualTime()->Iterations(2000);

// Floor: the same buffer copied into a preallocated queue under one lock.
void BM_Floor_CopyUnderOneLock(benchmark::State& state) {
  const std::vector<float> samples = speechLikeBuffer();
  std::mutex lock;
  std::vector<float> queue(samples.size());
  paced(state, [&] {
    std::lock_guard guard(lock);
    std::memcpy(queue.data(), samples.data(), samples.size() * sizeof(float));
    benchmark::DoNotOptimize(queue.data());
  });
}
BENCHMARK(BM_Floor_CopyUnderOneLock)->UseManualTime()->Iterations(2000);

// Floor: the same copy, then the wake-up of a sleeping thread that takes it.
void BM_Floor_CopyAndWake(benchmark::State& state) {
  const std::vector<float> samples = speechLikeBuffer();
  std::mutex lock;
  std::condition_variable changed;
  std::vector<float> queue(samples.size()), taken(samples.size());
  bool waiting = false, stopping = false;
  std::thread taker([&] {
    std::unique_lock guard(lock);
    for (;;) {
      changed.wait(guard, [&] { return waiting || stopping; });
      if (stopping) return;
      std::memcpy(taken.data(), queue.data(), queue.size() * sizeof(float));
      waiting = false;
    }
  });
  paced(state, [&] {
    {
      std::lock_guard guard(lock);
      std::memcpy(queue.data(), samples.data(), samples.size() * sizeof(float));
      waiting = true;
    }
    changed.notify_all();
  });
  {
    std::lock_guard guard(lock);
    stopping = true;
  }
  changed.notify_all();
  taker.join();
}
BENCHMARK(BM_Floor_CopyAndWake)->UseManualTime()->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
