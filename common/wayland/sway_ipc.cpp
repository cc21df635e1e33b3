#include "sway_ipc.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace common {

namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerSize = sizeof magic + 8;
// A tree of many windows is a few hundred KiB; anything past this is no answer of sway's.
constexpr std::uint32_t maxPayload = 64u << 20;
// A compositor that does not answer a command within this long is taken as gone.
constexpr int answerTimeoutMs = 2000;

std::uint32_t readWord(const char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

}  // namespace

SwayIpc::~SwayIpc() { close(); }

void SwayIpc::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SwayIpc::connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  // A local socket connects at once or not at all.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close();
    return false;
  }
  return true;
}

bool SwayIpc::send(std::uint32_t type, std::string_view payload) {
  if (fd_ < 0 || payload.size() > maxPayload) return false;
  std::string message(magic, sizeof magic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), sizeof length);
  message.append(reinterpret_cast<const char*>(&type), sizeof type);
  message.append(payload);
  std::size_t sent = 0;
  while (sent < message.size()) {
    // MSG_NOSIGNAL: a compositor that went away is an answer, not a SIGPIPE.
    const ssize_t n = ::send(fd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, answerTimeoutMs) > 0) continue;
    }
    close();
    return false;
  }
  return true;
}

// Reads once, waiting at most `timeoutMs` for something to read; false when
// the connection has ended (or nothing came in time, when waiting).
bool SwayIpc::readSome(int timeoutMs) {
  if (fd_ < 0) return false;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (timeoutMs == 0) return true;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, timeoutMs);
      if (ready > 0) continue;
      if (ready < 0 && errno == EINTR) continue;
    }
    close();
    return false;
  }
}

bool SwayIpc::readAvailable() {
  if (!readSome(0)) return false;
  // What the compositor sent must be its own framing: anything else ends the connection.
  if (buffer_.size() >= sizeof magic && std::memcmp(buffer_.data(), magic, sizeof magic) != 0) {
    close();
    return false;
  }
  return true;
}

bool SwayIpc::hasMessage() const {
  if (buffer_.size() < headerSize) return false;
  const std::uint32_t length = readWord(buffer_.data() + sizeof magic);
  return buffer_.size() - headerSize >= length;
}

std::optional<SwayMessage> SwayIpc::next() {
  if (buffer_.size() >= headerSize) {
    if (std::memcmp(buffer_.data(), magic, sizeof magic) != 0 ||
        readWord(buffer_.data() + sizeof magic) > maxPayload) {
      buffer_.clear();
      close();
      return std::nullopt;
    }
  }
  if (!hasMessage()) return std::nullopt;
  const std::uint32_t length = readWord(buffer_.data() + sizeof magic);
  SwayMessage m{readWord(buffer_.data() + sizeof magic + 4), buffer_.substr(headerSize, length)};
  buffer_.erase(0, headerSize + length);
  return m;
}

std::optional<std::string> SwayIpc::ask(std::uint32_t type, std::string_view payload) {
  if (!send(type, payload)) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerTimeoutMs);
  // Events that came before the answer stay in the buffer, in order, for next().
  std::size_t scanned = 0;
  for (;;) {
    while (buffer_.size() - scanned >= headerSize) {
      if (std::memcmp(buffer_.data() + scanned, magic, sizeof magic) != 0) {
        close();
        return std::nullopt;
      }
      const std::uint32_t length = readWord(buffer_.data() + scanned + sizeof magic);
      if (length > maxPayload) {
        close();
        return std::nullopt;
      }
      if (buffer_.size() - scanned - headerSize < length) break;
      const std::uint32_t kind = readWord(buffer_.data() + scanned + sizeof magic + 4);
      if (!(kind & swayEventBit)) {
        std::string answer = buffer_.substr(scanned + headerSize, length);
        buffer_.erase(scanned, headerSize + length);
        return answer;
      }
      scanned += headerSize + length;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) {
      close();
      return std::nullopt;
    }
  }
}

}  // namespace common
