#include "running.h"

#include <X11/Xlib.h>

namespace dictate {

namespace {

constexpr const char* mark = "_DICTATE_RUNNING";

}  // namespace

bool dictateRuns(Display* display) { return XGetSelectionOwner(display, XInternAtom(display, mark, False)) != None; }

RunningMark::RunningMark(const std::string& name) {
  display_ = XOpenDisplay(name.c_str());
  if (!display_ || dictateRuns(display_)) return;
  const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(display_, mark, False);
  // Two dictates started at once: the server orders their requests, and only one owns it after.
  XSetSelectionOwner(display_, selection, window, CurrentTime);
  taken_ = XGetSelectionOwner(display_, selection) == window;
}

RunningMark::~RunningMark() {
  if (display_) XCloseDisplay(display_);
}

}  // namespace dictate
