#pragma once
// The operating-system services the input helper needs, as one interface.
// Each operation is one call of the platform (an event tap, a key-state query,
// an Accessibility query...); every decision about what to do with the
// answers is made by the core.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace input {

// A keyboard event as the tap hands it over; only the platform looks inside.
using KeyEvent = const void*;

// An object the platform handed over owned (an Accessibility element, an
// attribute value, a created keyboard event); released when the last holder
// lets go. Empty means none.
using Owned = std::shared_ptr<const void>;

// Which key state a query reads.
enum class KeyState : int {
  combinedSession = 0,  // what the session's applications see
  hidSystem = 1,        // the hardware's own state
};

// Receives the tap's events on the main thread; returns true to pass the
// event on unchanged, false to swallow it.
class TapReceiver {
 public:
  virtual bool onKey(std::uint32_t type, KeyEvent event) = 0;

 protected:
  ~TapReceiver() = default;
};

class InputPlatform {
 public:
  virtual ~InputPlatform() = default;

  // Keyboard event tap at the session location, at the head, active, for the
  // event types in `mask`; its source is added to the main loop in the common
  // modes. False when the process may not watch the keyboard.
  virtual bool createTap(std::uint64_t mask, TapReceiver& receiver) = 0;
  virtual void enableTap() = 0;
  // The hotkey's virtual key code, told before the tap is created: a
  // platform that must claim each key it may swallow (X11's grabs) claims
  // this one and Escape, and no other.
  virtual void setHotkey(std::uint16_t) {}
  // Told when the host says a recording begins or ends: a platform that
  // must claim Escape to swallow it (sway's bindings) claims it only while
  // a press of it would cancel something.
  virtual void recordingChanged(bool) {}
  // Called once as the process ends: gives back to the session what the
  // platform took from it for the helper's life (sway's bindings). What a
  // display connection holds (X11's grabs) ends with the process anyway.
  virtual void giveBack() {}

  // Whether a tap event is one this process posted itself (its paste), as
  // the platform can tell by the event's source.
  virtual bool isOwnEvent(KeyEvent event) = 0;

  // Fields of an event that the tap delivered.
  virtual std::uint16_t keyCode(KeyEvent event) = 0;  // field 9
  virtual std::uint64_t flags(KeyEvent event) = 0;

  virtual bool keyIsDown(KeyState state, std::uint16_t code) = 0;

  // The workspace's frontmost application's pid, if there is one.
  virtual std::optional<std::int32_t> frontmostPid() = 0;

  // Accessibility.
  virtual bool isTrusted() = 0;
  virtual Owned createApplicationElement(std::int32_t pid) = 0;
  virtual void setMessagingTimeout(const Owned& element, float seconds) = 0;
  // The attribute's value; empty on an error or when there is no value.
  virtual Owned copyAttribute(const Owned& element, std::string_view attribute) = 0;
  virtual bool isElement(const Owned& value) = 0;
  virtual bool sameElement(const Owned& a, const Owned& b) = 0;

  // The current keyboard layout, as the paste needs it: the character each
  // virtual key code types with no modifier (0: none), and whether the
  // layout's Command shortcuts use the QWERTY positions (the "⌘ QWERTY"
  // variants). Nothing when the layout cannot be read.
  struct KeyboardLayout {
    std::array<char32_t, 128> characters{};
    bool commandQwerty = false;
  };
  virtual std::optional<KeyboardLayout> keyboardLayout() { return std::nullopt; }

  // Keyboard events for posting: created with no source (empty on failure),
  // their flags replaced, posted at the HID location.
  virtual Owned createKeyboardEvent(std::uint16_t code, bool keyDown) = 0;
  virtual void setFlags(const Owned& event, std::uint64_t flags) = 0;
  virtual void postAtHid(const Owned& event) = 0;
  // Whether applications here paste on more than one keystroke, so that an
  // insert may ask for another than Command-V (its Control-V).
  virtual bool choosesPasteKeystroke() const { return false; }
};

}  // namespace input
