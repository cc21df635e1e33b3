// The real input-helper on a private headless sway: the hotkey through
// sway's bindings, typed on a virtual keyboard of the tests' own (the user's
// keyboard), the paste through the helper's own virtual keyboard into a GTK
// entry on Wayland and on XWayland.

#include "chromium_window.h"
#include "sway_input_fixture.h"

namespace testing_support {
namespace {

TEST(SwayInputStart, WithoutASwaySessionOrADisplayTheHelperExitsWithPermission) {
  struct Case {
    const char* what;
    std::vector<std::string> environment;
  };
  const Case cases[] = {
      {"no session at all", {"SWAYSOCK=", "WAYLAND_DISPLAY=", "DISPLAY="}},
      {"a sway socket that is not there", {"SWAYSOCK=/nonexistent/sway-ipc.sock", "WAYLAND_DISPLAY=wayland-9", "DISPLAY="}},
  };
  for (const Case& c : cases) {
    host::ChildOptions o;
    o.controlSocket = false;
    o.environment = c.environment;
    host::Child helper(INPUT_HELPER, {"f8", "0"}, o);
    EXPECT_EQ(helper.readLine(), R"({"type":"permission"})") << c.what;
    EXPECT_EQ(helper.wait(), 2) << c.what;
    EXPECT_EQ(helper.errors(), "") << c.what;
  }
}

// A seat with no keyboard yet (the user's is plugged in later): the
// helper's own keyboards give it one, and the user's, when it comes, is heard.
TEST_F(SwayInput, TheHelperStartsOnASeatWithNoKeyboardYet) {
  keyboard.reset();
  startHelper();
  keyboard = std::make_unique<host::Child>(keyboardCopy->path(), std::vector<std::string>{}, options());
  ASSERT_EQ(keyboard->readLine(10s), R"({"ready":true})");
  app = startApp();
  tapHotkey(1);
}

// A clean press and release, for each binding: reported, and never seen by the application.
TEST_F(SwayInput, ACleanPressAndReleaseAreReportedAndSwallowed) {
  app = startApp();
  for (const auto& [binding, key] : {std::pair{"f8", "F8"}, std::pair{"left-alt", "Alt_L"}}) {
    startHelper(binding);
    for (int handle = 1; handle <= 2; ++handle) {
      type(std::string("press ") + key);
      EXPECT_EQ(helper->readLine(), downLine(handle)) << binding;
      type(std::string("release ") + key);
      EXPECT_EQ(helper->readLine(), R"({"type":"up"})") << binding;
    }
    EXPECT_EQ(appKeys(), std::vector<std::string>{}) << binding;
    stopHelper();
  }
}

// With another modifier held the press is not the hotkey's: the application
// has it all, and the helper says nothing.
TEST_F(SwayInput, APressWithAModifierHeldReachesTheApplicationUnreported) {
  app = startApp();
  struct Case {
    const char* binding;
    const char *modifier, *key;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"f8", "Shift_L", "F8", {"Shift_L down", "F8 down", "F8 up", "Shift_L up"}},
      {"f8", "Control_L", "F8", {"Control_L down", "F8 down", "F8 up", "Control_L up"}},
      {"f8", "Alt_L", "F8", {"Alt_L down", "F8 down", "F8 up", "Alt_L up"}},
      {"left-alt", "Shift_L", "Alt_L", {"Shift_L down", "Meta_L down", "Meta_L up", "Shift_L up"}},
      {"left-alt", "Control_L", "Alt_L", {"Control_L down", "Alt_L down", "Alt_L up", "Control_L up"}},
  };
  for (const Case& c : cases) {
    startHelper(c.binding);
    type({std::string("press ") + c.modifier, std::string("tap ") + c.key, std::string("release ") + c.modifier});
    EXPECT_EQ(appKeys(), c.keys) << c.binding << " with " << c.modifier;
    EXPECT_EQ(helper->readLine(200ms), std::nullopt) << c.binding << " with " << c.modifier;
    stopHelper();
  }
}

// Another key while the hotkey is held: cancel and up, the key reaches the
// application exactly once (with Alt active when the hotkey is the left
// Alt, whose own press stays swallowed), and the next press is a dictation again.
TEST_F(SwayInput, AChordCancelsAndItsKeyReachesTheApplicationOnce) {
  app = startApp();
  struct Case {
    const char *binding, *hotkey, *chordKey;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"f8", "F8", "a", {"a down 0", "a up 0"}},
      {"f8", "F8", "Shift_L", {"Shift_L down 0", "Shift_L up 1"}},
      {"left-alt", "Alt_L", "a", {"a down 8", "a up 8"}},
  };
  for (const Case& c : cases) {
    startHelper(c.binding);
    type(std::string("press ") + c.hotkey);
    EXPECT_EQ(helper->readLine(), downLine(1)) << c.binding;
    type(std::string("tap ") + c.chordKey);
    EXPECT_EQ(helper->readLine(), R"({"type":"cancel"})") << c.binding;
    EXPECT_EQ(helper->readLine(), R"({"type":"up"})") << c.binding;
    // The key reaches the application at its press, or (a modifier) typed
    // again once the helper has said so: its keys are awaited.
    EXPECT_EQ(appLines.keys(*app, c.keys.size(), true), c.keys) << c.binding << " + " << c.chordKey;
    type(std::string("release ") + c.hotkey);
    EXPECT_EQ(appKeys(), std::vector<std::string>{}) << c.binding << ": the hotkey's release is swallowed too";
    type({std::string("press ") + c.hotkey, std::string("release ") + c.hotkey});
    EXPECT_EQ(helper->readLine(), downLine(2)) << c.binding << ": the hotkey works after a chord";
    EXPECT_EQ(helper->readLine(), R"({"type":"up"})");
    EXPECT_EQ(helper->readLine(200ms), std::nullopt);
    stopHelper();
  }
}

