#include "x11_platform.h"

#include "input-helper/hotkey.h"
#include "input-helper/state.h"
#include "common/x11/client_pid.h"
#include "input-helper/platform/linux/window_element.h"

#include <algorithm>
#include <span>
#include <string_view>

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

// A keyboard event for posting; made mutable, since its flags are set after it is made.
struct Posted {
  int keycode;
  bool down;
  std::uint64_t flags = 0;
};

// The virtual codes the core gives a role, and the symbols that name them on
// any layout (each symbol names one).
constexpr std::uint16_t vKey = 9, insertKey = 114, leftCommandKey = 55, rightCommandKey = 54, leftControlKey = 59,
                        rightControlKey = 62, rightOptionKey = 61, leftShiftKey = 56, rightShiftKey = 60;
std::uint16_t roleOf(KeySym symbol) {
  switch (symbol) {
    case XK_Alt_L: return leftOptionKey;
    case XK_Alt_R:
    case XK_ISO_Level3_Shift: return rightOptionKey;
    case XK_F8: return f8Key;
    case XK_Escape: return escapeKey;
    case XK_v: return vKey;
    case XK_Insert: return insertKey;
    case XK_Super_L: return leftCommandKey;
    case XK_Super_R: return rightCommandKey;
    case XK_Control_L: return leftControlKey;
    case XK_Control_R: return rightControlKey;
    case XK_Shift_L: return leftShiftKey;
    case XK_Shift_R: return rightShiftKey;
    default: return 0;
  }
}

// The flag bits each modifier key sets while it is down.
const std::pair<std::uint16_t, std::uint64_t> modifierBits[] = {
    {leftOptionKey, leftOptionFlag | optionFlag}, {rightOptionKey, rightOptionFlag | optionFlag},
    {leftCommandKey, commandFlag},                {rightCommandKey, commandFlag},
    {leftControlKey, controlFlag},                {rightControlKey, controlFlag},
    {leftShiftKey, shiftFlag},                    {rightShiftKey, shiftFlag},
};

// Held at a grabbed key's press, any of these keeps its grab (lock keys' modifiers only) from freezing the keyboard.
constexpr std::uint64_t grabBreakingFlags = shiftFlag | controlFlag | optionFlag | commandFlag;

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
  hasClientIds_ = common::canTellClientPids(display_);
  findXTestDevices();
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
  if (hotkeyCodes_.none()) return false;  // no key gives the hotkey: nothing could be watched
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
  if ((hotkeyCodes_ & ~grabbed_).any()) return false;  // another client holds the hotkey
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

// Reads the keyboard map of the current group: every key that gives a
// symbol with a role, at its first level (a layout often gives one symbol on
// several keys: AltGr on the right Alt and on a key no keyboard has,
// Escape on Caps Lock too with caps:escape); the first of them is the one
// the paste types. Where the current group has no key for "v" (a Cyrillic
// or Greek group beside a Latin one), the paste takes the key that gives it
// in the lowest group that has one, as toolkits match shortcuts across
// groups. Grabs follow the keys.
void X11InputPlatform::readKeymap() {
  XkbDescPtr desc = XkbGetMap(display_, XkbKeySymsMask, XkbUseCoreKbd);
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  keycodes_.clear();
  codeOf_.fill(0);
  if (desc) {
    const auto symbolAt = [desc](int keycode, auto groupOf) -> KeySym {
      const int groups = XkbKeyNumGroups(desc, keycode);
      const int group = groups > 0 ? groupOf(groups) : -1;
      return group >= 0 ? XkbKeySymEntry(desc, keycode, 0, group) : NoSymbol;
    };
    const int last = std::min<int>(desc->max_key_code, 255);
    for (int keycode = desc->min_key_code; keycode <= last; ++keycode)
      if (const std::uint16_t code = roleOf(symbolAt(keycode, [&](int groups) { return state.group % groups; }))) {
        codeOf_[static_cast<std::size_t>(keycode)] = code;
        keycodes_.try_emplace(code, keycode);
      }
    for (int group = 0; group < XkbNumKbdGroups && !keycodes_.count(vKey); ++group)
      for (int keycode = desc->min_key_code; keycode <= last && !keycodes_.count(vKey); ++keycode)
        if (symbolAt(keycode, [group](int groups) { return group < groups ? group : -1; }) == XK_v) {
          codeOf_[static_cast<std::size_t>(keycode)] = vKey;
          keycodes_[vKey] = keycode;
        }
    XkbFreeKeyboard(desc, 0, True);
  }
  bitsOf_.fill(0);
  for (std::size_t keycode = 0; keycode < 256; ++keycode)
    for (const auto& [code, bits] : modifierBits)
      if (codeOf_[keycode] == code) bitsOf_[keycode] = bits;
  flags_ = modifierFlags();
  numLockMask_ = XkbKeysymToModifiers(display_, XK_Num_Lock);
  grabKeys();
}

