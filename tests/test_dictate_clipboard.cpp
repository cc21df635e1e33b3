// dictate's clipboard against a private X server, with xclip as the other
// side: every form it serves the words in, text of any size (INCR beyond one
// property), reading another owner's text, and the user's text given back
// once the paste has fetched the words.

#include "child.h"
#include "x11/clipboard.h"
#include "feedback_text.h"
#include "x11/feedback_window.h"
#include "read_while_serving.h"
#include "x_server.h"
#include "xclip_owner.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <X11/Xatom.h>

#include <atomic>
#include <chrono>
#include <map>
#include <poll.h>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct ClipboardTest : testing::Test {
  host::XServer x;
  void SetUp() override { ASSERT_EQ(x.failure(), ""); }

  host::ChildOptions onDisplay() {
    host::ChildOptions options;
    options.controlSocket = false;
    options.environment = {"DISPLAY=" + x.display()};
    return options;
  }
  // What xclip reads from the clipboard in the form `target`, while
  // `clipboard` serves it (at virtual time `at`).
  std::string fetch(dictate::Clipboard& clipboard, const std::string& target, double at = 0) {
    host::Child xclip("/usr/bin/xclip", {"-o", "-selection", "clipboard", "-t", target}, onDisplay());
    return testing_support::readWhileServing(xclip, clipboard, at);
  }
  // The text the test process itself fetches, as the paste's target does
  // (served at virtual time `at`).
  std::string fetchAsTarget(dictate::Clipboard& clipboard, double at) {
    Display* target = XOpenDisplay(x.display().c_str());
    if (!target) return "no display";
    const Window window = XCreateSimpleWindow(target, DefaultRootWindow(target), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(target, "FETCHED", False);
    XConvertSelection(target, XInternAtom(target, "CLIPBOARD", False), XInternAtom(target, "UTF8_STRING", False), property,
                      window, CurrentTime);
    XFlush(target);
    std::string text = "no answer";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (bool answered = false; !answered && std::chrono::steady_clock::now() < deadline;) {
      pollfd fds[] = {{clipboard.fd(), POLLIN, 0}, {ConnectionNumber(target), POLLIN, 0}};
      ::poll(fds, 2, 100);
      clipboard.handleEvents(at);
      XEvent event;
      while (!answered && XCheckTypedWindowEvent(target, window, SelectionNotify, &event)) {
        answered = true;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (event.xselection.property != None &&
            XGetWindowProperty(target, window, property, 0, 65536, True, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success)
          text.assign(data ? reinterpret_cast<const char*>(data) : "", count);
        if (data) XFree(data);
      }
    }
    XCloseDisplay(target);
    return text;
  }
  // Another program owns the clipboard with `text`.
  void own(const std::string& text) { ASSERT_TRUE(testing_support::ownWithXclip(x.display(), text, onDisplay())); }
};

// Another program's clipboard of several targets (an image, rich text, the
// text), served from a thread of the test's own, on a connection of its
// own, until it loses the selection.
class RichOwner {
 public:
  // The targets in `withheld` are never answered, nor any when `silent`
  // (a program stopped, or too busy to convert them).
  RichOwner(const std::string& display, std::map<std::string, std::string> targets, std::set<std::string> withheld = {},
            bool silent = false)
      : targets_(std::move(targets)), withheld_(std::move(withheld)), silent_(silent) {
    display_ = XOpenDisplay(display.c_str());
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~RichOwner() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&p, 1, 50);
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent answer{SelectionNotify, 0, True, display_, request.requestor, request.selection, request.target, None,
                               request.time};
        char* name = XGetAtomName(display_, request.target);
        const std::string target = name ? name : "";
        if (name) XFree(name);
        if (silent_ || withheld_.count(target)) continue;
        if (target == "TARGETS") {
          std::vector<Atom> atoms = {XInternAtom(display_, "TARGETS", False)};
          for (const auto& [offered, data] : targets_) atoms.push_back(XInternAtom(display_, offered.c_str(), False));
          XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
          answer.property = request.property;
        } else if (const auto found = targets_.find(target); found != targets_.end()) {
          XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(found->second.data()), static_cast<int>(found->second.size()));
          answer.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
        XFlush(display_);
      }
    }
  }
  std::map<std::string, std::string> targets_;
  std::set<std::string> withheld_;
  bool silent_;
  Display* display_ = nullptr;
  Window window_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

std::string longText() {
  std::string text;
  while (text.size() < 300000) text += "line " + std::to_string(text.size()) + " of a long dictation \u2014 \u00e9t\u00e9\n";
  return text;
}

