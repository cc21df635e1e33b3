/*
 * Takes one window from samples to a checked transcript. run computes the features, encodes them
 * into state_, builds the prompt and searches at temperature 0, then perhaps once more at 0.2 over
 * the same encoder output. Stop and silence are dealt with before any text is made. The features
 * and the decoder state are members that the next run overwrites, so one object can serve only one
 * run at a time.
 */
#include "transcriber.h"

namespace asr {

namespace {

// A failed search: its text repeats itself, the model found it unlikely, or
// it ran into the guard.
bool failed(const Decoded& d, const std::string& text) {
  return compressionRatio(text) > 2.4 || d.averageLogProb() < -1.0 || !d.ended;
}

}  // namespace

// The model as the search sees it: the window's encoder output stays, the
// tokens start again at each prompt.
struct Transcriber::Source final : LogitsSource {
  WhisperModel& model;
  DecoderState& state;
  const std::atomic<bool>* stop;
  std::vector<float> rows;
  Source(WhisperModel& m, DecoderState& s, const std::atomic<bool>* stop) : model(m), state(s), stop(stop) {}

  bool prompt(const std::vector<int>& tokens, int startRow, float* start, float* last) override {
    const std::size_t vocab = static_cast<std::size_t>(model.config().vocabSize);
    rows.resize(2 * vocab);
    // Decoding restarts at position 0 and overwrites the old self keys and values, while the cross
    // ones from encode stay. This is what lets a retry go without a second encode.
    state.length = 0;
    // An empty prompt makes this -1, but decode refuses a count of 0 before it looks at the rows.
    const int lastRow = static_cast<int>(tokens.size()) - 1;
    if (!model.decode(tokens.data(), static_cast<int>(tokens.size()), state, {startRow, lastRow}, rows.data(), stop))
      return false;
    std::copy(rows.begin(), rows.begin() + static_cast<long>(vocab), start);
    std::copy(rows.begin() + static_cast<long>(vocab), rows.end(), last);
    return true;
  }
  bool next(int token, float* logits) override { return model.decode(&token, 1, state, {0}, logits, stop); }
};

Transcriber::Transcriber(const WhisperFiles& files, const Tokenizer& tokenizer, std::string language)
    : model_(files.config, files.weights), tokenizer_(tokenizer), language_(std::move(language)) {}

Decoded Transcriber::search(const std::vector<int>& prompt, int guard, float temperature, const std::atomic<bool>* stop) {
  Source source(model_, state_, stop);
  return decodeWindow(source, model_.config(), prompt, guard, temperature, 1234567u);
}

Transcript Transcriber::run(const float* samples, std::size_t count, const Window& window) {
  Transcript out;
  mel_.compute(samples, count, window.frames, features_);
  if (!model_.encode(features_.data(), window.frames, state_, window.stop)) {
    out.stopped = true;
    return out;
  }
  const std::vector<int> prompt = promptFor(model_.config(), language_, window.previous);
  const int guard = tokenGuard(model_.config(), static_cast<double>(count) / sampleRate, prompt.size());
  Decoded best = search(prompt, guard, 0, window.stop);
  if (best.stopped) {
    out.stopped = true;
    return out;
  }
  if (isNoSpeech(best)) {
    out.noSpeech = true;
    return out;
  }
  // Passing the end token as the first special id keeps it and every id above it out of the text.
  std::string text = tokenizer_.text(best.tokens, model_.config().endToken);
  if (window.retry && failed(best, text)) {
    Decoded again = search(prompt, guard, 0.2f, window.stop);
    const std::string againText = tokenizer_.text(again.tokens, model_.config().endToken);
    // Set even when the first result is then kept. A retry that was stopped is dropped, and the
    // first result stands without being marked as stopped.
    out.retried = true;
    // The retry's result when it passes, or when it is the likelier of two failures.
    if (!again.stopped && (!failed(again, againText) || again.averageLogProb() > best.averageLogProb())) {
      best = std::move(again);
      text = againText;
    }
  }
  // Judged again on whichever result was kept; when retries are off, this flag is how a failed
  // search shows.
  out.doubtful = failed(best, text);
  out.tokens = std::move(best.tokens);
  out.text = std::move(text);
  return out;
}

}  // namespace asr
