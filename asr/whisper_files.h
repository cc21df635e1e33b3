#pragma once
// A Whisper model's files on disk, read and checked before anything is
// computed: the configuration, the checkpoint's header and every tensor's
// extent, the vocabulary.

#include "model_config.h"
#include "safetensors.h"
#include "tokenizer.h"
#include "whisper_weights.h"

#include <string>

namespace asr {

// The files of a model, read and checked; the weights stay in the mapping.
struct WhisperFiles {
  TensorFile tensors;
  ModelConfig config;
  Weights weights;
};

// Reads config.json and generation_config.json, maps model.safetensors and
// finds every weight. Quick: no weight's pages are read. Returns what is
// wrong with the model, as the end of a sentence whose subject is the model
// ("cannot be used: its model.safetensors lacks the tensor ..."), empty when
// it can be used.
// With `resolve` false the weights are only checked (bindWeights).
std::string openWhisperFiles(const std::string& directory, WhisperFiles& files, bool resolve = true);
// The vocabulary of the model in `directory` (vocab.json, else tokenizer.json).
std::string readTokenizer(const std::string& directory, Tokenizer& tokenizer);

}  // namespace asr
