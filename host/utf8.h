#pragma once
// Text that came from outside, made fit for places that take UTF-8 alone.

#include <string>

namespace dictate {

// The text with every byte that is not part of valid UTF-8 (and every NUL)
// replaced by U+FFFD.
std::string validUtf8(const std::string& text);

}  // namespace dictate
