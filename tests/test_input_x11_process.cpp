// The real X11 input-helper under a private Xvfb running Debian's stock
// window manager, with keys typed through XTest (xdotool) into a test
// application (x11-client) that records every key event it receives and what
// a paste brings it. Each test starts its own X server and ends it. Key
// repeat is off unless the case is about holding keys.

#include "x11_input_fixture.h"

namespace testing_support {
namespace {

TEST_F(X11Input, ACleanPressAndReleaseAreReportedAndNeverReachTheApplication) {
  app = startApp();
  startHelper();
  xdotool({"keydown", "Alt_L"});
  EXPECT_EQ(helper->readLine(), downLine(1));
  xdotool({"keyup", "Alt_L"});
  EXPECT_EQ(helper->readLine(), R"({"type":"up"})");
  EXPECT_EQ(appKeys(), std::vector<std::string>{});
  EXPECT_EQ(helper->readLine(200ms), std::nullopt) << "nothing about other keys leaves the helper";
}

TEST_F(X11Input, APressWithShiftHeldReachesTheApplicationUnreported) {
  app = startApp();
  startHelper();
  xdotool({"keydown", "Shift_L"});
  xdotool({"keydown", "Alt_L"});
  xdotool({"keyup", "Alt_L"});
  xdotool({"keyup", "Shift_L"});
  EXPECT_EQ(appKeys(), (std::vector<std::string>{"Shift_L down", "Alt_L down", "Alt_L up", "Shift_L up"}));
  EXPECT_EQ(helper->readLine(200ms), std::nullopt);
}

TEST_F(X11Input, AKeyDuringTheHoldCancelsAndReachesTheApplicationOnce) {
  app = startApp();
  startHelper();
  xdotool({"keydown", "Alt_L"});
  EXPECT_EQ(helper->readLine(), downLine(1));
  xdotool({"key", "a"});
  EXPECT_EQ(helper->readLine(), R"({"type":"cancel"})");
  EXPECT_EQ(helper->readLine(), R"({"type":"up"})");
  xdotool({"keyup", "Alt_L"});
  EXPECT_EQ(appKeys(), (std::vector<std::string>{"a down", "a up", "Alt_L up"}));
  EXPECT_EQ(helper->readLine(200ms), std::nullopt) << "the release of a chorded press is passed unreported";
}

TEST_F(X11Input, EscapeWhileRecordingIsSwallowed) {
  app = startApp();
  startHelper();
  command(R"({"type":"state","listening":true})");
  xdotool({"key", "Escape"});
  EXPECT_EQ(helper->readLine(), R"({"type":"cancel"})");
  command(R"({"type":"state","listening":false})");
  xdotool({"key", "Escape"});
  EXPECT_EQ(appKeys(), (std::vector<std::string>{"Escape down", "Escape up"})) << "only the Escape outside the recording";
}

// Escape taken and held, the hotkey pressed meanwhile, Escape let go first:
// the hotkey's release is still the helper's to swallow and report.
TEST_F(X11Input, AHotkeyPressedWhileATakenEscapeIsHeldIsReleasedAsCaptured) {
  app = startApp();
  startHelper();
  command(R"({"type":"state","listening":true})");
  xdotool({"keydown", "Escape"});
  EXPECT_EQ(helper->readLine(), R"({"type":"cancel"})");
  command(R"({"type":"state","listening":false})");
  xdotool({"keydown", "Alt_L"});
  EXPECT_EQ(helper->readLine(), downLine(1));
  xdotool({"keyup", "Escape"});
  xdotool({"keyup", "Alt_L"});
  EXPECT_EQ(helper->readLine(), R"({"type":"up"})");
  EXPECT_EQ(appKeys(), std::vector<std::string>{});
}

TEST_F(X11Input, F8AsTheHotkey) {
  app = startApp();
  startHelper("f8");
  xdotool({"key", "F8"});
  EXPECT_EQ(helper->readLine(), downLine(1));
  EXPECT_EQ(helper->readLine(), R"({"type":"up"})");
  xdotool({"key", "Alt_L"});
  EXPECT_EQ(appKeys(), (std::vector<std::string>{"Alt_L down", "Alt_L up"})) << "left Alt is just a key for F8";
}

TEST_F(X11Paste, AnInsertPastesIntoTheApplication) {
  app = startApp();
  startHelper();
  press();
  clipboard("go forward ten meters");
  insert(7);
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":7,"ok":true})");
  std::optional<std::string> pasted;
  while (auto line = app->readLine())
    if (line->find("pasted") != std::string::npos) {
      pasted = line;
      break;
    }
  EXPECT_EQ(pasted, R"({"pasted":"go forward ten meters"})");
}

TEST_F(X11Paste, AnotherWindowOfTheApplicationIsWindowChanged) {
  app = startApp(2);
  startHelper();
  press();
  app->send("focus 0");
  ASSERT_EQ(app->readLine(), R"({"focused":0})");
  insert(8);
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":8,"ok":false,"reason":"window-changed"})");
}

