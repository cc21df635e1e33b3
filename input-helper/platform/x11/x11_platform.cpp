#include "x11_platform.h"

#include "input-helper/hotkey.h"
#include "input-helper/state.h"

#include <algorithm>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace input {

namespace {

X11InputPlatform* instance = nullptr;  // for Xlib's handlers, which take no user pointer
bool grabRefused = false;

// Errors are answers here, never reasons to end: a window that vanished
// between two queries, or a key another client has grabbed.
int onError(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) grabRefused = true;
  return 0;
}

struct X11Element {
  std::int32_t pid;
  unsigned long window;  // 0 for an application element
};

struct Posted {
  int keycode;
  bool down;
  mutable std::uint64_t flags = 0;
};

// The keys with a role in the core, by their virtual codes.
const std::pair<std::uint16_t, std::vector<KeySym>> roles[] = {
    {58, {XK_Alt_L}},  {61, {XK_Alt_R, XK_ISO_Level3_Shift}}, {100, {XK_F8}},        {53, {XK_Escape}},
    {9, {XK_v}},       {55, {XK_Super_L}},                    {54, {XK_Super_R}},    {59, {XK_Control_L}},
    {62, {XK_Control_R}}, {56, {XK_Shift_L}},                 {60, {XK_Shift_R}},
};

// The flag bits each modifier key sets while it is down.
const std::pair<std::uint16_t, std::uint64_t> modifierBits[] = {
    {58, leftOptionFlag | optionFlag}, {61, rightOptionFlag | optionFlag}, {55, commandFlag}, {54, commandFlag},
    {59, 0x40000},                     {62, 0x40000},                      {56, 0x20000},     {60, 0x20000},
};

// Other keys get codes the core gives no role to.
constexpr std::uint16_t otherKeys = 0x1000;

}  // namespace

bool X11InputPlatform::createTap(std::uint64_t, TapReceiver& receiver) {
  XSetErrorHandler(onError);
  display_ = XOpenDisplay(nullptr);
  if (!display_) return false;
  int event, error, major = 2, minor = 0;
  if (!XQueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &error) ||
      XIQueryVersion(display_, &major, &minor) != Success)
    return false;
  int a, b, c, d;
  if (!XTestQueryExtension(display_, &a, &b, &c, &d)) return false;
  root_ = DefaultRootWindow(display_);
  for (const auto& [code, symbols] : roles)
    for (KeySym symbol : symbols)
      if (const int keycode = XKeysymToKeycode(display_, symbol); keycode && !keycodes_.count(code)) keycodes_[code] = keycode;
  // Only the keys that may ever be swallowed are grabbed: either hotkey, and
  // Escape. Each of their events waits for the helper's decision (the keyboard
  // is frozen until then); the ones it passes are replayed to the application.
  grabbedKeys_ = {xKeycode(leftOptionKey), xKeycode(f8Key), xKeycode(escapeKey)};
  for (const int keycode : grabbedKeys_)
    if (keycode) XGrabKey(display_, keycode, AnyModifier, root_, False, GrabModeAsync, GrabModeSync);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display_, root_, &mask, 1);
  XSync(display_, False);
  if (grabRefused) return false;  // another client holds one of those keys
  receiver_ = &receiver;
  instance = this;
  XSetIOErrorHandler([](Display*) -> int {
    if (instance && instance->connectionLost_) instance->connectionLost_();
    return 0;
  });
  loop_.watch(
      ConnectionNumber(display_), [this] { return XEventsQueued(display_, QueuedAlready) > 0; }, [this] { handleEvents(); });
  return true;
}

void X11InputPlatform::handleEvents() {
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == KeyPress || event.type == KeyRelease) {
      coreKey(static_cast<int>(event.xkey.keycode), event.type == KeyPress);
    } else if (event.type == GenericEvent && event.xcookie.extension == xiOpcode_ &&
               XGetEventData(display_, &event.xcookie)) {
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      // The physical keyboards' own events only: the server withholds the
      // master device's raw events from a client holding a grab.
      if ((raw->evtype == XI_RawKeyPress || raw->evtype == XI_RawKeyRelease) && raw->deviceid == raw->sourceid)
        rawKey(raw->detail, raw->evtype == XI_RawKeyPress);
      XFreeEventData(display_, &event.xcookie);
    }
  }
}

