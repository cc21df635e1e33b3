// The real X11 input-helper on a desktop typed on from a keyboard of its own:
// Xephyr nested in the test's Xvfb, with openbox inside. Keys typed on the
// outer server reach the desktop from Xephyr's keyboard, so grabs, repeat
// and the state of each device are as on a user's desktop, and the helper's
// own XTest device holds only what the helper typed itself. After each case
// the XTest device holds nothing.

#include "x11_input_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace testing_support {
namespace {

struct X11Keyboard : X11Paste {
  host::XServer::Desktop desktop() const override { return {.windowManager = true, .repeatDelayMs = 0, .nested = true}; }
  int handle = 0;  // the last press the helper reported
  // The helper's next lines; "down" stands for the next press's.
  void expectLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) EXPECT_EQ(helper->readLine(), line == "down" ? downLine(++handle) : line);
  }
  void cleanPress(const std::string& key) {
    xdotool({"keydown", key});
    expectLines({"down"});
    xdotool({"keyup", key});
    expectLines({R"({"type":"up"})"});
  }
  // Runs xdotool's steps one by one ("keydown Alt_L", "key a").
  void type(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
      const auto space = step.find(' ');
      xdotool({step.substr(0, space), step.substr(space + 1)});
    }
  }
};

// The desktop's keyboard typed on without a process per key, so that a key
// lands as close as it can to a line sent to the helper; and key by key, with
// none of the modifiers xdotool adds to a modifier key of its own accord.
class OuterKeyboard {
 public:
  explicit OuterKeyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~OuterKeyboard() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }
  void key(const char* keysym, bool press) { keycode(XKeysymToKeycode(display_, XStringToKeysym(keysym)), press); }
  void keycode(unsigned code, bool press) {
    XTestFakeKeyEvent(display_, code, press, CurrentTime);
    XSync(display_, False);  // the server has it before anything typed after
  }

 private:
  Display* display_;
};

