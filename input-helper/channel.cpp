#include "channel.h"

#include "helper.h"
#include "paste.h"

namespace input {

void Output::emit(common::OutLine line) {
  backlog_.add(common::Backlog::lines);
  queue_.async([this, line = std::move(line)] {
    if (auto bytes = common::frameLine(line)) process_.writeOutput(*bytes);
    backlog_.done(common::Backlog::lines);
  });
}

std::optional<Command> decodeCommand(std::string_view line) {
  const auto object = common::parseObjectLine(line);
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

void readCommands(InputHelper& helper) {
  common::MainLoop& loop = helper.process.loop();
  common::Backlog& backlog = helper.output.backlog();
  while (auto line = helper.process.readInputLine()) {
    auto command = decodeCommand(*line);
    line.reset();  // a long line is let go here, not kept while waiting
    if (!command) continue;
    backlog.waitForRoom(helper.state.maxWaitingCommands, helper.state.maxWaitingLines);
    backlog.add(common::Backlog::commands);
    loop.post([&helper, command = std::move(*command)] {
      handleCommand(helper, command);
      helper.output.backlog().done(common::Backlog::commands);
    });
  }
  loop.post([&helper] { endProcess(helper, 0); });
}

void handleCommand(InputHelper& helper, const Command& command) {
  switch (command.kind) {
    case Command::Kind::insert: return insert(helper, command.insert, 0);
    case Command::Kind::state: helper.state.recording = command.listening; return;
    case Command::Kind::complete: helper.state.sessions.clear(); return;
  }
}

void endProcess(InputHelper& helper, int status) {
  using namespace std::chrono_literals;
  if (status == 2)
    helper.output.flush(std::nullopt);
  else
    helper.output.flush(500ms);  // a host that no longer reads must not hold the exit up
  helper.process.exit(status);
}

}  // namespace input
