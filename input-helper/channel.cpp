#include "channel.h"

#include "helper.h"
#include "paste.h"

namespace input {

void Output::emit(common::OutLine line) {
  queue_.async([&process = process_, line = std::move(line)] {
    if (auto bytes = common::frameLine(line)) process.writeOutput(*bytes);
  });
}

void readCommands(InputHelper& helper) {
  common::MainLoop& loop = helper.process.loop();
  while (auto line = helper.process.readInputLine()) {
    if (auto command = common::parseObjectLine(*line)) {
      loop.post([&helper, command = std::move(*command)] { handleCommand(helper, command); });
    }
  }
  loop.post([&helper] { endProcess(helper, 0); });
}

void handleCommand(InputHelper& helper, const nlohmann::json& command) {
  const auto type = command.find("type");
  if (type == command.end() || !type->is_string()) return;
  const auto& word = type->get_ref<const std::string&>();
  if (word == "insert") {
    insert(helper, decodeInsert(command), 0);
  } else if (word == "state") {
    const auto listening = command.find("listening");
    helper.state.recording =
        listening != command.end() && listening->is_boolean() && listening->get<bool>();
  } else if (word == "complete") {
    helper.state.sessions.clear();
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
