// A test application for the X11 input helper: it opens windows that name
// its process (_NET_WM_PID), takes the focus, and writes one JSON line for
// every key event it receives. On Control+V it asks for the CLIPBOARD and
// writes what was pasted. Commands on standard input, each answered with one
// line: "focus N" gives the focus to its window N (from 0); "group N" locks
// the keyboard's layout group N (from 0); "xtest-held" names the
// keys the server's XTest keyboard holds down.
//   x11-client WINDOWS [--child] [--no-pid] [--deaf] [--repeats] [--raw] [--grab=[alt+]KEYSYM] [--take=KEYSYM]
// --child: the focus goes to a child window inside the last window (as many
// toolkits do), which does not name the process itself.
// --grab=[alt+]KEYSYM: grabs that key pressed alone (or with Alt), on the
// root window, before it says it is ready, as a program with a global
// shortcut does (a window manager's Alt+Tab); each grabbed press is written
// as {"took":true}.
// --no-pid: its windows do not name its process (as xev's, or a program's
// shown over ssh -X).
// --repeats: writes {"repeat":"KEYSYM"} for each repeat a keyboard makes of
// a held key (its XInput 2 device event with the repeat flag), which comes
// even while another client holds the keyboard.
// --raw: writes {"raw":"KEYSYM","press":BOOL} for each key event a keyboard
// makes (its XInput 2 raw event), which comes at once even while the
// keyboard is frozen: the tests know from it that the server has every key
// typed, whatever another client holds back.
// --deaf: never asks for the CLIPBOARD (a program that does not paste on
// Control+V, or does not get round to it).
// --take=KEYSYM: grabs Control+KEYSYM synchronously, so that the keyboard is
// this program's from that key's press to its release (as a window
// manager's switcher or a screen locker takes it); each such press is
// written as {"took":true}. With no windows it is that program alone.

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

Atom activeAtom;

// A property of the root window that holds one window; 0 when it is not set.
Window windowProperty(Display* display, Window root, Atom property) {
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  Window window = 0;
  if (XGetWindowProperty(display, root, property, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
      data && items == 1)
    window = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return window;
}

Window activeWindow(Display* display, Window root) { return windowProperty(display, root, activeAtom); }

bool underWindowManager(Display* display, Window root) {
  return windowProperty(display, root, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False)) != 0;
}

// Gives a window the focus: through the window manager when there is one
// (which then names it the active window; that is awaited), else directly.
void focusOn(Display* display, Window root, Window toplevel, Window window) {
  if (!underWindowManager(display, root)) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    return;
  }
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = toplevel;
  message.xclient.message_type = activeAtom;
  message.xclient.format = 32;
  message.xclient.data.l[0] = 2;  // from a pager: honoured at once
  message.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
  XFlush(display);
  while (activeWindow(display, root) != toplevel) {
    XEvent e;
    XWindowEvent(display, root, PropertyChangeMask, &e);
  }
  if (window != toplevel) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
  }
}

