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

std::optional<nlohmann::json> parseObjectLine(std::string_view line) {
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
