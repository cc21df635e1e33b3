#pragma once
// Whether audio holds anything a recogniser should hear: its 20 ms frames'
// levels, in dBFS. Audio whose loudest frame is below -50 dBFS, or less
// than 10 dB above its own quiet level (the 10th percentile of its frames),
// is silence, room noise or a breath, and is given no words: recognisers
// find words in those too. Frames are kept for the whole request, a level a
// frame, so that a long request can be cut at a pause.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace asr {

class SpeechGate {
 public:
  static constexpr std::size_t frameSamples = 320;  // 20 ms at 16 kHz
  static constexpr float speechLevel = -50.0f;
  static constexpr float aboveQuiet = 10.0f;

  SpeechGate() { levels_.reserve(60 * 50); }
  void add(const std::int16_t* samples, std::size_t count);
  void add(const float* samples, std::size_t count);  // in [-1, 1]
  void reset();

  bool heardSpeech() const;
  // The level below which a frame counts as a pause: the quiet level plus
  // half the margin, never above -50 dBFS plus the margin.
  float pauseLevel() const;
  const std::vector<float>& levels() const { return levels_; }  // one per whole frame

 private:
  void endFrame();
  float quietLevel() const;

  double sum_ = 0;  // of squares in the frame being filled
  std::size_t filled_ = 0;
  std::vector<float> levels_;
  std::array<std::uint32_t, 121> histogram_{};  // frames by whole dB, -120 .. 0
  float loudest_ = -120.0f;
};

}  // namespace asr
