#pragma once
// The input helper's process-wide state: one instance per process, created by
// main (or by a test), read and written on the main thread only.

#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace input {

// One captured press: where the user was typing when the hotkey went down.
struct DictationSession {
  std::int32_t pid = 0;
  Owned window;  // the focused window element; empty when it was not readable
};

struct ModifierKey {
  std::uint16_t code;
  const char* name;
};

// Virtual key codes with a fixed role.
inline constexpr std::uint16_t leftOptionKey = 58;
inline constexpr std::uint16_t f8Key = 100;
inline constexpr std::uint16_t escapeKey = 53;

struct InputState {
  std::vector<std::string> args;
  std::string binding = "left-alt";
  std::int32_t parent = 0;
  std::uint16_t selected = leftOptionKey;
  bool tap = false;  // whether the event tap exists
  bool pressed = false;
  bool captured = false;
  bool escapeCaptured = false;
  bool recording = false;
  std::int64_t generation = 0;
  std::map<std::int64_t, DictationSession> sessions;
  int modifierWaitAttempts = 20;
  double modifierWaitInterval = 0.05;
  // Searched in this order; the first key found down is named.
  std::vector<ModifierKey> modifierKeys = {
      {55, "left-command"}, {54, "right-command"}, {59, "left-control"},
      {62, "right-control"}, {58, "left-option"}, {61, "right-option"},
      {56, "left-shift"},   {60, "right-shift"},
  };
  std::uint64_t mask = 0x1C00;  // key down, key up, flags changed
  // The reader stops reading commands while this many wait for the main
  // thread, or this many lines wait to be written.
  std::size_t maxWaitingCommands = 1;
  std::size_t maxWaitingLines = 64;
};

}  // namespace input
