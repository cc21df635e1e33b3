#pragma once
// Waits for what a starting server does in its directory: `done` is asked
// again each time a file appears or changes in one of `dirs` (a directory
// that does not exist yet is watched once it does), or when `server`
// ends. No polling interval: the wait sleeps in poll(2) on inotify and on
// the server's pidfd. True once `done` says so; false when the limit passed.

#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace host {

inline bool waitForFiles(const std::vector<std::string>& dirs, pid_t server, const std::function<bool()>& done,
                         std::chrono::seconds limit) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const int exited = server > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, server, 0)) : -1;
  std::vector<bool> watched(dirs.size(), false);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ok = false;
  for (;;) {
    // Watched before asking, so that nothing done between the two is missed.
    for (std::size_t i = 0; i < dirs.size(); ++i)
      if (!watched[i])
        watched[i] = ::inotify_add_watch(watch, dirs[i].c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB) >= 0;
    if (done()) {
      ok = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{watch, POLLIN, 0}, {exited, POLLIN, 0}};
    if (::poll(fds, exited >= 0 ? 2 : 1, static_cast<int>(left.count())) <= 0) continue;
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
    if (fds[1].revents) {
      ok = done();  // the server has ended: asked once more, then no more waiting
      break;
    }
  }
  ::close(watch);
  if (exited >= 0) ::close(exited);
  return ok;
}

}  // namespace host
