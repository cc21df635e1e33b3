#pragma once
// The input helper's platform on X11 (and for XWayland applications):
// XInput 2 raw key events from the physical keyboards show every key;
// passive synchronous grabs of the hotkey and Escape, the only keys the
// helper may swallow, let it decide on each of their events before any
// application sees them; XTest posts the paste; the window manager's
// _NET_ACTIVE_WINDOW and _NET_WM_PID say where the user is typing.
// X key codes and modifier state are translated into the virtual key codes
// and flag bits the core uses, so the core never learns about X11.

#include "input-helper/platform.h"
#include "x11_loop.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

typedef struct _XDisplay Display;

namespace input {

// One key event as the tap hands it to the core.
struct X11KeyEvent {
  std::uint16_t code;   // the core's virtual key code
  std::uint64_t flags;  // the core's flag bits, as they are after this event
  bool own = false;     // one the helper posted itself (never handed over: kept back here)
};

class X11InputPlatform final : public InputPlatform {
 public:
  explicit X11InputPlatform(X11Loop& loop) : loop_(loop) {}
  // Called on the main thread when the X connection is lost; never returns.
  void onConnectionLost(std::function<void()> handler) { connectionLost_ = std::move(handler); }

  void setHotkey(std::uint16_t code) override { hotkey_ = code; }
  bool createTap(std::uint64_t mask, TapReceiver& receiver) override;
  void enableTap() override {}  // the server never disables it
  std::uint16_t keyCode(KeyEvent event) override { return static_cast<const X11KeyEvent*>(event)->code; }
  std::uint64_t flags(KeyEvent event) override { return static_cast<const X11KeyEvent*>(event)->flags; }
  bool isOwnEvent(KeyEvent event) override { return static_cast<const X11KeyEvent*>(event)->own; }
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

  // Handles every event that waits on the connection; the loop calls it when
  // the connection has something to read.
  void handleEvents();
  // Whether Escape could be grabbed (another client may hold it).
  bool escapeGrabbed() const { return escapeGrabbed_; }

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
  void rawKey(int keycode, bool press);
  void coreKey(int keycode, bool press);
  bool decide(int keycode, bool press);  // the core's answer: true to pass
  void readKeymap();
  void grabKeys();
  std::uint16_t virtualCode(int keycode) const;
  int xKeycode(std::uint16_t code) const;
  std::uint64_t modifierFlags() const;
  // The keys decided on their core events. Escape only when the helper holds
  // its grab: otherwise it is judged on its raw events, like any other key.
  bool isGrabbed(int keycode) const {
    return keycode && (keycode == hotkeyKeycode_ || (escapeGrabbed_ && keycode == escapeKeycode_));
  }
  void inject(int keycode, bool press);  // an XTest event the tap must not see again
  // One main-loop task, or one X event: an answer read in it serves the rest of it.
  struct Turn {
    std::uint64_t loop = ~0ull, event = ~0ull;
    bool operator==(const Turn&) const = default;
  };
  Turn turnNow() const { return {loop_.turn(), eventTurn_}; }

  X11Loop& loop_;
  std::function<void()> connectionLost_;
  Display* display_ = nullptr;
  TapReceiver* receiver_ = nullptr;
  int xiOpcode_ = 0;
  int xkbEvent_ = -1;                        // the XKB extension's event code
  unsigned long root_ = 0;
  std::uint16_t hotkey_ = 58;                // the core's code of the hotkey
  // The keyboard map as it is now, read again whenever the server announces a change.
  std::map<std::uint16_t, int> keycodes_;    // virtual code -> X key code, for the keys with a role
  std::array<std::uint16_t, 256> codeOf_{};  // X key code -> virtual code
  std::array<std::uint64_t, 256> bitsOf_{};  // X key code -> the flag bits it sets while down
  int hotkeyKeycode_ = 0, escapeKeycode_ = 0;  // grabbed now (0: none)
  unsigned numLockMask_ = 0;
  bool escapeGrabbed_ = false;
  std::array<bool, 256> held_{};             // keys down, from the raw events
  std::array<bool, 256> coreDown_{};         // grabbed keys whose press came to the helper as a core event
  bool grabbed_ = false;                     // a swallowed press keeps its grab until its release
  int grabKey_ = 0;
  std::vector<int> releaseLater_;            // releases of other keys taken during a grab
  std::set<int> swallowed_;                  // keys whose press was swallowed, until their release
  // Synthetic events of the helper's own that will come back, raw and core, and are not to be seen again.
  std::multiset<std::pair<int, bool>> injectedRaw_, injectedCore_;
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
  Focus active_;
};

}  // namespace input
