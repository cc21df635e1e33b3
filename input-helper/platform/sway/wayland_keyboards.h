#pragma once
// The helper's keyboards on a Wayland seat, through the compositor's
// virtual keyboard protocol. Both are made at start and kept for the
// helper's life: a keyboard made just before it types loses its first key
// to some toolkits, and its making moves the focus out and back once.
// - The paste keyboard has a keymap of the helper's own, with Control,
//   Shift, V and Insert on the codes a real keyboard sends for them, so
//   that the paste does not depend on the user's layout and every toolkit
//   knows its keys. Its modifiers are made active just before their keys
//   are pressed, so that no binding the helper makes for the user's bare
//   keys ever takes one of them.
// - The echo keyboard types, in the user's own keymap, a key that one of
//   the helper's bindings took from the user but that belongs to the
//   application (a chord's key). The user's keymap is learnt as the seat
//   announces it: each time another keyboard becomes the seat's, every
//   client's wl_keyboard is sent its keymap.
// Key codes here are XKB's (evdev's plus 8), as sway's bindcode takes them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace input {

// The paste keyboard's keymap, as XKB text, and its keys (evdev's
// KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_V and KEY_INSERT).
extern const char pasteKeymap[];
inline constexpr std::uint32_t pasteControlKey = 37, pasteShiftKey = 50, pasteVKey = 55, pasteInsertKey = 118;
// Key codes a user's keyboard may send (the helper binds these while the hotkey is held).
inline constexpr std::uint32_t firstUserKey = 9, lastUserKey = 255;

class WaylandKeyboards {
 public:
  WaylandKeyboards() = default;
  ~WaylandKeyboards();
  WaylandKeyboards(const WaylandKeyboards&) = delete;
  WaylandKeyboards& operator=(const WaylandKeyboards&) = delete;

  // Connects to the display the environment names (WAYLAND_DISPLAY) and
  // makes both keyboards; false when there is no display, no seat, or no
  // virtual keyboard for this client.
  bool connect();
  int fd() const;
  // Dispatches the events already read; false when none were waiting.
  bool dispatchPending();
  // Reads and dispatches what waits on the socket; false when the
  // connection is lost.
  bool dispatch();
  // Waits until the compositor has handled every request sent so far, and
  // the events it sent before are dispatched; false when the connection is lost.
  bool roundtrip();

  // One key of the paste keyboard, with the modifier state that follows
  // from the keys it holds; false when the connection is lost.
  bool pasteKey(std::uint32_t code, bool press);
  // The modifiers the paste keyboard's keys `codes` give, active as state
  // ahead of their presses; false when the connection is lost.
  bool pasteModifiersAhead(std::span<const std::uint32_t> codes);

  // Types the key `code` of the user's keymap once (press, release), with
  // the named modifier (XKB's "Mod1", or none) active around it. The
  // modifier is set as state alone, with no key of its own: a key of the
  // helper's must never reach the helper's own bindings.
  bool echo(std::uint32_t code, const char* modifier = nullptr);

  // The key codes that give `symbol` (an XKB keysym) at the first level of
  // the user's keymap, as last announced (a default keymap before any).
  std::vector<std::uint32_t> keysFor(std::uint32_t symbol) const;
  // Whether the key is a modifier that acts while held (Shift, Control,
  // Alt, Super, AltGr...: not a lock) in some group of the user's keymap.
  bool givesHeldModifier(std::uint32_t code) const;
  // The symbol the key gives at the first level of the user's keymap; 0: none.
  std::uint32_t symbolOf(std::uint32_t code) const;

 private:
  struct Keyboard {
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    std::string text;  // the keymap as sent
  };
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void keymapAnnounced(void* data, wl_keyboard* keyboard, std::uint32_t format, int fd, std::uint32_t size);
  bool setKeymap(Keyboard& keyboard, const std::string& text);
  bool key(Keyboard& keyboard, std::uint32_t code, bool press);
  void setModifiers(Keyboard& keyboard, std::uint32_t depressed);
  void learnKeymap(std::string text);
  std::uint32_t now() const;

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* seatKeyboard_ = nullptr;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  xkb_context* context_ = nullptr;
  Keyboard paste_, echo_;
  xkb_keymap* user_ = nullptr;  // the user's keymap, for the symbols of its keys
  std::string userText_;
};

}  // namespace input
