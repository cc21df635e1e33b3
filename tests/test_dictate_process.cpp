// dictate on a private desktop, as a user runs it: Xvfb with openbox and key
// repeat, a PulseAudio server whose microphone plays a recording, a session
// bus with a notification service that records what it is asked to show,
// and a GTK entry as the application dictated into. The hotkey is held and
// released through XTest; each step waits for the line that shows the step
// before it has happened (dictate --verbose writes every line it exchanges).

#include "asr/model_cache.h"
#include "child_lines.h"
#include "damaged_model.h"
#include "keepers.h"
#include "process_fixture.h"
#include "session_bus.h"
#include "sound_server.h"
#include "x_server.h"
#include "xclip_owner.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <deque>
#include <poll.h>
#include <fstream>
#include <sys/stat.h>
#include <fcntl.h>
#include <pwd.h>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

const std::string words = "go forward ten meters";
const std::string usageText =
    "usage: dictate [--hotkey left-alt|f8] [--language ll_RR] [--model NAME] [--helpers DIR] [--verbose]\n"
    "       dictate --check\n"
    "       dictate --download-model [NAME]\n"
    "       dictate --help\n";

class Dictate : public ::testing::Test {
 protected:
  virtual host::SoundServer::Source source() const { return host::SoundServer::Source::pipe; }
  void SetUp() override {
    // Nested, so that the user's keys come from a keyboard of the desktop's,
    // not from the XTest device the input helper pastes with.
    x = std::make_unique<host::XServer>(
        host::XServer::Desktop{.windowManager = true, .repeatDelayMs = 300, .repeatRate = 30, .nested = true});
    ASSERT_EQ(x->failure(), "");
    sound = std::make_unique<host::SoundServer>(source());
    ASSERT_EQ(sound->failure(), "");
    ASSERT_EQ(bus.failure(), "");
    home = dictateHome("dictate-test-", INPUT_HELPER, SPEECH_HELPER);
  }
  void TearDown() override {
    dictate.reset();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  host::ChildOptions options(bool withBus = true) const {
    host::ChildOptions o;
    o.controlSocket = false;
    o.environment = sound->environment();
    const std::vector<std::string> desktop = {
        "DISPLAY=" + x->display(), "LANG=en_US.UTF-8", "XDG_CONFIG_HOME=" + home + "/config", "NO_AT_BRIDGE=1",
        "GTK_A11Y=none", "DBUS_SESSION_BUS_ADDRESS=" + (withBus ? bus.address() : "unix:path=" + home + "/no-bus")};
    o.environment.insert(o.environment.end(), desktop.begin(), desktop.end());
    return o;
  }
  void startNotifications(std::vector<std::string> args = {}) {
    notifications = std::make_unique<host::Child>(NOTIFICATION_RECORDER, args, options());
    ASSERT_EQ(notifications->readLine(30s), "ready");
    told = std::make_unique<Lines>(Lines{*notifications, {}});
  }
  // PocketSphinx unless a case says otherwise: the words of these cases are its.
  void startDictate(std::vector<std::string> args = {}, bool withBus = true, bool pocketsphinx = true) {
    args.insert(args.begin(), {"--verbose", "--helpers", home + "/helpers"});
    if (pocketsphinx) args.insert(args.end(), {"--model", "pocketsphinx"});
    dictate = std::make_unique<host::Child>(DICTATE, args, options(withBus));
    out = std::make_unique<Lines>(Lines{*dictate, {}});
    ASSERT_TRUE(out->waitFor(R"(input -> {"type":"ready"})")) << out->all() << dictate->errors();
  }
  // A GTK entry, in front with the keyboard focus.
  std::unique_ptr<host::Child> startEntry(const std::string& title) {
    auto entry = std::make_unique<host::Child>("/usr/bin/python3", std::vector<std::string>{GTK_ENTRY, title}, options());
    EXPECT_EQ(entry->readLine(60s), R"({"focus": true})") << entry->errors();
    return entry;
  }
  // Types on the desktop's keyboard.
  void xdotool(const std::vector<std::string>& args) {
    host::ChildOptions o = options();
    for (std::string& variable : o.environment)
      if (variable.rfind("DISPLAY=", 0) == 0) variable = "DISPLAY=" + x->keyboardDisplay();
    host::Child tool("/usr/bin/xdotool", args, o);
    EXPECT_EQ(tool.wait(10s), 0) << args[0];
  }
  // The keys the input helper's XTest keyboard still holds, as a client of
  // the desktop asks the server ("[]": none).
  std::string heldByTheHelper() {
    host::Child asker(X11_CLIENT, {"0"}, options());
    if (asker.readLine(30s) != R"({"ready":true})") return "no client";
    asker.send("xtest-held");
    const std::string answer = asker.readLine(10s).value_or("no answer");
    asker.closeInput();
    asker.wait(10s);
    return answer;
  }
  std::string clipboard() {
    host::Child xclip("/usr/bin/xclip", {"-o", "-selection", "clipboard"}, options());
    const std::string text = xclip.readAll(10s);
    xclip.wait(10s);
    return text;
  }
  void setClipboard(const std::string& text) { ASSERT_TRUE(ownWithXclip(x->display(), text, options())); }
  // Holds left Alt until speech-helper is ready, says the words, and lets
  // go once they have been recognised.
  void dictateTheWords() {
    xdotool({"keydown", "Alt_L"});
    ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"ready")")) << out->all();
    sound->play(host::goForwardRecording() + host::silence(1.0));
    ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"text","text":")" + words)) << out->all();
    xdotool({"keyup", "Alt_L"});
  }
  // The entry's text once it has changed to `text`.
  static void expectText(host::Child& entry, const std::string& text) {
    std::optional<std::string> last;
    while ((last = entry.readLine(30s)) && *last != R"({"text": ")" + text + R"("})") {
    }
    EXPECT_TRUE(last) << "the entry never showed " << text;
  }
  // Asks `look` of the X server until it finds what it seeks: again at each
  // event of `mask` on the root window (or after a tenth of a second), for
  // a minute at most. Windows may close as they are looked at.
  template <typename Look>
  auto watchRoot(long mask, Look look) -> decltype(look(nullptr)) {
    Display* display = XOpenDisplay(x->display().c_str());
    if (!display) return {};
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSelectInput(display, DefaultRootWindow(display), mask);
    auto found = look(display);
    const auto deadline = Clock::now() + 60s;
    while (!found && Clock::now() < deadline) {
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      ::poll(&p, 1, 100);
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
      }
      found = look(display);
    }
    XCloseDisplay(display);
    return found;
  }
  // Waits until the window manager's active window is the one with this title.
  bool waitForActiveWindow(const std::string& title) {
    return watchRoot(PropertyChangeMask, [&](Display* display) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      bool same = false;
      if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                             False, AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
          data && count == 1) {
        char* name = nullptr;
        const auto window = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
        if (window != None && XFetchName(display, window, &name) && name) {
          same = title == name;
          XFree(name);
        }
      }
      if (data) XFree(data);
      return same;
    });
  }
  // dictate's feedback window as another client sees it, once it is shown
  // (or hidden) as asked: whether it bypasses the window manager, and how
  // many rectangles take input (none: clicks go through it).
  struct Feedback {
    bool overrideRedirect = false;
    int inputRectangles = -1;
  };
  std::optional<Feedback> waitForFeedback(bool shown) {
    // Maps and unmaps of top-level windows come as the root's substructure.
    return watchRoot(SubstructureNotifyMask, [&](Display* display) -> std::optional<Feedback> {
      std::optional<Feedback> found;
      Window root, parent, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
      for (unsigned n = 0; n < count && !found; ++n) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (!XFetchName(display, children[n], &name) || !name) continue;
        const bool ours = std::string(name) == "dictate";
        XFree(name);
        if (!ours || !XGetWindowAttributes(display, children[n], &attributes)) continue;
        if ((attributes.map_state == IsViewable) != shown) continue;
        int rectangles = 0, ordering = 0;
        XRectangle* input = XShapeGetRectangles(display, children[n], ShapeInput, &rectangles, &ordering);
        if (input) XFree(input);
        found = Feedback{attributes.override_redirect == True, rectangles};
      }
      if (children) XFree(children);
      return found;
    });
  }
  // The pid in dictate's line "started PROGRAM, pid N": the last one read,
  // or the next one to come.
  pid_t startedPid(const std::string& program, bool next) {
    const std::string text = "started " + program + ", pid ";
    const auto line = next ? out->waitFor(text) : out->latest(text);
    return line ? std::stoi(line->substr(line->rfind(' ') + 1)) : -1;
  }

  std::unique_ptr<host::XServer> x;
  std::unique_ptr<host::SoundServer> sound;
  host::SessionBus bus;
  std::string home;
  std::unique_ptr<host::Child> notifications, dictate;
  std::unique_ptr<Lines> told, out;
};

