#include "window_decoder.h"

#include <algorithm>
#include <cmath>

namespace asr {

namespace {

constexpr std::size_t frame = SpeechGate::frameSamples;

}  // namespace

WindowDecoder::WindowDecoder(Transcribe transcribe, bool partials) : transcribe_(std::move(transcribe)), partials_(partials) {
  audio_.reserve(windowSamples);
}

void WindowDecoder::interruptWith(const std::atomic<bool>* quick, const std::atomic<bool>* stop) {
  quick_ = quick;
  stop_ = stop;
}

void WindowDecoder::start() {
  audio_.clear();
  gate_.reset();
  cut_ = npos;
  lookedAt_ = 0;
  quietRun_ = 0;
  framesSeen_ = 0;
  partial_.clear();
  // Through add's path, so that the gate and the cut see it too (the
  // samples came as 16-bit values: the round trip is exact).
  std::vector<std::int16_t> rest(rest_.size());
  for (std::size_t n = 0; n < rest.size(); ++n) rest[n] = static_cast<std::int16_t>(std::lround(rest_[n] * 32768.0f));
  rest_.clear();
  add(rest.data(), rest.size());
}

void WindowDecoder::add(const std::int16_t* samples, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) audio_.push_back(samples[n] / 32768.0f);
  gate_.add(samples, count);
  if (cut_ == npos) findCut();
  if (cut_ == npos && partials_ && audio_.size() >= lookedAt_ + lookEvery) look();
}

// Follows the frames' levels as they come: the first pause that ends from
// 20 s on, else the quietest frame of the last 3 s at 28 s.
void WindowDecoder::findCut() {
  const std::vector<float>& levels = gate_.levels();
  const float pause = gate_.pauseLevel();
  for (; framesSeen_ < levels.size(); ++framesSeen_) {
    quietRun_ = levels[framesSeen_] < pause ? quietRun_ + 1 : 0;
    const std::size_t end = (framesSeen_ + 1) * frame;
    if (quietRun_ >= pauseFrames && end >= cutFrom) {
      cut_ = end - quietRun_ * frame / 2;  // the middle of the pause
      return;
    }
    if (end >= cutBy) {
      const std::size_t from = (end - quietestWithin) / frame;
      const auto quietest = std::min_element(levels.begin() + static_cast<long>(from), levels.begin() + static_cast<long>(framesSeen_) + 1);
      cut_ = static_cast<std::size_t>(quietest - levels.begin()) * frame + frame / 2;
      return;
    }
  }
}

// A quick look: the window cut to the audio so far and 2 s more (at least
// 10 s), greedy, no retry. Not while the request's end is coming, nor
// before the gate has heard speech.
void WindowDecoder::look() {
  lookedAt_ = audio_.size();
  if ((quick_ && quick_->load()) || (stop_ && stop_->load()) || !gate_.heardSpeech()) return;
  const double seconds = static_cast<double>(audio_.size()) / sampleRate;
  Window window;
  window.frames = std::min(windowFrames, 2 * std::max(500, static_cast<int>(std::ceil((seconds + 2) * 50))));
  window.previous = previous_;
  window.retry = false;
  window.stop = quick_;
  Transcript t = transcribe_(audio_.data(), audio_.size(), window);
  // A look whose search failed its checks shows nothing new: on noise and
  // breath a cut window gives loops and stock phrases, never to be shown.
  if (!t.stopped && !t.noSpeech && !t.doubtful) partial_ = std::move(t.text);
}

std::size_t WindowDecoder::split() {
  const std::size_t end = cut_ == npos ? audio_.size() : std::min(cut_, audio_.size());
  rest_.assign(audio_.begin() + static_cast<long>(end), audio_.end());
  return end;
}

std::string WindowDecoder::finish() {
  const std::size_t end = split();
  partial_.clear();
  if (!gate_.heardSpeech() || end == 0) return "";
  Window window;
  window.previous = previous_;
  window.stop = stop_;
  Transcript t = transcribe_(audio_.data(), end, window);
  if (t.stopped || t.noSpeech) return "";
  // A retry's words are not trusted as context: a loop must not spread.
  if (t.retried) {
    previous_.clear();
  } else {
    previous_.insert(previous_.end(), t.tokens.begin(), t.tokens.end());
    if (previous_.size() > 223) previous_.erase(previous_.begin(), previous_.end() - 223);  // all a prompt takes
  }
  return t.text;
}

void WindowDecoder::abandon() {
  split();
  partial_.clear();
}

}  // namespace asr