// The key codes the XTest keyboard holds down, as a JSON array.
std::string xtestHeld(Display* display) {
  int count = 0;
  XDeviceInfo* devices = XListInputDevices(display, &count);
  std::string held = "[";
  for (int i = 0; devices && i < count; ++i) {
    if (std::string(devices[i].name) != "Virtual core XTEST keyboard") continue;
    XDevice* device = XOpenDevice(display, devices[i].id);
    if (!device) break;
    if (XDeviceState* state = XQueryDeviceState(display, device)) {
      XInputClass* c = state->data;
      for (int n = 0; n < state->num_classes; ++n, c = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(c) + c->length))
        if (c->c_class == KeyClass) {
          const auto* keys = reinterpret_cast<XKeyState*>(c);
          for (int k = 0; k < keys->num_keys && k < 256; ++k)
            if (keys->keys[k / 8] & (1 << (k % 8))) held += (held.size() > 1 ? "," : "") + std::to_string(k);
        }
      XFreeDeviceState(state);
    }
    XCloseDevice(display, device);
  }
  if (devices) XFreeDeviceList(devices);
  return held + "]";
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1;
  bool child = false, deaf = false, noPid = false, repeats = false, raw = false;
  std::string grab, take;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--child") child = true;
    if (arg == "--deaf") deaf = true;
    if (arg == "--no-pid") noPid = true;
    if (arg == "--repeats") repeats = true;
    if (arg == "--raw") raw = true;
    if (arg.rfind("--grab=", 0) == 0) grab = arg.substr(7);
    if (arg.rfind("--take=", 0) == 0) take = arg.substr(7);
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const Window root = DefaultRootWindow(display);
  activeAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  XSelectInput(display, root, PropertyChangeMask);
  if (!grab.empty()) {
    const bool alt = grab.rfind("alt+", 0) == 0;
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(grab.substr(alt ? 4 : 0).c_str()));
    if (!key) return 2;
    XSetErrorHandler([](Display*, XErrorEvent*) -> int { std::exit(3); });  // the grab refused
    XGrabKey(display, key, alt ? Mod1Mask : 0, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(nullptr);
  }
  int xiOpcode = 0;
  if (repeats || raw) {
    int event, error, major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &xiOpcode, &event, &error) || XIQueryVersion(display, &major, &minor) != Success)
      return 2;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (repeats) XISetMask(bits, XI_KeyPress);
    if (raw) {
      XISetMask(bits, XI_RawKeyPress);
      XISetMask(bits, XI_RawKeyRelease);
    }
    XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, root, &mask, 1);
    XSync(display, False);
  }
  if (!take.empty()) {
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(take.c_str()));
    if (!key) return 2;
    XGrabKey(display, key, ControlMask, root, False, GrabModeAsync, GrabModeSync);
    XSync(display, False);
  }
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom pasted = XInternAtom(display, "PASTED", False);
  const unsigned long pid = static_cast<unsigned long>(::getpid());
  std::vector<Window> windows;
  for (int n = 0; n < count; ++n) {
    const Window w = XCreateSimpleWindow(display, root, 10 + 50 * n, 10, 200, 100, 0, 0, 0);
    if (!noPid)
      XChangeProperty(display, w, pidAtom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(display, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display, w);
    windows.push_back(w);
  }
  for (int mapped = 0; mapped < count;) {
    XEvent e;
    XNextEvent(display, &e);
    if (e.type == MapNotify) ++mapped;
  }
  std::vector<Window> targets = windows;  // where the focus goes, per window
  if (child) {
    targets.back() = XCreateSimpleWindow(display, windows.back(), 0, 0, 100, 50, 0, 0, 0);
    XSelectInput(display, targets.back(), KeyPressMask | KeyReleaseMask);
    XMapWindow(display, targets.back());
  }
  if (count > 0) focusOn(display, root, windows.back(), targets.back());
  std::printf("{\"ready\":true}\n");
  std::fflush(stdout);

  std::string input;
  for (;;) {
    if (!XPending(display)) {
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents & (POLLIN | POLLHUP)) {  // the end of input is a hang-up on a pipe
        char buffer[256];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) return 0;
        input.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
          const std::string line = input.substr(0, end);
          if (line.rfind("focus ", 0) == 0) {
            const auto n = static_cast<std::size_t>(std::atoi(line.c_str() + 6));
            focusOn(display, root, windows.at(n), targets.at(n));
            std::printf("{\"focused\":%s}\n", line.c_str() + 6);
          } else if (line.rfind("group ", 0) == 0) {
            XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(std::atoi(line.c_str() + 6)));
            XSync(display, False);
            std::printf("{\"group\":%s}\n", line.c_str() + 6);
          } else if (line == "xtest-held") {
            std::printf("{\"xtestHeld\":%s}\n", xtestHeld(display).c_str());
          }
          std::fflush(stdout);
        }
      }
      continue;
    }
    XEvent e;
    XNextEvent(display, &e);
    if (e.type == GenericEvent && e.xcookie.extension == xiOpcode && XGetEventData(display, &e.xcookie)) {
      const auto* key = static_cast<const XIDeviceEvent*>(e.xcookie.data);
      if (key->evtype == XI_KeyPress && (key->flags & XIKeyRepeat) && key->deviceid == key->sourceid) {
        const char* name = XKeysymToString(XkbKeycodeToKeysym(display, static_cast<KeyCode>(key->detail), 0, 0));
        std::printf("{\"repeat\":\"%s\"}\n", name ? name : "?");
        std::fflush(stdout);
      }
      const auto* rawKey = static_cast<const XIRawEvent*>(e.xcookie.data);
      if ((rawKey->evtype == XI_RawKeyPress || rawKey->evtype == XI_RawKeyRelease) && rawKey->deviceid == rawKey->sourceid) {
        const char* name = XKeysymToString(XkbKeycodeToKeysym(display, static_cast<KeyCode>(rawKey->detail), 0, 0));
        std::printf("{\"raw\":\"%s\",\"press\":%s}\n", name ? name : "?", rawKey->evtype == XI_RawKeyPress ? "true" : "false");
        std::fflush(stdout);
      }
      XFreeEventData(display, &e.xcookie);
    } else if ((e.type == KeyPress || e.type == KeyRelease) && e.xkey.window == root) {
      // One of its grabs: the keyboard is this program's until the key's release.
      if (e.type == KeyPress) std::printf("{\"took\":true}\n");
      std::fflush(stdout);
      XAllowEvents(display, AsyncKeyboard, CurrentTime);
      XFlush(display);
    } else if (e.type == KeyPress || e.type == KeyRelease) {
      const KeySym symbol = XLookupKeysym(&e.xkey, 0);
      const char* name = XKeysymToString(symbol);
      std::printf("{\"key\":\"%s\",\"press\":%s,\"state\":%u}\n", name ? name : "?", e.type == KeyPress ? "true" : "false",
                  e.xkey.state);
      std::fflush(stdout);
      if (e.type == KeyPress && symbol == XK_v && (e.xkey.state & ControlMask) && !deaf)
        XConvertSelection(display, clipboard, utf8, pasted, e.xkey.window, e.xkey.time);
    } else if (e.type == MappingNotify) {
      XRefreshKeyboardMapping(&e.xmapping);  // a new layout: keys are read through the new map
    } else if (e.type == SelectionNotify && e.xselection.property != None) {
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      XGetWindowProperty(display, e.xselection.requestor, pasted, 0, 65536, True, AnyPropertyType, &type, &format, &items,
                         &after, &data);
      std::printf("{\"pasted\":\"%s\"}\n", data ? reinterpret_cast<const char*>(data) : "");
      std::fflush(stdout);
      if (data) XFree(data);
    }
  }
}
