#pragma once
// The median of a benchmark's samples (the upper one of an even count).

#include <algorithm>
#include <vector>

namespace bench_support {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace bench_support
