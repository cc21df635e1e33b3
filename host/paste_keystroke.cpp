/*
 * Matches a window's class names against two built-in lists, each extended by the user's entries
 * from the configuration, and turns the first list that matches into a keystroke name.
 */
#include "paste_keystroke.h"

#include "config.h"

#include <algorithm>
#include <cctype>

namespace dictate {

namespace {

// The terminals Debian ships, by the class their X11 windows carry and by
// the app_id of their Wayland windows (foot, sway's default terminal, is
// Wayland only).
const std::vector<std::string> shiftInsertClasses = {"xterm", "uxterm", "urxvt", "rxvt", "rxvt-unicode"};
const std::vector<std::string> controlShiftVClasses = {
    "xfce4-terminal", "gnome-terminal", "gnome-terminal-server", "mate-terminal", "lxterminal", "qterminal",
    "tilix",          "terminator",     "konsole",               "kitty",         "alacritty",  "sakura",
    "guake",          "terminology",    "st-256color",           "st",            "tilda",      "deepin-terminal",
    "foot",           "footclient",     "org.wezfurlong.wezterm", "wezterm",      "org.gnome.Terminal",
    "org.gnome.Console", "kgx",         "org.kde.konsole",       "com.gexperts.Tilix", "org.codeberg.dnkl.foot"};

// The unsigned char parameter matters: std::tolower is undefined for the negative values that
// bytes above 127 have where char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Whole names are compared, never prefixes: "st" does not cover "st-256color", so both are listed.
bool listed(const std::vector<std::string>& windowClass, const std::vector<std::string>& builtIn,
            const std::vector<std::string>& added) {
  for (const std::string& name : windowClass) {
    const std::string wanted = lower(name);
    // Entries are lowered too, since some hold capitals: "org.gnome.Terminal" would otherwise
    // never equal the lowered name.
    const auto same = [&](const std::string& entry) { return lower(entry) == wanted; };
    // An empty name is skipped, so an empty configured entry cannot match it.
    if (!wanted.empty() && (std::any_of(builtIn.begin(), builtIn.end(), same) || std::any_of(added.begin(), added.end(), same)))
      return true;
  }
  return false;
}

}  // namespace

// The order decides for a class in both lists: "xterm" added to config.controlShiftVClasses still
// gives "shift-insert".
std::string pasteKeystroke(const std::vector<std::string>& windowClass, const Config& config) {
  if (listed(windowClass, shiftInsertClasses, config.shiftInsertClasses)) return "shift-insert";
  if (listed(windowClass, controlShiftVClasses, config.controlShiftVClasses)) return "control-shift-v";
  return "";
}

}  // namespace dictate
