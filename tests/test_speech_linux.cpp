// The Linux speech platform's own logic, without a sound server: the locale,
// finding models, turning captured audio into the recogniser's format, and
// the recogniser's segmentation into utterances (with the real engine fed a
// recording, and with a scripted one).

#include "speech-helper/platform/linux/engine_input.h"
#include "speech-helper/platform/linux/known_words.h"
#include "speech-helper/platform/linux/locale_model.h"
#include "speech-helper/platform/linux/pocketsphinx_files.h"
#include "speech-helper/platform/linux/recognizer.h"
#include "speech-helper/platform/linux/sample_queue.h"
#include "speech-helper/platform/linux/whisper_engine.h"
#include "damaged_model.h"
#include "noise.h"
#include "sound_server.h"
#include "tiny_whisper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

namespace testing_support {
namespace {

using namespace speech;
namespace fs = std::filesystem;

TEST(LinuxLocale, FromTheFirstSetVariable) {
  struct Case {
    const char *all, *messages, *lang;
    std::string identifier;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, "en_US.UTF-8", "en_US"},
      {nullptr, nullptr, "de_DE@euro", "de_DE"},
      {nullptr, nullptr, "fr_CA.ISO-8859-1@x", "fr_CA"},
      {"pt_BR.UTF-8", "de_DE.UTF-8", "en_GB.UTF-8", "pt_BR"},
      {"", "de_DE.UTF-8", "en_GB.UTF-8", "de_DE"},
      {nullptr, "", "en_GB", "en_GB"},
      {"C", "de_DE", "fr_FR", "en_US"},
      {nullptr, nullptr, "POSIX", "en_US"},
      {nullptr, nullptr, "C.UTF-8", "en_US"},
      {nullptr, nullptr, nullptr, "en_US"},
      {nullptr, nullptr, "fr", "fr"},
      {nullptr, nullptr, "EN_us", "en_US"},
      {nullptr, nullptr, "../../x_y", "en_US"},
      {nullptr, nullptr, "en_1x", "en"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(localeIdentifier(c.all, c.messages, c.lang), c.identifier)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-");
}

TEST(LinuxModels, RootsFromXdgDataDirs) {
  EXPECT_EQ(modelRoots(nullptr), (std::vector<std::string>{"/usr/local/share/pocketsphinx/model", "/usr/share/pocketsphinx/model"}));
  EXPECT_EQ(modelRoots(""), modelRoots(nullptr));
  EXPECT_EQ(modelRoots("/a::/b/"), (std::vector<std::string>{"/a/pocketsphinx/model", "/b/pocketsphinx/model"}));
}

struct ModelTree : ::testing::Test {
  fs::path root;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "models-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
  // A model directory as Debian lays it out; `complete` false leaves the dictionary out.
  void add(const std::string& tag, bool complete = true) {
    fs::create_directories(root / tag / tag);
    std::ofstream(root / tag / tag / "mdef") << "x";
    std::ofstream(root / tag / (tag + ".lm.bin")) << "x";
    if (complete) std::ofstream(root / tag / ("cmudict-" + tag + ".dict")) << "x";
  }
};

TEST_F(ModelTree, ExactLanguageAndRegionFirstThenTheLanguage) {
  add("en-us");
  add("en-gb");
  add("fr-fr", false);
  const std::vector<std::string> roots = {(root / "missing").string(), root.string()};
  const auto us = findModel("en_US", roots);
  ASSERT_TRUE(us);
  EXPECT_EQ(us->locale, "en_US");
  EXPECT_EQ(us->acousticModel, (root / "en-us" / "en-us").string());
  EXPECT_EQ(us->languageModel, (root / "en-us" / "en-us.lm.bin").string());
  EXPECT_EQ(us->dictionary, (root / "en-us" / "cmudict-en-us.dict").string());
  const std::pair<const char*, const char*> ofTheLanguage[] = {
      {"en_GB", "en_GB"},
      {"en_AU", "en_GB"},  // the first of the language in name order
      {"en", "en_GB"},
  };
  for (const auto& [asked, found] : ofTheLanguage) {
    const auto model = findModel(asked, roots);
    ASSERT_TRUE(model) << asked;
    EXPECT_EQ(model->locale, found) << asked;
  }
  EXPECT_FALSE(findModel("fr_FR", roots)) << "a model without its dictionary does not count";
  EXPECT_FALSE(findModel("de_DE", roots));
}

TEST(LinuxModels, TheDebianModelIsFound) {
  const auto model = findModel("en_US", modelRoots(nullptr));
  ASSERT_TRUE(model) << "pocketsphinx-en-us is installed by scripts/deps.sh";
  EXPECT_EQ(model->locale, "en_US");
}

TEST(LinuxModels, TheDebianModelIsWhole) {
  const auto model = findModel("en_US", modelRoots(nullptr));
  ASSERT_TRUE(model);
  EXPECT_EQ(modelDamage(*model), "");
}

// Each file the recogniser reads, cut short or missing, is named; a model
// whose files are whole is not.
TEST_F(ModelTree, ADamagedModelIsNamedWithItsFile) {
  const std::pair<const char*, long> damages[] = {
      {"en-us.lm.bin", 4096},           {"en-us.lm.bin", 100},
      {"cmudict-en-us.dict", 100000},   {"en-us/means", 800000},
      {"en-us/variances", 1000},        {"en-us/transition_matrices", 2076},
      {"en-us/mdef", 0},                {"en-us/noisedict", -1},
      {"en-us/sendump", -1},
  };
  for (const auto& [file, keep] : damages) {
    SCOPED_TRACE(std::string(file) + " cut to " + std::to_string(keep));
    fs::remove_all(root);
    copyModelDamaged(root, file, keep);
    const auto model = findModel("en_US", {root.string()});
    if (!model) {
      EXPECT_EQ(std::string(file), "en-us/mdef") << "only a model without its files is not found";
      continue;
    }
    const std::string damage = modelDamage(*model);
    const std::string path = (root / "en-us" / file).string();
    if (std::string(file) == "en-us/sendump") {
      EXPECT_EQ(damage, (root / "en-us" / "en-us").string() + " has no mixture weights");
    } else {
      EXPECT_EQ(damage.substr(0, path.size()), path) << damage;
      EXPECT_NE(damage.find(keep < 0 ? "missing" : keep == 0 ? "empty" : "cut short"), std::string::npos) << damage;
    }
  }
  fs::remove_all(root);
  copyModelDamaged(root, "none", 0);
  const auto whole = findModel("en_US", {root.string()});
  ASSERT_TRUE(whole);
  EXPECT_EQ(modelDamage(*whole), "");
}

std::vector<std::int16_t> convertInPieces(double rate, std::uint32_t channels, const std::vector<float>& input,
                                          std::size_t piece) {
  EngineInput converter(rate, channels);
  std::vector<std::int16_t> out;
  const std::size_t frames = input.size() / channels;
  for (std::size_t f = 0; f < frames; f += piece)
    converter.convert(input.data() + f * channels, std::min(piece, frames - f), out);
  return out;
}

// The decoder's queue keeps every sample in order across the ring's end and
// across growth with the oldest samples wrapped round.
// The dictionary the engine loads keeps the entries of the words the
// language model knows, second pronunciations included, and nothing else.
TEST(LinuxKnownWords, OnlyTheEntriesOfKnownWordsAreKept) {
  const std::string dictionary =
      "a AH\n"
      "a(2) EY\n"
      "aardvark AA R D V AA R K\n"
      "abbey AE B IY\n"
      "abbey(2) AE B EY\n"
      "zebra(3)\tZ IY B R AH\n"
      "\n"
      "(2) AH\n"
      "d(i)y D IH\n"
      "last L AE S T";  // no newline at the end
  const std::set<std::string> known = {"a", "abbey", "zebra", "(2)", "d(i)y", "last"};
  std::FILE* in = ::fmemopen(const_cast<char*>(dictionary.data()), dictionary.size(), "r");
  char* copied = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&copied, &size);
  ASSERT_TRUE(in && out);
  std::vector<std::string> asked;
  EXPECT_TRUE(copyKnownWords(in, out, [&](const std::string& word) {
    asked.push_back(word);
    return known.count(word) > 0;
  }));
  std::fclose(in);
  std::fclose(out);
  EXPECT_EQ(std::string(copied, size),
            "a AH\na(2) EY\nabbey AE B IY\nabbey(2) AE B EY\nzebra(3)\tZ IY B R AH\n\n(2) AH\nd(i)y D IH\nlast L AE S T");
  std::free(copied);
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "a", "aardvark", "abbey", "abbey", "zebra", "(2)", "d(i)y", "last"}));
}

