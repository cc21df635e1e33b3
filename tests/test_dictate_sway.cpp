// dictate in a sway session, as a user runs it: a private headless sway, a
// PulseAudio server whose microphone plays a recording, a GTK entry on
// Wayland as the application dictated into, and wl-keyboard as the user's
// keyboard. dictate takes the Wayland desktop by itself (WAYLAND_DISPLAY
// set, data-control offered); each step waits for the line that shows the
// step before it has happened (dictate --verbose writes every line it exchanges).

#include "child_lines.h"
#include "keepers.h"
#include "read_while_serving.h"
#include "wayland/wayland_clipboard.h"
#include "common/wayland/sway_tree.h"
#include "session_bus.h"
#include "sound_server.h"
#include "sway_input_fixture.h"


namespace testing_support {
namespace {

namespace fs = std::filesystem;

const std::string words = "go forward ten meters";

class DictateOnSway : public ::testing::Test {
 protected:
  virtual SwaySession::Options sessionOptionsOfTheCase() const { return {}; }
  virtual host::SoundServer::Kind soundServer() const { return host::SoundServer::Kind::pulseAudio; }
  void SetUp() override {
    ASSERT_EQ(bus.failure(), "");
    sway = std::make_unique<SwaySession>(sessionOptionsOfTheCase());
    ASSERT_EQ(sway->failure(), "");
    sound = std::make_unique<host::SoundServer>(host::SoundServer::Source::pipe, soundServer());
    ASSERT_EQ(sound->failure(), "");
    keyboardCopy = std::make_unique<ReachableCopy>(WL_KEYBOARD);
    entryCopy = std::make_unique<ReachableCopy>(GTK_ENTRY);
    ASSERT_TRUE(keyboardCopy->ok() && entryCopy->ok());
    keyboard = std::make_unique<host::Child>(keyboardCopy->path(), std::vector<std::string>{}, sessionOptions());
    ASSERT_EQ(keyboard->readLine(10s), R"({"ready":true})");
    home = dictateHome("dictate-sway-", INPUT_HELPER, SPEECH_HELPER);
  }
  void TearDown() override {
    dictate.reset();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
  // The programs of the session's user: the application, the keyboard, the clipboard tools.
  host::ChildOptions sessionOptions(const std::vector<std::string>& extra = {}) const { return sessionChild(*sway, extra); }
  // dictate and its helpers, with the sound server and the session bus.
  host::ChildOptions dictateOptions() const {
    host::ChildOptions o;
    o.controlSocket = false;
    o.environment = sway->environment();
    const auto s = sound->environment();
    o.environment.insert(o.environment.end(), s.begin(), s.end());
    const std::vector<std::string> desktop = {"DISPLAY=", "LANG=en_US.UTF-8", "XDG_CONFIG_HOME=" + home + "/config",
                                              "DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    o.environment.insert(o.environment.end(), desktop.begin(), desktop.end());
    return o;
  }
  void startNotifications() {
    notifications = std::make_unique<host::Child>(NOTIFICATION_RECORDER, std::vector<std::string>{}, dictateOptions());
    ASSERT_EQ(notifications->readLine(30s), "ready");
    told = std::make_unique<Lines>(Lines{*notifications, {}});
  }
  void type(const std::string& line) {
    keyboard->send(line);
    EXPECT_EQ(keyboard->readLine(), R"({"ok":")" + line + R"("})");
  }
  // A GTK entry on Wayland, or on XWayland when given its display.
  std::unique_ptr<host::Child> startEntry(const std::string& title, const std::string& xDisplay = "") {
    std::vector<std::string> env = {"NO_AT_BRIDGE=1", "GDK_BACKEND=" + std::string(xDisplay.empty() ? "wayland" : "x11")};
    if (!xDisplay.empty()) env.push_back("DISPLAY=" + xDisplay);
    auto entry = std::make_unique<host::Child>("/usr/bin/python3", std::vector<std::string>{entryCopy->path(), title},
                                               sessionOptions(env));
    EXPECT_EQ(entry->readLine(60s), R"({"focus": true})") << entry->errors();
    return entry;
  }
  void startDictate() {
    dictate = std::make_unique<host::Child>(
        DICTATE, std::vector<std::string>{"--verbose", "--helpers", home + "/helpers", "--model", "pocketsphinx"}, dictateOptions());
    out = std::make_unique<Lines>(Lines{*dictate, {}});
    ASSERT_TRUE(out->waitFor(R"(input -> {"type":"ready"})")) << out->all() << dictate->errors();
  }
  void setClipboard(const std::string& text) {
    host::Child copy("/usr/bin/wl-copy", {text}, sessionOptions());
    EXPECT_EQ(copy.wait(10s), 0);
    const auto limit = Clock::now() + 30s;
    while (clipboard() != text) ASSERT_LT(Clock::now(), limit) << "the clipboard never served " << text;
  }
  std::string clipboard() {
    host::Child paste("/usr/bin/wl-paste", {"-n"}, sessionOptions());
    const std::string text = paste.readAll(10s);
    paste.wait(10s);
    return text;
  }
  // Holds left Alt until speech-helper is ready, says the words, and lets go once they are recognised.
  void dictateTheWords() {
    type("press Alt_L");
    ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"ready")")) << out->all() << dictate->errors();
    sound->play(host::goForwardRecording() + host::silence(1.0));
    ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"text","text":")" + words)) << out->all();
    type("release Alt_L");
  }
  // Waits until sway has given the window titled `title` the focus (an X
  // program's output can come before its window is even mapped).
  bool waitForFocus(const std::string& title) {
    for (const auto limit = Clock::now() + 30s; Clock::now() < limit;) {
      const auto tree = json::parse(sway->message("", "get_tree"), nullptr, false);
      const json* focused = tree.is_object() ? common::focusedNode(tree) : nullptr;
      if (focused && focused->value("name", "") == title) return true;
    }
    return false;
  }
  // The colour of one pixel of the screen, as grim takes it ("202020"); empty when it cannot.
  std::string pixel(int x, int y) {
    host::Child grim("/usr/bin/grim", {"-t", "ppm", "-g", std::to_string(x) + "," + std::to_string(y) + " 1x1", "-"},
                     sessionOptions());
    const std::string ppm = grim.readAll(10s);
    grim.wait(10s);
    if (ppm.size() < 3) return "";
    char hex[7];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", static_cast<unsigned char>(ppm[ppm.size() - 3]),
                  static_cast<unsigned char>(ppm[ppm.size() - 2]), static_cast<unsigned char>(ppm[ppm.size() - 1]));
    return hex;
  }
  // Whether the feedback window's face is (or is not) at the bottom of the
  // screen, as it is waited for: the compositor shows it a frame later.
  bool feedbackShown(bool shown) {
    for (const auto limit = Clock::now() + 30s; Clock::now() < limit;)
      if ((pixel(640, 609) == "202020") == shown) return true;
    return false;
  }
  static void expectText(host::Child& entry, const std::string& text) {
    std::optional<std::string> last;
    while ((last = entry.readLine(30s)) && *last != R"({"text": ")" + text + R"("})") {
    }
    EXPECT_TRUE(last) << "the entry never showed " << text;
  }