void X11InputPlatform::rawKey(int keycode, bool press) {
  if (keycode < 0 || keycode > 255) return;
  held_[static_cast<std::size_t>(keycode)] = press;
  if (auto own = injectedRaw_.find({keycode, press}); own != injectedRaw_.end()) {
    injectedRaw_.erase(own);
    return;
  }
  // Grabbed keys are decided on their core events, and so is every key while a grab is kept.
  const bool grabbedKey = std::find(grabbedKeys_.begin(), grabbedKeys_.end(), keycode) != grabbedKeys_.end();
  if (grabbedKey || grabbed_) return;
  decide(keycode, press);  // the application has it already: passing is all there is
}

void X11InputPlatform::coreKey(int keycode, bool press) {
  if (auto own = injectedCore_.find({keycode, press}); own != injectedCore_.end()) {
    injectedCore_.erase(own);
    return;
  }
  if (keycode >= 0 && keycode <= 255) held_[static_cast<std::size_t>(keycode)] = press;
  if (!grabbed_) {
    // A passive grab has just activated: the keyboard waits for this decision.
    const bool pass = decide(keycode, press);
    if (pass || !press) {
      XAllowEvents(display_, ReplayKeyboard, CurrentTime);  // as if it had never been grabbed
    } else {
      grabbed_ = true;  // kept until the key's release, which is swallowed with it
      grabKey_ = keycode;
      swallowed_.insert(keycode);
      XAllowEvents(display_, AsyncKeyboard, CurrentTime);
    }
    XFlush(display_);
    return;
  }
  const bool pass = decide(keycode, press);
  if (press && !pass) swallowed_.insert(keycode);
  if (!press) swallowed_.erase(keycode);
  if (keycode == grabKey_ && !press) {
    if (!swallowed_.empty()) {
      // Another swallowed key is still down (the hotkey pressed while a taken
      // Escape was held): keep the keyboard until that one is released too.
      XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
      grabKey_ = *swallowed_.begin();
    } else {
      XUngrabKeyboard(display_, CurrentTime);  // a grab that began with a key press ends by itself; this one may not
      grabbed_ = false;
      for (const int other : releaseLater_) inject(other, false);
      releaseLater_.clear();
    }
  } else if (pass && press) {
    // A chord: the key goes to the application once. Release it while the
    // grab still holds (that comes back here), let go of the grab, press it again.
    injectedCore_.insert({keycode, false});
    inject(keycode, false);
    XUngrabKeyboard(display_, CurrentTime);
    grabbed_ = false;
    swallowed_.clear();
    for (const int other : releaseLater_) inject(other, false);
    releaseLater_.clear();
    inject(keycode, true);
  } else if (pass) {
    releaseLater_.push_back(keycode);  // a key that was down before the hold: released once the grab ends
  }
  XFlush(display_);
}

void X11InputPlatform::inject(int keycode, bool press) {
  injectedRaw_.insert({keycode, press});
  XTestFakeKeyEvent(display_, static_cast<unsigned>(keycode), press, CurrentTime);
}

bool X11InputPlatform::decide(int keycode, bool press) {
  const X11KeyEvent event{virtualCode(keycode), modifierFlags()};
  const std::uint32_t type = isModifier(keycode) ? flagsChangedEvent : press ? keyDownEvent : keyUpEvent;
  return receiver_->onKey(type, &event);
}

std::uint16_t X11InputPlatform::virtualCode(int keycode) const {
  for (const auto& [code, x] : keycodes_)
    if (x == keycode) return code;
  return static_cast<std::uint16_t>(otherKeys + keycode);
}

int X11InputPlatform::xKeycode(std::uint16_t code) const {
  const auto found = keycodes_.find(code);
  return found == keycodes_.end() ? 0 : found->second;
}

