#pragma once
// The Linux input helpers' main loop: the portable schedule, plus the
// descriptors of the display connections (X11's, or the compositor's IPC
// and Wayland sockets). It sleeps in poll(2) on those and on a wake-up
// descriptor that posts from other threads write to, so key events are
// handled on the main thread as soon as they arrive, with no polling
// interval, and between any two tasks.

#include "common/main_loop.h"
#include "common/schedule.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace input {

class PollLoop final : public common::MainLoop {
 public:
  PollLoop();
  void post(Task task) override;
  void after(double seconds, Task task) override;
  void every(double seconds, Task task) override;
  void run() override;  // never returns
  // Runs the task that is due, if any, as one turn of its own; false when none is.
  bool runDueTask();

  // A descriptor to watch; `ready` says whether events already wait in a
  // buffer (no need to sleep), `handle` handles everything that waits. At
  // most `maxWatched` descriptors, watched in the order they were given.
  void watch(int fd, std::function<bool()> ready, std::function<void()> handle);
  static constexpr std::size_t maxWatched = 3;

  // Counts the tasks and the handlings of the watched descriptors run so
  // far: an answer read during one turn may serve the rest of that turn.
  std::uint64_t turn() const { return turn_; }
  // The first watched descriptor; -1 before watch().
  int watched() const { return count_ ? watched_[0].fd : -1; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Watched {
    int fd = -1;
    std::function<bool()> ready;
    std::function<void()> handle;
  };
  void add(Clock::duration delay, Task task, bool repeat);
  bool handleBuffered();

  std::mutex mutex_;
  common::Schedule<Clock::time_point, Clock::duration> schedule_;
  int wake_ = -1;  // an eventfd
  std::array<Watched, maxWatched> watched_;
  std::size_t count_ = 0;
  std::uint64_t turn_ = 0;  // main thread only
};

}  // namespace input
