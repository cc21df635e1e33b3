#pragma once
// Process services for unit tests: scripted standard input, output lines
// kept in a list, background work kept for the test to run, host pids that
// are alive or gone by the test's say, and an exit that unwinds to the test.

#include "common/process.h"
#include "common/serial_queue.h"
#include "manual_loop.h"

#include <deque>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// Thrown by TestProcess::exit; the test catches it where the process would have ended.
struct ProcessExited {
  int status;
};

class TestProcess final : public common::Process {
 public:
  common::MainLoop& loop() override { return loop_; }
  void runInBackground(std::function<void()> work) override { background.push_back(std::move(work)); }
  std::optional<std::string> readInputLine() override;
  bool inputHungUp() override { return hungUp; }
  void writeOutput(std::string_view bytes) override {
    if (writeHook) writeHook();
    if (tee) tee(bytes);
    written.emplace_back(bytes);
  }
  int signalZero(std::int32_t pid) override;

  // The output lines parsed, in order; taking them empties the list.
  std::vector<nlohmann::json> takeLines();
  // Runs the loop's due work, catching the process's end.
  std::optional<int> runDue();
  std::optional<int> advance(double seconds);

  ManualLoop loop_;
  std::deque<std::string> input;  // lines standard input holds, then its end
  bool hungUp = false;            // whether the writer of standard input has closed its end
  std::vector<std::string> written;
  std::vector<std::function<void()>> background;
  std::set<std::int32_t> livePids;
  std::vector<std::int32_t> signalled;
  std::optional<int> exitStatus;
  std::function<void()> writeHook;  // runs at each write, before it
  std::function<void(std::string_view)> tee;  // sees each write's bytes

 protected:
  void exitProcess(int status) override;
};

// Runs f, turning the process's end into its status.
template <class F>
std::optional<int> catchExit(F&& f) {
  try {
    f();
  } catch (const ProcessExited& e) {
    return e.status;
  }
  return std::nullopt;
}

// Runs each block at once on the calling thread: output order without a thread.
class InlineExecutor final : public common::Executor {
 public:
  void async(Block block) override { block(); }
  void writeLine(std::string_view bytes, common::LineSink& sink) override { sink.writeLine(bytes); }
  bool drain(std::optional<std::chrono::milliseconds>) override {
    ++drains;
    return true;
  }
  int drains = 0;
};

}  // namespace testing_support
