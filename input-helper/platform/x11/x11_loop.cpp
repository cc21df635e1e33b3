/*
 * Runs queued tasks and a watched descriptor's events on one thread, sleeping in poll(2) until the
 * next due time when neither waits. add() may be called from other threads, as the mutex guards
 * the schedule and the eventfd ends the sleep; watch() and the turn count take no lock and belong
 * to the loop's thread.
 */
#include "x11_loop.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace input {

X11Loop::X11Loop() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void X11Loop::add(Clock::duration delay, Task task, bool repeat) {
  {
    std::lock_guard lock(mutex_);
    schedule_.add(Clock::now() + delay, std::move(task), repeat ? std::optional(delay) : std::nullopt);
  }
  const std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
}

namespace {
std::chrono::steady_clock::duration toDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}
}  // namespace

void X11Loop::post(Task task) { add(Clock::duration::zero(), std::move(task), false); }
void X11Loop::after(double seconds, Task task) { add(toDuration(seconds), std::move(task), false); }
void X11Loop::every(double seconds, Task task) { add(toDuration(seconds), std::move(task), true); }

void X11Loop::watch(int fd, std::function<bool()> ready, std::function<void()> handle) {
  fd_ = fd;
  ready_ = std::move(ready);
  handle_ = std::move(handle);
}

bool X11Loop::runDueTask() {
  std::optional<Task> task;
  {
    std::lock_guard lock(mutex_);
    // Taken under the lock but run after it is released, so a task may itself post another without
    // a deadlock.
    task = schedule_.takeDue(Clock::now());
  }
  if (!task) return false;
  ++turn_;
  (*task)();
  return true;
}

void X11Loop::run() {
  for (;;) {
    if (runDueTask()) {
      if (handle_ && ready_()) ++turn_, handle_();  // keys wait for one task at most
      continue;
    }
    if (handle_ && ready_()) {
      ++turn_;
      handle_();
      continue;
    }
    std::optional<Clock::time_point> due;
    {
      std::lock_guard lock(mutex_);
      due = schedule_.nextDue();
    }
    int timeout = -1;
    if (due) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
      // The cast drops the fraction, so 1 is added: 2.7 ms left gives 3, where 2 would wake too
      // early. An overdue task gives 0.
      timeout = static_cast<int>(std::max<long long>(0, left + 1));
    }
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fd_, POLLIN, 0}};
    const int n = ::poll(fds, fd_ >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) continue;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      (void)::read(wake_, &count, sizeof count);
    }
    // A hang-up or error calls the handler too, so that it gets to meet the lost connection.
    if (fd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && handle_) ++turn_, handle_();
  }
}

}  // namespace input
