#pragma once
// The real X11 input-helper under a private X server running Debian's stock
// window manager, with a test application (x11-client) that records every
// key event it receives and what a paste brings it. Keys are typed with
// xdotool on the server's keyboard display: through XTest on a plain Xvfb,
// or on the outer server of a nested desktop, where they reach the desktop
// from a keyboard that is not the helper's own XTest device. Each test
// starts its own servers and ends them. Key repeat is off unless the case
// is about holding keys.

#include "app_lines.h"
#include "process_fixture.h"
#include "x_server.h"


namespace testing_support {

const std::string program = INPUT_HELPER_X11;
const std::string client = X11_CLIENT;

struct X11Input : ::testing::Test {
  std::unique_ptr<host::XServer> x;
  std::unique_ptr<host::Child> app, helper;

  virtual host::XServer::Desktop desktop() const { return {.windowManager = true, .repeatDelayMs = 0}; }
  void SetUp() override {
    x = std::make_unique<host::XServer>(desktop());
    ASSERT_EQ(x->failure(), "");
  }
  host::ChildOptions options() const {
    host::ChildOptions o;
    o.controlSocket = false;
    o.environment = {"DISPLAY=" + x->display()};
    return o;
  }
  std::unique_ptr<host::Child> startApp(int windows = 1, std::vector<std::string> flags = {}) {
    flags.insert(flags.begin(), std::to_string(windows));
    auto child = std::make_unique<host::Child>(client, flags, options());
    EXPECT_EQ(child->readLine(), R"({"ready":true})");
    return child;
  }
  void startHelper(const std::string& binding = "left-alt") {
    helper = std::make_unique<host::Child>(program, std::vector<std::string>{binding, "0"}, options());
    ASSERT_EQ(helper->readLine(), R"({"type":"ready"})");
  }
  // A command, then a rejected insert whose answer shows it has been carried
  // out (commands are carried out in order): keys typed after it see its effect.
  void command(const std::string& line) {
    helper->send(line);
    helper->send(R"({"type":"insert","request":-1})");
    ASSERT_EQ(helper->readLine(), R"({"type":"insert-result","request":-1,"ok":false,"reason":"session-changed"})");
  }
  // Types on the desktop's keyboard.
  void xdotool(std::vector<std::string> args) {
    host::ChildOptions o = options();
    o.environment = {"DISPLAY=" + x->keyboardDisplay()};
    host::Child tool("/usr/bin/xdotool", args, o);
    EXPECT_EQ(tool.wait(5s), 0) << args[0];
  }
  AppLines appLines;
  // Every key event the application received up to a typed "z", which is
  // typed to know that everything before it has arrived; with the state of
  // the keyboard's modifiers at each ("a down 8") when asked.
  std::vector<std::string> appKeys(bool withState = false) {
    xdotool({"key", "z"});
    return appLines.keysUntilZ(*app, withState);
  }
  // The application's next line that has `key`, the lines before it kept for later.
  std::optional<json> appAnswer(const std::string& key) { return appLines.answer(*app, key); }
  // The keys the server's XTest keyboard holds down, as the application asks it.
  std::string xtestHeld() {
    app->send("xtest-held");
    const auto answer = appAnswer("xtestHeld");
    return answer ? (*answer)["xtestHeld"].dump() : "no answer";
  }
  std::string downLine(int handle) const {
    return R"({"type":"down","handle":")" + std::to_string(handle) + R"(","process":)" + std::to_string(app->pid()) + "}";
  }
  // The end of input ends the helper, with nothing on standard error.
  void stopHelper() { endAtItsInput(helper); }
  void TearDown() override {
    if (helper) stopHelper();
  }
};

struct X11Paste : X11Input {
  void press(int handle = 1) {
    xdotool({"key", "Alt_L"});
    ASSERT_EQ(helper->readLine(), downLine(handle));
    ASSERT_EQ(helper->readLine(), R"({"type":"up"})");
  }
  void clipboard(const std::string& text) {
    host::ChildOptions o = options();
    o.inputFd = -1;
    host::Child xclip("/usr/bin/xclip", {"-selection", "clipboard", "-i"}, o);
    xclip.sendRaw(text);
    xclip.closeInput();
    EXPECT_EQ(xclip.wait(5s), 0);  // it forks to keep serving the selection
    // Its child may not own the selection yet: read it back until it does.
    const auto limit = Clock::now() + 30s;
    for (;;) {
      host::Child reader("/usr/bin/xclip", {"-selection", "clipboard", "-o"}, options());
      const std::string served = reader.readAll();
      reader.wait();
      if (served == text) break;
      ASSERT_LT(Clock::now(), limit) << "the clipboard never served \"" << text << "\"";
    }
  }
  void insert(int request) {
    helper->send(json({{"type", "insert"}, {"request", request}, {"process", app->pid()}, {"handle", "1"}}).dump());
  }
  // What the application's next paste brought it.
  std::optional<std::string> pastedText() {
    const auto answer = appAnswer("pasted");
    if (!answer) {
      for (const json& event : appLines.backlog) ADD_FAILURE() << "the application received " << event.dump() << " and no paste";
      return std::nullopt;
    }
    return (*answer)["pasted"].get<std::string>();
  }
  // The desktop's layout; a nested desktop's keyboard gets it too, as a
  // user's keyboard and desktop agree (Xephyr keeps its modifiers in step
  // with the outer server's, key by key).
  void setLayout(const std::vector<std::string>& args) {
    for (const std::string& display : {x->display(), x->keyboardDisplay()}) {
      host::ChildOptions o = options();
      o.environment = {"DISPLAY=" + display};
      host::Child tool("/usr/bin/setxkbmap", args, o);
      EXPECT_EQ(tool.wait(10s), 0) << "setxkbmap";
      if (display == x->keyboardDisplay()) break;
    }
  }
};

}  // namespace testing_support
