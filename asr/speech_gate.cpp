/*
 * Squared samples from either add overload gather in sum_ until 320 are in, when endFrame turns
 * them into one level. A part-filled frame carries over to the next call and counts for nothing
 * until it is full. The speech and pause answers come from the levels, the histogram and the
 * running maximum, which endFrame updates together.
 */
#include "speech_gate.h"

#include <algorithm>
#include <cmath>

namespace asr {

namespace {

// Bin 0 is -120 dB and bin 120 is 0 dB: a level of -49.6 rounds to -50 and lands in bin 70.
std::size_t binOf(float level) { return static_cast<std::size_t>(std::clamp(std::lround(level) + 120L, 0L, 120L)); }

}  // namespace

void SpeechGate::add(const std::int16_t* samples, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) {
    const double v = samples[n] / 32768.0;
    sum_ += v * v;
    if (++filled_ == frameSamples) endFrame();
  }
}

void SpeechGate::add(const float* samples, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) {
    sum_ += static_cast<double>(samples[n]) * samples[n];
    if (++filled_ == frameSamples) endFrame();
  }
}

void SpeechGate::endFrame() {
  const double mean = sum_ / frameSamples;
  const float level = mean > 1e-12 ? static_cast<float>(10 * std::log10(mean)) : -120.0f;
  levels_.push_back(level);
  ++histogram_[binOf(level)];
  loudest_ = std::max(loudest_, level);
  sum_ = 0;
  filled_ = 0;
}

void SpeechGate::reset() {
  sum_ = 0;
  filled_ = 0;
  levels_.clear();
  histogram_.fill(0);
  loudest_ = -120.0f;
}

float SpeechGate::quietLevel() const {
  // With 50 frames the rank is 5, so the bin holding the sixth quietest frame is the answer.
  const std::size_t rank = levels_.size() / 10;
  std::size_t seen = 0;
  for (std::size_t bin = 0; bin < histogram_.size(); ++bin) {
    seen += histogram_[bin];
    if (seen > rank) return static_cast<float>(bin) - 120.0f;
  }
  return -120.0f;
}

bool SpeechGate::heardSpeech() const {
  if (levels_.empty()) return false;
  return loudest_ >= speechLevel && loudest_ >= quietLevel() + aboveQuiet;
}

float SpeechGate::pauseLevel() const { return std::min(quietLevel() + aboveQuiet / 2, speechLevel + aboveQuiet); }

}  // namespace asr
