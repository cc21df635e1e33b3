/*
 * Reads the two JSON files into a ModelConfig and refuses a model whose shape or tokens do not
 * fit. Shape comes first, because vocab_size bounds every token id read after it. The helpers
 * check type and range before storing, so other code can index logits by these ids. The first
 * problem found is returned as text, and out may then be partly filled, so it is usable only when
 * the returned string is empty.
 */
#include "model_config.h"

#include <nlohmann/json.hpp>

namespace asr {

namespace {

using nlohmann::json;

// Reads at 64 bits and checks the range before narrowing, so a huge number cannot wrap into a
// plausible int. On failure out keeps its value. A float such as 80.0 is refused.
bool intField(const json& object, const char* key, int& out, int least, int most) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return false;
  const auto value = found->get<long long>();
  if (value < least || value > most) return false;
  out = static_cast<int>(value);
  return true;
}

// A missing or null list is a valid empty one, but one bad id fails the whole list. Ids must be
// below vocab because suppress in decoding.cpp uses them as indexes unchecked.
bool tokenList(const json& object, const char* key, int vocab, std::vector<int>& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;  // none
  if (!found->is_array()) return false;
  for (const auto& id : *found) {
    if (!id.is_number_integer()) return false;
    const auto value = id.get<long long>();
    if (value < 0 || value >= vocab) return false;
    out.push_back(static_cast<int>(value));
  }
  return true;
}

std::string readShape(const json& c, ModelConfig& m) {
  // Ties each JSON key to its member and inclusive range, so a new size needs only one more row.
  struct Field {
    const char* key;
    int* value;
    int least, most;
  };
  const Field fields[] = {
      {"d_model", &m.width, 64, 4096},
      {"encoder_layers", &m.encoderLayers, 1, 64},
      {"decoder_layers", &m.decoderLayers, 1, 64},
      {"encoder_attention_heads", &m.encoderHeads, 1, 64},
      {"decoder_attention_heads", &m.decoderHeads, 1, 64},
      {"encoder_ffn_dim", &m.encoderFfn, 1, 65536},
      {"decoder_ffn_dim", &m.decoderFfn, 1, 65536},
      {"num_mel_bins", &m.melBins, 1, 1024},
      {"max_source_positions", &m.sourcePositions, 1, 1 << 20},
      {"max_target_positions", &m.targetPositions, 8, 1 << 16},
      {"vocab_size", &m.vocabSize, 256, 1 << 20},
  };
  for (const Field& f : fields)
    if (!intField(c, f.key, *f.value, f.least, f.most)) return std::string("config.json has no usable ") + f.key;
  // Within the table's range but fixed here, as log_mel.h produces 80 bins a frame.
  if (m.melBins != 80) return "config.json asks for " + std::to_string(m.melBins) + " mel bins (only 80 are supported)";
  if (m.sourcePositions != 1500) return "config.json asks for a window other than 30 seconds";
  // Each head takes an equal share: a width of 384 over 6 heads gives 64 each. The table's minimum
  // of 1 keeps these divisions from dividing by zero.
  if (m.width % m.encoderHeads || m.width % m.decoderHeads) return "config.json has a width that does not split into its heads";
  // An absent key counts as the supported setting; a present one must equal it.
  if (c.value("activation_function", json("gelu")) != "gelu") return "config.json asks for an activation other than GELU";
  if (c.value("scale_embedding", json(false)) != false) return "config.json asks for scaled embeddings";
  return "";
}

}  // namespace

std::string readModelConfig(std::string_view config, std::string_view generation, ModelConfig& out) {
  // Clears what an earlier read left, since the lists and the language map are only added to
  // below.
  out = {};
  // With exceptions off, a syntax error gives a discarded value instead of a throw.
  const json c = json::parse(config, nullptr, false);
  if (c.is_discarded() || !c.is_object()) return "config.json is not a JSON object";
  const json g = json::parse(generation, nullptr, false);
  if (g.is_discarded() || !g.is_object()) return "generation_config.json is not a JSON object";
  if (std::string error = readShape(c, out); !error.empty()) return error;
  const int vocab = out.vocabSize;
  // The no-timestamps id starts at 1, not 0, so that the no-speech id derived from it cannot be
  // negative.
  if (!intField(g, "decoder_start_token_id", out.startToken, 0, vocab - 1) ||
      !intField(g, "eos_token_id", out.endToken, 0, vocab - 1) ||
      !intField(g, "no_timestamps_token_id", out.noTimestampsToken, 1, vocab - 1))
    return "generation_config.json has no usable start, end or no-timestamps token";
  // For example, 50363 gives 50362 here and, when the file names no previous-text token, 50361 for
  // that.
  out.noSpeechToken = out.noTimestampsToken - 1;
  // <|startofprev|> sits two before <|nospeech|> in every Whisper vocabulary.
  if (!intField(g, "prev_sot_token_id", out.previousToken, 0, vocab - 1)) out.previousToken = out.noSpeechToken - 1;
  // Reached when the no-timestamps id is 1 and the fallback gives -1.
  if (out.previousToken < 0) return "generation_config.json has no usable previous-text token";
  if (!tokenList(g, "suppress_tokens", vocab, out.suppress) || !tokenList(g, "begin_suppress_tokens", vocab, out.beginSuppress))
    return "generation_config.json has unusable suppressed tokens";
  const auto multilingual = g.find("is_multilingual");
  // Anything but a JSON true means a single-language model: promptFor then ignores the language,
  // and transcribeToken stays -1.
  out.multilingual = multilingual != g.end() && multilingual->is_boolean() && multilingual->get<bool>();
  if (out.multilingual) {
    const auto tasks = g.find("task_to_id");
    if (tasks == g.end() || !tasks->is_object() || !intField(*tasks, "transcribe", out.transcribeToken, 0, vocab - 1))
      return "generation_config.json has no transcribe token";
    const auto languages = g.find("lang_to_id");
    if (languages == g.end() || !languages->is_object()) return "generation_config.json has no languages";
    // Keys of another form and ids that are not integers are skipped, while a well-formed key with
    // an id outside the vocabulary fails the read. At least one language must remain.
    for (const auto& [name, id] : languages->items()) {
      // "<|en|>" names the language "en".
      if (name.size() < 5 || name.rfind("<|", 0) != 0 || name.substr(name.size() - 2) != "|>" || !id.is_number_integer()) continue;
      const auto value = id.get<long long>();
      if (value < 0 || value >= vocab) return "generation_config.json has a language token outside the vocabulary";
      // Drops two characters from each end: "<|en|>" has six, so two are kept from position 2.
      out.languages.emplace(name.substr(2, name.size() - 4), static_cast<int>(value));
    }
    if (out.languages.empty()) return "generation_config.json has no languages";
  }
  return "";
}

}  // namespace asr
