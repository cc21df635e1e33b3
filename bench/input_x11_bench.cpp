// The real X11 input-helper measured beside the X server's own round trip
// (XSync) in the same run, under a private Xvfb:
//  - an XTest key event to the helper's "down" line;
//  - "insert" to the application's receipt of the pasted text.
// Usage: input_x11_bench INPUT_HELPER X11_CLIENT [runs]   (default 51)

#include "child.h"
#include "median.h"
#include "x_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using bench_support::median;

double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: input_x11_bench INPUT_HELPER X11_CLIENT [runs]\n");
    return 64;
  }
  const int runs = argc > 3 ? std::stoi(argv[3]) : 51;
  host::XServer x;
  if (!x.failure().empty()) return 1;
  host::ChildOptions options;
  options.controlSocket = false;
  options.environment = {"DISPLAY=" + x.display()};
  host::Child app(argv[2], {"1"}, options);
  if (!app.readLine()) return 1;
  host::Child helper(argv[1], {"left-alt", "0"}, options);
  if (helper.readLine() != R"({"type":"ready"})") return 1;
  {
    host::Child xclip("/usr/bin/xclip", {"-selection", "clipboard", "-i"}, options);
    xclip.sendRaw("pasted text");
    xclip.closeInput();
    xclip.wait(5s);
  }
  Display* display = XOpenDisplay(x.display().c_str());
  if (!display) return 1;
  const unsigned altL = XKeysymToKeycode(display, XK_Alt_L);

  std::vector<double> roundTrip, keyToDown, insertToPaste;
  for (int n = 1; n <= runs; ++n) {
    auto start = Clock::now();
    XSync(display, False);
    roundTrip.push_back(microsecondsSince(start));

    start = Clock::now();
    XTestFakeKeyEvent(display, altL, True, CurrentTime);
    XFlush(display);
    const auto down = helper.readLine();
    keyToDown.push_back(microsecondsSince(start));
    XTestFakeKeyEvent(display, altL, False, CurrentTime);
    XFlush(display);
    const auto up = helper.readLine();
    if (!down || down->find("\"down\"") == std::string::npos || up != R"({"type":"up"})") return 1;

    start = Clock::now();
    helper.send(R"({"type":"insert","request":)" + std::to_string(n) + R"(,"process":)" + std::to_string(app.pid()) +
                R"(,"handle":")" + std::to_string(n) + "\"}");
    for (;;) {
      const auto line = app.readLine();
      if (!line) return 1;
      if (line->find("pasted") != std::string::npos) break;
    }
    insertToPaste.push_back(microsecondsSince(start));
    if (!helper.readLine()) return 1;  // its insert-result
  }
  XCloseDisplay(display);
  std::printf("%d runs, medians\n", runs);
  std::printf("X round trip (XSync)            %8.1f us\n", median(roundTrip));
  std::printf("XTest key to \"down\"             %8.1f us   ratio %.1f\n", median(keyToDown), median(keyToDown) / median(roundTrip));
  std::printf("insert to the application's paste %6.1f us   ratio %.1f\n", median(insertToPaste),
              median(insertToPaste) / median(roundTrip));
  helper.closeInput();
  return helper.wait() == 0 ? 0 : 1;
}
