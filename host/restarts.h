#pragma once
// When a helper that exited unexpectedly is started again: after a pause
// that doubles with each exit in a row (0.5 s, 1 s, 2 s...), and at most
// `perMinute` times in any minute, after which dictate gives up: a helper
// that keeps failing would otherwise spin.

#include <deque>
#include <optional>

namespace dictate {

class Restarts {
 public:
  explicit Restarts(int perMinute = 4) : perMinute_(perMinute) {}
  // The pause before starting again after an exit at `now` (seconds), or
  // nothing when it has been started again too often.
  std::optional<double> afterExit(double now);

 private:
  int perMinute_;
  int streak_ = 0;             // exits in a row within a minute of each other
  std::deque<double> recent_;  // the exits of the last minute
};

}  // namespace dictate
