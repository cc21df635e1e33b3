// The real Linux speech-helper with a Whisper model, beside floors in the
// same run, on a private PulseAudio server fed pocketsphinx-testdata's 5.3 s
// librivox recording ("unless to be rather cold hearted..."):
//  - start to "ready", beside the same helper with PocketSphinx (today's);
//  - the stop, sent 0.1 s after the last word as a user lets go of the
//    key, to the final "text" line, beside the bare work of that text (the
//    same model transcribing the same samples in this process, same
//    threads: log-mel, encoder, search);
//  - CPU per second of audio of a whole dictation, without and with
//    --partials, beside the bare transcription's CPU;
//  - peak resident memory beside the checkpoint's size.
// Runs take turns (helper, floor, helper, floor...) so that both see the
// same machine; each figure is a median with the spread beside it.
// Usage: speech_whisper_bench SPEECH_HELPER [REPO] [runs]
//        (default openai/whisper-tiny, 9 runs; the model from the cache)

#include "asr/model_cache.h"
#include "asr/transcriber.h"
#include "child.h"
#include "median.h"
#include "sound_server.h"
#include "speech-helper/platform/linux/blas_threads.h"
#include "speech-helper/platform/linux/whisper_engine.h"
#include "voiced.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench_support::median;
using bench_support::spread;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double processCpu() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: speech_whisper_bench SPEECH_HELPER [REPO] [runs]\n");
    return 64;
  }
  // The bare transcription runs with the helper's own thread count.
  speech::ensureBlasThreads(speech::whisperThreads(), std::vector<std::string>(argv, argv + argc));
  const std::string helper = argv[1];
  const std::string repo = argc > 2 ? argv[2] : "openai/whisper-tiny";
  const int runs = argc > 3 ? std::stoi(argv[3]) : 9;
  const std::string cache = asr::hubCacheRoot(std::getenv);
  const std::string dir = asr::modelDirectory(repo, cache);
  if (dir.empty()) {
    std::fprintf(stderr, "%s is not in the cache %s\n", repo.c_str(), cache.c_str());
    return 1;
  }
  asr::WhisperFiles files;
  asr::Tokenizer tokenizer;
  if (!asr::openWhisperFiles(dir, files).empty() || !asr::readTokenizer(dir, tokenizer).empty()) return 1;
  asr::setComputeThreads(speech::whisperThreads());
  asr::Transcriber bare(files, tokenizer, "en");

  host::SoundServer server;
  if (!server.failure().empty()) {
    std::fprintf(stderr, "no sound server: %s\n", server.failure().c_str());
    return 1;
  }
  const auto options = [&] {
    host::ChildOptions o;
    o.controlSocket = false;
    o.environment = server.environment();
    o.environment.push_back("LANG=en_US.UTF-8");
    o.environment.push_back("HF_HUB_CACHE=" + cache);
    return o;
  };
  const std::string speech =
      host::wavData("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0890.wav");
  const double audioSeconds = static_cast<double>(speech.size()) / 32000;
  const double speechEnd = bench_support::lastVoicedSecond(speech);
  std::vector<float> samples(speech.size() / 2);
  for (std::size_t n = 0; n < samples.size(); ++n)
    samples[n] = static_cast<std::int16_t>(static_cast<unsigned char>(speech[2 * n]) | static_cast<unsigned char>(speech[2 * n + 1]) << 8) / 32768.0f;
  const std::string model = "--model=" + repo;

  // Start to "ready": Whisper, then PocketSphinx, in turn.
  std::vector<double> ready, sphinxReady;
  for (int n = 0; n < runs; ++n) {
    for (bool whisper : {true, false}) {
      const auto start = Clock::now();
      host::Child child(helper, whisper ? std::vector<std::string>{"0", model} : std::vector<std::string>{"0"}, options());
      if (child.readLine() != R"({"type":"ready","language":"en_US"})") return 1;
      (whisper ? ready : sphinxReady).push_back(secondsSince(start));
      child.send("");
      child.readAll();
      child.wait();
    }
  }

  // The stop after the last word to the text, and a whole dictation's CPU
  // and memory, without and with partials; the bare transcription in turn.
  std::vector<double> stopToText, bareWall, bareCpu, cpu, cpuPartials, peak;
  std::string words;
  int late = 0;
  for (int n = 0; n < runs; ++n) {
    for (bool partials : {false, true}) {
      std::vector<std::string> args = {"0", model};
      if (partials) args.push_back("--partials");
      host::Child child(helper, args, options());
      if (!child.readLine()) return 1;
      const auto start = Clock::now();
      server.play(speech + host::silence(0.5));
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(speechEnd + 0.1)));
      const auto stop = Clock::now();
      child.send("");
      double textAt = -1;
      while (auto line = child.readLine(20s)) {
        if (line->find(R"("type":"text")") != std::string::npos) {
          textAt = secondsSince(stop);
          words = *line;
        }
        if (*line == R"({"type":"stopped"})") break;
      }
      child.wait(10s);
      server.waitPlayed();
      if (textAt < 0 || textAt > 2.5) ++late;
      (partials ? cpuPartials : cpu).push_back(child.cpuSeconds() / audioSeconds);
      if (!partials) {
        stopToText.push_back(textAt);
        peak.push_back(static_cast<double>(child.peakKiB()));
      }
    }
    const double cpu0 = processCpu();
    const auto start = Clock::now();
    const asr::Transcript t = bare.run(samples.data(), samples.size(), asr::Window{});
    bareWall.push_back(secondsSince(start));
    bareCpu.push_back((processCpu() - cpu0) / audioSeconds);
    if (t.text.empty()) return 1;
  }
  struct stat info {};
  ::stat((dir + "/model.safetensors").c_str(), &info);
  const double fileMiB = static_cast<double>(info.st_size) / (1024 * 1024);

  std::printf("%s, %d runs each, medians (spread); %d OpenBLAS threads\n", repo.c_str(), runs, speech::whisperThreads());
  std::printf("words: %s\n", words.c_str());
  std::printf("start to ready          %7.2f ms %s   PocketSphinx %7.2f ms %s   ratio %.2f\n", median(ready) * 1e3,
              spread(ready, 1e3).c_str(), median(sphinxReady) * 1e3, spread(sphinxReady, 1e3).c_str(),
              median(ready) / median(sphinxReady));
  std::printf("stop to the final text  %7.0f ms %s   the bare transcription %7.0f ms %s   ratio %.2f\n",
              median(stopToText) * 1e3, spread(stopToText, 1e3).c_str(), median(bareWall) * 1e3,
              spread(bareWall, 1e3).c_str(), median(stopToText) / median(bareWall));
  std::printf("  the text later than 2.5 s after the stop, or missing, in %d of %d runs\n", late, 2 * runs);
  std::printf("CPU per second of audio %7.3f s %s   with partials %7.3f s %s   the bare transcription %7.3f s   ratios %.2f, %.2f\n",
              median(cpu), spread(cpu, 1).c_str(), median(cpuPartials), spread(cpuPartials, 1).c_str(), median(bareCpu),
              median(cpu) / median(bareCpu), median(cpuPartials) / median(bareCpu));
  std::printf("peak resident memory    %7.0f MiB   the checkpoint %5.0f MiB   above it %5.0f MiB\n", median(peak) / 1024,
              fileMiB, median(peak) / 1024 - fileMiB);
  return 0;
}