TEST(LinuxSampleQueue, EverySampleComesOutInOrderAcrossTheEndAndGrowth) {
  SampleQueue queue(8);
  std::int16_t next = 0, expected = 0;
  const auto push = [&](std::size_t count) {
    std::vector<std::int16_t> samples(count);
    for (auto& s : samples) s = next++;
    queue.push(samples.data(), samples.size());
  };
  const auto pop = [&](std::size_t most) {
    std::vector<std::int16_t> out(most);
    const std::size_t got = queue.pop(out.data(), most);
    for (std::size_t n = 0; n < got; ++n) EXPECT_EQ(out[n], expected++);
    return got;
  };
  push(6);
  EXPECT_EQ(pop(5), 5u);
  push(6);                // wraps round the end of the ring
  push(10);               // grows while wrapped
  EXPECT_EQ(queue.size(), 17u);
  EXPECT_EQ(pop(100), 17u);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(pop(4), 0u);
  queue.push(nullptr, 0);  // an empty buffer is nothing
  EXPECT_TRUE(queue.empty());
}

TEST(LinuxEngineInput, SixteenKilohertzMonoIsCopiedExactly) {
  std::vector<float> input;
  for (int n = 0; n < 1000; ++n) input.push_back(static_cast<float>(n % 200 - 100) / 128.0f);
  const auto out = convertInPieces(16000, 1, input, 333);
  ASSERT_EQ(out.size(), input.size());
  for (std::size_t n = 0; n < out.size(); ++n) EXPECT_EQ(out[n], std::lround(input[n] * 32767.0)) << n;
  EXPECT_EQ(convertInPieces(16000, 1, {2.0f, -3.0f}, 1), (std::vector<std::int16_t>{32767, -32767})) << "clipped";
}

