#pragma once
// Whisper's encoder and decoder on the CPU, in F32, with OpenBLAS for the
// products. The weights point into the mapped checkpoint; the work buffers
// are the model's own and kept between calls, so a decode allocates only
// when a window is larger than any before it.

#include "model_config.h"
#include "safetensors.h"

#include <atomic>
#include <string>
#include <vector>

namespace asr {

struct Linear {
  const float* weight = nullptr;  // [out][in]
  const float* bias = nullptr;    // [out], or none
  int in = 0, out = 0;
};

struct Norm {
  const float* scale = nullptr;
  const float* shift = nullptr;
};

struct Attention {
  Linear query, key, value, output;
};

struct EncoderLayer {
  Norm attentionNorm, feedNorm;
  Attention attention;
  Linear up, down;
};

struct DecoderLayer {
  Norm selfNorm, crossNorm, feedNorm;
  Attention self, cross;
  Linear up, down;
};

struct Weights {
  Linear conv1, conv2;  // [out][in * 3], kernel 3
  const float* encoderPositions = nullptr;
  std::vector<EncoderLayer> encoder;
  Norm encoderNorm;
  const float* tokens = nullptr;  // [vocab][width]: the embedding and, transposed, the vocabulary projection
  const float* projection = nullptr;  // the same unless the checkpoint has its own
  const float* decoderPositions = nullptr;
  std::vector<DecoderLayer> decoder;
  Norm decoderNorm;
};

// Finds every tensor the configuration needs with the shape it needs, and
// no other; returns what is wrong, empty when all are there.
std::string bindWeights(TensorFile& file, const ModelConfig& config, Weights& weights);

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
// environment said).
void setComputeThreads(int threads);

}  // namespace asr
