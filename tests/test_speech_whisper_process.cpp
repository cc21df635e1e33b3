// The real Linux speech-helper with a Whisper model (whisper-tiny, as
// Python's huggingface_hub put it in the Hugging Face cache) against a
// private PulseAudio server fed recordings in real time: the words of people
// speaking, no words at all from silence and noise, and a dictation longer
// than the model's 30 s window given whole. Skipped when the model is not in
// the cache (scripts/deps.sh fetches it).

#include "asr/model_cache.h"
#include "noise.h"
#include "process_fixture.h"
#include "support/word_errors.h"
#include "sound_server.h"

#include <cmath>

namespace testing_support {
namespace {

const std::string program = SPEECH_HELPER_LINUX;
const std::string model = "openai/whisper-tiny";
const std::string ready = R"({"type":"ready","language":"en_US"})";
const std::string stopped = R"({"type":"stopped"})";
constexpr auto decodingLimit = 90s;  // only a limit for a helper that went wrong
const char* const librivox = "/usr/share/pocketsphinx/test/data/librivox/";

// The words in lower case, apostrophes kept, hyphens splitting: how the words are compared.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  return out;
}

struct WhisperSpeech : ::testing::Test {
  std::unique_ptr<host::SoundServer> server;
  std::unique_ptr<host::Child> child;

