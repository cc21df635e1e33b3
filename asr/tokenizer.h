#pragma once
// Token ids to text through Whisper's byte-level vocabulary: each token is a
// string of printable stand-ins for bytes (GPT-2's mapping); the bytes of
// all tokens are joined before they are read as UTF-8, so a character split
// across tokens comes out whole. Special tokens give no text.

#include <string>
#include <string_view>
#include <vector>

namespace asr {

class Tokenizer {
 public:
  // From vocab.json (token -> id), or from tokenizer.json's model vocabulary
  // when that is what the model has. Returns what is wrong, empty on success.
  std::string readVocabulary(std::string_view vocabJson);
  std::string readTokenizerJson(std::string_view tokenizerJson);

  // The text of ids below `firstSpecial`, joined, as valid UTF-8 (a broken
  // sequence becomes U+FFFD), spaces at both ends trimmed.
  std::string text(const std::vector<int>& ids, int firstSpecial) const;
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string readMap(const void* object);
  std::vector<std::string> bytes_;  // by id: the token's bytes
};

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string validUtf8(std::string_view bytes);

}  // namespace asr
