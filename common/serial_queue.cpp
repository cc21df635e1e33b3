#include "serial_queue.h"

namespace common {

SerialQueue::SerialQueue() : worker_([this] { work(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void SerialQueue::async(Block block) {
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
    ++queued_;
  }
  changed_.notify_all();
}

bool SerialQueue::drain(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
  auto written = [&] { return done_ >= target; };
  if (!limit) {
    changed_.wait(lock, written);
    return true;
  }
  return changed_.wait_for(lock, *limit, written);
}

void SerialQueue::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !blocks_.empty(); });
    if (blocks_.empty()) return;  // stopping, and nothing left
    Block block = std::move(blocks_.front());
    blocks_.pop_front();
    lock.unlock();
    block();
    block = nullptr;  // release what the block owns before counting it done
    lock.lock();
    ++done_;
    changed_.notify_all();
  }
}

}  // namespace common
