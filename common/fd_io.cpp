#include "fd_io.h"

#include <cerrno>
#include <cstring>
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

namespace {

// read(2), retried when a signal interrupts it.
ssize_t readSome(int fd, char* into, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, into, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

void skipOneLine(int fd) {
  char chunk[4096];
  // A file can be read ahead and the offset put back just after the line feed.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at >= 0) {
    for (off_t offset = at;;) {
      const ssize_t n = readSome(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      if (const void* feed = std::memchr(chunk, '\n', static_cast<std::size_t>(n))) {
        const off_t length = static_cast<const char*>(feed) - chunk + 1;
        (void)::lseek(fd, offset + length, SEEK_SET);
        return;
      }
      offset += n;
    }
  }
  // A pipe or a socket cannot be put back: one byte at a time.
  for (;;) {
    const ssize_t n = readSome(fd, chunk, 1);
    if (n <= 0 || chunk[0] == '\n') return;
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
    const ssize_t n = readSome(fd_, buffer_.data() + old, chunk);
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
