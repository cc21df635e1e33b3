// A floor for a flood of commands: one thread that reads each line, parses
// it with the same JSON library, and writes an answer line, with no hand-offs.
#include "common/fd_io.h"
#include "common/json_line.h"

int main() {
  common::LineReader in(0);
  while (auto line = in.next()) {
    const auto command = common::parseObjectLine(*line);
    common::OutLine answer = {{"type", "insert-result"}, {"request", command ? command->value("request", 0) : 0},
                              {"ok", false}, {"reason", "session-changed"}};
    if (auto bytes = common::frameLine(answer)) common::writeAll(1, *bytes);
  }
}
