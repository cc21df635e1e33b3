#include "wayland_keyboards.h"

#include "virtual-keyboard-client-protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace input {

// Four keys, on the codes a real keyboard sends for them (some toolkits
// know a key by its code alone, and drop one they do not know).
const char pasteKeymap[] = R"(xkb_keymap {
  xkb_keycodes "paste" {
    minimum = 8;
    maximum = 255;
    <LCTL> = 37;
    <LFSH> = 50;
    <AB04> = 55;
    <INS> = 118;
  };
  xkb_types "paste" { include "complete" };
  xkb_compatibility "paste" { include "complete" };
  xkb_symbols "paste" {
    key <LCTL> { [ Control_L ] };
    key <LFSH> { [ Shift_L ] };
    key <AB04> { [ v, V ] };
    key <INS> { [ Insert ] };
    modifier_map Control { <LCTL> };
    modifier_map Shift { <LFSH> };
  };
};
)";

namespace {

xkb_keymap* compile(xkb_context* context, const std::string& text) {
  return xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

// The keymap as the compositor will hand it on: compiled and written out again.
std::string normalised(xkb_keymap* keymap) {
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return {};
  std::string result(text);
  std::free(text);
  return result;
}

// Looks at the first layout and its first level only, and at the first symbol when the key gives
// several; 0 stands for no keymap or no symbol.
std::uint32_t firstSymbol(xkb_keymap* keymap, std::uint32_t code) {
  if (!keymap) return 0;
  const xkb_keysym_t* symbols = nullptr;
  const int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &symbols);
  return n > 0 ? symbols[0] : 0;
}

// The paste keyboard's keymap, as the compositor may have written it out
// again: the paste's four keys and no other.
bool isPasteKeymap(xkb_keymap* keymap) {
  std::size_t keys = 0;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code)
    if (firstSymbol(keymap, code)) ++keys;
  return keys == 4 && firstSymbol(keymap, pasteVKey) == XKB_KEY_v && firstSymbol(keymap, pasteControlKey) == XKB_KEY_Control_L;
}

}  // namespace

// A connect() that stopped part way leaves some of these null, hence the test before each release.
WaylandKeyboards::~WaylandKeyboards() {
  for (Keyboard* k : {&paste_, &echo_}) {
    if (k->state) xkb_state_unref(k->state);
    if (k->keymap) xkb_keymap_unref(k->keymap);
  }
  if (user_) xkb_keymap_unref(user_);
  if (context_) xkb_context_unref(context_);
  if (display_) wl_display_disconnect(display_);
}

void WaylandKeyboards::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                              std::uint32_t version) {
  auto* self = static_cast<WaylandKeyboards*>(data);
  // The first seat announced is kept. The version is the lower of the compositor's and 5, as
  // binding a higher one than it offers is a protocol error.
  if (!std::strcmp(interface, wl_seat_interface.name) && !self->seat_)
    self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
  if (!std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name))
    self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}

// The descriptor belongs to the receiver, so it is closed whether or not the keymap is used; a
// format other than XKB text, an empty one or one of 64 MiB or more is passed over.
void WaylandKeyboards::keymapAnnounced(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  auto* self = static_cast<WaylandKeyboards*>(data);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size < (64u << 20)) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      const char* text = static_cast<const char*>(mapped);
      // The text ends at its NUL or at the mapped size, whichever comes first, so an announcement
      // without a terminator is not read past its end.
      self->learnKeymap(std::string(text, ::strnlen(text, size)));
      ::munmap(mapped, size);
    }
  }
  ::close(fd);
}

// A keymap the seat announced: the user's, unless it is one of the helper's own.
void WaylandKeyboards::learnKeymap(std::string text) {
  if (text == userText_ || text == paste_.text) return;
  xkb_keymap* keymap = compile(context_, text);
  if (!keymap) return;
  if (isPasteKeymap(keymap)) {
    xkb_keymap_unref(keymap);
    return;
  }
  if (user_) xkb_keymap_unref(user_);
  user_ = keymap;
  userText_ = std::move(text);
}

