/*
 * Loads a model directory step by step and returns at the first fault. The order matters:
 * bindWeights needs both the parsed configuration and the opened tensor file. The bound weights
 * can point into the mapping that files.tensors owns, so the WhisperFiles must outlive any model
 * built from it.
 */
#include "whisper_files.h"

#include <fstream>
#include <sstream>

namespace asr {

namespace {

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  out = bytes.str();
  return true;
}

}  // namespace

std::string openWhisperFiles(const std::string& dir, WhisperFiles& files, bool resolve) {
  std::string config, generation;
  if (!readFile(dir + "/config.json", config)) return "cannot be used: it has no config.json";
  if (!readFile(dir + "/generation_config.json", generation)) return "cannot be used: it has no generation_config.json";
  if (std::string error = readModelConfig(config, generation, files.config); !error.empty()) return "cannot be used: " + error;
  if (std::string error = files.tensors.open(dir + "/model.safetensors"); !error.empty())
    return "cannot be used: its model.safetensors " + error;
  if (std::string error = bindWeights(files.tensors, files.config, files.weights, resolve); !error.empty())
    return "cannot be used: its model.safetensors " + error;
  return "";
}

std::string readTokenizer(const std::string& dir, Tokenizer& tokenizer) {
  std::string text;
  // tokenizer.json is tried only when vocab.json cannot be opened; a vocab.json that opens but is
  // malformed returns its own error.
  if (readFile(dir + "/vocab.json", text)) return tokenizer.readVocabulary(text);
  if (readFile(dir + "/tokenizer.json", text)) return tokenizer.readTokenizerJson(text);
  return "has no vocabulary";
}

}  // namespace asr
