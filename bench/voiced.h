#pragma once
// Where the speech in a 16 kHz s16le recording ends: the end of its last
// 20 ms window with a tenth of the loudest window's energy or more.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bench_support {

inline double lastVoicedSecond(const std::string& bytes) {
  const std::size_t window = 320;
  std::vector<double> energy;
  for (std::size_t at = 0; at + window * 2 <= bytes.size(); at += window * 2) {
    double sum = 0;
    for (std::size_t n = 0; n < window; ++n) {
      std::int16_t sample;
      std::memcpy(&sample, bytes.data() + at + n * 2, 2);
      sum += static_cast<double>(sample) * sample;
    }
    energy.push_back(sum);
  }
  if (energy.empty()) return 0;
  const double loudest = *std::max_element(energy.begin(), energy.end());
  std::size_t last = 0;
  for (std::size_t w = 0; w < energy.size(); ++w)
    if (energy[w] >= loudest / 10) last = w;
  return static_cast<double>((last + 1) * window) / 16000.0;
}

}  // namespace bench_support
