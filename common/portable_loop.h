#pragma once
// The main loop of the sim and Linux builds: a schedule under one mutex and
// condition variable, on std::chrono::steady_clock.

#include "main_loop.h"
#include "schedule.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace common {

class PortableLoop final : public MainLoop {
 public:
  void post(Task task) override;
  void after(double seconds, Task task) override;
  void every(double seconds, Task task) override;
  void run() override;  // never returns

 private:
  using Clock = std::chrono::steady_clock;
  void add(Clock::duration delay, Task task, bool repeat);

  std::mutex mutex_;
  std::condition_variable wake_;
  Schedule<Clock::time_point, Clock::duration> schedule_;
};

}  // namespace common