bool WaylandKeyboards::connect() {
  // The helper writes nothing to standard error: a failure is an answer.
  wl_log_set_handler_client([](const char*, va_list) {});
  context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context_) return false;
  xkb_context_set_log_fn(context_, [](xkb_context*, xkb_log_level, const char*, va_list) {});
  display_ = wl_display_connect(nullptr);
  if (!display_) return false;
  static const wl_registry_listener registryListener = {
      .global = &WaylandKeyboards::global,
      .global_remove = [](void*, wl_registry*, std::uint32_t) {},
  };
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &registryListener, this);
  if (wl_display_roundtrip(display_) < 0 || !seat_ || !manager_) return false;

  // Until the seat announces a keyboard, the user's keymap is taken to be the default one.
  user_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!user_) return false;
  userText_ = normalised(user_);

  // The seat's keyboard first: the keymap of the keyboard the user typed on
  // last is announced to it at once (before the helper's own keyboards
  // become the seat's), and every other keyboard's as it becomes the
  // seat's. Of the seat's keyboard the helper needs nothing else, which
  // comes with no focus.
  static const wl_keyboard_listener listener = {
      .keymap = &WaylandKeyboards::keymapAnnounced,
      .enter = [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
      .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
      .key = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
      .modifiers = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint32_t) {},
      .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
  };
  seatKeyboard_ = wl_seat_get_keyboard(seat_);
  wl_keyboard_add_listener(seatKeyboard_, &listener, this);
  if (wl_display_roundtrip(display_) < 0) return false;

  xkb_keymap* own = compile(context_, pasteKeymap);
  if (!own) return false;
  const std::string ownText = normalised(own);
  xkb_keymap_unref(own);
  for (Keyboard* k : {&paste_, &echo_}) k->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
  if (!setKeymap(paste_, ownText) || !setKeymap(echo_, userText_)) return false;
  // A compositor that refuses virtual keyboards to this client says so with a protocol error.
  return wl_display_roundtrip(display_) >= 0;
}

int WaylandKeyboards::fd() const { return display_ ? wl_display_get_fd(display_) : -1; }

bool WaylandKeyboards::dispatchPending() { return display_ && wl_display_dispatch_pending(display_) > 0; }

// wl_display_dispatch blocks while no event is there, so this is for when fd() is readable.
bool WaylandKeyboards::dispatch() { return display_ && wl_display_dispatch(display_) >= 0; }

bool WaylandKeyboards::roundtrip() { return display_ && wl_display_roundtrip(display_) >= 0; }

