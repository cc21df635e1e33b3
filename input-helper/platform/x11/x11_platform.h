#pragma once
// The input helper's platform on X11 (and for XWayland applications):
// XInput 2 raw key events from the keyboards show every key, as it happens,
// and every decision is made on them; passive synchronous grabs of the
// hotkey and Escape, the only keys the helper may swallow, hold the
// keyboard from a swallowed press to its release, frozen, so that each key
// typed meanwhile is either taken by the helper or let go to the world as
// if the helper were not there (the keyboard's own event, never re-typed);
// XTest posts the paste; the window manager's _NET_ACTIVE_WINDOW and
// _NET_WM_PID say where the user is typing. X key codes and modifier state
// are translated into the virtual key codes and flag bits the core uses, so
// the core never learns about X11.

#include "input-helper/platform.h"
#include "input-helper/platform/linux/poll_loop.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

typedef struct _XDisplay Display;

namespace input {

// One key event as the tap hands it to the core.
struct X11KeyEvent {
  std::uint16_t code;   // the core's virtual key code
  std::uint64_t flags;  // the core's flag bits, as they are after this event
};

class X11InputPlatform final : public InputPlatform {
 public:
  explicit X11InputPlatform(PollLoop& loop) : loop_(loop) {}
  // Called on the main thread when the X connection is lost; never returns.
  void onConnectionLost(std::function<void()> handler) { connectionLost_ = std::move(handler); }

  void setHotkey(std::uint16_t code) override { hotkey_ = code; }
  bool createTap(std::uint64_t mask, TapReceiver& receiver) override;
  void enableTap() override {}  // the server never disables it
  std::uint16_t keyCode(KeyEvent event) override { return static_cast<const X11KeyEvent*>(event)->code; }
  std::uint64_t flags(KeyEvent event) override { return static_cast<const X11KeyEvent*>(event)->flags; }
  // The helper's own events are known by their echo and never handed over.
  bool isOwnEvent(KeyEvent) override { return false; }
  bool keyIsDown(KeyState state, std::uint16_t code) override;
  std::optional<std::int32_t> frontmostPid() override;
  bool isTrusted() override { return true; }  // X11 has no such grant
  Owned createApplicationElement(std::int32_t pid) override;
  void setMessagingTimeout(const Owned&, float) override {}
  Owned copyAttribute(const Owned& element, std::string_view attribute) override;
  bool isElement(const Owned& value) override { return value != nullptr; }
  bool sameElement(const Owned& a, const Owned& b) override;
  Owned createKeyboardEvent(std::uint16_t code, bool keyDown) override;
  void setFlags(const Owned& event, std::uint64_t flags) override;
  void postAtHid(const Owned& event) override;
  bool choosesPasteKeystroke() const override { return true; }

  // Handles every event that waits on the connection; the loop calls it when
  // the connection has something to read.
  void handleEvents();
  // Whether Escape could be grabbed (another client may hold it).
  bool escapeGrabbed() const { return (escapeCodes_ & grabbed_).any(); }

 private:
  struct Focus {
    unsigned long window = 0;  // the top-level window with the focus; 0: none
    std::int32_t pid = 0;      // its _NET_WM_PID; 0: none
  };
  Focus focus();
  Focus readFocus();
  Focus climb(unsigned long window);
  void readActive();
  void catchUp();
  void rawKey(int device, int keycode, bool press, unsigned long serial, unsigned long time);
  void coreKey(int keycode, bool press, unsigned long serial, unsigned long time);
  void delivered(int keycode, bool press);
  void activated(int keycode, unsigned long serial, unsigned long time);
  void forgetDelivered();
  void pump();
  void takeKeyboard();
  void typePaste();
  void takeKeyboardWhileSwallowedDown();
  void releaseKeyboard();
  bool decide(int keycode, bool press);  // the core's answer: true to pass
  void readKeymap();
  void findXTestDevices();
  void grabKeys();
  std::uint16_t virtualCode(int keycode) const;
  int xKeycode(std::uint16_t code) const;
  std::uint64_t modifierFlags() const;
  // The keys whose presses a passive grab of the helper's may hold.
  bool isGrabbed(int keycode) const { return keycode > 0 && keycode < 256 && grabbed_[static_cast<std::size_t>(keycode)]; }
  void inject(int keycode, bool press);  // an XTest event whose echo the core must not see
  bool isOwnEcho(int device, int keycode, bool press, unsigned long serial);
  // One main-loop task, or one X event: an answer read in it serves the rest of it.
  struct Turn {
    std::uint64_t loop = ~0ull, event = ~0ull;
    bool operator==(const Turn&) const = default;
  };
  Turn turnNow() const { return {loop_.turn(), eventTurn_}; }