TEST_F(ClipboardTest, EveryTargetItOffersAndTextOfAnySize) {
  dictate::Clipboard clipboard(x.display());
  ASSERT_TRUE(clipboard.ok());
  const std::string words = "caf\u00e9 \u00e0 deux \u2014 \u2713";
  clipboard.take(words);
  ASSERT_TRUE(clipboard.owns());
  const std::string targets = fetch(clipboard, "TARGETS");
  for (const char* target : {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "MULTIPLE", "SAVE_TARGETS", "x-kde-passwordManagerHint"})
    EXPECT_NE(targets.find(std::string(target) + "\n"), std::string::npos) << target << " in " << targets;
  EXPECT_EQ(fetch(clipboard, "x-kde-passwordManagerHint"), "secret") << "kept out of clipboard managers' histories";
  EXPECT_EQ(fetch(clipboard, "UTF8_STRING"), words);
  EXPECT_EQ(fetch(clipboard, "TEXT"), words);
  EXPECT_EQ(fetch(clipboard, "STRING"), "caf\xe9 \xe0 deux ? ?") << "Latin-1, with '?' for what it cannot carry";
  EXPECT_EQ(fetch(clipboard, "image/png"), "") << "a form not offered";
  const std::string text = longText();
  clipboard.take(text);
  EXPECT_EQ(fetch(clipboard, "UTF8_STRING"), text) << "in INCR pieces";
}

