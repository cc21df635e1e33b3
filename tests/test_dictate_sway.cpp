// dictate in a sway session, as a user runs it: a private headless sway, a
// PulseAudio server whose microphone plays a recording, a GTK entry on
// Wayland as the application dictated into, and wl-keyboard as the user's
// keyboard. dictate takes the Wayland desktop by itself (WAYLAND_DISPLAY
// set, data-control offered); each step waits for the line that shows the
// step before it has happened (dictate --verbose writes every line it exchanges).

#include "child_lines.h"
#include "sound_server.h"
#include "sway_input_fixture.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

const std::string words = "go forward ten meters";

class DictateOnSway : public ::testing::Test {
 protected:
  void SetUp() override {
    sway = std::make_unique<SwaySession>();
    ASSERT_EQ(sway->failure(), "");
    sound = std::make_unique<host::SoundServer>(host::SoundServer::Source::pipe);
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
  // dictate and its helpers, with the sound server; no session bus (told sentences show in its output).
  host::ChildOptions dictateOptions() const {
    host::ChildOptions o;
    o.controlSocket = false;
    o.environment = sway->environment();
    const auto s = sound->environment();
    o.environment.insert(o.environment.end(), s.begin(), s.end());
    const std::vector<std::string> desktop = {"DISPLAY=", "LANG=en_US.UTF-8", "XDG_CONFIG_HOME=" + home + "/config",
                                              "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus"};
    o.environment.insert(o.environment.end(), desktop.begin(), desktop.end());
    return o;
  }
  void type(const std::string& line) {
    keyboard->send(line);
    EXPECT_EQ(keyboard->readLine(), R"({"ok":")" + line + R"("})");
  }
  std::unique_ptr<host::Child> startEntry(const std::string& title) {
    auto entry = std::make_unique<host::Child>("/usr/bin/python3", std::vector<std::string>{entryCopy->path(), title},
                                               sessionOptions({"NO_AT_BRIDGE=1", "GDK_BACKEND=wayland"}));
    EXPECT_EQ(entry->readLine(60s), R"({"focus": true})") << entry->errors();
    return entry;
  }
  void startDictate() {
    dictate = std::make_unique<host::Child>(DICTATE, std::vector<std::string>{"--verbose", "--helpers", home + "/helpers"},
                                            dictateOptions());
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
    ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"ready")")) << out->all();
    sound->play(host::goForwardRecording() + host::silence(1.0));
    ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"text","text":")" + words)) << out->all();
    type("release Alt_L");
  }
  static void expectText(host::Child& entry, const std::string& text) {
    std::optional<std::string> last;
    while ((last = entry.readLine(30s)) && *last != R"({"text": ")" + text + R"("})") {
    }
    EXPECT_TRUE(last) << "the entry never showed " << text;
  }

  std::unique_ptr<SwaySession> sway;
  std::unique_ptr<host::SoundServer> sound;
  std::unique_ptr<ReachableCopy> keyboardCopy, entryCopy;
  std::unique_ptr<host::Child> keyboard, dictate;
  std::unique_ptr<Lines> out;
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
}

}  // namespace
}  // namespace testing_support
