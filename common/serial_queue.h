#pragma once
// A serial queue: blocks run one at a time, in the order queued, on one
// thread of their own. The input helper writes its output lines on one, so
// that the thread that handles keyboard events never waits on the pipe.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace common {

// Where a queued line ends up: called on the queue's thread, in order.
class LineSink {
 public:
  virtual void writeLine(std::string_view bytes) = 0;

 protected:
  ~LineSink() = default;
};

class Executor {
 public:
  using Block = std::function<void()>;
  virtual ~Executor() = default;
  virtual void async(Block block) = 0;
  // Queues a copy of the bytes for `sink`, in order with the blocks. The
  // default copies them into a block; a queue may do better.
  virtual void writeLine(std::string_view bytes, LineSink& sink) {
    async([&sink, line = std::string(bytes)] { sink.writeLine(line); });
  }
  // Waits until every block queued before the call has run; true when they
  // have, false when `limit` passed first. No limit: waits as long as it takes.
  virtual bool drain(std::optional<std::chrono::milliseconds> limit) = 0;
  // Whether everything queued has run: what the caller writes now comes
  // after all of it. A queue that cannot tell says no.
  virtual bool idle() { return false; }
};

class SerialQueue final : public Executor {
 public:
  SerialQueue();
  ~SerialQueue() override;  // runs what is queued, then stops
  void async(Block block) override;
  // Short lines are copied into slots made once, so queuing one allocates
  // nothing; a long one, or one that finds every slot taken, goes as a block.
  void writeLine(std::string_view bytes, LineSink& sink) override;
  bool drain(std::optional<std::chrono::milliseconds> limit) override;
  bool idle() override;

 private:
  static constexpr std::size_t slotBytes = 240;
  static constexpr std::size_t slotCount = 64;
  struct Slot {
    std::uint64_t order;
    LineSink* sink;
    std::size_t size;
    char bytes[slotBytes];
  };
  void work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::uint64_t, Block>> blocks_;  // with their place in the order
  std::array<Slot, slotCount> slots_;
  std::size_t firstSlot_ = 0, usedSlots_ = 0;
  std::uint64_t queued_ = 0;  // blocks ever queued
  std::uint64_t done_ = 0;    // blocks ever finished
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace common
