#pragma once
// The speech helper's process-wide state, and everything a unit works with.

#include "common/process.h"
#include "platform.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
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

// The energy captured since the meter was last read: added to on the
// capture thread, taken on the main thread, without a lock. (A buffer added
// while the meter is read may count its energy in one reading and its
// samples in the next: a level off by a fraction of a decibel, once.)
class LevelMeter {
 public:
  void add(double sumOfSquares, std::size_t samples) {
    sum_.fetch_add(sumOfSquares, std::memory_order_relaxed);
    samples_.fetch_add(samples, std::memory_order_relaxed);
  }
  // The mean square since the last call; nothing when no sample came.
  std::optional<double> take() {
    const std::size_t samples = samples_.exchange(0, std::memory_order_relaxed);
    const double sum = sum_.exchange(0, std::memory_order_relaxed);
    if (samples == 0) return std::nullopt;
    return sum / static_cast<double>(samples);
  }

 private:
  std::atomic<double> sum_{0};
  std::atomic<std::size_t> samples_{0};
};

struct SpeechState {
  std::vector<std::string> args;
  std::int32_t parent = 0;
  bool recognizer = false;  // whether the platform gave a recogniser
  // What the host asked for on the command line.
  bool partials = false;  // --partials: the hypothesis as it changes
  bool levels = false;    // --levels: the input's level
  std::string locale;     // --locale=ll_RR; empty: the user's current locale

  // The recording run. Only `request` crosses threads, and only under requestLock.
  RequestLock requestLock;
  Owned request;  // guarded by requestLock
  Owned task;
  std::string latest;       // the current request's words: those kept, then the last result's
  std::string kept;         // the request's words before a pause, which a later result no longer carries
  std::string resultText;   // the last result's own text
  std::optional<double> resultEnd;  // where the last result's last segment ended, when that time is real
  bool utteranceEnded = false;      // the last result ended an utterance: the next one begins another
  std::string lastPartial;  // the current request's last "partial" line
  LevelMeter meter;
  std::int64_t generation = 0;
  std::int64_t inputChanges = 0;  // the input changes reported so far: the last of a burst is handled
  int recentRestarts = 0;         // the captures restarted by input changes in the last restartWindow seconds
  // The request an input change superseded: its audio ended, its final
  // result awaited a while, its words written before any later ones.
  struct Superseded {
    std::int64_t generation = 0;
    Owned task;
    std::string kept;   // its words before a pause, which its later results no longer carry
    std::string words;  // its words so far
  };
  std::optional<Superseded> superseded;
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