TEST_F(X11Paste, AnotherApplicationInFrontIsAppChanged) {
  app = startApp();
  startHelper();
  press();
  auto other = startApp();
  insert(9);
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":9,"ok":false,"reason":"app-changed"})");
}

TEST_F(X11Paste, AHeldShiftWaitsAndThePasteFollowsItsRelease) {
  app = startApp();
  startHelper();
  press();
  xdotool({"keydown", "Shift_L"});
  insert(10);
  EXPECT_EQ(helper->readLine(300ms), std::nullopt);
  xdotool({"keyup", "Shift_L"});
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":10,"ok":true})");
  xdotool({"keydown", "Shift_L"});
  helper->send(json({{"type", "insert"}, {"request", 11}, {"process", app->pid()}, {"handle", "2"}}).dump());
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":11,"ok":false,"reason":"session-changed"})");
  xdotool({"keyup", "Shift_L"});
}

// Without a window manager the focus itself says where the user is.
struct X11PasteWithoutWindowManager : X11Paste {
  host::XServer::Desktop desktop() const override { return {.windowManager = false, .repeatDelayMs = 0}; }
};

// Toolkits give the focus to a child window that does not name the
// process: the helper climbs to the window that does.
TEST_F(X11PasteWithoutWindowManager, AFocusOnAChildWindowIsTheApplicationsWindow) {
  app = startApp(1, {"--child"});
  startHelper();
  press();
  clipboard("child");
  insert(12);
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":12,"ok":true})");
}

// A window that does not name its process is the process of the client
// that made it: the press is a dictation there, and the paste reaches it.
TEST_F(X11Paste, AWindowWithoutItsPidIsItsClientsProcess) {
  app = startApp(1, {"--no-pid"});
  startHelper();
  press();
  clipboard("no pid");
  insert(13);
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":13,"ok":true})");
  EXPECT_EQ(pastedText(), "no pid");
}

// A modifier held when the paste is due is named by its own side. The keys
// go by their key codes in the server's keymap: given a right-hand
// modifier's name, xdotool presses the left one with it.
TEST_F(X11Paste, AHeldModifierIsNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"133", "left-command"}, {"134", "right-command"}, {"105", "right-control"}, {"62", "right-shift"}};
  app = startApp();
  startHelper();
  int request = 20;
  for (const auto& [key, name] : cases) {
    xdotool({"key", "Alt_L"});
    ASSERT_TRUE(helper->readLine());  // down
    ASSERT_EQ(helper->readLine(), R"({"type":"up"})");
    xdotool({"keydown", key});
    const std::string handle = std::to_string(request - 19);
    helper->send(json({{"type", "insert"}, {"request", request}, {"process", app->pid()}, {"handle", handle}}).dump());
    EXPECT_EQ(helper->readLine(),
              R"({"type":"insert-result","request":)" + std::to_string(request) +
                  R"(,"ok":false,"reason":"modifier-held","key":")" + name + "\"}");
    xdotool({"keyup", key});
    ++request;
  }
}

