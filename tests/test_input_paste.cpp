// The guarded paste: the checks in their order, the waits for modifier keys
// on the virtual clock, and the keystroke that comes back through the tap.

#include "input-helper/paste.h"

#include <random>
#include <set>
#include "input_fixture.h"

namespace testing_support {
namespace {

using namespace input;

// Tests start from the same point: the helper is running, press 1 is recorded and released, and
// both logs are empty. What a test then finds in `lines()` or `reports` therefore comes from its
// own steps.
struct PasteFixture : InputFixture {
  // A started helper with press 1 recorded for pid 100 in window "w1".
  void SetUp() override {
    // `std::nullopt` means the helper did not exit while starting. A fatal failure in `SetUp`
    // makes GoogleTest skip the test body, so no test runs against a dead helper.
    ASSERT_EQ(start(), std::nullopt);
    // Key 58 is the left Option key: the nonzero flags are its press, and the zero flags on the
    // next line are its release. The pair makes one complete dictation press.
    key(flagsChangedEvent, 58, 0x80020);
    key(flagsChangedEvent, 58, 0);
    // Called for its effect: taking the lines discards the start-up and press output, which would
    // otherwise come first in a test's expected lines.
    lines();
    reports.clear();
  }
  // Starts at 2 because `SetUp` has used handle 1. Nothing advances it automatically: a test that
  // presses again and relies on it must increment it itself.
  int nextHandle = 2;  // the press the next one records
  // Counts key events, not pastes. One paste posts a key down and a key up, so it counts as 2; the
  // count runs from the last `reports.clear()`.
  int posted() {
    int n = 0;
    for (const auto& r : reports) n += r["report"] == "posted";
    return n;
  }
  int windowQueries() {
    int n = 0;
    for (const auto& r : reports) n += r["report"] == "focused-window";
    return n;
  }
};

// One row of the check table. `sessionKept` also tells whether a paste happened: a press is used
// up by a successful paste and kept after a refusal, so true goes with no posted events and false
// with two.
struct PasteCase {
  const char* name;
  const char* world;  // applied after the press
  std::string command;
  std::string answer;
  bool sessionKept;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure, instead of a dump of the struct's bytes.
void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

const std::string ok7 = R"({"type":"insert-result","request":7,"ok":true})";
// Builds the whole expected answer: `failed("app-changed")` gives request 7, ok false and that
// reason. The reason goes in unescaped, so it must hold no quotes or backslashes.
std::string failed(const std::string& reason, int request = 7) {
  return R"({"type":"insert-result","request":)" + std::to_string(request) + R"(,"ok":false,"reason":")" + reason + "\"}";
}
// `fields` must not be empty, since a comma precedes it. That is why the row with a bare insert
// spells out its JSON.
std::string insert(const std::string& fields) { return R"({"type":"insert",)" + fields + "}"; }

// Rows that break two conditions at once pin the order of the checks: the press, accessibility
// trust, the application in front, the focused window, held keys, then creating the events. With
// trust off, application 5 in front and key 56 down, the answer must be accessibility-denied.
std::vector<PasteCase> pasteCases() {
  // A missing or malformed process or handle gets the same reason as an unknown press, so many
  // rows share this answer.
  const std::string sc = failed("session-changed");
  // The large numbers catch truncation. 4294967396 is 2^32 + 100 and would become pid 100 if cut
  // to 32 bits; 18446744073709551617 is 2^64 + 1 and would become handle 1 if cut to 64 bits. Both
  // must be refused, while 18446744073709551615, the largest unsigned 64-bit value, must come back
  // unchanged as a request number.
  return {
      {"all checks pass", "{}", insert(R"("request":7,"process":100,"handle":"1")"), ok7, false},
      {"plus sign names the same press", "{}", insert(R"("request":7,"process":100,"handle":"+1")"), ok7, false},
      {"leading zeros name the same press", "{}", insert(R"("request":7,"process":100,"handle":"0001")"), ok7, false},
      {"extra keys are ignored", "{}", insert(R"("request":7,"process":100,"handle":"1","text":"hi")"), ok7, false},
      {"no process", "{}", insert(R"("request":7,"handle":"1")"), sc, true},
      {"process as a string", "{}", insert(R"("request":7,"process":"100","handle":"1")"), sc, true},
      {"process as a float", "{}", insert(R"("request":7,"process":100.0,"handle":"1")"), sc, true},
      {"process beyond 32 bits does not wrap", "{}", insert(R"("request":7,"process":4294967396,"handle":"1")"), sc, true},
      {"another pid, even the one in front", R"({"front":101,"windows":{"101":"w"}})", insert(R"("request":7,"process":101,"handle":"1")"), sc, true},
      {"no handle", "{}", insert(R"("request":7,"process":100)"), sc, true},
      {"handle as a number", "{}", insert(R"("request":7,"process":100,"handle":1)"), sc, true},
      {"empty handle", "{}", insert(R"("request":7,"process":100,"handle":"")"), sc, true},
      {"lone sign", "{}", insert(R"("request":7,"process":100,"handle":"-")"), sc, true},
      {"space before digits", "{}", insert(R"("request":7,"process":100,"handle":" 1")"), sc, true},
      {"decimal point", "{}", insert(R"("request":7,"process":100,"handle":"1.0")"), sc, true},
      {"trailing letter", "{}", insert(R"("request":7,"process":100,"handle":"1a")"), sc, true},
      {"beyond 64 bits", "{}", insert(R"("request":7,"process":100,"handle":"18446744073709551617")"), sc, true},
      {"no press under that handle", "{}", insert(R"("request":7,"process":100,"handle":"2")"), sc, true},
      {"unknown press while untrusted: the press is checked first", R"({"trusted":false})", insert(R"("request":7,"process":100,"handle":"2")"), sc, true},
      {"untrusted comes before the application and keys", R"({"trusted":false,"front":5,"down":[56]})", insert(R"("request":7,"process":100,"handle":"1")"), failed("accessibility-denied"), true},
      {"another application in front", R"({"front":200})", insert(R"("request":7,"process":100,"handle":"1")"), failed("app-changed"), true},
      {"nothing in front", R"({"front":null})", insert(R"("request":7,"process":100,"handle":"1")"), failed("app-changed"), true},
      {"application before keys: no wait", R"({"front":200,"down":[56]})", insert(R"("request":7,"process":100,"handle":"1")"), failed("app-changed"), true},
      {"another window has focus", R"({"windows":{"100":"w2"}})", insert(R"("request":7,"process":100,"handle":"1")"), failed("window-changed"), true},
      {"window before keys: no wait", R"({"windows":{"100":"w2"},"down":[55]})", insert(R"("request":7,"process":100,"handle":"1")"), failed("window-changed"), true},
      {"focused window unreadable now passes", R"({"windows":{}})", insert(R"("request":7,"process":100,"handle":"1")"), ok7, false},
      {"events cannot be created", R"({"events":false})", insert(R"("request":7,"process":100,"handle":"1")"), failed("event-unavailable"), true},
      {"request as a string answers 0", "{}", insert(R"("request":"7","process":100,"handle":"2")"), failed("session-changed", 0), true},
      {"request as a float answers 0", "{}", insert(R"("request":7.0,"process":100,"handle":"2")"), failed("session-changed", 0), true},
      {"negative request echoed", "{}", insert(R"("request":-3,"process":100,"handle":"2")"), failed("session-changed", -3), true},
      {"huge request echoed", "{}", insert(R"("request":18446744073709551615,"process":100,"handle":"2")"),
       R"({"type":"insert-result","request":18446744073709551615,"ok":false,"reason":"session-changed"})", true},
      {"bare insert", "{}", R"({"type":"insert"})", failed("session-changed", 0), true},
  };
}

// `PasteFixture` is already a GoogleTest fixture, so the parameter is added through
// `WithParamInterface`. Each row gets a fresh object and `SetUp`, so a press used up by one row
// cannot affect the next.
class PasteChecks : public PasteFixture, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(PasteChecks, AnswerTheFirstFailingCheck) {
  const PasteCase& c = GetParam();
  set(c.world);
  command(c.command);
  // Five virtual seconds go well past the one second a request may wait for modifier keys. A late
  // second answer or a stray retry would therefore show up in the checks below.
  EXPECT_EQ(process.advance(5.0), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{line(c.answer)});
  // The press must survive a refusal so that the host can ask again with the same handle, and must
  // be gone after a paste so that it cannot be pasted twice.
  EXPECT_EQ(helper.state.sessions.count(1), c.sessionKept ? 1u : 0u);
  EXPECT_EQ(posted(), c.sessionKept ? 0 : 2);
}

// GoogleTest needs unique test names without spaces or punctuation, so other characters become
// underscores: "no process" turns into "no_process". Two names that differ only in punctuation
// would collide.
INSTANTIATE_TEST_SUITE_P(Cases, PasteChecks, ::testing::ValuesIn(pasteCases()), [](const auto& info) {
  std::string n;
  // The cast matters because `std::isalnum` has undefined behaviour for negative values, which a
  // plain `char` can hold.
  for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

// Command-V is the key that types "v" in the layout in use: in Dvorak the
// QWERTY V key types "." (Command-. cancels). The QWERTY key where the
// layout cannot be read, has no "v" (a Cyrillic layout: its shortcuts keep
// QWERTY's keys), or is a "⌘ QWERTY" variant.
TEST_F(PasteFixture, CommandVIsTheKeyThatTypesVInTheLayout) {
  struct Case {
    const char* name;
    const char* layout;
    int code;
  };
  // The row with "v" on both 9 and 47 shows that the QWERTY key wins when it types "v" itself. The
  // commandQwerty row has the plain Dvorak characters, yet expects 9 because of the flag.
  const Case cases[] = {
      {"none given", R"({})", 9},
      {"unreadable", R"({"layout":null})", 9},
      {"US", R"({"layout":{"characters":{"9":"v","47":"."}}})", 9},
      {"Dvorak", R"({"layout":{"characters":{"9":".","47":"v"}}})", 47},
      {"Dvorak with a V key of its own too", R"({"layout":{"characters":{"9":"v","47":"v"}}})", 9},
      {"Dvorak - QWERTY ⌘", R"({"layout":{"characters":{"9":".","47":"v"},"commandQwerty":true}})", 9},
      {"Russian: no v", R"({"layout":{"characters":{"9":"м","47":"ю"}}})", 9},
  };
  int request = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(c.layout);
    reports.clear();
    // The newest recorded press: 2 - 1 = 1 in the first round. A successful paste uses up its
    // press, so each round ends by recording another.
    const int handle = nextHandle - 1;
    command(insert(R"("request":)" + std::to_string(request++) + R"(,"process":100,"handle":")" + std::to_string(handle) + "\""));
    std::vector<int> codes;
    for (const auto& r : reports)
      if (r["report"] == "posted") codes.push_back(r["code"]);
    // Down and up must carry the same code; a different code on the release would leave the first
    // key held.
    EXPECT_EQ(codes, (std::vector<int>{c.code, c.code}));
    // Lets the posted events come back through the tap before the next hotkey press, so that they
    // do not land in the middle of it.
    EXPECT_EQ(process.runDue(), std::nullopt);
    lines();
    key(flagsChangedEvent, 58, 0x80020);  // the next press, for the next case
    key(flagsChangedEvent, 58, 0);
    ++nextHandle;
  }
}

// The sim's layout is checked whole: a set with any wrong value changes nothing.
TEST_F(PasteFixture, ALayoutOfTheWrongShapeIsRefused) {
  // The bad shapes are a layout that is no object, key codes just outside 0 to 127, a value that
  // is not exactly one character, a flag that is no boolean, and an unknown key.
  for (const char* layout : {R"("dvorak")", R"({"characters":{"128":"v"}})", R"({"characters":{"-1":"v"}})",
                             R"({"characters":{"47":"vv"}})", R"({"characters":{"47":""}})", R"({"characters":{"47":47}})",
                             R"({"commandQwerty":1})", R"({"keys":{}})"}) {
    EXPECT_NE(os.set(json::parse(std::string(R"({"layout":)") + layout + "}")), std::nullopt) << layout;
    // The layout was absent before the loop, so it must still be absent after each refusal. A
    // half-applied layout would show here.
    EXPECT_EQ(os.world().layout.has_value(), false) << layout;
  }
}

TEST_F(PasteFixture, PostsCommandVAtHidAndItComesBackThroughTheTap) {
  command(insert(R"("request":1,"process":100,"handle":"1")"));
  // The reports are complete as soon as the command returns, with no clock step between: with no
  // modifier held, the first attempt runs at once. The window query comes before the first posted
  // event, so the check precedes the keystroke.
  EXPECT_EQ(reports, (std::vector<json>{
                         line(R"({"report":"focused-window","pid":100})"),
                         line(R"({"report":"posted","type":10,"code":9,"flags":1048576})"),
                         line(R"({"report":"posted","type":11,"code":9,"flags":1048576})")}));
  reports.clear();
  EXPECT_EQ(process.runDue(), std::nullopt);
  EXPECT_EQ(reports, (std::vector<json>{line(R"({"report":"delivered","type":10,"code":9,"passed":true})"),
                                        line(R"({"report":"delivered","type":11,"code":9,"passed":true})")}));
  // The first paste used up press 1, so the same handle is now refused although nothing else in
  // the world has changed.
  command(insert(R"("request":2,"process":100,"handle":"1")"));
  EXPECT_EQ(lines(), (std::vector<json>{line(R"({"type":"insert-result","request":1,"ok":true})"),
                                        line(failed("session-changed", 2))}));
}

// The helper's own paste, posted while the user holds the hotkey for the
// next dictation, comes back through the tap: it passes and is no chord, and
// the capture goes on to its release. A key the user types is still one.
TEST_F(PasteFixture, ItsOwnPasteDuringACaptureIsNoChord) {
  // There is no release here, so press 2 stays captured while the insert below pastes for press 1.
  key(flagsChangedEvent, 58, 0x80020);  // press 2, captured
  lines();
  reports.clear();
  command(insert(R"("request":1,"process":100,"handle":"1")"));
  EXPECT_EQ(process.runDue(), std::nullopt);
  int passedOwn = 0;
  for (const auto& r : reports) passedOwn += r["report"] == "delivered" && r["passed"] == true;
  EXPECT_EQ(passedOwn, 2);
  EXPECT_EQ(lines(), (std::vector<json>{line(R"({"type":"insert-result","request":1,"ok":true})")}));
  EXPECT_TRUE(helper.state.captured);
  // `key` returns whether the event is passed on to the application. The code is the same 9 that
  // the helper posted; what differs is who sent it, and this one ends the capture as a chord.
  EXPECT_TRUE(key(keyDownEvent, 9, 0x80020)) << "the user's own V";
  EXPECT_EQ(lines(), (std::vector<json>{line(R"({"type":"cancel"})"), line(R"({"type":"up"})")}));
}

TEST_F(PasteFixture, SessionWithoutAWindowMakesNoAccessibilityQuery) {
  set(R"({"front":300})");
  // The simulated world has a window for pid 100 but none for 300, so press 2 is recorded without
  // one. Its paste has no window to compare and goes ahead without asking.
  key(flagsChangedEvent, 58, 0x80020), key(flagsChangedEvent, 58, 0);  // press 2, pid 300, no window
  reports.clear();
  lines();
  command(insert(R"("request":1,"process":300,"handle":"2")"));
  EXPECT_EQ(windowQueries(), 0);
  command(insert(R"("request":2,"process":100,"handle":"1")"));
  EXPECT_EQ(windowQueries(), 0) << "app-changed comes before the window";
  EXPECT_EQ(lines(), (std::vector<json>{line(R"({"type":"insert-result","request":1,"ok":true})"),
                                        line(failed("app-changed", 2))}));
}

// Each modifier key held alone through every attempt is named by its own
// word; held together, the first in the search order is named.
TEST(PasteModifierWait, EachHeldKeyIsNamedAfterTheLastAttempt) {
  // The search order is left then right for command, control, option and shift. The seven pairs
  // cover each two neighbours in that order, and each lists the later key first, so taking the
  // first entry of `down` would give the wrong name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[55]", "left-command"},  {"[54]", "right-command"}, {"[59]", "left-control"}, {"[62]", "right-control"},
      {"[58]", "left-option"},   {"[61]", "right-option"},  {"[56]", "left-shift"},   {"[60]", "right-shift"},
      {"[54,55]", "left-command"}, {"[59,54]", "right-command"}, {"[62,59]", "left-control"},
      {"[58,62]", "right-control"}, {"[61,58]", "left-option"}, {"[56,61]", "right-option"}, {"[60,56]", "left-shift"},
  };
  for (const auto& [down, name] : cases) {
    // A new rig per row restarts the virtual clock at zero and records a new press 1, so the times
    // below are the same for each row.
    InputRig rig;
    ASSERT_EQ(rig.start(), std::nullopt);
    rig.key(flagsChangedEvent, 58, 0x80020);
    rig.key(flagsChangedEvent, 58, 0);
    rig.lines();
    rig.set(R"({"down":)" + down + "}");
    rig.command(insert(R"("request":3,"process":100,"handle":"1")"));
    // The last attempt is due at 20 × 0.05 = 1.0 seconds. Stopping at 0.999 and then going to
    // 1.001 brackets it, with room for rounding in the repeated additions.
    EXPECT_EQ(rig.process.advance(0.999), std::nullopt);
    EXPECT_EQ(rig.lines(), std::vector<json>{}) << down << ": still waiting before the last attempt";
    EXPECT_EQ(rig.process.advance(0.002), std::nullopt);
    const json answer = {{"type", "insert-result"}, {"request", 3}, {"ok", false}, {"reason", "modifier-held"}, {"key", name}};
    EXPECT_EQ(rig.lines(), std::vector<json>{answer}) << down;
  }
}

// Notes the virtual time of each run's first modifier query.
struct RunClock : SimInputPlatform {
  explicit RunClock(TestProcess& p) : SimInputPlatform(p.loop(), [](const common::OutLine&) {}), process(p) {}
  // Key 55 is the first one searched for, so one query for it marks one run that got as far as the
  // modifier check. The call is still forwarded, so recording does not change the answer.
  bool keyIsDown(KeyState state, std::uint16_t code) override {
    if (state == KeyState::hidSystem && code == 55) runs.push_back(process.loop_.now());
    return SimInputPlatform::keyIsDown(state, code);
  }
  TestProcess& process;
  std::vector<double> runs;
};

TEST(PasteRetries, TwentyWaitsThenTheFirstHeldKeyInTableOrder) {
  TestProcess p;
  InlineExecutor out;
  RunClock sim(p);
  InputHelper h(sim, p, out);
  ASSERT_EQ(catchExit([&] { startUp(h, {"p"}); }), std::nullopt);
  sim.deliver({flagsChangedEvent, 58, 0x80020});
  sim.deliver({flagsChangedEvent, 58, 0});
  p.takeLines();
  // Key 55 is listed last but comes first in the search order, so it is the one named in the
  // answer.
  ASSERT_EQ(sim.set(json::parse(R"({"down":[60,56,55]})")), std::nullopt);
  handleCommand(h, *decodeCommand(R"({"type":"insert","request":9,"process":100,"handle":"1"})"));
  EXPECT_EQ(p.advance(0.999), std::nullopt);
  EXPECT_EQ(p.takeLines(), std::vector<json>{}) << "nothing is answered while it waits";
  EXPECT_EQ(p.advance(0.002), std::nullopt);
  EXPECT_EQ(p.takeLines(), std::vector<json>{line(R"({"type":"insert-result","request":9,"ok":false,"reason":"modifier-held","key":"left-command"})")});
  // The first run happens at time 0 and 20 more follow, 0.05 seconds apart, the last at 1.0. The
  // size is asserted before the loop reads the times.
  ASSERT_EQ(sim.runs.size(), 21u) << "21 runs, 20 waits";
  for (std::size_t i = 0; i < sim.runs.size(); ++i) EXPECT_NEAR(sim.runs[i], 0.05 * static_cast<double>(i), 1e-9);
  EXPECT_EQ(p.advance(5.0), std::nullopt);
  EXPECT_EQ(sim.runs.size(), 21u) << "no run after the answer";
  // Giving up on a held key keeps the press, so the host can try again with the same handle.
  EXPECT_EQ(h.state.sessions.count(1), 1u);
}

TEST_F(PasteFixture, EachRetryRepeatsEveryCheckAgainstTheStateOfThatMoment) {
  struct Step {
    double at;
    const char* world;
  };
  // The change times fall within the wait. In the first case the key is released at 0.52, after
  // the run at 0.50, so the run at 0.55 pastes. In the last, events become unavailable at 0.3 but
  // the held key is checked earlier, so that failure appears only after the release at 0.6.
  const std::vector<std::pair<std::vector<Step>, std::string>> cases = {
      {{{0.0, R"({"down":[56]})"}, {0.52, R"({"down":[]})"}}, R"({"type":"insert-result","request":7,"ok":true})"},
      {{{0.0, R"({"down":[61]})"}, {0.3, R"({"front":5})"}}, failed("app-changed")},
      {{{0.0, R"({"down":[62]})"}, {0.3, R"({"windows":{"100":"w9"}})"}}, failed("window-changed")},
      {{{0.0, R"({"down":[59]})"}, {0.3, R"({"trusted":false})"}}, failed("accessibility-denied")},
      {{{0.0, R"({"down":[54]})"}, {0.3, R"({"down":[54],"events":false})"}, {0.6, R"({"down":[]})"}}, failed("event-unavailable")},
  };
  for (const auto& [steps, answer] : cases) {
    InputRig rig;
    ASSERT_EQ(rig.start(), std::nullopt);
    rig.key(flagsChangedEvent, 58, 0x80020);
    rig.key(flagsChangedEvent, 58, 0);
    for (const Step& s : steps) {
      // `at` counts from the start of the rig, while `advance` takes a duration, so the time
      // already passed is subtracted.
      EXPECT_EQ(rig.process.advance(s.at - rig.process.loop_.now()), std::nullopt);
      rig.set(s.world);
      // The insert is sent after the first world is set, so its first attempt already sees the
      // held key and has to wait.
      if (s.at == 0.0) rig.command(insert(R"("request":7,"process":100,"handle":"1")"));
    }
    EXPECT_EQ(rig.process.advance(2.0), std::nullopt);
    auto all = rig.lines();
    ASSERT_EQ(all.size(), 4u) << answer;  // ready, down, up, and the one answer
    EXPECT_EQ(all[3], line(answer));
  }
}

TEST_F(PasteFixture, WaitingRequestDoesNotBlockKeysOrOtherCommands) {
  set(R"({"down":[56]})");
  command(insert(R"("request":1,"process":100,"handle":"1")"));
  EXPECT_EQ(process.advance(0.2), std::nullopt);
  // This handle is no number, so the request fails at the press check and is answered at once,
  // ahead of request 1.
  command(insert(R"("request":2,"process":100,"handle":"nope")"));
  // False means the hotkey press was swallowed: the tap keeps working while a request waits.
  EXPECT_FALSE(key(flagsChangedEvent, 58, 0x80020));
  command(R"({"type":"complete"})");
  // Moves from 0.2 to 0.25 seconds, just far enough for request 1's next run.
  EXPECT_EQ(process.advance(0.05), std::nullopt);
  EXPECT_EQ(lines(), (std::vector<json>{line(failed("session-changed", 2)),
                                        line(R"({"type":"down","handle":"2","process":100})"),
                                        line(failed("session-changed", 1))}))
      << "the waiting request's next run finds its press forgotten";
}

TEST_F(PasteFixture, TwoWaitingRequestsForOnePressPasteOnce) {
  set(R"({"down":[56]})");
  command(insert(R"("request":1,"process":100,"handle":"1")"));
  command(insert(R"("request":2,"process":100,"handle":"1")"));
  EXPECT_EQ(process.advance(0.1), std::nullopt);
  set(R"({"down":[]})");
  // Both requests retry within this step. Request 1 pastes and uses up the press; request 2
  // repeats the press check, finds nothing and is refused.
  EXPECT_EQ(process.advance(0.1), std::nullopt);
  EXPECT_EQ(lines(), (std::vector<json>{line(R"({"type":"insert-result","request":1,"ok":true})"),
                                        line(failed("session-changed", 2))}));
  EXPECT_EQ(posted(), 2);
}

// A platform with one paste keystroke (macOS, the sim) posts Command-V
// whatever keystroke the insert asks for.
TEST_F(PasteFixture, TheKeystrokeAskedForIsIgnoredWhereThereIsOnePaste) {
  for (const char* keystroke : {"control-shift-v", "shift-insert", "no-such-keystroke"}) {
    SCOPED_TRACE(keystroke);
    key(flagsChangedEvent, 58, 0x80020);
    key(flagsChangedEvent, 58, 0);
    // Takes the handle of the press just made: 2, 3 and 4 over the three rounds. Each paste uses
    // up its press, so one handle would not do for all three.
    const std::string handle = std::to_string(nextHandle++);
    reports.clear();
    lines();
    command(insert(R"("request":7,"process":100,"handle":")" + handle + R"(","keystroke":")" + keystroke + R"(")"));
    EXPECT_EQ(lines(), std::vector<json>{line(ok7)});
    std::vector<json> keys;
    for (const auto& r : reports)
      if (r["report"] == "posted") keys.push_back({r["type"], r["code"], r["flags"]});
    EXPECT_EQ(keys, (std::vector<json>{{10, 9, 0x100000}, {11, 9, 0x100000}}));
  }
}

TEST(InsertDecoding, TheKeystrokeAskedFor) {
  // Names are matched exactly, including case. An absent, unknown or non-string value falls back
  // to `commandV` rather than failing the insert.
  const std::pair<const char*, PasteKeystroke> cases[] = {
      {R"({})", PasteKeystroke::commandV},
      {R"({"keystroke":"control-v"})", PasteKeystroke::commandV},
      {R"({"keystroke":"control-shift-v"})", PasteKeystroke::commandShiftV},
      {R"({"keystroke":"shift-insert"})", PasteKeystroke::shiftInsert},
      {R"({"keystroke":"Shift-Insert"})", PasteKeystroke::commandV},
      {R"({"keystroke":2})", PasteKeystroke::commandV},
  };
  for (const auto& [command, keystroke] : cases) EXPECT_EQ(decodeInsert(json::parse(command)).keystroke, keystroke) << command;
}

TEST(InsertDecoding, ProcessAndHandleKinds) {
  // Both values are the lowest their types can hold and must be accepted. Below, 2147483648 is one
  // above the 32-bit maximum and must give no process, as must a boolean.
  const auto d = decodeInsert(json::parse(R"({"process":-2147483648,"handle":"-9223372036854775808"})"));
  EXPECT_EQ(d.process, INT32_MIN);
  EXPECT_EQ(d.handle, INT64_MIN);
  EXPECT_EQ(d.request, 0);
  EXPECT_EQ(decodeInsert(json::parse(R"({"process":2147483648})")).process, std::nullopt);
  EXPECT_EQ(decodeInsert(json::parse(R"({"process":true})")).process, std::nullopt);
  EXPECT_EQ(decodeInsert(json::parse(R"({"handle":null})")).handle, std::nullopt);
}

}  // namespace
}  // namespace testing_support

