#pragma once
// JSON-line framing shared by both helpers: one compact object, one line feed.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace common {

using OutLine = nlohmann::ordered_json;  // keys keep the order they were written in

// The bytes of one line, '\n' included; nothing when the object cannot be
// serialised (a string that is not valid UTF-8, for example).
std::optional<std::string> frameLine(const OutLine& object);

// Deeper than any line the helpers or their sims are ever sent.
inline constexpr std::size_t maxLineNesting = 32;

// The object on one input line; nothing unless the line holds exactly one JSON
// object (an array, a bare value, two objects or malformed text give nothing).
// A line with a NUL byte, or nested deeper than maxLineNesting, is unreadable
// too: it is turned down before any of it is parsed.
std::optional<nlohmann::json> parseObjectLine(std::string_view line);

// The named keys of the object on one input line, read as a stream: only
// those keys of the outermost object are kept, and any value nested below
// them is skipped without being built, so a line of any depth costs time in
// proportion to its length and memory for the kept values alone. A kept key
// whose value is an array or object holds an empty one of the same kind
// (enough for a type check); of a repeated key the last value is kept, as a
// full parse would. Nothing unless the line holds exactly one JSON object, or
// when it holds a NUL byte.
std::optional<nlohmann::json> readTopLevelKeys(std::string_view line, std::initializer_list<std::string_view> keep);

// How deeply the arrays and objects of a JSON text nest, counting brackets
// outside strings; stops counting once past `limit`.
std::size_t nestingDepth(std::string_view text, std::size_t limit);

// A JSON integer (no fraction, no exponent) that fits T; nothing otherwise.
template <class T>
std::optional<T> jsonInteger(const nlohmann::json& value) {
  using Limits = std::numeric_limits<T>;
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(Limits::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  const auto v = value.get<std::int64_t>();
  if constexpr (std::is_signed_v<T>) {
    if (v < static_cast<std::int64_t>(Limits::min()) || v > static_cast<std::int64_t>(Limits::max()))
      return std::nullopt;
  } else {
    if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(Limits::max()))
      return std::nullopt;
  }
  return static_cast<T>(v);
}

}  // namespace common
