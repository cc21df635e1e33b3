/*
 * Decodes one window of logits into tokens and gives the figures by which a result is judged.
 * promptFor lays out the token prompt, tokenGuard takes that prompt's length to bound the output,
 * and decodeWindow feeds the prompt to a LogitsSource, then loops: mask, choose, score, feed the
 * choice back. The source keeps the position, so its calls must stay in that order. isNoSpeech and
 * compressionRatio read the finished result or its text and change nothing.
 */
#include "decoding.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace asr {

namespace {

constexpr int mostTokensPerWindow = 224;
constexpr std::size_t mostPreviousTokens = 223;

// The rules every step applies to the raw logits.
void suppress(const ModelConfig& c, std::vector<float>& logits, bool first) {
  // Minus infinity has probability zero under any scale, so a masked id drops out of the greedy
  // choice, the sampling and the normaliser alike.
  constexpr float never = -std::numeric_limits<float>::infinity();
  for (int id : c.suppress) logits[id] = never;
  if (first)
    for (int id : c.beginSuppress) logits[id] = never;
  // No-timestamps mode: no timestamp token is ever chosen.
  for (int id = c.noTimestampsToken + 1; id < c.vocabSize; ++id) logits[id] = never;
}

// log(sum(exp(x * scale))) with the largest term taken out first, since exp overflows a double
// near 710: two values of 1000 give 1000 + log(2), not infinity.
double logSumExp(const std::vector<float>& x, double scale) {
  double largest = -std::numeric_limits<double>::infinity();
  for (float v : x) largest = std::max(largest, static_cast<double>(v) * scale);
  // With every value masked, subtracting minus infinity from itself would give NaN.
  if (!std::isfinite(largest)) return largest;
  double sum = 0;
  for (float v : x) sum += std::exp(static_cast<double>(v) * scale - largest);
  return largest + std::log(sum);
}

// xorshift32: the same draws on every machine, for a retry that can be reproduced.
struct Draws {
  // Must not be zero: xorshift maps zero to zero for ever.
  std::uint32_t state;
  double next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The top 24 bits over 2^24 give a value in [0, 1), so 1 is never drawn.
    return (state >> 8) / static_cast<double>(1u << 24);
  }
};

// Sampling walks the ids in order, adding up probabilities until the sum passes the draw: with
// 0.5, 0.3 and 0.2, a draw of 0.6 takes the second. Greedy choice takes the lowest id on a tie.
int choose(const std::vector<float>& logits, float temperature, Draws& draws) {
  if (temperature <= 0) return static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
  const double norm = logSumExp(logits, 1.0 / temperature);
  double target = draws.next(), sum = 0;
  int last = 0;
  for (std::size_t id = 0; id < logits.size(); ++id) {
    if (!std::isfinite(logits[id])) continue;
    last = static_cast<int>(id);
    sum += std::exp(logits[id] / temperature - norm);
    if (sum > target) return last;
  }
  // Rounding can leave the sum just under a draw close to 1; the last unmasked id then stands.
  return last;
}

}  // namespace

std::vector<int> promptFor(const ModelConfig& c, const std::string& language, const std::vector<int>& previous) {
  std::vector<int> prompt;
  if (!previous.empty()) {
    prompt.push_back(c.previousToken);
    // Keeps the newest tokens: of 300, from is 77 and 223 remain.
    const std::size_t from = previous.size() > mostPreviousTokens ? previous.size() - mostPreviousTokens : 0;
    prompt.insert(prompt.end(), previous.begin() + static_cast<long>(from), previous.end());
  }
  prompt.push_back(c.startToken);
  if (c.multilingual) {
    const auto found = c.languages.find(language);
    // An unknown language empties the whole prompt, which decodeWindow returns on without calling
    // the source.
    if (found == c.languages.end()) return {};
    prompt.push_back(found->second);
    prompt.push_back(c.transcribeToken);
  }
  prompt.push_back(c.noTimestampsToken);
  return prompt;
}

int startRowOf(const ModelConfig& c, const std::vector<int>& prompt) {
  const auto at = std::find(prompt.begin(), prompt.end(), c.startToken);
  return at == prompt.end() ? 0 : static_cast<int>(at - prompt.begin());
}

// Five seconds allow 4 + 30 = 34 tokens, 40 seconds reach the cap of 224, and a prompt that fills
// the context leaves 0.
int tokenGuard(const ModelConfig& c, double seconds, std::size_t promptLength) {
  const int bySpeech = 4 + static_cast<int>(std::ceil(6 * std::max(0.0, seconds)));
  const int room = c.targetPositions - static_cast<int>(promptLength);
  return std::max(0, std::min({mostTokensPerWindow, bySpeech, room}));
}

Decoded decodeWindow(LogitsSource& source, const ModelConfig& c, const std::vector<int>& prompt, int maxTokens,
                     float temperature, std::uint32_t seed) {
  Decoded out;
  std::vector<float> start(c.vocabSize), logits(c.vocabSize);
  if (prompt.empty() || !source.prompt(prompt, startRowOf(c, prompt), start.data(), logits.data())) {
    // Tells a stopped source from an empty prompt, for which stopped stays false.
    out.stopped = !prompt.empty();
    return out;
  }
  // Read from the unmasked start row, because suppress touches only logits.
  out.noSpeech = std::exp(start[c.noSpeechToken] - logSumExp(start, 1.0));
  Draws draws{seed ? seed : 0x9E3779B9u};
  for (int step = 0;; ++step) {
    suppress(c, logits, step == 0);
    const int token = choose(logits, temperature, draws);
    // Scored at temperature 1 whatever the sampling temperature, so averages from different
    // attempts compare. The mask is already applied, so the probability is among the allowed
    // tokens.
    out.sumLogProb += logits[token] - logSumExp(logits, 1.0);
    if (token == c.endToken) {
      out.ended = true;
      return out;
    }
    // The token that hits the guard is scored but not kept, so the sum still holds tokens.size() +
    // 1 terms, as averageLogProb divides.
    if (static_cast<int>(out.tokens.size()) >= maxTokens) return out;  // the guard: a loop, not speech
    out.tokens.push_back(token);
    if (!source.next(token, logits.data())) {
      out.stopped = true;
      return out;
    }
  }
}

bool isNoSpeech(const Decoded& d) { return d.noSpeech > 0.6 && d.averageLogProb() < -1.0; }

double compressionRatio(const std::string& text) {
  if (text.empty()) return 0;
  // compress reads size as the room available and overwrites it with the bytes used; compressBound
  // makes the room enough for the worst case.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::vector<Bytef> packed(size);
  if (compress(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())) != Z_OK)
    return 0;
  return static_cast<double>(text.size()) / static_cast<double>(size);
}

}  // namespace asr
