#include "channel.h"

#include "helper.h"
#include "paste.h"

#include <algorithm>
#include <charconv>

namespace input {

// A line is written at once when nothing waits before it and the host's
// end takes it without waiting (the usual case: a hand-off to the queue's
// thread costs a wake-up, a good part of a key's way to the host); else the
// queue writes it, and this thread never waits on the pipe.
void Output::queue(std::string_view bytes) {
  if (queue_.idle() && process_.writeOutputNow(bytes)) return;
  backlog_.add(common::Backlog::lines);
  queue_.writeLine(bytes, *this);
}

void Output::writeLine(std::string_view bytes) {
  process_.writeOutput(bytes);
  backlog_.done(common::Backlog::lines);
}

void Output::emit(const common::OutLine& line) {
  if (auto bytes = common::frameLine(line)) queue(*bytes);
}

void Output::emitUp() { queue("{\"type\":\"up\"}\n"); }

void Output::emitCancel() { queue("{\"type\":\"cancel\"}\n"); }

namespace {

// A line built in place: fixed text and decimal numbers, nothing that needs escaping.
class LineText {
 public:
  LineText& text(std::string_view part) {
    const std::size_t n = std::min(part.size(), sizeof bytes_ - size_);
    part.copy(bytes_ + size_, n);
    size_ += n;
    return *this;
  }
  template <class Number>
  LineText& number(Number value) {
    const auto result = std::to_chars(bytes_ + size_, bytes_ + sizeof bytes_, value);
    size_ = static_cast<std::size_t>(result.ptr - bytes_);
    return *this;
  }
  std::string_view view() const { return {bytes_, size_}; }

 private:
  char bytes_[192];
  std::size_t size_ = 0;
};

}  // namespace

void Output::emitDown(std::int64_t handle, std::int32_t pid) {
  LineText line;
  line.text("{\"type\":\"down\",\"handle\":\"").number(handle).text("\",\"process\":").number(pid).text("}\n");
  queue(line.view());
}

void Output::emitInsertResult(const nlohmann::ordered_json& request, const char* reason, const char* key) {
  LineText line;
  line.text("{\"type\":\"insert-result\",\"request\":");
  if (request.is_number_unsigned())
    line.number(request.get<std::uint64_t>());
  else
    line.number(request.get<std::int64_t>());
  if (!reason) {
    line.text(",\"ok\":true}\n");
  } else {
    line.text(",\"ok\":false,\"reason\":\"").text(reason).text("\"");
    if (key) line.text(",\"key\":\"").text(key).text("\"");
    line.text("}\n");
  }
  queue(line.view());
}

std::optional<Command> decodeCommand(std::string_view line) {
  // Keys the helper does not name are skipped unbuilt, however deep they nest.
  const auto object = common::readTopLevelKeys(line, {"type", "request", "process", "handle", "listening", "keystroke"});
  if (!object) return std::nullopt;
  const auto type = object->find("type");
  if (type == object->end() || !type->is_string()) return std::nullopt;
  const auto& word = type->get_ref<const std::string&>();
  Command command;
  if (word == "insert") {
    command.kind = Command::Kind::insert;
    command.insert = decodeInsert(*object);
  } else if (word == "state") {
    command.kind = Command::Kind::state;
    const auto listening = object->find("listening");
    command.listening = listening != object->end() && listening->is_boolean() && listening->get<bool>();
  } else if (word != "complete") {
    return std::nullopt;
  }
  return command;
}

namespace {

// How often a reader held back looks whether the host has closed its end.
constexpr auto hangUpCheck = std::chrono::milliseconds(100);

void post(InputHelper& helper, Command command) {
  helper.output.backlog().add(common::Backlog::commands);
  helper.process.loop().post([&helper, command = std::move(command)] {
    handleCommand(helper, command);
    helper.output.backlog().done(common::Backlog::commands);
  });
}

// Waits for room in the backlog; false when the host closed standard input
// meanwhile. A host that has stopped writing may also have stopped reading:
// waiting for room would then never end.
bool waitForRoomOrHangUp(InputHelper& helper) {
  common::Backlog& backlog = helper.output.backlog();
  const std::size_t commands = helper.state.maxWaitingCommands, lines = helper.state.maxWaitingLines;
  while (!backlog.hasRoom(commands, lines)) {
    if (helper.process.inputHungUp()) return false;
    backlog.waitForRoom(commands, lines, hangUpCheck);
  }
  return true;
}

}  // namespace

void readCommands(InputHelper& helper) {
  bool holdBack = true;
  while (auto line = helper.process.readInputLine()) {
    auto command = decodeCommand(*line);
    line.reset();  // a long line is let go here, not kept while waiting
    if (!command) continue;
    // Once the host has hung up, what is left to read is bounded by the pipe:
    // read it to the end without waiting, so that the end is seen.
    if (holdBack) holdBack = waitForRoomOrHangUp(helper);
    post(helper, std::move(*command));
  }
  helper.process.loop().post([&helper] { endProcess(helper, 0); });
}

void handleCommand(InputHelper& helper, const Command& command) {
  switch (command.kind) {
    case Command::Kind::insert: return insert(helper, command.insert, 0);
    case Command::Kind::state:
      if (helper.state.recording != command.listening) helper.os.recordingChanged(command.listening);
      helper.state.recording = command.listening;
      return;
    case Command::Kind::complete: helper.state.sessions.clear(); return;
  }
}

void endProcess(InputHelper& helper, int status) {
  using namespace std::chrono_literals;
  helper.os.giveBack();
  if (status == 2)
    helper.output.flush(std::nullopt);
  else
    helper.output.flush(500ms);  // a host that no longer reads must not hold the exit up
  helper.process.exit(status);
}

}  // namespace input