  host::SessionBus bus;
  std::unique_ptr<SwaySession> sway;
  std::unique_ptr<host::SoundServer> sound;
  std::unique_ptr<ReachableCopy> keyboardCopy, entryCopy;
  std::unique_ptr<host::Child> keyboard, dictate, notifications;
  std::unique_ptr<Lines> out, told;
  std::string home;
};

// The whole dictation: the words typed into the entry through the
// clipboard, and the user's clipboard given back once the entry fetched them.
TEST_F(DictateOnSway, TheWordsAreTypedAndTheClipboardComesBack) {
  setClipboard("what the user had copied");
  auto entry = startEntry("notes");
  startDictate();
  dictateTheWords();
  expectText(*entry, words);
  ASSERT_TRUE(out->waitFor("gave the clipboard back")) << out->all();
  EXPECT_EQ(clipboard(), "what the user had copied");
  // A second paste of the user's text in the entry brings the user's text, not the words.
  type("press Control_L");
  type("tap v");
  type("release Control_L");
  expectText(*entry, words + "what the user had copied");
  // dictate ends: its keeper goes on serving the user's copy, until the next one.
  ::kill(dictate->pid(), SIGTERM);
  EXPECT_TRUE(out->waitFor("the clipboard is kept after dictate")) << out->all();
  EXPECT_EQ(dictate->wait(30s), 0);
  EXPECT_EQ(clipboard(), "what the user had copied");
  std::string runtime;  // the session's own directory tells its keeper from another session's
  for (const std::string& variable : sessionOptions().environment)
    if (variable.rfind("XDG_RUNTIME_DIR=", 0) == 0) runtime = variable;
  const std::vector<pid_t> keepers = keepersWith(runtime);
  ASSERT_EQ(keepers.size(), 1u);
  setClipboard("a later copy");
  EXPECT_TRUE(endsWithin(keepers[0], 30s)) << "the keeper ends once the clipboard is another's";
}