// The XTest keyboards (one for each master keyboard): the helper's own
// paste comes back from one of them.
void X11InputPlatform::findXTestDevices() {
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
  for (int i = 0; devices && i < count; ++i)
    if (devices[i].use == XISlaveKeyboard && devices[i].deviceid >= 0 && devices[i].deviceid < 256 &&
        std::string_view(devices[i].name).find("XTEST") != std::string_view::npos)
      xtestDevice_[static_cast<std::size_t>(devices[i].deviceid)] = true;
  if (devices) XIFreeDeviceInfo(devices);
}

namespace {

// A key grabbed on the root window with no modifiers but the lock keys', so
// that a press with Shift, Control, Alt or Super held (none of them a
// dictation) never waits for the helper and reaches other clients' grabs
// (a window manager's Super+F8) as if the helper were not there. Each
// grabbed press freezes the keyboard until the helper's decision. False,
// and nothing grabbed, when another client holds any of the combinations.
bool grabWithLocks(Display* display, Window root, int keycode, unsigned numLock) {
  XSync(display, False);
  grabRefused = false;
  for (const unsigned modifiers : lockCombinations(numLock))
    XGrabKey(display, keycode, modifiers, root, False, GrabModeAsync, GrabModeSync);
  XSync(display, False);
  const bool refused = grabRefused;
  if (refused)
    for (const unsigned modifiers : lockCombinations(numLock)) XUngrabKey(display, static_cast<unsigned>(keycode), modifiers, root);
  return !refused;
}

void ungrabWithLocks(Display* display, Window root, int keycode, unsigned numLock) {
  for (const unsigned modifiers : lockCombinations(numLock)) XUngrabKey(display, static_cast<unsigned>(keycode), modifiers, root);
}

}  // namespace

// Grabs the hotkey and Escape on every key that gives them now. A refused
// hotkey is the permission exit at the start; Escape may be another
// client's, and is then judged on its raw events and never swallowed.
void X11InputPlatform::grabKeys() {
  std::bitset<256> hotkeys, escapes;
  for (std::size_t keycode = 1; keycode < 256; ++keycode) {
    hotkeys[keycode] = codeOf_[keycode] == hotkey_;
    escapes[keycode] = codeOf_[keycode] == escapeKey;
  }
  const unsigned numLock = numLockMask_;
  if (hotkeys == hotkeyCodes_ && escapes == escapeCodes_ && numLock == grabbedNumLock_) return;
  for (std::size_t keycode = 1; keycode < 256; ++keycode)
    if (grabbed_[keycode]) ungrabWithLocks(display_, root_, static_cast<int>(keycode), grabbedNumLock_);
  grabbed_.reset();
  for (std::size_t keycode = 1; keycode < 256; ++keycode)
    if (hotkeys[keycode] || escapes[keycode]) grabbed_[keycode] = grabWithLocks(display_, root_, static_cast<int>(keycode), numLock);
  hotkeyCodes_ = hotkeys;
  escapeCodes_ = escapes;
  grabbedNumLock_ = numLock;
}

void X11InputPlatform::handleEvents() {
  handlingEvents_ = true;
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    ++eventTurn_;
    if (event.type == KeyPress || event.type == KeyRelease) {
      coreKey(static_cast<int>(event.xkey.keycode), event.type == KeyPress, event.xkey.serial, event.xkey.time);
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
      // The keyboards' own events only: the server sends each one again for
      // the master keyboard they are attached to.
      if ((raw->evtype == XI_RawKeyPress || raw->evtype == XI_RawKeyRelease) && raw->deviceid == raw->sourceid)
        rawKey(raw->sourceid, raw->detail, raw->evtype == XI_RawKeyPress, event.xcookie.serial, raw->time);
      XFreeEventData(display_, &event.xcookie);
    } else if (event.type == PropertyNotify && event.xproperty.atom == activeAtom_) {
      readActive();
    }
  }
  handlingEvents_ = false;
}

