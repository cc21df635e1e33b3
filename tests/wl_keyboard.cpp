// wl-keyboard: the user's keyboard in the Wayland tests. A virtual keyboard
// of its own on the compositor's seat (not the helper's), driven by lines on
// standard input, one key each:
//   press NAME | release NAME | tap NAME     (NAME a key symbol: F8, Alt_L, a)
// As a real keyboard does, it keeps its modifier state from the keys it
// holds (Shift held makes Shift active, Caps_Lock tapped locks it), and
// tells the compositor after each key. Each line is answered once the
// compositor has handled it: {"ok":"press F8"}. Starts with {"ready":true}
// once the keyboard exists; the keymap is xkbcommon's default (the
// XKB_DEFAULT_* variables choose another).

#include "virtual-keyboard-client-protocol.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace {

wl_seat* seat = nullptr;
zwp_virtual_keyboard_manager_v1* manager = nullptr;

void global(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  if (!std::strcmp(interface, wl_seat_interface.name))
    seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  if (!std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name))
    manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}

std::uint32_t milliseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

xkb_keycode_t keyOf(xkb_keymap* keymap, const std::string& name) {
  const xkb_keysym_t symbol = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
    const xkb_keysym_t* symbols = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &symbols) > 0 && symbols[0] == symbol) return code;
  }
  return 0;
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return 2;
  static const wl_registry_listener listener = {global, [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(wl_display_get_registry(display), &listener, nullptr);
  if (wl_display_roundtrip(display) < 0 || !seat || !manager) return 2;
  zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_state* state = xkb_state_new(keymap);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const std::size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size)) return 2;
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
  close(fd);
  if (wl_display_roundtrip(display) < 0) return 2;
  std::cout << R"({"ready":true})" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string what = line.substr(0, space);
    const xkb_keycode_t code = space == std::string::npos ? 0 : keyOf(keymap, line.substr(space + 1));
    if (!code || (what != "press" && what != "release" && what != "tap")) {
      std::cout << R"({"error":")" << line << R"("})" << std::endl;
      continue;
    }
    for (const bool press : {true, false}) {
      if ((what == "press" && !press) || (what == "release" && press)) continue;
      zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), code - 8,
                                  press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
      if (xkb_state_update_key(state, code, press ? XKB_KEY_DOWN : XKB_KEY_UP))
        zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
    }
    if (wl_display_roundtrip(display) < 0) return 1;
    std::cout << R"({"ok":")" << line << R"("})" << std::endl;
  }
  return 0;
}
