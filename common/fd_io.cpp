#include "fd_io.h"

#include <cerrno>
#include <unistd.h>

namespace common {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::string> LineReader::next() {
  constexpr std::size_t chunk = 64 * 1024;
  for (;;) {
    const std::size_t end = buffer_.find('\n', scanned_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(start_, end - start_);
      start_ = scanned_ = end + 1;
      terminated_ = true;
      return line;
    }
    if (ended_) {
      if (start_ == buffer_.size()) return std::nullopt;
      std::string last = buffer_.substr(start_);
      start_ = scanned_ = buffer_.size();
      terminated_ = false;
      return last;
    }
    // Drop what has been handed out before reading more, so memory follows
    // the longest line, and later searches start after what was seen.
    buffer_.erase(0, start_);
    start_ = 0;
    scanned_ = buffer_.size();
    const std::size_t old = buffer_.size();
    buffer_.resize(old + chunk);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data() + old, chunk);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0) {
      buffer_.clear();  // a read error ends the input; a partial line is not a line
      scanned_ = 0;
      ended_ = true;
      return std::nullopt;
    }
    if (n == 0) ended_ = true;
  }
}

}  // namespace common