// Presses of the hotkey that are not clean, and chords: each ends with its
// release in the helper's reckoning, the application gets the keys as the
// keyboard gave them, and the next clean press is a dictation.
TEST_F(X11Keyboard, EveryPressEndsWithItsReleaseAndTheNextCleanPressWorks) {
  struct Case {
    const char* name;
    std::string binding;
    std::vector<std::string> steps;
    std::vector<std::string> lines;  // the helper's, while the steps are typed
    std::optional<std::vector<std::string>> appKeys;  // with state; unset where the window manager has them
  };
  const std::string up = R"({"type":"up"})", cancel = R"({"type":"cancel"})";
  const std::vector<Case> cases = {
      {"Shift+Alt", "left-alt", {"keydown Shift_L", "keydown Alt_L", "keyup Alt_L", "keyup Shift_L"}, {},
       std::vector<std::string>{"Shift_L down 0", "Alt_L down 1", "Alt_L up 9", "Shift_L up 1"}},
      {"Control+Alt", "left-alt", {"keydown Control_L", "keydown Alt_L", "keyup Alt_L", "keyup Control_L"}, {},
       std::vector<std::string>{"Control_L down 0", "Alt_L down 4", "Alt_L up 12", "Control_L up 4"}},
      {"Alt+a", "left-alt", {"keydown Alt_L", "key a", "keyup Alt_L"}, {"down", cancel, up},
       std::vector<std::string>{"a down 8", "a up 8", "Alt_L up 8"}},
      {"Alt+Tab", "left-alt", {"keydown Alt_L", "key Tab", "keyup Alt_L"}, {"down", cancel, up}, std::nullopt},
      {"Alt+Control", "left-alt", {"keydown Alt_L", "keydown Control_L", "keyup Control_L", "keyup Alt_L"}, {"down", cancel, up},
       std::vector<std::string>{"Control_L down 8", "Control_L up 12", "Alt_L up 8"}},
      {"Alt while b is held", "left-alt", {"keydown b", "keydown Alt_L", "keyup Alt_L", "keyup b"}, {"down", up},
       std::vector<std::string>{"b down 0", "b up 0"}},
      {"b let go during the hold of Alt", "left-alt", {"keydown b", "keydown Alt_L", "keyup b", "keyup Alt_L"}, {"down", up},
       std::vector<std::string>{"b down 0", "b up 8"}},
      {"Shift+F8", "f8", {"keydown Shift_L", "keydown F8", "keyup F8", "keyup Shift_L"}, {},
       std::vector<std::string>{"Shift_L down 0", "F8 down 1", "F8 up 1", "Shift_L up 1"}},
      {"Control+F8", "f8", {"keydown Control_L", "keydown F8", "keyup F8", "keyup Control_L"}, {},
       std::vector<std::string>{"Control_L down 0", "F8 down 4", "F8 up 4", "Control_L up 4"}},
      {"F8+a", "f8", {"keydown F8", "key a", "keyup F8"}, {"down", cancel, up},
       std::vector<std::string>{"a down 0", "a up 0", "F8 up 0"}},
      {"F8 while b is held", "f8", {"keydown b", "keydown F8", "keyup F8", "keyup b"}, {"down", up},
       std::vector<std::string>{"b down 0", "b up 0"}},
      {"b let go during the hold of F8", "f8", {"keydown b", "keydown F8", "keyup b", "keyup F8"}, {"down", up},
       std::vector<std::string>{"b down 0", "b up 0"}},
  };
  app = startApp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handle = 0;
    startHelper(c.binding);
    type(c.steps);
    expectLines(c.lines);
    if (c.appKeys) {
      EXPECT_EQ(appKeys(true), *c.appKeys);
    }
    const std::string hotkey = c.binding == "f8" ? "F8" : "Alt_L";
    cleanPress(hotkey);
    cleanPress(hotkey);
    EXPECT_EQ(appKeys(), std::vector<std::string>{}) << "the clean presses reach no one";
    EXPECT_EQ(xtestHeld(), "[]");
    stopHelper();
    appLines.backlog.clear();
  }
}