// Every key is decided here, once, as it happens. While the helper holds
// the keyboard, the key's event waits in the server behind the ones decided
// before it, and the decision says what becomes of it. A helper behind the
// keyboard sees a hold end (or let go) with keys still waiting in the
// server: the server hands those to the world at once, until a press of a
// grabbed key among them freezes the keyboard again. So every decision
// stays until its event is known to be delivered or gone to the world, and
// the press that freezes the keyboard is found among them by its time.
void X11InputPlatform::rawKey(int device, int keycode, bool press, unsigned long serial, unsigned long time) {
  if (keycode < 0 || keycode > 255) return;
  if (isOwnEcho(device, keycode, press, serial)) return;
  const auto key = static_cast<std::size_t>(keycode);
  const std::uint64_t before = flags_;
  held_[key] = press;
  if (bitsOf_[key]) flags_ = modifierFlags();  // only a modifier key changes them
  const bool pass = decide(keycode, press);
  if (!press) swallowedDown_.reset(key);
  // A grabbed key pressed with no modifier but the locks' freezes the keyboard.
  const bool activates = press && isGrabbed(keycode) && !(before & grabBreakingFlags);
  const bool waits = holding_ ? serial >= holdFrom_ : activates || !decided_.empty();
  if (!waits) return;  // the world has it already
  if (press && !pass) swallowedDown_.set(key);
  if (decided_.full()) {
    // More waiting than a hand types: let the keyboard go.
    if (holding_) releaseKeyboard();
    decided_.clear();
    if (!activates) return;
  }
  decided_.push({keycode, press, pass, activates, time, serial});
  pump();
}

// Acts on the held events in order: each swallowed one is taken, one at a
// time (each SyncKeyboard delivers the next held event and freezes again);
// the first passed one lets the keyboard go, and with it every event after.
void X11InputPlatform::pump() {
  while (holding_ && syncAnswered_ && !decided_.empty()) {
    if (decided_.front().pass) {
      // A passed press is a chord, or a key typed while Escape is held: the
      // hold is over, and the keyboard is not taken again, so that a window
      // manager's grab of that key (Alt+Tab) keeps it. A passed release is
      // of a key held from before: the capture goes on, and the hotkey's
      // release is still to be swallowed.
      const bool release = !decided_.front().press;
      releaseKeyboard();
      if (release) takeKeyboardWhileSwallowedDown();
      break;
    }
    syncSerial_ = NextRequest(display_);
    XAllowEvents(display_, SyncKeyboard, CurrentTime);
    syncAnswered_ = false;
  }
  // The helper's own hold ends once nothing swallowed is down and nothing waits.
  if (holding_ && !passiveKey_ && syncAnswered_ && decided_.empty() && swallowedDown_.none()) releaseKeyboard();
  XFlush(display_);
}

// The keyboard let go: the server hands the events it held to the world, up
// to the first press that freezes it again (its grab's activation is still
// to come); the decisions before that press are done with.
void X11InputPlatform::forgetDelivered() {
  while (!holding_ && !decided_.empty() && !decided_.front().activates) decided_.pop();
}

// A key event the server delivered to the helper: one it asked for, or the
// press that activated one of its passive grabs (the keyboard frozen on it).
void X11InputPlatform::coreKey(int keycode, bool press, unsigned long serial, unsigned long time) {
  if (keycode < 0 || keycode > 255) return;
  if (!syncAnswered_ && serial >= syncSerial_ && (holding_ || serial < ungrabSerial_)) {
    syncAnswered_ = true;
    delivered(keycode, press);
    return;
  }
  if (!holding_ && press && isGrabbed(keycode)) activated(keycode, serial, time);
}

// A held event the helper took; when it comes after the helper let the
// keyboard go (for a paste), it was still the helper's.
void X11InputPlatform::delivered(int keycode, bool press) {
  // A held event with no raw event of its own is a held key's repeat: taken too.
  if (!decided_.empty() && decided_.front().keycode == keycode && decided_.front().press == press) decided_.pop();
  if (!holding_) {
    forgetDelivered();
    takeKeyboardWhileSwallowedDown();
    pump();
    return;
  }
  if (!press && keycode == passiveKey_) {
    // A passive grab ends with its key's release; what was held behind it goes on to the world.
    holding_ = false;
    passiveKey_ = 0;
    forgetDelivered();
    // Escape still held after the hotkey, or the other way round.
    takeKeyboardWhileSwallowedDown();
  }
  pump();
}