TEST_F(Dictate, AWholeDictationTypesTheWordsGivesTheClipboardBackAndKeepsItAfterwards) {
  startNotifications();
  auto entry = startEntry("notes");
  setClipboard("what the user had copied");
  startDictate();
  dictateTheWords();
  expectText(*entry, words);
  ASSERT_TRUE(out->waitFor(R"(input -> {"type":"insert-result","request":1,"ok":true})")) << out->all();
  ASSERT_TRUE(out->waitFor("gave the clipboard back")) << out->all();
  EXPECT_EQ(clipboard(), "what the user had copied");
  EXPECT_EQ(heldByTheHelper(), R"({"xtestHeld":[]})") << "the paste's keys are all let go";
  EXPECT_EQ(dictate->errors(), "");
  // With no clipboard manager, what the user had copied outlives dictate: a
  // keeper of its own serves it until another program owns the clipboard.
  ::kill(dictate->pid(), SIGTERM);
  EXPECT_TRUE(out->waitFor("the clipboard is kept after dictate")) << out->all();
  EXPECT_EQ(dictate->wait(30s), 0);
  EXPECT_EQ(clipboard(), "what the user had copied");
  const std::vector<pid_t> keepers = keepersWith("DISPLAY=" + x->display());
  ASSERT_EQ(keepers.size(), 1u);
  setClipboard("a later copy");
  EXPECT_EQ(clipboard(), "a later copy");
  EXPECT_TRUE(endsWithin(keepers[0], 30s)) << "the keeper ends once the clipboard is another's";
}

