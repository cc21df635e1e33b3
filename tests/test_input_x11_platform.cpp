// The X11 platform itself under a private Xvfb: what reaches the core for
// keys typed through XTest, counted one decision at a time.

#include "input-helper/hotkey.h"
#include "input-helper/platform/x11/x11_platform.h"
#include "x_server.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <vector>

namespace {

struct Decisions final : input::TapReceiver {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> seen;  // type, virtual code
  bool onKey(std::uint32_t type, input::KeyEvent event) override {
    seen.emplace_back(type, static_cast<const input::X11KeyEvent*>(event)->code);
    return true;
  }
};

// The server sends a raw event for the physical keyboard and another for the
// master keyboard it is attached to: one key is still one decision.
TEST(X11Platform, OnePhysicalKeyIsOneDecisionEachWay) {
  host::XServer x;
  ASSERT_EQ(x.failure(), "");
  ::setenv("DISPLAY", x.display().c_str(), 1);
  input::PollLoop loop;
  input::X11InputPlatform os(loop);
  Decisions core;
  ASSERT_TRUE(os.createTap(0, core));

  Display* typist = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(typist);
  const unsigned a = XKeysymToKeycode(typist, XK_a), z = XKeysymToKeycode(typist, XK_z);
  for (const unsigned key : {a, z}) {
    XTestFakeKeyEvent(typist, key, True, CurrentTime);
    XTestFakeKeyEvent(typist, key, False, CurrentTime);
  }
  XSync(typist, False);
  // Every decision about "a" is made before the first release of "z".
  const auto zReleased = [&] {
    return !core.seen.empty() && core.seen.back().first == input::keyUpEvent && core.seen.back().second != core.seen[0].second;
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!zReleased()) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << core.seen.size() << " decisions";
    pollfd ready{loop.watched(), POLLIN, 0};
    ::poll(&ready, 1, 1000);  // until the connection has something, as the loop sleeps
    os.handleEvents();
  }
  std::vector<std::uint32_t> types;
  for (const auto& decision : core.seen) types.push_back(decision.first);
  EXPECT_EQ(types, (std::vector<std::uint32_t>{input::keyDownEvent, input::keyUpEvent, input::keyDownEvent, input::keyUpEvent}));
  ASSERT_EQ(core.seen.size(), 4u);
  EXPECT_EQ(core.seen[0].second, core.seen[1].second);
  EXPECT_NE(core.seen[0].second, core.seen[2].second);
  XCloseDisplay(typist);
}

// A window of another client that names a process.
Window windowOf(Display* display, unsigned long pid) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  return window;
}

void setActive(Display* display, Window window) {
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&window), 1);
  XSync(display, False);
}

// The active window changed by another client a moment before a check, with
// no turn of the loop between: the check sees the change, not the window
// the helper last heard of.
TEST(X11Platform, ACheckSeesAnActiveWindowChangeNotYetHandled) {
  host::XServer x;
  ASSERT_EQ(x.failure(), "");
  ::setenv("DISPLAY", x.display().c_str(), 1);
  Display* manager = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(manager);
  setActive(manager, windowOf(manager, 1111));
  input::PollLoop loop;
  input::X11InputPlatform os(loop);
  Decisions core;
  ASSERT_TRUE(os.createTap(0, core));
  ASSERT_EQ(os.frontmostPid(), 1111);
  setActive(manager, windowOf(manager, 2222));
  std::optional<std::int32_t> now;
  loop.post([&] { now = os.frontmostPid(); });  // a turn of its own, as an insert's check is
  ASSERT_TRUE(loop.runDueTask());
  EXPECT_EQ(now, 2222);
  XCloseDisplay(manager);
}

}  // namespace
