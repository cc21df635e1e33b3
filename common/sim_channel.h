#pragma once
// The control channel of the simulated platforms, on file descriptor 3: the
// initial world line, then control lines each answered by one ack, and
// unsolicited reports. Everything is written under one lock, a line a write.

#include "fd_io.h"
#include "json_line.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace common {

// What applying one control gives: the extra keys of its ack, or a reason.
struct ControlOutcome {
  OutLine extra = OutLine::object();
  std::optional<std::string> error;
  static ControlOutcome failed(std::string reason) { return {OutLine::object(), std::move(reason)}; }
};

class SimChannel {
 public:
  using Apply = std::function<ControlOutcome(const nlohmann::json& control)>;

  // Reads the initial world from `fd` when it is open; a channel whose
  // descriptor is closed, or ends before a full line, has no world and no controls.
  explicit SimChannel(int fd = 3);
  const std::optional<nlohmann::json>& initialWorld() const { return initial_; }

  // Starts the thread that reads control lines and applies them in order,
  // each to completion before the next is read.
  void start(Apply apply);
  // Writes one report line (an object with a "report" key).
  void report(const OutLine& line);

 private:
  void readControls(Apply apply);
  void write(const OutLine& line);

  int fd_;
  bool open_ = false;
  std::optional<LineReader> reader_;
  std::optional<nlohmann::json> initial_;
  std::mutex writeLock_;
  bool peerGone_ = false;  // guarded by writeLock_
};

}  // namespace common
