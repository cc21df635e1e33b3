#pragma once
// The real input-helper on a private headless sway, with a GTK entry as the
// application and wl-keyboard, a virtual keyboard of the tests' own, as the
// user's keyboard (never the helper's). The programs run as the session's
// user, from copies that user can reach. Each test starts its own session.

#include "app_lines.h"
#include "process_fixture.h"
#include "sway_session.h"


namespace testing_support {

// A program of the session's user, with the session's environment only: no
// X display unless `extra` names one.
inline host::ChildOptions sessionChild(const SwaySession& sway, const std::vector<std::string>& extra = {}) {
  host::ChildOptions o;
  o.controlSocket = false;
  o.runAsUser = sway.user();
  o.environment = sway.environment();
  if (sway.user()) {
    const auto sanitizers = sanitizerOptionsForAnotherUser();
    o.environment.insert(o.environment.end(), sanitizers.begin(), sanitizers.end());
  }
  const bool display = std::any_of(extra.begin(), extra.end(), [](const std::string& e) { return e.rfind("DISPLAY=", 0) == 0; });
  if (!display) o.environment.push_back("DISPLAY=");
  o.environment.insert(o.environment.end(), extra.begin(), extra.end());
  return o;
}

struct SwayInput : ::testing::Test {
  std::unique_ptr<SwaySession> sway;
  std::unique_ptr<ReachableCopy> helperCopy, keyboardCopy, entryCopy;
  std::unique_ptr<host::Child> app, keyboard, helper;

  virtual SwaySession::Options sessionOptions() const { return {}; }
  // The user's keyboard's environment (XKB_DEFAULT_LAYOUT=de: a German keyboard).
  virtual std::vector<std::string> keyboardEnvironment() const { return {}; }
  void SetUp() override {
    sway = std::make_unique<SwaySession>(sessionOptions());
    ASSERT_EQ(sway->failure(), "");
    helperCopy = std::make_unique<ReachableCopy>(INPUT_HELPER);
    keyboardCopy = std::make_unique<ReachableCopy>(WL_KEYBOARD);
    entryCopy = std::make_unique<ReachableCopy>(GTK_ENTRY);
    ASSERT_TRUE(helperCopy->ok() && keyboardCopy->ok() && entryCopy->ok());
    keyboard = std::make_unique<host::Child>(keyboardCopy->path(), std::vector<std::string>{}, options(keyboardEnvironment()));
    ASSERT_EQ(keyboard->readLine(10s), R"({"ready":true})");
  }
  host::ChildOptions options(std::vector<std::string> extra = {}) const { return sessionChild(*sway, extra); }
  // A GTK entry window, on Wayland or (with an X display) on XWayland, once it has the focus.
  std::unique_ptr<host::Child> startApp(const std::string& title = "entry", const std::string& xDisplay = "") {
    std::vector<std::string> env = {"NO_AT_BRIDGE=1", "GDK_BACKEND=" + std::string(xDisplay.empty() ? "wayland" : "x11")};
    if (!xDisplay.empty()) env.push_back("DISPLAY=" + xDisplay);
    auto child = std::make_unique<host::Child>("/usr/bin/python3", std::vector<std::string>{entryCopy->path(), title, "--keys"},
                                               options(env));
    std::optional<std::string> line;
    while ((line = child->readLine(30s)) && line->find(R"("focus": true)") == std::string::npos) {
    }
    EXPECT_TRUE(line.has_value()) << "the entry never had the focus: " << child->errors();
    return child;
  }
  void startHelper(const std::string& binding = "f8") {
    helper = std::make_unique<host::Child>(helperCopy->path(), std::vector<std::string>{binding, "0"}, options());
    ASSERT_EQ(helper->readLine(10s), R"({"type":"ready"})");
  }
  // A key on the user's keyboard ("press F8", "tap a"), once sway has had it.
  void type(const std::string& line) {
    keyboard->send(line);
    EXPECT_EQ(keyboard->readLine(), R"({"ok":")" + line + R"("})");
  }
  void type(std::initializer_list<std::string> lines) {
    for (const auto& l : lines) type(l);
  }
  // F8 pressed and released: the dictation `handle` in the application in front (`pid`: not the entry).
  void tapHotkey(int handle, pid_t pid = 0) {
    type({"press F8", "release F8"});
    EXPECT_EQ(helper->readLine(), downLine(handle, pid));
    EXPECT_EQ(helper->readLine(), R"({"type":"up"})");
  }
  // F8 held and `key` tapped: the dictation `handle` begins, and the chord cancels it (F8 still held).
  void chordWith(const std::string& key, int handle) {
    type("press F8");
    EXPECT_EQ(helper->readLine(), downLine(handle));
    type("tap " + key);
    EXPECT_EQ(helper->readLine(), R"({"type":"cancel"})");
    EXPECT_EQ(helper->readLine(), R"({"type":"up"})");
  }
  // A command, then a rejected insert whose answer shows it has been carried out.
  void command(const std::string& line) {
    helper->send(line);
    helper->send(R"({"type":"insert","request":-1})");
    ASSERT_EQ(helper->readLine(), R"({"type":"insert-result","request":-1,"ok":false,"reason":"session-changed"})");
  }
  AppLines appLines;
  // Every key event the application received up to a typed "z", with GDK's
  // modifier state at each when asked ("a down 8").
  std::vector<std::string> appKeys(bool withState = false) {
    type("tap z");
    return appLines.keysUntilZ(*app, withState);
  }
  // The entry's text after its next change; the lines before it are kept for later.
  std::optional<std::string> appText() {
    const auto answer = appLines.answer(*app, "text");
    if (!answer) return std::nullopt;
    return (*answer)["text"].get<std::string>();
  }
  std::string downLine(int handle, pid_t pid = 0) const {
    return R"({"type":"down","handle":")" + std::to_string(handle) + R"(","process":)" +
           std::to_string(pid ? pid : app->pid()) + "}";
  }
  // The clipboard set through data-control, as a clipboard manager would.
  void clipboard(const std::string& text) {
    host::Child copy("/usr/bin/wl-copy", {text}, options());
    EXPECT_EQ(copy.wait(10s), 0);  // it forks to keep serving the selection
    const auto limit = Clock::now() + 30s;
    for (;;) {
      host::Child paste("/usr/bin/wl-paste", {"-n"}, options());
      const std::string served = paste.readAll();
      paste.wait();
      if (served == text) break;
      ASSERT_LT(Clock::now(), limit) << "the clipboard never served \"" << text << "\"";
    }
  }
  void insert(int request, int handle, pid_t pid = 0) {
    helper->send(json({{"type", "insert"}, {"request", request}, {"process", pid ? pid : app->pid()}, {"handle", std::to_string(handle)}})
                     .dump());
  }
  std::string okLine(int request) const {
    return R"({"type":"insert-result","request":)" + std::to_string(request) + R"(,"ok":true})";
  }
  // The end of input ends the helper, with nothing on standard error.
  void stopHelper() { endAtItsInput(helper); }
  void TearDown() override {
    if (helper) stopHelper();
  }
};

}  // namespace testing_support
