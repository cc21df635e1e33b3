/*
 * Spaces out and limits restarts by the times of recent exits.
 */
#include "restarts.h"

#include <algorithm>

namespace dictate {

std::optional<double> Restarts::afterExit(double now) {
  while (!recent_.empty() && now - recent_.front() >= 60) recent_.pop_front();
  if (recent_.empty()) streak_ = 0;
  if (static_cast<int>(recent_.size()) >= perMinute_) return std::nullopt;
  recent_.push_back(now);
  // Streaks 0, 1 and 2 give 0.5, 1 and 2 s; from 6 on the pause stays at 32 s.
  const double pause = 0.5 * static_cast<double>(1 << std::min(streak_, 6));
  ++streak_;
  return pause;
}

}  // namespace dictate