// Today's desktops serve PulseAudio's clients through PipeWire: the same
// dictation with the speech helper on pipewire-pulse.
struct DictateOnSwayWithPipeWire : DictateOnSway {
  host::SoundServer::Kind soundServer() const override { return host::SoundServer::Kind::pipeWire; }
};

TEST_F(DictateOnSwayWithPipeWire, TheWordsAreTypedWithTheSoundFromPipeWire) {
  setClipboard("copied");
  auto entry = startEntry("notes");
  startDictate();
  dictateTheWords();
  expectText(*entry, words);
  ASSERT_TRUE(out->waitFor("gave the clipboard back")) << out->all();
  EXPECT_EQ(clipboard(), "copied");
}

TEST_F(DictateOnSway, EscapeWhileListeningTypesNothingAndLeavesTheClipboard) {
  setClipboard("kept");
  auto entry = startEntry("notes");
  startDictate();
  EXPECT_TRUE(feedbackShown(false)) << "no feedback window before the dictation";
  type("press Alt_L");
  ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"ready")")) << out->all();
  EXPECT_TRUE(feedbackShown(true)) << "the feedback window, above the entry, while dictate listens";
  sound->play(host::goForwardRecording());
  type("tap Escape");
  ASSERT_TRUE(out->waitFor(R"(input -> {"type":"cancel"})")) << out->all();
  type("release Alt_L");
  ASSERT_TRUE(out->waitFor(R"(-> input {"type":"complete"})")) << out->all();
  EXPECT_TRUE(feedbackShown(false)) << "and gone when the dictation ends";
  type("tap x");  // what the entry gets next is what was typed after the dictation
  EXPECT_EQ(entry->readLine(30s), R"({"text": "x"})");
  EXPECT_EQ(clipboard(), "kept");
}

TEST_F(DictateOnSway, AnotherApplicationInFrontAtThePasteGetsNothingAndTheUserIsTold) {
  startNotifications();
  auto notes = startEntry("notes");
  startDictate();
  type("press Alt_L");
  ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"ready")")) << out->all();
  sound->play(host::goForwardRecording() + host::silence(1.0));
  ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"text","text":")" + words)) << out->all();
  auto other = startEntry("other");  // sway gives a new window the focus
  type("release Alt_L");
  EXPECT_TRUE(told->waitFor(
      "You switched windows before the words could be typed: they are on the clipboard, paste them yourself."));
  type("tap x");
  EXPECT_EQ(other->readLine(30s), R"({"text": "x"})") << "nothing was pasted into the other window";
  EXPECT_EQ(notes->readLine(0ms), std::nullopt) << "nor into the first";
  EXPECT_EQ(clipboard(), words);
  EXPECT_EQ(notifications->readLine(0ms), std::nullopt) << "one notification, no more";
}

// The check names what the Wayland session has and lacks, one line each,
// and no X display is asked for where dictate takes the Wayland desktop.
TEST_F(DictateOnSway, TheCheckOnACompleteAndAnIncompleteWaylandSession) {
  startNotifications();
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    int status;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"complete", {}, 0,
       {"Wayland display:       wayland-", "data-control:          ok\n", "virtual keyboard:      ok\n",
        "compositor IPC:        sway's (ok)\n", "layer-shell:           ok\n", "input helper:          ok\n",
        "sound server:          ok\n", "speech model:          PocketSphinx, ok for en_US\n", "session bus:           ok\n",
        "notifications:         ok\n", "dictation can work\n"}},
      {"no sway socket", {"SWAYSOCK="}, 1,
       {"compositor IPC:        none (SWAYSOCK is not set: the hotkey needs sway's IPC)\n", "dictation cannot work\n"}},
  };
  for (const Case& c : cases) {
    host::ChildOptions o = dictateOptions();
    for (const std::string& e : c.environment) {  // in place of the session's
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(o.environment, [&](const std::string& kept) { return kept.rfind(name, 0) == 0; });
      o.environment.push_back(e);
    }
    host::Child check(DICTATE, {"--check", "--helpers", home + "/helpers"}, o);
    const std::string report = check.readAll(60s);
    EXPECT_EQ(check.wait(30s), c.status) << c.what << ":\n" << report;
    for (const std::string& line : c.lines) EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
    EXPECT_EQ(report.find("X display"), std::string::npos) << c.what << ": no X display is needed\n" << report;
  }
}

