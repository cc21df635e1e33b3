// The word error rate of the Linux speech helper's recogniser on
// pocketsphinx-testdata's librivox and cards recordings, and on sentences of
// the kind people dictate spoken by espeak-ng in three voices (when it is
// installed), beside
// pocketsphinx_continuous with the same model on the same audio, in the same run. The recordings are
// fed to the recogniser as capture would feed it (1024-sample buffers), each
// file's final results joined, a recogniser made for each as a helper is
// for each dictation; the engine's output lines likewise. The CPU time of
// each, the recognisers in this process (their model loads included) and
// the engine's processes, is printed beside.
// With --model=REPO (one or more), each Whisper model from the Hugging Face
// cache through the same recogniser and bookkeeping, its text normalised as
// the transcriptions are written (lower case, no punctuation, numbers in
// words, "Mr." as "mister").
// Usage: speech_wer [--model=REPO]... [SETTING VALUE]...   (engine settings added to the helper's own, for both)

#include "speech-helper/platform/linux/locale_model.h"
#include "speech-helper/platform/linux/recognizer.h"
#include "speech-helper/platform/linux/whisper_engine.h"

#include "asr/model_cache.h"

#include "child.h"
#include "recognise.h"
#include "word_errors.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const std::string data = "/usr/share/pocketsphinx/test/data/";

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A number below 10,000 in words, as the transcriptions write them.
std::string numberWords(int n) {
  static const char* const small[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                                      "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
                                      "eighteen", "nineteen"};
  static const char* const tens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
  if (n < 20) return small[n];
  if (n < 100) return std::string(tens[n / 10]) + (n % 10 ? std::string(" ") + small[n % 10] : "");
  if (n < 1000) return std::string(small[n / 100]) + " hundred" + (n % 100 ? " " + numberWords(n % 100) : "");
  return numberWords(n / 1000) + " thousand" + (n % 1000 ? " " + numberWords(n % 1000) : "");
}

// Whisper's written text in the transcriptions' spelling.
std::string normalised(const std::string& text) {
  std::string spaced;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    spaced += std::isalnum(u) || c == '\'' ? static_cast<char>(std::tolower(u)) : ' ';
  }
  std::string out;
  for (const std::string& w : words(spaced)) {
    std::string word = w == "mr" ? "mister" : w;
    if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
        word.size() <= 4)
      word = numberWords(std::stoi(word));
    out += (out.empty() ? "" : " ") + word;
  }
  return out;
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

// Sentences of the kind people dictate, each word in the model's dictionary.
const char* const sentences[] = {
    "please send the report to the team by friday", "the meeting starts at ten in the morning",
    "go forward ten meters",                        "turn left at the next corner",
    "call me when you get home",                    "i will be there in five minutes",
    "open the window and let the air in",           "the weather is nice today",
    "we need more coffee for the office",           "read the first chapter of the book tonight",
};

// The voices the sentences are spoken in: espeak-ng's US English, then two
// of its variants (a higher and a lower one), for more words than one voice has.
const char* const voices[] = {"en-us", "en-us+f3", "en-us+m3"};

// A sentence spoken by espeak-ng (150 words a minute, 22,050 Hz) and brought
// to 16 kHz, with a third of a second of silence either side; nothing when
// espeak-ng cannot be run.
std::optional<std::vector<std::int16_t>> synthesise(const std::string& text, const char* voice) {
  if (::access("/usr/bin/espeak-ng", X_OK) != 0) return std::nullopt;
  host::ChildOptions quiet;
  quiet.controlSocket = false;
  host::Child speaker("/usr/bin/espeak-ng", {"-v", voice, "-s", "150", "--stdout", text}, quiet);
  const std::string wave = speaker.readAll(std::chrono::seconds(60));
  if (speaker.wait() != 0 || wave.size() <= 44) return std::nullopt;
  std::vector<std::int16_t> in((wave.size() - 44) / 2);
  std::memcpy(in.data(), wave.data() + 44, in.size() * 2);
  std::vector<std::int16_t> out(16000 / 3, 0);
  for (double at = 0; at + 1 < static_cast<double>(in.size()); at += 22050.0 / 16000.0) {
    const auto i = static_cast<std::size_t>(at);
    const double f = at - static_cast<double>(i);
    out.push_back(static_cast<std::int16_t>(in[i] * (1 - f) + in[i + 1] * f));
  }
  out.insert(out.end(), 16000 / 3, 0);
  return out;
}

void writeWave(const std::string& path, const std::vector<std::int16_t>& audio) {
  const auto bytes = static_cast<std::uint32_t>(audio.size() * 2);
  const auto word = [](std::ofstream& o, std::uint32_t v, int n) { o.write(reinterpret_cast<const char*>(&v), n); };
  std::ofstream o(path, std::ios::binary);
  o.write("RIFF", 4), word(o, 36 + bytes, 4), o.write("WAVEfmt ", 8), word(o, 16, 4), word(o, 1, 2), word(o, 1, 2);
  word(o, 16000, 4), word(o, 32000, 4), word(o, 2, 2), word(o, 16, 2), o.write("data", 4), word(o, bytes, 4);
  o.write(reinterpret_cast<const char*>(audio.data()), bytes);
}

struct Recording {
  std::vector<std::string> said;
  std::vector<std::int16_t> audio;
  std::string path;  // the same audio as a file, for the engine
};

