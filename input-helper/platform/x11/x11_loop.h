#pragma once
// The x11 input helper's main loop: the portable schedule, plus the X
// connection's descriptor. It sleeps in poll(2) on that descriptor and on a
// wake-up descriptor that posts from other threads write to, so key events
// are handled on the main thread as soon as they arrive, with no polling
// interval, and between any two tasks.

#include "common/main_loop.h"
#include "common/schedule.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace input {

class X11Loop final : public common::MainLoop {
 public:
  X11Loop();
  void post(Task task) override;
  void after(double seconds, Task task) override;
  void every(double seconds, Task task) override;
  void run() override;  // never returns
  // Runs the task that is due, if any, as one turn of its own; false when none is.
  bool runDueTask();

  // The descriptor to watch; `ready` says whether events already wait in a
  // buffer (no need to sleep), `handle` handles everything that waits.
  void watch(int fd, std::function<bool()> ready, std::function<void()> handle);

  // Counts the tasks and the handlings of the watched descriptor run so far:
  // an answer read during one turn may serve the rest of that turn.
  std::uint64_t turn() const { return turn_; }
  // The watched descriptor; -1 before watch().
  int watched() const { return fd_; }

 private:
  using Clock = std::chrono::steady_clock;
  void add(Clock::duration delay, Task task, bool repeat);

  std::mutex mutex_;
  common::Schedule<Clock::time_point, Clock::duration> schedule_;
  int wake_ = -1;  // an eventfd
  int fd_ = -1;
  std::function<bool()> ready_;
  std::function<void()> handle_;
  std::uint64_t turn_ = 0;  // main thread only
};

}  // namespace input
