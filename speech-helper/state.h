#pragma once
// The speech helper's process-wide state, and everything a unit works with.

#include "common/process.h"
#include "platform.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace speech {

// The helper's only lock, a plain mutex that also remembers which thread
// holds it, so that a check can ask whether the calling thread does (a
// std::mutex cannot be asked that without undefined behaviour).
class RequestLock {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  bool heldByThisThread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

struct SpeechState {
  std::vector<std::string> args;
  std::int32_t parent = 0;
  bool recognizer = false;  // whether the platform gave a recogniser

  // The recording run. Only `request` crosses threads, and only under requestLock.
  RequestLock requestLock;
  Owned request;  // guarded by requestLock
  Owned task;
  std::string latest;
  std::int64_t generation = 0;
  bool stopping = false;
  bool tapInstalled = false;
};

struct SpeechHelper {
  SpeechHelper(SpeechPlatform& os, common::Process& process) : os(os), process(process) {}
  SpeechState state;
  SpeechPlatform& os;
  common::Process& process;
};

}  // namespace speech
