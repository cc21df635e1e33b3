#pragma once
// One connection to sway's IPC socket: messages framed as "i3-ipc", a
// 32-bit payload length and a 32-bit type (both in the machine's own byte
// order), then the JSON payload. The input helper keeps two: one
// subscribed to events, read as the main loop finds it readable, and one
// for commands, each answered before the next is sent; dictate asks the
// tree on one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

struct SwayMessage {
  std::uint32_t type = 0;
  std::string payload;
};

// Message types, and the bit that marks an event.
inline constexpr std::uint32_t swayRunCommand = 0, swaySubscribe = 2, swayGetTree = 4, swayGetVersion = 7,
                               swayGetConfig = 9, swayGetBindingState = 12;
inline constexpr std::uint32_t swayEventBit = 0x80000000u;
inline constexpr std::uint32_t swayWorkspaceEvent = swayEventBit | 0, swayWindowEvent = swayEventBit | 3,
                               swayBindingEvent = swayEventBit | 5, swayShutdownEvent = swayEventBit | 6;

class SwayIpc {
 public:
  SwayIpc() = default;
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // Connects to the socket at `path`; false when it cannot.
  bool connect(const std::string& path);
  int fd() const { return fd_; }
  bool connected() const { return fd_ >= 0; }

  // Sends one message and waits for its answer (events that come first on
  // a subscribed connection are kept for next()); nothing when the
  // connection is gone or the compositor does not answer in time.
  std::optional<std::string> ask(std::uint32_t type, std::string_view payload);

  // Reads whatever waits on the socket without blocking; false when the
  // connection has ended.
  bool readAvailable();
  // The next whole message read so far, if any.
  std::optional<SwayMessage> next();
  bool hasMessage() const;

 private:
  bool send(std::uint32_t type, std::string_view payload);
  bool readSome(int timeoutMs);
  void close();

  int fd_ = -1;
  std::string buffer_;  // bytes read, not yet taken as messages
};

}  // namespace common