void X11InputPlatform::activated(int keycode, unsigned long serial, unsigned long time) {
  const auto key = static_cast<std::size_t>(keycode);
  // Its raw event, decided already; the ones before it went to the world. A
  // press with no raw event of its own is a repeat of a held key: asked again.
  std::size_t at = 0;
  while (at < decided_.count && !decided_.at(at).matches(keycode, true, time)) ++at;
  bool pass;
  unsigned long queuedAt = serial;
  if (at < decided_.count) {
    for (; at > 0; --at) decided_.pop();
    pass = decided_.front().pass;
    queuedAt = decided_.front().serial;
    decided_.pop();
  } else {
    pass = decide(keycode, true);
  }
  if (pass) {
    XAllowEvents(display_, ReplayKeyboard, CurrentTime);  // as if it had never been grabbed
    forgetDelivered();
    pump();
    return;
  }
  holding_ = true;
  passiveKey_ = keycode;
  holdFrom_ = serial;
  syncAnswered_ = true;
  if (held_[key]) swallowedDown_.set(key);  // its release may have come already
  // A paste typed after the key entered the server's queue waits behind it
  // (its echoes come back all the same): it is let go to the application,
  // and the keyboard taken again for the key. Every press queued before the
  // paste freezes the keyboard in its turn with the paste behind it, so
  // when the press was queued tells, not when it was delivered.
  const bool pasteHeld = pasteEnd_ > queuedAt;
  for (std::size_t i = 0; i < injected_.count; ++i)
    if (injected_.at(i).serial > queuedAt) injected_.at(i).heldBack = true;
  if (pasteHeld) {
    releaseKeyboard();
    takeKeyboardWhileSwallowedDown();
  }
  pump();
}

// Takes the keyboard, frozen, after a hold had to let it go while a
// swallowed key is still down. Another client may have it (a window
// manager's switcher, a screen locker): then the helper holds nothing, and
// that key's release, judged on its raw event, goes where the server sends it.
void X11InputPlatform::takeKeyboard() {
  const unsigned long serial = NextRequest(display_);
  if (XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeSync, CurrentTime) != GrabSuccess) return;
  holding_ = true;
  passiveKey_ = 0;
  holdFrom_ = serial;
  syncAnswered_ = true;
  decided_.clear();
}

// After letting the keyboard go with a swallowed key still down: unless a
// press waiting in the server is to freeze it again (its activation then
// holds the keyboard, in order).
void X11InputPlatform::takeKeyboardWhileSwallowedDown() {
  if (swallowedDown_.any() && decided_.empty()) takeKeyboard();
}

void X11InputPlatform::releaseKeyboard() {
  ungrabSerial_ = NextRequest(display_);
  XUngrabKeyboard(display_, CurrentTime);
  holding_ = false;
  passiveKey_ = 0;
  forgetDelivered();
}

void X11InputPlatform::inject(int keycode, bool press) {
  if (injected_.full()) injected_.pop();
  injected_.push({NextRequest(display_), keycode, press, false});
  XTestFakeKeyEvent(display_, static_cast<unsigned>(keycode), press, CurrentTime);
}

// An XTest key event of the helper's own comes back raw in the request that
// typed it; one held back behind a frozen keyboard comes back when the
// server lets it go, in the order typed. One never echoed is forgotten.
bool X11InputPlatform::isOwnEcho(int device, int keycode, bool press, unsigned long serial) {
  while (!injected_.empty() && !injected_.front().heldBack && injected_.front().serial < serial) injected_.pop();
  if (injected_.empty() || device < 0 || device > 255 || !xtestDevice_[static_cast<std::size_t>(device)]) return false;
  std::size_t at = 0;
  while (at < injected_.count && injected_.at(at).heldBack && !injected_.at(at).matches(keycode, press)) ++at;
  if (at == injected_.count || !injected_.at(at).matches(keycode, press) ||
      (!injected_.at(at).heldBack && injected_.at(at).serial != serial))
    return false;
  for (; at > 0; --at) injected_.pop();  // held back, and never echoed
  injected_.pop();
  return true;
}

