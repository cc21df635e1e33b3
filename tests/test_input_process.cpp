// input-helper-sim as a host runs it: the exact bytes, exit statuses, the
// end of input, the watchdog against real pids, the permission exit.

#include "process_fixture.h"

namespace testing_support {
namespace {

// Starts the simulated helper with chosen arguments, world and child options, then checks its
// output lines, acknowledgements, reports and exit status. Most tests launch, read "ready", send
// keys through the control socket or lines through the input, and close the input to end the run
// with status 0. The acknowledgement tells whether a key was passed on or swallowed, while the
// output line tells what the host hears of it. Timed tests cover the watchdog, which checks the
// host's pid given as the second argument.
const std::string program = INPUT_HELPER_SIM;

host::ChildOptions closedInput() { host::ChildOptions o; o.closedInput = true; return o; }
host::ChildOptions noControl() { host::ChildOptions o; o.controlSocket = false; return o; }

struct InputProcess : ::testing::Test {
  std::unique_ptr<host::Child> child;
  // Replaces any earlier child, so a test may launch in a loop. The world is parsed and sent only
  // when there is a control socket; without one the text is ignored, which is why it may be empty.
  void launch(std::vector<std::string> args = {}, const std::string& world = "{}", host::ChildOptions options = {}) {
    child = std::make_unique<host::Child>(program, args, options);
    if (options.controlSocket) child->sendControl(json::parse(world));
  }
  json key(std::uint32_t type, std::uint16_t code, std::uint64_t flags = 0) {
    auto ack = child->control({{"key", {{"type", type}, {"code", code}, {"flags", flags}}}});
    return ack.value_or(json());
  }
  // The child is null when a test runs a process of its own, as the one with UnsignallableWatch
  // does.
  void TearDown() override {
    if (child) {
      EXPECT_EQ(child->errors(), "") << "nothing is ever written to standard error";
    }
  }
};

TEST_F(InputProcess, DictationKeystrokesGiveExactLines) {
  launch({"left-alt", "0"}, R"({"front":412,"windows":{"412":"doc"}})");
  EXPECT_EQ(child->readLine(), R"({"type":"ready"})");
  // Acknowledgements count from 1 with the first key: the world sent at launch takes no number.
  EXPECT_EQ(key(12, 58, 0x80020), json::parse(R"({"ack":1,"passed":false})"));
  EXPECT_EQ(child->readLine(), R"({"type":"down","handle":"1","process":412})");
  EXPECT_EQ(key(12, 58, 0), json::parse(R"({"ack":2,"passed":false})"));
  EXPECT_EQ(child->readLine(), R"({"type":"up"})");
  EXPECT_EQ(key(10, 0), json::parse(R"({"ack":3,"passed":true})"));
  // A chord: cancel, then up, and the other key goes through.
  key(12, 58, 0x80020);
  // The press just before was number 4, so this is 5. Its output lines are read only afterwards,
  // starting with the "down" of that press.
  EXPECT_EQ(key(10, 0, 0x80020), json::parse(R"({"ack":5,"passed":true})"));
  EXPECT_EQ(child->readLine(), R"({"type":"down","handle":"2","process":412})");
  EXPECT_EQ(child->readLine(), R"({"type":"cancel"})");
  EXPECT_EQ(child->readLine(), R"({"type":"up"})");
  EXPECT_EQ(key(12, 58, 0)["passed"], true) << "the release of a chorded press is passed";
  child->closeInput();
  EXPECT_EQ(child->readAll(), "");
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(InputProcess, TapReportsAndReenablement) {
  launch();
  ASSERT_EQ(child->readLine(), R"({"type":"ready"})");
  EXPECT_EQ(child->waitReport("tap-enabled"), json::parse(R"({"report":"tap-enabled"})"));
  EXPECT_EQ(key(12, 58, 0x20)["passed"], false);
  // This event type acts as a disablement of the tap: the helper enables it again, which gives a
  // second report, and drops the open press with "cancel" but no "up". The next press still gets a
  // new handle, "2".
  EXPECT_EQ(key(4294967294u, 0)["passed"], true);
  EXPECT_EQ(child->waitReport("tap-enabled"), json::parse(R"({"report":"tap-enabled"})"));
  EXPECT_EQ(child->readLine(), R"({"type":"down","handle":"1","process":100})");
  EXPECT_EQ(child->readLine(), R"({"type":"cancel"})");
  EXPECT_EQ(key(12, 58, 0)["passed"], true) << "no up after a disablement";
  // Disabled by user input: enabled again just the same, and keys are seen again.
  EXPECT_EQ(key(4294967295u, 0)["passed"], true);
  EXPECT_EQ(child->waitReport("tap-enabled"), json::parse(R"({"report":"tap-enabled"})"));
  EXPECT_EQ(key(12, 58, 0x20)["passed"], false);
  EXPECT_EQ(child->readLine(), R"({"type":"down","handle":"2","process":100})");
  child->closeInput();
  EXPECT_EQ(child->readAll(), "");
}

// No tap, or a tap made without the Accessibility grant (which sees no keys).
TEST_F(InputProcess, PermissionExitWritesExactlyOneLineThenStatusTwo) {
  // Either world ends the helper before "ready"; reading to the end of the output proves that the
  // permission line is the only one.
  for (const char* world : {R"({"tap":false})", R"({"trusted":false})"}) {
    launch({"f8", "1"}, world);
    EXPECT_EQ(child->readAll(), "{\"type\":\"permission\"}\n") << world;
    EXPECT_EQ(child->wait(), 2) << world;
  }
}

TEST_F(InputProcess, EndOfInputEndsWithZero) {
  launch();
  ASSERT_EQ(child->readLine(), R"({"type":"ready"})");
  const auto start = Clock::now();
  child->closeInput();
  EXPECT_EQ(child->wait(), 0);
  EXPECT_LT(secondsSince(start), 1.0);
}

TEST_F(InputProcess, InputAlreadyClosedAtStartEndsRightAfterReady) {
  launch({}, "{}", closedInput());
  EXPECT_EQ(child->readAll(), "{\"type\":\"ready\"}\n");
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(InputProcess, RunsWithTheDefaultWorldWithoutAControlSocket) {
  launch({}, "", noControl());
  EXPECT_EQ(child->readLine(), R"({"type":"ready"})");
  // The request number comes back unchanged, even when negative. No press has been made, so handle
  // "1" belongs to no session.
  child->send(R"({"type":"insert","request":-9,"process":100,"handle":"1"})");
  EXPECT_EQ(child->readLine(), R"({"type":"insert-result","request":-9,"ok":false,"reason":"session-changed"})");
  child->closeInput();
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(InputProcess, WatchdogEndsAboutASecondAfterTheHostIsGone) {
  // The clock starts before the launch, so the measured time includes the start of the process as
  // well as the watchdog's delay.
  const auto start = Clock::now();
  launch({"left-alt", std::to_string(deadPid())});
  EXPECT_EQ(child->readLine(), R"({"type":"ready"})");
  EXPECT_EQ(child->wait(5s), 0);
  const double took = secondsSince(start);
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 2.5);
}

TEST_F(InputProcess, WatchdogTreatsAPidThatMayNotBeSignalledAsGone) {
  const auto start = Clock::now();
  // Here the watched pid is 1, which exists but may not be signalled by the child's user. The
  // helper must end just as it does for a dead pid.
  UnsignallableWatch watch(program, {"left-alt", "1"});
  if (!watch.skip.empty()) GTEST_SKIP() << watch.skip;
  watch.child->sendControl(json::object());
  const auto ready = watch.child->readLine();
  // Status 127 without a "ready" means that the copy could not be run, so the test is skipped
  // rather than failed.
  if (!ready && watch.child->wait() == 127) GTEST_SKIP() << "user 65534 cannot execute the copy";
  EXPECT_EQ(ready, R"({"type":"ready"})");
  EXPECT_EQ(watch.child->wait(5s), 0);
  EXPECT_GT(secondsSince(start), 0.9);
  EXPECT_EQ(watch.child->errors(), "");
}

TEST_F(InputProcess, WatchdogLeavesALiveHostAndUnusablePidsAlone) {
  // Only the first pid is a live host; the others must switch the watchdog off. The dead pid
  // behind a space shows that the text is not trimmed: read as a number, it would end the helper
  // after about a second.
  for (const std::string& pid : std::vector<std::string>{std::to_string(getpid()), "0", "-1", " " + std::to_string(deadPid()), "-2147483648"}) {
    launch({"left-alt", pid});
    EXPECT_EQ(child->readLine(), R"({"type":"ready"})");
    // No exit within 1.5 seconds, which is longer than the roughly one second a dead host takes.
    EXPECT_EQ(child->wait(1500ms), std::nullopt) << pid;
    child->closeInput();
    EXPECT_EQ(child->wait(), 0) << pid;
  }
}

TEST_F(InputProcess, BadInputIsNeverFatalNorAnswered) {
  launch();
  ASSERT_EQ(child->readLine(), R"({"type":"ready"})");
  for (const std::string& bad : std::vector<std::string>{"", "{", "[]", "\"insert\"", "3", R"({"type":"Insert"})", R"({"Type":"insert"})",
                                R"({"type":"insert"}{"type":"insert"})", "{\"type\":\"insert\",\"x\":\"\xfe\"}"})
    child->send(bad);
  child->send(R"({"type":"insert","pad":")" + std::string(6 << 20, 'p'));  // an unfinished multi-megabyte line
  // Valid JSON of the right type is answered even without a process or handle. As this is the
  // first line read after "ready", none of the bad lines before it had an answer.
  child->send(R"({"type":"insert","request":5})");
  EXPECT_EQ(child->readLine(60s), R"({"type":"insert-result","request":5,"ok":false,"reason":"session-changed"})");
  EXPECT_EQ(child->readLine(200ms), std::nullopt);
  child->closeInput();
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(InputProcess, ControlErrorsAreAcknowledgedAndChangeNothing) {
  launch();
  ASSERT_EQ(child->readLine(), R"({"type":"ready"})");
  EXPECT_TRUE(child->control(json::parse(R"({"jump":1})"))->contains("error"));
  EXPECT_TRUE(child->control(json::parse(R"({"set":{"front":"x"}})"))->contains("error"));
  // A change is applied whole or not at all: the valid "trusted" beside the bad "front" must not
  // take effect, and the key below is still caught.
  EXPECT_TRUE(child->control(json::parse(R"({"set":{"trusted":false,"front":"x"}})"))->contains("error"));
  EXPECT_TRUE(child->control(json::parse(R"({"key":{"type":3}})"))->contains("error"));
  // The four refused messages were counted too, hence 5. A null window is accepted, and the press
  // below still names process 7.
  EXPECT_EQ(child->control(json::parse(R"({"set":{"front":7,"windows":{"7":null}}})")), json::parse(R"({"ack":5})"));
  EXPECT_EQ(key(12, 58, 0x20)["passed"], false);
  EXPECT_EQ(child->readLine(), R"({"type":"down","handle":"1","process":7})");
  child->closeInput();
  EXPECT_EQ(child->wait(), 0);
}

}  // namespace
}  // namespace testing_support