// The default model (whisper-tiny.en) is not on this computer: the user is
// told once how to get it, and dictation goes on with PocketSphinx.
TEST_F(Dictate, WithoutItsModelDictationUsesPocketSphinxAndSaysSoOnce) {
  startNotifications();
  auto entry = startEntry("notes");
  startDictate({}, true, /*pocketsphinx=*/false);
  dictateTheWords();
  expectText(*entry, words);
  EXPECT_TRUE(told->waitFor("The speech model openai/whisper-tiny.en is not on this computer: dictation uses PocketSphinx until "
                            "you run dictate --download-model."));
  ASSERT_TRUE(out->waitFor(R"(-> input {"type":"complete"})")) << out->all();
  // Once more (whatever words PocketSphinx makes of it this time): nothing more is said.
  xdotool({"keydown", "Alt_L"});
  ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"ready")")) << out->all();
  sound->play(host::goForwardRecording() + host::silence(1.0));
  ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"text","text":")")) << out->all();
  xdotool({"keyup", "Alt_L"});
  ASSERT_TRUE(out->waitFor(R"(input -> {"type":"insert-result","request":2,"ok":true})")) << out->all();
  EXPECT_EQ(notifications->readLine(0ms), std::nullopt) << "said once";
}

// A Whisper model in the Hugging Face cache: the words are its, with its
// capitals and punctuation, typed as they came.
TEST_F(Dictate, AWhisperModelInTheCacheGivesItsWords) {
  const std::string cache = asr::hubCacheRoot(std::getenv);
  if (asr::modelDirectory("openai/whisper-tiny", cache).empty()) GTEST_SKIP() << "openai/whisper-tiny is not in the cache";
  startNotifications();
  auto entry = startEntry("notes");
  dictate = std::make_unique<host::Child>(DICTATE, std::vector<std::string>{"--verbose", "--helpers", home + "/helpers",
                                                                            "--model", "openai/whisper-tiny"},
                                          [&] {
                                            host::ChildOptions o = options();
                                            o.environment.push_back("HF_HUB_CACHE=" + cache);
                                            return o;
                                          }());
  out = std::make_unique<Lines>(Lines{*dictate, {}});
  ASSERT_TRUE(out->waitFor(R"(input -> {"type":"ready"})")) << out->all() << dictate->errors();
  xdotool({"keydown", "Alt_L"});
  ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"ready")")) << out->all();
  sound->play(host::goForwardRecording() + host::silence(1.0));
  ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"partial","text":")")) << out->all();
  sound->waitPlayed();
  xdotool({"keyup", "Alt_L"});
  expectText(*entry, "Go forward 10 meters.");
  EXPECT_EQ(notifications->readLine(0ms), std::nullopt) << "nothing to tell";
}