double cpuOfThisProcess() {
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  return static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
         static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
}

// Each Whisper model over a set of recordings: one line of WER and CPU each.
void measureWhisper(const char* name, const std::vector<Recording>& recordings, const std::vector<speech::WhisperChoice>& models) {
  for (const speech::WhisperChoice& choice : models) {
    std::size_t total = 0, errors = 0;
    const double before = cpuOfThisProcess();
    for (const Recording& r : recordings) {
      speech::Recognizer recognizer([&] { return speech::loadWhisper(choice, false); });
      const std::optional<std::string> heard = bench_support::recognise(recognizer, r.audio);
      if (!heard) std::exit(1);
      total += r.said.size();
      errors += word_errors::editDistance(r.said, words(normalised(*heard)));
    }
    std::printf("%s, %zu words: %s WER %.3f (CPU %.2f s)\n", name, total, choice.name.c_str(),
                static_cast<double>(errors) / static_cast<double>(total), cpuOfThisProcess() - before);
  }
}

// Both recognisers over a set of recordings: one line of WER and CPU.
void measure(const char* name, const std::vector<Recording>& recordings, const speech::ModelFiles& model,
             const std::vector<std::string>& settings) {
  std::size_t total = 0, helperErrors = 0, engineErrors = 0;
  double engineCpu = 0;
  const double before = cpuOfThisProcess();
  for (const Recording& r : recordings) {
    // A recogniser of its own for each recording, as each dictation is a
    // helper of its own: nothing it adapted to on one is carried to the next.
    speech::Recognizer recognizer([&] { return speech::loadSphinxWith(model, settings); });
    const std::optional<std::string> heard = bench_support::recognise(recognizer, r.audio);
    if (!heard) {
      std::printf("%s: the recogniser cannot be made with these settings\n", name);
      std::exit(1);
    }
    host::ChildOptions quiet;
    quiet.controlSocket = false;
    std::vector<std::string> engineArgs = {"-hmm", model.acousticModel, "-lm", model.languageModel, "-dict", model.dictionary,
                                           "-logfn", "/dev/null", "-infile", r.path};
    engineArgs.insert(engineArgs.end(), settings.begin(), settings.end());
    host::Child engine("/usr/bin/pocketsphinx_continuous", engineArgs, quiet);
    const std::string out = engine.readAll(std::chrono::seconds(60));
    engine.wait();
    engineCpu += engine.cpuSeconds();
    total += r.said.size();
    helperErrors += word_errors::editDistance(r.said, words(*heard));
    engineErrors += word_errors::editDistance(r.said, words(out));
  }
  std::printf("%s, %zu words: the helper's recogniser WER %.3f (CPU %.2f s), pocketsphinx_continuous WER %.3f (CPU %.2f s)\n",
              name, total, static_cast<double>(helperErrors) / static_cast<double>(total), cpuOfThisProcess() - before,
              static_cast<double>(engineErrors) / static_cast<double>(total), engineCpu);
}

// The recordings of a pocketsphinx-testdata set: a transcription file of
// "<s> WORDS </s> (NAME)" lines, NAME.wav beside it.
std::vector<Recording> testData(const std::string& dir, const std::string& transcriptionFile) {
  std::vector<Recording> recordings;
  std::ifstream transcription(dir + transcriptionFile);
  const std::regex line(R"(<s> (.*?) *</s> \((.*)\))");
  for (std::string text; std::getline(transcription, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line))
      recordings.push_back({words(m[1]), samples(dir + m[2].str() + ".wav"), dir + m[2].str() + ".wav"});
  }
  return recordings;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> settings;
  std::vector<speech::WhisperChoice> whisper;
  for (int n = 1; n < argc; ++n) {
    const std::string arg = argv[n];
    if (arg.rfind("--model=", 0) != 0) {
      settings.push_back(arg);
      continue;
    }
    std::string problem;
    auto choice = speech::chooseWhisper(arg.substr(8), "en_US", asr::hubCacheRoot(std::getenv), problem);
    if (!choice) {
      std::printf("%s\n", problem.c_str());
      return 1;
    }
    whisper.push_back(*choice);
  }
  const auto model = speech::findModel("en_US", speech::modelRoots(nullptr));
  if (!model) return 1;
  const auto both = [&](const char* name, const std::vector<Recording>& recordings) {
    measure(name, recordings, *model, settings);
    measureWhisper(name, recordings, whisper);
  };
  both("librivox", testData(data + "librivox/", "transcription"));
  both("cards (playing cards named)", testData(data + "cards/", "cards.transcription"));
  char dir[] = "/tmp/speech-wer-XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  for (const char* voice : voices) {
    std::vector<Recording> synthesised;
    for (const char* sentence : sentences) {
      auto audio = synthesise(sentence, voice);
      if (!audio) break;
      const std::string path = std::string(dir) + "/" + std::to_string(synthesised.size()) + ".wav";
      writeWave(path, *audio);
      synthesised.push_back({words(sentence), std::move(*audio), path});
    }
    if (synthesised.size() != std::size(sentences)) {
      std::printf("synthesised sentences: espeak-ng cannot be run, none measured\n");
      break;
    }
    both((std::string("synthesised (espeak-ng, ") + voice + ")").c_str(), synthesised);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
