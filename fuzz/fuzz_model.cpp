// A Whisper model's files as a shared cache may hold them, written by
// anyone: the configuration, the generation settings (also read as a
// vocabulary) and a safetensors checkpoint, in one input as
// [config length: 2 bytes LE][generation length: 2 bytes LE][config][generation][checkpoint].
// Whatever they hold, reading them gives a model or a sentence, never a
// fault; a checkpoint that binds has every tensor of its configuration
// readable whole.

#include "asr/model_config.h"
#include "asr/safetensors.h"
#include "asr/tokenizer.h"
#include "asr/whisper_weights.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t configLength = data[0] | data[1] << 8, generationLength = data[2] | data[3] << 8;
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  if (configLength + generationLength > rest.size()) return 0;
  const std::string_view config = rest.substr(0, configLength);
  const std::string_view generation = rest.substr(configLength, generationLength);
  const std::string_view checkpoint = rest.substr(configLength + generationLength);

  asr::Tokenizer tokenizer;
  if (tokenizer.readVocabulary(generation).empty()) (void)tokenizer.text({0, 1, 2, 300, -1}, 256);

  asr::TensorFile tensors;
  const std::string error = tensors.openBytes(checkpoint);
  if (!error.empty()) {
    if (!tensors.index().tensors.empty()) std::abort();  // a refused header leaves no tensor behind
  } else {
    for (const auto& [name, entry] : tensors.index().tensors) {
      const asr::Tensor t = tensors.get(name);
      volatile float sum = 0;
      for (std::size_t n = 0; n < t.size(); ++n) sum = sum + t.data[n];
    }
  }
  asr::ModelConfig model;
  if (!asr::readModelConfig(config, generation, model).empty()) return 0;
  if (model.startToken >= model.vocabSize || model.noSpeechToken < 0 || model.width % model.encoderHeads) std::abort();
  asr::Weights weights;
  if (error.empty()) (void)asr::bindWeights(tensors, model, weights);
  return 0;
}
