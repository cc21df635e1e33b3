#pragma once
// Reading signed decimal integers the way the helpers' command lines and
// handles are written: an optional '+' or '-', then one or more ASCII digits,
// and nothing else. No white space, no base prefixes, no locale.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace common {

template <class T>
std::optional<T> parseSignedDecimal(std::string_view text) {
  static_assert(std::is_signed_v<T> && sizeof(T) <= sizeof(std::uint64_t));
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;  // empty, or a lone sign
  // The magnitude of the most negative value is one more than the maximum.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1u : 0u);
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;  // out of range
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<T>(magnitude);
  // Negate in unsigned arithmetic so that the most negative value is reachable.
  return static_cast<T>(0u - magnitude);
}

// A host pid argument: anything unusable reads as 0, which the watchdog never tests.
inline std::int32_t parsePidArgument(std::string_view text) {
  return parseSignedDecimal<std::int32_t>(text).value_or(0);
}

}  // namespace common