// A requestor that asks, then closes its window (or its connection) before
// the answer comes: the answer fails on the server, and nothing else does.
TEST_F(ClipboardTest, ARequestorGoneBeforeItsAnswerIsNoHarm) {
  dictate::Clipboard clipboard(x.display());
  clipboard.take(longText());  // an INCR answer, which watches the requestor's window too
  Display* requestor = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(requestor);
  const Window window = XCreateSimpleWindow(requestor, DefaultRootWindow(requestor), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(requestor, XInternAtom(requestor, "CLIPBOARD", False), XInternAtom(requestor, "UTF8_STRING", False),
                    XInternAtom(requestor, "GONE", False), window, CurrentTime);
  XSync(requestor, False);
  XCloseDisplay(requestor);  // its window with it
  pollfd p{clipboard.fd(), POLLIN, 0};
  ::poll(&p, 1, 10000);  // the request
  clipboard.handleEvents(0);
  EXPECT_EQ(clipboard.transfersInFlight(), 1u) << "its transfer waits for pieces that will never be taken";
  EXPECT_EQ(fetch(clipboard, "UTF8_STRING"), longText()) << "and the next requestor is served";
  clipboard.handleEvents(31);
  EXPECT_EQ(clipboard.transfersInFlight(), 0u) << "an abandoned transfer is dropped";
}

TEST_F(ClipboardTest, ReadsWhatAnotherOwnerHoldsWhetherWholeOrInPieces) {
  dictate::Clipboard clipboard(x.display());
  EXPECT_EQ(clipboard.read(2), std::nullopt) << "no owner";
  own("the user's own text \u2713");
  EXPECT_EQ(clipboard.read(10), "the user's own text \u2713");
  const std::string text = longText();
  own(text);
  EXPECT_EQ(clipboard.read(30), text);
}

// The feedback window's line: the latest words that fit, found with a few
// measures however long the dictation is, and never a measure of text so
// long that a 16-bit glyph width wraps (a wrapped width makes it all "fit").
TEST(FeedbackLine, TheLatestWordsThatFitInAFewMeasures) {
  std::string text;
  while (text.size() < 200000) text += "caf\u00e9 " + std::to_string(text.size()) + " ";
  int measures = 0;
  const auto width = [&](const std::string& s) {  // ten pixels a byte, as a 16-bit field holds it
    ++measures;
    return static_cast<std::uint16_t>(s.size() * 10);
  };
  const std::string shown = dictate::tailThatFits(text, [&](const std::string& s) { return width(s) <= 5000; });
  EXPECT_EQ(shown.rfind("\u2026", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - (shown.size() - 3)), shown.substr(3)) << "the end of the text";
  EXPECT_LE(shown.size() * 10, 5000u);
  EXPECT_GT((shown.size() + 2) * 10, 5000u) << "the longest tail that fits";
  EXPECT_LE(measures, 16);
  EXPECT_EQ(dictate::tailThatFits("short", [](const std::string& s) { return s.size() < 10; }), "short");
  EXPECT_EQ(dictate::tailThatFits("\u00e9\u00e9\u00e9", [](const std::string& s) { return s.size() <= 5; }), "\u2026\u00e9")
      << "cut at a character";
}

using Outcome = dictate::Clipboard::Outcome;

// An image and rich text on the clipboard before a dictation come back as
// they were, beside the text, and the user's own clipboard carries no hint
// it did not carry.
TEST_F(ClipboardTest, EverythingTheUserCopiedComesBackAsItWas) {
  const std::map<std::string, std::string> copied = {
      {"UTF8_STRING", "rich text"}, {"text/html", "<b>rich</b> text"}, {"image/png", "\x89PNG\r\n\x1a\n an image"}};
  dictate::Clipboard clipboard(x.display());
  {
    RichOwner owner(x.display(), copied);
    clipboard.take("the words");
  }
  clipboard.pasted(10, ::getpid());
  EXPECT_EQ(fetchAsTarget(clipboard, 10.1), "the words");
  EXPECT_EQ(clipboard.tick(10.5), Outcome::givenBack);
  for (const auto& [target, data] : copied) EXPECT_EQ(fetch(clipboard, target, 11), data) << target;
  const std::string targets = fetch(clipboard, "TARGETS", 11);
  EXPECT_EQ(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
  EXPECT_FALSE(clipboard.previousCut());
}

// A slow owner: each form waited for a while, and all of them for longer;
// what does not come in time is named, and an owner that answers nothing
// is known as such (the user is told in both cases). The owner lists its
// forms in name order: the first two never answered cost a bound each, and
// the forms after them still come back (one bound shared by all the forms
// would have lost them).
TEST_F(ClipboardTest, ASlowOwnersFormsComeBackOrAreNamed) {
  struct Case {
    const char* name;
    std::set<std::string> withheld;
    bool silent;
    std::vector<std::string> late;  // the forms that do not come back
  };
  const std::map<std::string, std::string> copied = {
      {"UTF8_STRING", "copied"}, {"STRING", "copied"}, {"TEXT", "copied"}, {"text/html", "<i>copied</i>"}, {"image/png", "PNG"}};
  const std::vector<Case> cases = {
      {"every form answered", {}, false, {}},
      {"the first two forms never answered", {"STRING", "TEXT"}, false, {"STRING", "TEXT"}},
      {"an owner that answers nothing", {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dictate::Clipboard clipboard(x.display());
    {
      RichOwner owner(x.display(), copied, c.withheld, c.silent);
      clipboard.take("the words");  // returns: the wait is bounded
    }
    EXPECT_EQ(clipboard.previousLate(), c.late);
    EXPECT_EQ(clipboard.previousUnanswered(), c.silent);
    clipboard.pasted(10, ::getpid());
    EXPECT_EQ(fetchAsTarget(clipboard, 10.1), "the words");
    EXPECT_EQ(clipboard.tick(10.5), c.silent ? Outcome::fetched : Outcome::givenBack);
    if (c.silent) continue;
    for (const auto& [target, data] : copied) {
      if (std::find(c.late.begin(), c.late.end(), target) == c.late.end()) {
        EXPECT_EQ(fetch(clipboard, target, 11), data) << target;
      }
    }
  }
}

// At the end, what dictate serves goes to the clipboard manager, which asks
// for it through the ICCCM protocol while dictate waits.
// What a clipboard manager saves when dictate hands it over: the manager
// asks through the ICCCM protocol while dictate waits.
std::string savedByAManager(const std::string& display, dictate::Clipboard& clipboard) {
  std::string saved;
  Display* manager = XOpenDisplay(display.c_str());
  if (!manager) return "no display";
  const Window window = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(manager, XInternAtom(manager, "CLIPBOARD_MANAGER", False), window, CurrentTime);
  XSync(manager, False);
  std::thread saving([&] {
    for (bool asked = false;;) {
      XEvent event;
      XNextEvent(manager, &event);
      if (event.type == SelectionRequest && !asked) {  // SAVE_TARGETS: fetch the text, then answer
        asked = true;
        const XSelectionRequestEvent request = event.xselectionrequest;
        XConvertSelection(manager, XInternAtom(manager, "CLIPBOARD", False), XInternAtom(manager, "UTF8_STRING", False),
                          XInternAtom(manager, "SAVED", False), window, CurrentTime);
        XFlush(manager);
        XEvent converted;
        XIfEvent(manager, &converted, [](Display*, XEvent* e, XPointer) -> Bool { return e->type == SelectionNotify; }, nullptr);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(manager, window, XInternAtom(manager, "SAVED", False), 0, 65536, True, AnyPropertyType, &type,
                           &format, &count, &after, &data);
        saved.assign(data ? reinterpret_cast<const char*>(data) : "", count);
        if (data) XFree(data);
        XSelectionEvent answer{SelectionNotify, 0, True, manager, request.requestor, request.selection, request.target,
                               request.property, request.time};
        XSendEvent(manager, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
        XFlush(manager);
        return;
      }
    }
  });
  EXPECT_TRUE(clipboard.handOver(30));
  saving.join();
  XCloseDisplay(manager);
  return saved;
}

// At the end, what dictate serves goes to the clipboard manager: the words
// when they are all it has; the user's clipboard when it is still to come
// back (the paste fetched, the quiet quarter of a second not over), which
// comes back first.
TEST_F(ClipboardTest, AtTheEndWhatItServesIsHandedToAClipboardManager) {
  {
    dictate::Clipboard clipboard(x.display());
    clipboard.take("handed over");
    EXPECT_EQ(savedByAManager(x.display(), clipboard), "handed over");
  }
  {
    dictate::Clipboard clipboard(x.display());
    own("before");
    clipboard.take("the words");
    clipboard.pasted(10, ::getpid());
    EXPECT_EQ(fetchAsTarget(clipboard, 10.1), "the words");
    EXPECT_EQ(savedByAManager(x.display(), clipboard), "before") << "never the words";
  }
}

TEST_F(ClipboardTest, TheUsersClipboardComesBackOnceTheTargetHasFetchedTheWords) {
  dictate::Clipboard clipboard(x.display());
  own("before");
  clipboard.take("the words");
  clipboard.pasted(10, ::getpid());
  EXPECT_EQ(clipboard.deadline(), 13.0) << "three seconds for the target's fetch";
  EXPECT_EQ(fetch(clipboard, "UTF8_STRING", 10.2), "the words") << "another program (a clipboard manager)";
  EXPECT_EQ(clipboard.deadline(), 13.0) << "another program's fetch is not the paste's";
  EXPECT_EQ(fetchAsTarget(clipboard, 10.5), "the words");
  EXPECT_EQ(clipboard.deadline(), 10.75) << "a quarter of a second after the target's fetch";
  EXPECT_EQ(clipboard.tick(10.7), Outcome::none);
  EXPECT_EQ(fetchAsTarget(clipboard, 10.7), "the words") << "a second fetch of the same paste";
  EXPECT_EQ(clipboard.tick(10.95), Outcome::givenBack);
  EXPECT_EQ(fetch(clipboard, "UTF8_STRING", 11), "before");

  // Two dictations in a row: the user's text each time, not the last dictation's.
  clipboard.take("more words");
  clipboard.pasted(20, ::getpid());
  EXPECT_EQ(fetchAsTarget(clipboard, 20.1), "more words");
  EXPECT_EQ(clipboard.tick(20.4), Outcome::givenBack);
  EXPECT_EQ(fetch(clipboard, "UTF8_STRING", 21), "before");

  // The next dictation before the last one's give-back: the user's text still.
  clipboard.take("one");
  clipboard.pasted(30, ::getpid());
  EXPECT_EQ(fetchAsTarget(clipboard, 30.1), "one");
  clipboard.take("two");
  clipboard.pasted(30.2, ::getpid());
  EXPECT_EQ(fetchAsTarget(clipboard, 30.3), "two");
  EXPECT_EQ(clipboard.tick(30.6), Outcome::givenBack);
  EXPECT_EQ(fetch(clipboard, "UTF8_STRING", 31), "before");
}

// MULTIPLE: each pair of target and property answered in its property; a
// target dictate does not serve comes back as None, its property kept.
TEST_F(ClipboardTest, MultipleAnswersEachPairAndRefusesWhatItDoesNotServe) {
  dictate::Clipboard clipboard(x.display());
  clipboard.take("the words");
  Display* requestor = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(requestor);
  const Window window = XCreateSimpleWindow(requestor, DefaultRootWindow(requestor), 0, 0, 1, 1, 0, 0, 0);
  const auto atom = [requestor](const char* name) { return XInternAtom(requestor, name, False); };
  const Atom pairs[] = {atom("UTF8_STRING"), atom("P1"), atom("image/png"), atom("P2")};
  XChangeProperty(requestor, window, atom("PAIRS"), atom("ATOM_PAIR"), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs), 4);
  XConvertSelection(requestor, atom("CLIPBOARD"), atom("MULTIPLE"), atom("PAIRS"), window, CurrentTime);
  XFlush(requestor);
  XEvent event{};
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[] = {{clipboard.fd(), POLLIN, 0}, {ConnectionNumber(requestor), POLLIN, 0}};
    ::poll(fds, 2, 100);
    clipboard.handleEvents(0);
    answered = XCheckTypedWindowEvent(requestor, window, SelectionNotify, &event);
  }
  ASSERT_TRUE(answered);
  EXPECT_EQ(event.xselection.property, atom("PAIRS"));
  const auto read = [&](Atom property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(requestor, window, property, 0, 65536, False, AnyPropertyType, &type, &format, &count, &after, &data);
    std::string bytes(data ? reinterpret_cast<const char*>(data) : "", format == 32 ? count * sizeof(long) : count);
    if (data) XFree(data);
    return bytes;
  };
  const std::string answer = read(atom("PAIRS"));
  ASSERT_EQ(answer.size(), 4 * sizeof(long));
  const auto* atoms = reinterpret_cast<const long*>(answer.data());
  EXPECT_EQ(static_cast<Atom>(atoms[0]), atom("UTF8_STRING"));
  EXPECT_EQ(static_cast<Atom>(atoms[1]), atom("P1"));
  EXPECT_EQ(static_cast<Atom>(atoms[2]), static_cast<Atom>(None)) << "the refused pair's target (ICCCM)";
  EXPECT_EQ(static_cast<Atom>(atoms[3]), atom("P2")) << "its property kept";
  EXPECT_EQ(read(atom("P1")), "the words");
  XCloseDisplay(requestor);
}

// The target pastes as soon as the keystroke reaches it, which may be before
// the paste's answer has reached dictate: that fetch counts all the same.
TEST_F(ClipboardTest, AFetchBeforeThePastesAnswerCounts) {
  dictate::Clipboard clipboard(x.display());
  own("before");
  clipboard.take("quick words");
  EXPECT_EQ(fetch(clipboard, "UTF8_STRING", 9.8), "quick words") << "another program's, before";
  EXPECT_EQ(fetchAsTarget(clipboard, 9.9), "quick words");
  clipboard.pasted(10, ::getpid());
  EXPECT_EQ(clipboard.deadline(), 9.9 + 0.25);
  EXPECT_EQ(clipboard.tick(10.2), Outcome::givenBack);
  EXPECT_EQ(fetch(clipboard, "UTF8_STRING", 11), "before");
}

// A target that never fetches (a terminal that types Control+V as a byte,
// a busy application): the words stay on the clipboard, and the caller is
// told, once; a failed paste keeps them with nothing to tell.
TEST_F(ClipboardTest, WordsTheTargetNeverFetchedStay) {
  dictate::Clipboard clipboard(x.display());
  own("before");
  clipboard.take("unfetched words");
  clipboard.pasted(20, ::getpid());
  EXPECT_EQ(fetch(clipboard, "UTF8_STRING", 21), "unfetched words") << "not the target";
  EXPECT_EQ(clipboard.tick(22.9), Outcome::none);
  EXPECT_EQ(clipboard.tick(23), Outcome::notFetched);
  EXPECT_EQ(clipboard.tick(30), Outcome::none) << "told once";
  EXPECT_EQ(fetchAsTarget(clipboard, 31), "unfetched words") << "a late fetch still gets them";
  clipboard.take("kept words");
  EXPECT_EQ(clipboard.deadline(), std::nullopt);
  EXPECT_EQ(fetch(clipboard, "UTF8_STRING", 40), "kept words");
}

// Another program taking the clipboard ends it all: also when its copy
// comes just before the user's text would come back, not yet handled.
TEST_F(ClipboardTest, ACopyTheUserMakesMeanwhileAlwaysWins) {
  for (const bool handled : {true, false}) {
    SCOPED_TRACE(handled ? "the copy handled" : "the copy not yet handled at the deadline");
    dictate::Clipboard clipboard(x.display());
    own("before");
    clipboard.take("the words");
    clipboard.pasted(50, ::getpid());
    EXPECT_EQ(fetchAsTarget(clipboard, 50.1), "the words");
    own("the user's new copy");
    if (handled) {
      fetch(clipboard, "TARGETS", 50.2);  // the selection's loss is served like any event
      EXPECT_FALSE(clipboard.owns());
    }
    EXPECT_EQ(clipboard.tick(51), Outcome::none);
    EXPECT_FALSE(clipboard.owns());
    EXPECT_EQ(clipboard.read(30), "the user's new copy");
  }
}

}  // namespace
