#pragma once
// A main loop on a virtual clock, for unit tests: nothing sleeps, and time
// moves only when the test says so.

#include "common/main_loop.h"
#include "common/schedule.h"

#include <mutex>

namespace testing_support {

class ManualLoop final : public common::MainLoop {
 public:
  void post(Task task) override { add(0, std::move(task), false); }
  void after(double seconds, Task task) override { add(seconds, std::move(task), false); }
  void every(double seconds, Task task) override { add(seconds, std::move(task), true); }
  void run() override { runDue(); }

  double now() const { return now_; }
  // Runs everything due now, including what that work posts for now.
  void runDue();
  // Moves the clock forward, running each task at its due time in order.
  void advance(double seconds);
  bool idle() const;
  // The due time of the earliest pending task, if any.
  std::optional<double> nextDue() const;
  // Every pending task: its due time, and whether it is a repeating timer.
  std::vector<std::pair<double, bool>> pending() const;

 private:
  void add(double delay, Task task, bool repeat);
  mutable std::mutex mutex_;  // posts may come from other threads
  double now_ = 0;
  common::Schedule<double, double> schedule_;
};

}  // namespace testing_support
