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

// A keyboard event for posting; made mutable, since its flags are set after it is made.
struct Posted {
  int keycode;
  bool down;
  std::uint64_t flags = 0;
};

// The virtual codes the core gives a role, and the symbols that name them on
// any layout.
constexpr std::uint16_t vKey = 9, leftCommandKey = 55, rightCommandKey = 54, leftControlKey = 59,
                        rightControlKey = 62, rightOptionKey = 61, leftShiftKey = 56, rightShiftKey = 60;
const std::pair<std::uint16_t, std::vector<KeySym>> roles[] = {
    {leftOptionKey, {XK_Alt_L}},      {rightOptionKey, {XK_Alt_R, XK_ISO_Level3_Shift}},
    {f8Key, {XK_F8}},                 {escapeKey, {XK_Escape}},
    {vKey, {XK_v}},                   {leftCommandKey, {XK_Super_L}},
    {rightCommandKey, {XK_Super_R}},  {leftControlKey, {XK_Control_L}},
    {rightControlKey, {XK_Control_R}}, {leftShiftKey, {XK_Shift_L}},
    {rightShiftKey, {XK_Shift_R}},
};

// The flag bits each modifier key sets while it is down.
const std::pair<std::uint16_t, std::uint64_t> modifierBits[] = {
    {leftOptionKey, leftOptionFlag | optionFlag}, {rightOptionKey, rightOptionFlag | optionFlag},
    {leftCommandKey, commandFlag},                {rightCommandKey, commandFlag},
    {leftControlKey, controlFlag},                {rightControlKey, controlFlag},
    {leftShiftKey, shiftFlag},                    {rightShiftKey, shiftFlag},
};

// Other keys get codes the core gives no role to.
constexpr std::uint16_t otherKeys = 0x1000;

// The lock keys' modifiers that may be on whatever the user types.
std::vector<unsigned> lockCombinations(unsigned numLock) {
  return {0u, static_cast<unsigned>(LockMask), numLock, LockMask | numLock};
}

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
  int xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion, xkbOpcode, xkbError;
  if (!XkbQueryExtension(display_, &xkbOpcode, &xkbEvent_, &xkbError, &xkbMajor, &xkbMinor)) return false;
  root_ = DefaultRootWindow(display_);
  // A held key's repeats come as presses alone, not as release and press
  // pairs that would read as new keystrokes.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(display_, True, &detectable);
  // The keyboard map is followed as it changes: a new layout, a new
  // keyboard, another group of the same layout.
  XkbSelectEvents(display_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbStateNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbStateNotifyMask);
  XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask, XkbGroupStateMask);
  readKeymap();
  if (!hotkeyKeycode_) return false;  // no key gives the hotkey: nothing could be watched
  activeAtom_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
  XSelectInput(display_, root_, PropertyChangeMask);
  readActive();
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display_, root_, &mask, 1);
  XSync(display_, False);
  if (grabRefused) return false;  // another client holds the hotkey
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

// Reads the keyboard map of the current group: which key gives each symbol
// with a role, at its first level. Grabs follow the keys.
void X11InputPlatform::readKeymap() {
  XkbDescPtr desc = XkbGetMap(display_, XkbKeySymsMask, XkbUseCoreKbd);
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  keycodes_.clear();
  if (desc) {
    for (const auto& [code, symbols] : roles)
      for (const KeySym symbol : symbols) {
        for (int keycode = desc->min_key_code; keycode <= desc->max_key_code && !keycodes_.count(code); ++keycode) {
          const int groups = XkbKeyNumGroups(desc, keycode);
          if (groups == 0) continue;
          if (XkbKeySymEntry(desc, keycode, 0, state.group % groups) == symbol) keycodes_[code] = keycode;
        }
      }
    XkbFreeKeyboard(desc, 0, True);
  }
  codeOf_.fill(0);
  bitsOf_.fill(0);
  for (const auto& [code, keycode] : keycodes_)
    if (keycode > 0 && keycode < 256) codeOf_[static_cast<std::size_t>(keycode)] = code;
  for (const auto& [code, bits] : modifierBits)
    if (const int keycode = xKeycode(code); keycode > 0 && keycode < 256) bitsOf_[static_cast<std::size_t>(keycode)] |= bits;
  numLockMask_ = XkbKeysymToModifiers(display_, XK_Num_Lock);
  grabKeys();
}

