// The hotkey rules, case by case: the state before and after, the lines
// written, and whether the event is passed or swallowed.

#include "input_fixture.h"

namespace testing_support {
namespace {

using namespace input;

// Short names keep each table row on one line. A modifier key such as left option or shift reports
// through a flags event, with its state in the flag bits, while F8 and letter keys use down and up
// events.
constexpr std::uint32_t down = keyDownEvent, up = keyUpEvent, flags = flagsChangedEvent;
constexpr std::uint16_t aKey = 0, shiftKey = 56;

// The part of the helper's state that a key event may change. The order of the members matters:
// rows fill them by position, and the std::tie calls below list the same four in the same order,
// so a swap here would silently change what the rows mean.
struct Flags4 {
  bool pressed, captured, escapeCaptured, recording;
  // Comparing all four members means a row also proves that the flags it is not about stayed as
  // they were.
  bool operator==(const Flags4&) const = default;
};

// One event applied to one known state. Each row stands alone, so a sequence such as press, chord,
// release is spread over several rows, where the "after" of one is the "before" of another.
struct HotkeyCase {
  const char* name;
  const char* binding;
  Flags4 before;
  std::uint32_t type;
  std::uint16_t code;
  // Bits are combined in the rows: 0x20 is the left option key itself, 0x40 the right one, 0x80000
  // either option key, 0x20000 shift, 0x40000 control and 0x100000 command.
  std::uint64_t eventFlags;
  bool front;  // an application is frontmost
  bool passed;
  Flags4 after;
  std::vector<std::string> emitted;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const HotkeyCase& c, std::ostream* os) { *os << c.name; }

// A case's name as a test name: letters and digits, the rest underscores.
std::string testName(const char* name) {
  // GoogleTest wants parameter names of letters, digits and underscores, unique within the suite.
  // "clean press, nothing in front" becomes "clean_press__nothing_in_front", so two rows must
  // differ in more than their punctuation.
  std::string n;
  // The cast is needed because std::isalnum is undefined for a negative value, which a plain char
  // can hold.
  for (char ch : std::string(name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
}

const Flags4 idle{false, false, false, false};
// The hotkey is down and its press belongs to the helper: its release will be swallowed and
// reported as "up".
const Flags4 captured{true, true, false, false};
// The hotkey is down but the press is not a dictation, either because another modifier was down
// with it or because a chord or a disablement ended the capture. Its repeats and its release go to
// the application and write nothing.
const Flags4 held{true, false, false, false};

std::vector<HotkeyCase> cases() {
  // The handle is "1" because each case starts a new helper, whose first recorded press this is.
  // Process 100 is the application the fixture has in front by default.
  const std::string downLine = R"({"type":"down","handle":"1","process":100})";
  // A chord row shows the main path: from captured, key-down of aKey writes "cancel" then "up",
  // passes the key and leaves held, so the later release is silent. Which modifiers spoil a press
  // depends on the binding: 0x80000 is ignored for left option, whose own press sets it, but makes
  // an F8 press held. A clean press with nothing in front is still captured and swallowed, though
  // no "down" is written.
  return {
      {"left option key-down is passed untouched", "left-alt", idle, down, 58, 0x20, true, true, idle, {}},
      {"left option key-up is passed untouched", "left-alt", captured, up, 58, 0, true, true, captured, {}},
      {"repeat press while captured is swallowed", "left-alt", captured, flags, 58, 0x20, true, false, captured, {}},
      {"repeat press while held is passed", "left-alt", held, flags, 58, 0x20, true, true, held, {}},
      {"press with shift", "left-alt", idle, flags, 58, 0x20 | 0x20000, true, true, held, {}},
      {"press with control", "left-alt", idle, flags, 58, 0x20 | 0x40000, true, true, held, {}},
      {"press with command", "left-alt", idle, flags, 58, 0x20 | 0x100000, true, true, held, {}},
      {"press with right option", "left-alt", idle, flags, 58, 0x20 | 0x40, true, true, held, {}},
      {"left option ignores the either-option bit", "left-alt", idle, flags, 58, 0x20 | 0x80000, true, false, captured, {downLine}},
      {"clean press", "left-alt", idle, flags, 58, 0x20, true, false, captured, {downLine}},
      {"clean press, nothing in front", "left-alt", idle, flags, 58, 0x20, false, false, captured, {}},
      {"release of a capture", "left-alt", captured, flags, 58, 0, true, false, idle, {R"({"type":"up"})"}},
      {"release of a held press", "left-alt", held, flags, 58, 0, true, true, idle, {}},
      {"release with nothing pressed", "left-alt", idle, flags, 58, 0, true, true, idle, {}},
      {"chord by key-down", "left-alt", captured, down, aKey, 0x20, true, true, held, {R"({"type":"cancel"})", R"({"type":"up"})"}},
      {"chord by another modifier", "f8", captured, flags, shiftKey, 0x20000, true, true, held, {R"({"type":"cancel"})", R"({"type":"up"})"}},
      {"key-up of another key is no chord", "left-alt", captured, up, aKey, 0, true, true, captured, {}},
      {"other key outside a capture", "left-alt", held, down, aKey, 0, true, true, held, {}},
      {"escape during a capture", "left-alt", captured, down, 53, 0, true, false, {true, true, true, false}, {R"({"type":"cancel"})"}},
      {"escape while recording", "left-alt", {false, false, false, true}, down, 53, 0, true, false, {false, false, true, true}, {R"({"type":"cancel"})"}},
      {"escape key-up ends its keystroke", "left-alt", {true, true, true, false}, up, 53, 0, true, false, captured, {}},
      {"escape auto-repeat is swallowed", "left-alt", {true, true, true, false}, down, 53, 0, true, false, {true, true, true, false}, {}},
      {"escape flags event while taken", "left-alt", {false, false, true, false}, flags, 53, 0, true, false, {false, false, true, false}, {}},
      {"escape with nothing on", "left-alt", idle, down, 53, 0, true, true, idle, {}},
      {"escape key-up during a capture, not taken", "left-alt", captured, up, 53, 0, true, true, captured, {}},
      {"escape flags event during a capture, not taken", "left-alt", captured, flags, 53, 0, true, true, captured, {}},
      {"escape key-up while recording, not taken", "left-alt", {false, false, false, true}, up, 53, 0, true, true, {false, false, false, true}, {}},
      {"escape flags event while recording, not taken", "f8", {false, false, false, true}, flags, 53, 0x80000, true, true, {false, false, false, true}, {}},
      {"escape key-up with nothing on", "left-alt", held, up, 53, 0, true, true, held, {}},
      {"f8 press", "f8", idle, down, 100, 0, true, false, captured, {downLine}},
      {"f8 auto-repeat", "f8", captured, down, 100, 0, true, false, captured, {}},
      {"f8 with left option bit only still clean", "f8", idle, down, 100, 0x20, true, false, captured, {downLine}},
      {"f8 with option held", "f8", idle, down, 100, 0x80000, true, true, held, {}},
      {"f8 release by key-up", "f8", captured, up, 100, 0, true, false, idle, {R"({"type":"up"})"}},
      {"f8 flags event counts as a release", "f8", captured, flags, 100, 0, true, false, idle, {R"({"type":"up"})"}},
      {"left option is just a key for f8", "f8", captured, flags, 58, 0x20, true, true, held, {R"({"type":"cancel"})", R"({"type":"up"})"}},
      {"f8 is just a key for left option", "left-alt", captured, down, 100, 0x20, true, true, held, {R"({"type":"cancel"})", R"({"type":"up"})"}},
  };
}

// GoogleTest builds a new fixture object for each row, so no helper state, session or handle count
// carries over from one case to the next.
class HotkeyRules : public InputFixture, public ::testing::WithParamInterface<HotkeyCase> {};

TEST_P(HotkeyRules, FollowTheTable) {
  const HotkeyCase& c = GetParam();
  // The result of start is an exit status, if the process ended during start-up. No value means
  // the helper is still running and can take events.
  ASSERT_EQ(start({"input-helper", c.binding}), std::nullopt);
  // Reading the lines also removes them, so the comparison further down sees just what the event
  // wrote.
  lines();  // "ready"
  if (!c.front) set(R"({"front":null})");
  InputState& s = helper.state;
  // The state is written directly and not reached through events. That allows states in the middle
  // of a gesture without their earlier lines, but it also means that a "captured" start has no
  // recorded session behind it. The names are bound through a reference, so the same s shows the
  // state after the event.
  std::tie(s.pressed, s.captured, s.escapeCaptured, s.recording) =
      std::tie(c.before.pressed, c.before.captured, c.before.escapeCaptured, c.before.recording);
  // Start-up enables the tap, and its report would otherwise trip the last expectation of this
  // test.
  reports.clear();

  // The event must be delivered before the flags and lines are read. The result is true when the
  // event goes on to the application and false when it is swallowed.
  EXPECT_EQ(key(c.type, c.code, c.eventFlags), c.passed);
  // The outer parentheses keep the commas of the braced list from being taken as separate macro
  // arguments.
  EXPECT_EQ((Flags4{s.pressed, s.captured, s.escapeCaptured, s.recording}), c.after);
  // Both sides are compared as parsed JSON, so spacing in the written line is of no account, while
  // the number and order of lines are.
  std::vector<json> expected;
  for (const auto& e : c.emitted) expected.push_back(line(e));
  EXPECT_EQ(lines(), expected);
  for (const json& r : reports) EXPECT_NE(r, line(R"({"report":"tap-enabled"})")) << "only a disablement enables the tap again";
}

// The last argument turns each row's name into its test name, so a failing rule can be run alone
// by a filter on its words.
INSTANTIATE_TEST_SUITE_P(Cases, HotkeyRules, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return testName(info.param.name); });

// The tap disabled: the tap comes back, a capture or a recording is
// cancelled, and the press state is taken from the key itself, since any
// key-up may have gone by unseen while the tap was off.
struct TapDisableCase {
  const char* name;
  const char* binding;
  Flags4 before;
  // One of the two notifications that macOS sends in place of a key event: 4294967294 when the tap
  // timed out, 4294967295 when user input disabled it. The rows mix both, since they are handled
  // alike.
  std::uint32_t type;
  bool hotkeyDown;  // the keys' real state when the tap comes back
  bool escapeDown;
  // In all rows "pressed" equals hotkeyDown, "captured" is false, "recording" is as before, and
  // "escapeCaptured" survives only if it was set and Escape is still down.
  Flags4 after;
  // True exactly for the rows that begin captured or recording. The "cancel" depends on the state
  // before the notification, not on which keys are down afterwards.
  bool cancelled;
};

void PrintTo(const TapDisableCase& c, std::ostream* os) { *os << c.name; }

std::vector<TapDisableCase> tapDisableCases() {
  // Recording without a pressed hotkey. A disablement cancels it but leaves the flag set, so this
  // value serves as both the start and the result of a row.
  const Flags4 recordingOnly{false, false, false, true};
  return {
      {"time-out during a capture, key still held", "left-alt", captured, 4294967294u, true, false, held, true},
      {"user input during a capture, key let go", "left-alt", captured, 4294967295u, false, false, idle, true},
      {"time-out while recording", "left-alt", recordingOnly, 4294967294u, false, false, recordingOnly, true},
      {"user input while recording and held", "f8", {true, false, false, true}, 4294967295u, true, false, {true, false, false, true}, true},
      {"while held, release lost", "left-alt", held, 4294967294u, false, false, idle, false},
      {"while held, still held", "f8", held, 4294967295u, true, false, held, false},
      {"while idle, hotkey went down unseen", "left-alt", idle, 4294967295u, true, false, held, false},
      {"escape key-up lost during a capture", "left-alt", {true, true, true, false}, 4294967294u, true, false, held, true},
      {"escape key-up lost while recording", "f8", {false, false, true, true}, 4294967295u, false, false, recordingOnly, true},
      {"escape key-up lost, nothing on", "left-alt", {false, false, true, false}, 4294967294u, false, false, idle, false},
      {"escape taken during a capture, still held", "left-alt", {true, true, true, false}, 4294967294u, true, true, {true, false, true, false}, true},
      {"escape taken while recording, still held", "f8", {false, false, true, true}, 4294967295u, false, true, {false, false, true, true}, true},
      {"escape taken, still held, nothing on", "left-alt", {false, false, true, false}, 4294967295u, false, true, {false, false, true, false}, false},
      {"escape held but never taken", "left-alt", idle, 4294967294u, false, true, idle, false},
  };
}

class TapDisableRules : public InputFixture, public ::testing::WithParamInterface<TapDisableCase> {};

TEST_P(TapDisableRules, ReenableCancelAndResync) {
  const TapDisableCase& c = GetParam();
  // The simulated keyboard is described by key codes: 100 for F8, 58 for left option.
  const std::string hotkey = std::string(c.binding) == "f8" ? "100" : "58";
  ASSERT_EQ(start({"input-helper", c.binding}), std::nullopt);
  lines();
  // The keyboard is set after start-up, which reads the hotkey's state itself, and before the
  // notification, whose handling reads it again. An empty list means that all keys are up.
  std::vector<int> keysDown;
  if (c.hotkeyDown) keysDown.push_back(std::stoi(hotkey));
  if (c.escapeDown) keysDown.push_back(53);
  set(json({{"down", keysDown}}).dump());
  InputState& s = helper.state;
  std::tie(s.pressed, s.captured, s.escapeCaptured, s.recording) =
      std::tie(c.before.pressed, c.before.captured, c.before.escapeCaptured, c.before.recording);
  reports.clear();

  // Code and flags are zero because the notification describes no key; the outcome has to come
  // from the saved state and the simulated keyboard.
  EXPECT_TRUE(key(c.type, 0, 0)) << "the notification is passed";
  EXPECT_EQ((Flags4{s.pressed, s.captured, s.escapeCaptured, s.recording}), c.after);
  // A capture ended this way writes "cancel" with no "up" after it, unlike a chord, which writes
  // both.
  EXPECT_EQ(lines(), c.cancelled ? std::vector<json>{line(R"({"type":"cancel"})")} : std::vector<json>{});
  // The whole list is compared, so the tap is enabled exactly once and no focused window is
  // queried on the way.
  EXPECT_EQ(reports, std::vector<json>{line(R"({"report":"tap-enabled"})")});
}

INSTANTIATE_TEST_SUITE_P(Cases, TapDisableRules, ::testing::ValuesIn(tapDisableCases()),
                         [](const auto& info) { return testName(info.param.name); });

// F8 held through a disablement that cancelled its capture: the auto-repeats
// and the release pass with no event, and only the next press is captured.
TEST_F(InputFixture, F8HeldThroughADisablementStartsNoSecondDictation) {
  ASSERT_EQ(start({"input-helper", "f8"}), std::nullopt);
  lines();
  set(R"({"down":[100]})");
  // The press is captured under handle 1. The notification then clears the capture but finds key
  // 100 still down, so "pressed" stays set and the repeats below are not mistaken for new presses.
  EXPECT_FALSE(key(down, 100));
  EXPECT_TRUE(key(4294967294u, 0));
  EXPECT_TRUE(key(down, 100)) << "auto-repeat after the cancel";
  EXPECT_TRUE(key(down, 100));
  set(R"({"down":[]})");
  // This release clears "pressed". Without it the next key-down would look like another repeat and
  // would not be captured.
  EXPECT_TRUE(key(up, 100));
  set(R"({"down":[100]})");
  EXPECT_FALSE(key(down, 100));
  // No "up" appears: the first press was ended by the cancel, and its release belonged to a press
  // that was merely held.
  EXPECT_EQ(lines(), (std::vector<json>{line(R"({"type":"down","handle":"1","process":100})"),
                                        line(R"({"type":"cancel"})"),
                                        line(R"({"type":"down","handle":"2","process":100})")}));
}

// An Escape whose key-up was lost while the tap was off: the user's next
// whole Escape keystroke reaches the application.
TEST_F(InputFixture, EscapeKeyUpLostWhileDisabledDoesNotSwallowTheNextEscape) {
  ASSERT_EQ(start(), std::nullopt);
  lines();
  helper.state.recording = true;
  // Taken because a recording is on, which gives the first "cancel". The simulated keyboard has no
  // key down, so the notification that follows clears the taken Escape and, as the recording is
  // still on, writes the second.
  EXPECT_FALSE(key(down, 53));
  EXPECT_TRUE(key(4294967295u, 0));
  helper.state.recording = false;
  EXPECT_TRUE(key(down, 53));
  EXPECT_TRUE(key(up, 53));
  EXPECT_EQ(lines(), (std::vector<json>{line(R"({"type":"cancel"})"), line(R"({"type":"cancel"})")}));
}

// An Escape taken while recording and still held through a disablement: its
// auto-repeats and its key-up stay swallowed, with no second "cancel"; the
// next Escape keystroke is judged afresh.
TEST_F(InputFixture, EscapeHeldThroughADisablementStaysSwallowed) {
  ASSERT_EQ(start(), std::nullopt);
  lines();
  helper.state.recording = true;
  set(R"({"down":[53]})");
  // Three lines come from this test: this Escape writes one, the notification another, and the new
  // keystroke near the end the third. In between, key 53 is still down at the notification, so the
  // Escape stays taken and its repeats are silent.
  EXPECT_FALSE(key(down, 53));
  EXPECT_TRUE(key(4294967294u, 0));
  EXPECT_FALSE(key(down, 53)) << "auto-repeat";
  EXPECT_FALSE(key(down, 53));
  set(R"({"down":[]})");
  // The key-up is swallowed with its keystroke and clears the taken state, which is what lets the
  // next key-down count as new.
  EXPECT_FALSE(key(up, 53));
  set(R"({"down":[53]})");
  EXPECT_FALSE(key(down, 53)) << "a new keystroke while still recording";
  EXPECT_FALSE(key(up, 53));
  EXPECT_EQ(lines(), std::vector<json>(3, line(R"({"type":"cancel"})")))
      << "one for the Escape, one for the disablement, one for the new Escape";
}

TEST_F(InputFixture, PressRecordsSessionWithWindowBeforeDown) {
  ASSERT_EQ(start(), std::nullopt);
  lines();
  reports.clear();
  std::vector<std::size_t> sessionsAtEachWrite;
  // The hook runs at the moment of each write and notes whether session 1 exists. A look at the
  // state afterwards could not tell whether the session or the line came first.
  process.writeHook = [&] { sessionsAtEachWrite.push_back(helper.state.sessions.count(1)); };
  EXPECT_FALSE(key(flags, 58, 0x20));
  // An assertion and not an expectation, since at(1) below throws when the session is absent.
  ASSERT_EQ(helper.state.sessions.count(1), 1u);
  const DictationSession& session = helper.state.sessions.at(1);
  EXPECT_EQ(session.pid, 100);
  EXPECT_TRUE(session.window);
  EXPECT_EQ(reports, std::vector<json>{line(R"({"report":"focused-window","pid":100})")});
  EXPECT_EQ(lines(), std::vector<json>{line(R"({"type":"down","handle":"1","process":100})")});
  EXPECT_EQ(sessionsAtEachWrite, std::vector<std::size_t>{1}) << "the session exists when \"down\" is written";
}

TEST_F(InputFixture, HandlesCountUpAndSkipPressesThatRecordNothing) {
  ASSERT_EQ(start(), std::nullopt);
  set(R"({"front":412,"windows":{}})");
  lines();
  // The comma operator runs the press before the release. Of the four presses here, the second is
  // held because of shift and the third has no application to record, so neither uses up a handle
  // and the fourth gets 2, not 4.
  key(flags, 58, 0x20), key(flags, 58, 0);              // handle 1
  key(flags, 58, 0x20 | 0x20000), key(flags, 58, 0);    // not captured
  set(R"({"front":null})");
  key(flags, 58, 0x20), key(flags, 58, 0);              // captured, nothing in front
  set(R"({"front":412})");
  key(flags, 58, 0x20), key(flags, 58, 0);              // handle 2
  // The lone "up" in the middle is the third press: it was captured, so its release is reported
  // although no "down" came before it.
  EXPECT_EQ(lines(), (std::vector<json>{
                         line(R"({"type":"down","handle":"1","process":412})"), line(R"({"type":"up"})"),
                         line(R"({"type":"up"})"),
                         line(R"({"type":"down","handle":"2","process":412})"), line(R"({"type":"up"})")}));
  ASSERT_EQ(helper.state.sessions.size(), 2u);
  EXPECT_FALSE(helper.state.sessions.at(1).window) << "no readable window for pid 412";
}

TEST_F(InputFixture, EscapeTakenDuringCaptureLeavesTheReleaseReported) {
  ASSERT_EQ(start(), std::nullopt);
  lines();
  EXPECT_FALSE(key(flags, 58, 0x20));
  // Escape cancels but does not end the capture, so the hotkey's own release is still swallowed
  // and still writes "up". The repeat and the key-up of this Escape write nothing.
  EXPECT_FALSE(key(down, 53));
  EXPECT_FALSE(key(down, 53));  // auto-repeat
  EXPECT_FALSE(key(up, 53));
  EXPECT_FALSE(key(flags, 58, 0));
  EXPECT_TRUE(key(down, 53)) << "a later Escape outside a capture passes";
  EXPECT_EQ(lines(), (std::vector<json>{line(R"({"type":"down","handle":"1","process":100})"),
                                        line(R"({"type":"cancel"})"), line(R"({"type":"up"})")}));
}

TEST_F(InputFixture, HotkeyHeldAtStartPassesItsFirstRelease) {
  set(R"({"down":[58]})");
  ASSERT_EQ(start(), std::nullopt);
  // Start-up reads the real key, so a hotkey already down counts as pressed but not captured. Its
  // release then passes silently, and the next press is the first to be recorded, with handle 1.
  EXPECT_TRUE(helper.state.pressed);
  lines();
  EXPECT_TRUE(key(flags, 58, 0));
  EXPECT_FALSE(key(flags, 58, 0x20));
  EXPECT_EQ(lines(), std::vector<json>{line(R"({"type":"down","handle":"1","process":100})")});
}

TEST_F(InputFixture, UnreadableFocusedWindowStillRecordsTheSession) {
  set(R"({"windows":{"100":null}})");
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_FALSE(key(flags, 58, 0x20));
  ASSERT_EQ(helper.state.sessions.count(1), 1u);
  // The press is captured and keeps its session; just the window is left unset.
  EXPECT_FALSE(helper.state.sessions.at(1).window);
}

}  // namespace
}  // namespace testing_support