// A window that never fetches the words (a terminal typing Control+V as a
// byte, an application too busy to answer): the words stay on the
// clipboard, and the user is told which application did not take them.
TEST_F(Dictate, WordsTheWindowNeverFetchedStayOnTheClipboardAndTheUserIsTold) {
  startNotifications();
  host::Child deaf(X11_CLIENT, {"1", "--deaf"}, options());
  ASSERT_EQ(deaf.readLine(30s), R"({"ready":true})");
  setClipboard("what the user had copied");
  startDictate();
  dictateTheWords();
  ASSERT_TRUE(out->waitFor(R"(input -> {"type":"insert-result","request":1,"ok":true})")) << out->all();
  EXPECT_TRUE(told->waitFor("x11-client did not take the words: they are on the clipboard, paste them yourself."));
  EXPECT_EQ(clipboard(), words);
  EXPECT_EQ(out->latest("gave the clipboard back"), std::nullopt);
  EXPECT_EQ(notifications->readLine(0ms), std::nullopt) << "one notification, no more";
}

// Terminals paste on their own keystrokes: the words reach each, read back
// from what the program in it received, and the user's clipboard comes back.
struct Terminal {
  const char* name;                  // also its window's title
  std::vector<std::string> command;  // up to the program it runs
};
void PrintTo(const Terminal& t, std::ostream* os) { *os << t.name; }

struct DictateIntoATerminal : Dictate, ::testing::WithParamInterface<Terminal> {};

TEST_P(DictateIntoATerminal, TheWordsReachIt) {
  const Terminal& t = GetParam();
  startNotifications();
  setClipboard("what the user had copied");
  startDictate();
  // What the program in the terminal receives comes through a FIFO: first a
  // mark that the terminal is set (each character as it comes, nothing
  // echoed), then each character pasted.
  const std::string received = home + "/received";
  FifoText fifo(received);
  ASSERT_GE(fifo.fd, 0);
  std::vector<std::string> args(t.command.begin() + 1, t.command.end());
  args.insert(args.end(), {"sh", "-c", "exec > " + received + "; stty -icanon -echo; printf '>'; exec cat"});
  host::Child terminal(t.command[0], args, options());
  ASSERT_TRUE(fifo.readUntil(">")) << "the terminal never started its program";
  ASSERT_TRUE(waitForActiveWindow(t.name));
  dictateTheWords();
  ASSERT_TRUE(out->waitFor(R"(insert-result","request)")) << out->all() << dictate->errors();
  EXPECT_TRUE(fifo.readUntil(words));
  EXPECT_EQ(fifo.got, ">" + words);
  EXPECT_TRUE(out->waitFor("gave the clipboard back")) << out->all();
  EXPECT_EQ(clipboard(), "what the user had copied");
  EXPECT_EQ(notifications->readLine(0ms), std::nullopt) << "nothing to tell";
  ::kill(terminal.pid(), SIGTERM);
  terminal.wait(30s);
}

