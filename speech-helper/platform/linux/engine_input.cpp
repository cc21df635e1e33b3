#include "engine_input.h"

#include <algorithm>
#include <cmath>

namespace speech {

namespace {

std::int16_t toInt16(double sample) {
  return static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0, 1.0) * 32767.0));
}

}  // namespace

EngineInput::EngineInput(double rate, std::uint32_t channels)
    : step_(rate / engineRate), channels_(std::max<std::uint32_t>(channels, 1)), left_(step_) {}

void EngineInput::convert(const float* interleaved, std::size_t frames, std::vector<std::int16_t>& out) {
  out.reserve(out.size() + static_cast<std::size_t>(static_cast<double>(frames) / step_) + 2);
  for (std::size_t f = 0; f < frames; ++f) {
    float mono = 0;
    for (std::uint32_t c = 0; c < channels_; ++c) mono += interleaved[f * channels_ + c];
    push(mono / static_cast<float>(channels_), out);
  }
}

void EngineInput::push(float sample, std::vector<std::int16_t>& out) {
  if (step_ >= 1) {
    // Each input sample covers one unit of time; an output sample covers step_ of them.
    double weight = 1;
    while (weight > 0) {
      const double taken = std::min(weight, left_);
      sum_ += sample * taken;
      left_ -= taken;
      weight -= taken;
      if (left_ <= 1e-9) {
        out.push_back(toInt16(sum_ / step_));
        sum_ = 0;
        left_ = step_;
      }
    }
    return;
  }
  // Output samples fall every step_ input samples; interpolate between neighbours.
  if (first_) {
    first_ = false;
    previous_ = sample;
    out.push_back(toInt16(sample));
    next_ = step_;
    return;
  }
  while (next_ <= 1 + 1e-9) {
    out.push_back(toInt16(previous_ + (sample - previous_) * next_));
    next_ += step_;
  }
  next_ -= 1;
  previous_ = sample;
}

}  // namespace speech
