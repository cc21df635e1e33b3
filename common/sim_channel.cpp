#include "sim_channel.h"

#include <fcntl.h>
#include <thread>

namespace common {

namespace {
constexpr std::size_t worldLineLimit = 1 << 20;
}

SimChannel::SimChannel(int fd) : fd_(fd) {
  if (::fcntl(fd, F_GETFD) == -1) return;  // not open: the default world
  reader_.emplace(fd, worldLineLimit);
  auto first = reader_->next();
  reader_->setLimit(LineReader::unlimited);
  // Ended before a full line (a last line without its line feed is not one): no channel.
  if (!first || !reader_->lastLineTerminated()) return;
  open_ = true;
  if (reader_->lastLineTooLong()) {
    write({{"ack", 0}, {"error", "the world line is longer than 1 MiB"}});
    return;
  }
  initial_ = parseObjectLine(*first);
  if (!initial_) write({{"ack", 0}, {"error", "the world line is not a JSON object"}});
}

void SimChannel::start(Apply apply) {
  if (!open_) return;
  std::thread([this, apply = std::move(apply)] { readControls(apply); }).detach();
}

void SimChannel::readControls(Apply apply) {
  for (std::uint64_t n = 1;; ++n) {
    auto line = reader_->next();
    if (!line) return;  // the world goes on as it is
    ControlOutcome outcome;
    if (auto control = parseObjectLine(*line))
      outcome = apply(*control);
    else
      outcome = ControlOutcome::failed("not a JSON object");
    OutLine ack = {{"ack", n}};
    if (outcome.error) ack["error"] = *outcome.error;
    for (auto& [key, value] : outcome.extra.items()) ack[key] = value;
    write(ack);
  }
}

void SimChannel::report(const OutLine& line) {
  if (open_) write(line);
}

void SimChannel::write(const OutLine& line) {
  auto bytes = frameLine(line);
  if (!bytes) return;
  std::lock_guard lock(writeLock_);
  // Once the other side is gone, reports and acks are dropped; the helper goes on.
  if (!peerGone_ && !sendAll(fd_, *bytes)) peerGone_ = true;
}

}  // namespace common
