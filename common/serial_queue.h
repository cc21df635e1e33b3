#pragma once
// A serial queue: blocks run one at a time, in the order queued, on one
// thread of their own. The input helper writes its output lines on one, so
// that the thread that handles keyboard events never waits on the pipe.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace common {

class Executor {
 public:
  using Block = std::function<void()>;
  virtual ~Executor() = default;
  virtual void async(Block block) = 0;
  // Waits until every block queued before the call has run; true when they
  // have, false when `limit` passed first. No limit: waits as long as it takes.
  virtual bool drain(std::optional<std::chrono::milliseconds> limit) = 0;
};

class SerialQueue final : public Executor {
 public:
  SerialQueue();
  ~SerialQueue() override;  // runs what is queued, then stops
  void async(Block block) override;
  bool drain(std::optional<std::chrono::milliseconds> limit) override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> blocks_;
  std::uint64_t queued_ = 0;  // blocks ever queued
  std::uint64_t done_ = 0;    // blocks ever finished
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace common