// Grabs the hotkey with any modifiers (its events must all be judged), and
// Escape with none but the lock keys', so that a window manager's own
// Alt+Escape or Super+Escape keeps working. Each grabbed event waits for the
// helper's decision (the keyboard is frozen until then); the ones it passes
// are replayed to the application.
void X11InputPlatform::grabKeys() {
  const int hotkey = xKeycode(hotkey_), escape = xKeycode(escapeKey);
  if (hotkey != hotkeyKeycode_) {
    if (hotkeyKeycode_) XUngrabKey(display_, static_cast<unsigned>(hotkeyKeycode_), AnyModifier, root_);
    hotkeyKeycode_ = hotkey;
    if (hotkey) XGrabKey(display_, hotkey, AnyModifier, root_, False, GrabModeAsync, GrabModeSync);
  }
  if (escape == escapeKeycode_ && escapeGrabbed_) return;
  if (escapeKeycode_ && escapeGrabbed_)
    for (const unsigned modifiers : lockCombinations(numLockMask_))
      XUngrabKey(display_, static_cast<unsigned>(escapeKeycode_), modifiers, root_);
  escapeKeycode_ = escape;
  escapeGrabbed_ = false;
  if (!escape) return;
  XSync(display_, False);
  const bool hotkeyRefused = grabRefused;
  grabRefused = false;
  for (const unsigned modifiers : lockCombinations(numLockMask_))
    XGrabKey(display_, escape, modifiers, root_, False, GrabModeAsync, GrabModeSync);
  XSync(display_, False);
  escapeGrabbed_ = !grabRefused;
  if (!escapeGrabbed_)  // another client has it: Escape is then not the helper's to swallow
    for (const unsigned modifiers : lockCombinations(numLockMask_))
      XUngrabKey(display_, static_cast<unsigned>(escape), modifiers, root_);
  grabRefused = hotkeyRefused;
}

void X11InputPlatform::handleEvents() {
  handlingEvents_ = true;
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    ++eventTurn_;
    if (event.type == KeyPress || event.type == KeyRelease) {
      coreKey(static_cast<int>(event.xkey.keycode), event.type == KeyPress);
    } else if (event.type == xkbEvent_) {
      const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
      if (xkb.any.xkb_type == XkbNewKeyboardNotify || xkb.any.xkb_type == XkbMapNotify ||
          (xkb.any.xkb_type == XkbStateNotify && (xkb.state.changed & XkbGroupStateMask)))
        readKeymap();
    } else if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request != MappingPointer) readKeymap();
    } else if (event.type == GenericEvent && event.xcookie.extension == xiOpcode_ &&
               XGetEventData(display_, &event.xcookie)) {
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      // The physical keyboards' own events only: the server sends each one
      // again for the master keyboard they are attached to.
      if ((raw->evtype == XI_RawKeyPress || raw->evtype == XI_RawKeyRelease) && raw->deviceid == raw->sourceid)
        rawKey(raw->detail, raw->evtype == XI_RawKeyPress);
      XFreeEventData(display_, &event.xcookie);
    } else if (event.type == PropertyNotify && event.xproperty.atom == activeAtom_) {
      readActive();
    }
  }
  handlingEvents_ = false;
}

void X11InputPlatform::rawKey(int keycode, bool press) {
  if (keycode < 0 || keycode > 255) return;
  held_[static_cast<std::size_t>(keycode)] = press;
  if (auto own = injectedRaw_.find({keycode, press}); own != injectedRaw_.end()) {
    injectedRaw_.erase(own);
    return;
  }
  // Grabbed keys are decided on their core events, and so is every key while
  // a grab is kept. A grabbed key's release with no press the grab saw (it
  // was down before the helper started) comes only here.
  if (isGrabbed(keycode) && !grabbed_ && !press && !coreDown_[static_cast<std::size_t>(keycode)]) {
    decide(keycode, press);  // nothing is frozen: the application has it already
    return;
  }
  if (isGrabbed(keycode) || grabbed_) return;
  decide(keycode, press);  // the application has it already: passing is all there is
}

void X11InputPlatform::coreKey(int keycode, bool press) {
  if (auto own = injectedCore_.find({keycode, press}); own != injectedCore_.end()) {
    injectedCore_.erase(own);
    return;
  }
  if (keycode >= 0 && keycode <= 255) {
    held_[static_cast<std::size_t>(keycode)] = press;
    coreDown_[static_cast<std::size_t>(keycode)] = press;
  }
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
  const bool modifier = keycode >= 0 && keycode < 256 && bitsOf_[static_cast<std::size_t>(keycode)] != 0;
  const X11KeyEvent event{virtualCode(keycode), modifierFlags()};
  const std::uint32_t type = modifier ? flagsChangedEvent : press ? keyDownEvent : keyUpEvent;
  return receiver_->onKey(type, &event);
}

std::uint16_t X11InputPlatform::virtualCode(int keycode) const {
  if (keycode > 0 && keycode < 256)
    if (const std::uint16_t code = codeOf_[static_cast<std::size_t>(keycode)]) return code;
  return static_cast<std::uint16_t>(otherKeys + keycode);
}

int X11InputPlatform::xKeycode(std::uint16_t code) const {
  const auto found = keycodes_.find(code);
  return found == keycodes_.end() ? 0 : found->second;
}

std::uint64_t X11InputPlatform::modifierFlags() const {
  std::uint64_t flags = 0;
  for (std::size_t keycode = 0; keycode < 256; ++keycode)
    if (held_[keycode]) flags |= bitsOf_[keycode];
  return flags;
}