// After a chord sway has left the helper's mode: keys typed while the
// hotkey is still held reach the application directly, and the helper says
// nothing more.
TEST_F(SwayInput, KeysTypedAfterAChordGoStraightToTheApplication) {
  app = startApp();
  startHelper();
  type({"press F8", "tap a"});
  EXPECT_EQ(helper->readLine(), downLine(1));
  EXPECT_EQ(helper->readLine(), R"({"type":"cancel"})");
  EXPECT_EQ(helper->readLine(), R"({"type":"up"})");
  EXPECT_EQ(appLines.keys(*app, 2, false), (std::vector<std::string>{"a down", "a up"}));
  type({"tap b", "tap c", "release F8"});
  EXPECT_EQ(appKeys(), (std::vector<std::string>{"b down", "b up", "c down", "c up"}));
  EXPECT_EQ(helper->readLine(200ms), std::nullopt);
}

TEST_F(SwayInput, EscapeCancelsWhileRecordingOrHeldAndIsSwallowedOnlyThen) {
  app = startApp();
  startHelper();
  type("tap Escape");
  EXPECT_EQ(appKeys(), (std::vector<std::string>{"Escape down", "Escape up"})) << "not recording: the application's";
  command(R"({"type":"state","listening":true})");
  type("tap Escape");
  EXPECT_EQ(helper->readLine(), R"({"type":"cancel"})");
  EXPECT_EQ(appKeys(), std::vector<std::string>{});
  command(R"({"type":"state","listening":false})");
  type("tap Escape");
  EXPECT_EQ(appKeys(), (std::vector<std::string>{"Escape down", "Escape up"})) << "the recording over: the application's again";
  // Held, the hotkey makes Escape a cancel too.
  chordWith("Escape", 1);
  type("release F8");
  EXPECT_EQ(appKeys(), std::vector<std::string>{});
  EXPECT_EQ(helper->readLine(200ms), std::nullopt);
}

TEST_F(SwayInput, TheHelperPastesIntoTheWindowOfThePress) {
  app = startApp();
  startHelper();
  clipboard("dictated words");
  tapHotkey(1);
  insert(1, 1);
  EXPECT_EQ(helper->readLine(), okLine(1));
  EXPECT_EQ(appText(), "dictated words");
  // Control is active a beat before its key, as the paste keyboard says so first.
  EXPECT_EQ(appKeys(true), (std::vector<std::string>{"Control_L down 4", "v down 4", "v up 4", "Control_L up 4"}));
}

