/*
 * Runs blocks and short lines on one worker thread in a single order. Both kinds take their number
 * from one counter under the mutex, and the worker picks the lower number at the head of the deque
 * or the slot ring. Work runs with the mutex released, so callers can queue more meanwhile.
 */
#include "serial_queue.h"

namespace common {

// The thread member is declared last, so the state work() uses exists before it starts.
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
    blocks_.emplace_back(queued_++, std::move(block));
  }
  changed_.notify_all();
}

void SerialQueue::writeLine(std::string_view bytes, LineSink& sink) {
  {
    std::lock_guard lock(mutex_);
    if (bytes.size() <= slotBytes && usedSlots_ < slotCount) {
      // The ring wraps: with firstSlot_ 62 and 3 in use, the next line lands in slot 1.
      Slot& slot = slots_[(firstSlot_ + usedSlots_++) % slotCount];
      slot.order = queued_++;
      slot.sink = &sink;
      slot.size = bytes.size();
      bytes.copy(slot.bytes, bytes.size());
    } else {
      blocks_.emplace_back(queued_++, [&sink, line = std::string(bytes)] { sink.writeLine(line); });
    }
  }
  changed_.notify_all();
}

bool SerialQueue::idle() {
  std::lock_guard lock(mutex_);
  return done_ == queued_;
}

bool SerialQueue::drain(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  // Work queued after this point does not lengthen the wait. Without a limit, a block on this
  // queue must not call this: it is not counted until it returns.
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
    changed_.wait(lock, [&] { return stopping_ || !blocks_.empty() || usedSlots_ > 0; });
    if (blocks_.empty() && usedSlots_ == 0) return;  // stopping, and nothing left
    // The older of the next block and the next slot goes first.
    if (usedSlots_ > 0 && (blocks_.empty() || slots_[firstSlot_].order < blocks_.front().first)) {
      const Slot& slot = slots_[firstSlot_];  // not reused until it is given back below
      lock.unlock();
      slot.sink->writeLine(std::string_view(slot.bytes, slot.size));
      lock.lock();
      firstSlot_ = (firstSlot_ + 1) % slotCount;
      // Given back only after the sink returns, so writeLine cannot overwrite bytes still being
      // read.
      --usedSlots_;
    } else {
      Block block = std::move(blocks_.front().second);
      blocks_.pop_front();
      lock.unlock();
      block();
      block = nullptr;  // release what the block owns before counting it done
      lock.lock();
    }
    ++done_;
    changed_.notify_all();
  }
}

}  // namespace common
