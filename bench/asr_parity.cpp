// What the recogniser computes for one recording, for comparison with the
// reference implementation (bench/parity.py): the log-mel window, the
// encoder's output, the greedy tokens and the text, and the time each took.
// Usage: asr_parity MODEL_DIR AUDIO.raw OUT_DIR [THREADS]  (16 kHz mono s16le)

#include "asr/transcriber.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

std::vector<float> readAudio(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string raw = bytes.str();
  // Two bytes make a sample; an odd last byte is dropped.
  std::vector<float> samples(raw.size() / 2);
  for (std::size_t n = 0; n < samples.size(); ++n) {
    // Unsigned, or a low byte of 0x80 and above would be sign-extended and overwrite the high one.
    // The bytes 00 80 join to 0x8000, which as 16 bits is -32768 and gives -1.0.
    const auto lo = static_cast<unsigned char>(raw[2 * n]);
    const auto hi = static_cast<unsigned char>(raw[2 * n + 1]);
    samples[n] = static_cast<std::int16_t>(lo | (hi << 8)) / 32768.0f;
  }
  return samples;
}

// Bare floats in the machine's byte order with no header: the reader must know the shape.
void write(const std::string& path, const float* data, std::size_t count) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count * sizeof(float)));
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: asr_parity MODEL_DIR AUDIO.raw OUT_DIR [THREADS]\n";
    return 2;
  }
  const std::string dir = argv[1], out = argv[3];
  asr::setComputeThreads(argc > 4 ? std::atoi(argv[4]) : 1);
  asr::WhisperFiles files;
  asr::Tokenizer tokenizer;
  if (std::string e = asr::openWhisperFiles(dir, files); !e.empty()) {
    std::cerr << "the model " << e << "\n";
    return 1;
  }
  if (std::string e = asr::readTokenizer(dir, tokenizer); !e.empty()) {
    std::cerr << "the model " << e << "\n";
    return 1;
  }
  const std::vector<float> audio = readAudio(argv[2]);
  asr::LogMel mel;
  std::vector<float> features;
  auto start = std::chrono::steady_clock::now();
  // Asks for the full window's frames however short the recording is, as the encoder below is
  // given that same count.
  mel.compute(audio.data(), audio.size(), asr::windowFrames, features);
  // Taken before the file is written, so that disk time is not counted.
  const double melMs = since(start);
  write(out + "/mel.f32", features.data(), features.size());

  asr::WhisperModel model(files.config, files.weights);
  asr::DecoderState state;
  start = std::chrono::steady_clock::now();
  model.encode(features.data(), asr::windowFrames, state);
  const double encodeMs = since(start);
  // One row of width floats for each position: 1500 positions of width 384 would be 576000 floats.
  // The count is read from the state after encode has run.
  write(out + "/encoder.f32", model.encoded(), static_cast<std::size_t>(state.positions) * files.config.width);

  asr::Transcriber transcriber(files, tokenizer, "en");
  asr::Window window;
  // With no retry and no previous tokens set, the result rests on this recording and a single
  // search.
  window.retry = false;
  start = std::chrono::steady_clock::now();
  // Starts again from the samples, not from the features above, so this time is not to be added to
  // the other two.
  const asr::Transcript t = transcriber.run(audio.data(), audio.size(), window);
  const double wholeMs = since(start);
  std::ofstream tokens(out + "/tokens.txt");
  for (int id : t.tokens) tokens << id << "\n";
  std::cout << "text: " << t.text << "\n";
  // Mixing printf with cout keeps the lines in order because the two streams are synchronised by
  // default.
  std::printf("mel %.1f ms, encoder %.1f ms, whole window %.1f ms, %zu tokens%s\n", melMs, encodeMs, wholeMs,
              t.tokens.size(), t.noSpeech ? " (no speech)" : "");
  return 0;
}
