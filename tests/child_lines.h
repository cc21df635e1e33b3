#pragma once
// A child's output read line by line, for tests that wait for a line.

#include "process_fixture.h"

namespace testing_support {

// One child's output read line by line, with what a search read past kept.
struct Lines {
  host::Child& child;
  std::vector<std::string> seen;
  // The next line that contains `text`, within the limit.
  std::optional<std::string> waitFor(const std::string& text, std::chrono::milliseconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      auto line = child.readLine(std::max(left, 0ms));
      if (!line) return std::nullopt;
      seen.push_back(*line);
      if (line->find(text) != std::string::npos) return line;
    }
  }
  // The last line already read that contains `text`.
  std::optional<std::string> latest(const std::string& text) const {
    for (auto line = seen.rbegin(); line != seen.rend(); ++line)
      if (line->find(text) != std::string::npos) return *line;
    return std::nullopt;
  }
  std::string all() const {
    std::string text;
    for (const auto& line : seen) text += line + "\n";
    return text;
  }
};

}  // namespace testing_support
