/*
 * Connects to a Wayland compositor as a client, binds a seat and the virtual-keyboard manager, and
 * hands over a keymap through a memory file. The same keymap drives a local xkb state, from which
 * the modifiers are sent after a key that changes them. Construction stops at the first thing
 * missing and leaves ok() false; code, key and settle use the pointers unchecked, so ok() must be
 * true before they are called.
 */
#include "virtual_keyboard.h"

#include "virtual-keyboard-client-protocol.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace testing_support {

namespace {

std::uint32_t milliseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // The cast keeps the low 32 bits, so the time wraps about every 49.7 days.
  return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

}  // namespace

VirtualKeyboard::VirtualKeyboard(const char* display, const char* keymapText) : display_(wl_display_connect(display)) {
  if (!display_) return;
  // Static because libwayland keeps the pointer, not a copy, and may call it in later roundtrips.
  static const wl_registry_listener listener = {
      [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* self = static_cast<VirtualKeyboard*>(data);
        if (!std::strcmp(interface, wl_seat_interface.name) && !self->seat_)
          self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        if (!std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name))
          self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
              wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(wl_display_get_registry(display_), &listener, this);
  // The roundtrip returns once the registry's first announcements are handled, so both globals are
  // bound by now if offered.
  if (wl_display_roundtrip(display_) < 0 || !seat_ || !manager_) return;
  keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  keymap_ = keymapText ? xkb_keymap_new_from_string(context, keymapText, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                       : xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_context_unref(context);
  if (!keymap_) return;
  state_ = xkb_state_new(keymap_);
  char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
  // Counts the terminating NUL, so the mapped text ends as a C string.
  const std::size_t size = text ? std::strlen(text) + 1 : 0;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  const bool written = text && fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
  std::free(text);
  if (written)
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
  // libwayland duplicated the descriptor when the request was queued, so the compositor still gets
  // its own.
  if (fd >= 0) close(fd);
  ok_ = written && settle();
}

VirtualKeyboard::~VirtualKeyboard() {
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (display_) wl_display_disconnect(display_);
}

std::uint32_t VirtualKeyboard::code(const std::string& name) const {
  const xkb_keysym_t symbol = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
  // Only the first layout's unshifted level is searched, lowest code first: "A" gives 0 on a
  // layout where it needs Shift.
  for (xkb_keycode_t c = xkb_keymap_min_keycode(keymap_); c <= xkb_keymap_max_keycode(keymap_); ++c) {
    const xkb_keysym_t* symbols = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_, c, 0, 0, &symbols) > 0 && symbols[0] == symbol) return c;
  }
  return 0;
}

void VirtualKeyboard::key(std::uint32_t code, bool press) {
  // xkb codes are evdev codes plus 8, and the protocol takes evdev ones: F8 is usually 74 here and
  // 66 on the wire.
  zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), code - 8,
                              press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // The update returns the components that changed, so a plain letter sends no modifiers.
  if (xkb_state_update_key(state_, code, press ? XKB_KEY_DOWN : XKB_KEY_UP))
    zwp_virtual_keyboard_v1_modifiers(keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
  wl_display_flush(display_);
}

bool VirtualKeyboard::settle() { return wl_display_roundtrip(display_) >= 0; }

}  // namespace testing_support
