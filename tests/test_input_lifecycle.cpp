// Start-up in its fixed order, the command line, the watchdog and every way
// the process ends.

#include "input_fixture.h"

namespace testing_support {
namespace {

using namespace input;

// Each row gives the full argument list, program name first, with the key code and host pid
// expected from it.
TEST(InputArguments, BindingAndHostPid) {
  struct Case {
    std::vector<std::string> args;
    std::uint16_t selected;
    std::int32_t parent;
  };
  // Just the exact word "f8" selects key 100; other words, "F8" included, give 58. The pid must be
  // a whole decimal number that fits 32 bits, with an optional sign: "+42" gives 42, while " 42",
  // "42 " and 2147483648 give 0. The lowest value is written as a subtraction because 2147483648
  // does not fit an int.
  const std::vector<Case> cases = {
      {{"p"}, 58, 0},
      {{"p", "f8"}, 100, 0},
      {{"p", "F8", "42"}, 58, 42},
      {{"p", "left-alt", "+42"}, 58, 42},
      {{"p", "", "007"}, 58, 7},
      {{"p", "anything", "-5"}, 58, -5},
      {{"p", "f8", " 42"}, 100, 0},
      {{"p", "f8", "42 "}, 100, 0},
      {{"p", "f8", "abc"}, 100, 0},
      {{"p", "f8", "+"}, 100, 0},
      {{"p", "f8", "2147483648"}, 100, 0},
      {{"p", "f8", "2147483647"}, 100, 2147483647},
      {{"p", "f8", "-2147483648"}, 100, -2147483647 - 1},
      {{"p", "f8", "-2147483649"}, 100, 0},
      {{"p", "f8", "12", "extra", "args"}, 100, 12},
  };
  for (const Case& c : cases) {
    // A new rig for each row, since start-up belongs to one helper's life and would otherwise mix
    // with the previous row's state.
    InputRig rig;
    ASSERT_EQ(rig.start(c.args), std::nullopt);
    const InputState& s = rig.helper.state;
    EXPECT_EQ(s.selected, c.selected) << ::testing::PrintToString(c.args);
    EXPECT_EQ(s.parent, c.parent) << ::testing::PrintToString(c.args);
    // The binding keeps the word as it was given even when it selects the default key: "F8" is
    // stored although the key is 58. "left-alt" is filled in when the argument is absent.
    EXPECT_EQ(s.binding, c.args.size() > 1 ? c.args[1] : "left-alt");
  }
}

// Notes what had happened at each platform call of start-up.
struct TracingPlatform : SimInputPlatform {
  // The base gets the loop from the parameter p, because the member process is not yet initialised
  // when the base is constructed.
  TracingPlatform(TestProcess& p) : SimInputPlatform(p.loop(), [](const common::OutLine&) {}), process(p) {}
  // The overrides note the call before passing it on, so the counts show what had happened on
  // entry. enableTap is noted but not passed on.
  bool createTap(std::uint64_t mask, TapReceiver& r) override {
    note("createTap mask=" + std::to_string(mask));
    return SimInputPlatform::createTap(mask, r);
  }
  void enableTap() override { note("enableTap"); }
  bool keyIsDown(KeyState state, std::uint16_t code) override {
    note("keyIsDown state=" + std::to_string(static_cast<int>(state)) + " code=" + std::to_string(code));
    return SimInputPlatform::keyIsDown(state, code);
  }
  void note(std::string call) {
    trace.push_back(call + " written=" + std::to_string(process.written.size()) +
                    " background=" + std::to_string(process.background.size()));
  }
  // A reference, so the process has to be declared before the platform and outlive it.
  TestProcess& process;
  std::vector<std::string> trace;
};

TEST(InputStartUp, RunsInItsFixedOrder) {
  TestProcess process;
  InlineExecutor output;
  TracingPlatform os(process);
  InputHelper helper(os, process, output);
  // catchExit turns an exit of the process into a value; none means that start-up returned
  // normally.
  ASSERT_EQ(catchExit([&] { startUp(helper, {"p", "f8", "0"}); }), std::nullopt);
  // The mask holds one bit for each event type: 1024 + 2048 + 4096 = 7168 for types 10, 11 and 12,
  // which are key-down, key-up and flags changed. The zeros show that the tap and the key state
  // are settled before "ready" is written or the reader starts.
  EXPECT_EQ(os.trace, (std::vector<std::string>{
                          "createTap mask=7168 written=0 background=0",
                          "enableTap written=0 background=0",
                          "keyIsDown state=0 code=100 written=0 background=0",
                      }));
  EXPECT_EQ(process.takeLines(), std::vector<json>{line(R"({"type":"ready"})")});
  EXPECT_EQ(process.background.size(), 1u) << "the command reader";
  EXPECT_EQ(process.loop_.nextDue(), 1.0) << "the watchdog's first test comes a second later";
  EXPECT_TRUE(helper.state.tap);
}

TEST_F(InputFixture, PermissionExitWritesOneFlushedLineAndEndsWithTwo) {
  set(R"({"tap":false})");
  // Without a tap the helper can do nothing, so it ends with status 2, after its line and before
  // the reader or the watchdog is set up.
  EXPECT_EQ(start(), 2);
  EXPECT_EQ(lines(), std::vector<json>{line(R"({"type":"permission"})")});
  EXPECT_GE(output.drains, 1) << "the line must be written before the exit";
  EXPECT_TRUE(process.background.empty());
  EXPECT_TRUE(process.loop_.idle()) << "no watchdog";
  EXPECT_TRUE(reports.empty()) << "no tap was enabled";
}

TEST_F(InputFixture, WatchdogEndsTheProcessOnceTheHostIsGone) {
  process.livePids = {4242};
  ASSERT_EQ(start({"p", "left-alt", "4242"}), std::nullopt);
  EXPECT_EQ(process.advance(0.999), std::nullopt);
  EXPECT_TRUE(process.signalled.empty());
  // The clock now stands at 2.999, past the tests at 1 and 2 seconds, which gives the two signals
  // expected next.
  EXPECT_EQ(process.advance(2.0), std::nullopt);
  EXPECT_EQ(process.signalled, (std::vector<std::int32_t>{4242, 4242}));
  process.livePids.clear();  // the host exits
  // The test at 3 seconds finds the pid gone and ends the process with status 0.
  EXPECT_EQ(process.advance(1.0), 0);
}

// For POSIX kill, zero and negative pids name process groups, not a single host. "junk" parses to
// 0; "-5" is a valid number but gets no test either.
TEST(InputWatchdog, NeverTestsAPidOfZeroOrBelow) {
  for (const char* pid : {"0", "-5", "-2147483648", "junk"}) {
    InputRig rig;
    ASSERT_EQ(rig.start({"p", "left-alt", pid}), std::nullopt);
    EXPECT_EQ(rig.process.advance(10.0), std::nullopt) << pid;
    EXPECT_TRUE(rig.process.signalled.empty()) << pid;
  }
}

TEST_F(InputFixture, EndOfInputExitsOnTheMainLoopAfterEarlierCommands) {
  ASSERT_EQ(start(), std::nullopt);
  lines();
  // Two is the number of lines in the input below, so both commands can wait at once while the
  // reader has the thread.
  helper.state.maxWaitingCommands = 2;  // the loop runs only once the reader is done
  process.input = {R"({"type":"state","listening":true})", R"({"type":"insert","request":3})"};
  readCommands(helper);  // the reader's body, run here on the test's thread
  EXPECT_FALSE(process.exitStatus) << "the reader hands the exit over";
  // The exit is queued behind both commands. The recording flag and the answer below show that
  // they ran first.
  EXPECT_EQ(process.runDue(), 0);
  EXPECT_TRUE(helper.state.recording);
  EXPECT_EQ(lines(), std::vector<json>{line(R"({"type":"insert-result","request":3,"ok":false,"reason":"session-changed"})")});
}

TEST_F(InputFixture, StartUpEmitsReadyBeforeAnyCommandIsRead) {
  process.input = {R"({"type":"insert"})"};
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_EQ(process.background.size(), 1u);
  EXPECT_EQ(process.input.size(), 1u) << "nothing read during start-up";
  // The stored reader body is run by hand, so the moment of the first read is under the test's
  // control.
  EXPECT_EQ(catchExit(process.background[0]), std::nullopt);
  EXPECT_EQ(process.runDue(), 0);
  EXPECT_EQ(lines(), (std::vector<json>{line(R"({"type":"ready"})"),
                                        line(R"({"type":"insert-result","request":0,"ok":false,"reason":"session-changed"})")}));
}

}  // namespace
}  // namespace testing_support
