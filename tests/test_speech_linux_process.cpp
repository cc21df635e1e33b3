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
  EXPECT_EQ(child->readLine(15s), goForward);
  child->send("");
  EXPECT_EQ(child->readLine(), stopped);
  EXPECT_EQ(child->wait(), 0);
  std::cout << "[ measured ] start to ready " << toReady * 1000 << " ms\n";
}

TEST_F(LinuxSpeech, AStopInTheMiddleOfSpeechFlushesTheWordsSoFar) {
  startServer();
  launch({"0"});
  ASSERT_EQ(child->readLine(), ready);
  server->play(host::goForwardRecording() + host::silence(2.0));
  std::this_thread::sleep_for(1800ms);  // partway through the sentence
  const auto stop = Clock::now();
  child->send("stop");
  const auto words = child->readLine(4s);
  ASSERT_TRUE(words);
  const json text = json::parse(*words);
  EXPECT_EQ(text["type"], "text");
  const std::string said = text["text"];
  std::cout << "[ measured ] words at the stop: \"" << said << "\"\n";
  EXPECT_EQ(std::string("go forward ten meters").rfind(said.substr(0, 2), 0), 0u) << said;
  EXPECT_EQ(child->readLine(4s), stopped);
  EXPECT_EQ(child->wait(), 0);
  EXPECT_LT(secondsSince(stop), 2.9) << "within the grace period";
}

TEST_F(LinuxSpeech, TheHostGoneEndsTheRunWithItsWords) {
  startServer();
  auto* host = new host::Child("/bin/sleep", {"30"}, [] { host::ChildOptions o; o.controlSocket = false; return o; }());
  launch({std::to_string(host->pid())});
  ASSERT_EQ(child->readLine(), ready);
  server->play(host::goForwardRecording() + host::silence(2.0));
  std::this_thread::sleep_for(1800ms);  // partway through the sentence
  delete host;                          // killed and reaped: its pid names nothing now
  const auto words = child->readLine(3s);
  ASSERT_TRUE(words);
  const json text = json::parse(*words);
  EXPECT_EQ(text["type"], "text") << *words;
  std::cout << "[ measured ] words when the host went: \"" << text.value("text", "") << "\"\n";
  EXPECT_EQ(child->readLine(3s), stopped);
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
