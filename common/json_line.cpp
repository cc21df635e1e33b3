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

namespace {

// Receives the parser's events and keeps the named keys of the outermost
// object. Only a depth count is kept of what lies below them.
class TopLevelKeys {
 public:
  using json = nlohmann::json;
  explicit TopLevelKeys(std::initializer_list<std::string_view> keep) : keep_(keep) {}
  json take() { return std::move(fields_); }

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(json::number_integer_t v) { return value(v); }
  bool number_unsigned(json::number_unsigned_t v) { return value(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return value(v); }
  bool string(json::string_t& v) { return value(std::move(v)); }
  bool binary(json::binary_t&) { return value(nullptr); }  // JSON text has none
  bool start_object(std::size_t) {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return open([] { return json::object(); });
  }
  bool start_array(std::size_t) { return open([] { return json::array(); }); }  // a top-level array is no object
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& name) {
    if (depth_ != 1) return true;
    kept_ = false;
    for (const std::string_view k : keep_)
      if (name == k) {
        key_ = k;
        kept_ = true;
      }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // A whole value at depth 1 under a kept key, or the opening of a nested one.
  template <class V>
  bool value(V&& v) {
    if (depth_ == 0) return false;  // a bare value is no object
    if (depth_ == 1 && kept_) fields_[std::string(key_)] = std::forward<V>(v);
    return true;
  }
  // Only a container that is kept is built (empty); below depth 1 a count is all.
  template <class Empty>
  bool open(Empty empty) {
    if (depth_ == 0) return false;
    if (depth_ == 1 && kept_) fields_[std::string(key_)] = empty();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::initializer_list<std::string_view> keep_;
  json fields_ = json::object();
  std::size_t depth_ = 0;  // 1 inside the outermost object
  std::string_view key_;
  bool kept_ = false;
};

}  // namespace

std::optional<nlohmann::json> readTopLevelKeys(std::string_view line, std::initializer_list<std::string_view> keep) {
  if (line.find('\0') != std::string_view::npos) return std::nullopt;  // the parser would stop there
  TopLevelKeys fields(keep);
  try {
    // Strict: one value and nothing after it but white space.
    if (!nlohmann::json::sax_parse(line.begin(), line.end(), &fields, nlohmann::json::input_format_t::json, true))
      return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return fields.take();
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