TEST(LinuxEngineInput, RatesAndChannelsBecomeSixteenKilohertzMono) {
  struct Case {
    double rate;
    std::uint32_t channels;
    std::size_t frames;
    std::size_t expected;  // output samples
  };
  const std::vector<Case> cases = {
      {48000, 2, 48000, 16000}, {44100, 1, 44100, 16000}, {32000, 6, 3200, 1600}, {8000, 1, 8000, 16000}, {22050, 2, 2205, 1600},
  };
  for (const Case& c : cases) {
    // Left and right differ: the mono sample is their mean.
    std::vector<float> input;
    for (std::size_t f = 0; f < c.frames; ++f)
      for (std::uint32_t ch = 0; ch < c.channels; ++ch) input.push_back(ch % 2 ? 0.25f : 0.75f);
    const auto whole = convertInPieces(c.rate, c.channels, input, c.frames);
    const auto pieces = convertInPieces(c.rate, c.channels, input, 137);
    EXPECT_NEAR(static_cast<double>(whole.size()), static_cast<double>(c.expected), 1.0) << c.rate;
    EXPECT_EQ(pieces, whole) << c.rate << ": the buffer size changes nothing";
    const std::int16_t mean = c.channels == 1 ? 24575 : 16384;
    for (std::int16_t s : whole) EXPECT_NEAR(s, mean, 1) << c.rate;
  }
}

TEST(LinuxEngineInput, ATonePassesAndWhatSixteenKilohertzCannotCarryIsDamped) {
  const auto power = [](double hertz) {
    std::vector<float> input;
    for (int n = 0; n < 48000; ++n) input.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * hertz * n / 48000)));
    double sum = 0;
    for (std::int16_t s : convertInPieces(48000, 1, input, 1024)) sum += static_cast<double>(s) * s;
    return sum;
  };
  const double speech = power(440), above = power(15000);
  EXPECT_LT(above, speech * 0.05) << "a 15 kHz tone folds back into the band only weakly";
}

