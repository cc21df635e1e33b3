// The real Linux speech-helper against a private PulseAudio server fed a
// recording in real time: exact lines, statuses, and nothing on standard
// error. Each test starts its own server and ends it.

#include "process_fixture.h"
#include "sound_server.h"

namespace testing_support {
namespace {

const std::string program = SPEECH_HELPER_LINUX;
const std::string ready = R"({"type":"ready","language":"en_US"})";
const std::string stopped = R"({"type":"stopped"})";
const std::string goForward = R"({"type":"text","text":"go forward ten meters"})";
// How long a case waits for words: only a limit for a helper that went wrong.
// A sanitised decoder on a small, busy machine decodes slower than real time.
constexpr auto decodingLimit = 60s;
constexpr double gracePeriod = 2.5;  // seconds the helper gives the recogniser after a stop

struct LinuxSpeech : ::testing::Test {
  std::unique_ptr<host::SoundServer> server;
  std::unique_ptr<host::Child> child;
  void startServer(host::SoundServer::Source source = host::SoundServer::Source::pipe) {
    server = std::make_unique<host::SoundServer>(source);
    ASSERT_EQ(server->failure(), "");
  }
  void launch(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    host::ChildOptions options;
    options.controlSocket = false;
    options.environment = server ? server->environment() : std::vector<std::string>{"PULSE_SERVER=unix:/nonexistent/native"};
    options.environment.push_back("LANG=en_US.UTF-8");
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    child = std::make_unique<host::Child>(program, args, options);
  }
  void TearDown() override {
    if (child) {
      EXPECT_EQ(child->errors(), "") << "nothing is ever written to standard error";
    }
    if (server) server->waitPlayed();
  }
};

TEST_F(LinuxSpeech, ProbeAndRequestAnswerWithoutAServer) {
  struct Case {
    std::vector<std::string> args;
    std::string lang;
    std::string record;
  };
  const std::vector<Case> cases = {
      {{"--probe"}, "LANG=en_US.UTF-8",
       R"({"available":true,"onDevice":true,"language":"en_US","speechPermission":3,"microphonePermission":3})"},
      {{"--probe"}, "LANG=C", R"({"available":true,"onDevice":true,"language":"en_US","speechPermission":3,"microphonePermission":3})"},
      {{"0", "--probe"}, "LC_ALL=fr_FR.UTF-8",
       R"({"available":false,"onDevice":false,"language":"fr_FR","speechPermission":3,"microphonePermission":3})"},
      {{"--request-speech"}, "LANG=en_US.UTF-8", R"({"speechPermission":3})"},
  };
  for (const Case& c : cases) {
    launch(c.args, {c.lang});
    EXPECT_EQ(child->readAll(), c.record + "\n") << c.lang;
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(child->errors(), "");
  }
}

TEST_F(LinuxSpeech, ARecordingIsRecognisedWithItsFirstWord) {
  startServer();
  const auto start = Clock::now();
  launch({"0"});
  ASSERT_EQ(child->readLine(), ready);
  const double toReady = secondsSince(start);
  // The user speaks at once, while the model is still loading.
  server->play(host::goForwardRecording() + host::silence(2.0));
  EXPECT_EQ(child->readLine(decodingLimit), goForward);
  child->send("");
  EXPECT_EQ(child->readLine(decodingLimit), stopped);
  EXPECT_EQ(child->wait(), 0);
  std::cout << "[ measured ] start to ready " << toReady * 1000 << " ms\n";
}

// The recording twice, a second apart. The first utterance's "text" is the
// sign that the model is loaded and the decoder has caught up with speech;
// the case then acts partway through the second utterance, however fast or
// slow this machine decodes.
struct TwoUtterances : LinuxSpeech {
  const std::string sentence = host::goForwardRecording();
  // Bytes played when the second utterance is partway through "go forward ten".
  std::size_t midSecond() const { return sentence.size() + 32000 + sentence.size() * 6 / 10; }