TEST_F(X11Input, LosingTheDisplayEndsTheHelperWithZero) {
  app = startApp();
  startHelper();
  x->stop();
  EXPECT_EQ(helper->readAll(5s), "");
  EXPECT_EQ(helper->wait(), 0);
  EXPECT_EQ(helper->errors(), "");
  helper.reset();
}

// Another program holds the hotkey: the helper cannot swallow it, and says so.
TEST_F(X11Input, TheHotkeyGrabbedByAnotherClientIsThePermissionExit) {
  app = startApp(1, {"--grab=Alt_L"});
  host::Child refused(program, {"left-alt", "0"}, options());
  EXPECT_EQ(refused.readAll(), "{\"type\":\"permission\"}\n");
  EXPECT_EQ(refused.wait(), 2);
  EXPECT_EQ(refused.errors(), "");
}

// Another program holds Escape: the helper starts all the same, and Escape
// still cancels a recording, though it cannot be swallowed.
TEST_F(X11Input, EscapeGrabbedByAnotherClientStillCancels) {
  app = startApp(1, {"--grab=Escape"});
  startHelper();
  command(R"({"type":"state","listening":true})");
  xdotool({"key", "Escape"});
  EXPECT_EQ(helper->readLine(), R"({"type":"cancel"})");
}

// Held keys repeat on a desktop. A held hotkey is one press and one release,
// a held Escape one cancel; the application sees nothing of either.
struct X11Repeat : X11Paste {
  static constexpr int delayMs = 150;
  host::XServer::Desktop desktop() const override { return {.windowManager = true, .repeatDelayMs = delayMs, .repeatRate = 40}; }
  // Holding a key is the case itself: longer than the delay, by any machine's clock.
  void hold() { std::this_thread::sleep_for(std::chrono::milliseconds(delayMs * 5)); }
};

TEST_F(X11Repeat, AHeldHotkeyIsOneDownAndOneUp) {
  for (const char* binding : {"f8", "left-alt"}) {
    SCOPED_TRACE(binding);
    app = startApp();
    startHelper(binding);
    const std::string key = std::string(binding) == "f8" ? "F8" : "Alt_L";
    xdotool({"keydown", key});
    EXPECT_EQ(helper->readLine(), downLine(1));
    hold();
    xdotool({"keyup", key});
    EXPECT_EQ(helper->readLine(), R"({"type":"up"})");
    EXPECT_EQ(appKeys(), std::vector<std::string>{});
    EXPECT_EQ(helper->readLine(200ms), std::nullopt) << "no repeat is a new keystroke";
    stopHelper();
  }
}

TEST_F(X11Repeat, AHeldEscapeWhileRecordingIsOneCancel) {
  app = startApp();
  startHelper();
  command(R"({"type":"state","listening":true})");
  xdotool({"keydown", "Escape"});
  EXPECT_EQ(helper->readLine(), R"({"type":"cancel"})");
  hold();
  xdotool({"keyup", "Escape"});
  command(R"({"type":"state","listening":false})");  // fails on any line before its answer
  EXPECT_EQ(appKeys(), std::vector<std::string>{});
}

// The hotkey down when the helper starts: its release passes unreported, and
// the next clean press is a dictation.
TEST_F(X11Input, AHotkeyHeldAtStartIsReleasedThenWorks) {
  app = startApp();
  xdotool({"keydown", "Alt_L"});
  startHelper();
  xdotool({"keyup", "Alt_L"});
  xdotool({"key", "Alt_L"});
  EXPECT_EQ(helper->readLine(), downLine(1));
  EXPECT_EQ(helper->readLine(), R"({"type":"up"})");
  EXPECT_EQ(appKeys(), (std::vector<std::string>{"Alt_L down", "Alt_L up"})) << "only the keystroke begun before the start";
}

