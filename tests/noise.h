#pragma once
// Pink noise as a room or a breath makes it, for the cases where no words
// must come: Paul Kellet's filter over white noise from a fixed seed, at
// `rms` of full scale, shaped by `level(t)`; 16 kHz mono s16le bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace test_noise {

inline std::string pinkNoise(double seconds, double rms, const std::function<double(double)>& level = [](double) { return 1.0; }) {
  std::mt19937 random(7);
  std::normal_distribution<double> white(0, 1);
  std::vector<double> values(static_cast<std::size_t>(seconds * 16000));
  double b0 = 0, b1 = 0, b2 = 0, sum = 0;
  for (double& v : values) {
    const double w = white(random);
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    v = b0 + b1 + b2 + w * 0.1848;
    sum += v * v;
  }
  const double scale = rms / std::sqrt(sum / static_cast<double>(values.size()));
  std::string out;
  for (std::size_t n = 0; n < values.size(); ++n) {
    const double v = std::clamp(values[n] * scale * level(static_cast<double>(n) / 16000), -1.0, 1.0);
    const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
    out.push_back(static_cast<char>(s & 0xff));
    out.push_back(static_cast<char>((s >> 8) & 0xff));
  }
  return out;
}

}  // namespace test_noise
