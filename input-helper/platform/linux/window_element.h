#pragma once
// The elements of the Linux platforms: an application is its pid, and its
// focused window is the window that has the focus now, named by the
// platform's own id for it (an X window, a sway container). The
// application's focused window is readable only while it is the
// application in front.

#include "input-helper/platform.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace input {

struct WindowElement {
  std::int32_t pid;
  std::int64_t window;  // 0 for an application element
};

inline Owned applicationElement(std::int32_t pid) { return std::make_shared<const WindowElement>(WindowElement{pid, 0}); }

// The AXFocusedWindow attribute of `application`, given the window that has
// the focus and its pid.
inline Owned focusedWindowOf(const Owned& application, std::string_view attribute, std::int32_t pid,
                             std::int64_t window) {
  const auto* a = static_cast<const WindowElement*>(application.get());
  if (!a || attribute != "AXFocusedWindow" || !window || pid != a->pid) return {};
  return std::make_shared<const WindowElement>(WindowElement{pid, window});
}

inline bool sameWindow(const Owned& a, const Owned& b) {
  return a && b && static_cast<const WindowElement*>(a.get())->window == static_cast<const WindowElement*>(b.get())->window;
}

}  // namespace input
