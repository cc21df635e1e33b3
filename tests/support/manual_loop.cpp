/*
 * Keeps tasks under absolute due times on a clock that moves by assignment, and runs them on the
 * thread that calls runDue() or advance().
 */
#include "manual_loop.h"

namespace testing_support {

void ManualLoop::add(double delay, Task task, bool repeat) {
  std::lock_guard lock(mutex_);
  schedule_.add(now_ + delay, std::move(task), repeat ? std::optional(delay) : std::nullopt);
}

void ManualLoop::runDue() {
  for (;;) {
    std::optional<Task> task;
    {
      // The lock ends before the task runs, so a task can post more work without deadlocking on
      // this mutex.
      std::lock_guard lock(mutex_);
      task = schedule_.takeDue(now_);
    }
    if (!task) return;
    (*task)();
  }
}

void ManualLoop::advance(double seconds) {
  const double end = now_ + seconds;
  runDue();
  for (;;) {
    std::optional<double> due = nextDue();
    if (!due || *due > end) break;
    {
      std::lock_guard lock(mutex_);
      // From 10, advance(5) stops at a task due at 12; an after(1) inside it falls due at 13 and
      // still runs.
      now_ = *due;
    }
    runDue();
  }
  std::lock_guard lock(mutex_);
  now_ = end;
}

bool ManualLoop::idle() const {
  std::lock_guard lock(mutex_);
  return schedule_.empty();
}

std::vector<std::pair<double, bool>> ManualLoop::pending() const {
  std::lock_guard lock(mutex_);
  return schedule_.pending();
}

std::optional<double> ManualLoop::nextDue() const {
  std::lock_guard lock(mutex_);
  return schedule_.nextDue();
}

}  // namespace testing_support