// An X application under XWayland pastes from the X clipboard, which the
// compositor fills from the seat's selection: dictate's words, then the user's.
struct DictateOnSwayWithXWayland : DictateOnSway {
  SwaySession::Options sessionOptionsOfTheCase() const override { return {.xwayland = true, .configLines = ""}; }
};

// In a sway session whose environment lacks SWAYSOCK (an XWayland display
// beside it), dictate says what the check says, not that a program holds
// the hotkey.
TEST_F(DictateOnSwayWithXWayland, WithoutSwaysSocketDictateSaysWhatTheCheckSays) {
  const std::string display = sway->xDisplay();
  ASSERT_NE(display, "") << "XWayland did not start (is the xwayland package installed?)";
  startNotifications();
  host::ChildOptions o = dictateOptions();
  std::erase_if(o.environment, [](const std::string& e) { return e.rfind("SWAYSOCK=", 0) == 0 || e.rfind("DISPLAY=", 0) == 0; });
  o.environment.insert(o.environment.end(), {"SWAYSOCK=", "DISPLAY=" + display});
  host::Child lone(DICTATE, {"--helpers", home + "/helpers", "--model", "pocketsphinx"}, o);
  EXPECT_EQ(lone.wait(30s), 2);
  EXPECT_TRUE(told->waitFor("Dictation cannot watch the hotkey: SWAYSOCK is not set, and the hotkey needs sway's IPC (see dictate --check)."))
      << lone.errors();
}

TEST_F(DictateOnSwayWithXWayland, TheWordsAreTypedIntoAnXWaylandWindow) {
  const std::string display = sway->xDisplay();
  ASSERT_NE(display, "") << "XWayland did not start (is the xwayland package installed?)";
  setClipboard("copied before");
  auto entry = startEntry("x-notes", display);
  startDictate();
  dictateTheWords();
  expectText(*entry, words);
  ASSERT_TRUE(out->waitFor("gave the clipboard back")) << out->all();
  EXPECT_EQ(clipboard(), "copied before");
}

// xterm under XWayland pastes the PRIMARY selection on Shift+Insert: the
// words go on the seat's primary selection too, which the compositor hands
// to XWayland, and what the program in the terminal receives is read back.
TEST_F(DictateOnSwayWithXWayland, TheWordsReachXtermThroughThePrimarySelection) {
  const std::string display = sway->xDisplay();
  ASSERT_NE(display, "") << "XWayland did not start (is the xwayland package installed?)";
  setClipboard("what the user had copied");
  startDictate();
  const std::string received = sway->scratch() + "/received";
  FifoText fifo(received);
  ASSERT_GE(fifo.fd, 0);
  host::Child terminal("/usr/bin/xterm",
                       {"-T", "xterm", "-e", "sh", "-c", "exec > " + received + "; stty -icanon -echo; printf '>'; exec cat"},
                       sessionOptions({"DISPLAY=" + display}));
  ASSERT_TRUE(fifo.readUntil(">")) << "the terminal never started its program";
  ASSERT_TRUE(waitForFocus("xterm"));
  dictateTheWords();
  ASSERT_TRUE(out->waitFor(R"(insert-result","request)")) << out->all();
  EXPECT_NE(out->all().find(R"("keystroke":"shift-insert")"), std::string::npos) << out->all();
  EXPECT_TRUE(fifo.readUntil(words)) << fifo.got;
  EXPECT_EQ(fifo.got, ">" + words);
  EXPECT_TRUE(out->waitFor("gave the clipboard back")) << out->all();
  EXPECT_EQ(clipboard(), "what the user had copied");
  ::kill(terminal.pid(), SIGTERM);
  terminal.wait(30s);
}