  void SetUp() override {
    if (asr::modelDirectory(model, asr::hubCacheRoot(std::getenv)).empty())
      GTEST_SKIP() << model << " is not in the Hugging Face cache (scripts/fetch-test-model.sh fetches it)";
  }
  // A server of its own for each case of a table.
  void freshServer() {
    server = std::make_unique<host::SoundServer>(host::SoundServer::Source::pipe);
    ASSERT_EQ(server->failure(), "");
  }
  void launch(std::vector<std::string> args) {
    host::ChildOptions options;
    options.controlSocket = false;
    options.environment = server->environment();
    options.environment.push_back("LANG=en_US.UTF-8");
    // The cache as this process finds it (HOME is the sound server's directory).
    options.environment.push_back("HF_HUB_CACHE=" + asr::hubCacheRoot(std::getenv));
    args.push_back("--model=" + model);
    child = std::make_unique<host::Child>(program, args, options);
  }
  // Every line up to "stopped" after the stop, which is sent once `played` has been.
  std::vector<json> stopAndRead() {
    server->waitPlayed();
    child->send("");
    std::vector<json> events;
    while (auto line = child->readLine(decodingLimit)) {
      events.push_back(json::parse(*line));
      if (events.back()["type"] == "stopped") break;
    }
    return events;
  }
  void TearDown() override {
    if (child) {
      EXPECT_EQ(child->errors(), "") << "nothing is ever written to standard error";
    }
    if (server) server->waitPlayed();
  }
};

// Whether the named model is there, as the probe says it and a recording
// run fails without it: with no sound server, no model fetched, nothing of
// the network.
TEST(WhisperModelChoice, TheProbeSaysWhetherTheNamedModelIsThere) {
  const std::string cache = asr::hubCacheRoot(std::getenv);
  const bool haveTiny = !asr::modelDirectory(model, cache).empty();
  const std::string unavailableIn = "{\"available\":false,\"onDevice\":false,\"language\":\"en_US\",\"speechPermission\":3,\"microphonePermission\":3}";
  struct Case {
    std::string option;
    bool available;
  };
  std::vector<Case> cases = {{"--model=nobody/no-such-model", false}, {"--model=../../etc", false}, {"--model=/nonexistent", false}};
  if (haveTiny) cases.push_back({"--model=" + model, true});
  for (const Case& c : cases) {
    host::ChildOptions options;
    options.controlSocket = false;
    options.environment = {"LANG=en_US.UTF-8", "HF_HUB_CACHE=" + cache, "PULSE_SERVER=unix:/nonexistent/native"};
    host::Child probe(program, {"--probe", c.option}, options);
    const std::string record = c.available ? R"({"available":true,"onDevice":true,"language":"en_US","speechPermission":3,"microphonePermission":3})"
                                           : unavailableIn;
    EXPECT_EQ(probe.readAll(), record + "\n") << c.option;
    EXPECT_EQ(probe.wait(), 0);
    EXPECT_EQ(probe.errors(), "");
  }
  host::ChildOptions options;
  options.controlSocket = false;
  options.environment = {"LANG=en_US.UTF-8", "HF_HUB_CACHE=" + cache, "PULSE_SERVER=unix:/nonexistent/native"};
  host::Child run(program, {"0", "--model=nobody/no-such-model"}, options);
  EXPECT_EQ(run.readAll(),
            R"({"type":"error","message":"On-device speech is unavailable: the speech model nobody/no-such-model is not on this computer. Download it, or choose OpenAI Mini."})"
            "\n" + stopped + "\n");
  EXPECT_EQ(run.wait(), 1);
}

// The user speaks at `ready`, while the model maps.
TEST_F(WhisperSpeech, TheWordsOfPeopleSpeakingWithCapitalsAndPunctuation) {
  struct Case {
    std::string audio, text;
  };
  const std::vector<Case> cases = {
      {host::goForwardRecording(), "Go forward 10 meters."},
      {host::wavData(std::string(librivox) + "sense_and_sensibility_01_austen_64kb-0880.wav"), "He was not an ill-disposed young man."},
  };
  for (const Case& c : cases) {
    freshServer();
    launch({"0"});
    ASSERT_EQ(child->readLine(), ready);
    server->play(c.audio + host::silence(1.0));
    const std::vector<json> events = stopAndRead();
    ASSERT_EQ(events.size(), 2u) << c.text;
    EXPECT_EQ(events[0], json({{"type", "text"}, {"text", c.text}}));
    EXPECT_EQ(events[1]["type"], "stopped");
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(child->errors(), "");
  }
}

// A pasted "Thank you." or "you" is a wrong result: silence, room noise and
// a breath give no text at all.
TEST_F(WhisperSpeech, NoWordsFromSilenceOrNoise) {
  struct Case {
    const char* what;
    std::string audio;
  };
  const std::vector<Case> cases = {
      {"digital silence", host::silence(6.0)},
      {"room noise (-40 dBFS)", test_noise::pinkNoise(6.0, 0.01)},
      {"a breath", test_noise::pinkNoise(3.0, 0.002) + test_noise::pinkNoise(1.2, 0.03, [](double t) { return std::sin(M_PI * t / 1.2); }) +
                       test_noise::pinkNoise(2.0, 0.002)},
  };
  for (const Case& c : cases) {
    freshServer();
    launch({"0", "--partials"});
    ASSERT_EQ(child->readLine(), ready);
    server->play(c.audio);
    const std::vector<json> events = stopAndRead();
    ASSERT_EQ(events.size(), 1u) << c.what << ": " << json(events).dump();
    EXPECT_EQ(events[0]["type"], "stopped");
    EXPECT_EQ(child->wait(), 0);
  }
}

// Forty seconds of reading, with the pauses between its sentences: cut
// into requests at pauses, every word comes once, in order.
TEST_F(WhisperSpeech, ADictationLongerThanTheWindowGivesEveryWordOnce) {
  const char* clips[] = {"0870", "0880", "0890", "0920", "0930", "0870", "0890"};
  const char* said[] = {
      "and mister john dashwood had then leisure to consider how much there might be prudently in his power to do for them",
      "he was not an ill disposed young man",
      "unless to be rather cold hearted and rather selfish is to be ill disposed",
      "had he married a more amiable woman he might have been made still more respectable than he was",
      "he might even have been made amiable himself",
  };
  const int saidOf[] = {0, 1, 2, 3, 4, 0, 2};
  std::string audio;
  std::vector<std::string> expected;
  for (std::size_t n = 0; n < std::size(clips); ++n) {
    audio += host::wavData(std::string(librivox) + "sense_and_sensibility_01_austen_64kb-" + clips[n] + ".wav") + host::silence(0.8);
    for (const std::string& w : words(said[saidOf[n]])) expected.push_back(w);
  }
  ASSERT_GT(audio.size(), 40u * 32000) << "longer than a window and a cut";
  freshServer();
  launch({"0"});
  ASSERT_EQ(child->readLine(), ready);
  server->play(audio + host::silence(1.0));
  const std::vector<json> events = stopAndRead();
  std::vector<std::string> heard;
  std::size_t texts = 0;
  for (const json& event : events) {
    if (event["type"] != "text") continue;
    ++texts;
    std::cout << "[ measured ] text " << event["text"] << "\n";
    for (const std::string& w : words(event["text"])) heard.push_back(w);
  }
  EXPECT_GE(texts, 2u) << "cut at a pause into more than one text";
  const std::size_t errors = word_errors::editDistance(heard, expected);
  std::cout << "[ measured ] " << errors << " word errors in " << expected.size() << "\n";
  // Spelling aside ("Mr." for "mister", numbers), nothing lost or heard twice:
  // a lost or doubled stretch would cost a whole sentence.
  EXPECT_LE(errors, expected.size() / 12);
  EXPECT_EQ(events.back()["type"], "stopped");
  EXPECT_EQ(child->wait(), 0);
}

}  // namespace
}  // namespace testing_support
