// The real Linux speech-helper measured beside floors in the same run, on a
// private PulseAudio server fed pocketsphinx-testdata's recording:
//  - start to "ready", beside spawning /bin/true the same way and beside
//    the engine's own model load (which the helper does after "ready");
//  - the end of speech to its "text" line (no floor: the engine's own
//    end-of-utterance wait is most of it);
//  - CPU time and peak memory of a whole dictation, beside
//    pocketsphinx_continuous decoding the same audio from a file;
//  - what a user notices: the stop line, sent 0.1 s after the last word of
//    a 3 s dictation, to the final "text" line and to the helper's exit,
//    beside the engine's own time for the same audio (pocketsphinx_continuous
//    through the file, start to end).
// The helper's runs and their floors take turns (A, B, A, B...), so that both
// see the same machine; each figure is a median with the spread beside it.
// Usage: speech_linux_bench SPEECH_HELPER [runs]   (default 9)

#include "child.h"
#include "median.h"
#include "voiced.h"
#include "sound_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using bench_support::lastVoicedSecond;
using bench_support::median;
using bench_support::spread;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

host::ChildOptions options(const host::SoundServer& server) {
  host::ChildOptions o;
  o.controlSocket = false;
  o.environment = server.environment();
  o.environment.push_back("LANG=en_US.UTF-8");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: speech_linux_bench SPEECH_HELPER [runs]\n");
    return 64;
  }
  const std::string helper = argv[1];
  const int runs = argc > 2 ? std::stoi(argv[2]) : 9;
  host::SoundServer server;
  if (!server.failure().empty()) {
    std::fprintf(stderr, "no sound server: %s\n", server.failure().c_str());
    return 1;
  }
  const std::string speech = host::goForwardRecording();
  const std::string heard = speech + host::silence(1.5);

  // Start to "ready", and the floors: /bin/true spawned through the same
  // code, and the engine's own model load (pocketsphinx_continuous through
  // an empty file), which the helper does after "ready".
  char empty[] = "/tmp/speech-bench-empty-XXXXXX";
  const int emptyFd = ::mkstemp(empty);
  if (emptyFd < 0) return 1;
  ::close(emptyFd);
  const std::string model = "/usr/share/pocketsphinx/model/en-us";
  const auto engineArgs = [&](const char* file) {
    return std::vector<std::string>{"-hmm", model + "/en-us", "-lm", model + "/en-us.lm.bin", "-dict", model + "/cmudict-en-us.dict",
                                    "-logfn", "/dev/null", "-infile", file};
  };
  std::vector<double> ready, spawn, load;
  for (int n = 0; n < runs; ++n) {
    {
      host::ChildOptions quiet;
      quiet.controlSocket = false;
      const auto start = Clock::now();
      host::Child engine("/usr/bin/pocketsphinx_continuous", engineArgs(empty), quiet);
      engine.readAll(std::chrono::seconds(30));
      engine.wait(std::chrono::seconds(10));
      load.push_back(secondsSince(start));
    }
    auto start = Clock::now();
    {
      host::Child floor("/bin/true", {}, options(server));
      floor.readAll();
      spawn.push_back(secondsSince(start));
    }
    start = Clock::now();
    host::Child child(helper, {"0"}, options(server));
    if (child.readLine() != R"({"type":"ready","language":"en_US"})") return 1;
    ready.push_back(secondsSince(start));
    child.send("");
    child.readAll();
    child.wait();
  }

  // End of speech to "text", and the CPU and memory of whole dictations,
  // each run beside the same engine decoding the same audio from a file, in
  // turn, so that both see the same machine.
  char path[] = "/tmp/speech-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, heard.data(), heard.size()) != static_cast<ssize_t>(heard.size())) return 1;
  ::close(fd);
  const auto runEngine = [&](std::vector<double>* wall, std::vector<double>* cpu, std::vector<double>* peak) {
    host::ChildOptions quiet;
    quiet.controlSocket = false;
    const auto start = Clock::now();
    host::Child engine("/usr/bin/pocketsphinx_continuous", engineArgs(path), quiet);
    const std::string out = engine.readAll(30s);
    engine.wait(10s);
    if (wall) wall->push_back(secondsSince(start));
    if (cpu) cpu->push_back(engine.cpuSeconds());
    if (peak) peak->push_back(static_cast<double>(engine.peakKiB()));
    return out.find("go forward ten meters") != std::string::npos;
  };
  const double speechEnd = lastVoicedSecond(speech);
  std::vector<double> toText, helperCpu, helperPeak, engineCpu, enginePeak;
  for (int n = 0; n < runs; ++n) {
    host::Child child(helper, {"0"}, options(server));
    if (!child.readLine()) return 1;
    const auto start = Clock::now();
    server.play(heard);
    const auto text = child.readLine(20s);
    const double at = secondsSince(start);
    if (!text || text->find("go forward ten meters") == std::string::npos) {
      std::fprintf(stderr, "not recognised: %s\n", text.value_or("nothing").c_str());
      return 1;
    }
    toText.push_back(at - speechEnd);
    server.waitPlayed();
    child.send("");
    child.readAll();
    child.wait(10s);
    helperCpu.push_back(child.cpuSeconds());
    helperPeak.push_back(static_cast<double>(child.peakKiB()));

    if (!runEngine(nullptr, &engineCpu, &enginePeak)) return 1;
  }

  // The stop 0.1 s after the last word, as a user lets go of the key.
  std::vector<double> stopToText, stopToExit, engineWall;
  int cutShort = 0;
  for (int n = 0; n < runs; ++n) {
    host::Child child(helper, {"0"}, options(server));
    if (!child.readLine()) return 1;
    const auto start = Clock::now();
    server.play(speech + host::silence(0.5));
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(speechEnd + 0.1)));
    const auto stop = Clock::now();
    child.send("");
    std::string words;
    double textAt = 0;
    while (auto line = child.readLine(20s)) {
      if (line->find(R"("type":"text")") != std::string::npos) {
        words += *line;
        textAt = secondsSince(stop);
      }
      if (*line == R"({"type":"stopped"})") break;
    }
    child.wait(10s);
    stopToExit.push_back(secondsSince(stop));
    // A decoder that has not caught up 2.5 s after the stop gives what it
    // has by then: counted, not a failure of the bench.
    if (words.find("go forward ten meters") == std::string::npos) {
      std::fprintf(stderr, "not all recognised at the stop: %s\n", words.c_str());
      ++cutShort;
    }
    stopToText.push_back(textAt);
    server.waitPlayed();
    if (!runEngine(&engineWall, nullptr, nullptr)) return 1;
  }
  ::unlink(path);
  ::unlink(empty);

  std::printf("%d runs each, medians (spread)\n", runs);
  std::printf("start to ready            %7.2f ms %s   spawning /bin/true %7.2f ms %s   ratio %.2f\n", median(ready) * 1e3,
              spread(ready, 1e3).c_str(), median(spawn) * 1e3, spread(spawn, 1e3).c_str(), median(ready) / median(spawn));
  std::printf("  the engine's own model load (pocketsphinx_continuous through an empty file) %7.1f ms %s\n", median(load) * 1e3,
              spread(load, 1e3).c_str());
  std::printf("stop to the final text    %7.0f ms %s   to the exit %7.0f ms %s\n", median(stopToText) * 1e3,
              spread(stopToText, 1e3).c_str(), median(stopToExit) * 1e3, spread(stopToExit, 1e3).c_str());
  std::printf("  words missing at the stop in %d of %d runs\n", cutShort, runs);
  std::printf("  the engine through the same audio from a file: %7.0f ms %s\n", median(engineWall) * 1e3,
              spread(engineWall, 1e3).c_str());
  std::printf("end of speech to text     %7.0f ms   (the recording's last voiced 20 ms, at %.2f s, to the line)\n",
              median(toText) * 1e3, speechEnd);
  std::printf("CPU of a dictation        %7.3f s %s   pocketsphinx_continuous %7.3f s %s   ratio %.3f\n", median(helperCpu),
              spread(helperCpu, 1).c_str(), median(engineCpu), spread(engineCpu, 1).c_str(), median(helperCpu) / median(engineCpu));
  std::printf("peak memory of a dictation %6.0f KiB  pocketsphinx_continuous %7.0f KiB ratio %.3f\n", median(helperPeak),
              median(enginePeak), median(helperPeak) / median(enginePeak));
  return 0;
}