// The paste of one dictation while the hotkey is held for the next: sway
// is in the helper's mode, where every bare key is bound, and the paste's
// keys (on the codes a real keyboard sends) still reach the application,
// none of them taken for a chord.
TEST_F(SwayInput, APasteWhileTheHotkeyIsHeldReachesTheApplicationWhole) {
  app = startApp();
  startHelper();
  clipboard("held words");
  tapHotkey(1);
  type("press F8");
  EXPECT_EQ(helper->readLine(), downLine(2));
  insert(1, 1);
  EXPECT_EQ(helper->readLine(), okLine(1));
  EXPECT_EQ(appText(), "held words");
  type("release F8");
  EXPECT_EQ(helper->readLine(), R"({"type":"up"})");
  EXPECT_EQ(appKeys(true), (std::vector<std::string>{"Control_L down 4", "v down 4", "v up 4", "Control_L up 4"}));
  EXPECT_EQ(helper->readLine(200ms), std::nullopt);
}

// Chromium on Wayland knows a key by its code and drops one it does not
// know: the paste's keys are on the codes a real keyboard sends. The page
// puts the textarea's text in the window's title once the textarea has the
// focus, and sway tells each title of the window.
TEST_F(SwayInput, ChromiumOnWaylandTakesThePaste) {
  ASSERT_TRUE(ChromiumWindow::installed()) << "the chromium package is not installed";
  ChromiumWindow chromium(options(), sway->scratch(),
                          "<!doctype html><title>-</title>"
                          "<textarea id=t onfocus=\"document.title='T:'+this.value\" oninput=\"document.title='T:'+this.value\">"
                          "</textarea><script>onload=()=>document.getElementById('t').focus()</script>");
  ASSERT_TRUE(chromium.titled("T:")) << "Chromium's window never came";
  // The textarea takes keys once Chromium is ready for them, which no event
  // tells: an "a" is typed until one arrives (those typed too early may
  // still come, or not at all).
  const auto typedAs = [](const std::string& tail) {
    return [tail](const std::string& title) {
      const auto as = title.find_first_not_of('a', 2);
      return title.rfind("T:a", 0) == 0 && title.substr(as == std::string::npos ? title.size() : as) == tail;
    };
  };
  bool ready = false;
  for (int tries = 0; tries < 30 && !ready; ++tries) {
    type("tap a");
    ready = chromium.titled(typedAs(""), 2s).has_value();
  }
  ASSERT_TRUE(ready) << "Chromium's textarea never took a key";
  startHelper();
  clipboard(" dictated words");
  tapHotkey(1, chromium.browser().pid());
  insert(1, 1, chromium.browser().pid());
  EXPECT_EQ(helper->readLine(), okLine(1));
  EXPECT_TRUE(chromium.titled(typedAs(" dictated words")));
}

// A modifier the user holds on their own keyboard is no part of the paste
// keyboard's state: the paste is Control+V alone, at once.
TEST_F(SwayInput, AModifierHeldOnTheUsersKeyboardDoesNotSpoilThePaste) {
  app = startApp();
  startHelper();
  clipboard("held shift");
  tapHotkey(1);
  type("press Shift_L");
  insert(1, 1);
  EXPECT_EQ(helper->readLine(), okLine(1));
  EXPECT_EQ(appText(), "held shift");
  type("release Shift_L");
  const auto keys = appKeys(true);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "v down 4"), keys.end()) << "Control alone with the V";
}

// The focus moved between the press and the insert: nothing is typed.
TEST_F(SwayInput, TheInsertIsRefusedAfterTheFocusMoved) {
  app = startApp("first");
  startHelper();
  tapHotkey(1);
  // Another window of the same application.
  app->send("open second");
  std::optional<std::string> line;
  while ((line = app->readLine(30s)) && line->find(R"("window": "second")") == std::string::npos) {
  }
  ASSERT_TRUE(line) << "the second window never had the focus";
  insert(1, 1);
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":1,"ok":false,"reason":"window-changed"})");
  // Another application.
  tapHotkey(2);
  auto other = startApp("other");
  insert(2, 2);
  EXPECT_EQ(helper->readLine(), R"({"type":"insert-result","request":2,"ok":false,"reason":"app-changed"})");
}

