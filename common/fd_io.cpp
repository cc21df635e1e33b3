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
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      scanned_ = 0;
      terminated_ = true;
      return line;
    }
    scanned_ = buffer_.size();  // later searches start after what was seen
    if (ended_) {
      if (buffer_.empty()) return std::nullopt;
      std::string last = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      terminated_ = false;
      return last;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + chunk);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data() + old, chunk);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0) {
      buffer_.clear();  // a read error ends the input; a partial line is not a line
      ended_ = true;
      return std::nullopt;
    }
    if (n == 0) ended_ = true;
  }
}

}  // namespace common