INSTANTIATE_TEST_SUITE_P(Terminals, DictateIntoATerminal,
                         ::testing::Values(Terminal{"xterm", {"/usr/bin/xterm", "-T", "xterm", "-e"}},
                                           Terminal{"urxvt", {"/usr/bin/urxvt", "-title", "urxvt", "-e"}},
                                           Terminal{"xfce4-terminal", {"/usr/bin/xfce4-terminal", "--disable-server", "-T",
                                                                       "xfce4-terminal", "-x"}}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

TEST_F(Dictate, EscapeWhileListeningTypesNothingAndLeavesTheClipboard) {
  startNotifications();
  auto entry = startEntry("notes");
  setClipboard("kept");
  startDictate();
  xdotool({"keydown", "Alt_L"});
  ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"ready")")) << out->all();
  const auto feedback = waitForFeedback(/*shown=*/true);
  ASSERT_TRUE(feedback) << "the feedback window shows while dictate listens";
  EXPECT_TRUE(feedback->overrideRedirect) << "the window manager never gives it the focus";
  EXPECT_EQ(feedback->inputRectangles, 0) << "clicks go through it";
  sound->play(host::goForwardRecording());
  xdotool({"key", "Escape"});
  ASSERT_TRUE(out->waitFor(R"(input -> {"type":"cancel"})")) << out->all();
  xdotool({"keyup", "Alt_L"});
  ASSERT_TRUE(out->waitFor(R"(-> input {"type":"complete"})")) << out->all();
  EXPECT_TRUE(waitForFeedback(/*shown=*/false)) << "and is gone when the dictation ends";
  xdotool({"type", "x"});  // what the entry gets next is what was typed after the dictation
  EXPECT_EQ(entry->readLine(30s), R"({"text": "x"})");
  EXPECT_EQ(clipboard(), "kept");
}

TEST_F(Dictate, AnotherApplicationInFrontAtThePasteGetsNothingAndTheUserIsTold) {
  startNotifications();
  auto notes = startEntry("notes");
  startDictate();
  xdotool({"keydown", "Alt_L"});
  ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"ready")")) << out->all();
  sound->play(host::goForwardRecording() + host::silence(1.0));
  ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"text","text":")" + words)) << out->all();
  // A new window comes to the front. The held hotkey's grab keeps GTK from
  // hearing of its focus until the release, so the window manager's word
  // for it is what is waited for.
  auto other = std::make_unique<host::Child>("/usr/bin/python3", std::vector<std::string>{GTK_ENTRY, "other"}, options());
  ASSERT_TRUE(waitForActiveWindow("other"));
  xdotool({"keyup", "Alt_L"});
  EXPECT_TRUE(told->waitFor(
      "You switched windows before the words could be typed: they are on the clipboard, paste them yourself."));
  EXPECT_EQ(other->readLine(60s), R"({"focus": true})");
  xdotool({"type", "x"});
  EXPECT_EQ(other->readLine(30s), R"({"text": "x"})") << "nothing was pasted into the other window";
  EXPECT_EQ(notes->readLine(0ms), std::nullopt) << "nor into the first";
  EXPECT_EQ(clipboard(), words);
  EXPECT_EQ(notifications->readLine(0ms), std::nullopt) << "one notification, no more";
}

struct DictateWithoutMicrophone : Dictate {
  host::SoundServer::Source source() const override { return host::SoundServer::Source::none; }
};