// A scripted engine: speech while the samples are non-zero; its hypothesis
// counts the loud samples heard in the utterance.
struct ScriptedEngine final : Recognizer::Engine {
  explicit ScriptedEngine(std::atomic<std::size_t>* processed) : processed(processed) {}
  std::atomic<std::size_t>* processed;
  bool speech = false, started = false;
  std::size_t loud = 0;
  void startUtterance() override { loud = 0, speech = false, started = true; }
  void process(const std::int16_t* samples, std::size_t count) override {
    *processed += count;
    for (std::size_t n = 0; n < count; ++n) loud += samples[n] != 0;
    speech = count > 0 && samples[count - 1] != 0;
  }
  bool inSpeech() override { return speech; }
  std::string hypothesis() override { return loud ? "heard " + std::to_string(loud) : ""; }
  void endUtterance() override { started = false; }
};

// Collects results per task; a final result begins the next task, as the core does.
struct Chain {
  Recognizer& recognizer;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, RecognitionResult>> results;  // (task number, result)
  std::vector<int> errors;
  std::shared_ptr<Recognizer::Request> request;
  std::shared_ptr<Recognizer::Task> task;
  int tasks = 0;

  explicit Chain(Recognizer& r) : recognizer(r) { begin(); }
  void begin() {
    request = recognizer.createRequest();
    const int number = ++tasks;
    task = recognizer.createTask(request, [this, number](std::optional<RecognitionResult> result, bool error) {
      std::lock_guard lock(mutex);
      if (error) errors.push_back(number);
      if (result) results.emplace_back(number, *result);
      if (result && result->isFinal) begin();
      changed.notify_all();
    });
  }
  std::shared_ptr<Recognizer::Request> currentRequest() {
    std::lock_guard lock(mutex);
    return request;
  }
  // Appends to whichever request is current, as the tap block does.
  void feed(const std::vector<std::int16_t>& samples, std::size_t piece = 1024) {
    for (std::size_t at = 0; at < samples.size(); at += piece)
      recognizer.append(currentRequest(), samples.data() + at, std::min(piece, samples.size() - at));
  }
  std::vector<std::string> finals(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex);
    const auto have = [&] {
      std::size_t n = 0;
      for (const auto& r : results) n += r.second.isFinal;
      return n >= count;
    };
    changed.wait_for(lock, limit, have);
    std::vector<std::string> texts;
    for (const auto& r : results)
      if (r.second.isFinal) texts.push_back(r.second.text);
    return texts;
  }
};

std::vector<std::int16_t> samplesOf(const std::string& bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// An engine that holds the decoding thread inside process() until told to go
// on, hearing speech all the while.
struct BlockingEngine final : Recognizer::Engine {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;  // calls of process() begun
  int allowed = 0;  // calls of process() allowed to return
  void startUtterance() override {}
  void process(const std::int16_t*, std::size_t) override {
    std::unique_lock lock(mutex);
    const int call = ++inside;
    changed.notify_all();
    changed.wait(lock, [&] { return allowed >= call; });
  }
  bool inSpeech() override { return true; }
  std::string hypothesis() override { return "words"; }
  void endUtterance() override {}
  void waitInside(int call) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside >= call; });
  }
  void allow(int call) {
    std::lock_guard lock(mutex);
    allowed = call;
    changed.notify_all();
  }
};

// A task cancelled while the engine decodes its audio gets nothing of that
// audio; the next task gets what it hears.
TEST(LinuxRecognizer, ACancelledTaskGetsNothingOfTheAudioBeingDecoded) {
  std::atomic<BlockingEngine*> engine{nullptr};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, std::string>> results;
  Recognizer recognizer([&] {
    auto made = std::make_unique<BlockingEngine>();
    engine = made.get();
    return made;
  });
  const auto taskFor = [&](int number, const std::shared_ptr<Recognizer::Request>& request) {
    return recognizer.createTask(request, [&, number](std::optional<RecognitionResult> result, bool) {
      std::lock_guard lock(mutex);
      if (result) results.emplace_back(number, result->text);
      changed.notify_all();
    });
  };
  const std::vector<std::int16_t> loud(1024, 1000);
  const auto first = recognizer.createRequest();
  const auto cancelled = taskFor(1, first);
  recognizer.append(first, loud.data(), loud.size());
  while (!engine) std::this_thread::yield();  // the decoding thread builds it first
  engine.load()->waitInside(1);
  recognizer.cancel(cancelled);
  const auto second = recognizer.createRequest();
  taskFor(2, second);
  recognizer.append(second, loud.data(), loud.size());
  engine.load()->allow(2);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return !results.empty(); }));
  EXPECT_EQ(results, (std::vector<std::pair<int, std::string>>{{2, "words"}}));
}

