#pragma once
// A Whisper model of the tests' own, written as a hub snapshot would hold
// it: the real architecture at a toy size (2 layers, width 64, 2 heads, a
// vocabulary of 300 with the special tokens at its end), random weights from
// a fixed seed. It says nothing sensible, but every product, the search and
// the guards run on it, under the sanitizers too.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tiny_whisper {

constexpr int width = 64, ffn = 128, heads = 2, layers = 2, vocab = 300, targets = 64;
// Special tokens: 256 bytes, then these.
constexpr int endToken = 256, startToken = 257, english = 258, german = 259, transcribe = 261, previous = 263,
              noTimestamps = 265;

inline nlohmann::json config() {
  return {{"d_model", width},          {"encoder_layers", layers},      {"decoder_layers", layers},
          {"encoder_attention_heads", heads}, {"decoder_attention_heads", heads}, {"encoder_ffn_dim", ffn},
          {"decoder_ffn_dim", ffn},    {"num_mel_bins", 80},            {"max_source_positions", 1500},
          {"max_target_positions", targets}, {"vocab_size", vocab},     {"activation_function", "gelu"},
          {"scale_embedding", false}};
}

inline nlohmann::json generation() {
  return {{"decoder_start_token_id", startToken},
          {"eos_token_id", endToken},
          {"no_timestamps_token_id", noTimestamps},
          {"prev_sot_token_id", previous},
          {"is_multilingual", true},
          {"lang_to_id", {{"<|en|>", english}, {"<|de|>", german}}},
          {"task_to_id", {{"transcribe", transcribe}, {"translate", transcribe - 1}}},
          {"suppress_tokens", {1, 2, startToken, previous}},
          {"begin_suppress_tokens", {32, endToken}}};
}

// Every tensor's name and shape, in the checkpoint's names.
inline std::vector<std::pair<std::string, std::vector<std::size_t>>> tensors() {
  using Shape = std::vector<std::size_t>;
  const std::size_t d = width, f = ffn;
  std::vector<std::pair<std::string, Shape>> t = {
      {"model.encoder.conv1.weight", {d, 80, 3}}, {"model.encoder.conv1.bias", {d}},
      {"model.encoder.conv2.weight", {d, d, 3}},  {"model.encoder.conv2.bias", {d}},
      {"model.encoder.embed_positions.weight", {1500, d}},
      {"model.encoder.layer_norm.weight", {d}},   {"model.encoder.layer_norm.bias", {d}},
      {"model.decoder.embed_tokens.weight", {std::size_t(vocab), d}},
      {"model.decoder.embed_positions.weight", {std::size_t(targets), d}},
      {"model.decoder.layer_norm.weight", {d}},   {"model.decoder.layer_norm.bias", {d}},
  };
  const auto attention = [&](const std::string& at) {
    for (const char* p : {"q_proj", "v_proj", "out_proj"}) {
      t.push_back({at + "." + p + ".weight", {d, d}});
      t.push_back({at + "." + p + ".bias", {d}});
    }
    t.push_back({at + ".k_proj.weight", {d, d}});
  };
  const auto norm = [&](const std::string& at) {
    t.push_back({at + ".weight", {d}});
    t.push_back({at + ".bias", {d}});
  };
  const auto feed = [&](const std::string& at) {
    t.push_back({at + "fc1.weight", {f, d}});
    t.push_back({at + "fc1.bias", {f}});
    t.push_back({at + "fc2.weight", {d, f}});
    t.push_back({at + "fc2.bias", {d}});
  };
  for (int l = 0; l < layers; ++l) {
    const std::string e = "model.encoder.layers." + std::to_string(l) + ".";
    attention(e + "self_attn");
    norm(e + "self_attn_layer_norm");
    norm(e + "final_layer_norm");
    feed(e);
    const std::string dec = "model.decoder.layers." + std::to_string(l) + ".";
    attention(dec + "self_attn");
    attention(dec + "encoder_attn");
    norm(dec + "self_attn_layer_norm");
    norm(dec + "encoder_attn_layer_norm");
    norm(dec + "final_layer_norm");
    feed(dec);
  }
  return t;
}

// A safetensors file of `header` (as given) and `data`.
inline std::string safetensorsBytes(const std::string& header, const std::string& data) {
  std::string out(8, '\0');
  std::uint64_t length = header.size();
  for (int n = 0; n < 8; ++n) out[n] = static_cast<char>((length >> (8 * n)) & 0xff);
  return out + header + data;
}

// The checkpoint's bytes: random F32 weights (norm scales near 1).
inline std::string checkpoint(unsigned seed = 1) {
  std::mt19937 random(seed);
  std::normal_distribution<float> value(0.0f, 0.2f);
  nlohmann::json header = nlohmann::json::object();
  std::string data;
  for (const auto& [name, shape] : tensors()) {
    std::size_t count = 1;
    for (std::size_t n : shape) count *= n;
    const bool scale = name.find("norm.weight") != std::string::npos;
    header[name] = {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {data.size(), data.size() + 4 * count}}};
    for (std::size_t n = 0; n < count; ++n) {
      const float v = scale ? 1.0f + value(random) * 0.1f : value(random);
      data.append(reinterpret_cast<const char*>(&v), 4);
    }
  }
  return safetensorsBytes(header.dump(), data);
}

// Byte-level stand-ins for the 256 bytes, then the special tokens.
inline nlohmann::json vocabulary() {
  nlohmann::json v = nlohmann::json::object();
  int next = 256;
  for (int b = 0; b < 256; ++b) {
    const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    const int code = printable ? b : next++;
    std::string s;
    if (code < 0x80) {
      s.push_back(static_cast<char>(code));
    } else {
      s.push_back(static_cast<char>(0xC0 | (code >> 6)));
      s.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    v[s] = b;
  }
  for (int id = 256; id < vocab; ++id) v["<|special" + std::to_string(id) + "|>"] = id;
  return v;
}

inline void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The model's files in `dir` (which exists).
inline void writeModel(const std::string& dir, unsigned seed = 1) {
  write(dir + "/config.json", config().dump());
  write(dir + "/generation_config.json", generation().dump());
  write(dir + "/model.safetensors", checkpoint(seed));
  write(dir + "/vocab.json", vocabulary().dump());
}

}  // namespace tiny_whisper