TEST_F(DictateWithoutMicrophone, TheHelpersSentenceIsShownAndTheNextDictationWorksOnceThereIsOne) {
  startNotifications();
  auto entry = startEntry("notes");
  startDictate();
  xdotool({"keydown", "Alt_L"});
  EXPECT_TRUE(told->waitFor("No microphone found. Choose an input in your sound settings."));
  xdotool({"keyup", "Alt_L"});
  ASSERT_TRUE(out->waitFor(R"(-> input {"type":"complete"})")) << out->all();
  ASSERT_TRUE(sound->addPipeSource());
  dictateTheWords();
  expectText(*entry, words);
}

TEST_F(Dictate, AKilledInputHelperIsStartedAgainAndTheNextDictationWorks) {
  auto entry = startEntry("notes");
  startDictate();
  const pid_t first = startedPid("input-helper", false);
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  const pid_t second = startedPid("input-helper", true);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  ASSERT_TRUE(out->waitFor(R"(input -> {"type":"ready"})")) << out->all();
  dictateTheWords();
  expectText(*entry, words);
}

TEST_F(Dictate, TheHotkeyHeldByAnotherProgramIsSaidAndTheStatusIsTwo) {
  Display* other = XOpenDisplay(x->display().c_str());
  ASSERT_TRUE(other);
  XGrabKey(other, XKeysymToKeycode(other, XK_Alt_L), 0, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  host::Child run(DICTATE, {"--helpers", home + "/helpers"}, options(/*withBus=*/false));
  EXPECT_EQ(run.wait(60s), 2);
  EXPECT_EQ(run.errors(),
            "dictate: Dictation cannot watch the hotkey: another program holds left Alt, or this X display "
            "lacks XInput 2 or XTest (see dictate --check).\n");
  XCloseDisplay(other);
}

TEST_F(Dictate, SigtermEndsTheHelpersAndExitsZero) {
  auto entry = startEntry("notes");  // a press needs an application in front
  startDictate();
  const pid_t input = startedPid("input-helper", false);
  xdotool({"keydown", "Alt_L"});
  const pid_t speech = startedPid("speech-helper", true);
  ASSERT_TRUE(out->waitFor(R"(speech -> {"type":"ready")")) << out->all();
  ::kill(dictate->pid(), SIGTERM);
  EXPECT_EQ(dictate->wait(30s), 0);
  EXPECT_NE(::kill(input, 0), 0) << "input-helper ended with it";
  EXPECT_NE(::kill(speech, 0), 0) << "speech-helper ended with it";
  xdotool({"keyup", "Alt_L"});
}

// What comes from outside (a path, a helper's message) may be any bytes:
// the notification says it in valid UTF-8 rather than abort.
TEST_F(Dictate, ASentenceThatIsNotUtf8IsToldNotAborted) {
  startNotifications();
  host::Child run(DICTATE, {"--helpers", home + "/no\xff"}, options());
  EXPECT_EQ(run.wait(60s), 1) << run.errors();
  EXPECT_TRUE(told->waitFor("The dictation helpers are not installed in " + home + "/no\xEF\xBF\xBD."));
  EXPECT_EQ(run.errors(), "");
}

// A sentence with nowhere to be shown goes to standard error: no bus, no
// notification service on the bus, or a service that answers with an error.
TEST_F(Dictate, ASentenceNotShownGoesToStandardError) {
  const std::string sentence = "dictate: The dictation helpers are not installed in " + home + "/missing.\n";
  for (const char* service : {"no bus", "no service", "a refusing service"}) {
    SCOPED_TRACE(service);
    if (std::string(service) == "a refusing service") startNotifications({"--refuse"});
    host::Child run(DICTATE, {"--helpers", home + "/missing"}, options(std::string(service) != "no bus"));
    EXPECT_EQ(run.wait(60s), 1);
    EXPECT_EQ(run.errors(), sentence);
  }
  EXPECT_TRUE(told->waitFor("The dictation helpers are not installed in")) << "the service was asked";
}

// With no session bus address and no bus socket in the runtime directory,
// dictate has no bus: it never autolaunches one (dbus-launch would start a
// bus on the display that outlives it, and own this selection for it).
TEST_F(Dictate, NoBusIsStartedForIt) {
  std::ifstream machineFile("/etc/machine-id");
  std::string machine;
  std::getline(machineFile, machine);
  if (machine.empty()) GTEST_SKIP() << "no machine id: autolaunch could not happen here";
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_TRUE(user);
  host::ChildOptions o = options();
  std::erase_if(o.environment, [](const std::string& v) { return v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0; });
  o.environment.push_back("DBUS_SESSION_BUS_ADDRESS=");  // as unset
  o.environment.push_back("XDG_RUNTIME_DIR=" + home);   // no bus socket in it
  host::Child check(DICTATE, {"--check", "--helpers", home + "/helpers"}, o);
  const std::string report = check.readAll(60s);
  EXPECT_EQ(check.wait(30s), 0) << report;
  EXPECT_NE(report.find("notifications:         none"), std::string::npos) << report;
  Display* display = XOpenDisplay(x->display().c_str());
  ASSERT_TRUE(display);
  const std::string selection = "_DBUS_SESSION_BUS_SELECTION_" + std::string(user->pw_name) + "_" + machine;
  EXPECT_EQ(XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)), None) << "a bus was autolaunched";
  XCloseDisplay(display);
}

