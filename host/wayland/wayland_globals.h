#pragma once
// What a Wayland compositor offers its clients: the names of its globals.

#include <optional>
#include <set>
#include <string>

namespace dictate {

// The interfaces the compositor of WAYLAND_DISPLAY offers; nothing when it
// cannot be reached.
std::optional<std::set<std::string>> waylandGlobals();

}  // namespace dictate
