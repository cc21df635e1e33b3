#pragma once
// A Whisper checkpoint's weights, found by name with the shapes the
// configuration gives: pointers into the mapped file (or its F32 copies).

#include "model_config.h"
#include "safetensors.h"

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
// With `resolve` false only the header is consulted (a check: nothing is
// read or converted, the pointers stay null); with it, F16 and BF16 tensors
// are converted to F32 here, once.
std::string bindWeights(TensorFile& file, const ModelConfig& config, Weights& weights, bool resolve = true);

}  // namespace asr
