#pragma once
// The input helper's message channel: events out through the serial output
// queue, commands in from standard input, and the dispatcher that carries
// each command out on the main thread.

#include "common/json_line.h"
#include "common/process.h"
#include "common/serial_queue.h"

#include <nlohmann/json.hpp>

namespace input {

struct InputHelper;

class Output {
 public:
  Output(common::Executor& queue, common::Process& process) : queue_(queue), process_(process) {}
  // Queues one line and returns at once; the queue serialises and writes it.
  void emit(common::OutLine line);
  // Waits until every line emitted so far has been written (no limit: as long as it takes).
  bool flush(std::optional<std::chrono::milliseconds> limit) { return queue_.drain(limit); }

 private:
  common::Executor& queue_;
  common::Process& process_;
};

// The reader thread's body: reads command lines until the input ends, handing
// each command object to the main loop in line order. The end of input is
// handed over too, so that the exit never cuts main-thread work in half.
void readCommands(InputHelper& helper);

// Carries one command out, on the main thread.
void handleCommand(InputHelper& helper, const nlohmann::json& command);

// Every way the process ends goes through here, on the main thread. The
// permission exit waits until its line is written; the others give queued
// lines a short while to reach the host.
[[noreturn]] void endProcess(InputHelper& helper, int status);

}  // namespace input
