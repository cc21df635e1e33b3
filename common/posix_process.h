#pragma once
// Process services on POSIX: file descriptors 0 and 1, kill(2), a detached
// std::thread for background work, and _exit.

#include "fd_io.h"
#include "process.h"

namespace common {

class PosixProcess final : public Process {
 public:
  explicit PosixProcess(MainLoop& loop) : loop_(loop) {}
  MainLoop& loop() override { return loop_; }
  void runInBackground(std::function<void()> work) override;
  std::optional<std::string> readInputLine() override { return input_.next(); }
  void awaitInputLine() override { skipOneLine(0); }
  bool inputHungUp() override { return hungUp(0); }
  void writeOutput(std::string_view bytes) override { writeAll(1, bytes); }
  bool writeOutputNow(std::string_view bytes) override { return writeNow(1, bytes); }
  int signalZero(std::int32_t pid) override;

 protected:
  // Ends at once, without static destructors, while other threads still run.
  void exitProcess(int status) override;

 private:
  MainLoop& loop_;
  LineReader input_{0};
};

}  // namespace common