// The helper behind the keyboard: stopped while keys are typed (a busy
// machine), or simply handed many keys at once. Once it catches up, the
// application gets exactly what it gets from a helper that keeps up, no
// hotkey event among it and nothing left waiting for another key; the
// helper's lines are those of the keys as typed.
TEST_F(X11Keyboard, AHelperBehindTheKeyboardCatchesUpExactly) {
  struct Case {
    const char* name;
    bool stopped;  // the helper stopped until the server has every key; else typed all at once
    std::vector<std::string> keys;  // xdotool's keys, typed with no delay: "Alt_L" a tap, "+Alt_L"/"-Alt_L" down/up
    std::vector<std::string> lines;
    std::vector<std::string> appKeys;
  };
  const std::string up = R"({"type":"up"})", cancel = R"({"type":"cancel"})";
  const std::vector<Case> cases = {
      {"two taps, typing between", true, {"Alt_L", "a", "Alt_L", "b"}, {"down", up, "down", up},
       {"a down", "a up", "b down", "b up"}},
      {"a tap, then a chord", true, {"Alt_L", "+Alt_L", "a", "-Alt_L"}, {"down", up, "down", cancel, up},
       {"a down", "a up", "Alt_L up"}},
      {"three taps", true, {"Alt_L", "a", "Alt_L", "b", "Alt_L", "c"}, {"down", up, "down", up, "down", up},
       {"a down", "a up", "b down", "b up", "c down", "c up"}},
      {"a chord, then a tap", true, {"+Alt_L", "a", "-Alt_L", "Alt_L", "b"}, {"down", cancel, up, "down", up},
       {"a down", "a up", "Alt_L up", "b down", "b up"}},
      {"typing, no hotkey", true, {"a", "b", "c", "d"}, {}, {"a down", "a up", "b down", "b up", "c down", "c up", "d down", "d up"}},
      {"two taps, typing between, all at once", false, {"Alt_L", "a", "Alt_L", "b"}, {"down", up, "down", up},
       {"a down", "a up", "b down", "b up"}},
      {"three taps, all at once", false, {"Alt_L", "a", "Alt_L", "b", "Alt_L", "c"}, {"down", up, "down", up, "down", up},
       {"a down", "a up", "b down", "b up", "c down", "c up"}},
  };
  app = startApp();
  auto raw = std::make_unique<host::Child>(client, std::vector<std::string>{"0", "--raw"}, options());
  ASSERT_EQ(raw->readLine(), R"({"ready":true})");
  startHelper();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stopped) {
      ASSERT_EQ(::kill(helper->pid(), SIGSTOP), 0);
    }
    std::vector<std::string> args = {"key", "--delay", "0"};
    std::size_t events = 0;
    for (const std::string& key : c.keys) {
      const bool half = key[0] == '+' || key[0] == '-';
      if (half) {
        // xdotool types a whole key per argument: a half is a step of its own.
        if (args.size() > 3) xdotool(args);
        xdotool({key[0] == '+' ? "keydown" : "keyup", key.substr(1)});
        args.resize(3);
      } else {
        args.push_back(key);
      }
      events += half ? 1 : 2;
    }
    if (args.size() > 3) xdotool(args);
    // The server has every key: the helper is behind all of them.
    for (std::size_t seen = 0; seen < events; ++seen) ASSERT_TRUE(raw->readLine()) << "the server saw " << seen << " keys";
    if (c.stopped) {
      ASSERT_EQ(::kill(helper->pid(), SIGCONT), 0);
    }
    expectLines(c.lines);
    EXPECT_EQ(appLines.keys(*app, c.appKeys.size(), false), c.appKeys) << "each key comes without another typed";
    EXPECT_EQ(appKeys(), std::vector<std::string>{}) << "and nothing else";
    cleanPress("Alt_L");
    EXPECT_EQ(appKeys(), std::vector<std::string>{});
    // The keys typed since, up to the second "z": the next case counts its own.
    for (int z = 0; z < 2;) {
      const auto line = raw->readLine();
      ASSERT_TRUE(line);
      if (*line == R"({"raw":"z","press":false})") ++z;
    }
  }
  EXPECT_EQ(xtestHeld(), "[]");
}

