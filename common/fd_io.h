#pragma once
// Plain POSIX reading and writing of lines on file descriptors.

#include <optional>
#include <string>
#include <string_view>

namespace common {

// Writes all of the bytes, normally in one write(2) call; gives up silently on
// an error, since a helper has nobody to report a broken pipe to.
void writeAll(int fd, std::string_view bytes);

// Waits for one line (up to and including its line feed) or the end of the
// input, and consumes nothing after it: the rest stays unread for whoever
// shares the descriptor.
void skipOneLine(int fd);

// Splits a descriptor's bytes into lines. A line feed ends a line; a last line
// without one still counts. Lines may be of any length.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its line feed; nothing at the end or on a read error.
  std::optional<std::string> next();
  // Whether the line that next() gave last ended with a line feed.
  bool lastLineTerminated() const { return terminated_; }

 private:
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the unread part of buffer_ begins
  std::size_t scanned_ = 0;  // buffer_ holds no line feed from start_ up to here
  bool ended_ = false;
  bool terminated_ = false;
};

}  // namespace common
