#pragma once
// The main loop that all of a helper's behaviour runs on. Each platform gives
// one: CFRunLoop with the main dispatch queue on macOS, PortableLoop elsewhere,
// and a manual loop on a virtual clock in unit tests.

#include <functional>

namespace common {

class MainLoop {
 public:
  using Task = std::function<void()>;
  virtual ~MainLoop() = default;
  // Runs the task on the main thread after everything queued before it. Any thread.
  virtual void post(Task task) = 0;
  // Runs the task once, `seconds` from now on the monotonic clock.
  virtual void after(double seconds, Task task) = 0;
  // Runs the task every `seconds`, the first time `seconds` from now.
  virtual void every(double seconds, Task task) = 0;
  // Runs the loop on the calling (main) thread; returns only if the loop stops.
  virtual void run() = 0;
};

}  // namespace common
