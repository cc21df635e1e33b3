/*
 * Runs queued tasks and timers one at a time on the thread that calls run(); other threads add to
 * the schedule under the mutex and wake it.
 */
#include "portable_loop.h"

namespace common {

namespace {
std::chrono::steady_clock::duration toDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}
}  // namespace

void PortableLoop::add(Clock::duration delay, Task task, bool repeat) {
  {
    std::lock_guard lock(mutex_);
    schedule_.add(Clock::now() + delay, std::move(task),
                  repeat ? std::optional(delay) : std::nullopt);
  }
  // Cuts short a sleep set for a later deadline, so that run() looks again at what is due first.
  wake_.notify_one();
}

void PortableLoop::post(Task task) { add(Clock::duration::zero(), std::move(task), false); }
void PortableLoop::after(double seconds, Task task) { add(toDuration(seconds), std::move(task), false); }
void PortableLoop::every(double seconds, Task task) { add(toDuration(seconds), std::move(task), true); }

void PortableLoop::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto task = schedule_.takeDue(Clock::now())) {
      lock.unlock();  // tasks may post more work
      (*task)();
      lock.lock();
      continue;
    }
    // Still under the lock that the wait releases, so a task added meanwhile is not missed.
    if (auto due = schedule_.nextDue())
      wake_.wait_until(lock, *due);
    else
      wake_.wait(lock);
  }
}

}  // namespace common
