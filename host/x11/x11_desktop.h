#pragma once
// dictate's desktop in an X11 session: the CLIPBOARD and PRIMARY
// selections, the feedback window, and the window manager's active window,
// each on a connection of its own to the display.

#include "desktop.h"
#include "x11/clipboard.h"
#include "x11/feedback_window.h"

#include <string>

struct _XDisplay;

namespace dictate {

class X11Desktop final : public Desktop {
 public:
  explicit X11Desktop(const std::string& display);
  ~X11Desktop() override;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  Selection& clipboard() override { return clipboard_; }
  Selection* primary() override { return &primary_; }
  Feedback& feedback() override { return window_; }
  std::uint64_t windowInFront() override;
  std::vector<std::string> classInFront() override;

 private:
  Clipboard clipboard_, primary_;
  FeedbackWindow window_;
  _XDisplay* session_;  // for where the user is typing
};

}  // namespace dictate
