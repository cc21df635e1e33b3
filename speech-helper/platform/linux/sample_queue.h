#pragma once
// The captured samples waiting for the decoder: a ring with room for ten
// seconds from the start, so that the capture thread, which appends to it
// under the recogniser's lock, neither allocates nor moves samples while a
// dictation keeps within that. A longer backlog doubles the room, once.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace speech {

class SampleQueue {
 public:
  explicit SampleQueue(std::size_t room);
  void push(const std::int16_t* samples, std::size_t count);
  // Moves up to `most` of the oldest samples to `out`; returns how many.
  std::size_t pop(std::int16_t* out, std::size_t most);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void grow(std::size_t needed);

  std::vector<std::int16_t> ring_;
  std::size_t head_ = 0;  // the oldest sample
  std::size_t size_ = 0;
};

}  // namespace speech