// dictate's Wayland clipboard alone, in the test's own process, against a
// private sway, with wl-copy and wl-paste as the other programs.
class WaylandClipboardOnSway : public ::testing::Test {
 protected:
  void SetUp() override {
    sway = std::make_unique<SwaySession>();
    ASSERT_EQ(sway->failure(), "");
    for (const std::string& variable : sway->environment()) {
      const auto equals = variable.find('=');
      ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    }
  }
  void own(const std::string& text) {
    host::Child copy("/usr/bin/wl-copy", {text}, sessionChild(*sway));
    EXPECT_EQ(copy.wait(10s), 0);  // it forks to serve the selection
  }
  // What wl-paste gets while `clipboard` serves (at virtual time `at`).
  std::string paste(dictate::WaylandClipboard& clipboard, double at) {
    host::Child reader("/usr/bin/wl-paste", {"-n"}, sessionChild(*sway));
    return readWhileServing(reader, clipboard, at);
  }
  std::unique_ptr<SwaySession> sway;
};

// A clipboard manager that serves every new selection again itself
// (clipman, as wl-copy here) takes the selection with the words while the
// paste is under way: the user's clipboard still comes back over that
// echo; a copy of anything else is the user's and stays.
TEST_F(WaylandClipboardOnSway, AClipboardManagersEchoOfTheWordsGivesWayToTheUsersCopy) {
  const std::pair<const char*, const char*> cases[] = {{"the words", "before"}, {"another copy", "another copy"}};
  for (const auto& [copied, after] : cases) {
    SCOPED_TRACE(copied);
    own("before");
    dictate::WaylandClipboard clipboard;
    ASSERT_TRUE(clipboard.ok());
    const auto until = [&](const std::string& text) {
      for (const auto limit = Clock::now() + 30s; Clock::now() < limit && clipboard.read(5).value_or("") != text;) {
        pollfd p{clipboard.fd(), POLLIN, 0};
        ::poll(&p, 1, 100);
        clipboard.handleEvents(0);
      }
    };
    until("before");
    clipboard.take("the words");
    own(copied);
    until(copied);  // dictate's source cancelled by the other program's
    clipboard.pasted(10, 0);
    EXPECT_EQ(clipboard.tick(13.1), std::string(copied) == "the words" ? dictate::Selection::Outcome::givenBack
                                                                        : dictate::Selection::Outcome::none);
    EXPECT_EQ(paste(clipboard, 14), after);
  }
}

// A fetch of nothing but the password-manager hint (a clipboard manager
// deciding whether to keep the words) is no paste: with nothing else
// fetched by the deadline the words stay, and the caller is told.
TEST_F(WaylandClipboardOnSway, AFetchOfTheHintAloneIsNoPaste) {
  own("before");
  dictate::WaylandClipboard clipboard;
  ASSERT_TRUE(clipboard.ok());
  clipboard.take("the words");
  clipboard.pasted(10, 0);
  host::Child hint("/usr/bin/wl-paste", {"-n", "-t", "x-kde-passwordManagerHint"}, sessionChild(*sway));
  EXPECT_EQ(readWhileServing(hint, clipboard, 10.1), "secret");
  EXPECT_EQ(clipboard.tick(13), dictate::Selection::Outcome::notFetched);
  EXPECT_EQ(paste(clipboard, 14), "the words");
}

// The next dictation before the last one's give-back: what comes back is
// the user's copy, not the first dictation's words.
TEST_F(WaylandClipboardOnSway, ASecondDictationBeforeTheGiveBackGivesBackTheUsersCopy) {
  own("before");
  dictate::WaylandClipboard clipboard;
  ASSERT_TRUE(clipboard.ok());
  // The copy announced to dictate's connection before the first take.
  for (const auto until = Clock::now() + 30s; Clock::now() < until && clipboard.read(5).value_or("") != "before";) {
    pollfd p{clipboard.fd(), POLLIN, 0};
    ::poll(&p, 1, 100);
    clipboard.handleEvents(0);
  }
  clipboard.take("one");
  clipboard.pasted(10, 0);
  EXPECT_EQ(paste(clipboard, 10.1), "one");
  clipboard.take("two");
  clipboard.pasted(10.2, 0);
  EXPECT_EQ(paste(clipboard, 10.3), "two");
  EXPECT_EQ(clipboard.tick(10.6), dictate::Selection::Outcome::givenBack);
  EXPECT_EQ(paste(clipboard, 11), "before");
}

}  // namespace
}  // namespace testing_support
