#include "tokenizer.h"

#include <nlohmann/json.hpp>

#include <array>

namespace asr {

namespace {

// GPT-2's stand-ins: printable Latin-1 bytes stand for themselves, every
// other byte for the code point 256 + its rank among them.
const std::array<int, 512>& byteOfCodePoint() {
  // The 68 bytes that are not printable take 256 to 323 in byte order: the space, with 32 of them
  // before it, becomes 288. Code points that stand for nothing keep -1.
  static const std::array<int, 512> table = [] {
    std::array<int, 512> t{};
    t.fill(-1);
    int next = 256;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      t[printable ? b : next++] = b;
    }
    return t;
  }();
  return table;
}

// The bytes a token's stand-in string means; false for one that is not made of stand-ins.
bool standInBytes(const std::string& token, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < token.size();) {
    const auto c = static_cast<unsigned char>(token[i]);
    int code;
    if (c < 0x80) {
      code = c;
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < token.size()) {
      code = ((c & 0x1F) << 6) | (static_cast<unsigned char>(token[i + 1]) & 0x3F);
      i += 2;
    } else {
      return false;
    }
    if (code >= 512 || byteOfCodePoint()[code] < 0) return false;
    out.push_back(static_cast<char>(byteOfCodePoint()[code]));
  }
  return true;
}

}  // namespace

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = length > 0 && i + length <= s.size();
    for (std::size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && length > 1) {
      // No overlong forms, no surrogates, nothing past U+10FFFF.
      std::uint32_t code = c & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      // The smallest code each length may carry, indexed by length: C0 80 decodes to 0, below
      // 0x80, and is refused.
      const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = code >= least[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    }
    if (ok) {
      out.append(s.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      // Only one byte is skipped, so that a good character after a broken one survives: E2 82 41
      // gives two U+FFFD and then "A".
      i += 1;
    }
  }
  return out;
}

std::string Tokenizer::readMap(const void* object) {
  const auto& map = *static_cast<const nlohmann::json*>(object);
  if (!map.is_object()) return "has no vocabulary";
  bytes_.clear();
  std::string bytes;
  for (const auto& [token, id] : map.items()) {
    // The bound on ids also bounds the table, which is resized to the largest id: one huge id
    // cannot ask for endless memory.
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() >= (1u << 20)) return "has a token without a usable id";
    const auto n = static_cast<std::size_t>(id.get<std::uint64_t>());
    // Ids may come in any order and with gaps; an id that no token claims keeps an empty string
    // and adds nothing to the text.
    if (n >= bytes_.size()) bytes_.resize(n + 1);
    // A token that is not made of stand-ins (a special one) has no bytes.
    if (standInBytes(token, bytes)) bytes_[n] = bytes;
  }
  return "";
}

std::string Tokenizer::readVocabulary(std::string_view vocabJson) {
  // With exceptions turned off, a parse error comes back as a discarded value, tested below.
  const auto map = nlohmann::json::parse(vocabJson, nullptr, false);
  if (map.is_discarded()) return "has a vocabulary that is not JSON";
  return readMap(&map);
}

std::string Tokenizer::readTokenizerJson(std::string_view tokenizerJson) {
  const auto whole = nlohmann::json::parse(tokenizerJson, nullptr, false);
  if (whole.is_discarded() || !whole.is_object()) return "has a tokenizer.json that is not JSON";
  const auto model = whole.find("model");
  if (model == whole.end() || !model->is_object() || !model->contains("vocab")) return "has no vocabulary";
  return readMap(&(*model)["vocab"]);
}

std::string Tokenizer::text(const std::vector<int>& ids, int firstSpecial) const {
  std::string joined;
  for (int id : ids)
    if (id >= 0 && id < firstSpecial && static_cast<std::size_t>(id) < bytes_.size()) joined += bytes_[id];
  std::string out = validUtf8(joined);
  const auto first = out.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  const auto last = out.find_last_not_of(" \t\n");
  return out.substr(first, last - first + 1);
}

}  // namespace asr
