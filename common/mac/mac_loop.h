#pragma once
// The main loop on macOS: the main run loop with the main dispatch queue.
// Blocks posted from any thread run on the main queue; timers are added to
// the main run loop in the common modes, so they fire during tracking too.

#include "common/main_loop.h"

namespace common {

class MacLoop final : public MainLoop {
 public:
  void post(Task task) override;
  void after(double seconds, Task task) override;
  void every(double seconds, Task task) override;
  void run() override;  // CFRunLoopRun on the main thread
};

}  // namespace common
