#pragma once
// Whisper's input: the log-mel spectrogram of 16 kHz audio padded with zeros
// to 30 seconds, 80 Slaney mel bins of a 400-point periodic-Hann STFT every
// 160 samples (centred, reflected at the ends), log10 floored at 1e-10,
// raised to the window's largest value less 8, then (x + 4) / 4.

#include <cstddef>
#include <utility>
#include <vector>

namespace asr {

inline constexpr int sampleRate = 16000;
inline constexpr int hopLength = 160;
inline constexpr int fftLength = 400;
inline constexpr int windowSamples = 30 * sampleRate;
inline constexpr int windowFrames = windowSamples / hopLength;  // 3000
inline constexpr int melBins = 80;

// Slaney-normalised triangular filters, [bins][fftLength / 2 + 1].
std::vector<float> melFilters(int bins = melBins);

class LogMel {
 public:
  LogMel();
  ~LogMel();
  LogMel(const LogMel&) = delete;
  LogMel& operator=(const LogMel&) = delete;

  // The first `frames` frames (at most 3000) of the 30 s window that begins
  // with `count` samples, normalised over those frames; time-major,
  // out[frame * 80 + bin]. Frames past the audio hold the floor, as they do
  // in a window padded with zeros.
  void compute(const float* samples, std::size_t count, int frames, std::vector<float>& out);

 private:
  struct Fft;
  Fft* fft_;
  std::vector<float> window_, filters_, frame_, power_;
  std::vector<std::pair<int, int>> reach_;  // each filter's bins that are not zero
};

}  // namespace asr
