#pragma once
// A Whisper model's shape and special tokens, from its config.json and
// generation_config.json, checked against what this recogniser computes.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace asr {

struct ModelConfig {
  int width = 0;  // d_model
  int encoderLayers = 0, decoderLayers = 0;
  int encoderHeads = 0, decoderHeads = 0;
  int encoderFfn = 0, decoderFfn = 0;
  int melBins = 0;
  int sourcePositions = 0;  // encoder positions of a 30 s window
  int targetPositions = 0;  // the decoder's context
  int vocabSize = 0;

  int startToken = 0;         // <|startoftranscript|>
  int endToken = 0;           // <|endoftext|>
  int noTimestampsToken = 0;  // <|notimestamps|>; every id above it is a timestamp
  int noSpeechToken = 0;      // the one before <|notimestamps|>
  int previousToken = 0;      // <|startofprev|>
  int transcribeToken = -1;   // multilingual models only
  bool multilingual = false;
  std::map<std::string, int> languages;  // "en" -> <|en|>
  std::vector<int> suppress, beginSuppress;
};

// Reads both files; returns what is wrong, empty when the model is one this
// recogniser computes (GELU, no embedding scale, 80 mel bins, 1500 source
// positions, widths that split into heads).
std::string readModelConfig(std::string_view config, std::string_view generation, ModelConfig& out);

}  // namespace asr
