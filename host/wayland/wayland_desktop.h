#pragma once
// dictate's desktop in a Wayland session: the clipboard and the primary
// selection through data-control, and, on sway, the window in front from sway's tree (its
// app_id, or an XWayland window's class and instance). The feedback window
// is not shown yet on Wayland.

#include "desktop.h"
#include "wayland/layer_feedback.h"
#include "wayland/wayland_clipboard.h"

namespace dictate {

class WaylandDesktop final : public Desktop {
 public:
  WaylandDesktop() = default;
  ~WaylandDesktop() override;
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;
  // Whether the compositor gives dictate what it needs (data-control).
  bool ok() const { return clipboard_.ok(); }
  // One dictate per Wayland display: a lock on a file of the session's
  // runtime directory, which the system lets go however dictate ends.
  // False when another dictate holds it.
  bool markRunning();

  Selection& clipboard() override { return clipboard_; }
  Selection* primary() override { return primary_.ok() ? &primary_ : nullptr; }
  Feedback& feedback() override { return feedback_; }
  std::uint64_t windowInFront() override;
  std::string hotkeyUnavailable() override;
  std::vector<std::string> classInFront() override;

 private:
  struct InFront {
    std::uint64_t id = 0;
    std::vector<std::string> names;
  };
  InFront inFront();

  WaylandClipboard clipboard_, primary_{/*primary=*/true};
  LayerFeedback feedback_;
  int mark_ = -1;
};

}  // namespace dictate