namespace testing_support {
namespace {

// Many commands of every shape, with the world changing under them: every
// "insert" is answered exactly once, with its own request number.
TEST_F(PasteFixture, EveryInsertIsAnsweredExactlyOnceWhateverItCarries) {
  // The fixed seed makes a failure repeatable. The raw engine output is used with `%` because the
  // standard fixes that sequence, whereas distributions may differ between libraries.
  std::mt19937 random(12345);
  const auto pick = [&](std::vector<json> values) { return values[random() % values.size()]; };
  // Counts answers per request number. Inserts sent without a number are answered as 0, so they
  // add up under that key.
  std::map<std::int64_t, int> expected;
  const std::string good = R"({"trusted":true,"front":100,"windows":{"100":"w1"},"down":[],"events":true})";
  for (std::int64_t n = 1; n <= 600; ++n) {
    // The good world is restored first, so the press is recorded for pid 100 in window "w1"
    // whatever the previous round left behind.
    if (random() % 2 == 0) {  // a whole dictation press in the recorded window
      set(good);
      key(flagsChangedEvent, 58, 0x80020);
      key(flagsChangedEvent, 58, 0);
    }
    if (random() % 2 == 0) {  // then the world moves on, or not
      set(good);
      set(pick({"{}", R"({"trusted":false})", R"({"front":200})", R"({"windows":{"100":"w2"}})", R"({"down":[56]})",
                R"({"events":false})"}).get<std::string>());
    }
    const std::string latest = std::to_string(helper.state.generation);
    json c = {{"type", pick({"insert", "insert", "insert", "insert", "state", "complete", "Insert", 7})}};
    if (random() % 4) c["request"] = n;
    if (random() % 10) c["process"] = pick({100, 100, 100, 101, "100", 4294967396ll, json()});
    if (random() % 10) c["handle"] = pick({latest, latest, latest, latest, "+" + latest, "00" + latest, "", "x", 2, json::array()});
    // "Insert" and the number 7 are no insert commands and must get no insert result, so they are
    // left out of the expected counts.
    if (c["type"] == "insert") ++expected[c.contains("request") ? n : 0];
    command(c.dump());
    // A step of 1.2 seconds outlasts a whole wait. The others are 0, 0.05 or 0.1, so requests can
    // still be waiting when the next press, world change or command arrives.
    EXPECT_EQ(process.advance(random() % 4 == 0 ? 1.2 : random() % 3 * 0.05), std::nullopt);
  }
  set(R"({"down":[]})");
  // With the keys released, this finishes the requests still waiting, so the counts below are
  // final.
  EXPECT_EQ(process.advance(5.0), std::nullopt);
  std::map<std::int64_t, int> answered;
  std::set<std::string> outcomes;
  for (const json& l : lines()) {
    if (l["type"] != "insert-result") continue;
    ++answered[l["request"].get<std::int64_t>()];
    outcomes.insert(l["ok"] == true ? "ok" : l["reason"].get<std::string>());
  }
  EXPECT_EQ(answered, expected);
  // The seven are ok, session-changed, accessibility-denied, app-changed, window-changed,
  // modifier-held and event-unavailable. Without this check, a change in the random mix could
  // quietly stop covering one of them.
  EXPECT_EQ(outcomes.size(), 7u) << "the mix reached every outcome: " << ::testing::PrintToString(outcomes);
}

}  // namespace
}  // namespace testing_support
