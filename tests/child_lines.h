#pragma once
// A child's output read line by line, for tests that wait for a line.

#include "process_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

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

// What a program writes into a FIFO, gathered as it comes (a terminal's
// program, whose output cannot be read from the terminal itself).
struct FifoText {
  int fd = -1;
  std::string got;
  // Makes the FIFO at `path`, writable by anyone (the program may run as another user).
  explicit FifoText(const std::string& path) {
    if (::mkfifo(path.c_str(), 0666) != 0) return;
    ::chmod(path.c_str(), 0666);
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~FifoText() {
    if (fd >= 0) ::close(fd);
  }
  FifoText(const FifoText&) = delete;
  FifoText& operator=(const FifoText&) = delete;
  // Reads until `text` has come, sleeping in poll(2) until each piece does.
  bool readUntil(const std::string& text, std::chrono::milliseconds limit = 60s) {
    for (const auto deadline = Clock::now() + limit; got.find(text) == std::string::npos && Clock::now() < deadline;) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 1000);
      char buffer[256];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got.find(text) != std::string::npos;
  }
};

}  // namespace testing_support
