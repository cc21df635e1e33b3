/*
 * Joins the selections, the feedback window and the active window's lookups into one desktop
 * object.
 */
#include "x11/x11_desktop.h"

#include "x11/window_class.h"

#include <X11/Xlib.h>

namespace dictate {

X11Desktop::X11Desktop(const std::string& display)
    : clipboard_(display), primary_(display, "PRIMARY"), window_(display), session_(XOpenDisplay(display.c_str())) {}

X11Desktop::~X11Desktop() {
  if (session_) XCloseDisplay(session_);
}

// Without a session connection the answer is 0, the same as for no active window.
std::uint64_t X11Desktop::windowInFront() { return session_ ? activeWindow(session_) : 0; }

std::vector<std::string> X11Desktop::classInFront() {
  return session_ ? activeWindowClass(session_) : std::vector<std::string>{};
}

}  // namespace dictate
