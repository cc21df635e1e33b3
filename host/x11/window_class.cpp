/*
 * Finds the window in use and climbs from it towards the root until a window carries a class. The
 * climb is needed because the input focus may be on an inner window that has none.
 */
#include "window_class.h"

#include "x_errors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dictate {

Window activeWindow(Display* display) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  Window window = None;
  // Xlib hands format 32 items over as longs, whatever their size on the wire, hence the cast
  // below.
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32)
    window = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  if (window != None) return window;
  int revert;
  XGetInputFocus(display, &window, &revert);
  // PointerRoot is a focus mode, not a window id, so it counts as none.
  return window == PointerRoot ? None : window;
}

std::vector<std::string> activeWindowClass(Display* display) {
  if (!display) return {};
  XErrors errors(display);  // windows may close as they are looked at
  for (Window window = activeWindow(display); window != None && window != DefaultRootWindow(display);) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
      std::vector<std::string> names = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return names;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    // Fails when the window has closed meanwhile; the result is then empty.
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    window = parent;
  }
  return {};
}

}  // namespace dictate
