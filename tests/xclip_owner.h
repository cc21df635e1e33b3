#pragma once
// Another program owning the CLIPBOARD with some text, as a user's copy
// leaves it: xclip, which serves it from a child of its own once that runs.
// The test holds the clipboard first, so that xclip's taking it is an event
// to wait for (the selection's loss), not a time.

#include "child.h"
#include "x11/clipboard.h"

#include <chrono>
#include <poll.h>

namespace testing_support {

inline bool ownWithXclip(const std::string& display, const std::string& text, host::ChildOptions options) {
  using namespace std::chrono_literals;
  dictate::Clipboard marker(display);
  marker.take("");
  host::Child xclip("/usr/bin/xclip", {"-i", "-selection", "clipboard"}, std::move(options));
  xclip.sendRaw(text);
  xclip.closeInput();
  if (xclip.wait(30s) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (marker.owns() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{marker.fd(), POLLIN, 0};
    ::poll(&p, 1, 100);
    marker.handleEvents(0);
  }
  return !marker.owns();
}

}  // namespace testing_support
