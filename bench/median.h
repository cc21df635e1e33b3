#pragma once
// The median of a benchmark's samples (the upper one of an even count), and their spread.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench_support {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// "(least to most)", each times `scale`.
inline std::string spread(std::vector<double> values, double scale) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return "()";
  char text[64];
  std::snprintf(text, sizeof text, "(%.4g to %.4g)", values.front() * scale, values.back() * scale);
  return text;
}

}  // namespace bench_support