// Outside the handling of events (a check of an insert, say), one round trip
// per turn, the key-state query, also brings every event the server sent
// before it; the active window's changes among them are taken at once, out
// of turn (they change nothing but where the user is), so that a check
// never reads a stale focus.
void X11InputPlatform::catchUp() {
  if (handlingEvents_ || caughtUp_ == turnNow()) return;
  caughtUp_ = turnNow();
  XQueryKeymap(display_, keymap_);
  keymapTurn_ = turnNow();
  XEvent event;
  const auto isActiveChange = [](Display*, XEvent* e, XPointer atom) -> Bool {
    return e->type == PropertyNotify && e->xproperty.atom == *reinterpret_cast<unsigned long*>(atom);
  };
  bool changed = false;
  while (XCheckIfEvent(display_, &event, isActiveChange, reinterpret_cast<XPointer>(&activeAtom_))) changed = true;
  if (changed) readActive();
}

bool X11InputPlatform::keyIsDown(KeyState, std::uint16_t code) {
  const int keycode = xKeycode(code);
  if (!keycode || !display_) return false;
  catchUp();
  // The keyboard's real state, as the server has it: one query serves every
  // key asked about in the same turn.
  if (!(keymapTurn_ == turnNow())) {
    XQueryKeymap(display_, keymap_);
    keymapTurn_ = turnNow();
  }
  return (keymap_[keycode / 8] >> (keycode % 8)) & 1;
}

X11InputPlatform::Focus X11InputPlatform::focus() {
  if (!display_) return {};
  catchUp();
  if (followsActive_) return active_;
  if (!(focusTurn_ == turnNow())) {
    focus_ = readFocus();
    focusTurn_ = turnNow();
  }
  return focus_;
}

namespace {

// A property of a window that holds one 32-bit value; 0 when it is not set.
unsigned long cardinal(Display* display, Window window, Atom property, Atom type) {
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32)
    value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

}  // namespace

// The window manager names the active window; when it names none, the input
// focus says where the user is, read afresh in each turn.
void X11InputPlatform::readActive() {
  const Window window = cardinal(display_, root_, activeAtom_, XA_WINDOW);
  followsActive_ = window != 0;
  active_ = followsActive_ ? climb(window) : Focus{};
}

X11InputPlatform::Focus X11InputPlatform::readFocus() {
  Window window = cardinal(display_, root_, activeAtom_, XA_WINDOW);
  if (!window) {
    int revert;
    XGetInputFocus(display_, &window, &revert);
    if (window == None || window == PointerRoot) return {};
  }
  return climb(window);
}

// Up to the top level: the first window that names its process.
X11InputPlatform::Focus X11InputPlatform::climb(unsigned long window) {
  while (window && window != root_) {
    if (const unsigned long pid = cardinal(display_, window, pidAtom_, XA_CARDINAL)) return {window, static_cast<std::int32_t>(pid)};
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, window, &rootReturn, &parent, &children, &count)) break;
    if (children) XFree(children);
    window = parent;
  }
  return {};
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

// The key that gives the symbol on the current layout: after a layout
// change V may be elsewhere, or nowhere (then no event can be made).
Owned X11InputPlatform::createKeyboardEvent(std::uint16_t code, bool keyDown) {
  const int keycode = xKeycode(code);
  if (!keycode || !display_) return {};
  return std::make_shared<Posted>(Posted{keycode, keyDown});
}

void X11InputPlatform::setFlags(const Owned& event, std::uint64_t flags) {
  const_cast<Posted*>(static_cast<const Posted*>(event.get()))->flags = flags;  // made mutable above
}

// The paste shortcut is Control+V on Linux: the Command flag becomes Control.
// These keys are the helper's own: they come back to it raw and are let go
// there. While it holds the keyboard (the user holds the hotkey down for the
// next dictation), it lets go of the grab for them, so that they reach the
// application and not the helper, and takes the keyboard again after them.
void X11InputPlatform::postAtHid(const Owned& event) {
  const auto* posted = static_cast<const Posted*>(event.get());
  std::vector<int> modifiers;
  if (posted->flags & (commandFlag | controlFlag)) modifiers.push_back(xKeycode(leftControlKey));
  if (posted->flags & shiftFlag) modifiers.push_back(xKeycode(leftShiftKey));
  if (posted->flags & optionFlag) modifiers.push_back(xKeycode(leftOptionKey));
  if (posted->down) {
    if (grabbed_) XUngrabKeyboard(display_, CurrentTime);
    for (const int m : modifiers)
      if (m) inject(m, true);
  }
  inject(posted->keycode, posted->down);
  if (!posted->down) {
    for (const int m : modifiers)
      if (m) inject(m, false);
    if (grabbed_) XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  }
  XFlush(display_);
}

}  // namespace input
