#include "fd_io.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace common {

namespace {

// read(2), retried when a signal interrupts it.
ssize_t readSome(int fd, char* into, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, into, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Blocks until a non-blocking descriptor can take more bytes; false when it
// never will (an error, or the reader is gone: the next write says which).
bool waitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    const int n = ::poll(&p, 1, -1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable(fd)) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool writeNow(int fd, std::string_view bytes) {
  if (bytes.size() > PIPE_BUF) return false;
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || p.revents != POLLOUT) return false;
  ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
  if (n <= 0) return false;  // interrupted, or no room after all: nothing was written
  // A socket may take part of it: the rest as writeAll writes.
  if (static_cast<std::size_t>(n) < bytes.size()) writeAll(fd, bytes.substr(static_cast<std::size_t>(n)));
  return true;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable(fd)) continue;
      if (errno == ENOTSOCK) {
        writeAll(fd, bytes);  // not a socket after all: a plain write
        return true;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool hungUp(int fd) {
#ifdef POLLRDHUP
  constexpr short peerDone = POLLRDHUP;  // a socket whose peer shut down its writing
#else
  constexpr short peerDone = 0;
#endif
  pollfd p{fd, static_cast<short>(POLLIN | peerDone), 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & (peerDone | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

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

LineReader::LineReader(int fd, std::size_t limit) : fd_(fd), limit_(limit), chunk_(new char[chunk]) {}

bool LineReader::fill() {
  const ssize_t n = readSome(fd_, chunk_.get(), chunk);
  if (n <= 0) {
    if (n < 0) {
      buffer_.clear();  // a read error ends the input; a partial line is not a line
      start_ = scanned_ = 0;
      skipping_ = false;
    }
    ended_ = true;
    return false;
  }
  buffer_.append(chunk_.get(), static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> LineReader::next() {
  for (;;) {
    const std::size_t end = buffer_.find('\n', scanned_);
    if (end != std::string::npos) {
      terminated_ = true;
      tooLong_ = skipping_ || end - start_ > limit_;
      std::string line = tooLong_ ? std::string() : buffer_.substr(start_, end - start_);
      start_ = scanned_ = end + 1;
      skipping_ = false;
      return line;
    }
    if (ended_) {
      if (start_ == buffer_.size() && !skipping_) return std::nullopt;
      terminated_ = false;
      tooLong_ = skipping_ || buffer_.size() - start_ > limit_;
      std::string last = tooLong_ ? std::string() : buffer_.substr(start_);
      start_ = scanned_ = buffer_.size();
      skipping_ = false;
      return last;
    }
    // Drop what has been handed out before reading more, so memory follows
    // the longest line (or the limit), and later searches start after what was seen.
    buffer_.erase(0, start_);
    start_ = 0;
    if (buffer_.size() > limit_) {
      skipping_ = true;  // the rest of this line is read and thrown away
      buffer_.clear();
    }
    scanned_ = buffer_.size();
    fill();
  }
}

}  // namespace common