bool X11InputPlatform::isModifier(int keycode) const {
  for (const auto& [code, bits] : modifierBits)
    if (xKeycode(code) == keycode) return true;
  return false;
}

std::uint64_t X11InputPlatform::modifierFlags() const {
  std::uint64_t flags = 0;
  for (const auto& [code, bits] : modifierBits)
    if (const int keycode = xKeycode(code); keycode && held_[static_cast<std::size_t>(keycode)]) flags |= bits;
  return flags;
}

bool X11InputPlatform::keyIsDown(KeyState, std::uint16_t code) {
  const int keycode = xKeycode(code);
  if (!keycode || !display_) return false;
  char keys[32];
  XQueryKeymap(display_, keys);  // the keyboard's real state, as the server has it
  return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

X11InputPlatform::Focus X11InputPlatform::focus() {
  Focus found;
  if (!display_) return found;
  const auto cardinal = [&](Window window, const char* name, Atom type) -> unsigned long {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data && count == 1 && format == 32)
      value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
  };
  Window window = cardinal(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!window) {
    int revert;
    XGetInputFocus(display_, &window, &revert);
    if (window == None || window == PointerRoot) return found;
  }
  // Up to the top level: the first window that names its process.
  while (window && window != root_) {
    if (const unsigned long pid = cardinal(window, "_NET_WM_PID", XA_CARDINAL)) {
      found.window = window;
      found.pid = static_cast<std::int32_t>(pid);
      return found;
    }
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, window, &rootReturn, &parent, &children, &count)) break;
    if (children) XFree(children);
    window = parent;
  }
  return found;
}

std::optional<std::int32_t> X11InputPlatform::frontmostPid() {
  const Focus f = focus();
  if (!f.pid) return std::nullopt;
  return f.pid;
}

Owned X11InputPlatform::createApplicationElement(std::int32_t pid) {
  return std::make_shared<const X11Element>(X11Element{pid, 0});
}

Owned X11InputPlatform::copyAttribute(const Owned& element, std::string_view attribute) {
  const auto* application = static_cast<const X11Element*>(element.get());
  if (!application || attribute != "AXFocusedWindow") return {};
  const Focus f = focus();
  if (!f.window || f.pid != application->pid) return {};  // only the application in front has the focus
  return std::make_shared<const X11Element>(X11Element{f.pid, f.window});
}

bool X11InputPlatform::sameElement(const Owned& a, const Owned& b) {
  if (!a || !b) return false;
  return static_cast<const X11Element*>(a.get())->window == static_cast<const X11Element*>(b.get())->window;
}

Owned X11InputPlatform::createKeyboardEvent(std::uint16_t code, bool keyDown) {
  const int keycode = xKeycode(code);
  if (!keycode || !display_) return {};
  return std::make_shared<const Posted>(Posted{keycode, keyDown});
}

void X11InputPlatform::setFlags(const Owned& event, std::uint64_t flags) { static_cast<const Posted*>(event.get())->flags = flags; }

void X11InputPlatform::postAtHid(const Owned& event) {
  const auto* posted = static_cast<const Posted*>(event.get());
  // The paste shortcut is Control+V on Linux: the Command flag becomes Control.
  std::vector<int> modifiers;
  if (posted->flags & (commandFlag | 0x40000)) modifiers.push_back(xKeycode(59));
  if (posted->flags & 0x20000) modifiers.push_back(xKeycode(56));
  if (posted->flags & optionFlag) modifiers.push_back(xKeycode(58));
  if (posted->down)
    for (const int m : modifiers) XTestFakeKeyEvent(display_, static_cast<unsigned>(m), True, CurrentTime);
  XTestFakeKeyEvent(display_, static_cast<unsigned>(posted->keycode), posted->down, CurrentTime);
  if (!posted->down)
    for (const int m : modifiers) XTestFakeKeyEvent(display_, static_cast<unsigned>(m), False, CurrentTime);
  XFlush(display_);
}

}  // namespace input