// An X application under XWayland is a window of sway's tree like any
// other: its pid at the press, the paste into it.
struct SwayInputWithXWayland : SwayInput {
  SwaySession::Options sessionOptions() const override { return {.xwayland = true, .configLines = ""}; }
};

TEST_F(SwayInputWithXWayland, TheHelperPastesIntoAnXWaylandWindow) {
  const std::string display = sway->xDisplay();
  ASSERT_NE(display, "") << "XWayland did not start (is the xwayland package installed?)";
  app = startApp("x-entry", display);
  startHelper();
  clipboard("words for X");
  tapHotkey(1);
  insert(1, 1);
  EXPECT_EQ(helper->readLine(), okLine(1));
  EXPECT_EQ(appText(), "words for X");
}

// Each press names the application in front as sway has it then: after the
// focus moved by a command, to another application, to an empty workspace
// (no window: nothing to paste into later, so no "down") and back.
TEST_F(SwayInput, EachPressNamesTheApplicationInFront) {
  app = startApp("first");
  startHelper();
  auto other = startApp("other");
  const auto press = [&] { type({"press F8", "release F8"}); };
  struct Step {
    const char* command;
    host::Child* inFront;  // none: an empty workspace
  };
  const Step steps[] = {
      {"[title=\"first\"] focus", app.get()},
      {"[title=\"other\"] focus", other.get()},
      {"workspace 2", nullptr},
      {"workspace 1", other.get()},
  };
  int handle = 0;
  for (const Step& step : steps) {
    ASSERT_NE(sway->message(step.command), "") << step.command;
    press();
    if (step.inFront) {
      EXPECT_EQ(helper->readLine(), downLine(++handle, step.inFront->pid())) << step.command;
    }
    EXPECT_EQ(helper->readLine(), R"({"type":"up"})") << step.command;
  }
}

// Sway's reload drops the bindings made at run time: the helper makes them
// again, and the hotkey goes on working.
TEST_F(SwayInput, AReloadBindsTheHotkeyAgain) {
  app = startApp();
  startHelper();
  ASSERT_NE(sway->message("reload"), "");
  // The helper's mode is back once its bindings are.
  const auto limit = Clock::now() + 10s;
  while (sway->message("", "get_binding_modes").find("dictation") == std::string::npos) ASSERT_LT(Clock::now(), limit);
  tapHotkey(1);
}

TEST_F(SwayInput, TheCompositorGoneEndsTheHelperWithStatusZero) {
  startHelper();
  sway->stop();
  EXPECT_EQ(helper->wait(10s), 0);
  EXPECT_EQ(helper->errors(), "");
  helper.reset();
}

// The user's own binding of the hotkey is the helper's only while it runs.
struct SwayInputWithUserBinding : SwayInput {
  SwaySession::Options sessionOptions() const override { return {.configLines = "mode user-f8 {\n  bindsym Return mode default\n}\nbindsym F8 mode user-f8\n"}; }
  std::string mode() { return sway->message("", "get_binding_state"); }
};

TEST_F(SwayInputWithUserBinding, TheUsersBindingComesBackWhenTheHelperEnds) {
  app = startApp();
  struct Case {
    const char* how;
    int signal;  // 0: the host closes the helper's input
    int status;
  };
  for (const Case& c : {Case{"input closed", 0, 0}, Case{"SIGTERM", SIGTERM, 128 + SIGTERM}}) {
    startHelper();
    type({"press F8", "release F8"});
    EXPECT_EQ(helper->readLine(), downLine(1)) << c.how;
    EXPECT_EQ(helper->readLine(), R"({"type":"up"})") << c.how;
    EXPECT_NE(mode().find(R"("default")"), std::string::npos) << c.how << ": the user's binding is not run meanwhile";
    if (c.signal)
      ::kill(helper->pid(), c.signal);
    else
      helper->closeInput();
    EXPECT_EQ(helper->wait(), c.status) << c.how;
    EXPECT_EQ(helper->errors(), "") << c.how;
    helper.reset();
    type("tap F8");
    EXPECT_NE(mode().find(R"("user-f8")"), std::string::npos) << c.how << ": the user's binding is back";
    ASSERT_NE(sway->message("mode default"), "");
  }
}

