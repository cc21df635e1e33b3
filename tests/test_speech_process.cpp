// speech-helper-sim as a host runs it: one-shot modes, whole recordings,
// stops, errors, the host disappearing. Exact bytes, statuses and timing.

#include "process_fixture.h"

namespace testing_support {
namespace {

// The build must define SPEECH_HELPER_SIM as a string, the path of the program that the tests
// launch.
const std::string program = SPEECH_HELPER_SIM;
// This and the stopped line are compared as exact text with what the child writes, not as parsed
// JSON, so the order of the keys and the absence of spaces are part of what the tests hold fixed.
const std::string ready = R"({"type":"ready","language":"en_US"})";
const std::string stopped = R"({"type":"stopped"})";

// One test drives one real child process: output lines are read from its standard output, while a
// separate control socket plays the platform by sending results, audio and permission answers and
// receiving reports.
struct SpeechProcess : ::testing::Test {
  std::unique_ptr<host::Child> child;
  // The world goes out as the first control message. Without a control socket it is dropped, so a
  // test that turns the socket off cannot choose a world.
  void launch(std::vector<std::string> args, const std::string& world = "{}", host::ChildOptions options = {}) {
    child = std::make_unique<host::Child>(program, args, options);
    if (options.controlSocket) child->sendControl(json::parse(world));
  }
  // Sends one control message and waits for its reply. A missing reply becomes a null JSON value,
  // on which contains("error") is false and which equals no expected ack, so the caller's
  // expectation fails instead of throwing.
  json control(const std::string& line) { return child->control(json::parse(line)).value_or(json()); }
  // The fields are raw JSON members without braces or a leading comma, spliced in after the
  // request: request 1 with "error":true becomes {"result":{"request":1,"error":true}}. Empty
  // fields leave the request alone in the object.
  json result(int request, const std::string& fields) {
    return control(R"({"result":{"request":)" + std::to_string(request) + (fields.empty() ? "" : "," + fields) + "}}");
  }
  // A final result begins the next request on the main loop, after its ack:
  // wait for that request's task before talking to it.
  void waitTask(int request) { ASSERT_TRUE(child->waitReport("task", {{"request", request}})) << request; }
  // The null check is needed because a test may run a child of its own and never call launch.
  void TearDown() override {
    if (child) {
      EXPECT_EQ(child->errors(), "") << "nothing is ever written to standard error";
    }
  }
};

TEST_F(SpeechProcess, ProbeWritesOneRecordAndExitsWithoutReadingInput) {
  // The second set of arguments shows that --probe wins over both a host pid and --request-speech:
  // the record is the same and no prompt is waited for.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--probe"}, {"12", "--request-speech", "--probe"}}) {
    launch(args, R"({"locale":"fr_FR","recognizer":null,"speech":2,"microphone":1})");
    EXPECT_EQ(child->readAll(),
              "{\"available\":false,\"onDevice\":false,\"language\":\"fr_FR\",\"speechPermission\":2,\"microphonePermission\":1}\n");
    EXPECT_EQ(child->wait(), 0) << "standard input stays open and unread";
  }
}

TEST_F(SpeechProcess, RequestSpeechAsksThenWritesTheAnswer) {
  launch({"--request-speech"}, R"({"speech":0})");
  EXPECT_EQ(child->waitReport("prompt"), json::parse(R"({"report":"prompt","permission":"speech"})"));
  // A prompt is open at this point, so a line within these 300 ms would mean that the undecided
  // status was written as if it were an answer.
  EXPECT_EQ(child->readLine(300ms), std::nullopt) << "nothing before the answer";
  // Sent without waiting for a reply, because the process writes the answer and exits rather than
  // acknowledging it.
  child->sendControl(json::parse(R"({"answer":{"speech":3}})"));
  EXPECT_EQ(child->readAll(), "{\"speechPermission\":3}\n");
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(child->readControlLine(200ms), std::nullopt) << "the exit is the answer: no ack";
}

TEST_F(SpeechProcess, RequestSpeechAlreadyDecidedShowsNoPrompt) {
  launch({"--request-speech"}, R"({"speech":1})");
  EXPECT_EQ(child->readAll(), "{\"speechPermission\":1}\n");
  EXPECT_EQ(child->wait(), 0);
  // With the status already 1 there is nothing to ask: the number is written as it stands and no
  // report of a prompt is made.
  EXPECT_EQ(child->takeReports(), std::vector<json>{});
}

TEST_F(SpeechProcess, RecordingWithSeveralFinalResults) {
  launch({"0"});
  EXPECT_EQ(child->readLine(), ready);
  EXPECT_EQ(control(R"({"audio":{}})"), json::parse(R"({"ack":1,"request":1})"));
  // Without --partials this hypothesis writes nothing. A stray line would be met by the next
  // readLine, which expects the final, trimmed text.
  result(1, R"("text":"hello","final":false)");
  result(1, R"("text":" Hello there. ","final":true)");
  EXPECT_EQ(child->readLine(), R"({"type":"text","text":"Hello there."})");
  waitTask(2);
  // The ack names the request that received the buffer, which shows that audio has moved on to
  // request 2 after the first final result.
  EXPECT_EQ(control(R"({"audio":{"frames":512}})")["request"], 2);
  result(1, R"("text":"late","final":true)");  // a superseded request
  result(2, R"("text":"  ","final":true)");    // blank: nothing written
  waitTask(3);
  result(3, R"("text":"Second sentence\n","final":true)");
  // This read also proves that the late result of request 1 and the blank one of request 2 wrote
  // nothing, since either line would have come first.
  EXPECT_EQ(child->readLine(), R"({"type":"text","text":"Second sentence"})");
  waitTask(4);
  child->send("stop");
  // The report is awaited before the last result is sent, so that result surely arrives while
  // stopping and ends the run instead of beginning request 5.
  EXPECT_EQ(child->waitReport("end-audio"), json::parse(R"({"report":"end-audio","request":4})"));
  result(4, R"("text":"and the end","final":true)");
  EXPECT_EQ(child->readAll(), "{\"type\":\"text\",\"text\":\"and the end\"}\n" + stopped + "\n");
  EXPECT_EQ(child->wait(), 0);
}

// Results that begin again after a pause, through the sim's result control:
// the partials and the text carry the words before the pause too, and a bad
// key is refused.
TEST_F(SpeechProcess, TheWordsBeforeAPauseAreKeptThroughTheSim) {
  launch({"0", "--partials"});
  EXPECT_EQ(child->readLine(), ready);
  struct Step {
    int request;
    const char *fields, *written;
  };
  // A null written field means that no line is expected. Nothing is read for such a step, so an
  // unwanted line shows up as a mismatch at the next step that does read.
  const Step steps[] = {
      {1, R"("text":"go forward","start":0,"end":0.9,"confidence":0.9)", R"({"type":"partial","text":"go forward"})"},
      {1, R"("text":"go forward","start":0,"end":0.95,"confidence":0.9)", nullptr},  // a revision that changes nothing
      {1, R"("text":"ten","start":3.1,"end":3.4,"confidence":0.9)", R"({"type":"partial","text":"go forward ten"})"},
      {1, R"("text":"ten meters","start":3.1,"end":3.9,"confidence":0.9)", R"({"type":"partial","text":"go forward ten meters"})"},
      {1, R"("text":"and back","afresh":true)", R"({"type":"partial","text":"go forward ten meters and back"})"},
      {1, R"("text":"and back","afresh":false,"final":true)", R"({"type":"text","text":"go forward ten meters and back"})"},
      // The traced shapes: placeholder times on partial results, then an utterance's end.
      {2, R"("text":"Can","start":0,"end":0.011)", R"({"type":"partial","text":"Can"})"},
      {2, R"("text":"Can you","start":0,"end":0.022)", R"({"type":"partial","text":"Can you"})"},
      {2, R"("text":"Can you?","start":0.87,"end":2.01,"utteranceEnd":true,"confidence":0.8)", R"({"type":"partial","text":"Can you?"})"},
      {2, R"("text":"how","start":0,"end":0.011)", R"({"type":"partial","text":"Can you? how"})"},
      {2, R"("text":"How are you?","start":3.1,"end":4.2,"final":true)", R"({"type":"text","text":"Can you? How are you?"})"},
  };
  int current = 1;  // the request whose task was last seen made
  for (const auto& [request, fields, written] : steps) {
    SCOPED_TRACE(fields);
    // The assignment inside the call records the new request while waiting for its task. Skipping
    // the wait could send a result to a request that does not exist yet.
    if (request != current) waitTask(current = request);
    EXPECT_FALSE(result(request, fields).contains("error"));
    if (written) {
      EXPECT_EQ(child->readLine(), written);
    }
  }
  waitTask(3);
  // Each entry breaks one field: a time or confidence given as a string, a flag given as a number,
  // or a confidence outside 0 to 1.
  for (const char* bad : {R"("text":"x","start":"0")", R"("text":"x","afresh":1)", R"("text":"x","utteranceEnd":1)",
                          R"("text":"x","confidence":"1")", R"("text":"x","confidence":1.5)", R"("text":"x","confidence":-0.1)"})
    EXPECT_TRUE(result(3, bad).contains("error")) << bad;
  child->closeInput();
  // Only the stopped line may remain. Had a refused result been taken in after all, its "x" would
  // be written here as the words so far.
  EXPECT_EQ(child->readAll(), stopped + "\n");
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(SpeechProcess, StopThenFinalResultEndsAtOnce) {
  launch({"0"});
  EXPECT_EQ(child->readLine(), ready);
  // An empty line stops the run just as "stop" does: it is the end of a line that counts, not what
  // the line says.
  child->send("");
  ASSERT_TRUE(child->waitReport("end-audio"));
  const auto start = Clock::now();
  result(1, R"("text":"quick","final":true)");
  EXPECT_EQ(child->readLine(), R"({"type":"text","text":"quick"})");
  EXPECT_EQ(child->readLine(), stopped);
  EXPECT_EQ(child->wait(), 0);
  // One second is well under the grace period of 2.5 seconds, so passing shows that the final
  // result ended the run and not the timer.
  EXPECT_LT(secondsSince(start), 1.0);
}

TEST_F(SpeechProcess, StopWithoutAResultFlushesAtTwoAndAHalfSeconds) {
  launch({"0"});
  EXPECT_EQ(child->readLine(), ready);
  result(1, R"("text":"  partial words ")");
  const auto start = Clock::now();
  child->send("stop");
  // The wait stays 300 ms short of the grace period, which leaves room for scheduling delays while
  // still catching a flush made at the stop itself.
  EXPECT_EQ(child->readLine(2200ms), std::nullopt);
  EXPECT_EQ(child->readLine(), R"({"type":"text","text":"partial words"})");
  EXPECT_EQ(child->readLine(), stopped);
  EXPECT_EQ(child->wait(), 0);
  const double took = secondsSince(start);
  // The clock started just before the stop was sent. The lower bound allows a little for timer
  // rounding, the upper one for a slow machine.
  EXPECT_GT(took, 2.45);
  EXPECT_LT(took, 3.5);
}

TEST_F(SpeechProcess, ErrorAfterStopEndsNormally) {
  launch({"0"});
  EXPECT_EQ(child->readLine(), ready);
  result(1, R"("text":"kept")");
  child->send("stop");
  ASSERT_TRUE(child->waitReport("end-audio"));
  // The error brings no text, so the words written are those of the earlier partial. After a stop
  // it counts as an ordinary end: no error line, and status 0.
  result(1, R"("error":true)");
  EXPECT_EQ(child->readAll(), "{\"type\":\"text\",\"text\":\"kept\"}\n" + stopped + "\n");
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(SpeechProcess, ErrorWhileRecordingFailsAfterTheWords) {
  launch({"0"});
  EXPECT_EQ(child->readLine(), ready);
  // The same error without a stop before it fails the run. Its own text is taken in first, so "so
  // far" comes out ahead of the error line, and the status is 1.
  child->sendControl(json::parse(R"({"result":{"request":1,"text":"so far","error":true}})"));
  EXPECT_EQ(child->readAll(),
            "{\"type\":\"text\",\"text\":\"so far\"}\n"
            "{\"type\":\"error\",\"message\":\"Apple speech stopped. Check Dictation in Mac Settings, or choose OpenAI Mini.\"}\n" +
                stopped + "\n");
  EXPECT_EQ(child->wait(), 1);
}

TEST_F(SpeechProcess, HostDisappearingEndsTheRunWithItsWords) {
  // A sleeping process stands in for the host, for its pid alone. It knows nothing of the control
  // protocol, hence no control socket.
  auto* host = new host::Child("/bin/sleep", {"30"}, [] { host::ChildOptions o; o.controlSocket = false; return o; }());
  launch({std::to_string(host->pid())});
  EXPECT_EQ(child->readLine(), ready);
  result(1, R"("text":"unfinished")");
  delete host;  // killed and reaped: its pid names nothing now
  const auto start = Clock::now();
  EXPECT_EQ(child->readAll(3s), "{\"type\":\"text\",\"text\":\"unfinished\"}\n" + stopped + "\n");
  EXPECT_EQ(child->wait(), 0);
  // Two seconds also rules out a grace period: a lost host ends the run at the watchdog's test,
  // without waiting for a final result.
  EXPECT_LT(secondsSince(start), 2.0) << "the watchdog looks once a second";
}

TEST_F(SpeechProcess, HostThatMayNotBeSignalledCountsAsGone) {
  const auto start = Clock::now();
  UnsignallableWatch watch(program, {"1"});
  // Pid 1 exists but belongs to another user than the child, so testing it is refused rather than
  // finding nothing. Where that cannot be set up, the test is skipped.
  if (!watch.skip.empty()) GTEST_SKIP() << watch.skip;
  watch.child->sendControl(json::object());
  const auto first = watch.child->readLine();
  // Status 127 is the usual sign that a program could not be executed, which says nothing about
  // the watchdog.
  if (!first && watch.child->wait() == 127) GTEST_SKIP() << "user 65534 cannot execute the copy";
  EXPECT_EQ(first, ready);
  EXPECT_EQ(watch.child->readLine(), stopped);
  EXPECT_EQ(watch.child->wait(), 0);
  const double took = secondsSince(start);
  // The bounds place the end at the watchdog's first test, one second after the start, and not at
  // the start itself.
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 2.5);
  EXPECT_EQ(watch.child->errors(), "");
}

TEST_F(SpeechProcess, InputClosedAtStartStopsAtOnce) {
  host::ChildOptions options;
  // The end of input counts as a stop even when it is there from the beginning, yet the ready line
  // still comes first.
  options.closedInput = true;
  const auto start = Clock::now();
  launch({"0"}, "{}", options);
  EXPECT_EQ(child->readLine(), ready);
  EXPECT_EQ(child->readLine(), stopped);
  EXPECT_EQ(child->wait(), 0);
  EXPECT_GT(secondsSince(start), 2.4) << "the grace period still runs";
}

// A host may share the descriptor: the stop line is read, and nothing after it.
TEST_F(SpeechProcess, StopReadsExactlyTheFirstLineOfAFile) {
  // The string must be writable, because mkstemp replaces the XXXXXX in place.
  std::string path = (std::filesystem::temp_directory_path() / "speech-stdin-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::unlink(path.c_str());
  const std::string bytes = "stop\nthe rest belongs to someone else\n";
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Writing left the offset at the end. The child shares the offset with this descriptor, so it
  // must be rewound before the launch, and it can be inspected after the exit.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  host::ChildOptions options;
  options.inputFd = fd;
  launch({"0"}, "{}", options);
  EXPECT_EQ(child->readLine(), ready);
  EXPECT_EQ(child->readLine(4s), stopped);
  EXPECT_EQ(child->wait(), 0);
  // "stop" and its line feed are 5 bytes. Reading through a buffer would have carried the offset
  // further, into bytes meant for another reader.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5) << "the offset stands just after the first line feed";
  ::close(fd);
}

TEST_F(SpeechProcess, PermissionPromptEndsTheRunEvenWhenGranted) {
  launch({"0"}, R"({"speech":3,"microphone":0})");
  EXPECT_EQ(child->waitReport("prompt"), json::parse(R"({"report":"prompt","permission":"microphone"})"));
  // Granting the permission does not go on to record: the run ends with status 1 and a message
  // asking the user to start again.
  child->sendControl(json::parse(R"({"answer":{"microphone":true}})"));
  EXPECT_EQ(child->readAll(),
            "{\"type\":\"error\",\"message\":\"Microphone enabled. Start dictation again.\"}\n" + stopped + "\n");
  EXPECT_EQ(child->wait(), 1);
}

TEST_F(SpeechProcess, StopWhilePromptIsOpenEndsWithStopped) {
  launch({"0"}, R"({"speech":0})");
  ASSERT_TRUE(child->waitReport("prompt"));
  const auto start = Clock::now();
  child->closeInput();
  EXPECT_EQ(child->readAll(), stopped + "\n");
  EXPECT_EQ(child->wait(), 0);
  // The grace period runs although no capture ever began, which leaves time for an answer to the
  // prompt to come first.
  EXPECT_GT(secondsSince(start), 2.4);
}

TEST_F(SpeechProcess, RefusedAtStartFailsBeforeReadingInput) {
  launch({"0"}, R"({"speech":2})");
  // Input is neither sent nor closed here, so the exit shows that a refusal does not wait for the
  // host.
  EXPECT_EQ(child->readAll(),
            "{\"type\":\"error\",\"message\":\"Allow Speech Recognition in Mac Privacy & Security settings.\"}\n" + stopped + "\n");
  EXPECT_EQ(child->wait(), 1);
}

TEST_F(SpeechProcess, ControlErrors) {
  launch({"0"});
  EXPECT_EQ(child->readLine(), ready);
  EXPECT_TRUE(control(R"({"answer":{"speech":3}})").contains("error")) << "no prompt open";
  EXPECT_TRUE(control(R"({"result":{"request":9,"text":"x"}})").contains("error"));
  // While recording, the recogniser cannot be taken away, but its availability can be changed, as
  // the accepted message below shows.
  EXPECT_TRUE(control(R"({"set":{"recognizer":null}})").contains("error"));
  EXPECT_TRUE(control(R"({"bogus":true})").contains("error"));
  // Ack 5 counts the four refused messages before it as well. The world sent at launch is not
  // counted.
  EXPECT_EQ(control(R"({"set":{"recognizer":{"available":false}}})"), json::parse(R"({"ack":5})"));
  child->closeInput();
  EXPECT_EQ(child->readLine(4s), stopped);
  EXPECT_EQ(child->wait(), 0);
}

}  // namespace
}  // namespace testing_support