  void startAndHearTheFirst(std::vector<std::string> args, host::SoundServer::Source source = host::SoundServer::Source::pipe) {
    startServer(source);
    launch(std::move(args));
    ASSERT_EQ(child->readLine(), ready);
    server->play(sentence + host::silence(1.0) + sentence + host::silence(2.0));
    ASSERT_EQ(child->readLine(decodingLimit), goForward);
    server->waitPlayed(midSecond());
  }
  // What the helper writes up to "stopped": the words of the second
  // utterance it had by then, and "stopped" (or the error, then "stopped").
  // The words are what the decoder had heard of the second utterance, so
  // their number depends on this machine's speed; they are never anything
  // but its beginning. Without `wordsKnown` there may be none yet; with it
  // (a partial showed they exist) they must come. Partials the helper wrote
  // before it saw the stop (or the host's end) come first.
  void expectItsWordsThenStopped(const char* when, const std::string& error = "", int status = 0, bool wordsKnown = false) {
    auto first = child->readLine(decodingLimit);
    while (first && json::parse(*first)["type"] == "partial") first = child->readLine(decodingLimit);
    ASSERT_TRUE(first);
    const std::string last = error.empty() ? stopped : error;
    if (wordsKnown) {
      EXPECT_NE(*first, last) << "the words so far were not flushed";
    }
    if (*first != last) {
      const json text = json::parse(*first);
      EXPECT_EQ(text["type"], "text") << *first;
      const std::string said = text.value("text", "");
      std::cout << "[ measured ] words " << when << ": \"" << said << "\"\n";
      EXPECT_EQ(said.rfind("go", 0), 0u) << said;
      EXPECT_EQ(child->readLine(decodingLimit), last);
    } else {
      std::cout << "[ measured ] no words of the second utterance yet " << when << "\n";
    }
    if (!error.empty()) {
      EXPECT_EQ(child->readLine(decodingLimit), stopped);
    }
    EXPECT_EQ(child->wait(), status);
  }
};

TEST_F(TwoUtterances, AStopInTheMiddleOfSpeechFlushesTheWordsSoFar) {
  startAndHearTheFirst({"0"});
  const auto stop = Clock::now();
  child->send("stop");
  expectItsWordsThenStopped("at the stop");
  EXPECT_LT(secondsSince(stop), gracePeriod + 1.5) << "within the grace period";
}

TEST_F(TwoUtterances, TheHostGoneEndsTheRunWithItsWords) {
  auto* host = new host::Child("/bin/sleep", {"30"}, [] { host::ChildOptions o; o.controlSocket = false; return o; }());
  startAndHearTheFirst({std::to_string(host->pid())});
  delete host;  // killed and reaped: its pid names nothing now
  const auto gone = Clock::now();
  expectItsWordsThenStopped("when the host went");
  EXPECT_LT(secondsSince(gone), 2.5) << "the watchdog looks once a second";
}

// With --partials the case can wait for words of the second utterance to
// exist before it acts: then they must be flushed, however slow the decoder.
struct PartialWords : TwoUtterances {
  // After the first utterance's text, the first partial of the second.
  void startAndAwaitWordsOfTheSecond(std::vector<std::string> args) {
    args.push_back("--partials");
    startServer();
    launch(std::move(args));
    ASSERT_EQ(child->readLine(), ready);
    server->play(sentence + host::silence(1.0) + sentence + host::silence(2.0));
    std::optional<std::string> line;
    while ((line = child->readLine(decodingLimit)) && json::parse(*line)["type"] == "partial") {
    }
    ASSERT_EQ(line, goForward);
    line = child->readLine(decodingLimit);
    ASSERT_TRUE(line);
    ASSERT_EQ(json::parse(*line)["type"], "partial") << *line;
  }
};

TEST_F(PartialWords, AStopAfterWordsFlushesThem) {
  startAndAwaitWordsOfTheSecond({"0"});
  const auto stop = Clock::now();
  child->send("stop");
  expectItsWordsThenStopped("at the stop", "", 0, true);
  EXPECT_LT(secondsSince(stop), gracePeriod + 1.5) << "within the grace period";
}

TEST_F(PartialWords, TheHostGoneAfterWordsEndsWithThem) {
  auto* host = new host::Child("/bin/sleep", {"30"}, [] { host::ChildOptions o; o.controlSocket = false; return o; }());
  startAndAwaitWordsOfTheSecond({std::to_string(host->pid())});
  delete host;
  const auto gone = Clock::now();
  expectItsWordsThenStopped("when the host went", "", 0, true);
  EXPECT_LT(secondsSince(gone), 2.5) << "the watchdog looks once a second";
}

// --partials: the hypothesis grows towards the sentence before its text.
TEST_F(LinuxSpeech, PartialsGrowTowardsTheSentenceBeforeItsText) {
  startServer();
  launch({"0", "--partials"});
  ASSERT_EQ(child->readLine(), ready);
  server->play(host::goForwardRecording() + host::silence(2.0));
  std::vector<std::string> partials;
  std::optional<std::string> line;
  while ((line = child->readLine(decodingLimit)) && json::parse(*line)["type"] == "partial")
    partials.push_back(json::parse(*line)["text"]);
  EXPECT_EQ(line, goForward);
  ASSERT_FALSE(partials.empty());
  for (std::size_t n = 1; n < partials.size(); ++n) EXPECT_NE(partials[n], partials[n - 1]) << "never the same twice";
  EXPECT_EQ(partials.front().rfind("go", 0), 0u) << partials.front();
  std::cout << "[ measured ] " << partials.size() << " partials, the last \"" << partials.back() << "\"\n";
  child->send("stop");
  EXPECT_EQ(child->readLine(decodingLimit), stopped);
  EXPECT_EQ(child->wait(), 0);
}

// --levels: the level rises while the recording plays, and falls to the
// floor in the silence after it. Levels come from the capture, not from the
// decoder, so they follow the playback however slowly this machine decodes.
TEST_F(LinuxSpeech, LevelsRiseWithSpeechAndFallInSilence) {
  startServer();
  launch({"0", "--levels"});
  ASSERT_EQ(child->readLine(), ready);
  server->play(host::silence(0.5) + host::goForwardRecording() + host::silence(3.0));
  double loudest = -90;
  bool silentAfter = false;
  while (auto line = child->readLine(decodingLimit)) {
    const json event = json::parse(*line);
    if (event["type"] != "level") continue;
    const double db = event["db"];
    ASSERT_GE(db, -90.0);
    ASSERT_LE(db, 0.0);
    loudest = std::max(loudest, db);
    if (loudest > -40.0 && db == -90.0) {  // the silence after the speech
      silentAfter = true;
      break;
    }
  }
  EXPECT_GT(loudest, -40.0) << "the speech is heard";
  EXPECT_TRUE(silentAfter) << "the silence after it is at the floor";
  child->send("stop");
  std::optional<std::string> last;
  while (auto line = child->readLine(decodingLimit)) last = line;
  EXPECT_EQ(last, stopped);
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(LinuxSpeech, AChosenLocaleWithoutAModelIsUnavailable) {
  startServer();
  launch({"0", "--locale=fr_FR"});
  EXPECT_EQ(child->readAll(),
            R"({"type":"error","message":"On-device speech is unavailable. Install a speech model for your language, or choose OpenAI Mini."})"
            "\n" + stopped + "\n");
  EXPECT_EQ(child->wait(), 1);
}

const std::string cannotOpen =
    "{\"type\":\"error\",\"message\":\"Couldn\xE2\x80\x99t open your microphone. Check that your sound server is running and "
    "try again.\"}";
const std::string noMicrophone = R"({"type":"error","message":"No microphone found. Choose an input in your sound settings."})";

// The sound server killed mid-dictation: the words so far, then the
// microphone could not be kept open, and the run ends with status 1.
TEST_F(TwoUtterances, TheServerGoneIsTheMicrophoneLost) {
  startAndHearTheFirst({"0"});
  server->kill();
  const auto killed = Clock::now();
  expectItsWordsThenStopped("when the server went", cannotOpen, 1);
  EXPECT_LT(secondsSince(killed), 3.0) << "within a second, with room for a sanitised build on a busy machine";
}

// The microphone unplugged (its module unloaded): the server moves the
// recording to what is left. The monitor of an output is no microphone;
// another source is, and dictation goes on.
TEST_F(TwoUtterances, TheMicrophoneUnpluggedWithOnlyAMonitorLeftIsNoMicrophone) {
  startAndHearTheFirst({"0"}, host::SoundServer::Source::pipeAndMonitor);
  ASSERT_EQ(server->pactl({"unload-module", "module-pipe-source"}), 0);
  expectItsWordsThenStopped("when the microphone went", noMicrophone, 1);
}

TEST_F(TwoUtterances, TheMicrophoneUnpluggedWithAnotherSourceLeftGoesOn) {
  startAndHearTheFirst({"0"}, host::SoundServer::Source::pipeAndTone);
  ASSERT_EQ(server->pactl({"unload-module", "module-pipe-source"}), 0);
  // The tone source is there: the helper runs on until it is stopped, with
  // no error (whatever words the tone may bring).
  child->send("stop");
  std::optional<std::string> line;
  while ((line = child->readLine(decodingLimit)) && json::parse(*line)["type"] == "text") {
  }
  EXPECT_EQ(line, stopped);
  EXPECT_EQ(child->wait(), 0);
}

// A suspended source and its resumption lose nothing of what is said after.
TEST_F(LinuxSpeech, ASuspendedSourceGoesOnWhenResumed) {
  startServer();
  launch({"0"});
  ASSERT_EQ(child->readLine(), ready);
  server->play(host::goForwardRecording() + host::silence(1.5));
  ASSERT_EQ(child->readLine(decodingLimit), goForward);
  server->waitPlayed();
  ASSERT_EQ(server->pactl({"suspend-source", "mic", "1"}), 0);
  ASSERT_EQ(server->pactl({"suspend-source", "mic", "0"}), 0);
  server->play(host::goForwardRecording() + host::silence(1.5));
  EXPECT_EQ(child->readLine(decodingLimit), goForward);
  child->send("stop");
  EXPECT_EQ(child->readLine(decodingLimit), stopped);
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(LinuxSpeech, NoServerCannotOpenTheMicrophone) {
  launch({"0"});
  EXPECT_EQ(child->readAll(),
            "{\"type\":\"error\",\"message\":\"Couldn\xE2\x80\x99t open your microphone. Check that your sound server is "
            "running and try again.\"}\n" + stopped + "\n");
  EXPECT_EQ(child->wait(), 1);
}

TEST_F(LinuxSpeech, NoSourceOrOnlyAMonitorIsNoMicrophone) {
  for (const auto source : {host::SoundServer::Source::none, host::SoundServer::Source::monitorOnly}) {
    startServer(source);
    launch({"0"});
    EXPECT_EQ(child->readAll(),
              R"({"type":"error","message":"No microphone found. Choose an input in your sound settings."})" "\n" + stopped + "\n");
    EXPECT_EQ(child->wait(), 1);
    EXPECT_EQ(child->errors(), "");
  }
}

TEST_F(LinuxSpeech, ALocaleWithoutAModelIsUnavailable) {
  startServer();
  launch({"0"}, {"LC_ALL=de_DE.UTF-8"});
  EXPECT_EQ(child->readAll(),
            R"({"type":"error","message":"On-device speech is unavailable. Install a speech model for your language, or choose OpenAI Mini."})"
            "\n" + stopped + "\n");
  EXPECT_EQ(child->wait(), 1);
}

}  // namespace
}  // namespace testing_support