TEST(LinuxRecognizer, OneFinalResultPerUtteranceFromTheRealEngine) {
  const auto model = findModel("en_US", modelRoots(nullptr));
  ASSERT_TRUE(model);
  Recognizer recognizer([&] { return loadSphinx(*model); });
  Chain chain(recognizer);
  // Fed at once, long before the model has loaded: it all waits, and is all decoded.
  const std::string utterance = host::goForwardRecording() + host::silence(1.5);
  chain.feed(samplesOf(host::silence(0.3) + utterance + utterance));
  EXPECT_EQ(chain.finals(2), (std::vector<std::string>{"go forward ten meters", "go forward ten meters"}));
  std::lock_guard lock(chain.mutex);
  std::vector<std::string> partials;
  for (const auto& [task, result] : chain.results)
    if (!result.isFinal && task == 1) partials.push_back(result.text);
  ASSERT_FALSE(partials.empty()) << "partial results while the utterance went on";
  for (std::size_t n = 1; n < partials.size(); ++n) EXPECT_NE(partials[n], partials[n - 1]) << "only changes are reported";
}

// Room noise (-40 dBFS) is no speech: the engine alone finds a word in it ("if"),
// the gate keeps it from the final result.
TEST(LinuxRecognizer, TheRealEngineGivesNoWordsForRoomNoise) {
  const auto model = findModel("en_US", modelRoots(nullptr));
  ASSERT_TRUE(model);
  Recognizer recognizer([&] { return loadSphinx(*model); });
  Chain chain(recognizer);
  chain.feed(samplesOf(test_noise::pinkNoise(4.0, 0.01)));
  recognizer.endAudio(chain.currentRequest());
  const std::vector<std::string> finals = chain.finals(1);
  ASSERT_FALSE(finals.empty());
  for (const std::string& text : finals) EXPECT_EQ(text, "");
  std::lock_guard lock(chain.mutex);
  for (const auto& [task, result] : chain.results) EXPECT_EQ(result.text, "") << "no partial words either";
}

// The benchmarks try the engine's settings through loadSphinxWith: one the
// helper sets itself takes its place (the engine refuses a setting twice),
// and one the engine does not know is no engine.
TEST(LinuxRecognizer, AnEngineSettingReplacesTheHelpersOwn) {
  const auto model = findModel("en_US", modelRoots(nullptr));
  ASSERT_TRUE(model);
  EXPECT_NE(loadSphinxWith(*model, {"-maxhmmpf", "30000", "-fwdflat", "yes"}), nullptr);
  EXPECT_EQ(loadSphinxWith(*model, {"-no-such-setting", "1"}), nullptr);
}

TEST(LinuxRecognizer, EndOfAudioGivesTheFinalResultAndNothingIsDropped) {
  std::atomic<std::size_t> processed{0};
  Recognizer recognizer([&] { return std::make_unique<ScriptedEngine>(&processed); });
  Chain chain(recognizer);
  std::vector<std::int16_t> audio(5000, 7);
  chain.feed(audio, 300);  // speech that has not ended when the audio does
  recognizer.endAudio(chain.currentRequest());
  EXPECT_EQ(chain.finals(1), std::vector<std::string>{"heard 5000"});
  EXPECT_EQ(processed.load(), 5000u) << "every appended sample reached the engine";
  // A request ended in silence still gets its final result, an empty one.
  recognizer.endAudio(chain.currentRequest());
  EXPECT_EQ(chain.finals(2), (std::vector<std::string>{"heard 5000", ""}));
}

