#pragma once
// The guarded paste: an "insert" command pastes with a synthetic Command-V,
// but only into the application and window of the recorded press, and only
// once the user has let go of every modifier key.

#include "platform.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace input {

struct InputHelper;

// The paste keystrokes a platform with more than one may be asked for
// (X11: terminals paste on Control+Shift+V, or Shift+Insert). Where the
// platform has one paste keystroke, Command-V, the choice is ignored.
enum class PasteKeystroke { commandV, commandShiftV, shiftInsert };

// What an "insert" command says, decoded once so that its re-runs carry only this.
struct InsertRequest {
  nlohmann::ordered_json request = 0;   // echoed unchanged; 0 when absent or not an integer
  std::optional<std::int32_t> process;  // absent, not an integer, or beyond 32 bits: none
  std::optional<std::int64_t> handle;   // absent, not a string, or not a decimal: none
  PasteKeystroke keystroke = PasteKeystroke::commandV;  // "keystroke"; absent or unknown: the usual one
};

InsertRequest decodeInsert(const nlohmann::json& command);

// Runs the checks against the state of this moment; answers with one
// "insert-result", or runs again later while a modifier key is held.
void insert(InputHelper& helper, const InsertRequest& request, int attempt);

// The key code of Command-V's V in the layout (the QWERTY key when it cannot tell).
std::uint16_t commandVKeyCode(const std::optional<InputPlatform::KeyboardLayout>& layout);

// The name of the first modifier key found down in the hardware's state, or nothing.
const char* heldModifier(InputHelper& helper);

}  // namespace input