// The new keymap and state are complete and the text is written before the old ones are let go, so
// a failure leaves the keyboard as it was. The new state starts with no key held.
bool WaylandKeyboards::setKeymap(Keyboard& k, const std::string& text) {
  xkb_keymap* keymap = compile(context_, text);
  if (!keymap) return false;
  xkb_state* state = xkb_state_new(keymap);
  if (!state) {
    xkb_keymap_unref(keymap);
    return false;
  }
  const int fd = ::memfd_create("keymap", MFD_CLOEXEC);
  const std::size_t size = text.size() + 1;  // with its terminating NUL, as the protocol wants
  const bool written = fd >= 0 && ::write(fd, text.c_str(), size) == static_cast<ssize_t>(size);
  if (written) zwp_virtual_keyboard_v1_keymap(k.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
  if (fd >= 0) ::close(fd);  // the request carries a duplicate of it
  if (!written) {
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    return false;
  }
  if (k.state) xkb_state_unref(k.state);
  if (k.keymap) xkb_keymap_unref(k.keymap);
  k.keymap = keymap;
  k.state = state;
  k.text = text;
  return true;
}

// Milliseconds cut to 32 bits, as the protocol carries them: 12 s and 345678901 ns give 12345. The
// count wraps after about 49 days.
std::uint32_t WaylandKeyboards::now() const {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// A virtual keyboard's modifier state is whatever its client says: it is
// sent after each key, as the keys it holds make it.
bool WaylandKeyboards::key(Keyboard& k, std::uint32_t code, bool press) {
  // The protocol takes evdev codes, 8 below XKB's: Control, 252 here, goes out as 244. Its press
  // then changes the state, and modifier mask 4 follows; V's press changes no modifier and sends
  // the key alone.
  zwp_virtual_keyboard_v1_key(k.keyboard, now(), code - 8,
                              press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  const auto changed = xkb_state_update_key(k.state, code, press ? XKB_KEY_DOWN : XKB_KEY_UP);
  if (changed)
    zwp_virtual_keyboard_v1_modifiers(k.keyboard, xkb_state_serialize_mods(k.state, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(k.state, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(k.state, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(k.state, XKB_STATE_LAYOUT_EFFECTIVE));
  // EAGAIN means the socket is full, not lost: the requests stay in libwayland's buffer for a
  // later flush.
  return wl_display_flush(display_) >= 0 || errno == EAGAIN;
}

bool WaylandKeyboards::pasteKey(std::uint32_t code, bool press) { return key(paste_, code, press); }

// The modifiers of the paste keyboard's `codes`, made active as state
// before their keys are pressed: a binding of a bare key (the helper's
// bindings of every key while the hotkey is held) does not match a key
// pressed with a modifier active, so none takes the paste's keys.
bool WaylandKeyboards::pasteModifiersAhead(std::span<const std::uint32_t> codes) {
  xkb_state* held = xkb_state_new(paste_.keymap);
  if (!held) return false;
  for (std::uint32_t code : codes) xkb_state_update_key(held, code, XKB_KEY_DOWN);
  const xkb_mod_mask_t mods = xkb_state_serialize_mods(held, XKB_STATE_MODS_DEPRESSED);
  xkb_state_unref(held);
  setModifiers(paste_, mods);
  return wl_display_flush(display_) >= 0 || errno == EAGAIN;
}

// Modifiers active as the keyboard's state alone, with no key of their own.
void WaylandKeyboards::setModifiers(Keyboard& k, std::uint32_t depressed) {
  xkb_state_update_mask(k.state, depressed, 0, 0, 0, 0, 0);
  zwp_virtual_keyboard_v1_modifiers(k.keyboard, depressed, 0, 0, 0);
}

bool WaylandKeyboards::echo(std::uint32_t code, const char* modifier) {
  if (echo_.text != userText_ && !setKeymap(echo_, userText_)) return false;
  const xkb_mod_index_t index = modifier ? xkb_keymap_mod_get_index(echo_.keymap, modifier) : XKB_MOD_INVALID;
  if (index != XKB_MOD_INVALID) setModifiers(echo_, 1u << index);
  bool ok = key(echo_, code, true);
  ok = key(echo_, code, false) && ok;
  if (index != XKB_MOD_INVALID) setModifiers(echo_, 0);
  return wl_display_flush(display_) >= 0 && ok;
}

// Codes come in ascending order, and there may be several or none. The limits 9 to 251 keep the
// paste keyboard's codes out.
std::vector<std::uint32_t> WaylandKeyboards::keysFor(std::uint32_t symbol) const {
  std::vector<std::uint32_t> codes;
  if (!user_) return codes;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(user_); code <= xkb_keymap_max_keycode(user_); ++code)
    if (code >= firstUserKey && code <= lastUserKey && firstSymbol(user_, code) == symbol) codes.push_back(code);
  return codes;
}

std::uint32_t WaylandKeyboards::symbolOf(std::uint32_t code) const { return firstSymbol(user_, code); }

bool WaylandKeyboards::givesHeldModifier(std::uint32_t code) const {
  if (!user_) return false;
  for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts_for_key(user_, code); ++layout) {
    const xkb_keysym_t* symbols = nullptr;
    if (xkb_keymap_key_get_syms_by_level(user_, code, layout, 0, &symbols) < 1) continue;
    switch (symbols[0]) {
      case XKB_KEY_Shift_L: case XKB_KEY_Shift_R: case XKB_KEY_Control_L: case XKB_KEY_Control_R:
      case XKB_KEY_Meta_L: case XKB_KEY_Meta_R: case XKB_KEY_Alt_L: case XKB_KEY_Alt_R:
      case XKB_KEY_Super_L: case XKB_KEY_Super_R: case XKB_KEY_Hyper_L: case XKB_KEY_Hyper_R:
      case XKB_KEY_ISO_Level3_Shift: case XKB_KEY_ISO_Level5_Shift: case XKB_KEY_Mode_switch:
        return true;
      default: break;
    }
  }
  return false;
}

}  // namespace input