// Without a notification service dictation still works: the check says so.
TEST_F(Dictate, TheCheckWithoutANotificationService) {
  host::Child check(DICTATE, {"--check", "--helpers", home + "/helpers"}, options());
  const std::string report = check.readAll(60s);
  EXPECT_EQ(check.wait(30s), 0) << report;
  EXPECT_NE(report.find("notifications:         none (what dictate has to say goes to standard error)\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("dictation can work\n"), std::string::npos) << report;
}

// The command line and the configuration file, before anything starts.
TEST_F(Dictate, TheCommandLineAndTheConfigurationFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> file;  // the configuration file's text; unset: a FIFO at its path
    int status;
    std::string out, errors;
  };
  const std::string path = home + "/config/dictate/config";
  const std::vector<Case> cases = {
      {"--help", {"--help"}, "", 0, usageText, ""},
      {"a byte-order mark", {"--help"}, "\xEF\xBB\xBFhotkey = f8\n", 0, usageText, ""},
      {"a FIFO at the file's path", {"--check"}, std::nullopt, 64, "", "dictate: " + path + ": not a regular file\n"},
      {"a setting that is not", {}, "volume = 3\n", 64, "", "dictate: " + path + ": line 1: there is no setting \"volume\"\n"},
      {"a language that is not a locale", {}, "language = de_1x\n", 64, "",
       "dictate: " + path + ": line 1: the language is a locale such as en_US or de, not \"de_1x\"\n"},
  };
  fs::create_directories(home + "/config/dictate");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    if (c.file) {
      std::ofstream(path) << *c.file;
    } else {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    host::Child run(DICTATE, c.args, options(/*withBus=*/false));
    EXPECT_EQ(run.readAll(30s), c.out);
    EXPECT_EQ(run.wait(30s), c.status);
    EXPECT_EQ(run.errors(), c.errors);
  }
}

TEST_F(Dictate, TheCheckOnACompleteDesktop) {
  startNotifications();
  host::Child check(DICTATE, {"--check", "--helpers", home + "/helpers"}, options());
  const std::string report = check.readAll(60s);
  EXPECT_EQ(check.wait(30s), 0) << report;
  for (const char* line : {"X display:             :", "XInput 2:              ok\n", "XTest:                 ok\n",
                           "hotkey left Alt:       free\n", "Escape:                free\n", "input helper:          ok\n",
                           "sound server:          ok\n", "microphone:            ok (16000 Hz, 1 channel)\n",
                           "whisper model:         openai/whisper-tiny.en is not on this computer: run dictate --download-model (PocketSphinx meanwhile)\n",
                           "speech model:          PocketSphinx, ok for en_US\n", "notifications:         ok\n", "dictation can work\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
}

// The check probes the keys as the input helper grabs them (alone and with
// the lock keys), needs the hotkey and not Escape, and knows dictate's own
// hold of them from another program's.
TEST_F(Dictate, TheCheckJudgesTheKeysAsDictateUsesThem) {
  struct Case {
    const char* name;
    KeySym key;           // grabbed by another program first (NoSymbol: none)
    unsigned modifiers;
    bool dictateRunning;
    int status;
    std::vector<std::string> lines;
  };
  const unsigned numLock = Mod2Mask;  // Num Lock in the server's stock map
  const std::vector<Case> cases = {
      {"Escape held by another program", XK_Escape, 0, false, 0,
       {"Escape:                held by another program (it cancels all the same, and reaches that program too)\n",
        "dictation can work\n"}},
      {"left Alt held with Num Lock", XK_Alt_L, numLock, false, 1,
       {"hotkey left Alt:       held by another program\n", "dictation cannot work\n"}},
      {"dictate running", NoSymbol, 0, true, 0,
       {"hotkey left Alt:       held by dictate, which is running\n", "dictation can work\n"}},
  };
  startNotifications();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Display* other = XOpenDisplay(x->display().c_str());
    ASSERT_TRUE(other);
    if (c.key != NoSymbol)
      XGrabKey(other, XKeysymToKeycode(other, c.key), c.modifiers, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    if (c.dictateRunning) startDictate();
    host::Child check(DICTATE, {"--check", "--helpers", home + "/helpers"}, options());
    const std::string report = check.readAll(60s);
    EXPECT_EQ(check.wait(30s), c.status) << report;
    for (const std::string& line : c.lines) EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
    if (c.dictateRunning) {
      host::Child second(DICTATE, {"--helpers", home + "/helpers"}, options(/*withBus=*/false));
      EXPECT_EQ(second.wait(30s), 2);
      EXPECT_EQ(second.errors(), "dictate: dictate is already running on this display.\n");
      dictate.reset();
    }
    XCloseDisplay(other);
  }
}

// A PocketSphinx model cut short (its language model, as a full disk
// leaves it) is no model: the check says which file, and that dictation
// cannot work, before a dictation fails halfway.
TEST_F(Dictate, TheCheckNamesADamagedModel) {
  const std::string data = home + "/data";
  copyModelDamaged(data + "/pocketsphinx/model", "en-us.lm.bin", 4096);
  host::ChildOptions o = options(/*withBus=*/false);
  o.environment.push_back("XDG_DATA_DIRS=" + data);
  host::Child check(DICTATE, {"--check", "--helpers", home + "/helpers", "--model", "pocketsphinx"}, o);
  const std::string report = check.readAll(60s);
  EXPECT_EQ(check.wait(30s), 1) << report;
  for (const std::string& line : {"speech model:          PocketSphinx's model for en_US is damaged: " + data +
                                     "/pocketsphinx/model/en-us/en-us.lm.bin is cut short (install it again)\n",
                                 std::string("dictation cannot work\n")})
    EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
}

TEST_F(Dictate, TheCheckOnAnIncompleteDesktop) {
  sound->kill();
  Display* other = XOpenDisplay(x->display().c_str());
  ASSERT_TRUE(other);
  XGrabKey(other, XKeysymToKeycode(other, XK_Escape), 0, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  host::Child check(DICTATE, {"--check", "--helpers", home + "/helpers", "--language", "xx"}, options(/*withBus=*/false));
  const std::string report = check.readAll(60s);
  EXPECT_EQ(check.wait(30s), 1) << report;
  for (const char* line : {"Escape:                held by another program (it cancels all the same, and reaches that program too)\n", "sound server:          not running (or not reachable)\n",
                           "microphone:            unknown without a sound server\n", "speech model:          none installed for xx\n",
                           "notifications:         none (what dictate has to say goes to standard error)\n",
                           "dictation cannot work\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
  XCloseDisplay(other);
}

}  // namespace
}  // namespace testing_support
