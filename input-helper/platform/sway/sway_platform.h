#pragma once
// The input helper's platform on sway (and wlroots compositors that speak
// sway's IPC). A Wayland client cannot watch the keyboard; the compositor
// can, and tells: the helper binds the hotkey at run time over IPC and
// hears its press and release as binding events. What the core needs of a
// keyboard tap is made from them:
// - the hotkey's press (bound with no repeat and no modifier, so a press
//   with Shift, Control, Alt or Super never matches and reaches the
//   application unseen) puts sway in a binding mode of the helper's in
//   which every other key is bound too, so that the first key typed while
//   the hotkey is held is heard: a chord. With F8 an ordinary key is bound
//   at its release, so that its press reaches the application as typed;
//   Escape, the modifiers, the keys the configuration binds alone, and
//   every key with the left Alt are bound at their press, and sway cannot
//   pass a key so bound on: the helper types it again, once, through a
//   virtual keyboard in the user's keymap;
// - the release is a release binding, which sway runs only when no other
//   key came between; after a chord the core is told of the release at once;
// - Escape is bound only while a recording runs, and in the mode.
// Where the user is typing comes from the tree of windows (pid and
// container id of the focused window, XWayland's included). The paste is
// typed on a virtual keyboard of the helper's own keymap. The helper's own
// keys never reach a binding of its own, so none is ever taken for the user's.

#include "input-helper/platform.h"
#include "input-helper/platform/linux/poll_loop.h"
#include "common/wayland/sway_ipc.h"
#include "wayland_keyboards.h"

#include <chrono>
#include <nlohmann/json_fwd.hpp>

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace input {

using common::SwayIpc;
using common::SwayMessage;

// Where the user is typing.
struct SwayFocus {
  std::int64_t container = 0;  // sway's id of the focused window; 0: none
  std::int32_t pid = 0;
};

// One key event as the platform hands it to the core.
struct SwayKeyEvent {
  std::uint16_t code;   // the core's virtual key code
  std::uint64_t flags;  // the core's flag bits
};

class SwayInputPlatform final : public InputPlatform {
 public:
  explicit SwayInputPlatform(PollLoop& loop) : loop_(loop) {}
  // Whether the environment names a sway session to connect to.
  static bool sessionPresent();
  // Called on the main thread when the compositor is gone; never returns.
  void onConnectionLost(std::function<void()> handler) { connectionLost_ = std::move(handler); }

  void setHotkey(std::uint16_t code) override { hotkey_ = code; }
  bool createTap(std::uint64_t mask, TapReceiver& receiver) override;
  void enableTap() override {}
  void recordingChanged(bool recording) override;
  void giveBack() override;
  std::uint16_t keyCode(KeyEvent event) override { return static_cast<const SwayKeyEvent*>(event)->code; }
  std::uint64_t flags(KeyEvent event) override { return static_cast<const SwayKeyEvent*>(event)->flags; }
  bool isOwnEvent(KeyEvent) override { return false; }
  // No client can read a key's state on Wayland; the core's reckoning of
  // the hotkey comes from its bindings, and a modifier held on the user's
  // keyboard does not reach the paste keyboard's own state.
  bool keyIsDown(KeyState, std::uint16_t) override { return false; }
  std::optional<std::int32_t> frontmostPid() override;
  bool isTrusted() override { return keyboardsReady_; }
  Owned createApplicationElement(std::int32_t pid) override;
  void setMessagingTimeout(const Owned&, float) override {}
  Owned copyAttribute(const Owned& element, std::string_view attribute) override;
  bool isElement(const Owned& value) override { return value != nullptr; }
  bool sameElement(const Owned& a, const Owned& b) override;
  Owned createKeyboardEvent(std::uint16_t code, bool keyDown) override;
  void setFlags(const Owned& event, std::uint64_t flags) override;
  void postAtHid(const Owned& event) override;
  bool choosesPasteKeystroke() const override { return true; }

 private:
  SwayFocus focus();
  void handleIpc();
  void handleEvent(const SwayMessage& message);
  void binding(const std::string& command);
  void windowEvent(const nlohmann::json& event);
  void chord(std::uint32_t code);
  bool deliver(std::uint32_t type, std::uint16_t code, std::uint64_t flags);
  void bindAll();
  std::string userEscapeBack();
  bool inHelpersMode();
  std::string currentMode();
  std::string leaveModes();
  void leftHelpersMode();
  bool awaitRelease(std::chrono::milliseconds limit);
  void bindEscape(bool bind);
  bool run(const std::string& commands);
  void readUserBindings();
  void noteBareKey(const std::string& line);
  std::string hotkeySymbol() const;
  void lost();

  PollLoop& loop_;
  std::function<void()> connectionLost_;
  TapReceiver* receiver_ = nullptr;
  SwayIpc events_, commands_;
  WaylandKeyboards keyboards_;
  bool keyboardsReady_ = false;
  std::uint16_t hotkey_ = 58;
  std::string tag_;               // the word after "nop" in the helper's bindings
  std::vector<std::uint32_t> hotkeyCodes_;  // the keys that give the hotkey, left out of the mode
  std::vector<std::uint32_t> escapeCodes_;
  std::vector<std::string> ownBindings_;    // the commands that undo the helper's bindings
  std::bitset<256> releaseBound_;  // the keys the helper's mode binds at their release
  std::bitset<256> userBareKeys_;  // the keys the configuration binds with no modifier
  bool escapeBound_ = false;
  bool recording_ = false;
  bool gaveBack_ = false;
  bool inMode_ = false;           // the helper's mode was entered and not yet left by the helper
  // The user's own bindings of the keys the helper binds, from the
  // compositor's configuration, to be made again when the helper lets go.
  struct UserBinding {
    std::string bind, unbind;  // the command that gives it back as configured, and the one that undoes it
  };
  std::vector<UserBinding> userHotkey_, userEscape_;
  bool userEscapeWaits_ = false;  // the user's Escape to give back once sway leaves the helper's mode
  SwayFocus focus_;  // as read in the turn focusTurn_
  std::uint64_t focusTurn_ = ~0ull;
  SwayFocus focused_;  // as the window events tell, while followed_
  bool followed_ = false;
};

}  // namespace input
