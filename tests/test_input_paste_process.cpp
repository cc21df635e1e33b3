// The guarded paste through input-helper-sim, as a host would use it.

#include "process_fixture.h"

namespace testing_support {
namespace {

const std::string program = INPUT_HELPER_SIM;

// Each test has its own child process, with press 1 recorded for pid 412 in window "editor". These
// tests run in real time, so their time limits need slack.
struct PasteProcess : ::testing::Test {
  host::Child child{program, {"left-alt", "0"}};
  void SetUp() override {
    // The application and window are set before the press because the press records them; later
    // inserts are compared with that record.
    child.sendControl(json::parse(R"({"front":412,"windows":{"412":"editor"}})"));
    ASSERT_EQ(child.readLine(), R"({"type":"ready"})");
    press();
    ASSERT_EQ(child.readLine(), R"({"type":"down","handle":"1","process":412})");
    ASSERT_EQ(child.readLine(), R"({"type":"up"})");
  }
  // The same Option key as in the in-process tests, given as raw events: 524320 is 0x80020, and
  // zero flags are the release.
  void press() {
    child.control(json::parse(R"({"key":{"type":12,"code":58,"flags":524320}})"));
    child.control(json::parse(R"({"key":{"type":12,"code":58,"flags":0}})"));
  }
  void set(const std::string& world) { ASSERT_EQ(child.control({{"set", json::parse(world)}}).value_or(json())["error"], nullptr); }
  // The pid is fixed to the one recorded in `SetUp`, so a test varies just the request number and
  // the handle.
  void insert(int request, const std::string& handle = "1") {
    child.send(json({{"type", "insert"}, {"request", request}, {"process", 412}, {"handle", handle}}).dump());
  }
  void TearDown() override {
    // The input is closed before waiting because its end is what makes the helper exit; status 0
    // and an empty error stream are checked after each test.
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.errors(), "");
  }
};

TEST_F(PasteProcess, PastesOnceAndTheKeystrokeComesBackThroughTheTap) {
  insert(7);
  EXPECT_EQ(child.readLine(), R"({"type":"insert-result","request":7,"ok":true})");
  // Successive waits take successive reports, so the order is checked too: key down, then key up,
  // first posted and then delivered.
  EXPECT_EQ(child.waitReport("posted"), json::parse(R"({"report":"posted","type":10,"code":9,"flags":1048576})"));
  EXPECT_EQ(child.waitReport("posted"), json::parse(R"({"report":"posted","type":11,"code":9,"flags":1048576})"));
  EXPECT_EQ(child.waitReport("delivered"), json::parse(R"({"report":"delivered","type":10,"code":9,"passed":true})"));
  EXPECT_EQ(child.waitReport("delivered"), json::parse(R"({"report":"delivered","type":11,"code":9,"passed":true})"));
  insert(8);
  EXPECT_EQ(child.readLine(), R"({"type":"insert-result","request":8,"ok":false,"reason":"session-changed"})");
}

// In a Dvorak layout Command-V is the key that types "v" there.
TEST_F(PasteProcess, CommandVFollowsTheLayout) {
  set(R"({"layout":{"characters":{"9":".","47":"v"}}})");
  insert(7);
  EXPECT_EQ(child.readLine(), R"({"type":"insert-result","request":7,"ok":true})");
  EXPECT_EQ(child.waitReport("posted"), json::parse(R"({"report":"posted","type":10,"code":47,"flags":1048576})"));
  EXPECT_EQ(child.waitReport("posted"), json::parse(R"({"report":"posted","type":11,"code":47,"flags":1048576})"));
}

TEST_F(PasteProcess, SwitchingAwayFailsAndSwitchingBackSucceeds) {
  set(R"({"front":500})");
  insert(1);
  EXPECT_EQ(child.readLine(), R"({"type":"insert-result","request":1,"ok":false,"reason":"app-changed"})");
  set(R"({"front":412,"windows":{"412":"settings"}})");
  insert(2);
  EXPECT_EQ(child.readLine(), R"({"type":"insert-result","request":2,"ok":false,"reason":"window-changed"})");
  set(R"({"windows":{"412":"editor"}})");
  // The same press still works after two refusals, because a failed check does not use it up.
  insert(3);
  EXPECT_EQ(child.readLine(), R"({"type":"insert-result","request":3,"ok":true})");
}

TEST_F(PasteProcess, WaitsForAModifierToBeReleased) {
  set(R"({"down":[56]})");
  insert(1);
  // Silence for 300 ms, several retries long, shows that the request is waiting rather than
  // refused.
  EXPECT_EQ(child.readLine(300ms), std::nullopt);
  // Taken before the release is sent, so the measured time includes delivering that change as well
  // as the wait for the next retry.
  const auto released = Clock::now();
  set(R"({"down":[]})");
  // A give-up would name the key: "ok" is the paste at a retry after the release.
  EXPECT_EQ(child.readLine(), R"({"type":"insert-result","request":1,"ok":true})");
  EXPECT_LT(secondsSince(released), 1.0) << "pasted at the next retry";
}

TEST_F(PasteProcess, GivesUpAfterAboutASecondNamingTheKey) {
  set(R"({"down":[60]})");
  const auto start = Clock::now();
  insert(4);
  EXPECT_EQ(child.readLine(), R"({"type":"insert-result","request":4,"ok":false,"reason":"modifier-held","key":"right-shift"})");
  const double took = secondsSince(start);
  // Twenty waits of 0.05 seconds make 1.0. The lower limit sits just under that, and the upper one
  // leaves a second for a slow machine.
  EXPECT_GT(took, 0.95);
  EXPECT_LT(took, 2.0);
}

TEST_F(PasteProcess, TwoRequestsAtOnceAnswerInTheirOwnTime) {
  set(R"({"down":[55]})");
  insert(1);
  insert(2, "x");
  // Request 2 was sent second but is answered first: its handle fails at the press check, while
  // request 1 waits for key 55.
  EXPECT_EQ(child.readLine(), R"({"type":"insert-result","request":2,"ok":false,"reason":"session-changed"})");
  // Keys are still handled while request 1 waits.
  EXPECT_EQ(child.control(json::parse(R"({"key":{"type":10,"code":0}})")).value_or(json())["passed"], true);
  set(R"({"down":[]})");
  EXPECT_EQ(child.readLine(), R"({"type":"insert-result","request":1,"ok":true})");
}

// The posted paste comes back through the tap marked as the helper's own:
// it passes, and the capture of the next press goes on to its release.
TEST_F(PasteProcess, ItsOwnPasteDuringACaptureIsNoChord) {
  // Just the press, so press 2 is still held while the insert pastes for press 1.
  child.control(json::parse(R"({"key":{"type":12,"code":58,"flags":524320}})"));
  EXPECT_EQ(child.readLine(), R"({"type":"down","handle":"2","process":412})");
  // Drops the reports gathered so far, so the delivered events awaited below belong to this paste.
  child.takeReports();
  insert(5);
  EXPECT_EQ(child.readLine(), R"({"type":"insert-result","request":5,"ok":true})");
  for (const int type : {10, 11})
    EXPECT_EQ(child.waitReport("delivered", {{"type", type}}).value_or(json())["passed"], true) << type;
  // The release is swallowed, so the capture was still active. The next line is a plain "up" with
  // no "cancel" before it, so the paste was not taken for a chord.
  EXPECT_EQ(child.control(json::parse(R"({"key":{"type":12,"code":58,"flags":0}})")).value_or(json())["passed"], false);
  EXPECT_EQ(child.readLine(), R"({"type":"up"})");
}

}  // namespace
}  // namespace testing_support
