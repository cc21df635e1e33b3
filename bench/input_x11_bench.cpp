// The real X11 input-helper measured beside bare clients doing the same
// work, in the same run, under a private Xvfb:
//  - an XTest key press to the helper's "down" line, beside a bare client
//    that selects XInput 2 raw key presses on the root window and
//    timestamps the same press (the cheapest way any program learns of a key);
//  - "insert" to the application's receipt of the Control+V key press,
//    beside a bare XTest Control+V to the same application.
// Usage: input_x11_bench INPUT_HELPER X11_CLIENT [runs]   (default 51)

#include "child.h"
#include "median.h"
#include "x_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <poll.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using bench_support::median;

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The floor for a key: a client of its own on a thread of its own, asleep in
// the X connection until a raw key press arrives, which it timestamps.
class RawListener {
 public:
  explicit RawListener(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    int event, error;
    if (!display_ || !XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XSync(display_, False);
    thread_ = std::thread([this] { listen(); });
  }
  ~RawListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  bool ready() const { return thread_.joinable(); }
  // The arrival of the next raw press, waited for.
  Clock::time_point next() {
    while (presses_.load() == taken_) std::this_thread::yield();
    ++taken_;
    return Clock::time_point(Clock::duration(at_.load()));
  }

 private:
  void listen() {
    while (!stop_) {
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      if (!XPending(display_) && ::poll(&p, 1, 50) <= 0) continue;
      XEvent e;
      XNextEvent(display_, &e);
      const auto now = Clock::now();
      if (e.type != GenericEvent || e.xcookie.extension != opcode_ || !XGetEventData(display_, &e.xcookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
      if (raw->evtype == XI_RawKeyPress && raw->deviceid == raw->sourceid) {
        at_ = now.time_since_epoch().count();
        ++presses_;
      }
      XFreeEventData(display_, &e.xcookie);
    }
  }
  Display* display_;
  int opcode_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> at_{0};
  std::atomic<int> presses_{0};
  int taken_ = 0;
};

// Reads the application's lines up to its report of a V key press.
bool awaitVPress(host::Child& app) {
  for (;;) {
    const auto line = app.readLine();
    if (!line) return false;
    if (line->find(R"("key":"v","press":true)") != std::string::npos) return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: input_x11_bench INPUT_HELPER X11_CLIENT [runs]\n");
    return 64;
  }
  const int runs = argc > 3 ? std::stoi(argv[3]) : 51;
  host::XServer x(host::XServer::Desktop{.windowManager = true, .repeatDelayMs = 0});
  if (!x.failure().empty()) return 1;
  host::ChildOptions options;
  options.controlSocket = false;
  options.environment = {"DISPLAY=" + x.display()};
  host::Child app(argv[2], {"1"}, options);
  if (!app.readLine()) return 1;
  host::Child helper(argv[1], {"left-alt", "0"}, options);
  if (helper.readLine() != R"({"type":"ready"})") return 1;
  Display* display = XOpenDisplay(x.display().c_str());
  RawListener listener(x.display());
  if (!display || !listener.ready()) return 1;
  const unsigned altL = XKeysymToKeycode(display, XK_Alt_L), control = XKeysymToKeycode(display, XK_Control_L),
                 v = XKeysymToKeycode(display, XK_v);

  std::vector<double> keyToDown, keyToRaw, insertToKey, bareToKey;
  for (int n = 1; n <= runs; ++n) {
    auto start = Clock::now();
    XTestFakeKeyEvent(display, altL, True, CurrentTime);
    XFlush(display);
    const auto down = helper.readLine();
    keyToDown.push_back(microseconds(Clock::now() - start));
    keyToRaw.push_back(microseconds(listener.next() - start));
    XTestFakeKeyEvent(display, altL, False, CurrentTime);
    XFlush(display);
    const auto up = helper.readLine();
    if (!down || down->find("\"down\"") == std::string::npos || up != R"({"type":"up"})") return 1;

    start = Clock::now();
    helper.send(R"({"type":"insert","request":)" + std::to_string(n) + R"(,"process":)" + std::to_string(app.pid()) +
                R"(,"handle":")" + std::to_string(n) + "\"}");
    if (!awaitVPress(app)) return 1;
    insertToKey.push_back(microseconds(Clock::now() - start));
    if (!helper.readLine()) return 1;  // its insert-result
    listener.next(), listener.next();  // the paste's own presses

    start = Clock::now();
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, v, True, CurrentTime);
    XTestFakeKeyEvent(display, v, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XFlush(display);
    if (!awaitVPress(app)) return 1;
    bareToKey.push_back(microseconds(Clock::now() - start));
    listener.next(), listener.next();
  }
  XCloseDisplay(display);
  std::printf("%d runs, medians\n", runs);
  std::printf("XTest key to \"down\"                     %8.1f us\n", median(keyToDown));
  std::printf("  floor: the same key to a raw listener  %8.1f us   ratio %.2f\n", median(keyToRaw),
              median(keyToDown) / median(keyToRaw));
  std::printf("insert to the application's V press     %8.1f us\n", median(insertToKey));
  std::printf("  floor: a bare XTest Control+V          %8.1f us   ratio %.2f\n", median(bareToKey),
              median(insertToKey) / median(bareToKey));
  helper.closeInput();
  return helper.wait() == 0 ? 0 : 1;
}
