#pragma once
// What another program (xclip -o, wl-paste) reads from a selection that
// dictate's own clipboard, in the test's process, serves meanwhile (at
// virtual time `at`): the test pumps the clipboard until the reader ends.

#include "child.h"
#include "desktop.h"

#include <chrono>
#include <poll.h>
#include <string>

namespace testing_support {

inline std::string readWhileServing(host::Child& reader, dictate::Selection& selection, double at) {
  using namespace std::chrono_literals;
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!reader.outputEnded() && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[] = {{selection.fd(), POLLIN, 0}, {reader.outputFd(), POLLIN, 0}};
    ::poll(fds, 2, 100);
    selection.handleEvents(at);
    while (auto line = reader.readLine(0ms)) out += *line + "\n";
  }
  out += reader.readAll(1s);
  reader.wait(5s);
  return out;
}

}  // namespace testing_support
