#include "json_line.h"

namespace common {

std::optional<std::string> frameLine(const OutLine& object) {
  try {
    std::string bytes = object.dump();  // compact, UTF-8 kept as is
    bytes.push_back('\n');
    return bytes;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // invalid UTF-8: the line is dropped
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::size_t nestingDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::optional<nlohmann::json> parseObjectLine(std::string_view line) {
  // The parser would take a NUL for the end of its input and read only what
  // comes before it; and a deep line would cost time and memory to build.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  if (nestingDepth(line, maxLineNesting) > maxLineNesting) return std::nullopt;
  try {
    nlohmann::json value = nlohmann::json::parse(line.begin(), line.end(), nullptr,
                                                 /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;  // discarded values are not objects
    return value;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace common