// Dictations chained with F8, the next press landing as near to the insert
// for the previous one as the test can send them, on either side of it:
// every insert answered ok is a Control+V the application received.
TEST_F(X11Keyboard, EveryPasteAnsweredOkReachesTheApplication) {
  app = startApp();
  startHelper("f8");
  clipboard("chained");
  OuterKeyboard keyboard(x->keyboardDisplay());
  ASSERT_TRUE(keyboard.open());
  keyboard.key("F8", true);
  expectLines({"down"});
  keyboard.key("F8", false);
  expectLines({R"({"type":"up"})"});
  constexpr int rounds = 300;
  int oks = 0;
  for (int round = 1; round <= rounds; ++round) {
    const std::string insert = json({{"type", "insert"}, {"request", round}, {"process", app->pid()}, {"handle", std::to_string(handle)}}).dump();
    if (round % 2) {
      helper->send(insert);
      keyboard.key("F8", true);
    } else {
      keyboard.key("F8", true);
      helper->send(insert);
    }
    std::vector<std::string> lines;
    for (int n = 0; n < 2; ++n) {
      const auto line = helper->readLine();
      ASSERT_TRUE(line) << "round " << round;
      lines.push_back(*line);
    }
    std::sort(lines.begin(), lines.end());  // the down and the answer, in either order
    ASSERT_EQ(lines[0], downLine(++handle));
    if (lines[1] == R"({"type":"insert-result","request":)" + std::to_string(round) + R"(,"ok":true})") ++oks;
    keyboard.key("F8", false);
    // A helper far behind may see the paste's own keys as a chord (a cancel first).
    std::optional<std::string> line;
    while ((line = helper->readLine()) && *line == R"({"type":"cancel"})") {
    }
    ASSERT_EQ(line, R"({"type":"up"})") << "round " << round;
  }
  std::vector<std::string> keys = appKeys(true);
  auto pastes = std::count(keys.begin(), keys.end(), "v down 4");
  // Xephyr keeps its modifiers in step with its host's at each key event
  // from the host: an F8 typed on the outer server in the middle of the
  // paste releases its Control in the nested desktop, before V or between
  // V's press and release. The helper typed that paste whole.
  const std::vector<std::string> controlLetGoBeforeV{"Control_L up 4", "v down 0", "v up 0"};
  const std::vector<std::string> controlLetGoWithVDown{"v down 4", "Control_L up 4", "v up 0"};
  const auto startsWith = [&](auto at, const std::vector<std::string>& keystroke) {
    return keys.end() - at >= 3 && std::equal(keystroke.begin(), keystroke.end(), at);
  };
  for (auto at = keys.begin(); at != keys.end();) {
    if (startsWith(at, controlLetGoBeforeV)) {
      at = keys.erase(at, at + 3);
      ++pastes;
    } else if (startsWith(at, controlLetGoWithVDown)) {
      at = keys.erase(at, at + 3);
    } else {
      ++at;
    }
  }
  std::erase(keys, "Control_L down 0");
  std::erase(keys, "Control_L up 4");
  std::erase(keys, "v down 4");
  std::erase(keys, "v up 4");
  // The hotkey's release, typed while a helper far behind let the keyboard
  // go for the paste, may reach the application (a key it never saw down),
  // with the paste's Control when it came in the middle of the paste.
  std::erase(keys, "F8 up 0");
  std::erase(keys, "F8 up 4");
  EXPECT_EQ(keys, std::vector<std::string>{}) << "the application gets the pastes alone";
  EXPECT_EQ(pastes, oks) << "of " << rounds << " answered ok";
  EXPECT_EQ(xtestHeld(), "[]");
}

// Alt+Tab with left Alt as the hotkey is a chord, and still the window
// manager's: the Tab reaches its grab from the keyboard itself. The window
// manager here is a program that grabs Alt+Tab as one does.
struct X11KeyboardWithoutWindowManager : X11Keyboard {
  host::XServer::Desktop desktop() const override { return {.windowManager = false, .repeatDelayMs = 0, .nested = true}; }
};

TEST_F(X11KeyboardWithoutWindowManager, AltTabReachesTheWindowManagersGrab) {
  app = startApp();
  auto switcher = std::make_unique<host::Child>(client, std::vector<std::string>{"0", "--grab=alt+Tab"}, options());
  ASSERT_EQ(switcher->readLine(), R"({"ready":true})");
  startHelper();
  type({"keydown Alt_L", "key Tab", "keyup Alt_L"});
  expectLines({"down", R"({"type":"cancel"})", R"({"type":"up"})"});
  EXPECT_EQ(switcher->readLine(), R"({"took":true})");
  EXPECT_EQ(appKeys(true), std::vector<std::string>{"Alt_L up 8"});
  cleanPress("Alt_L");
  EXPECT_EQ(xtestHeld(), "[]");
}

