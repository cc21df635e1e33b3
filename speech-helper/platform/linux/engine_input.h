#pragma once
// Captured audio in the source's own format (32-bit float samples,
// interleaved, any rate and channel count) turned into what the recogniser
// takes: 16 kHz, mono, signed 16-bit. Channels are averaged; a higher rate
// is brought down by averaging each output sample's span of input (which
// also filters out what 16 kHz cannot carry), a lower one raised by linear
// interpolation. State carries across buffers, so the buffer size never
// changes the result.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace speech {

inline constexpr double engineRate = 16000;

class EngineInput {
 public:
  EngineInput(double rate, std::uint32_t channels);
  // Appends the converted samples of `frames` frames to `out`.
  void convert(const float* interleaved, std::size_t frames, std::vector<std::int16_t>& out);

 private:
  template <typename Mono>
  void convertMono(std::size_t frames, Mono mono, std::vector<std::int16_t>& out);
  std::int16_t* raise(float sample, std::int16_t* at);

  double step_;  // input samples per output sample
  std::uint32_t channels_;
  // Bringing the rate down: the output sample being gathered.
  double sum_ = 0;
  double left_;  // how much of its span is still to come
  // Raising it: the previous input sample and where the next output falls after it.
  float previous_ = 0;
  double next_ = 0;
  bool first_ = true;
};

}  // namespace speech
