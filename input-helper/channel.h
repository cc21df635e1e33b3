#pragma once
// The input helper's message channel: events out through the serial output
// queue, commands in from standard input, and the dispatcher that carries
// each command out on the main thread.

#include "common/backlog.h"
#include "common/json_line.h"
#include "common/process.h"
#include "common/serial_queue.h"
#include "paste.h"

#include <optional>
#include <string_view>

namespace input {

struct InputHelper;

class Output final : common::LineSink {
 public:
  Output(common::Executor& queue, common::Process& process) : queue_(queue), process_(process) {}
  // Writes one line, or queues it, and returns at once (the queue writes
  // it). Never blocks and never drops: the command reader is what waits
  // (backlog).
  void emit(const common::OutLine& line);
  // The lines of fixed shape, which keys and answers write: formatted here,
  // on the calling thread, byte for byte as emit would write them, with no
  // heap allocation as long as one of the queue's slots is free (a line that
  // finds every slot holding a line still to be written goes on the heap).
  void emitUp();
  void emitCancel();
  void emitDown(std::int64_t handle, std::int32_t pid);
  void emitInsertResult(const nlohmann::ordered_json& request, const char* reason = nullptr, const char* key = nullptr);
  // Waits until every line emitted so far has been written (no limit: as long as it takes).
  bool flush(std::optional<std::chrono::milliseconds> limit) { return queue_.drain(limit); }
  // Lines not yet written, and commands not yet handled.
  common::Backlog& backlog() { return backlog_; }

 private:
  void queue(std::string_view bytes);
  void writeLine(std::string_view bytes) override;

  common::Executor& queue_;
  common::Process& process_;
  common::Backlog backlog_;
};

// A command line decoded into the little the helper needs of it. The parsed
// JSON lives and dies on the reader thread; only this crosses to the main thread.
struct Command {
  enum class Kind { insert, state, complete };
  Kind kind = Kind::complete;
  InsertRequest insert;    // the "insert" command's fields
  bool listening = false;  // the "state" command's value
};

// The command on one line; nothing for a line that is not a command
// (unreadable, not one object, no known "type").
std::optional<Command> decodeCommand(std::string_view line);

// The reader thread's body: reads command lines until the input ends, handing
// each decoded command to the main loop in line order. It reads on only while
// there is room in the backlog, so a keystroke waits for at most a command or
// two; once the host has closed its end, it reads the rest (what the pipe
// held) without waiting, so that the end of input is never missed. The end
// of input is handed over too, so that the exit never cuts main-thread work
// in half.
void readCommands(InputHelper& helper);

// Carries one command out, on the main thread.
void handleCommand(InputHelper& helper, const Command& command);

// Every way the process ends goes through here, on the main thread. The
// permission exit waits until its line is written; the others give queued
// lines a short while to reach the host.
[[noreturn]] void endProcess(InputHelper& helper, int status);

}  // namespace input