// Held past the repeat delay, keys repeat as the keyboard repeats them: a
// chord key tapped once is one keystroke, however long the hotkey is held.
// A hold lasts until the keyboard's own repeat of the held key is seen (a
// client of the tests' own watches the keyboards' repeats), never a time.
struct X11KeyboardRepeat : X11Keyboard {
  host::XServer::Desktop desktop() const override {
    return {.windowManager = true, .repeatDelayMs = 150, .repeatRate = 40, .nested = true};
  }
  std::unique_ptr<host::Child> repeats;
  void SetUp() override {
    X11Keyboard::SetUp();
    repeats = std::make_unique<host::Child>(client, std::vector<std::string>{"0", "--repeats"}, options());
    ASSERT_EQ(repeats->readLine(), R"({"ready":true})");
  }
  // Presses `key` and keeps it down until the keyboard has repeated it.
  void holdUntilRepeated(const std::string& key) {
    xdotool({"keydown", key});
    std::optional<std::string> line;
    while ((line = repeats->readLine(30s)) && *line != R"({"repeat":")" + key + "\"}") {
    }
    ASSERT_TRUE(line) << key << " never repeated";
  }
};

TEST_F(X11KeyboardRepeat, AChordKeyTappedOnceIsOneKeystroke) {
  app = startApp();
  startHelper();
  xdotool({"keydown", "Alt_L"});
  expectLines({"down"});
  xdotool({"key", "a"});
  expectLines({R"({"type":"cancel"})", R"({"type":"up"})"});
  // Another key held after it, until it repeats: an "a" left held anywhere
  // would have repeated before it.
  holdUntilRepeated("c");
  xdotool({"keyup", "c"});
  xdotool({"keyup", "Alt_L"});
  std::vector<std::string> keys = appKeys(true);
  std::erase_if(keys, [](const std::string& k) { return k.rfind("c ", 0) == 0; });
  EXPECT_EQ(keys, (std::vector<std::string>{"a down 8", "a up 8", "Alt_L up 8"}));
  EXPECT_EQ(xtestHeld(), "[]");
}

// F8 held past the repeat delay: its repeats are swallowed with it, no
// repeat is a press, and a key typed at the end is a chord all the same.
TEST_F(X11KeyboardRepeat, AHeldF8RepeatsUnseenThenAChordIsOneKeystroke) {
  app = startApp();
  startHelper("f8");
  holdUntilRepeated("F8");
  expectLines({"down"});
  xdotool({"keyup", "F8"});
  expectLines({R"({"type":"up"})"});
  EXPECT_EQ(appKeys(), std::vector<std::string>{});
  holdUntilRepeated("F8");
  expectLines({"down"});
  xdotool({"key", "a"});
  expectLines({R"({"type":"cancel"})", R"({"type":"up"})"});
  xdotool({"keyup", "F8"});
  // Once the press is no dictation, its repeats are the application's.
  std::vector<std::string> keys = appKeys();
  std::erase(keys, "F8 down");
  EXPECT_EQ(keys, (std::vector<std::string>{"a down", "a up", "F8 up"}));
  cleanPress("F8");
  EXPECT_EQ(helper->readLine(200ms), std::nullopt) << "no repeat is a new keystroke";
  EXPECT_EQ(xtestHeld(), "[]");
}

// After a chord of the hotkey and Control, the paste is still exactly
// Control+V: nothing of the chord is left on the helper's own device.
TEST_F(X11Keyboard, ThePasteAfterAChordIsControlV) {
  app = startApp();
  startHelper();
  type({"keydown Alt_L", "keydown Control_L", "keyup Control_L", "keyup Alt_L"});
  expectLines({"down", R"({"type":"cancel"})", R"({"type":"up"})"});
  cleanPress("Alt_L");
  clipboard("after a chord");
  helper->send(json({{"type", "insert"}, {"request", 1}, {"process", app->pid()}, {"handle", "2"}}).dump());
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":1,"ok":true})");
  EXPECT_EQ(pastedText(), "after a chord");
  EXPECT_EQ(appKeys(true), (std::vector<std::string>{"Control_L down 8", "Control_L up 12", "Alt_L up 8", "Control_L down 0",
                                                     "v down 4", "v up 4", "Control_L up 4"}));
  EXPECT_EQ(xtestHeld(), "[]");
}