TEST(LinuxRecognizer, UtteranceEndsSplitTheAudioBetweenTasksWithoutLoss) {
  std::atomic<std::size_t> processed{0};
  Recognizer recognizer([&] { return std::make_unique<ScriptedEngine>(&processed); });
  Chain chain(recognizer);
  std::vector<std::int16_t> audio;
  for (int burst = 0; burst < 3; ++burst) {
    audio.insert(audio.end(), 2048, 1);  // speech
    audio.insert(audio.end(), 1024, 0);  // its end
  }
  chain.feed(audio, 100);
  EXPECT_EQ(chain.finals(3), (std::vector<std::string>{"heard 2048", "heard 2048", "heard 2048"}));
  recognizer.endAudio(chain.currentRequest());
  chain.finals(4);
  EXPECT_EQ(processed.load(), audio.size());
  EXPECT_EQ(recognizer.waitingSamples(), 0u);
}

// A stop that comes while the decoder is behind (the model still loading, a
// busy machine) ends a request whose audio holds pauses the decoder has not
// reached: the final result holds every utterance up to the end, never only
// the first, which would end the dictation without the rest.
TEST(LinuxRecognizer, AnEndedRequestsFinalResultHoldsEveryUtteranceBeforeItsEnd) {
  std::atomic<std::size_t> processed{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool loaded = false;
  Recognizer recognizer([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return loaded; });
    return std::make_unique<ScriptedEngine>(&processed);
  });
  Chain chain(recognizer);
  std::vector<std::int16_t> audio;
  for (const std::size_t burst : {2048, 1024, 3072}) {
    audio.insert(audio.end(), burst, 1);  // speech
    audio.insert(audio.end(), 1024, 0);   // a pause the detector ends it at
  }
  audio.insert(audio.end(), 512, 1);  // speech still going on at the end
  chain.feed(audio, 100);
  recognizer.endAudio(chain.currentRequest());
  {
    std::lock_guard lock(mutex);
    loaded = true;
  }
  changed.notify_all();
  EXPECT_EQ(chain.finals(1), std::vector<std::string>{"heard 2048 heard 1024 heard 3072 heard 512"});
  // The next request starts afresh, in its own task.
  chain.feed(std::vector<std::int16_t>(700, 1));
  recognizer.endAudio(chain.currentRequest());
  EXPECT_EQ(chain.finals(2), (std::vector<std::string>{"heard 2048 heard 1024 heard 3072 heard 512", "heard 700"}));
  // Its partial results, 1024 samples at a time, carry the words before each
  // pause: a host that gives up waiting at the stop still has them.
  std::vector<std::string> partials;
  {
    std::lock_guard lock(chain.mutex);
    for (const auto& [task, result] : chain.results)
      if (task == 1 && !result.isFinal) partials.push_back(result.text);
  }
  EXPECT_EQ(partials, (std::vector<std::string>{"heard 1024", "heard 2048", "heard 2048 heard 1024", "heard 2048 heard 1024 heard 1024",
                                                "heard 2048 heard 1024 heard 2048", "heard 2048 heard 1024 heard 3072",
                                                "heard 2048 heard 1024 heard 3072 heard 512"}));
  EXPECT_EQ(processed.load(), audio.size() + 700);
}

TEST(LinuxRecognizer, ACancelledTaskHearsNothingMore) {
  std::atomic<std::size_t> processed{0};
  Recognizer recognizer([&] { return std::make_unique<ScriptedEngine>(&processed); });
  Chain chain(recognizer);
  recognizer.cancel(chain.task);
  chain.feed(std::vector<std::int16_t>(4096, 1));
  recognizer.endAudio(chain.currentRequest());
  // The next task is decoded after the cancelled one: once it has its final
  // result, the cancelled task is done with. The captured stream is one: what
  // the cancelled task did not hear, the next one does.
  {
    std::lock_guard lock(chain.mutex);
    chain.begin();
  }
  chain.feed(std::vector<std::int16_t>(100, 1));
  recognizer.endAudio(chain.currentRequest());
  EXPECT_EQ(chain.finals(1), std::vector<std::string>{"heard 4196"});
  std::lock_guard lock(chain.mutex);
  for (const auto& [task, result] : chain.results) EXPECT_EQ(task, 2) << "a result of the cancelled task: " << result.text;
  EXPECT_TRUE(chain.errors.empty());
}

