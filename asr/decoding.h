#pragma once
// Turning a window's logits into tokens, as the reference implementations
// do for a short dictation: the prompt for the language, the suppressed
// tokens (and at the first step the bare space and the end), timestamps
// never, greedy search with a guard on length; then the checks that call a
// window silence (the no-speech rule) or a failure worth one retry at a
// higher temperature (text that repeats itself, or an unlikely one).

#include "model_config.h"

#include <cstdint>
#include <string>
#include <vector>

namespace asr {

// What the search needs of a model: logits for tokens fed in order.
struct LogitsSource {
  virtual ~LogitsSource() = default;
  // Begins the window again with `prompt`: the logits at the prompt's
  // position `startRow` go to `start`, those at its last to `last`. False
  // when the work was stopped.
  virtual bool prompt(const std::vector<int>& prompt, int startRow, float* start, float* last) = 0;
  // One more token; the logits after it.
  virtual bool next(int token, float* logits) = 0;
};

// <|startoftranscript|> [<|ll|> <|transcribe|>] <|notimestamps|>, after
// <|startofprev|> and up to the last 223 of `previous` when there are any.
// Empty when a multilingual model lacks the language.
std::vector<int> promptFor(const ModelConfig& config, const std::string& language, const std::vector<int>& previous);

// Where <|startoftranscript|> is in a prompt: the row whose logits give p(no speech).
int startRowOf(const ModelConfig& config, const std::vector<int>& prompt);

struct Decoded {
  std::vector<int> tokens;  // generated, without the end token
  double sumLogProb = 0;    // over the tokens and the end token
  double noSpeech = 0;      // p(<|nospeech|>) at the start position
  bool ended = false;       // the end token came before the guard
  bool stopped = false;     // the source stopped
  double averageLogProb() const { return sumLogProb / static_cast<double>(tokens.size() + 1); }
};

// Decodes one window: greedy at temperature 0, else sampled at that
// temperature from a generator seeded with `seed`.
Decoded decodeWindow(LogitsSource& source, const ModelConfig& config, const std::vector<int>& prompt, int maxTokens,
                     float temperature = 0, std::uint32_t seed = 0);

// The most tokens a window of `seconds` of audio may give: 4 + 6 a second
// (people say about 3), at most 224, at most what the context leaves.
int tokenGuard(const ModelConfig& config, double seconds, std::size_t promptLength);

// openai/whisper's no-speech rule: p(no speech) above 0.6 and an average
// log-probability below -1.
bool isNoSpeech(const Decoded& decoded);
// UTF-8 length over its zlib-compressed length: above 2.4 the text repeats itself.
double compressionRatio(const std::string& text);

}  // namespace asr
