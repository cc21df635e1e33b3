#pragma once
// The hotkey tracker: the keyboard tap's callback, which follows the one
// dictation hotkey through presses, releases, chords, Escape and tap
// disablement, and records where the user was at each captured press.

#include "platform.h"

#include <cstdint>

namespace input {

struct InputHelper;

// Event types the tap delivers.
inline constexpr std::uint32_t keyDownEvent = 10;
inline constexpr std::uint32_t keyUpEvent = 11;
inline constexpr std::uint32_t flagsChangedEvent = 12;
inline constexpr std::uint32_t tapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr std::uint32_t tapDisabledByUserInput = 0xFFFFFFFF;

// Modifier flag bits the tracker reads.
inline constexpr std::uint64_t leftOptionFlag = 0x20;
inline constexpr std::uint64_t rightOptionFlag = 0x40;
inline constexpr std::uint64_t shiftFlag = 0x20000;
inline constexpr std::uint64_t controlFlag = 0x40000;
inline constexpr std::uint64_t optionFlag = 0x80000;
inline constexpr std::uint64_t commandFlag = 0x100000;
inline constexpr std::uint64_t shiftControlCommandFlags = shiftFlag | controlFlag | commandFlag;

// Returns true to pass the event on, false to swallow it.
bool onKey(InputHelper& helper, std::uint32_t type, KeyEvent event);

// The application's focused window element, or empty when it cannot be read.
Owned focusedWindow(InputHelper& helper, std::int32_t pid);

}  // namespace input
