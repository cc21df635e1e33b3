#pragma once
// Whisper's encoder and decoder on the CPU, in F32, with OpenBLAS for the
// products. The weights point into the mapped checkpoint; the work buffers
// are the model's own and kept between calls, so a decode allocates only
// when a window is larger than any before it.

#include "whisper_weights.h"

#include <atomic>
#include <string>
#include <vector>

namespace asr {

// The decoder's memory of one window: the encoder's keys and values for each
// layer, and the keys and values of the tokens decoded so far.
struct DecoderState {
  int positions = 0;  // encoder positions of the window
  int length = 0;     // tokens decoded so far
  std::vector<std::vector<float>> crossKeys, crossValues, selfKeys, selfValues;
};

class WhisperModel {
 public:
  WhisperModel(const ModelConfig& config, const Weights& weights) : config_(config), w_(weights) {}

  const ModelConfig& config() const { return config_; }

  // Encodes `frames` mel frames (time-major, 80 a frame; an even number, at
  // most 3000) into frames / 2 positions and prepares `state` for decoding
  // against them. False when `stop` was seen set between layers.
  bool encode(const float* mel, int frames, DecoderState& state, const std::atomic<bool>* stop = nullptr);

  // Decodes `count` more tokens after those already in `state`; writes the
  // vocabulary's logits for each row listed in `rows` (indices into these
  // tokens) to logits[i * vocab]. False when stopped or out of context.
  // The last window's encoder output, [positions][width] (for parity checks).
  const float* encoded() const { return d_.data(); }

  bool decode(const int* tokens, int count, DecoderState& state, const std::vector<int>& rows, float* logits,
              const std::atomic<bool>* stop = nullptr);

 private:
  void linear(const float* x, int rows, const Linear& layer, float* y);
  void attend(const float* q, int rows, const float* k, const float* v, int keys, int heads, bool causal, int past, float* out);

  ModelConfig config_;
  Weights w_;
  std::vector<float> a_, b_, c_, d_, e_, scores_;  // work buffers
};

// How many threads the products use (OpenBLAS's pool, whatever the
// environment said). Switching the count between the encoder and the
// decoder's steps was measured slower and no cheaper: it is set once.
void setComputeThreads(int threads);

}  // namespace asr
