#pragma once
// One window of audio to text: the log-mel spectrogram, the encoder, the
// search, and the checks on what it found.

#include "decoding.h"
#include "log_mel.h"
#include "tokenizer.h"
#include "whisper_files.h"
#include "whisper_model.h"

#include <atomic>
#include <string>
#include <vector>

namespace asr {

struct Window {
  int frames = windowFrames;       // mel frames the encoder sees: 3000 for a full window, fewer for a quick look
  std::vector<int> previous;       // earlier text of the same dictation, as its tokens
  bool retry = true;               // a failed search is tried once more, sampled at 0.2
  const std::atomic<bool>* stop = nullptr;  // seen set: the work is dropped
};

struct Transcript {
  std::string text;
  std::vector<int> tokens;
  bool noSpeech = false;  // the no-speech rule called it silence
  bool retried = false;   // it took the retry at a higher temperature
  bool doubtful = false;  // the search failed its checks (and the retry, if any, did not pass them)
  bool stopped = false;
};

class Transcriber {
 public:
  Transcriber(const WhisperFiles& files, const Tokenizer& tokenizer, std::string language);
  const ModelConfig& config() const { return model_.config(); }

  // The text of `count` samples (16 kHz, [-1, 1]) seen through `window`.
  Transcript run(const float* samples, std::size_t count, const Window& window);

 private:
  struct Source;
  Decoded search(const std::vector<int>& prompt, int guard, float temperature, const std::atomic<bool>* stop);

  WhisperModel model_;
  const Tokenizer& tokenizer_;
  std::string language_;
  LogMel mel_;
  std::vector<float> features_;
  DecoderState state_;
};

}  // namespace asr
