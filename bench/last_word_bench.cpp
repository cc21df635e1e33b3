// How many last words a dictation loses when the user lets go of the key
// while still saying the last word, and what a short tail (the stop sent a
// little after the release) keeps, at what cost. The real Linux
// speech-helper on a private PulseAudio server hears pocketsphinx-testdata's
// "go forward ten meters", cut where the key is let go (0, 100 and 200 ms
// after the last word ends) and followed by the room's silence; the stop
// line comes TAIL ms after the release. For each release and tail: how many
// of the words are in the final text (of 4, summed over the runs) and the
// release to that text.
// Usage: last_word_bench SPEECH_HELPER [runs]   (default 5)

#include "child.h"
#include "median.h"
#include "sound_server.h"
#include "voiced.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The words of the reference found in order in the text.
int wordsKept(const std::string& text) {
  const char* const reference[] = {"go", "forward", "ten", "meters"};
  std::istringstream heard(text);
  std::vector<std::string> words{std::istream_iterator<std::string>(heard), {}};
  int kept = 0;
  std::size_t at = 0;
  for (const char* word : reference)
    for (std::size_t n = at; n < words.size(); ++n)
      if (words[n] == word) {
        ++kept;
        at = n + 1;
        break;
      }
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: last_word_bench SPEECH_HELPER [runs]\n");
    return 64;
  }
  const std::string helper = argv[1];
  const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
  host::SoundServer server;
  if (!server.failure().empty()) {
    std::fprintf(stderr, "no sound server: %s\n", server.failure().c_str());
    return 1;
  }
  host::ChildOptions options;
  options.controlSocket = false;
  options.environment = server.environment();
  options.environment.push_back("LANG=en_US.UTF-8");
  const std::string speech = host::goForwardRecording();
  const double end = bench_support::lastVoicedSecond(speech);
  std::printf("%d runs each; the last word ends at %.2f s\n", runs, end);
  std::printf("release after the last word   tail   words kept   release to the final text (median)\n");
  for (const double release : {0.0, 0.1, 0.2}) {
    const auto cut = static_cast<std::size_t>((end + release) * 16000) * 2;
    const std::string heard = speech.substr(0, std::min(cut, speech.size())) + host::silence(2.0);
    for (const double tail : {0.0, 0.1, 0.2, 0.3}) {
      int kept = 0;
      std::vector<double> latency;
      for (int n = 0; n < runs; ++n) {
        host::Child child(helper, {"0"}, options);
        if (!child.readLine()) return 1;
        const auto start = Clock::now();
        server.play(heard);
        const auto at = [&](double seconds) {
          return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        };
        const auto released = at(end + release);  // the key is let go here, as the recording plays
        std::this_thread::sleep_until(at(end + release + tail));
        child.send("");
        std::string text;
        double textAt = 0;
        while (auto line = child.readLine(20s)) {
          if (line->find(R"("type":"text")") != std::string::npos) {
            text += " " + nlohmann::json::parse(*line).value("text", "");
            textAt = std::chrono::duration<double>(Clock::now() - released).count();
          }
          if (*line == R"({"type":"stopped"})") break;
        }
        child.wait(10s);
        server.waitPlayed();
        kept += wordsKept(text);
        if (textAt > 0) latency.push_back(textAt);
      }
      std::printf("%20.0f ms %8.0f ms %6d of %-4d %10.0f ms\n", release * 1e3, tail * 1e3, kept, 4 * runs,
                  latency.empty() ? 0.0 : bench_support::median(latency) * 1e3);
      std::fflush(stdout);
    }
  }
}
