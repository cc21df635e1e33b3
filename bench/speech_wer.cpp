// The word error rate of the Linux speech helper's recogniser on
// pocketsphinx-testdata's librivox recordings, beside pocketsphinx_continuous
// with the same model on the same files, in the same run. The recordings are
// fed to the recogniser as capture would feed it (1024-sample buffers), each
// file's final results joined; the engine's output lines likewise. The CPU
// time of each, the recogniser in this process (its model load included)
// and the engine's processes, is printed beside.
// Usage: speech_wer [SETTING VALUE]...   (engine settings added to the helper's own, for both)

#include "speech-helper/platform/linux/locale_model.h"
#include "speech-helper/platform/linux/recognizer.h"

#include "child.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include <sys/resource.h>

namespace {

const std::string data = "/usr/share/pocketsphinx/test/data/librivox/";

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The samples of a 16 kHz mono 16-bit WAVE file (its 44-byte header skipped).
std::vector<std::int16_t> samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string b = bytes.str().substr(44);
  std::vector<std::int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// Every final result of one recording, through the helper's recogniser.
std::string recognise(speech::Recognizer& recognizer, const std::vector<std::int16_t>& audio) {
  std::mutex mutex;
  std::condition_variable changed;
  std::string heard;
  bool done = false;
  std::function<void()> begin;
  std::shared_ptr<speech::Recognizer::Request> current;
  begin = [&] {
    current = recognizer.createRequest();
    recognizer.createTask(current, [&](std::optional<speech::RecognitionResult> result, bool) {
      std::lock_guard lock(mutex);
      if (!result || !result->isFinal) return;
      if (!result->text.empty()) heard += " " + result->text;
      if (current->ended) {
        done = true;
        changed.notify_all();
      } else {
        begin();
      }
    });
  };
  {
    std::lock_guard lock(mutex);
    begin();
  }
  for (std::size_t at = 0; at < audio.size(); at += 1024) {
    std::lock_guard lock(mutex);
    recognizer.append(current, audio.data() + at, std::min<std::size_t>(1024, audio.size() - at));
  }
  {
    std::lock_guard lock(mutex);
    recognizer.endAudio(current);
  }
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return done; });
  return heard;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> settings(argv + 1, argv + argc);
  const auto model = speech::findModel("en_US", speech::modelRoots(nullptr));
  if (!model) return 1;
  std::map<std::string, std::vector<std::string>> reference;
  std::ifstream transcription(data + "transcription");
  const std::regex line(R"(<s> (.*) </s> \((.*)\))");
  for (std::string text; std::getline(transcription, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) reference[m[2]] = words(m[1]);
  }
  std::size_t total = 0, helperErrors = 0, engineErrors = 0;
  double engineCpu = 0;
  speech::Recognizer recognizer([&] { return speech::loadSphinxWith(*model, settings); });
  for (const auto& [id, said] : reference) {
    const std::string heard = recognise(recognizer, samples(data + id + ".wav"));
    host::ChildOptions quiet;
    quiet.controlSocket = false;
    std::vector<std::string> engineArgs = {"-hmm", model->acousticModel, "-lm", model->languageModel, "-dict", model->dictionary,
                                           "-logfn", "/dev/null", "-infile", data + id + ".wav"};
    engineArgs.insert(engineArgs.end(), settings.begin(), settings.end());
    host::Child engine("/usr/bin/pocketsphinx_continuous", engineArgs, quiet);
    const std::string out = engine.readAll(std::chrono::seconds(60));
    engine.wait();
    engineCpu += engine.cpuSeconds();
    total += said.size();
    helperErrors += editDistance(said, words(heard));
    engineErrors += editDistance(said, words(out));
  }
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  const double helperCpu = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                           static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  std::printf("librivox, %zu words: the helper's recogniser WER %.3f (CPU %.2f s), pocketsphinx_continuous WER %.3f (CPU %.2f s)\n",
              total, static_cast<double>(helperErrors) / static_cast<double>(total), helperCpu,
              static_cast<double>(engineErrors) / static_cast<double>(total), engineCpu);
  return 0;
}