// A user's configuration that binds F8 and Escape to commands of its own,
// F8's a list: each is the user's again, whole and in the default mode,
// however the helper ends, and none of it runs while it is given back.
struct SwayInputWithUserBindings : SwayInput {
  SwaySession::Options sessionOptions() const override {
    return {.configLines = "mode user-f8 {\n  bindsym Return mode default\n}\nmode user-f8b {\n  bindsym Return mode default\n}\n"
                           "mode user-esc {\n  bindsym Return mode default\n}\n"
                           "mode user-print {\n  bindsym Return mode default\n}\n"
                           "bindsym F8 mode user-f8, mode user-f8b\nbindsym Escape mode user-esc\nbindsym Print mode user-print\n"
                           // sway's stock configuration: a mode's own Escape is not the user's default one
                           "mode resize {\n  bindsym Escape mode default\n}\n"};
  }
  std::string mode() {
    const auto state = json::parse(sway->message("", "get_binding_state"), nullptr, false);
    return state.is_object() ? state.value("name", "?") : "?";
  }
  // The key runs the user's binding: sway is in `expected` after it, and back in default.
  void expectUsersBinding(const std::string& key, const std::string& expected) {
    type("tap " + key);
    EXPECT_EQ(mode(), expected) << key;
    ASSERT_NE(sway->message("mode default"), "");
  }
};

// A key the configuration binds alone (Print here) stays the
// configuration's while the hotkey is held: the chord runs the user's
// binding, as the key would without the helper.
TEST_F(SwayInputWithUserBindings, AKeyTheUserBindsStaysTheUsersInAChord) {
  app = startApp();
  startHelper();
  chordWith("Print", 1);
  type("release F8");
  EXPECT_EQ(mode(), "user-print");
  ASSERT_NE(sway->message("mode default"), "");
  EXPECT_EQ(appKeys(), std::vector<std::string>{});
}

