#pragma once
// A keyboard of the tests' own on a Wayland compositor's seat: a virtual
// keyboard (not the helper's) that keeps its modifier state from the keys it
// holds, as a real keyboard does, and tells the compositor after each key.

#include <cstdint>
#include <string>

struct wl_display;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct xkb_keymap;
struct xkb_state;

namespace testing_support {

class VirtualKeyboard {
 public:
  // On DISPLAY (nullptr: WAYLAND_DISPLAY), with xkbcommon's default keymap
  // (the XKB_DEFAULT_* variables choose another) or the one given as text.
  explicit VirtualKeyboard(const char* display = nullptr, const char* keymapText = nullptr);
  ~VirtualKeyboard();
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  // The keyboard exists and the compositor has its keymap.
  bool ok() const { return ok_; }
  // The key code whose first symbol is NAME ("F8", "Alt_L", "a"); 0 when none.
  std::uint32_t code(const std::string& name) const;
  // Presses or releases the key, then the modifier state it leaves; flushed.
  void key(std::uint32_t code, bool press);
  // Waits until the compositor has handled everything sent; false when it is gone.
  bool settle();

 private:
  wl_display* display_;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  bool ok_ = false;
};

}  // namespace testing_support
