/*
 * Runs due tasks and descriptor handlers in turn on one thread, and sleeps when neither has work.
 * Other threads reach it only through the schedule, which the mutex guards, and the eventfd that
 * ends the sleep. The watched descriptors and the turn count have no lock, so watch belongs on the
 * loop's thread or before run.
 */
#include "poll_loop.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace input {

PollLoop::PollLoop() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void PollLoop::add(Clock::duration delay, Task task, bool repeat) {
  {
    std::lock_guard lock(mutex_);
    schedule_.add(Clock::now() + delay, std::move(task), repeat ? std::optional(delay) : std::nullopt);
  }
  // The eventfd keeps its count until read, so a task added just before the loop enters poll still
  // wakes it.
  const std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
}

namespace {
std::chrono::steady_clock::duration toDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}
}  // namespace

void PollLoop::post(Task task) { add(Clock::duration::zero(), std::move(task), false); }
void PollLoop::after(double seconds, Task task) { add(toDuration(seconds), std::move(task), false); }
void PollLoop::every(double seconds, Task task) { add(toDuration(seconds), std::move(task), true); }

void PollLoop::watch(int fd, std::function<bool()> ready, std::function<void()> handle) {
  if (count_ == maxWatched) return;
  watched_[count_++] = Watched{fd, std::move(ready), std::move(handle)};
}

bool PollLoop::runDueTask() {
  std::optional<Task> task;
  {
    // The lock ends before the task runs, because a task may itself call post or after, which take
    // the same mutex.
    std::lock_guard lock(mutex_);
    task = schedule_.takeDue(Clock::now());
  }
  if (!task) return false;
  ++turn_;
  (*task)();
  return true;
}

// Handles the events already read into a connection's buffer, which poll(2)
// cannot see; false when none wait.
bool PollLoop::handleBuffered() {
  bool any = false;
  for (std::size_t i = 0; i < count_; ++i) {
    if (!watched_[i].ready()) continue;
    ++turn_;
    watched_[i].handle();
    any = true;
  }
  return any;
}

void PollLoop::run() {
  for (;;) {
    if (runDueTask()) {
      handleBuffered();  // keys wait for one task at most
      continue;
    }
    if (handleBuffered()) continue;
    std::optional<Clock::time_point> due;
    {
      std::lock_guard lock(mutex_);
      due = schedule_.nextDue();
    }
    int timeout = -1;
    if (due) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
      // The cast drops part of a millisecond, so one is added to avoid waking early: 2.7 ms left
      // becomes 2, then 3. An overdue task gives 0.
      timeout = static_cast<int>(std::max<long long>(0, left + 1));
    }
    std::array<pollfd, maxWatched + 1> fds{};
    fds[0] = {wake_, POLLIN, 0};
    for (std::size_t i = 0; i < count_; ++i) fds[i + 1] = {watched_[i].fd, POLLIN, 0};
    const int n = ::poll(fds.data(), count_ + 1, timeout);
    if (n < 0 && errno != EINTR) continue;
    // Reading resets the count to zero; otherwise every later poll would return at once.
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      (void)::read(wake_, &count, sizeof count);
    }
    for (std::size_t i = 0; i < count_; ++i)
      if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) ++turn_, watched_[i].handle();
  }
}

}  // namespace input