// Another program takes the keyboard at the paste's own key, while the user
// holds the hotkey for the next dictation: the helper cannot take the
// keyboard back. Its release is still reported, and nothing is left frozen.
TEST_F(X11Keyboard, AKeyboardTakenAtThePasteLeavesNothingFrozen) {
  app = startApp();
  auto taker = std::make_unique<host::Child>(client, std::vector<std::string>{"0", "--take=v"}, options());
  ASSERT_EQ(taker->readLine(), R"({"ready":true})");
  startHelper("f8");
  cleanPress("F8");
  clipboard("taken");
  xdotool({"keydown", "F8"});
  expectLines({"down"});
  insert(1);
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":1,"ok":true})");
  EXPECT_EQ(taker->readLine(), R"({"took":true})");
  xdotool({"keyup", "F8"});
  expectLines({R"({"type":"up"})"});
  xdotool({"key", "c"});
  // The paste's V went to the other program. The hotkey's release went where
  // the server sent it: to the application when the other program still had
  // the keyboard as the helper asked for it back, to the helper (swallowed)
  // when it had let it go already.
  std::vector<std::string> keys = appKeys();
  std::erase(keys, "F8 up");
  EXPECT_EQ(keys, (std::vector<std::string>{"Control_L down", "Control_L up", "c down", "c up"}))
      << "the keyboard reaches the application";
  cleanPress("F8");
  EXPECT_EQ(xtestHeld(), "[]");
}

// With Num Lock or Caps Lock on, Escape is still the helper's while
// recording. The locks are typed on the keyboard (Xephyr keeps its own in
// step with the outer server's).
TEST_F(X11Keyboard, EscapeWhileRecordingIsSwallowedWhateverLocksAreOn) {
  const std::pair<const char*, const char*> cases[] = {
      {"none", nullptr}, {"caps", "Caps_Lock"}, {"caps and num", "Num_Lock"}, {"num", "Caps_Lock"}};
  app = startApp();
  startHelper();
  for (const auto& [locks, toggle] : cases) {
    SCOPED_TRACE(std::string("locks: ") + locks);
    if (toggle) {
      xdotool({"key", toggle});
      EXPECT_EQ(appKeys(), (std::vector<std::string>{std::string(toggle) + " down", std::string(toggle) + " up"}));
    }
    command(R"({"type":"state","listening":true})");
    xdotool({"key", "Escape"});
    EXPECT_EQ(helper->readLine(), R"({"type":"cancel"})");
    command(R"({"type":"state","listening":false})");
    EXPECT_EQ(appKeys(), std::vector<std::string>{});
  }
}

// AltGr is the keyboard's right Alt (key code 108) in the layouts that have
// it, which give ISO_Level3_Shift on another key code too, one no keyboard
// sends: held, it is a modifier like any other, so that a tap of left Alt is
// no dictation and a paste waits for its release.
TEST_F(X11Keyboard, AltGrIsTheRightAltInLayoutsWithIt) {
  app = startApp();
  constexpr unsigned altGr = 108;
  for (const char* layout : {"de", "fr"}) {
    SCOPED_TRACE(layout);
    setLayout({"-layout", layout});
    handle = 0;
    startHelper();
    OuterKeyboard keyboard(x->keyboardDisplay());
    keyboard.keycode(altGr, true);
    type({"key Alt_L"});
    keyboard.keycode(altGr, false);
    EXPECT_EQ(appKeys(), (std::vector<std::string>{"ISO_Level3_Shift down", "Alt_L down", "Alt_L up", "ISO_Level3_Shift up"}));
    cleanPress("Alt_L");  // the tap with AltGr held was reported as nothing
    clipboard(std::string("altgr ") + layout);
    keyboard.keycode(altGr, true);
    insert(1);
    // An insert after it is answered first: the paste waits for AltGr.
    helper->send(R"({"type":"insert","request":-1})");
    EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":-1,"ok":false,"reason":"session-changed"})");
    keyboard.keycode(altGr, false);
    EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":1,"ok":true})");
    EXPECT_EQ(pastedText(), std::string("altgr ") + layout);
    EXPECT_EQ(appKeys(true), (std::vector<std::string>{"ISO_Level3_Shift down 0", "ISO_Level3_Shift up 128", "Control_L down 0",
                                                       "v down 4", "v up 4", "Control_L up 4"}));
    EXPECT_EQ(xtestHeld(), "[]");
    stopHelper();
    helper.reset();
  }
}

