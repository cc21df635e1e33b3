#pragma once
// The process-level services both helpers use: their main loop, a background
// thread, standard input and output, the host-pid test and the exit.

#include "main_loop.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace common {

class Process {
 public:
  virtual ~Process() = default;
  virtual MainLoop& loop() = 0;
  // Runs work once on a background thread (the default-priority global queue).
  virtual void runInBackground(std::function<void()> work) = 0;
  // The next line of standard input without its line feed; nothing at its end.
  virtual std::optional<std::string> readInputLine() = 0;
  // Waits for one line of standard input or its end, and reads nothing after
  // that line, so that a descriptor shared with others keeps the rest.
  virtual void awaitInputLine() { (void)readInputLine(); }
  // Whether the writer of standard input has closed its end (a pipe's or a
  // socket's hang-up), while unread bytes may remain; never blocks.
  virtual bool inputHungUp() { return false; }
  // Writes bytes to standard output, a whole line in one write.
  virtual void writeOutput(std::string_view bytes) = 0;
  // Writes a line now, on the calling thread, when standard output takes it
  // at once; false, with nothing written, when that could wait.
  virtual bool writeOutputNow(std::string_view) { return false; }
  // kill(pid, 0): 0 while the process exists and may be signalled.
  virtual int signalZero(std::int32_t pid) = 0;
  // Ends the process with the status; never returns.
  [[noreturn]] void exit(int status) {
    exitProcess(status);
    std::abort();  // an implementation that returned would be a fault
  }

 protected:
  virtual void exitProcess(int status) = 0;
};

// The host is gone when a positive pid no longer answers signal 0, whatever
// the reason (no such process, or one that may not be signalled).
inline bool hostGone(Process& process, std::int32_t parent) {
  return parent >= 1 && process.signalZero(parent) != 0;
}

}  // namespace common
