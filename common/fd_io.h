#pragma once
// Plain POSIX reading and writing of lines on file descriptors.

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Writes all of the bytes, normally in one write(2) call. A descriptor set
// non-blocking (some hosts do that to their pipes) is waited on until it
// takes the rest, so a line is never cut or dropped. Gives up silently on an
// error, since a helper has nobody to report a broken pipe to.
void writeAll(int fd, std::string_view bytes);

// Writes all of the bytes now, when the descriptor takes them without
// waiting: a pipe or a socket with room (a pipe takes up to PIPE_BUF bytes
// whole or not at all). False, with nothing written, when it might wait
// (full, gone, longer than PIPE_BUF): the caller then writes them as usual.
bool writeNow(int fd, std::string_view bytes);

// Like writeAll, for a socket whose peer may be gone: never raises SIGPIPE.
// False once the bytes cannot be delivered.
bool sendAll(int fd, std::string_view bytes);

// Waits for one line (up to and including its line feed) or the end of the
// input, and consumes nothing after it: the rest stays unread for whoever
// shares the descriptor.
void skipOneLine(int fd);

// Whether the other end of a pipe or socket has stopped writing; never
// blocks. A file or a terminal never hangs up.
bool hungUp(int fd);

// Splits a descriptor's bytes into lines. A line feed ends a line; a last line
// without one still counts. Lines may be of any length, or up to a limit.
class LineReader {
 public:
  static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
  // A line longer than `limit` bytes is not kept: its bytes are skipped up to
  // its line feed, and next() hands out an empty line marked too long.
  explicit LineReader(int fd, std::size_t limit = unlimited);
  // The next line without its line feed; nothing at the end or on a read error.
  std::optional<std::string> next();
  // Whether the line that next() gave last ended with a line feed.
  bool lastLineTerminated() const { return terminated_; }
  // Whether the line that next() gave last was longer than the limit.
  bool lastLineTooLong() const { return tooLong_; }
  void setLimit(std::size_t limit) { limit_ = limit; }

 private:
  static constexpr std::size_t chunk = 64 * 1024;
  bool fill();  // reads once more; false at the end or on an error

  int fd_;
  std::size_t limit_;
  std::unique_ptr<char[]> chunk_;  // each read lands here, never zero-filled
  std::string buffer_;
  std::size_t start_ = 0;    // where the unread part of buffer_ begins
  std::size_t scanned_ = 0;  // buffer_ holds no line feed from start_ up to here
  bool ended_ = false;
  bool terminated_ = false;
  bool tooLong_ = false;
  bool skipping_ = false;    // inside a line that is too long
};

}  // namespace common
