#pragma once
// Work handed from one thread to others and not yet done, counted per kind,
// so that the thread that hands it over can wait while too much is waiting.
// The input helper's command reader waits here: it stops reading while a
// command waits for the main thread or many lines wait for the pipe, so a
// host that floods commands or never reads cannot grow memory or hold up keys.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace common {

class Backlog {
 public:
  enum Kind { commands = 0, lines = 1 };

  void add(Kind kind) { count_[kind].fetch_add(1); }
  // One piece of work of that kind is done; wakes the waiter if there is one.
  void done(Kind kind) {
    count_[kind].fetch_sub(1);
    if (waiting_.load()) {
      std::lock_guard lock(mutex_);
      room_.notify_all();
    }
  }
  // Returns once fewer than `maxCommands` commands and fewer than `maxLines` lines wait.
  void waitForRoom(std::size_t maxCommands, std::size_t maxLines) {
    auto room = [&] { return hasRoom(maxCommands, maxLines); };
    if (room()) return;
    std::unique_lock lock(mutex_);
    waiting_.store(true);
    room_.wait(lock, room);
    waiting_.store(false);
  }
  // Like waitForRoom, for at most `limit`; whether there is room.
  template <class Duration>
  bool waitForRoom(std::size_t maxCommands, std::size_t maxLines, Duration limit) {
    auto room = [&] { return hasRoom(maxCommands, maxLines); };
    if (room()) return true;
    std::unique_lock lock(mutex_);
    waiting_.store(true);
    const bool found = room_.wait_for(lock, limit, room);
    waiting_.store(false);
    return found;
  }
  bool hasRoom(std::size_t maxCommands, std::size_t maxLines) const {
    return count_[commands].load() < maxCommands && count_[lines].load() < maxLines;
  }
  std::size_t waiting(Kind kind) const { return count_[kind].load(); }

 private:
  std::atomic<std::size_t> count_[2] = {0, 0};
  std::atomic<bool> waiting_{false};
  std::mutex mutex_;
  std::condition_variable room_;
};

}  // namespace common
