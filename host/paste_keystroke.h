#pragma once
// Which keystroke pastes in the window in front. Applications paste the
// CLIPBOARD on Control+V; terminals keep Control+V for the terminal (it
// types byte 22) and paste on Control+Shift+V, or (xterm and rxvt) paste the
// PRIMARY selection on Shift+Insert. Windows are known by their WM_CLASS;
// the user's configuration may add classes to either list.

#include <string>
#include <vector>

namespace dictate {

struct Config;

// The insert's "keystroke": "" for Control+V, "control-shift-v" or
// "shift-insert", for a window of this class (WM_CLASS's class or instance
// name, compared without case).
std::string pasteKeystroke(const std::vector<std::string>& windowClass, const Config& config);

}  // namespace dictate