// The user holds F8 for the next dictation while the host pastes the last
// one: the helper's own Control+V reaches the application and is no chord.
TEST_F(X11Paste, ItsOwnPasteDuringTheNextHoldIsNoChord) {
  app = startApp();
  startHelper("f8");
  xdotool({"key", "F8"});
  ASSERT_EQ(helper->readLine(), downLine(1));
  ASSERT_EQ(helper->readLine(), R"({"type":"up"})");
  clipboard("first words");
  xdotool({"keydown", "F8"});
  ASSERT_EQ(helper->readLine(), downLine(2));
  insert(1);
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":1,"ok":true})");
  EXPECT_EQ(pastedText(), "first words");
  xdotool({"keyup", "F8"});
  EXPECT_EQ(helper->readLine(), R"({"type":"up"})") << "the second dictation goes on to its release";
  EXPECT_EQ(appKeys(), (std::vector<std::string>{"Control_L down", "v down", "v up", "Control_L up"}));
}

// The keystroke an insert asks for: terminals paste on Control+Shift+V, or
// (xterm, rxvt) on Shift+Insert.
TEST_F(X11Paste, TheKeystrokeTheInsertAsksFor) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"control-v", {"Control_L down 0", "v down 4", "v up 4", "Control_L up 4"}},
      {"control-shift-v", {"Control_L down 0", "Shift_L down 4", "v down 5", "v up 5", "Shift_L up 5", "Control_L up 4"}},
      {"shift-insert", {"Shift_L down 0", "Insert down 1", "Insert up 1", "Shift_L up 1"}},
  };
  app = startApp();
  startHelper();
  int handle = 0;
  for (const auto& [keystroke, keys] : cases) {
    SCOPED_TRACE(keystroke);
    press(++handle);
    helper->send(json({{"type", "insert"}, {"request", handle}, {"process", app->pid()}, {"handle", std::to_string(handle)},
                       {"keystroke", keystroke}})
                     .dump());
    EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":)" + std::to_string(handle) + R"(,"ok":true})");
    EXPECT_EQ(appKeys(true), keys);
  }
}

// The paste types Control and the key that gives "v" on the layout of the
// moment, set before the helper starts or while it runs.
TEST_F(X11Paste, ThePasteFollowsTheLayout) {
  struct Case {
    std::vector<std::string> layout;  // setxkbmap's arguments
    bool whileRunning;
  };
  const std::vector<Case> cases = {
      {{"-layout", "us"}, false},          {{"-layout", "us", "-variant", "dvorak"}, false},
      {{"-layout", "de"}, false},          {{"-layout", "fr"}, false},
      {{"-layout", "us", "-variant", "dvorak"}, true}, {{"-layout", "de"}, true},
      {{"-layout", "fr"}, true},           {{"-layout", "us"}, true},
  };
  app = startApp();
  for (const Case& c : cases) {
    const std::string name = c.layout[1] + (c.layout.size() > 2 ? " " + c.layout[3] : "") + (c.whileRunning ? ", while running" : "");
    SCOPED_TRACE(name);
    if (!c.whileRunning) setLayout(c.layout);
    startHelper();
    if (c.whileRunning) setLayout(c.layout);
    press();
    clipboard(name);
    insert(1);
    EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":1,"ok":true})");
    EXPECT_EQ(pastedText(), name);
    stopHelper();
  }
}

// No key gives "v": the paste cannot be typed, and the insert says so.
TEST_F(X11Paste, ALayoutWithoutVCannotPaste) {
  app = startApp();
  startHelper();
  press();
  setLayout({"-layout", "ru"});
  insert(2);
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":2,"ok":false,"reason":"event-unavailable"})");
  setLayout({"-layout", "us"});
  insert(3);
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":3,"ok":true})") << "the session is kept for a retry";
}

TEST(X11InputStart, WithoutADisplayThePermissionExit) {
  host::ChildOptions o;
  o.controlSocket = false;
  o.environment = {"DISPLAY=:65000"};
  host::Child helper(program, {"left-alt", "0"}, o);
  EXPECT_EQ(helper.readAll(), "{\"type\":\"permission\"}\n");
  EXPECT_EQ(helper.wait(), 2);
  EXPECT_EQ(helper.errors(), "");
}

}  // namespace
}  // namespace testing_support