TEST_F(SwayInputWithUserBindings, TheUsersBindingsComeBackWholeHoweverTheHelperEnds) {
  app = startApp();
  struct Case {
    const char* how;
    int signal;  // 0: the host closes the helper's input
    bool held;   // the hotkey held as it ends
  };
  const Case cases[] = {{"input closed at rest", 0, false}, {"SIGTERM at rest", SIGTERM, false},
                        {"input closed, the hotkey held", 0, true}, {"SIGTERM, the hotkey held", SIGTERM, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    startHelper();
    type("press F8");
    EXPECT_EQ(helper->readLine(), downLine(1));
    if (!c.held) {
      type("release F8");
      EXPECT_EQ(helper->readLine(), R"({"type":"up"})");
    }
    if (c.signal)
      ::kill(helper->pid(), c.signal);
    else
      helper->closeInput();
    if (c.held) type("release F8");  // the user lets go as the helper ends
    EXPECT_EQ(helper->wait(), c.signal ? 128 + c.signal : 0);
    EXPECT_EQ(helper->errors(), "");
    helper.reset();
    EXPECT_EQ(mode(), "default") << "nothing of the user's F8 ran, and no mode of the helper's is left";
    expectUsersBinding("F8", "user-f8b");
    expectUsersBinding("Escape", "user-esc");
  }
}

// Listening turned on while the hotkey is held (as dictate does at every
// press): Escape after the release still cancels, and is the user's again
// once the recording ends.
TEST_F(SwayInputWithUserBindings, EscapeBoundDuringTheHoldCancelsAfterTheRelease) {
  app = startApp();
  startHelper();
  type("press F8");
  EXPECT_EQ(helper->readLine(), downLine(1));
  command(R"({"type":"state","listening":true})");
  type("release F8");
  EXPECT_EQ(helper->readLine(), R"({"type":"up"})");
  type("tap Escape");
  EXPECT_EQ(helper->readLine(), R"({"type":"cancel"})");
  EXPECT_EQ(appKeys(), std::vector<std::string>{}) << "Escape reaches no one";
  EXPECT_EQ(mode(), "default");
  command(R"({"type":"state","listening":false})");
  expectUsersBinding("Escape", "user-esc");
}

// A helper killed while recording leaves its Escape binding behind: the
// next one (as dictate starts it again) gives Escape back to the user at
// once, and F8 is its own.
TEST_F(SwayInputWithUserBindings, ARestartAfterAKillWhileRecordingGivesEscapeBack) {
  app = startApp();
  startHelper();
  command(R"({"type":"state","listening":true})");
  ::kill(helper->pid(), SIGKILL);
  EXPECT_EQ(helper->wait(), 128 + SIGKILL);
  helper.reset();
  startHelper();
  expectUsersBinding("Escape", "user-esc");
  tapHotkey(1);
}

// A German keyboard: a chord's key is typed again in its layout, whether
// the user typed on it before the helper started (at the login, say: the
// first chord since the start) or only after.
struct SwayInputWithAGermanKeyboard : SwayInput {
  std::vector<std::string> keyboardEnvironment() const override { return {"XKB_DEFAULT_LAYOUT=de"}; }
};

TEST_F(SwayInputWithAGermanKeyboard, AChordsKeyIsTypedInTheUsersLayout) {
  app = startApp();
  for (const bool typedBeforeTheStart : {true, false}) {
    SCOPED_TRACE(typedBeforeTheStart ? "typed on before the start" : "typed on after the start");
    if (!typedBeforeTheStart) startHelper();
    type("tap x");
    EXPECT_EQ(appKeys(), (std::vector<std::string>{"x down", "x up"}));
    if (typedBeforeTheStart) startHelper();
    chordWith("y", 1);  // on the key US keyboards have z on
    EXPECT_EQ(appLines.keys(*app, 2, false), (std::vector<std::string>{"y down", "y up"}));
    type("release F8");
    stopHelper();
    helper.reset();
  }
}

// A keyboard with a Russian group beside the US one (Menu switches), with
// Caps Lock and Num Lock: a chord's key reaches the application as the
// user's keyboard types it, in the group and with the locks it has, which
// no client can read from sway.
struct SwayInputWithARussianGroup : SwayInput {
  std::vector<std::string> keyboardEnvironment() const override {
    return {"XKB_DEFAULT_LAYOUT=us,ru", "XKB_DEFAULT_OPTIONS=grp:menu_toggle"};
  }
};

TEST_F(SwayInputWithARussianGroup, AChordsKeyComesWithTheUsersGroupAndLocks) {
  app = startApp();
  startHelper();
  struct Case {
    std::vector<std::string> locks;  // keys tapped before, and again after, to undo them
    std::string chordKey;            // by its symbol in the US group
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {{"ISO_Next_Group"}, "a", {"Cyrillic_ef down", "Cyrillic_ef up"}},
      {{"Caps_Lock"}, "a", {"A down", "A up"}},
      {{"ISO_Next_Group", "Caps_Lock"}, "a", {"Cyrillic_EF down", "Cyrillic_EF up"}},
      {{"Num_Lock"}, "KP_End", {"KP_1 down", "KP_1 up"}},
      {{}, "a", {"a down", "a up"}},
  };
  int handle = 0;
  for (const Case& c : cases) {
    const std::string name = c.chordKey + " after " + std::to_string(c.locks.size()) + " locks";
    SCOPED_TRACE(name);
    for (const std::string& lock : c.locks) type("tap " + lock);
    EXPECT_EQ(appLines.keys(*app, 2 * c.locks.size(), false).size(), 2 * c.locks.size()) << name;
    chordWith(c.chordKey, ++handle);
    EXPECT_EQ(appLines.keys(*app, c.keys.size(), false), c.keys) << name;
    type("release F8");
    for (const std::string& lock : c.locks) type("tap " + lock);
    EXPECT_EQ(appLines.keys(*app, 2 * c.locks.size(), false).size(), 2 * c.locks.size()) << name;
  }
  EXPECT_EQ(appKeys(), std::vector<std::string>{}) << "nothing more reached the application";
}

}  // namespace
}  // namespace testing_support