  PollLoop& loop_;
  std::function<void()> connectionLost_;
  Display* display_ = nullptr;
  TapReceiver* receiver_ = nullptr;
  int xiOpcode_ = 0;
  int xkbEvent_ = -1;                        // the XKB extension's event code
  unsigned long root_ = 0;
  std::uint16_t hotkey_ = 58;                // the core's code of the hotkey
  // The keyboard map as it is now, read again whenever the server announces a change.
  std::map<std::uint16_t, int> keycodes_;    // virtual code -> the first X key code that gives it (the one posted)
  std::array<std::uint16_t, 256> codeOf_{};  // X key code -> virtual code, for every key with a role
  std::array<std::uint64_t, 256> bitsOf_{};  // X key code -> the flag bits it sets while down
  std::bitset<256> hotkeyCodes_, escapeCodes_;  // the keys that give them now
  std::bitset<256> grabbed_;                     // the keys whose grabs the server granted
  unsigned numLockMask_ = 0, grabbedNumLock_ = 0;
  std::array<bool, 256> held_{};  // keys down on any keyboard, from the raw events
  std::uint64_t flags_ = 0;       // the flag bits of the modifier keys among them

  // A small queue of fixed size: nothing is allocated while keys are handled.
  template <typename T, std::size_t N>
  struct Ring {
    std::array<T, N> items{};
    std::size_t head = 0, count = 0;
    bool empty() const { return count == 0; }
    bool full() const { return count == N; }
    T& front() { return items[head]; }
    T& at(std::size_t i) { return items[(head + i) % N]; }
    void push(const T& item) { items[(head + count++) % N] = item; }
    void pop() { head = (head + 1) % N, --count; }
    void clear() { head = count = 0; }
  };

  // The hold: from a swallowed press of a grabbed key the keyboard is the
  // helper's and frozen, each event held until the helper says what becomes
  // of it. The raw events come at once, ahead of the held ones: each is
  // decided then, and its held event taken (SyncKeyboard: delivered to the
  // helper, swallowed) or let go with everything after it (the keyboard
  // ungrabbed: the server goes on as if there had been no grab, other
  // clients' grabs included).
  struct Decision {
    int keycode;
    bool press, pass;
    bool activates;      // a grabbed key's press that freezes the keyboard when the server comes to it
    unsigned long time;  // the server's time of the key event, the same in its raw and its core event
    unsigned long serial;  // its raw event's: the server queued it after this request, before the next
    bool matches(int k, bool p, unsigned long t) const { return keycode == k && press == p && time == t; }
  };
  bool holding_ = false;           // the server says the keyboard is ours (every grab's answer is read)
  int passiveKey_ = 0;             // the key whose passive grab the hold is (its release ends it); 0: the helper's own grab
  unsigned long holdFrom_ = 0;     // raw events from this request on are of events held for the helper
  unsigned long ungrabSerial_ = 0;  // the last ungrab: a delivery still to come was asked for before it
  unsigned long syncSerial_ = 0;   // the last SyncKeyboard, and whether its delivery has come
  bool syncAnswered_ = true;
  Ring<Decision, 64> decided_;      // events decided on their raw events that the server may still hold
  std::bitset<256> swallowedDown_;  // keys whose press was swallowed, until their release
  // The paste keystroke, recorded at its press and typed whole at its release.
  struct Paste {
    int keycode = 0;
    std::array<int, 3> modifiers{};
    std::size_t count = 0;
  };
  Paste paste_;

  // The helper's own XTest events: each comes back raw from an XTest
  // keyboard, in the very request that made it (or, held back behind a
  // frozen keyboard, as the server lets it go), or never (XTest drops a
  // release of a key its device does not hold).
  struct Injection {
    unsigned long serial;
    int keycode;
    bool press;
    bool heldBack;  // typed behind a press that froze the keyboard
    bool matches(int k, bool p) const { return keycode == k && press == p; }
  };
  Ring<Injection, 16> injected_;
  unsigned long pasteEnd_ = 0;  // the request of the last paste's last key
  std::array<bool, 256> xtestDevice_{};  // device ids of the XTest keyboards

  // Answers kept for the rest of the turn in which they were read.
  std::uint64_t eventTurn_ = 0;
  bool handlingEvents_ = false;  // inside handleEvents: everything the server said before is read
  Focus focus_;
  Turn focusTurn_;
  char keymap_[32] = {};
  Turn keymapTurn_;
  Turn caughtUp_;
  // The window manager's active window, followed through its property's
  // changes, so that a press costs no round trip to learn where the user is.
  unsigned long activeAtom_ = 0, pidAtom_ = 0;
  bool followsActive_ = false;  // the window manager names an active window
  bool hasClientIds_ = false;   // the server can say which process a window's client is
  Focus active_;
};

}  // namespace input