// Caps Lock made a second Escape (caps:escape): either key cancels a
// recording, and neither reaches the application.
TEST_F(X11Keyboard, EveryKeyThatGivesEscapeCancels) {
  app = startApp();
  setLayout({"-layout", "us", "-option", "caps:escape"});
  startHelper();
  OuterKeyboard keyboard(x->keyboardDisplay());
  for (const unsigned key : {66u, 9u}) {  // Caps Lock's key code, Escape's
    SCOPED_TRACE(key);
    command(R"({"type":"state","listening":true})");
    keyboard.keycode(key, true);
    keyboard.keycode(key, false);
    EXPECT_EQ(helper->readLine(), R"({"type":"cancel"})");
    command(R"({"type":"state","listening":false})");
    EXPECT_EQ(appKeys(), std::vector<std::string>{});
  }
}

// Another program holds Escape alone: the helper's grab of Escape is
// refused, and none of it is left (not the grabs with the lock keys that
// were granted before the refusal): with Caps Lock on, Escape still
// cancels, judged on its raw event, and the keyboard goes on to the
// application.
TEST_F(X11Keyboard, AfterARefusedGrabOfEscapeNothingOfItIsLeft) {
  app = startApp();
  auto holder = std::make_unique<host::Child>(client, std::vector<std::string>{"0", "--grab=Escape"}, options());
  ASSERT_EQ(holder->readLine(), R"({"ready":true})");
  startHelper();
  xdotool({"key", "Caps_Lock"});
  EXPECT_EQ(appKeys(), (std::vector<std::string>{"Caps_Lock down", "Caps_Lock up"}));
  command(R"({"type":"state","listening":true})");
  xdotool({"key", "Escape"});
  EXPECT_EQ(helper->readLine(), R"({"type":"cancel"})");
  xdotool({"key", "a"});
  EXPECT_EQ(appKeys(), (std::vector<std::string>{"Escape down", "Escape up", "a down", "a up"}));
  xdotool({"key", "Caps_Lock"});
}

// A key of the paste held down on the helper's own XTest device (another
// program's XTest keystroke left down): the paste lets it go first, so
// that the application gets a whole Control+V.
TEST_F(X11Keyboard, ThePasteLetsGoOfItsKeyHeldOnTheXTestDevice) {
  app = startApp();
  startHelper();
  press();
  clipboard("v was held");
  host::Child hold("/usr/bin/xdotool", {"keydown", "v"}, options());  // the desktop's own XTest device
  ASSERT_EQ(hold.wait(5s), 0);
  EXPECT_EQ(appLines.keys(*app, 1, false), std::vector<std::string>{"v down"});
  insert(1);
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":1,"ok":true})");
  EXPECT_EQ(pastedText(), "v was held");
  EXPECT_EQ(xtestHeld(), "[]");
}

// The usual setup of a typist of a layout without Latin letters: a second
// group with no key giving "v". GTK pastes on Control and the key that gives
// "v" in the first group, and so does the helper.
TEST_F(X11Keyboard, ThePasteInASecondGroupWithoutV) {
  app = startApp();
  setLayout({"-layout", "us,ru"});
  startHelper();
  app->send("group 1");
  ASSERT_EQ(appAnswer("group"), json({{"group", 1}}));
  cleanPress("Alt_L");
  clipboard("второй");
  insert(1);
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":1,"ok":true})");
  EXPECT_EQ(pastedText(), "второй");
  EXPECT_EQ(xtestHeld(), "[]");
}

}  // namespace
}  // namespace testing_support