TEST(LinuxRecognizer, AModelThatCannotBeLoadedFailsEachTask) {
  Recognizer recognizer([] { return loadSphinx(ModelFiles{"en_US", "/nonexistent/a", "/nonexistent/b", "/nonexistent/c"}); });
  Chain chain(recognizer);
  std::unique_lock lock(chain.mutex);
  chain.changed.wait_for(lock, std::chrono::seconds(10), [&] { return !chain.errors.empty(); });
  EXPECT_EQ(chain.errors, std::vector<int>{1});
}

}  // namespace
}  // namespace testing_support

namespace testing_support {
namespace {

// The Whisper strategy behind the same bookkeeping, on the tests' toy model:
// a final result for each request, nothing after a cancel, and the real
// threads' hand-offs (the sanitizer builds run this, never a real checkpoint).
struct TinyWhisper : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tiny-whisper-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    tiny_whisper::writeModel(dir.string());
  }
  void TearDown() override { fs::remove_all(dir); }
  WhisperChoice choose(const std::string& locale = "en_US") {
    std::string problem;
    auto choice = chooseWhisper(dir.string(), locale, "", problem);
    EXPECT_TRUE(choice) << problem;
    return choice ? *choice : WhisperChoice{};
  }
};

std::vector<std::int16_t> syllables(double seconds) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t n = 0; n < out.size(); ++n)
    out[n] = static_cast<std::int16_t>(n % 3200 < 2400 ? 6000 * std::sin(n * 0.07) : 0);
  return out;
}

TEST_F(TinyWhisper, EachRequestGetsOneFinalResultAndACancelledOneNone) {
  const WhisperChoice choice = choose();
  // The recogniser ends (its thread joined) before the chain it delivers to.
  std::optional<Recognizer> recognizer;
  recognizer.emplace([&] { return loadWhisper(choice, /*partials=*/true); });
  Chain chain(*recognizer);
  chain.feed(syllables(2.5));
  recognizer->endAudio(chain.currentRequest());
  // A limit for a recogniser that went wrong only: the toy model is slow under the sanitizers.
  ASSERT_EQ(chain.finals(1, std::chrono::seconds(120)).size(), 1u);
  // The second request is cancelled partway: it gets nothing, and the third is heard.
  chain.feed(syllables(1.5));
  std::shared_ptr<Recognizer::Task> second;
  {
    std::lock_guard lock(chain.mutex);
    second = chain.task;
  }
  recognizer->cancel(second);
  {
    std::lock_guard lock(chain.mutex);
    chain.begin();
  }
  chain.feed(syllables(1.0));
  recognizer->endAudio(chain.currentRequest());
  EXPECT_EQ(chain.finals(2, std::chrono::seconds(120)).size(), 2u);
  recognizer.reset();
  for (const auto& [task, result] : chain.results) EXPECT_NE(task, 2) << "nothing for the cancelled task";
  EXPECT_TRUE(chain.errors.empty());
}

TEST_F(TinyWhisper, AModelThatCannotBeUsedIsUnavailableWithItsProblem) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::string locale;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"usable", [](const fs::path&) {}, "en_US", ""},
      {"another language it has", [](const fs::path&) {}, "de_DE", ""},
      {"a language it lacks", [](const fs::path&) {}, "fr_FR", "does not know this language. Choose one that does"},
      {"no weights", [](const fs::path& d) { fs::remove(d / "model.safetensors"); }, "en_US", "is not on this computer. Download it"},
      {"a truncated checkpoint", [](const fs::path& d) { fs::resize_file(d / "model.safetensors", 5000); }, "en_US",
       "cannot be used: its model.safetensors has a header longer than the file. Download it again"},
      {"a configuration that is not JSON", [](const fs::path& d) { std::ofstream(d / "config.json") << "{"; }, "en_US",
       "cannot be used: config.json is not a JSON object. Download it again"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    tiny_whisper::writeModel(dir.string());
    c.damage(dir);
    std::string problem;
    const auto choice = chooseWhisper(dir.string(), c.locale, "", problem);
    EXPECT_EQ(choice.has_value(), !*c.problem) << c.what;
    if (*c.problem) {
      EXPECT_EQ(problem, "the speech model " + dir.string() + " " + c.problem) << c.what;
    }
  }
}

}  // namespace
}  // namespace testing_support
