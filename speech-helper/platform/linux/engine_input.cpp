#include "engine_input.h"

#include <algorithm>

namespace speech {

namespace {

// Rounds half away from zero, as lround does, without the library call
// that would cost the capture thread more than the rest of the conversion.
std::int16_t toInt16(double sample) {
  const double scaled = std::clamp(sample, -1.0, 1.0) * 32767.0;
  return static_cast<std::int16_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

}  // namespace

EngineInput::EngineInput(double rate, std::uint32_t channels)
    : step_(rate / engineRate), channels_(std::max<std::uint32_t>(channels, 1)), left_(step_) {}

void EngineInput::convert(const float* interleaved, std::size_t frames, std::vector<std::int16_t>& out) {
  if (channels_ == 1) return convertMono(frames, [interleaved](std::size_t f) { return interleaved[f]; }, out);
  if (channels_ == 2)
    return convertMono(frames, [interleaved](std::size_t f) { return (interleaved[2 * f] + interleaved[2 * f + 1]) * 0.5f; }, out);
  const float scale = 1.0f / static_cast<float>(channels_);
  convertMono(frames, [interleaved, this, scale](std::size_t f) {
    float mono = 0;
    for (std::uint32_t c = 0; c < channels_; ++c) mono += interleaved[f * channels_ + c];
    return mono * scale;
  }, out);
}

// The output is written through a pointer into room made beforehand, and the
// state kept in locals, so that the per-sample loop is a few instructions:
// it runs on the capture thread for every sample of every buffer.
template <typename Mono>
void EngineInput::convertMono(std::size_t frames, Mono mono, std::vector<std::int16_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(static_cast<double>(frames) / step_) + 2);
  std::int16_t* at = out.data() + start;
  if (step_ >= 1) {
    // Each input sample covers one unit of time; an output sample covers step_ of them.
    double sum = sum_, left = left_;
    for (std::size_t f = 0; f < frames; ++f) {
      const float sample = mono(f);
      double weight = 1;
      while (weight > 0) {
        const double taken = std::min(weight, left);
        sum += sample * taken;
        left -= taken;
        weight -= taken;
        if (left <= 1e-9) {
          *at++ = toInt16(sum / step_);
          sum = 0;
          left = step_;
        }
      }
    }
    sum_ = sum;
    left_ = left;
  } else {
    for (std::size_t f = 0; f < frames; ++f) at = raise(mono(f), at);
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
}

// Output samples fall every step_ input samples; interpolate between neighbours.
std::int16_t* EngineInput::raise(float sample, std::int16_t* at) {
  if (first_) {
    first_ = false;
    previous_ = sample;
    *at++ = toInt16(sample);
    next_ = step_;
    return at;
  }
  while (next_ <= 1 + 1e-9) {
    *at++ = toInt16(previous_ + (sample - previous_) * next_);
    next_ += step_;
  }
  next_ -= 1;
  previous_ = sample;
  return at;
}

}  // namespace speech
