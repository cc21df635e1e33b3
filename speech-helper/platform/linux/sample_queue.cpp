/*
 * Keeps samples in arrival order in a circular buffer. push writes behind the newest sample and
 * pop reads from the oldest, each in at most two copies, because a run may cross the end of the
 * storage. Nothing here locks, so the caller must keep calls from overlapping.
 */
#include "sample_queue.h"

#include <algorithm>
#include <cstring>

namespace speech {

SampleQueue::SampleQueue(std::size_t room) : ring_(std::max<std::size_t>(room, 1)) {}

void SampleQueue::push(const std::int16_t* samples, std::size_t count) {
  if (count == 0) return;  // no copy from a null pointer
  if (size_ + count > ring_.size()) grow(size_ + count);
  const std::size_t tail = (head_ + size_) % ring_.size();
  // With 8 places, head_ 5 and size_ 1, four samples start at 6: two fit before the end, two go to
  // the front.
  const std::size_t first = std::min(count, ring_.size() - tail);
  std::memcpy(ring_.data() + tail, samples, first * sizeof *samples);
  std::memcpy(ring_.data(), samples + first, (count - first) * sizeof *samples);
  size_ += count;
}

std::size_t SampleQueue::pop(std::int16_t* out, std::size_t most) {
  const std::size_t count = std::min(most, size_);
  if (count == 0) return 0;
  const std::size_t first = std::min(count, ring_.size() - head_);
  std::memcpy(out, ring_.data() + head_, first * sizeof *out);
  std::memcpy(out + first, ring_.data(), (count - first) * sizeof *out);
  head_ = (head_ + count) % ring_.size();
  size_ -= count;
  return count;
}

void SampleQueue::grow(std::size_t needed) {
  // The waiting samples, oldest first, at the start of a larger ring.
  std::vector<std::int16_t> larger(std::max(needed, ring_.size() * 2));
  // pop brings size_ down to zero, so the count is saved here and restored afterwards.
  const std::size_t waiting = size_;
  pop(larger.data(), waiting);
  ring_.swap(larger);
  head_ = 0;
  size_ = waiting;
}

}  // namespace speech