bool X11InputPlatform::decide(int keycode, bool press) {
  const bool modifier = keycode >= 0 && keycode < 256 && bitsOf_[static_cast<std::size_t>(keycode)] != 0;
  const X11KeyEvent event{virtualCode(keycode), flags_};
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
  if (!display_ || !keycodes_.count(code)) return false;
  catchUp();
  // The keyboard's real state, as the server has it: one query serves every
  // key asked about in the same turn. Any of the keys that give it counts.
  if (!(keymapTurn_ == turnNow())) {
    XQueryKeymap(display_, keymap_);
    keymapTurn_ = turnNow();
  }
  for (std::size_t keycode = 1; keycode < 256; ++keycode)
    if (codeOf_[keycode] == code && ((keymap_[keycode / 8] >> (keycode % 8)) & 1)) return true;
  return false;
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

// Up to the top level: the first window that names its process. A window
// that names none (xev, a program shown over ssh -X, a bare Xlib client) is
// the process of the X client that made it, when the server can tell (the
// resource extension, for clients on this machine).
X11InputPlatform::Focus X11InputPlatform::climb(unsigned long window) {
  const unsigned long start = window;
  while (window && window != root_) {
    if (const unsigned long pid = cardinal(display_, window, pidAtom_, XA_CARDINAL)) return {window, static_cast<std::int32_t>(pid)};
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, window, &rootReturn, &parent, &children, &count)) break;
    if (children) XFree(children);
    window = parent;
  }
  if (const std::int32_t pid = hasClientIds_ && start != root_ ? common::clientPid(display_, start) : 0) return {start, pid};
  return {};
}

std::optional<std::int32_t> X11InputPlatform::frontmostPid() {
  const Focus f = focus();
  if (!f.pid) return std::nullopt;
  return f.pid;
}

Owned X11InputPlatform::createApplicationElement(std::int32_t pid) { return applicationElement(pid); }

Owned X11InputPlatform::copyAttribute(const Owned& element, std::string_view attribute) {
  const Focus f = focus();  // only the application in front has the focus
  return focusedWindowOf(element, attribute, f.pid, static_cast<std::int64_t>(f.window));
}

bool X11InputPlatform::sameElement(const Owned& a, const Owned& b) { return sameWindow(a, b); }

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
// The core posts the key's press, then its release; the keystroke is typed
// at the release, whole.
void X11InputPlatform::postAtHid(const Owned& event) {
  const auto* posted = static_cast<const Posted*>(event.get());
  if (posted->down) {
    paste_ = {posted->keycode, {}, 0};
    const int modifiers[] = {posted->flags & (commandFlag | controlFlag) ? xKeycode(leftControlKey) : 0,
                             posted->flags & shiftFlag ? xKeycode(leftShiftKey) : 0,
                             posted->flags & optionFlag ? xKeycode(leftOptionKey) : 0};
    for (const int m : modifiers)
      if (m) paste_.modifiers[paste_.count++] = m;
    return;
  }
  if (posted->keycode != paste_.keycode) return;
  typePaste();
}

// Types the paste. Its keys are released first, which XTest ignores unless its own device still
// holds them from before (another program's XTest keystroke left down):
// the application then sees exactly Control+V. While the helper holds the
// keyboard (the user holds the hotkey down for the next dictation), it lets
// go of it for the paste, so that the keys reach the application and not
// the helper, and takes it again after them.
void X11InputPlatform::typePaste() {
  // What a paste held back before never echoed (a release XTest dropped) is forgotten now.
  while (!injected_.empty() && injected_.front().heldBack) injected_.pop();
  const bool held = holding_;
  if (holding_) releaseKeyboard();
  const std::span<const int> modifiers(paste_.modifiers.data(), paste_.count);
  for (const int m : modifiers) inject(m, false);
  inject(paste_.keycode, false);
  for (const int m : modifiers) inject(m, true);
  inject(paste_.keycode, true);
  inject(paste_.keycode, false);
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) inject(*m, false);
  pasteEnd_ = NextRequest(display_) - 1;
  if (held) takeKeyboardWhileSwallowedDown();
  XFlush(display_);
}

}  // namespace input
